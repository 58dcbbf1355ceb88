#include "scripts/scrProg.h"

#include "ui_scrProg.h"

#include <QScreen>
#include <algorithm>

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

void TscriptProgress::startRun(int lines)
{
    ui->ProgressBar1->setMaximum(lines);
    m_linesPerStep = std::max(1, lines / 256);
    m_line = 0;
    m_nextShownLine = 0;
    show();
    repaint();
}

void TscriptProgress::showLine()
{
    ui->ProgressBar1->setValue(m_line);
    m_nextShownLine = m_line + m_linesPerStep;
}

TscriptProgress::~TscriptProgress()
{
    if (scriptProgress == this)
        scriptProgress = nullptr;
    delete ui;
}
