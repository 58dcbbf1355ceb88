/*
 * Carries out evmctl's field-level commands: get, set, fields, check, watch and info.
 * RunFieldCommand first runs parseOptions, which returns nullopt for any command it does not own
 * so the caller can pass it to the register commands. Otherwise it builds one CommandBoard from
 * --lib and --bus, dispatches through a name table, and checks stdout once the command returns.
 * Codec fields are read from board registers, while receiver fields come from the words this
 * process holds and sends. Every command prints either a text report or JSON, chosen by --json,
 * and each call to fail is treated as ending the command.
 */
#include "cli/FieldCommands.h"

#include "cli/Commands.h"
#include "cli/CommandSupport.h"
#include "core/BoardChoice.h"
#include "core/FieldAccess.h"
#include "core/FieldSearch.h"
#include "scripts/RegisterLine.h"
#include "text/EvmError.h"
#include "text/NumberText.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <poll.h>
#include <QRegularExpression>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <unistd.h>

#ifndef EVM_VERSION
// A build that defines no EVM_VERSION prints "unknown" for --version.
#define EVM_VERSION "unknown"
#endif

namespace evmctl {


namespace {

// Writes the bytes to stdout unchanged and adds no newline; a write error only shows up in the
// fflush and ferror check in RunFieldCommand.
void printOut(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

// One compact JSON object per line, so watch's stream of changes and failed reads can be parsed
// one line at a time.
QByteArray jsonLine(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n'; }

// Prints "evmctl: WHAT: error" on stderr, or "evmctl: error" when what is empty, as set passes for
// a failed receiver send.
void reportFailure(const QString& what, const evm::BoardCallError& error)
{
    printErr(what.isEmpty() ? QStringLiteral("evmctl: %1").arg(error.describe())
                            : QStringLiteral("evmctl: %1: %2").arg(what, error.describe()));
}

// The parsed command line for this file's commands. interval is in milliseconds, and watch splits
// it into seconds and nanoseconds. A count of -1 means watch polls until it is interrupted.
struct Options {
    QString library;
    evm::Bus bus = evm::Bus::I2C;
    bool json = false;
    bool version = false;
    int interval = 500;
    long long count = -1;  // watch: polls; -1 until interrupted
    QString command;
    QStringList arguments;
};

// Only these command words are handled here; any other word makes parseOptions return nullopt.
const QStringList OwnCommands = {QStringLiteral("get"),   QStringLiteral("set"),   QStringLiteral("fields"),
                                 QStringLiteral("check"), QStringLiteral("watch"), QStringLiteral("info")};

// nullopt when the command is not one of ours (the register commands parse their own options).
std::optional<Options> parseOptions(const QStringList& args)
{
    // The command is the first word that is neither an option nor an option's value.
    static const QStringList WithValue = {QStringLiteral("--lib"),      QStringLiteral("--bus"),
                                          QStringLiteral("--interval"), QStringLiteral("--count"),
                                          QStringLiteral("-o"),         QStringLiteral("--output"),
                                          QStringLiteral("--history"),  QStringLiteral("--timeout")};
    // The first pass finds the command without failing, because the arguments may belong to the
    // register commands and their own options.
    QString command;
    bool version = false;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--"))
            break;
        // An option that takes a value skips that value too. For "--lib x.so get A", i steps over
        // "x.so", so the command becomes "get" and not the library path.
        if (WithValue.contains(args[i])) {
            ++i;
            continue;
        }
        if (args[i] == QLatin1String("--version"))
            version = true;
        else if (!args[i].startsWith(QLatin1Char('-')) && command.isEmpty())
            command = args[i];
    }
    // Apart from our commands, only a bare --version is accepted. "--version read" goes to the
    // register commands.
    if (!OwnCommands.contains(command) && !(version && command.isEmpty()))
        return std::nullopt;

    Options o;
    o.version = version && command.isEmpty();
    // The second pass parses in full and may fail with usage errors, since the command is now
    // known to be ours.
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Takes the next argument as this option's value and advances i so the loop does not see
        // it again. An option given last, with nothing after it, fails.
        auto value = [&]() -> QString {
            if (i + 1 >= args.size())
                fail(UsageError, QStringLiteral("%1 needs a value").arg(a));
            return args[++i];
        };
        // Parses through TryParseInteger, so the value must fit an int32. Anything below lowest is
        // refused, which means --interval 0 and --count 0 are both usage errors.
        auto number = [&](long long lowest) {
            const QString text = value();
            const std::optional<int32_t> n = evm::TryParseInteger(text.toStdString());
            if (!n || *n < lowest)
                fail(UsageError, QStringLiteral("%1 needs a whole number of at least %2, not '%3'").arg(a).arg(lowest).arg(text));
            return static_cast<long long>(*n);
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
        else if (a == QLatin1String("--version"))
            ;
        else if (a == QLatin1String("--raw"))
            fail(UsageError, QStringLiteral("--raw is for read, write and apply"));
        else if (a == QLatin1String("--timeout"))
            fail(UsageError, QStringLiteral("--timeout is for run, read, write, dump, decode, diff and apply"));
        else if (a == QLatin1String("--interval"))
            o.interval = static_cast<int>(number(1));
        else if (a == QLatin1String("--count"))
            o.count = number(1);
        else if (a == QLatin1String("--"))
            o.arguments += args.mid(i + 1), i = args.size();
        else if (a.startsWith(QLatin1Char('-')) && a.size() > 1 && !evm::TryParseInteger(a.toStdString()))
            fail(UsageError, QStringLiteral("unknown option '%1'").arg(a));
        else if (o.command.isEmpty())
            o.command = a;
        else
            o.arguments << a;
    }
    if (o.json)
        requireJsonCommand(o.command);
    // The raw argument list is searched, so these two options are refused for every command except
    // watch.
    if (o.command != QLatin1String("watch") &&
        (args.contains(QStringLiteral("--interval")) || args.contains(QStringLiteral("--count"))))
        fail(UsageError, QStringLiteral("--interval and --count are for watch"));
    return o;
}

using Board = CommandBoard;

// Any failed library call during a command turns an otherwise complete run into CommunicationError
// (5).
int exitFor(const Board& board) { return board.failedCalls() ? CommunicationError : Success; }

// A codec field or a receiver field, by id or control name.
struct NamedField {
    const evm::FieldInfo* codec = nullptr;
    const evm::ReceiverFieldInfo* receiver = nullptr;
};

// The name is looked up in both tables. If both match, callers use the codec field, because they
// test codec first.
NamedField findField(const QString& name)
{
    NamedField f{evm::FindFieldById(name), evm::FindReceiverField(name)};
    if (!f.codec && !f.receiver)
        fail(UsageError, QStringLiteral("unknown field '%1' (evmctl fields lists them)").arg(name));
    return f;
}

// The field's sub-address picks the receiver clock word; any other sub-address picks the format
// word. Both are the words this session holds, not values read from the receiver.
uint16_t receiverWord(evm::BoardSession& s, const evm::ReceiverFieldInfo& f)
{
    return f.subAddress() == evm::ReceiverClockSubAddress ? s.receiverClockWord() : s.receiverFormatWord();
}

// Value 3 with text "on" gives "3 (on)"; value 3 with empty text gives "3".
QString valueText(int value, const QString& text)
{
    return text.isEmpty() ? QString::number(value) : QStringLiteral("%1 (%2)").arg(value).arg(text);
}

// The "dB" key is added only when FieldDb gives a value for this field and value.
QJsonObject codecFieldJson(const evm::FieldInfo& f, int value)
{
    QJsonObject o{{QStringLiteral("id"), f.id},
                  {QStringLiteral("value"), value},
                  {QStringLiteral("text"), evm::FieldShownText(f, value)}};
    if (const auto db = evm::FieldDb(f, value))
        o[QStringLiteral("dB")] = *db;
    return o;
}

// ---- commands ----

int getCommand(const Options& o, Board& board)
{
    if (o.arguments.isEmpty())
        fail(UsageError, QStringLiteral("get needs at least one field"));
    // All names are resolved before any board call, so a misspelled name is a usage error and
    // nothing is read.
    std::vector<NamedField> fields;
    for (const QString& a : o.arguments)
        fields.push_back(findField(a));
    evm::BoardSession& s = board.session();
    QJsonObject all;
    QByteArray text;
    bool receiverShown = false;
    for (const NamedField& f : fields) {
        if (f.codec) {
            // A failed read is reported and gets an error entry, and the other fields are still
            // read.
            const evm::BoardResult<int> read = evm::ReadFieldValue(s, *f.codec);
            if (!read) {
                // No value stands in for one that was not read.
                reportFailure(f.codec->id, read.error());
                all[f.codec->id] = QJsonObject{{QStringLiteral("id"), f.codec->id},
                                               {QStringLiteral("error"), read.error().describe()},
                                               {QStringLiteral("register"), read.error().address}};
                continue;
            }
            const int value = read.value();
            all[f.codec->id] = codecFieldJson(*f.codec, value);
            text += QStringLiteral("%1 = %2\n").arg(f.codec->id, valueText(value, evm::FieldShownText(*f.codec, value))).toUtf8();
        } else {
            // Receiver values come from the held word, not a board read, so this branch cannot
            // fail.
            const int value = evm::ReceiverFieldValue(*f.receiver, receiverWord(s, *f.receiver));
            const QString shown = evm::ReceiverFieldText(*f.receiver, value);
            all[f.receiver->id] = QJsonObject{{QStringLiteral("id"), f.receiver->id},
                                              {QStringLiteral("value"), value},
                                              {QStringLiteral("text"), shown},
                                              {QStringLiteral("sent"), true}};
            text += QStringLiteral("%1 = %2\n").arg(f.receiver->id, valueText(value, shown)).toUtf8();
            receiverShown = true;
        }
    }
    // The note appears only in text mode; in JSON each receiver field carries "sent": true
    // instead.
    if (receiverShown && !o.json)
        text += "(the receiver cannot be read: its fields are the start-up words this process sends)\n";
    // The JSON object is keyed by id, so a field named twice gives one entry there but two lines
    // in text.
    printOut(o.json ? QJsonDocument(all).toJson() : text);
    return exitFor(board);
}

int setCommand(const Options& o, Board& board)
{
    if (o.arguments.isEmpty())
        fail(UsageError, QStringLiteral("set needs at least one FIELD=VALUE"));
    // Every assignment is parsed before anything is written, so a bad value in the last argument
    // writes nothing at all.
    std::vector<evm::FieldAssignment> codec;
    std::vector<std::pair<const evm::ReceiverFieldInfo*, int>> receiver;
    QStringList notes;
    for (const QString& a : o.arguments) {
        const qsizetype eq = a.indexOf(QLatin1Char('='));
        // eq <= 0 rejects both a missing '=' and an empty field name such as "=3".
        if (eq <= 0)
            fail(UsageError, QStringLiteral("'%1' is not FIELD=VALUE").arg(a));
        const NamedField f = findField(a.left(eq));
        try {
            if (f.codec) {
                const evm::FieldValueChoice c = evm::ParseFieldValue(*f.codec, a.mid(eq + 1));
                codec.push_back({f.codec, c.value});
                if (!c.note.isEmpty())
                    notes << c.note;
            } else {
                receiver.emplace_back(f.receiver, evm::ParseReceiverFieldValue(*f.receiver, a.mid(eq + 1)).value);
            }
        } catch (const evm::EvmError& e) {
            fail(UsageError, e.message());
        }
    }
    // The codec's registers only, as write allows.
    for (const evm::FieldAssignment& a : codec)
        for (int address : a.field->registers)
            requireCodecRegister(address);
    evm::BoardSession& s = board.session();
    QByteArray text;
    for (const QString& n : notes)
        text += n.toUtf8() + '\n';
    // Codec writes go first, all through WriteFields, and receiver fields are sent only after
    // every codec write succeeds. Each register written is echoed as a register line.
    const evm::FieldWrites written = evm::WriteFields(s, codec);
    for (const evm::RegisterWrite& w : written.written)
        text += evm::RegisterLine(w.address, w.value).toLatin1() + '\n';
    // The lines for writes that were already made are printed before the error, so the output
    // shows what reached the board.
    if (!written.ok()) {
        // A failed read writes nothing: the register's other fields are not known.
        printOut(text);
        reportFailure(written.error->operation == evm::BoardOperation::Read
                          ? QStringLiteral("nothing written")
                          : QStringLiteral("the writes after it were not made"),
                      *written.error);
        return CommunicationError;
    }
    // Each receiver field is sent on its own. A failed send stops the rest and returns 5 after
    // printing what was already done.
    for (const auto& [field, value] : receiver) {
        if (const evm::BoardStatus sent = s.setReceiverField(field->field, value); !sent) {
            printOut(text);
            reportFailure(QString(), sent.error());
            return CommunicationError;
        }
        // The word is fetched after the send, so it holds the new value plus any fields set
        // earlier in this loop for the same word.
        const uint16_t word = receiverWord(s, *field);
        QStringList others;
        // The other fields in the same word are listed from the held word, because sending the
        // word also sends their values.
        for (const evm::ReceiverFieldInfo& other : evm::ReceiverFields()) {
            if (other.subAddress() != field->subAddress() || &other == field)
                continue;
            const int v = evm::ReceiverFieldValue(other, word);
            others << QStringLiteral("%1 = %2").arg(other.id, valueText(v, evm::ReceiverFieldText(other, v)));
        }
        text += QStringLiteral("receiver word %1 = 0x%2 sent (%3 = %4)")
                    .arg(hex2(field->subAddress()), evm::IntToHex(word, 4), field->id,
                         valueText(value, evm::ReceiverFieldText(*field, value)))
                    .toUtf8();
        if (!others.isEmpty())
            text += QStringLiteral("; with %1, as this process holds them (the receiver cannot be read)")
                        .arg(others.join(QStringLiteral(", ")))
                        .toUtf8();
        text += '\n';
    }
    printOut(text);
    return exitFor(board);
}

// Lists fields without using the board. With no argument the pattern is an empty string, which is
// passed to the same searches.
int fieldsCommand(const Options& o, Board&)
{
    if (o.arguments.size() > 1)
        fail(UsageError, QStringLiteral("fields takes one pattern"));
    const QString pattern = o.arguments.value(0);
    QJsonArray list;
    QByteArray text;
    for (const evm::FieldInfo& f : evm::AllFields()) {
        if (!evm::FieldMatchesSearch(f, pattern))
            continue;
        QStringList regs;
        QJsonArray regsJson;
        for (int r : f.registers)
            regs << hex2(r), regsJson.append(r);
        // A coefficient pair spans a whole 16-bit word, so its bits are given as "15-0" rather
        // than taken from the layout.
        const QString bits = f.type == evm::FieldType::CoefficientPair ? QStringLiteral("15-0") : f.layout->bitsText();
        QJsonObject j{{QStringLiteral("id"), f.id},
                      {QStringLiteral("aliases"), QJsonArray::fromStringList(f.aliases)},
                      {QStringLiteral("name"), f.name()},
                      {QStringLiteral("registers"), regsJson},
                      {QStringLiteral("bits"), bits},
                      {QStringLiteral("kind"), evm::FieldTypeName(f.type)},
                      {QStringLiteral("writable"), f.writable},
                      {QStringLiteral("min"), evm::FieldMinimum(f)},
                      {QStringLiteral("max"), evm::FieldMaximum(f)},
                      {QStringLiteral("range"), evm::FieldRangeText(f)}};
        // The text's last column is the range, or "value=item" pairs when the layout names items.
        // Read-only fields also get a suffix.
        QString what = evm::FieldRangeText(f);
        if (!f.layout->items.isEmpty()) {
            j[QStringLiteral("items")] = QJsonArray::fromStringList(f.layout->items);
            QStringList items;
            for (int i = 0; i < f.layout->items.size(); ++i)
                items << QStringLiteral("%1=%2").arg(evm::FieldCodec::valueOfItem(f, i)).arg(f.layout->items[i]);
            what = items.join(QStringLiteral(", "));
        }
        if (!f.writable)
            what += QStringLiteral(" (read-only)");
        list.append(j);
        // A negative width left-aligns and pads: the id takes 18 columns, the registers 10, the
        // bits 5 and the kind 14.
        text += QStringLiteral("%1 %2 %3 %4 %5\n")
                    .arg(f.id, -18)
                    .arg(regs.join(QLatin1Char(',')), -10)
                    .arg(bits, -5)
                    .arg(evm::FieldTypeName(f.type), -14)
                    .arg(what)
                    .toUtf8();
    }
    for (const evm::ReceiverFieldInfo& f : evm::ReceiverFields()) {
        // Receiver fields are matched on their id, name and item names.
        if (!evm::SearchFinds(pattern, QStringList{f.id, f.name} + f.items))
            continue;
        // For example, shift 4 and width 3 give bits "6-4"; a one-bit field at shift 2 gives "2".
        const int low = f.shift(), high = f.shift() + f.width - 1;
        const QString bits = low == high ? QString::number(low) : QStringLiteral("%1-%2").arg(high).arg(low);
        QStringList items;
        // Tags and items are paired by index, so every tag needs an item at the same position.
        for (size_t i = 0; i < f.tags.size(); ++i)
            items << QStringLiteral("%1=%2").arg(f.tags[i]).arg(f.items[static_cast<int>(i)]);
        list.append(QJsonObject{{QStringLiteral("id"), f.id},
                                {QStringLiteral("name"), f.name},
                                {QStringLiteral("registers"), QJsonArray{f.subAddress()}},
                                {QStringLiteral("bits"), bits},
                                {QStringLiteral("kind"), QStringLiteral("receiver")},
                                {QStringLiteral("writable"), true},
                                {QStringLiteral("min"), 0},
                                {QStringLiteral("max"), (1 << f.width) - 1},
                                {QStringLiteral("items"), QJsonArray::fromStringList(f.items)}});
        text += QStringLiteral("%1 %2 %3 %4 %5\n")
                    .arg(f.id, -18)
                    .arg(QStringLiteral("word ") + hex2(f.subAddress()), -10)
                    .arg(bits, -5)
                    .arg(QStringLiteral("receiver"), -14)
                    .arg(items.join(QStringLiteral(", ")))
                    .toUtf8();
    }
    // A pattern that matches nothing is a usage error (2), in JSON mode too.
    if (list.isEmpty())
        fail(UsageError, QStringLiteral("no field matches '%1'").arg(pattern));
    printOut(o.json ? QJsonDocument(QJsonObject{{QStringLiteral("fields"), list}}).toJson() : text);
    return Success;
}

// Checks scripts without touching the board. Stopped lines print FILE:LINE: message and raise the
// code to ScriptStop (6), while file problems set FileError (7). Because std::max(7, 6) keeps 7, a
// file error is never lowered by a later stop.
int checkCommand(const Options& o, Board&)
{
    if (o.arguments.isEmpty())
        fail(UsageError, QStringLiteral("check needs at least one script file"));
    int code = Success;
    for (const QString& path : o.arguments) {
        for (const evm::ScriptStop& stop : evm::CheckScriptFile(path)) {
            if (stop.end == evm::ScriptEnd::Stopped) {
                printErr(QStringLiteral("%1:%2: %3").arg(path).arg(stop.line).arg(stop.message));
                code = std::max<int>(code, ScriptStop);
            } else {
                printErr(stop.end == evm::ScriptEnd::FileMissing ? QStringLiteral("%1: %2").arg(path, stop.message)
                                                                 : stop.message);
                code = FileError;
            }
        }
    }
    return code;
}

// Ctrl+C ends a watch between polls; a signal handler can only set a flag.
volatile std::sig_atomic_t interrupted = 0;
// Only sets the flag; the watch loop tests it between polls and while it waits.
void onInterrupt(int) { interrupted = 1; }

// Polls fields or register addresses and prints only the ones that change. It keeps going until
// the count runs out or SIGINT or SIGTERM sets the flag.
int watchCommand(const Options& o, Board& board)
{
    if (o.arguments.isEmpty())
        fail(UsageError, QStringLiteral("watch needs at least one field or register address"));
    // A watched item is either a register address with an empty field, or a field with address -1.
    // last is the last value printed; it starts empty, so the first successful poll always prints.
    struct Watched {
        NamedField field;
        int address = -1;
        std::optional<int> last;
    };
    std::vector<Watched> watched;
    for (const QString& a : o.arguments) {
        // Numeric arguments are register addresses and must be codec registers; anything else is a
        // field name.
        if (const auto n = evm::TryParseInteger(a.toStdString())) {
            requireCodecRegister(*n);
            watched.push_back({{}, *n, {}});
        } else {
            watched.push_back({findField(a), -1, {}});
        }
    }
    evm::BoardSession& s = board.session();
    // sa_flags stays zero, so SA_RESTART is off. A signal then makes poll or nanosleep return
    // early, and the loop sees the flag.
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A board library that gives notices says when another program wrote: the
    // registers are read again only then, not every interval.
    const int notices = s.noticeDescriptor();
    // The first poll reads at once, and count limits the total including it. With --count 1, one
    // read is made and there is no wait.
    for (long long poll = 0; (o.count < 0 || poll < o.count) && !interrupted; ++poll) {
        // With notices, the wait has no timeout. A wake with no notice, or a poll call that fails,
        // waits again unless interrupted.
        if (poll > 0 && notices >= 0) {
            for (bool changed = false; !interrupted && !changed;) {
                pollfd ready{notices, POLLIN, 0};
                if (::poll(&ready, 1, -1) > 0)
                    changed = !s.takeNotices().empty();
            }
            if (interrupted)
                break;
        } else if (poll > 0) {
            // An interval of 1500 gives 1 s and 500000000 ns. nanosleep writes the remainder back
            // into wait, so a retry after a signal sleeps only the time left.
            timespec wait{o.interval / 1000, (o.interval % 1000) * 1000000L};
            while (!interrupted && nanosleep(&wait, &wait) != 0) {
            }
            if (interrupted)
                break;
        }
        // Each register read once a poll, only those asked for; a failed read is
        // kept as a failure, so nothing computed from it passes for a change.
        std::map<int, evm::RegisterRead> read;
        // Reads each address at most once per poll and keeps the result, whether it succeeded or
        // failed. Fields sharing a register therefore cost one read, and a failure is not retried
        // within the poll.
        auto reg = [&](int address) -> const evm::RegisterRead& {
            auto at = read.find(address);
            if (at == read.end())
                at = read.emplace(address, s.readRegister(address)).first;
            return at->second;
        };
        const QString time = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
        QByteArray out;
        for (Watched& w : watched) {
            int value = 0;
            QString id, shown;
            std::optional<evm::BoardCallError> failed;
            if (w.address >= 0) {
                id = hex2(w.address);
                const evm::RegisterRead& r = reg(w.address);
                if (r)
                    value = r.value();
                else
                    failed = r.error();
            } else if (w.field.codec) {
                id = w.field.codec->id;
                // Stops taking errors at the first failed register, so the error reported is for
                // the field's first unreadable register.
                for (int address : w.field.codec->registers)
                    if (!failed && !reg(address))
                        failed = reg(address).error();
                if (!failed) {
                    // Every register of the field was read without error above, so each value()
                    // call here is on a successful read.
                    value = evm::FieldCodec::value(*w.field.codec, [&](int address) { return int(reg(address).value()); });
                    shown = evm::FieldShownText(*w.field.codec, value);
                }
            } else {
                // Receiver values come from the held word, so they change only when this process
                // changes that word.
                value = evm::ReceiverFieldValue(*w.field.receiver, receiverWord(s, *w.field.receiver));
                id = w.field.receiver->id;
                shown = evm::ReceiverFieldText(*w.field.receiver, value);
            }
            if (failed) {
                // Reported as a failed poll; the last value stands, so a read that
                // succeeds again with it is no change.
                if (o.json)
                    out += jsonLine(QJsonObject{{QStringLiteral("time"), time},
                                                {w.address >= 0 ? QStringLiteral("address") : QStringLiteral("id"),
                                                 w.address >= 0 ? QJsonValue(w.address) : QJsonValue(id)},
                                                {QStringLiteral("error"), failed->describe()}});
                else
                    printErr(QStringLiteral("%1 %2: %3").arg(time, id, failed->describe()));
                continue;
            }
            // An empty last never equals a value, so the first success prints. After that, a value
            // equal to last is skipped.
            if (w.last == value)
                continue;
            if (o.json) {
                QJsonObject j{{QStringLiteral("time"), time}, {QStringLiteral("value"), value}};
                if (w.address >= 0)
                    j[QStringLiteral("address")] = w.address;
                else
                    j[QStringLiteral("id")] = id, j[QStringLiteral("text")] = shown;
                if (w.last)
                    j[QStringLiteral("old")] = *w.last;
                out += jsonLine(j);
            } else {
                // Registers are shown in hex and fields as a value with its text; the old value is
                // hex for registers and a plain number for fields.
                const QString now = w.address >= 0 ? hex2(value) : valueText(value, shown);
                out += QStringLiteral("%1 %2 = %3").arg(time, id, now).toUtf8();
                if (w.last)
                    out += QStringLiteral(" (was %1)").arg(w.address >= 0 ? hex2(*w.last) : QString::number(*w.last)).toUtf8();
                out += '\n';
            }
            w.last = value;
        }
        printOut(out);
        // Flushed after every poll, so a reader on a pipe sees each change as it happens.
        std::fflush(stdout);
    }
    // An interrupted watch returns the same code as one that finished its count.
    return exitFor(board);
}

// Brings the board up itself and reads rawSession, so a library that loads without a board still
// prints its description and then exits with NoBoard (4).
int infoCommand(const Options& o, Board& board)
{
    if (!o.arguments.isEmpty())
        fail(UsageError, QStringLiteral("info takes no arguments"));
    const evm::BringUpResult r = board.bringUp();
    evm::BoardSession& s = board.rawSession();
    // Both load failures are LibraryError (3) and carry the session's load error text.
    if (r == evm::BringUpResult::LibraryMissing)
        fail(LibraryError, QStringLiteral("cannot load the board library: %1").arg(s.loadError()));
    if (r == evm::BringUpResult::LibraryInvalid)
        fail(LibraryError, QStringLiteral("invalid board library: %1").arg(s.loadError()));
    const evm::BoardDescription d = evm::DescribeBoard(s);
    QJsonObject j{{QStringLiteral("library"), d.library},
                  {QStringLiteral("kind"), d.kind},
                  {QStringLiteral("chosen_by"), board.chosenBy()},
                  {QStringLiteral("bus"), d.bus},
                  {QStringLiteral("init"), d.initAnswer},
                  {QStringLiteral("board"), r == evm::BringUpResult::Ready}};
    // The _init line gets " (no board)" appended when bring-up did not reach Ready.
    QByteArray text = QStringLiteral("library: %1\nkind: %2\nbus: %3\n_init: %4%5\nchosen by: %6\n")
                          .arg(d.library, d.kind, d.bus)
                          .arg(d.initAnswer)
                          .arg(r == evm::BringUpResult::Ready ? QString() : QStringLiteral(" (no board)"), board.chosenBy())
                          .toUtf8();
    // Optional keys are added only when non-empty, and always to both the JSON and the text.
    auto add = [&](const char* key, const QString& value) {
        if (value.isEmpty())
            return;
        j[QLatin1String(key)] = value;
        text += QStringLiteral("%1: %2\n").arg(QLatin1String(key), value).toUtf8();
    };
    add("device", d.device);
    add("codec_address", d.codecAddress);
    add("server", d.server);
    add("board_file", d.boardFile);
    printOut(o.json ? QJsonDocument(j).toJson() : text);
    return r == evm::BringUpResult::Ready ? exitFor(board) : NoBoard;
}

}  // namespace

// Returns nullopt for arguments meant for the register commands; otherwise returns the command's
// exit code.
std::optional<int> RunFieldCommand(const QStringList& arguments)
{
    const std::optional<Options> o = parseOptions(arguments);
    if (!o)
        return std::nullopt;
    // --version is answered before any board is built.
    if (o->version) {
        printOut("evmctl " EVM_VERSION "\n");
        return Success;
    }
    // One board object is shared by whichever command runs; the table maps each command name to
    // its function.
    Board board(o->library, o->bus);
    const struct {
        const char* name;
        int (*run)(const Options&, Board&);
    } commands[] = {{"get", getCommand},     {"set", setCommand},     {"fields", fieldsCommand},
                    {"check", checkCommand}, {"watch", watchCommand}, {"info", infoCommand}};
    for (const auto& c : commands) {
        if (o->command == QLatin1String(c.name)) {
            const int code = c.run(*o, board);
            // These commands print as they go; a failed write is still a failure.
            if (std::fflush(stdout) != 0 || std::ferror(stdout))
                fail(FileError, QStringLiteral("cannot write standard output: %1").arg(qt_error_string(errno)));
            return code;
        }
    }
    // Reached when the second pass took another word as the command, such as "-5" in "-5 get", so
    // no table entry matches.
    return std::nullopt;
}

}  // namespace evmctl
