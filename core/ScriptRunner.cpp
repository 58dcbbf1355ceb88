#include "core/ScriptRunner.h"

#include "text/Diagnostics.h"
#include "scripts/ScriptParser.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace evm {

QString CannotReadScriptMessage(const QString& path, const QString& reason)
{
    return QStringLiteral("Cannot read the register setting file \"%1\": %2").arg(path, reason);
}

QString ScriptStopMessage(ScriptLineKind kind, uint64_t lineNumber)
{
    if (kind == ScriptLineKind::NoField)
        return QStringLiteral("Line %1 of the register setting file is empty.").arg(lineNumber);
    return QString::fromLatin1(ScriptErrorMessage(kind));
}

namespace {

const QString FileMissingMessage = QStringLiteral("File not exist.");

std::function<int64_t(char*, int64_t)> chunksOf(QFile& file)
{
    return [&file](char* buffer, int64_t capacity) -> int64_t { return file.read(buffer, capacity); };
}

}  // namespace

ScriptWrites ReadScriptWrites(const QString& path)
{
    ScriptWrites out;
    out.stop.file = path;
    if (!QFileInfo(path).isFile()) {
        out.stop = {ScriptEnd::FileMissing, FileMissingMessage, path, 0};
        return out;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out.stop = {ScriptEnd::FileUnreadable, CannotReadScriptMessage(path, file.errorString()), path, 0};
        return out;
    }
    ScriptLineStream lines(chunksOf(file));
    std::string_view text;
    uint64_t number = 0;
    while (lines.next(text)) {
        ++number;
        const ScriptLine line = ParseScriptLine(text);
        if (line.kind == ScriptLineKind::Write) {
            out.writes.set(line.address, line.value & 0xFF);
        } else if (line.kind != ScriptLineKind::Pause) {
            out.stop = {ScriptEnd::Stopped, ScriptStopMessage(line.kind, number), path, number};
            return out;
        }
    }
    if (lines.failed())
        out.stop = {ScriptEnd::FileUnreadable, CannotReadScriptMessage(path, file.errorString()), path, number + 1};
    return out;
}

ScriptResult RunScriptFile(BoardSession& session, const QString& path, const ScriptCallbacks& callbacks)
{
    ScriptResult result;
    auto stop = [&](ScriptEnd end, const QString& message, uint64_t line) {
        result.stop = {end, message, path, line};
        qCWarning(lcScript).noquote() << QStringLiteral("%1:%2: %3").arg(path).arg(line).arg(message);
        if (callbacks.stopped)
            callbacks.stopped(result.stop);
    };

    if (!QFileInfo(path).isFile()) {
        stop(ScriptEnd::FileMissing, FileMissingMessage, 0);
        return result;
    }
    // The file is read twice, a chunk at a time: once to count its lines for the
    // progress, once to run them. A large file is never held whole.
    QFile file(path);
    const auto source = chunksOf(file);
    ScriptLineStream counting(source);
    result.lineCount = file.open(QIODevice::ReadOnly) ? CountScriptLines(counting) : 0;
    if (!file.isOpen() || counting.failed() || !file.seek(0)) {
        stop(ScriptEnd::FileUnreadable, CannotReadScriptMessage(path, file.errorString()), 0);
        return result;
    }

    qCDebug(lcScript) << "running" << path << result.lineCount << "lines";
    const ChangeOriginScope origin(session, ChangeOrigin::Script);
    session.setLogHistory(false);
    if (callbacks.started)
        callbacks.started(result.lineCount);

    auto finish = [&] {
        if (callbacks.finishing)
            callbacks.finishing();
        session.setLogHistory(true);
    };
    try {
        ScriptLineStream lines(source);
        std::string_view lineText;
        bool running = true;
        for (uint64_t i = 0; running && lines.next(lineText); ++i) {
            result.linesRun = i + 1;
            if (callbacks.progress && !callbacks.progress(i)) {
                result.stop = {ScriptEnd::UserStopped, QString(), path, i + 1};
                break;
            }
            const ScriptLine line = ParseScriptLine(lineText);
            switch (line.kind) {
            case ScriptLineKind::Write:
                session.setImage(line.address, static_cast<uint8_t>(line.value));
                if (callbacks.writing)
                    callbacks.writing(line.address, line.value);
                if (const BoardStatus written = session.writeRegister(line.address, line.value); !written) {
                    if (!result.firstFailedWrite)
                        result.firstFailedWrite = written.error();
                    ++result.failedWrites;
                }
                if (callbacks.wrote)
                    callbacks.wrote(line.address, line.value);
                break;
            case ScriptLineKind::Pause:
                // A negative pause is no pause.
                if (callbacks.pause) {
                    if (!callbacks.pause(line.milliseconds)) {
                        // The user ended it: no message, only the finishing steps.
                        result.stop = {ScriptEnd::UserStopped, QString(), path, i + 1};
                        running = false;
                    }
                } else if (line.milliseconds > 0) {
                    QThread::msleep(static_cast<unsigned long>(line.milliseconds));
                }
                break;
            default:
                stop(ScriptEnd::Stopped, ScriptStopMessage(line.kind, i + 1), i + 1);
                running = false;
                break;
            }
        }
        if (running && lines.failed())
            stop(ScriptEnd::Stopped, CannotReadScriptMessage(path, file.errorString()), result.linesRun + 1);
    } catch (...) {
        finish();
        throw;
    }
    finish();
    return result;
}

}  // namespace evm
