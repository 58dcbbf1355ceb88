/*
 * Shows a non-modal progress window for a script run. startRun must come first: it scales the bar,
 * resets the line counters, opens an InputGate and remembers the window that had the keyboard.
 * stepReached and showLine then move the bar, and stepReached skips repaints that come within
 * MinPaintIntervalMs of the last. endRun hides the window, closes the gate and gives the keyboard
 * back.
 */
#include "mainwindow/ScriptProgressDialog.h"

#include "mainwindow/LiveWindow.h"
#include "ui_scrProg.h"

#include <QApplication>
#include <QScreen>
#include <algorithm>
#include <climits>

ScriptProgressDialog::ScriptProgressDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint),
      ui(new Ui::TscriptProgress)
{
    ui->setupUi(this);
    setFixedSize(313, 182);
    setModal(false);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

void ScriptProgressDialog::startRun(uint64_t lines)
{
    constexpr uint64_t barRange = INT_MAX;
    // The bar's maximum is an int, so lines are counted in units. Example: 5,000,000,000 lines
    // give 3 lines per unit and a maximum of 1,666,666,666.
    m_linesPerUnit = lines > barRange ? (lines + barRange - 1) / barRange : 1;
    ui->ProgressBar1->setMaximum(static_cast<int>(lines / m_linesPerUnit));
    // A step is 1/256 of the run and at least one line; 1000 lines give steps of 3.
    m_linesPerStep = std::max<uint64_t>(1, lines / 256);
    m_line = 0;
    m_nextShownLine = 0;
    // An invalid timer lets the first step paint at once.
    m_painted.invalidate();
    m_stopRequested = false;
    m_gate = std::make_unique<InputGate>(this);
    // The gate's request only sets the flag; the run itself goes on until the flag is read.
    connect(m_gate.get(), &InputGate::stopRequested, this, [this] { m_stopRequested = true; });
    // Escape reaches this window only while it has the keyboard.
    m_activeBefore = QApplication::activeWindow();
    LiveWindow::ShowPainted(this);
    activateWindow();
}

void ScriptProgressDialog::endRun()
{
    hide();
    m_gate.reset();
    // The keyboard goes back only to a window that is still shown.
    if (m_activeBefore && m_activeBefore->isVisible())
        m_activeBefore->activateWindow();
}

void ScriptProgressDialog::stepReached()
{
    // A skipped paint still moves the next shown line one step on.
    if (m_painted.isValid() && m_painted.elapsed() < MinPaintIntervalMs) {
        m_nextShownLine = m_line + m_linesPerStep;
        return;
    }
    showLine();
}

void ScriptProgressDialog::showLine()
{
    ui->ProgressBar1->setValue(static_cast<int>(m_line / m_linesPerUnit));
    m_nextShownLine = m_line + m_linesPerStep;
    if (isVisible())
        LiveWindow::PaintNow(ui->ProgressBar1);
    m_painted.start();
}

ScriptProgressDialog::~ScriptProgressDialog()
{
    m_gate.reset();
    delete ui;
}
