#pragma once
// The window's part of recording the user's actions (core/ActionRecorder.h): the
// "&Tools" menu's "Record &actions..." item, which asks for the file and starts,
// then reads "Stop recording &actions" and saves it; "Record actions with
// &pauses..." starts a recording that keeps the pauses between actions. While a
// recording is on, the status bar shows "Recording actions" at its right end.
#include <QObject>
#include <QString>
#include <memory>

class MainWindow;
class QAction;
class QLabel;
namespace evm {
class ActionRecorder;
}

class ActionRecording : public QObject {
    Q_OBJECT
public:
    explicit ActionRecording(MainWindow* window);
    ~ActionRecording() override;

    bool isRecording() const { return m_recorder != nullptr; }
    // The file being recorded to; empty when none.
    QString path() const { return m_path; }
    // Asks for the file and starts; nothing happens when the user cancels. A file
    // that cannot be written throws evm::EvmError, and no recording starts.
    void start(bool withPauses);
    // Saves the recording whole and ends it. A failed save throws evm::EvmError
    // and the recording goes on, so nothing recorded is lost.
    void stop();

protected:
    // A window closed while recording saves the recording first.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showState();

    MainWindow* m_window;
    QAction* m_record;
    QAction* m_recordWithPauses;
    QLabel* m_indicator = nullptr;
    std::unique_ptr<evm::ActionRecorder> m_recorder;
    QString m_path;
};

// Adds the recorder's items to the window's "&Tools" menu (made before "&Help"
// when there is none yet); the recorder is a child of the window.
ActionRecording* AddActionRecordingItems(MainWindow* window);
