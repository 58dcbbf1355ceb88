/*
 * Adds the Tools menu items that record the user's actions to a chosen file. Starting creates an
 * evm::ActionRecorder on the window's session and writes its contents at once. Stopping ends the
 * last action, writes the contents again and drops the recorder, so a non-null m_recorder is the
 * recording state. showState brings the menu text, the pauses item and the status-bar label in
 * line after each change. An event filter on the window saves a recording that is still on when
 * the window closes.
 */
#include "mainwindow/ActionRecording.h"

#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>

#include "core/ActionRecorder.h"
#include "mainwindow/EventRules.h"
#include "mainwindow/EvmApplication.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/SaveFileChoice.h"
#include "mainwindow/registermap/ToolsMenu.h"

namespace {
const QString RecordingFilter = QStringLiteral("Register script (*.csv);;Python (*.py);;All files (*)");
}  // namespace

ActionRecording::ActionRecording(MainWindow* window) : QObject(window), m_window(window)
{
    setObjectName(QStringLiteral("ActionRecording"));
    QMenu* tools = ToolsMenu(window->menuBar());
    if (!tools->isEmpty())
        tools->addSeparator();
    m_record = tools->addAction(QStringLiteral("Record &actions..."));
    m_record->setObjectName(QStringLiteral("RecordActions1"));
    m_recordWithPauses = tools->addAction(QStringLiteral("Record actions with &pauses..."));
    m_recordWithPauses->setObjectName(QStringLiteral("RecordActionsWithPauses1"));
    connect(m_record, &QAction::triggered, this, EventRules::guarded([this] {
                if (isRecording())
                    stop();
                else
                    start(false);
            }));
    connect(m_recordWithPauses, &QAction::triggered, this, EventRules::guarded([this] { start(true); }));
    window->installEventFilter(this);
}

ActionRecording::~ActionRecording() = default;

void ActionRecording::start(bool withPauses)
{
    if (isRecording())
        return;
    const QString path = ChooseSaveFile(m_window->modal(), m_window, RecordingFilter);
    if (path.isEmpty())
        return;
    auto recorder =
        std::make_unique<evm::ActionRecorder>(m_window->session(), evm::RecordingFormatFor(path), withPauses);
    // The file is made now, so a folder that cannot take it is known before anything is recorded.
    SaveText(path, recorder->contents());
    // The recorder and path are kept only after the first save returns, so a save that throws
    // leaves no recording on.
    m_recorder = std::move(recorder);
    m_path = path;
    showState();
}

void ActionRecording::stop()
{
    if (!isRecording())
        return;
    m_recorder->endAction();
    SaveText(m_path, m_recorder->contents());
    // The reset comes after the save, so a save that throws keeps the recorder and path, and the
    // recording goes on.
    m_recorder.reset();
    m_path.clear();
    showState();
}

void ActionRecording::showState()
{
    const bool on = isRecording();
    m_record->setText(on ? QStringLiteral("Stop recording &actions") : QStringLiteral("Record &actions..."));
    m_recordWithPauses->setEnabled(!on);
    QStatusBar* bar = m_window->statusBar();
    if (on) {
        if (!m_indicator) {
            m_indicator = new QLabel(QStringLiteral("Recording actions"), bar);
            m_indicator->setObjectName(QStringLiteral("RecordingActions"));
        }
        bar->addPermanentWidget(m_indicator);
        m_indicator->show();
    } else if (m_indicator) {
        // The label is only taken out of the status bar, not deleted, so the next start puts the
        // same label back.
        bar->removeWidget(m_indicator);
    }
}

bool ActionRecording::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Close && isRecording())
        EvmApplication::guarded([this] { stop(); });
    // The close event is never consumed; the window closes after the recording has been saved.
    return false;
}

ActionRecording* AddActionRecordingItems(MainWindow* window)
{
    return new ActionRecording(window);
}
