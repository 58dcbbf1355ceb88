#pragma once
// Small pieces every evmctl command shares: messages on standard error, the
// failure that ends a command, register addresses as text, and where evmctl lies.
#include "cli/Commands.h"
#include "core/BoardSession.h"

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

// The board of the commands that name fields (and notch-response): the user's
// board choice brought up on first use, as the register commands bring it up,
// with writes going out at once. Failed calls are counted for the exit code;
// each command reports its own from the results of its calls.
class CommandBoard : private evm::SessionEvents {
public:
    CommandBoard(const QString& library, evm::Bus bus);
    // Loads and opens the board without ending the command (info tells what it found).
    evm::BringUpResult bringUp();
    // The open board; ends the command when there is none.
    evm::BoardSession& session();
    // The session as bringUp() left it, open or not.
    evm::BoardSession& rawSession() { return m_session; }
    int failedCalls() const { return m_failedCalls; }
    // What chose the library, as info tells it.
    const QString& chosenBy() const { return m_chosenBy; }

private:
    void communicationError(const QString&) override { ++m_failedCalls; }
    void historyLine(int32_t, int32_t) override {}

    QString m_library;
    evm::Bus m_bus;
    evm::BoardSession m_session;
    QString m_chosenBy;
    int m_failedCalls = 0;
    bool m_up = false;
};

}  // namespace evmctl
