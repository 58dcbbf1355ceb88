#pragma once
// Small pieces every evmctl command shares: messages on standard error, the
// failure that ends a command, register addresses as text, and where evmctl lies.
#include "cli/Commands.h"

#include <QString>

namespace evmctl {

// One line on standard error, in the user's encoding.
void printErr(const QString& text);
// Ends the command with `code` after `message` (see Failure).
[[noreturn]] void fail(int code, const QString& message);
// "0x4A"
QString hex2(int value);
// The folder of the running executable, where the board library is looked for first.
QString ownFolder();

}  // namespace evmctl
