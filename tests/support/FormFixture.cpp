/*
 * Builds one window per test on the shared simulated board: the board is reset and traced before
 * the window exists, and the recording modal object serves as the application's error display
 * until teardown. TestWindow copies each binder control into the table of its kind.
 */
#include "support/FormFixture.h"

#include "mainwindow/EvmApplication.h"

#include <QPlainTextEdit>

TestWindow::TestWindow(ModalUi* modal, SplashWindow* splash) : MainWindow(modal, splash)
{
    for (const auto& b : binder().checkBoxes())
        CheckTable.push_back({b->box()});
    for (const auto& b : binder().lists())
        ComboTable.push_back({b->list()});
    for (const auto& b : binder().radioGroups())
        RadioTable.push_back({b->group()});
    for (const auto& b : binder().sliders())
        TrackTable.push_back({b->track(), b->edit()});
}

void FormFixture::SetUp()
{
    board().reset();
    board().traceOn();
    EvmApplication::setErrorDisplay(&modal);
    splash = new SplashWindow();
    form = new TestWindow(&modal, splash);
    ui = form->ui;
    form->setBoardLibraryFolder(QStringLiteral(EVM_BIN_DIR));
}

void FormFixture::TearDown()
{
    if (form)
        form->close();
    delete form;
    form = nullptr;
    delete splash;
    EvmApplication::setErrorDisplay(nullptr);
}

void FormFixture::bringUp() { form->show(); }

QStringList FormFixture::historyLines() const
{
    // Pending history is flushed into Memo1 first, so queued lines appear; an empty memo gives no
    // lines rather than one empty line.
    form->history().flush();
    const QString text = ui->Memo1->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}
