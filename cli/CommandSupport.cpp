/*
 * Helpers shared by the command-line commands: printing to stderr, throwing a Failure that carries
 * an exit code, register-range and --json checks, and finding the program's own folder.
 * CommandBoard brings the board session up lazily on the first session() call and turns each
 * unsuccessful bring-up result into a thrown Failure.
 */
#include "cli/CommandSupport.h"

#include "core/BoardChoice.h"

#include "core/BoardSession.h"
#include "text/NumberText.h"

#include <QFileInfo>
#include <cstdio>
#include <unistd.h>

namespace evmctl {

void printErr(const QString& text)
{
    // The message is converted to the local 8-bit encoding, and a newline is appended here.
    const QByteArray bytes = text.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
}

// Never returns, so callers need no code after it.
void fail(int code, const QString& message) { throw Failure{code, message}; }

QString hex2(int value) { return QStringLiteral("0x") + evm::IntToHex(value, 2); }

bool isCodecRegister(int address)
{
    // Half-open range: the first register past the image is rejected.
    return address >= evm::FirstImageRegister && address < evm::FirstImageRegister + evm::ImageRegisterCount;
}

void requireCodecRegister(int address, const char* rawVerb, const QString& where)
{
    if (isCodecRegister(address))
        return;
    QString message = QStringLiteral("register %1 is outside the codec's registers 0x40..0x7E").arg(hex2(address));
    // A null rawVerb leaves out the hint about --raw.
    if (rawVerb)
        message += QStringLiteral(" (--raw %1 it anyway)").arg(QLatin1String(rawVerb));
    fail(UsageError, where.isEmpty() ? message : QStringLiteral("%1: %2").arg(where, message));
}

void requireJsonCommand(const QString& command)
{
    // In --help's order; the help source's --json line names the same commands.
    static const char* const Commands[] = {"read",  "dump", "decode", "diff",          "get",
                                           "fields", "watch", "info",  "notch-response"};
    for (const char* c : Commands)
        if (command == QLatin1String(c))
            return;
    fail(UsageError,
         QStringLiteral("--json is for read, dump, decode, diff, get, fields, watch, info and notch-response"));
}

QString ownFolder()
{
    char path[4096];
    // readlink does not add a terminating null, so n is passed as the length, and one byte is kept
    // spare. A failure gives an empty folder.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return QString();
    return QFileInfo(QString::fromLocal8Bit(path, static_cast<qsizetype>(n))).absolutePath();
}

CommandBoard::CommandBoard(const QString& library, evm::Bus bus) : m_library(library), m_bus(bus), m_session(this) {}

evm::BringUpResult CommandBoard::bringUp()
{
    m_session.setBus(m_bus);
    const QString folder = ownFolder();
    const evm::BoardChoice choice = evm::ResolveBoardChoice(m_library.toStdString(), folder.toStdString());
    if (!choice.error.empty())
        fail(LibraryError, QStringLiteral("cannot load the board library: %1").arg(QString::fromStdString(choice.error)));
    m_chosenBy = QString::fromStdString(evm::DescribeChoiceSource(choice));
    evm::BringUpOptions steps;
    // Captures folder and choice by reference, which is valid only because m_session.bringUp runs
    // it within this call.
    steps.load = [&folder, &choice](evm::BoardSession& session) { return evm::LoadChosenBoard(session, folder, choice); };
    steps.readImage = false;
    const evm::BringUpResult r = m_session.bringUp(steps);
    // Writes are enabled again once bring-up has returned, whatever its result.
    m_session.setWritesSuppressed(false);
    return r;
}

evm::BoardSession& CommandBoard::session()
{
    // m_up is set only after Ready, so a failed bring-up is tried again on the next call.
    if (m_up)
        return m_session;
    // Every case except Ready throws through fail(), so none falls through.
    switch (bringUp()) {
    case evm::BringUpResult::LibraryMissing:
        fail(LibraryError, QStringLiteral("cannot load the board library: %1").arg(m_session.loadError()));
    case evm::BringUpResult::LibraryInvalid:
        fail(LibraryError, QStringLiteral("invalid board library: %1").arg(m_session.loadError()));
    case evm::BringUpResult::NoBoard:
        fail(NoBoard, QStringLiteral("No EVM was found (%1)").arg(m_session.loadedPath()));
    case evm::BringUpResult::Ready: break;
    }
    m_up = true;
    return m_session;
}

}  // namespace evmctl
