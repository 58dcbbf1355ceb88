#pragma once
// The small window that shows a script run's progress.
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <cstdint>
#include <memory>

class InputGate;

namespace Ui {
class TscriptProgress;
}

class ScriptProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit ScriptProgressDialog(QWidget* parent = nullptr);
    ~ScriptProgressDialog() override;

    // A run of `lines` lines begins: the bar's maximum, then the window on screen and
    // painted. Until endRun() the program does not react to the user.
    void startRun(uint64_t lines);
    // The run is over: the window is hidden, input that came meanwhile is dropped.
    void endRun();
    // The line being run; false once the user has asked to stop the run (closed the
    // window or pressed Escape in it), so that no further line runs. The bar repaints
    // itself at once whenever its look may change, which costs more than running a
    // line, so it is moved only every 1/256 of the run (about a pixel), and no more
    // often than the screen shows pictures; showLine() moves it to the exact line and
    // makes sure the screen shows it.
    bool setLine(uint64_t index)
    {
        m_line = index;
        if (index >= m_nextShownLine)
            stepReached();
        return !m_stopRequested;
    }
    void showLine();

    Ui::TscriptProgress* ui;

private:
    // A fast run reaches many steps of its bar within one picture of the screen.
    static constexpr qint64 MinPaintIntervalMs = 16;
    void stepReached();

    QElapsedTimer m_painted;  // since the bar was last painted
    uint64_t m_line = 0;
    uint64_t m_nextShownLine = 0;
    uint64_t m_linesPerStep = 1;
    // The bar counts in lines, or in groups of lines when a run has more lines
    // than its range can hold.
    uint64_t m_linesPerUnit = 1;
    bool m_stopRequested = false;
    std::unique_ptr<InputGate> m_gate;
    QPointer<QWidget> m_activeBefore;
};

