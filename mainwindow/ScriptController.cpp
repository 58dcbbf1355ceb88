#include "mainwindow/ScriptController.h"

#include "core/RegisterFiles.h"
#include "core/ScriptRunner.h"
#include "mainwindow/EventRules.h"
#include "mainwindow/EvmApplication.h"
#include "mainwindow/ImageButton.h"
#include "mainwindow/ModalUi.h"
#include "mainwindow/SaveFileChoice.h"
#include "mainwindow/ScriptProgressDialog.h"
#include "ui_Main.h"

#include <QAction>
#include <QFileInfo>

namespace {

const QString ScriptErrorCaption = QStringLiteral("Script file error");
// The dialogs show only the names ("CSV", "All Files"); "*" lists names without a dot too.
const QString OpenFilter = QStringLiteral("CSV (*.csv);;All Files (*)");
const QString PowerOnFile = QStringLiteral("power_on.csv");
const QString PowerOffFile = QStringLiteral("power_off.csv");

}  // namespace

ScriptController::ScriptController(const WindowParts& parts, std::function<void()> refresh, QObject* parent)
    : QObject(parent), m_parts(parts), m_refresh(std::move(refresh))
{
    using EventRules::guarded;
    Ui::TForm1* ui = m_parts.ui;
    connect(ui->imgPON, &ImageButton::clicked, this, guarded([this] { powerOn(); }));
    connect(ui->imgPOFF, &ImageButton::clicked, this, guarded([this] { powerOff(); }));
    connect(ui->Open1, &QAction::triggered, this, guarded([this] { openScript(); }));
    connect(ui->SaveRegisterDump, &QAction::triggered, this, guarded([this] { saveRegisterSnapshot(); }));
}

ScriptProgressDialog* ScriptController::progressDialog()
{
    if (!m_progress)
        m_progress = new ScriptProgressDialog(m_parts.window);
    return m_progress;
}

void ScriptController::run(const QString& path)
{
    // The core runs the file; the window shows its progress, pauses and stops.
    ScriptProgressDialog* progress = progressDialog();
    evm::ScriptCallbacks run;
    run.started = [progress](uint64_t lineCount) { progress->startRun(lineCount); };
    // Closing the progress window or Escape there stops the run before its next line.
    run.progress = [progress](uint64_t index) { return progress->setLine(index); };
    // With batches the progress runs ahead of the board: a failed write's box shows its own line.
    run.reporting = [progress](uint64_t index) { progress->setLine(index); };
    run.pause = [this, progress](int32_t milliseconds) {
        // The window shows the paused line; closing it or Escape there ends the pause and the run.
        progress->showLine();
        return m_parts.modal->sleepMs(progress, milliseconds);
    };
    run.stopped = [this](const evm::ScriptStop& stop) {
        if (stop.end == evm::ScriptEnd::Stopped)
            showScriptError(stop.message);
        else
            m_parts.modal->message(m_parts.window, ScriptErrorCaption, stop.message, ModalUi::Icon::Error);
    };
    run.finishing = [this, progress] {
        EvmApplication::guarded([this] { m_refresh(); });
        progress->showLine();
        progress->endRun();
    };
    evm::RunScriptFile(*m_parts.session, path, run);
}

void ScriptController::showScriptError(const QString& text)
{
    progressDialog()->showLine();
    m_parts.modal->message(m_parts.window, ScriptErrorCaption, text, ModalUi::Icon::Error);
}

void ScriptController::showFailedLine()
{
    if (m_progress && m_progress->isVisible())
        m_progress->showLine();
}

void ScriptController::openScript()
{
    const QString path = m_parts.modal->openFileName(m_parts.window, OpenFilter, QStringLiteral("csv"));
    if (!path.isEmpty())
        run(path);
}

void ScriptController::powerOn()
{
    if (QFileInfo(PowerOnFile).isFile())
        run(PowerOnFile);
}

void ScriptController::powerOff()
{
    if (QFileInfo(PowerOffFile).isFile())
        run(PowerOffFile);
}

void ScriptController::saveRegisterSnapshot()
{
    const QString path = ChooseSaveFile(*m_parts.modal, m_parts.window);
    if (path.isEmpty())
        return;
    SaveText(path, evm::SnapshotText(*m_parts.session));
}
