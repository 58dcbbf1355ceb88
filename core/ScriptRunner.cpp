#include "core/ScriptRunner.h"

#include "text/Diagnostics.h"
#include "scripts/ScriptParser.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <vector>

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

void BatchPacer::took(size_t calls, int64_t microseconds)
{
    if (calls == 0)
        return;
    microseconds = std::max<int64_t>(microseconds, 1);
    if (m_quickest < 0 || microseconds < m_quickest)
        m_quickest = microseconds;
    // The quickest batch is mostly the link's round trip: on a slow link a batch
    // may take twice that, or it would never hold more than a call or two.
    const int64_t target = std::max<int64_t>(TargetUs, 2 * m_quickest);
    const double perCall = static_cast<double>(microseconds) / static_cast<double>(calls);
    const double wanted = static_cast<double>(target) / perCall;
    // Growth is bounded per step, so one quick batch does not make the next huge.
    const double bound = static_cast<double>(std::max(calls, m_next) * 4);
    m_next = static_cast<size_t>(std::clamp(std::min(wanted, bound), 1.0, static_cast<double>(MaxCalls)));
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
    // Writes collected for the next batch; one at a time where the library takes no batches.
    struct Pending {
        uint64_t index;
        int32_t address;
        int32_t value;
    };
    // Everything a batch needs lives here, made once per run: a run on a library
    // without batches flushes every line, and must not allocate per line.
    struct Batching {
        BoardSession& session;
        const ScriptCallbacks& callbacks;
        std::vector<Pending> pending;
        std::vector<BoardCall> calls;
        BatchOutcome outcome;
        BatchHooks hooks;
        size_t at = 0;  // the pending write that is the batch's first call
    } batching{session, callbacks, {}, {}, {}, {}, 0};
    batching.pending.reserve(BatchPacer::MaxCalls);
    batching.calls.reserve(BatchPacer::MaxCalls);
    // Each hook captures one pointer, which std::function keeps without allocating.
    Batching* const b = &batching;
    batching.hooks.sending = [b](size_t k) {
        const Pending& p = b->pending[b->at + k];
        b->session.setImage(p.address, static_cast<uint8_t>(p.value));
        if (b->callbacks.writing)
            b->callbacks.writing(p.address, p.value);
    };
    if (callbacks.reporting)
        batching.hooks.taking = [b](size_t k) { b->callbacks.reporting(b->pending[b->at + k].index); };
    if (callbacks.wrote)
        batching.hooks.took = [b](size_t k) {
            const Pending& p = b->pending[b->at + k];
            b->callbacks.wrote(p.address, p.value);
        };
    std::vector<Pending>& pending = batching.pending;
    BatchPacer pacer;
    auto flush = [&] {
        batching.at = 0;
        while (batching.at < pending.size()) {
            batching.calls.clear();
            for (size_t k = batching.at; k < pending.size(); ++k)
                batching.calls.push_back({BoardOperation::Write, pending[k].address, pending[k].value});
            // Only batches are paced: a library taking one call at a time is not timed,
            // which would cost two clock reads a line.
            const bool paced = session.takesBatches();
            const auto start = paced ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
            BatchOutcome& outcome = batching.outcome;
            session.runBatch(batching.calls, batching.hooks, outcome);
            if (paced)
                pacer.took(outcome.made, std::chrono::duration_cast<std::chrono::microseconds>(
                                             std::chrono::steady_clock::now() - start)
                                             .count());
            if (outcome.failure) {
                if (!result.firstFailedWrite)
                    result.firstFailedWrite = outcome.failure;
                ++result.failedWrites;
            }
            // A failed write does not stop a run: the writes after it go on.
            batching.at += std::max<size_t>(outcome.made, 1);
        }
        pending.clear();
    };
    try {
        ScriptLineStream lines(source);
        std::string_view lineText;
        bool running = true;
        for (uint64_t i = 0; running && lines.next(lineText); ++i) {
            result.linesRun = i + 1;
            if (callbacks.progress && !callbacks.progress(i)) {
                flush();
                result.stop = {ScriptEnd::UserStopped, QString(), path, i + 1};
                break;
            }
            const ScriptLine line = ParseScriptLine(lineText);
            switch (line.kind) {
            case ScriptLineKind::Write:
                pending.push_back({i, line.address, line.value});
                if (pending.size() >= (session.takesBatches() ? pacer.next() : 1))
                    flush();
                break;
            case ScriptLineKind::Pause:
                flush();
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
                flush();
                stop(ScriptEnd::Stopped, ScriptStopMessage(line.kind, i + 1), i + 1);
                running = false;
                break;
            }
        }
        flush();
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
