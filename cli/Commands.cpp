#include "cli/Commands.h"

#include "cli/FieldCommands.h"
#include "core/FieldAccess.h"

#include "core/RegisterFiles.h"
#include "core/RegisterMap.h"
#include "core/ScriptRunner.h"
#include "scripts/RegisterLine.h"
#include "scripts/ScriptParser.h"
#include "text/NumberText.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace evmctl {

namespace {

const char* const Usage = R"(Usage: evmctl [--lib PATH] [--bus i2c|spi] [--json] COMMAND [ARGUMENTS]

Commands:
  run FILE... [--history FILE]  run register scripts as the program does; each stop
                                is reported as FILE:LINE: message; --history appends
                                the written lines in the history format
  read ADDR...                  read codec registers
  write ADDR VALUE              write one codec register (VALUE 0..255)
  dump [-o FILE]                snapshot of registers 0x40..0x7C, in the snapshot format
  decode [FILE|board]           every register with its fields decoded (default: board)
  diff A B                      registers and fields that differ; A and B are snapshot
                                or script files, or board
  apply FILE [--dry-run]        write only the registers whose value differs from the board

Options:
  --lib PATH    use exactly this board library (default: the one beside evmctl,
                then the system's library search; never the current folder)
  --bus BUS     i2c (default) or spi
  --json        one JSON document on standard output (read, dump, decode, diff)
  -h, --help    this text

Numbers are read as the program reads them: decimal, or hexadecimal after
$, x, X, 0x or 0X.

Exit codes:
  0  success; diff: A and B are equal
  1  diff: A and B differ
  2  usage error
  3  board library not loaded or invalid
  4  no board found
  5  communication error (the command went on, as in the program)
  6  script stop (a line the run stops at)
  7  file error (missing, unreadable or not written)
When more than one applies, the larger code is returned.
)";

void printErr(const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
}

void printOut(const QByteArray& bytes) { std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout); }

[[noreturn]] void fail(int code, const QString& message) { throw Failure{code, message}; }

int32_t parseNumber(const QString& text)
{
    const std::optional<int32_t> n = evm::TryParseInteger(text.toStdString());
    if (!n)
        fail(UsageError, QStringLiteral("'%1' is not a valid integer value").arg(text));
    return *n;
}

QString hex2(int value) { return QStringLiteral("0x") + evm::IntToHex(value, 2); }

// The folder of the running executable, where the board library is looked for first.
QString ownFolder()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return QString();
    return QFileInfo(QString::fromLocal8Bit(path, static_cast<qsizetype>(n))).absolutePath();
}

// Prints communication errors and counts them; the command goes on.
class PrintingEvents : public evm::SessionEvents {
public:
    void communicationError(const QString& text) override
    {
        ++errors;
        printErr(text);
    }
    void historyLine(int32_t, int32_t) override {}
    int errors = 0;
};

struct Options {
    QString library;
    evm::Bus bus = evm::Bus::I2C;
    bool json = false;
    bool dryRun = false;
    QString output;   // dump -o
    QString history;  // run --history
    QString command;
    QStringList arguments;
};

Options parseOptions(const QStringList& args)
{
    Options o;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&]() -> QString {
            if (i + 1 >= args.size())
                fail(UsageError, QStringLiteral("%1 needs a value").arg(a));
            return args[++i];
        };
        if (a == QLatin1String("--lib"))
            o.library = value();
        else if (a == QLatin1String("--bus")) {
            const QString bus = value();
            if (bus == QLatin1String("i2c"))
                o.bus = evm::Bus::I2C;
            else if (bus == QLatin1String("spi"))
                o.bus = evm::Bus::SPI;
            else
                fail(UsageError, QStringLiteral("unknown bus '%1' (i2c or spi)").arg(bus));
        } else if (a == QLatin1String("--json"))
            o.json = true;
        else if (a == QLatin1String("--dry-run"))
            o.dryRun = true;
        else if (a == QLatin1String("-o") || a == QLatin1String("--output"))
            o.output = value();
        else if (a == QLatin1String("--history"))
            o.history = value();
        else if (a == QLatin1String("--"))
            o.arguments += args.mid(i + 1), i = args.size();
        else if (a.startsWith(QLatin1Char('-')) && a.size() > 1 && !evm::TryParseInteger(a.toStdString()))
            fail(UsageError, QStringLiteral("unknown option '%1'").arg(a));
        else if (o.command.isEmpty())
            o.command = a;
        else
            o.arguments << a;
    }
    return o;
}

// The board, brought up on first use as the program does at start-up, with
// writes going out at once.
class Board {
public:
    explicit Board(const Options& options) : m_options(options), m_session(&events) {}

    evm::BoardSession& session()
    {
        if (m_up)
            return m_session;
        m_session.setBus(m_options.bus);  // nothing loaded yet: only the configuration
        evm::BringUpOptions steps;
        steps.libraryFile = m_options.library;
        steps.folder = ownFolder();
        steps.readImage = false;  // registers are read when a command asks
        switch (m_session.bringUp(steps)) {
        case evm::BringUpResult::LibraryMissing:
            fail(LibraryError, QStringLiteral("cannot load the board library: %1").arg(m_session.loadError()));
        case evm::BringUpResult::LibraryInvalid:
            fail(LibraryError, QStringLiteral("invalid board library: %1").arg(m_session.loadError()));
        case evm::BringUpResult::NoBoard:
            fail(NoBoard, QStringLiteral("No EVM was found (%1)").arg(m_session.loadedPath()));
        case evm::BringUpResult::Ready: break;
        }
        m_session.setWritesSuppressed(false);
        m_up = true;
        return m_session;
    }

    PrintingEvents events;

private:
    const Options& m_options;
    evm::BoardSession m_session;
    bool m_up = false;
};

RegisterSet readBoard(Board& board)
{
    return board.session().readRegisters(evm::FirstSnapshotRegister, evm::LastSnapshotRegister);
}

RegisterSet readSide(Board& board, const QString& side)
{
    return side == QLatin1String("board") ? readBoard(board) : ReadRegisterFile(side);
}

// A field's text as the window shows it: a slider's number with its dB label.
QString shownText(const evm::RegisterField& f, int value, std::optional<int> high)
{
    const QString text = evm::FieldValueText(f, value, high);
    if (f.kind == evm::FieldKind::Slider && f.offset != 0 && text != QLatin1String("off"))
        return text + QStringLiteral(" dB");
    return text;
}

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

std::optional<int> highOf(const evm::RegisterField& f, const RegisterSet& set)
{
    if (f.kind != evm::FieldKind::SplitList)
        return std::nullopt;
    const auto at = set.values.find(f.highRegister);
    return at == set.values.end() ? std::nullopt : std::optional<int>(at->second);
}

QString fieldLine(const evm::RegisterField& f)
{
    return QStringLiteral("  bit %1  %2 (%3)").arg(f.bitsText(), -4).arg(f.name(), QString::fromLatin1(f.control));
}

std::vector<int> sortedAddresses(const RegisterSet& set)
{
    std::vector<int> out;
    for (const auto& [a, v] : set.values)
        out.push_back(a);
    return out;
}

int exitFor(const Board& board) { return board.events.errors ? CommunicationError : Success; }

// ---- commands ----

int runCommand(const Options& o, Board& board)
{
    if (o.arguments.isEmpty())
        fail(UsageError, QStringLiteral("run needs at least one script file"));
    evm::BoardSession& session = board.session();
    QByteArray history;
    const bool bar = isatty(fileno(stderr));
    evm::ScriptCallbacks callbacks;
    uint64_t count = 0;
    int shownPercent = -1;
    constexpr uint64_t LongRun = 20000;
    callbacks.started = [&](uint64_t lines) {
        count = lines;
        shownPercent = -1;
    };
    if (bar) {
        callbacks.progress = [&](uint64_t index) {
            if (count < LongRun)
                return true;
            const int percent = static_cast<int>(index * 100 / count);
            if (percent == shownPercent)
                return true;
            shownPercent = percent;
            std::fprintf(stderr, "\r[%-50s] %3d%% %" PRIu64 "/%" PRIu64,
                         std::string(static_cast<size_t>(percent / 2), '#').c_str(), percent, index, count);
            return true;
        };
        callbacks.finishing = [&] {
            if (shownPercent >= 0)
                std::fprintf(stderr, "\r%*s\r", 80, "");
        };
    }
    if (!o.history.isEmpty())
        callbacks.wrote = [&](int32_t address, int32_t value) { evm::AppendHistoryLine(history, address, value); };

    int code = Success;
    for (const QString& path : o.arguments) {
        const evm::ScriptResult r = evm::RunScriptFile(session, path, callbacks);
        const evm::ScriptEnd end = r.stop.end;
        if (end == evm::ScriptEnd::FileMissing || end == evm::ScriptEnd::FileUnreadable) {
            printErr(QStringLiteral("%1: %2").arg(path, r.stop.message));
            code = FileError;
            break;
        }
        if (end != evm::ScriptEnd::Finished) {
            printErr(QStringLiteral("%1:%2: %3").arg(path).arg(r.stop.line).arg(r.stop.message));
            code = ScriptStop;
            break;
        }
    }
    if (!o.history.isEmpty() && !history.isEmpty()) {
        if (const auto error = evm::AppendFileAtomically(o.history, history)) {
            printErr(*error);
            return FileError;
        }
    }
    return code != Success ? code : exitFor(board);
}

int readCommand(const Options& o, Board& board)
{
    if (o.arguments.isEmpty())
        fail(UsageError, QStringLiteral("read needs at least one register address"));
    std::vector<int32_t> addresses;
    for (const QString& a : o.arguments)
        addresses.push_back(parseNumber(a));
    evm::BoardSession& s = board.session();
    QJsonArray registers;
    QByteArray text;
    for (int32_t a : addresses) {
        const int value = s.readRegister(a);
        if (o.json)
            registers.append(QJsonObject{{QStringLiteral("address"), a}, {QStringLiteral("value"), value}});
        else
            text += evm::RegisterLine(a, value).toLatin1() + '\n';
    }
    printOut(o.json ? QJsonDocument(QJsonObject{{QStringLiteral("registers"), registers}}).toJson() : text);
    return exitFor(board);
}

int writeCommand(const Options& o, Board& board)
{
    if (o.arguments.size() != 2)
        fail(UsageError, QStringLiteral("write needs a register address and a value"));
    const int32_t address = parseNumber(o.arguments[0]);
    const int32_t value = parseNumber(o.arguments[1]);
    // A register holds a byte: a larger value would be cut silently.
    if (value < 0 || value > 0xFF)
        fail(UsageError, QStringLiteral("value %1 does not fit in a register (0..255)").arg(o.arguments[1]));
    board.session().writeRegister(address, value);
    return exitFor(board);
}

int dumpCommand(const Options& o, Board& board)
{
    if (!o.arguments.isEmpty())
        fail(UsageError, QStringLiteral("dump takes no arguments"));
    evm::BoardSession& s = board.session();
    const QByteArray snapshot = evm::SnapshotText(s);
    if (!o.output.isEmpty()) {
        if (const auto error = evm::SaveFileAtomically(o.output, snapshot)) {
            printErr(*error);
            return FileError;
        }
    }
    if (o.json) {
        QJsonArray registers;
        const QList<QByteArray> lines = snapshot.split('\n');
        for (int a = evm::FirstSnapshotRegister; a <= evm::LastSnapshotRegister; ++a) {
            const QByteArray line = lines[a - evm::FirstSnapshotRegister].trimmed();
            const int value = line.mid(line.indexOf(", 0x") + 4).toInt(nullptr, 16);
            registers.append(QJsonObject{{QStringLiteral("address"), a}, {QStringLiteral("value"), value}});
        }
        printOut(QJsonDocument(QJsonObject{{QStringLiteral("registers"), registers}}).toJson());
    } else if (o.output.isEmpty()) {
        printOut(snapshot);
    }
    return exitFor(board);
}

int decodeCommand(const Options& o, Board& board)
{
    if (o.arguments.size() > 1)
        fail(UsageError, QStringLiteral("decode takes one file or board"));
    const QString source = o.arguments.value(0, QStringLiteral("board"));
    const RegisterSet set = readSide(board, source);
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
        if (!std::all_of(f.registers.begin(), f.registers.end(), [&](int r) { return set.values.count(r) > 0; }))
            continue;
        const int value = evm::FieldCodec::value(f, [&](int r) { return set.values.at(r); });
        QJsonObject field{{QStringLiteral("value"), value}, {QStringLiteral("text"), evm::FieldShownText(f, value)}};
        if (const auto db = evm::FieldDb(f, value))
            field[QStringLiteral("dB")] = *db;
        byId[f.id] = field;
    }
    if (o.json)
        printOut(QJsonDocument(QJsonObject{{QStringLiteral("source"), source},
                                           {QStringLiteral("registers"), registers},
                                           {QStringLiteral("fields"), byId}})
                     .toJson());
    else
        printOut(text);
    return exitFor(board);
}

int diffCommand(const Options& o, Board& board)
{
    if (o.arguments.size() != 2)
        fail(UsageError, QStringLiteral("diff needs two sides: files or board"));
    const RegisterSet a = readSide(board, o.arguments[0]);
    const RegisterSet b = readSide(board, o.arguments[1]);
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
                const int va = evm::FieldValue(*f, inA->second, highA), vb = evm::FieldValue(*f, inB->second, highB);
                if (va == vb)
                    continue;
                const QString ta = shownText(*f, inA->second, highA);
                const QString tb = shownText(*f, inB->second, highB);
                QJsonObject field = fieldJson(*f, inB->second, highB);
                field.remove(QStringLiteral("value"));
                field.remove(QStringLiteral("text"));
                field[QStringLiteral("old")] = va;
                field[QStringLiteral("new")] = vb;
                field[QStringLiteral("oldText")] = ta;
                field[QStringLiteral("newText")] = tb;
                fields.append(field);
                text += (fieldLine(*f) + QStringLiteral(": %1 -> %2\n")
                                             .arg(ta.isEmpty() ? QString::number(va) : ta,
                                                  tb.isEmpty() ? QString::number(vb) : tb))
                            .toUtf8();
            }
        }
        reg[QStringLiteral("fields")] = fields;
        registers.append(reg);
    }
    const bool equal = registers.isEmpty();
    if (o.json)
        printOut(QJsonDocument(QJsonObject{{QStringLiteral("a"), o.arguments[0]},
                                           {QStringLiteral("b"), o.arguments[1]},
                                           {QStringLiteral("equal"), equal},
                                           {QStringLiteral("registers"), registers}})
                     .toJson());
    else
        printOut(text);
    if (board.events.errors)
        return CommunicationError;
    return equal ? Success : Different;
}

int applyCommand(const Options& o, Board& board)
{
    if (o.arguments.size() != 1)
        fail(UsageError, QStringLiteral("apply needs one file"));
    const RegisterSet wanted = ReadRegisterFile(o.arguments[0]);
    evm::BoardSession& s = board.session();
    QByteArray text;
    for (int address : wanted.order) {
        const int value = wanted.values.at(address);
        if (s.readRegister(address) == value)
            continue;
        if (!o.dryRun)
            s.writeRegister(address, value);
        text += evm::RegisterLine(address, value).toLatin1() + '\n';
    }
    printOut(text);
    return exitFor(board);
}

}  // namespace

RegisterSet ReadRegisterFile(const QString& path)
{
    evm::ScriptWrites read = evm::ReadScriptWrites(path);
    switch (read.stop.end) {
    case evm::ScriptEnd::FileMissing: fail(FileError, QStringLiteral("%1: %2").arg(path, read.stop.message));
    case evm::ScriptEnd::FileUnreadable: fail(FileError, read.stop.message);
    case evm::ScriptEnd::Stopped:
        fail(ScriptStop, QStringLiteral("%1:%2: %3").arg(path).arg(read.stop.line).arg(read.stop.message));
    default: break;
    }
    return std::move(read.writes);
}

int Main(const QStringList& arguments)
{
    try {
        if (arguments.contains(QStringLiteral("-h")) || arguments.contains(QStringLiteral("--help"))) {
            printOut(Usage);
            printOut(FieldCommandsUsage);
            return Success;
        }
        if (const std::optional<int> code = RunFieldCommand(arguments))
            return *code;
        const Options o = parseOptions(arguments);
        if (o.command.isEmpty())
            fail(UsageError, QStringLiteral("no command given"));
        const bool jsonCommand = o.command == QLatin1String("read") || o.command == QLatin1String("dump") ||
                                 o.command == QLatin1String("decode") || o.command == QLatin1String("diff");
        if (o.json && !jsonCommand)
            fail(UsageError, QStringLiteral("--json is for read, dump, decode and diff"));
        if (o.dryRun && o.command != QLatin1String("apply"))
            fail(UsageError, QStringLiteral("--dry-run is for apply"));
        if (!o.output.isEmpty() && o.command != QLatin1String("dump"))
            fail(UsageError, QStringLiteral("-o is for dump"));
        if (!o.history.isEmpty() && o.command != QLatin1String("run"))
            fail(UsageError, QStringLiteral("--history is for run"));
        Board board(o);
        const struct {
            const char* name;
            int (*run)(const Options&, Board&);
        } commands[] = {{"run", runCommand},       {"read", readCommand},     {"write", writeCommand},
                        {"dump", dumpCommand},     {"decode", decodeCommand}, {"diff", diffCommand},
                        {"apply", applyCommand}};
        for (const auto& c : commands) {
            if (o.command == QLatin1String(c.name)) {
                const int code = c.run(o, board);
                std::fflush(stdout);
                return code;
            }
        }
        fail(UsageError, QStringLiteral("unknown command '%1'").arg(o.command));
    } catch (const Failure& f) {
        std::fflush(stdout);
        // A script stop is FILE:LINE: message alone, as compilers report theirs.
        printErr(f.code == UsageError    ? QStringLiteral("evmctl: %1\nTry 'evmctl --help'.").arg(f.message)
                 : f.code == ScriptStop ? f.message
                                        : QStringLiteral("evmctl: %1").arg(f.message));
        return f.code;
    }
}

}  // namespace evmctl
