// Register scripts, the power sequences, register snapshots and history files.
#include "app/EvmApplication.h"
#include "mainwindow/Main.h"
#include "mainwindow/ModalUi.h"
#include "mainwindow/Prop.h"
#include "core/RegisterFiles.h"
#include "core/ScriptRunner.h"
#include "mainwindow/scrProg.h"
#include "text/EvmError.h"
#include "ui_Main.h"

#include <QFileInfo>

namespace {

const QString ScriptErrorCaption = QStringLiteral("Script file error");
// The dialogs show only the names ("CSV", "All Files"); "*" lists names without a dot too.
const QString OpenFilter = QStringLiteral("CSV (*.csv);;All Files (*)");
const QString SaveFilter = QStringLiteral("CSV (*.csv);;All files (*)");
const QString PowerOnFile = QStringLiteral("power_on.csv");
const QString PowerOffFile = QStringLiteral("power_off.csv");

}  // namespace

void TForm1::RunScript(const QString& path)
{
    // The core runs the file; the window shows its progress, pauses and stops.
    evm::ScriptCallbacks run;
    run.started = [](uint64_t lineCount) {
        if (scriptProgress)
            scriptProgress->startRun(lineCount);
    };
    // Closing the progress window or Escape there stops the run before its next line.
    run.progress = [](uint64_t index) { return !scriptProgress || scriptProgress->setLine(index); };
    run.pause = [this](int32_t milliseconds) {
        // The window shows the paused line; closing it or Escape there ends the pause and the run.
        if (scriptProgress)
            scriptProgress->showLine();
        return modal().sleepMs(scriptProgress, milliseconds);
    };
    run.stopped = [this](const evm::ScriptStop& stop) {
        if (stop.end == evm::ScriptEnd::Stopped)
            showScriptError(stop.message);
        else
            modal().message(this, ScriptErrorCaption, stop.message, ModalUi::Icon::Error);
    };
    run.finishing = [] {
        EvmApplication::guarded([] { RefreshControls(); });
        if (scriptProgress) {
            scriptProgress->showLine();
            scriptProgress->endRun();
        }
    };
    evm::RunScriptFile(Board, path, run);
}

void TForm1::showScriptError(const QString& text)
{
    if (scriptProgress)
        scriptProgress->showLine();
    modal().message(this, ScriptErrorCaption, text, ModalUi::Icon::Error);
}

void TForm1::Open1Click()
{
    const QString path = modal().openFileName(this, OpenFilter, QStringLiteral("csv"));
    if (!path.isEmpty())
        RunScript(path);
}

void TForm1::bPONClick()
{
    if (QFileInfo(PowerOnFile).isFile())
        RunScript(PowerOnFile);
}

void TForm1::bPOFFClick()
{
    if (QFileInfo(PowerOffFile).isFile())
        RunScript(PowerOffFile);
}

QString TForm1::chooseSaveFile()
{
    const QString path = modal().saveFileName(this, SaveFilter, QStringLiteral("csv"));
    if (path.isEmpty())
        return QString();
    if (QFileInfo::exists(path) &&
        !modal().askYesNo(this, QStringLiteral("File exits"),
                          QStringLiteral("The file you specified is already exists.\nAre you sure you want to save?")))
        return QString();
    return path;
}

void TForm1::saveText(const QString& path, const QByteArray& contents)
{
    if (const auto failure = evm::SaveFileAtomically(path, contents))
        throw evm::EvmError(*failure);
}

void TForm1::SaveRegisterDumpClick()
{
    const QString path = chooseSaveFile();
    if (path.isEmpty())
        return;
    saveText(path, evm::SnapshotText(Board));
}

void TForm1::bSaveHistryClick()
{
    const QString path = chooseSaveFile();
    if (path.isEmpty())
        return;
    // UTF-8 keeps every character typed into the memo, and plain-ASCII lines
    // (all the program writes itself) stay byte for byte as they are.
    saveText(path, HistoryText().toUtf8());
}

void TForm1::bClearHistryClick()
{
    FlushHistory();
    ui->Memo1->clear();
}

QString TForm1::HistoryText()
{
    FlushHistory();
    // The memo's own text: a long pasted line it holds in pieces is whole again.
    return evm::HistoryFileText(ui->Memo1->text());
}
