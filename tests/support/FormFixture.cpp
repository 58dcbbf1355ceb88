#include "support/FormFixture.h"

#include "app/EvmApplication.h"

#include <QPlainTextEdit>

void FormFixture::SetUp()
{
    board().reset();
    board().traceOn();
    EvmApplication::setErrorDisplay(&modal);
    SplashForm = new TSplashForm();
    form = new TForm1(&modal);
    Form1 = form;
    ui = form->ui;
    form->BoardLibraryFolder = QStringLiteral(EVM_BIN_DIR);
    AboutDialog = new TAboutDialog(form);
    scriptProgress = new TscriptProgress(form);
}

void FormFixture::TearDown()
{
    if (form)
        form->close();
    delete form;
    form = nullptr;
    delete SplashForm;
    EvmApplication::setErrorDisplay(nullptr);
}

void FormFixture::bringUp() { form->show(); }

QStringList FormFixture::historyLines() const
{
    form->FlushHistory();
    const QString text = ui->Memo1->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}
