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
// Whether `address` is a codec register, 0x40..0x7E: the only addresses a command
// takes unless --raw allows any (read, write, apply).
bool isCodecRegister(int address);
// Ends the command with a usage error naming the register outside the codec's
// registers; `rawVerb` ("reads", "writes") tells what --raw would do, when the
// command has it. `where` comes first (a file's name), when given.
void requireCodecRegister(int address, const char* rawVerb = nullptr, const QString& where = QString());
// --json is for these commands alone; the usage error names them.
void requireJsonCommand(const QString& command);

// The folder of the running executable, where the board library is looked for first.
QString ownFolder();

}  // namespace evmctl
