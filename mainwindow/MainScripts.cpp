// Register scripts, the power sequences, register snapshots and history files.
#include "app/EvmApplication.h"
#include "mainwindow/Main.h"
#include "mainwindow/ModalUi.h"
#include "mainwindow/Prop.h"
#include "scripts/RegisterLine.h"
#include "scripts/ScriptParser.h"
#include "scripts/scrProg.h"
#include "text/EvmError.h"
#include "ui_Main.h"

#include <climits>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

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
    if (!QFileInfo(path).isFile()) {
        modal().message(this, ScriptErrorCaption, QStringLiteral("File not exist."), ModalUi::Icon::Error);
        return;
    }
    // The file is read twice, a chunk at a time: once to count its lines for the
    // progress bar, once to run them. A large file is never held whole.
    QFile file(path);
    auto source = [&file](char* buffer, int64_t capacity) -> int64_t { return file.read(buffer, capacity); };
    auto cannotRead = [&] {
        return QStringLiteral("Cannot read the register setting file \"%1\": %2").arg(path, file.errorString());
    };
    evm::ScriptLineStream counting(source);
    const size_t lineCount = file.open(QIODevice::ReadOnly) ? evm::CountScriptLines(counting) : 0;
    if (!file.isOpen() || counting.failed() || !file.seek(0)) {
        modal().message(this, ScriptErrorCaption, cannotRead(), ModalUi::Icon::Error);
        return;
    }

    LogHistory = 0;
    if (scriptProgress)
        scriptProgress->startRun(static_cast<int>(std::min<size_t>(lineCount, INT_MAX)));

    // However the run ends, the controls show the image and logging comes back.
    struct Finish {
        TForm1& form;
        ~Finish()
        {
            EvmApplication::guarded([] { RefreshControls(); });
            if (scriptProgress) {
                scriptProgress->showLine();
                scriptProgress->endRun();
            }
            form.LogHistory = 1;
        }
    } finish{*this};

    evm::ScriptLineStream lines(source);
    std::vector<std::string> fields;
    std::string_view lineText;
    for (int64_t i = 0; lines.next(lineText); ++i) {
        if (scriptProgress && !scriptProgress->setLine(i))
            return;  // stopped by the user
        const evm::ScriptLine line = evm::ParseScriptLine(lineText, fields);
        switch (line.kind) {
        case evm::ScriptLineKind::Write:
            if (line.address >= FirstCodecRegister && line.address < FirstCodecRegister + CodecRegisterCount)
                RegShadow[line.address - FirstCodecRegister] = static_cast<uint8_t>(line.value);
            WriteRegister(line.address, line.value);
            break;
        case evm::ScriptLineKind::Pause:
            // The window shows the paused line; closing it or Escape there stops the run.
            if (scriptProgress)
                scriptProgress->showLine();
            if (!modal().sleepMs(scriptProgress, line.milliseconds))
                return;
            break;
        case evm::ScriptLineKind::NoField:
            showScriptError(QStringLiteral("Line %1 of the register setting file is empty.").arg(i + 1));
            return;
        default:
            showScriptError(QString::fromLatin1(evm::ScriptErrorMessage(line.kind)));
            return;
        }
    }
    if (lines.failed())
        showScriptError(cannotRead());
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
    // Written beside the target and renamed over it, so a failed save leaves the old file whole.
    // A folder that forbids the file beside the target still lets an existing
    // writable file be written in place.
    // The explicit flush matters: commit() does not see a write error that only shows
    // when its own flush writes the buffer out (a full disk), and would rename a
    // truncated file over the old one.
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size() || !file.flush() ||
        !file.commit())
        throw evm::EvmError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, file.errorString()));
}

void TForm1::SaveRegisterDumpClick()
{
    const QString path = chooseSaveFile();
    if (path.isEmpty())
        return;
    std::string lines;
    for (int address = 0x40; address <= 0x7C; ++address) {
        evm::AppendRegisterLine(lines, address, ReadRegister(address));
        lines += "\r\n";
    }
    saveText(path, QByteArray::fromStdString(lines));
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
    // Each memo line is a file line ended by CR LF; an empty memo is an empty file.
    const QString text = ui->Memo1->toPlainText();
    if (text.isEmpty())
        return text;
    QString withBreaks = text;
    withBreaks.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return withBreaks + QStringLiteral("\r\n");
}
