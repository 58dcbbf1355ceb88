#include "scripts/scrProg.h"

#include "ui_scrProg.h"

#include <QScreen>

TscriptProgress* scriptProgress = nullptr;

TscriptProgress::TscriptProgress(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint),
      ui(new Ui::TscriptProgress)
{
    ui->setupUi(this);
    setFixedSize(313, 182);
    setModal(false);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

TscriptProgress::~TscriptProgress()
{
    if (scriptProgress == this)
        scriptProgress = nullptr;
    delete ui;
}
