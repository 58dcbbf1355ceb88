/*
 * Shows a non-modal, fixed-size progress window for a script run, centred on the primary screen.
 * startRun sizes the bar, creates an InputGate whose stopRequested signal sets m_stopRequested,
 * remembers the active window, then shows and activates this one. showLine moves the bar and
 * repaints it while the window is visible. endRun hides the window, destroys the gate and hands
 * focus back. The destructor clears scriptProgress when it points here.
 */
#include "scripts/scrProg.h"

#include "mainwindow/LiveWindow.h"
#include "ui_scrProg.h"

#include <QApplication>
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
    // Keeps the bar to about 256 steps: 1000 lines give 3 lines per step, and anything under 512
    // lines gives 1.
    m_linesPerStep = std::max(1, lines / 256);
    m_line = 0;
    m_nextShownLine = 0;
    m_stopRequested = false;
    m_gate = std::make_unique<InputGate>(this);
    connect(m_gate.get(), &InputGate::stopRequested, this, [this] { m_stopRequested = true; });
    // Escape reaches this window only while it has the keyboard.
    m_activeBefore = QApplication::activeWindow();
    LiveWindow::ShowPainted(this);
    activateWindow();
}

void TscriptProgress::endRun()
{
    hide();
    m_gate.reset();
    if (m_activeBefore && m_activeBefore->isVisible())
        m_activeBefore->activateWindow();
}

void TscriptProgress::showLine()
{
    ui->ProgressBar1->setValue(m_line);
    m_nextShownLine = m_line + m_linesPerStep;
    if (isVisible())
        LiveWindow::PaintNow(ui->ProgressBar1);
}

TscriptProgress::~TscriptProgress()
{
    m_gate.reset();
    if (scriptProgress == this)
        scriptProgress = nullptr;
    delete ui;
}
