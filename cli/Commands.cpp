/*
 * Parses the evmctl command line, checks that the options fit the command, and runs one of the
 * register commands (run, read, write, dump, decode, diff, apply) against a board that is brought
 * up only when a command first needs it. Main decodes the raw arguments, answers help and version,
 * hands the line to the notch and field commands, and otherwise calls execute, which builds
 * Options, opens any history file, then makes the CallWatch, the Board and a Context shared by
 * every command function. Board brackets each library call with begin/end, so PrintingEvents can
 * name the failed register and the script place, and counts failures for the exit code. A Failure
 * raised through fail() ends the command and is caught in Main. Main prints it and, under --json,
 * swaps the gathered output for an error document before Output writes it in one go.
 */
#include "cli/Commands.h"

#include "cli/CallWatch.h"
#include "cli/CommandSupport.h"
#include "core/FileWriting.h"
#include "core/BoardChoice.h"
#include "cli/FieldCommands.h"
#include "cli/NotchCommand.h"
#include "core/FieldAccess.h"
#include "core/RegisterFiles.h"
#include "core/RegisterMap.h"
#include "core/ScriptRunner.h"
#include "scripts/RegisterLine.h"
#include "scripts/ScriptParser.h"
#include "text/NumberText.h"

#include "evmctl-help.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <functional>
#include <map>
#include <optional>
#include <cstdio>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace evmctl {

namespace {



// Turns one command argument into a number with TryParseInteger and ends the command with a usage
// error when that gives nothing. The range is left to the caller: write checks 0..255 itself, and
// read and apply check codec registers.
int32_t parseNumber(const QString& text)
{
    const std::optional<int32_t> n = evm::TryParseInteger(text.toStdString());
    if (!n)
        fail(UsageError, QStringLiteral("'%1' is not a valid integer value").arg(text));
    return *n;
}

// Standard output, gathered and written once at the end, so a failure can still
// replace it with the error document, and so its write is checked in one place.
class Output {
public:
    // Appends; commands add their whole text or JSON once they have it, and nothing reaches
    // standard output before finish().
    void add(const QByteArray& bytes) { m_bytes += bytes; }
    // Main uses this to drop what a command added: for the JSON error document after a failure
    // under --json, or for nothing at all when memory ran out.
    void replace(const QByteArray& bytes) { m_bytes = bytes; }
    // Writes and closes standard output; the reason when either fails.
    std::optional<QString> finish()
    {
        const char* data = m_bytes.constData();
        size_t left = static_cast<size_t>(m_bytes.size());
        // write() may take fewer bytes than asked, so the loop moves on by what it took. For
        // example, 10000 bytes with a first write of 4096 leaves 5904 for the next turn.
        while (left > 0) {
            const ssize_t n = ::write(STDOUT_FILENO, data, left);
            // An interrupted write is retried with the same data and length.
            if (n < 0 && errno == EINTR)
                continue;
            // A write that takes nothing without an errno is reported as EIO, so the loop cannot
            // spin without making progress.
            if (n <= 0)
                return qt_error_string(n < 0 ? errno : EIO);
            data += n;
            left -= static_cast<size_t>(n);
        }
        // A file system may report a failed write only when the file is closed.
        if (::close(STDOUT_FILENO) != 0 && errno != EINTR && errno != EBADF)
            return qt_error_string(errno);
        // Nothing to report: every byte went out and the close did not fail (EINTR and EBADF on
        // close are not counted as failures).
        return std::nullopt;
    }

private:
    QByteArray m_bytes;
};

// Filled by parseOptions. The *Given flags record that an option appeared, apart from its value,
// so checkOptionsFit can refuse an option given to the wrong command. undecodable is filled in
// afterwards by execute.
struct Options {
    QString library;
    bool libraryGiven = false;
    evm::Bus bus = evm::Bus::I2C;
    bool json = false;
    bool dryRun = false;
    bool raw = false;
    // Zero means --timeout was not given; parseOptions accepts only positive values. The value
    // goes into the CallWatch set-up.
    int timeoutMs = 0;
    QString output;   // dump -o
    bool outputGiven = false;
    QString history;  // run --history
    bool historyGiven = false;
    QString command;
    QStringList arguments;
    QStringList undecodable;  // arguments whose bytes are no valid UTF-8
};

// Arguments before the first "--": only there are options.
QStringList optionPart(const QStringList& args) { return args.mid(0, args.indexOf(QStringLiteral("--"))); }

// Walks the arguments once. Options are recognised anywhere before "--". The first other argument
// becomes the command and the rest are its arguments. A repeated option keeps its last value. For
// example, "write 0x40 -1" gives the command "write" and the arguments "0x40" and "-1", since "-1"
// parses as an integer and is not taken for an option.
Options parseOptions(const QStringList& args)
{
    Options o;
    bool options = true;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Takes the next argument as this option's value and moves i past it, so the value is
        // never read as an option itself. That also means "-o --json" names a file called
        // "--json".
        auto value = [&]() -> QString {
            if (i + 1 >= args.size())
                fail(UsageError, QStringLiteral("%1 needs a value").arg(a));
            return args[++i];
        };
        // Like value(), but an empty string is refused, since no file can have an empty name.
        auto fileValue = [&]() -> QString {
            const QString v = value();
            if (v.isEmpty())
                fail(UsageError, QStringLiteral("%1 needs a file name, not an empty one").arg(a));
            return v;
        };
        // After "--" every argument is the command or one of its arguments, even when it starts
        // with '-'.
        if (!options) {
            if (o.command.isEmpty())
                o.command = a;
            else
                o.arguments << a;
        } else if (a == QLatin1String("--")) {
            // The "--" marker is dropped; it only switches option parsing off.
            options = false;
        } else if (a == QLatin1String("--lib")) {
            o.library = fileValue();
            o.libraryGiven = true;
        } else if (a == QLatin1String("--bus")) {
            const QString bus = value();
            if (bus == QLatin1String("i2c"))
                o.bus = evm::Bus::I2C;
            else if (bus == QLatin1String("spi"))
                o.bus = evm::Bus::SPI;
            else
                fail(UsageError, QStringLiteral("unknown bus '%1' (i2c or spi)").arg(bus));
        } else if (a == QLatin1String("--json")) {
            o.json = true;
        } else if (a == QLatin1String("--dry-run")) {
            o.dryRun = true;
        } else if (a == QLatin1String("--raw")) {
            o.raw = true;
        } else if (a == QLatin1String("--timeout")) {
            const QString text = value();
            // Anything that is not an integer, or is zero or negative, ends with a usage error
            // that quotes the text.
            const std::optional<int32_t> ms = evm::TryParseInteger(text.toStdString());
            if (!ms || *ms <= 0)
                fail(UsageError, QStringLiteral("--timeout needs a positive number of milliseconds, not '%1'").arg(text));
            o.timeoutMs = *ms;
        } else if (a == QLatin1String("-o") || a == QLatin1String("--output")) {
            o.output = fileValue();
            o.outputGiven = true;
        } else if (a == QLatin1String("--history")) {
            o.history = fileValue();
            o.historyGiven = true;
        } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1 && !evm::TryParseInteger(a.toStdString())) {
            fail(UsageError, QStringLiteral("unknown option '%1'").arg(a));
        } else if (o.command.isEmpty()) {
            o.command = a;
        } else {
            o.arguments << a;
        }
    }
    return o;
}

// A name whose bytes could not be decoded stands for another file than the one
// meant; it is refused before anything is opened.
void requireDecodable(const Options& o, const QString& path)
{
    // Compares the path with the texts Main found it could not decode from their bytes. A match
    // needs the very same argument text, so a path built another way is not caught here.
    if (o.undecodable.contains(path))
        fail(FileError, QStringLiteral("%1: the name is not valid UTF-8, so evmctl cannot open it").arg(path));
}

// Reports why `path` is not a regular file evmctl can read, as precisely as it can.
void requireRegularFile(const QString& path)
{
    // The name is encoded back to local bytes for stat(). stat follows symbolic links, so a link
    // to a regular file passes.
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // An empty encoded name is treated like a missing file, without calling stat.
    if (name.isEmpty() || ::stat(name.constData(), &st) != 0) {
        if (name.isEmpty() || errno == ENOENT)
            fail(FileError, QStringLiteral("%1: File not exist.").arg(path));
        // Any other stat failure, such as EACCES, is reported with the system's text for errno,
        // read before anything else can change it.
        fail(FileError, QStringLiteral("%1: %2").arg(path, qt_error_string(errno)));
    }
    if (S_ISREG(st.st_mode))
        return;
    // Picks the wording from the file type, for example "x: is a folder, not a regular file; ...".
    // Types not listed here get "is no file".
    const char* what = S_ISDIR(st.st_mode)    ? "is a folder"
                       : S_ISFIFO(st.st_mode) ? "is a pipe (FIFO)"
                       : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "is a device"
                       : S_ISSOCK(st.st_mode) ? "is a socket"
                                              : "is no file";
    fail(FileError, QStringLiteral("%1: %2, not a regular file; evmctl reads register files only from regular files")
                        .arg(path, QLatin1String(what)));
}

// A hint for a file that stops at its first line because it starts with a UTF-8
// byte-order mark, which editors add and the register file format does not know.
QString byteOrderMarkHint(const QString& path)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly) && file.read(3) == QByteArray("\xEF\xBB\xBF"))
        return QStringLiteral(
                   "\n%1: hint: the file starts with a UTF-8 byte-order mark; save it without one (as plain "
                   "text or ASCII)")
            .arg(path);
    return QString();
}

// Prints each failed board call with the register it was for; the command goes on.
class PrintingEvents : public evm::SessionEvents {
public:
    void communicationError(const QString& text) override
    {
        ++errors;
        // The session's text is the window's ("Communication error: RDERR0102");
        // here the code follows what failed.
        const QString prefix = QStringLiteral("Communication error: ");
        // Text without the prefix is kept whole as the code.
        const QString code = text.startsWith(prefix) ? text.mid(prefix.size()) : text;
        const QString what = callText();
        // With no call set (outside any begin/end pair) the session's own text stands alone.
        lastFailure = what.isEmpty() ? text : QStringLiteral("%1 failed: %2").arg(what, code);
        const QString where = placeText();
        const QString line = where.isEmpty() ? QStringLiteral("evmctl: %1").arg(lastFailure) : where + lastFailure;
        // hold is set only while Board::readEach runs, so those lines can be printed later in file
        // order.
        if (hold)
            hold(line);
        else
            printErr(line);
    }
    // History lines from the session are not used by these commands.
    void historyLine(int32_t, int32_t) override {}

    // While set, takes the lines instead of standard error (to be told later, in order).
    std::function<void(const QString& line)> hold;

    // A script line's write and place are kept as numbers and made into words only
    // for a message: formatting them for every line would cost more than the line.
    QString callText() const { return writeAddress >= 0 ? QStringLiteral("write of %1").arg(hex2(writeAddress)) : call; }
    // A run's file and line win over place when runFile is set, for example "script.txt:12: ".
    // setPlace clears runFile, so both are never meant at once.
    QString placeText() const { return runFile.isEmpty() ? place : QStringLiteral("%1:%2: ").arg(runFile).arg(runLine); }

    // Counted across the whole command; any nonzero count makes Board::exitCode give
    // CommunicationError.
    int errors = 0;
    QString call;           // "read of 0x4A"
    // -1 means no write is pending. beginWrite sets it; begin and end reset it.
    int32_t writeAddress = -1;  // a script line's write, instead of `call`
    QString place;          // "FILE:LINE: "
    QString runFile;        // during a run, instead of `place`: the file and its 1-based line
    uint64_t runLine = 0;
    // Keeps only the latest failure, so it describes a call only when read right after that call
    // failed, as readCommand does.
    QString lastFailure;  // "read of 0x4A failed: RDERR0102"
};

// The board, brought up on first use as the program does at start-up, with
// writes going out at once. Every library call is watched.
class Board {
public:
    // The session reports through events, so every failure passes through PrintingEvents.
    // m_options is held by reference and must outlive the Board; execute keeps both as locals.
    Board(const Options& options, CallWatch& watch) : m_options(options), m_watch(watch), m_session(&events) {}
    // Closes the board only when bring-up got far enough (m_up). The shut-down is watched and
    // named like any other call. This also runs as a Failure unwinds out of execute.
    ~Board()
    {
        if (m_up) {
            begin(QStringLiteral("closing the board"));
            m_session.shutDown();
            end();
        }
    }
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Brings the board up on the first call and returns the same session afterwards. The library
    // choice comes from --lib and the executable's folder. A choice error or a failed load ends
    // the command, while warnings are printed and passed over.
    evm::BoardSession& session()
    {
        if (m_up)
            return m_session;
        m_session.setBus(m_options.bus);  // nothing loaded yet: only the configuration
        const QString folder = ownFolder();
        const evm::BoardChoice choice = evm::ResolveBoardChoice(m_options.library.toStdString(), folder.toStdString());
        // A choice that already failed ends the command before anything is loaded.
        if (!choice.error.empty())
            fail(LibraryError, QStringLiteral("cannot load the board library: %1").arg(QString::fromStdString(choice.error)));
        for (const std::string& warning : choice.warnings)
            printErr(QStringLiteral("evmctl: line passed over: %1").arg(QString::fromStdString(warning)));
        evm::BringUpOptions steps;
        // The load step captures folder and choice by reference; both are locals of this call, and
        // bringUp uses the step within it.
        steps.load = [&folder, &choice](evm::BoardSession& session) {
            return evm::LoadChosenBoard(session, folder, choice);
        };
        // Without this the bring-up would read the registers, which commands like write never
        // need.
        steps.readImage = false;  // registers are read when a command asks
        begin(QStringLiteral("opening the board"));
        const evm::BringUpResult result = m_session.bringUp(steps);
        end();
        // Every failing case ends in fail(), which does not return, so no case needs a break.
        switch (result) {
        case evm::BringUpResult::LibraryMissing:
            fail(LibraryError, QStringLiteral("cannot load the board library: %1").arg(m_session.loadError()));
        case evm::BringUpResult::LibraryInvalid:
            fail(LibraryError, QStringLiteral("invalid board library: %1").arg(m_session.loadError()));
        case evm::BringUpResult::NoBoard:
            m_up = true;  // _init was called: _close is owed
            fail(NoBoard, QStringLiteral("No EVM was found (%1)").arg(m_session.loadedPath()));
        case evm::BringUpResult::Ready: break;
        }
        // Turns write suppression off, so each write goes to the board as it is made, as the
        // header's CommandBoard comment says of these commands.
        m_session.setWritesSuppressed(false);
        m_up = true;
        return m_session;
    }

    // The register's value, or nothing when its read failed (reported).
    std::optional<uint8_t> read(int32_t address)
    {
        // session() runs before begin(), so a first bring-up is watched under its own name and not
        // as this read.
        evm::BoardSession& s = session();
        begin(QStringLiteral("read of %1").arg(hex2(address)));
        const evm::RegisterRead read = s.readRegister(address);
        end();
        // The failure itself was already printed and counted by events; the caller only learns
        // that no value came back.
        return read ? std::optional<uint8_t>(read.value()) : std::nullopt;
    }
    // Uses beginWrite, which keeps the address as a number and formats it only when the write
    // fails. Callers mostly ignore the result and rely on exitCode.
    bool write(int32_t address, int32_t value)
    {
        evm::BoardSession& s = session();
        beginWrite(address);
        const evm::BoardStatus status = s.writeRegister(address, value);
        end();
        return status.ok();
    }

    // Registers first..last: one batch where the library takes batches (each failure
    // still named by its register), else one watched read each.
    std::map<int, std::optional<uint8_t>> readRange(int first, int last)
    {
        std::map<int, std::optional<uint8_t>> out;
        evm::BoardSession& s = session();
        // Without batches each register gets its own watched read() and message, in ascending
        // order.
        if (!s.takesBatches()) {
            for (int address = first; address <= last; ++address)
                out[address] = read(address);
            return out;
        }
        begin(QStringLiteral("reads of %1..%2").arg(hex2(first), hex2(last)));
        const evm::RegisterReads reads =
            s.readRegisters(first, last, [this](int address) { events.call = QStringLiteral("read of %1").arg(hex2(address)); });
        end();
        for (int address = first; address <= last; ++address)
            out[address] = reads.has(address) ? std::optional<uint8_t>(reads.values.at(address)) : std::nullopt;
        return out;
    }

    // Reads of `addresses` as batches (for a library that takes them). Each
    // failure's line goes to `held` with the index of its register, not to
    // standard error, so the caller can tell it where one read at a time would.
    std::vector<evm::RegisterRead> readEach(const std::vector<int32_t>& addresses,
                                            const std::function<void(size_t index, const QString& line)>& held)
    {
        // current follows the index the session is working on, so a held failure line is tagged
        // with its register's position in addresses. Clearing hold afterwards sends later failures
        // back to standard error.
        evm::BoardSession& s = session();
        size_t current = 0;
        events.hold = [&](const QString& line) { held(current, line); };
        begin(QStringLiteral("reads of %1").arg(shortList(addresses)));
        const std::vector<evm::RegisterRead> reads =
            s.readEach(addresses, evm::BoardSession::AtFailure::GoOn, [&](size_t i) {
                current = i;
                events.call = QStringLiteral("read of %1").arg(hex2(addresses[i]));
            });
        end();
        events.hold = nullptr;
        return reads;
    }
    // Writes as batches, on past a failure; `taking` is told each index first.
    void writeEach(const std::vector<std::pair<int32_t, int32_t>>& writes, const std::function<void(size_t index)>& taking)
    {
        // The addresses are copied out only for the watch's description of the batch.
        evm::BoardSession& s = session();
        std::vector<int32_t> addresses;
        for (const auto& w : writes)
            addresses.push_back(w.first);
        begin(QStringLiteral("writes of %1").arg(shortList(addresses)));
        s.writeEach(writes, evm::BoardSession::AtFailure::GoOn, [&](size_t i) {
            // taking runs before the call is renamed, so the caller can print earlier notes before
            // any failure line of this write.
            taking(i);
            events.call = QStringLiteral("write of %1").arg(hex2(writes[i].first));
        });
        end();
    }

    // Around a write the runner makes itself.
    void beginWrite(int32_t address)
    {
        // Clearing call makes callText fall back to writeAddress, so the text is built only if
        // this write fails.
        events.call.clear();
        events.writeAddress = address;
        m_watch.armWrite(address);
    }
    // Disarms the watch and clears both the call name and the write address. A failure outside any
    // bracketed call then carries only the session's own text.
    void end()
    {
        m_watch.disarm();
        events.call.clear();
        events.writeAddress = -1;
    }
    // An empty place, as runCommand sets after each script, removes any file prefix from later
    // messages such as those of closing the board.
    void setPlace(const QString& place)
    {
        events.place = place;
        events.runFile.clear();
        m_watch.setPlace(place);
    }
    // Line `line` (1-based) of the script `file` is running.
    void setRunPlace(const QString& file, uint64_t line)
    {
        events.place.clear();
        events.runFile = file;
        events.runLine = line;
        m_watch.setRunPlace(file, line);
    }
    // Any counted failure during the command turns the exit code into CommunicationError, whatever
    // else succeeded.
    int exitCode() const { return events.errors ? CommunicationError : Success; }

    // Public because commands read lastFailure and errors directly after their calls.
    PrintingEvents events;

private:
    // "0x40, 0x49, 0x41", the first eight and a count beyond them.
    static QString shortList(const std::vector<int32_t>& addresses)
    {
        QStringList texts;
        for (size_t i = 0; i < addresses.size() && i < 8; ++i)
            texts << hex2(addresses[i]);
        QString text = texts.join(QStringLiteral(", "));
        if (addresses.size() > 8)
            text += QStringLiteral(", ... (%1 registers)").arg(addresses.size());
        return text;
    }
    // Names a library call for both the events and the watch, and drops any pending write address.
    void begin(const QString& call)
    {
        events.call = call;
        events.writeAddress = -1;
        m_watch.arm(call);
    }

    const Options& m_options;
    CallWatch& m_watch;
    evm::BoardSession m_session;
    bool m_up = false;
};

// Lists every address, with no limit, for the unread-register message.
QString addressList(const std::vector<int>& addresses)
{
    QStringList texts;
    for (int a : addresses)
        texts << hex2(a);
    return texts.join(QStringLiteral(", "));
}

// Registers 0x40..0x7C from the board; a failed read ends the command, since no
// value stands in for one that was not read.
std::array<uint8_t, evm::SnapshotRegisterCount> readSnapshotRegisters(Board& board, const char* what)
{
    // Zero-filled, but a register that could not be read ends the command below, so no zero stands
    // in for an unread value.
    std::array<uint8_t, evm::SnapshotRegisterCount> values{};
    std::vector<int> unread;
    // The range runs from FirstSnapshotRegister through FirstSnapshotRegister +
    // SnapshotRegisterCount - 1. readRange fills every address in it, so at() below always finds
    // one.
    const auto read = board.readRange(evm::FirstSnapshotRegister, evm::FirstSnapshotRegister + evm::SnapshotRegisterCount - 1);
    for (int i = 0; i < evm::SnapshotRegisterCount; ++i) {
        const int address = evm::FirstSnapshotRegister + i;
        if (const auto value = read.at(address))
            values[static_cast<size_t>(i)] = *value;
        else
            unread.push_back(address);
    }
    // Names all unread registers at once. For example, with what "snapshot not written" and 0x4A
    // unread the message is "snapshot not written: register 0x4A could not be read".
    if (!unread.empty())
        fail(CommunicationError, QStringLiteral("%1: %2 %3 could not be read")
                                     .arg(QLatin1String(what),
                                          unread.size() == 1 ? QStringLiteral("register") : QStringLiteral("registers"),
                                          addressList(unread)));
    return values;
}

// Copies the snapshot into a RegisterSet with set(), in ascending address order.
RegisterSet readBoard(Board& board, const char* what)
{
    const auto values = readSnapshotRegisters(board, what);
    RegisterSet set;
    for (int i = 0; i < evm::SnapshotRegisterCount; ++i)
        set.set(evm::FirstSnapshotRegister + i, values[static_cast<size_t>(i)]);
    return set;
}

// Only the exact word "board" selects the board. Any other side is a file path, checked and read
// by ReadRegisterFile, which ends the command on failure. A file named board must be given as
// "./board".
RegisterSet readSide(const Options& o, Board& board, const QString& side, const char* what)
{
    if (side == QLatin1String("board"))
        return readBoard(board, what);
    requireDecodable(o, side);
    return ReadRegisterFile(side);
}

// A field's text as the window shows it: a slider's number with its dB label.
QString shownText(const evm::RegisterField& f, int value, std::optional<int> high)
{
    // Adds " dB" only for a slider with a nonzero offset whose text is not "off"; every other
    // field's text is returned as it is.
    const QString text = evm::FieldValueText(f, value, high);
    if (f.kind == evm::FieldKind::Slider && f.offset != 0 && text != QLatin1String("off"))
        return text + QStringLiteral(" dB");
    return text;
}

// One field as JSON. value and text both use the same high register, so split fields agree between
// the two.
QJsonObject fieldJson(const evm::RegisterField& f, int value, std::optional<int> high)
{
    QJsonObject o;
    o[QStringLiteral("id")] = QString::fromLatin1(f.id);
    o[QStringLiteral("name")] = f.name();
    o[QStringLiteral("control")] = QString::fromLatin1(f.control);
    o[QStringLiteral("bits")] = f.bitsText();
    o[QStringLiteral("value")] = evm::FieldValue(f, value, high);
    o[QStringLiteral("text")] = shownText(f, value, high);
    return o;
}

// Only split-list fields take a second register. When the set lacks that register, for example a
// file that lists only one of the two, nothing is passed on.
std::optional<int> highOf(const evm::RegisterField& f, const RegisterSet& set)
{
    if (f.kind != evm::FieldKind::SplitList)
        return std::nullopt;
    const auto at = set.values.find(f.highRegister);
    return at == set.values.end() ? std::nullopt : std::optional<int>(at->second);
}

QString fieldLine(const evm::RegisterField& f)
{
    // The bits text is padded on the right to four characters, so the names line up across fields.
    return QStringLiteral("  bit %1  %2 (%3)").arg(f.bitsText(), -4).arg(f.name(), QString::fromLatin1(f.control));
}

// Collects the keys of set.values in that container's iteration order.
std::vector<int> sortedAddresses(const RegisterSet& set)
{
    std::vector<int> out;
    for (const auto& [a, v] : set.values)
        out.push_back(a);
    return out;
}

// Uses QJsonDocument's default indented format.
QByteArray jsonText(const QJsonObject& object) { return QJsonDocument(object).toJson(); }

// ---- commands ----

struct Context {
    // References to execute's locals, which live for the whole command. history is null unless
    // --history was given.
    const Options& o;
    Board& board;
    CallWatch& watch;
    Output& out;
    evm::AppendOnlyFile* history;
};

// Runs each script file in turn on the board, brought up once before the first file is checked.
// The first file that is refused, missing, unreadable, stopped or halted ends the loop. The
// history file is still closed after the loop, and the exit code is the larger of the loop's code
// and the board's.
int runCommand(Context& c)
{
    const Options& o = c.o;
    Board& board = c.board;
    if (o.arguments.isEmpty())
        fail(UsageError, QStringLiteral("run needs at least one script file"));
    evm::BoardSession& session = board.session();
    // The progress bar is drawn only when standard error is a terminal, so redirected logs stay
    // free of carriage returns.
    const bool bar = isatty(fileno(stderr));
    evm::ScriptCallbacks callbacks;
    uint64_t count = 0;
    int shownPercent = -1;
    // Shorter scripts show no bar, since they finish too quickly to need one.
    constexpr uint64_t LongRun = 20000;
    // Set before each RunScriptFile call; the progress and reporting callbacks dereference it for
    // the current file's name.
    const QString* file = nullptr;
    bool historyFailed = false;

    // Takes the script's line count for the percentage and resets the bar for the new file.
    callbacks.started = [&](uint64_t lines) {
        count = lines;
        shownPercent = -1;
    };
    // Each line is a boundary a stop request (a signal, a history that failed) ends the run at.
    callbacks.progress = [&](uint64_t index) {
        // Returning false ends the run at this line. A signal seen by the watch and a history
        // append that failed both stop it here.
        if (c.watch.stopRequested() || historyFailed)
            return false;
        board.setRunPlace(*file, index + 1);
        if (!bar || count < LongRun)
            return true;
        // Redrawn only when the percentage changes, so at most 101 times per file. For example,
        // index 5000 of 20000 gives 25%, drawn as 12 '#' in a 50-wide bar.
        const int percent = static_cast<int>(index * 100 / count);
        if (percent != shownPercent) {
            shownPercent = percent;
            std::fprintf(stderr, "\r[%-50s] %3d%% %" PRIu64 "/%" PRIu64,
                         std::string(static_cast<size_t>(percent / 2), '#').c_str(), percent, index, count);
        }
        return true;
    };
    callbacks.finishing = [&] {
        // Blanks the bar line with 80 spaces and returns the cursor, so later messages start on a
        // clean line.
        if (shownPercent >= 0)
            std::fprintf(stderr, "\r%*s\r", 80, "");
        shownPercent = -1;
    };
    callbacks.pause = [&](int32_t milliseconds) {
        // What was written so far is on the disk before the run waits.
        if (c.history && !c.history->flush()) {
            historyFailed = true;
            return false;
        }
        // The watch waits and may return false, which ends the run like a stop request.
        return c.watch.pause(milliseconds);
    };
    // With batches the lines run ahead of the board: a failure is told at its own line.
    callbacks.reporting = [&](uint64_t index) { board.setRunPlace(*file, index + 1); };
    // writing and wrote bracket each script write, so the watch and any failure message know its
    // address.
    callbacks.writing = [&](int32_t address, int32_t) { board.beginWrite(address); };
    callbacks.wrote = [&](int32_t address, int32_t value) {
        board.end();
        // The history line is added after the write comes back. An append that fails only sets the
        // flag, which the next progress or pause check and the end of the file then act on.
        if (c.history) {
            QByteArray line;
            evm::AppendHistoryLine(line, address, value);
            if (!c.history->append(line))
                historyFailed = true;
        }
    };

    int code = Success;
    for (const QString& path : o.arguments) {
        // A refused file is printed and ends the loop with its code, without ending the command,
        // so the history is still closed and board failures still count.
        try {
            requireDecodable(o, path);
            requireRegularFile(path);
        } catch (const Failure& f) {
            printErr(QStringLiteral("evmctl: %1").arg(f.message));
            code = f.code;
            break;
        }
        file = &path;
        const evm::ScriptResult r = evm::RunScriptFile(session, path, callbacks);
        // Clears the run place, so messages after the script carry no stale file and line.
        board.setPlace(QString());
        const evm::ScriptEnd end = r.stop.end;
        // A failed history ends the command with FileError, ahead of whatever the script's own end
        // was.
        if (historyFailed)
            fail(FileError, c.history->errorText());
        // For a missing or unreadable file the runner's message follows the path, and the loop
        // stops with FileError.
        if (end == evm::ScriptEnd::FileMissing || end == evm::ScriptEnd::FileUnreadable) {
            printErr(QStringLiteral("%1: %2").arg(path, r.stop.message));
            code = FileError;
            break;
        }
        if (end == evm::ScriptEnd::UserStopped) {
            printErr(QStringLiteral("%1:%2: stopped").arg(path).arg(r.stop.line));
            code = Stopped;
            break;
        }
        if (end != evm::ScriptEnd::Finished) {
            const QString hint = r.stop.line == 1 ? byteOrderMarkHint(path) : QString();
            printErr(QStringLiteral("%1:%2: %3").arg(path).arg(r.stop.line).arg(r.stop.message) + hint);
            code = ScriptStop;
            break;
        }
    }
    // Closing can fail where appends did not; that also ends with FileError.
    if (c.history && !c.history->close())
        fail(FileError, c.history->errorText());
    return std::max(code, board.exitCode());
}

// Parses and checks every address before any read, so one bad address reads nothing. In text,
// failed reads are left out, since their failure is already on standard error. In JSON every
// address gets an entry, with either a value or an error. For example, "read 0x40 0x4A" with 0x4A
// failing prints one text line, or two JSON entries.
int readCommand(Context& c)
{
    const Options& o = c.o;
    if (o.arguments.isEmpty())
        fail(UsageError, QStringLiteral("read needs at least one register address"));
    std::vector<int32_t> addresses;
    for (const QString& a : o.arguments) {
        addresses.push_back(parseNumber(a));
        if (!o.raw)
            requireCodecRegister(addresses.back(), "reads");
    }
    QJsonArray registers;
    QByteArray text;
    for (int32_t a : addresses) {
        const std::optional<uint8_t> value = c.board.read(a);
        if (o.json) {
            QJsonObject entry{{QStringLiteral("address"), a}};
            if (value)
                entry[QStringLiteral("value")] = *value;
            else
                entry[QStringLiteral("error")] = c.board.events.lastFailure;
            registers.append(entry);
        } else if (value) {
            text += evm::RegisterLine(a, *value).toLatin1() + '\n';
        }
    }
    c.out.add(o.json ? jsonText(QJsonObject{{QStringLiteral("registers"), registers}}) : text);
    return c.board.exitCode();
}

// Both numbers and their ranges are checked before the board is brought up, so a bad value never
// touches it. The write's result is not checked here; its failure shows in exitCode.
int writeCommand(Context& c)
{
    const Options& o = c.o;
    if (o.arguments.size() != 2)
        fail(UsageError, QStringLiteral("write needs a register address and a value"));
    const int32_t address = parseNumber(o.arguments[0]);
    const int32_t value = parseNumber(o.arguments[1]);
    if (!o.raw)
        requireCodecRegister(address, "writes");
    // A register holds a byte: a larger value would be cut silently.
    if (value < 0 || value > 0xFF)
        fail(UsageError, QStringLiteral("value %1 does not fit in a register (0..255)").arg(o.arguments[1]));
    // The boolean result is ignored; a failure has already been printed and counted by the events.
    c.board.write(address, value);
    return c.board.exitCode();
}

// Reads the whole snapshot first, and any failed read ends the command, so -o never gets a partial
// file. The file is saved before anything is output. With -o and without --json standard output
// stays empty; with --json the JSON goes out even when -o was given.
int dumpCommand(Context& c)
{
    const Options& o = c.o;
    if (!o.arguments.isEmpty())
        fail(UsageError, QStringLiteral("dump takes no arguments"));
    // The output name is checked before the board is read, so a bad name does not cost a board
    // read.
    if (o.outputGiven)
        requireDecodable(o, o.output);
    const auto values = readSnapshotRegisters(c.board, "snapshot not written");
    const QByteArray snapshot = evm::SnapshotText(values);
    if (o.outputGiven) {
        if (const auto error = evm::SaveFileAtomically(o.output, snapshot))
            fail(FileError, *error);
    }
    if (o.json) {
        QJsonArray registers;
        for (int i = 0; i < evm::SnapshotRegisterCount; ++i)
            registers.append(QJsonObject{{QStringLiteral("address"), evm::FirstSnapshotRegister + i},
                                         {QStringLiteral("value"), values[static_cast<size_t>(i)]}});
        c.out.add(jsonText(QJsonObject{{QStringLiteral("registers"), registers}}));
    } else if (!o.outputGiven) {
        c.out.add(snapshot);
    }
    return c.board.exitCode();
}

// Decodes one side, the board by default, into register lines with their fields. Under --json it
// also gives a map of whole fields by id. Text output shows each register as "0x4A = 0x1F"
// followed by one line per field.
int decodeCommand(Context& c)
{
    const Options& o = c.o;
    if (o.arguments.size() > 1)
        fail(UsageError, QStringLiteral("decode takes one file or board"));
    const QString source = o.arguments.value(0, QStringLiteral("board"));
    const RegisterSet set = readSide(o, c.board, source, "nothing decoded");
    QJsonArray registers;
    QByteArray text;
    for (int a : sortedAddresses(set)) {
        const int value = set.values.at(a);
        QJsonArray fields;
        text += QStringLiteral("%1 = %2\n").arg(hex2(a), hex2(value)).toUtf8();
        for (const evm::RegisterField* f : evm::FieldsOf(a)) {
            const auto high = highOf(*f, set);
            fields.append(fieldJson(*f, value, high));
            const QString shown = shownText(*f, value, high);
            // The field's number is always shown; its text follows in parentheses only when there
            // is one.
            text += (fieldLine(*f) + QStringLiteral(": %1 %2\n")
                                         .arg(evm::FieldValue(*f, value, high))
                                         .arg(shown.isEmpty() ? QString() : QStringLiteral("(%1)").arg(shown)))
                        .toUtf8();
        }
        registers.append(QJsonObject{
            {QStringLiteral("address"), a}, {QStringLiteral("value"), value}, {QStringLiteral("fields"), fields}});
    }
    // Every whole field the registers give, keyed by its id.
    QJsonObject byId;
    for (const evm::FieldInfo& f : evm::AllFields()) {
        // A field is skipped unless all of its registers are in the set, such as a file that lists
        // only one of a split field's two registers.
        if (!std::all_of(f.registers.begin(), f.registers.end(), [&](int r) { return set.values.count(r) > 0; }))
            continue;
        // The field's value is put together from its registers, looked up in the set through the
        // lambda.
        const int value = evm::FieldCodec::value(f, [&](int r) { return set.values.at(r); });
        QJsonObject field{{QStringLiteral("value"), value}, {QStringLiteral("text"), evm::FieldShownText(f, value)}};
        // dB is added only for fields for which FieldDb gives a value.
        if (const auto db = evm::FieldDb(f, value))
            field[QStringLiteral("dB")] = *db;
        byId[f.id] = field;
    }
    if (o.json)
        c.out.add(jsonText(QJsonObject{{QStringLiteral("source"), source},
                                       {QStringLiteral("registers"), registers},
                                       {QStringLiteral("fields"), byId}}));
    else
        c.out.add(text);
    return c.board.exitCode();
}

// Compares two sides over the union of their addresses, leaving out registers with equal values. A
// register missing on one side shows "-" in text and null in JSON, and its fields are not
// compared. The exit code prefers CommunicationError, then Different, then Success. For example, a
// with 0x40=0x10 and b without 0x40 gives "0x40: 0x10 -> -".
int diffCommand(Context& c)
{
    const Options& o = c.o;
    if (o.arguments.size() != 2)
        fail(UsageError, QStringLiteral("diff needs two sides: files or board"));
    const RegisterSet a = readSide(o, c.board, o.arguments[0], "nothing compared");
    const RegisterSet b = readSide(o, c.board, o.arguments[1], "nothing compared");
    // Used as an ordered set, so the output lists addresses in ascending order.
    std::map<int, bool> all;
    for (const auto& [k, v] : a.values)
        all[k] = true;
    for (const auto& [k, v] : b.values)
        all[k] = true;
    QJsonArray registers;
    QByteArray text;
    for (const auto& [address, unused] : all) {
        const auto inA = a.values.find(address);
        const auto inB = b.values.find(address);
        const bool hasA = inA != a.values.end(), hasB = inB != b.values.end();
        if (hasA && hasB && inA->second == inB->second)
            continue;
        QJsonObject reg{{QStringLiteral("address"), address},
                        {QStringLiteral("old"), hasA ? QJsonValue(inA->second) : QJsonValue()},
                        {QStringLiteral("new"), hasB ? QJsonValue(inB->second) : QJsonValue()}};
        text += QStringLiteral("%1: %2 -> %3\n")
                    .arg(hex2(address), hasA ? hex2(inA->second) : QStringLiteral("-"),
                         hasB ? hex2(inB->second) : QStringLiteral("-"))
                    .toUtf8();
        QJsonArray fields;
        if (hasA && hasB) {
            for (const evm::RegisterField* f : evm::FieldsOf(address)) {
                const auto highA = highOf(*f, a), highB = highOf(*f, b);
                // Registers can differ in bits no field covers, so each field is compared on its
                // own and only changed fields are listed.
                const int va = evm::FieldValue(*f, inA->second, highA), vb = evm::FieldValue(*f, inB->second, highB);
                if (va == vb)
                    continue;
                const QString ta = shownText(*f, inA->second, highA);
                const QString tb = shownText(*f, inB->second, highB);
                // id, name, control and bits come from fieldJson. Its single value and text are
                // then replaced by the old and new pairs.
                QJsonObject field = fieldJson(*f, inB->second, highB);
                field.remove(QStringLiteral("value"));
                field.remove(QStringLiteral("text"));
                field[QStringLiteral("old")] = va;
                field[QStringLiteral("new")] = vb;
                field[QStringLiteral("oldText")] = ta;
                field[QStringLiteral("newText")] = tb;
                fields.append(field);
                // A field without text shows its number on either side.
                text += (fieldLine(*f) + QStringLiteral(": %1 -> %2\n")
                                             .arg(ta.isEmpty() ? QString::number(va) : ta,
                                                  tb.isEmpty() ? QString::number(vb) : tb))
                            .toUtf8();
            }
        }
        reg[QStringLiteral("fields")] = fields;
        registers.append(reg);
    }
    // Equal means no register was listed, either with different values or present on one side
    // only.
    const bool equal = registers.isEmpty();
    if (o.json)
        c.out.add(jsonText(QJsonObject{{QStringLiteral("a"), o.arguments[0]},
                                       {QStringLiteral("b"), o.arguments[1]},
                                       {QStringLiteral("equal"), equal},
                                       {QStringLiteral("registers"), registers}}));
    else
        c.out.add(text);
    if (c.board.events.errors)
        return CommunicationError;
    return equal ? Success : Different;
}

// For example, "evmctl: 0x4A written without comparing, as its read failed", or "would be written"
// under --dry-run.
QString withoutComparing(int address, bool dryRun)
{
    return QStringLiteral("evmctl: %1 %2 without comparing, as its read failed")
        .arg(hex2(address), dryRun ? QStringLiteral("would be written") : QStringLiteral("written"));
}

// apply with a library that takes batches: the file's registers read as batches,
// then those that differ written as batches, in the file's order. The board gets
// the same writes in the same order as from one call at a time, and standard
// error the same lines in the same order (each read's failure and note told just
// before the write that follows it in the file).
QByteArray applyInBatches(Context& c, const RegisterSet& wanted)
{
    // Keeps the file's order, which also sets the order of the writes and of the messages.
    const std::vector<int32_t> addresses(wanted.order.begin(), wanted.order.end());
    std::vector<QStringList> notes(addresses.size());
    const std::vector<evm::RegisterRead> reads =
        c.board.readEach(addresses, [&](size_t i, const QString& line) { notes[i] << line; });
    std::vector<std::pair<int32_t, int32_t>> writes;
    std::vector<size_t> writeIndex;
    QByteArray text;
    for (size_t i = 0; i < addresses.size(); ++i) {
        const int value = wanted.values.at(addresses[i]);
        // An index past the end of the returned reads is treated as a failed read.
        const bool read = i < reads.size() && reads[i].ok();
        if (read && reads[i].value() == value)
            continue;
        // The note follows any failure line held for the same index, matching the order of one
        // call at a time.
        if (!read)
            notes[i] << withoutComparing(addresses[i], c.o.dryRun);
        writes.emplace_back(addresses[i], value);
        writeIndex.push_back(i);
        // The output lists every write that was chosen, whether or not --dry-run keeps it from the
        // board.
        text += evm::RegisterLine(addresses[i], value).toLatin1() + '\n';
    }
    size_t told = 0;
    // Prints the notes for indexes from told up to end, and moves told forward so no note is
    // printed twice. With writes at file indexes 2 and 5, notes 0..2 come before the first write,
    // notes 3..5 before the second, and the rest after the batch.
    auto tellUpTo = [&](size_t end) {
        for (; told < end; ++told)
            for (const QString& line : notes[told])
                printErr(line);
    };
    // Under --dry-run, or when nothing differs, no write is made and all notes are told at the
    // end.
    if (!c.o.dryRun && !writes.empty())
        c.board.writeEach(writes, [&](size_t j) { tellUpTo(writeIndex[j] + 1); });
    tellUpTo(addresses.size());
    return text;
}

// Reads and checks the whole file before the board is touched. An empty file never brings the
// board up, since the && skips session(); it outputs nothing and succeeds. Otherwise each register
// is read and written only when it differs or its read failed, and the registers written are
// listed on standard output.
int applyCommand(Context& c)
{
    const Options& o = c.o;
    if (o.arguments.size() != 1)
        fail(UsageError, QStringLiteral("apply needs one file"));
    requireDecodable(o, o.arguments[0]);
    const RegisterSet wanted = ReadRegisterFile(o.arguments[0]);
    // Nothing is written when any register is out of range.
    if (!o.raw) {
        for (int address : wanted.order)
            requireCodecRegister(address, "writes", o.arguments[0]);
    }
    // This is where the board is first brought up for apply. Batches are chosen when the loaded
    // library takes them.
    if (!wanted.order.empty() && c.board.session().takesBatches()) {
        c.out.add(applyInBatches(c, wanted));
        return c.board.exitCode();
    }
    QByteArray text;
    for (int address : wanted.order) {
        const int value = wanted.values.at(address);
        // Each read is followed by its own write, if any, before the next register is read.
        const std::optional<uint8_t> current = c.board.read(address);
        if (current && *current == value)
            continue;
        // A register whose read failed may or may not hold the value already:
        // it is written, since only the write makes sure.
        if (!current)
            printErr(withoutComparing(address, o.dryRun));
        // --dry-run still reads every register and lists what would be written, but writes
        // nothing.
        if (!o.dryRun)
            c.board.write(address, value);
        text += evm::RegisterLine(address, value).toLatin1() + '\n';
    }
    c.out.add(text);
    return c.board.exitCode();
}

// Looks the name up in a fixed table and runs the match. fail() does not return, so an unknown
// name needs no return value after it.
int runCommandNamed(const QString& name, Context& c)
{
    const struct {
        const char* name;
        int (*run)(Context&);
    } commands[] = {{"run", runCommand},       {"read", readCommand},     {"write", writeCommand},
                    {"dump", dumpCommand},     {"decode", decodeCommand}, {"diff", diffCommand},
                    {"apply", applyCommand}};
    for (const auto& command : commands)
        if (name == QLatin1String(command.name))
            return command.run(c);
    fail(UsageError, QStringLiteral("unknown command '%1'").arg(name));
}

// Runs before the history is opened or the board brought up, so a misplaced option costs nothing.
// Each option that belongs to certain commands is refused with the command it is for.
void checkOptionsFit(const Options& o)
{
    if (o.command.isEmpty())
        fail(UsageError, QStringLiteral("no command given"));
    const QString& command = o.command;
    if (o.json)
        requireJsonCommand(command);
    if (o.dryRun && command != QLatin1String("apply"))
        fail(UsageError, QStringLiteral("--dry-run is for apply"));
    if (o.raw && command != QLatin1String("read") && command != QLatin1String("write") &&
        command != QLatin1String("apply"))
        fail(UsageError, QStringLiteral("--raw is for read, write and apply"));
    if (o.outputGiven && command != QLatin1String("dump"))
        fail(UsageError, QStringLiteral("-o is for dump"));
    if (o.historyGiven && command != QLatin1String("run"))
        fail(UsageError, QStringLiteral("--history is for run"));
    if (o.libraryGiven)
        requireDecodable(o, o.library);
}

// The order matters. Options are checked first, the history is opened before anything runs, and
// the watch is made before the Board that refers to it. The Board, a local, closes the board when
// execute returns or a failure leaves it.
int execute(const QStringList& arguments, const QStringList& undecodable, Output& out)
{
    Options o = parseOptions(arguments);
    o.undecodable = undecodable;
    checkOptionsFit(o);
    // The history is opened before anything runs: a history that cannot be
    // written stops the run before its first line, not after its last.
    std::unique_ptr<evm::AppendOnlyFile> history;
    if (o.historyGiven) {
        requireDecodable(o, o.history);
        history = std::make_unique<evm::AppendOnlyFile>(o.history);
        if (!history->isOpen())
            fail(FileError, history->errorText());
    }
    // The watch is told the timeout, whether this is run, and whether the output is JSON.
    CallWatch watch({o.timeoutMs, o.command == QLatin1String("run"), o.json});
    watch.setHistory(history.get());
    Board board(o, watch);
    Context context{o, board, watch, out, history.get()};
    return runCommandNamed(o.command, context);
}

}  // namespace

RegisterSet ReadRegisterFile(const QString& path)
{
    requireRegularFile(path);
    evm::ScriptWrites read = evm::ReadScriptWrites(path);
    switch (read.stop.end) {
    case evm::ScriptEnd::FileMissing: fail(FileError, QStringLiteral("%1: %2").arg(path, read.stop.message));
    case evm::ScriptEnd::FileUnreadable: fail(FileError, read.stop.message);
    case evm::ScriptEnd::Stopped:
        fail(ScriptStop, QStringLiteral("%1:%2: %3").arg(path).arg(read.stop.line).arg(read.stop.message) +
                             (read.stop.line == 1 ? byteOrderMarkHint(path) : QString()));
    default: break;
    }
    return std::move(read.writes);
}

QByteArray ErrorDocument(int code, const QString& message)
{
    // Makes {"error": {"code": ..., "message": ...}}, the document that replaces standard output
    // on a failure under --json.
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), code},
                                                                            {QStringLiteral("message"), message}}}})
        .toJson();
}

// Decodes the raw arguments. It answers help and version, then tries the notch and field commands,
// and only then the register commands. Any Failure or out-of-memory is reported here, and standard
// output is written last. Its write failure raises the exit code to at least FileError.
int Main(const QList<QByteArray>& rawArguments)
{
    QStringList arguments;
    QStringList undecodable;
    for (const QByteArray& raw : rawArguments) {
        // An argument whose bytes do not come back the same after decoding and encoding again,
        // such as a name with invalid UTF-8 in a UTF-8 locale, is kept but recorded as
        // undecodable.
        const QString text = QString::fromLocal8Bit(raw);
        if (text.toLocal8Bit() != raw)
            undecodable << text;
        arguments << text;
    }
    // Only arguments before "--" count as options here, so a "--json" after it does not switch on
    // the error document.
    const QStringList options = optionPart(arguments);
    // Found from the raw arguments and not from Options, since a failure can come before or during
    // option parsing.
    const bool json = options.contains(QStringLiteral("--json"));
    Output out;
    int code = Success;
    auto report = [&](int failureCode, const QString& message) {
        code = failureCode;
        // A script stop is FILE:LINE: message alone, as compilers report theirs.
        printErr(failureCode == UsageError   ? QStringLiteral("evmctl: %1\nTry 'evmctl --help'.").arg(message)
                 : failureCode == ScriptStop ? message
                                             : QStringLiteral("evmctl: %1").arg(message));
        if (json)
            out.replace(ErrorDocument(failureCode, message));
    };
    try {
        // Help wins over version, and both win over any command, wherever they stand before "--".
        if (options.contains(QStringLiteral("-h")) || options.contains(QStringLiteral("--help"))) {
            out.add(EvmctlHelp);
        } else if (options.contains(QStringLiteral("--version"))) {
            out.add("evmctl " EVM_VERSION "\n");
        } else if (const std::optional<int> notchCode = RunNotchCommand(arguments)) {
            code = *notchCode;
        } else if (const std::optional<int> fieldCode = RunFieldCommand(arguments)) {
            code = *fieldCode;
        } else {
            code = execute(arguments, undecodable, out);
        }
    } catch (const Failure& f) {
        report(f.code, f.message);
    } catch (const std::bad_alloc&) {
        // The gathered output is emptied before the report, so only the error is written. Under
        // --json that is the error document that report() puts in.
        out.replace(QByteArray());
        report(OutOfMemory, QStringLiteral("out of memory"));
    }
    if (const auto error = out.finish()) {
        printErr(QStringLiteral("evmctl: cannot write standard output: %1").arg(*error));
        // A failed standard output never lowers the code: max keeps the command's own code when it
        // is larger.
        code = std::max<int>(code, FileError);
    }
    return code;
}

}  // namespace evmctl
