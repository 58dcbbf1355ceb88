#pragma once
// Runs a register script file on a board session: the same grammar, messages and
// finishing rules for the window and the command line. What the user sees of a
// run (progress, pauses, stops) goes through callbacks.
#include "core/BoardSession.h"
#include "core/RegisterValues.h"
#include "scripts/ScriptParser.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace evm {

enum class ScriptEnd {
    Finished,        // every line ran
    Stopped,         // a line the grammar refuses, or the file failed while reading
    UserStopped,     // the user stopped the run (during a pause or between lines)
    FileMissing,     // "File not exist."; nothing ran
    FileUnreadable,  // the file could not be read before the run; nothing ran
};

struct ScriptStop {
    ScriptEnd end = ScriptEnd::Finished;
    QString message;  // the text the user sees
    QString file;
    uint64_t line = 0;  // 1-based line of the stop; 0 for the file checks
};

struct ScriptCallbacks {
    // The run starts, with its number of lines.
    std::function<void(uint64_t lineCount)> started;
    // Line `index` (0-based) is about to run; false when the user has asked to
    // stop, which ends the run before that line as a stop does, without a message.
    std::function<bool(uint64_t index)> progress;
    // A pause line; returns whether the pause completed. A pause that did not
    // ends the run as a stop does. Unset: the thread sleeps.
    std::function<bool(int32_t milliseconds)> pause;
    // Every stop and file error, before the finishing steps (not a run the user ended).
    std::function<void(const ScriptStop& stop)> stopped;
    // Before each register write of the run goes to the board, and after its
    // result was taken in. With a library that takes batches, the writes between
    // two pauses go in batches: `writing` is told each write of a batch before the
    // batch goes out, and `progress` may run ahead of the board by one batch.
    std::function<void(int32_t address, int32_t value)> writing;
    std::function<void(int32_t address, int32_t value)> wrote;
    // Line `index` (0-based) is the one whose write result is taken in now: a
    // failure reported next is this line's.
    std::function<void(uint64_t index)> reporting;
    // The finishing steps (the window's refresh), with history logging still off.
    // Runs after every run whose file could be read, however it ended.
    std::function<void()> finishing;
};

struct ScriptResult {
    ScriptStop stop;        // end Finished when the run went through
    uint64_t linesRun = 0;  // lines taken from the file, the stopping one included
    uint64_t lineCount = 0;
    // The run's failed register writes: a run goes on past them, as the window's
    // does, so its caller learns of them here (the first one and how many).
    std::optional<BoardCallError> firstFailedWrite;
    uint64_t failedWrites = 0;
};

// How many writes the next batch of a run may hold. Batches grow while they are
// quick and shrink when they are slow, so that a batch takes about TargetUs of
// board time (twice the quickest batch's time on a link slower than that), and
// progress and a stop request are seen that often. Pure: it is told the times.
class BatchPacer {
public:
    static constexpr size_t MaxCalls = 256;
    static constexpr size_t FirstCalls = 16;
    static constexpr int64_t TargetUs = 100000;

    size_t next() const { return m_next; }
    // A batch of `calls` writes took `microseconds`.
    void took(size_t calls, int64_t microseconds);

private:
    size_t m_next = FirstCalls;
    int64_t m_quickest = -1;
};

// The message of a file that cannot be read, as a run shows it.
QString CannotReadScriptMessage(const QString& path, const QString& reason);
// The message a run stops with at line `lineNumber` (1-based) of the given kind:
// an empty line, or a line the grammar refuses. Empty for writes and pauses.
QString ScriptStopMessage(ScriptLineKind kind, uint64_t lineNumber);

// Runs `path` on `session`: history logging is off during the run and on after it
// (when the file could be read); each write line stores its value in the image
// unmasked and then goes through the session's write path, with change origin Script.
// With a library that takes batches the writes between two pauses (or a stop) go
// as batches (BatchPacer): the board gets the same writes in the same order, a
// failed write is reported for its line and the run goes on after it, and a bad
// line, a pause or a stop request comes after the writes before it reached the board.
ScriptResult RunScriptFile(BoardSession& session, const QString& path, const ScriptCallbacks& callbacks);

// A script file's register writes without running it: the last value of each
// register (its low byte, as the board gets it), pauses skipped. The file is
// checked and read as a run reads it; `stop` tells where it ended (Finished, a
// missing or unreadable file, or the line a run would stop at, with its message).
struct ScriptWrites {
    RegisterValues writes;
    ScriptStop stop;
};
ScriptWrites ReadScriptWrites(const QString& path);

}  // namespace evm
