#pragma once
// evmctl's commands over the core. Kept apart from main() so tests can reach the
// pure parts (register sets, diffs) without a process.
#include "core/BoardSession.h"
#include "core/RegisterValues.h"

#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <vector>

namespace evmctl {

// Exit codes, in the order the README and --help list them.
enum Exit : int {
    Success = 0,
    Different = 1,      // diff: the two sides differ
    UsageError = 2,
    LibraryError = 3,   // the board library did not load or lacks an entry point
    NoBoard = 4,
    CommunicationError = 5,  // a library call failed; the command went on
    ScriptStop = 6,     // a script line stopped the run (FILE:LINE: message)
    FileError = 7,      // a file missing, unreadable or not written
    OutOfMemory = 8,    // memory ran out; nothing more was done
    Stopped = 130,      // SIGINT or SIGTERM stopped a run at a line boundary
};

// A failure that ends the command with `code` after printing `message` on stderr.
struct Failure {
    int code;
    QString message;
};

// Register values in the order each register was first set.
using RegisterSet = evm::RegisterValues;

// A snapshot or script file's register writes, the last value of each register
// kept (its low byte, as the board gets it). Pauses are skipped.
// Throws Failure on a missing or unreadable file, or anything that is not a
// regular file, or a line a run would stop at.
RegisterSet ReadRegisterFile(const QString& path);

// The JSON document --json prints for a failure: {"error": {"code": N, "message": "..."}}.
QByteArray ErrorDocument(int code, const QString& message);

// The arguments as the program got them (argv without the program name), in the
// system's encoding.
int Main(const QList<QByteArray>& arguments);

}  // namespace evmctl
