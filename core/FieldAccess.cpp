/*
 * Turns a user's text into codec field values and register writes, and decodes and describes them
 * back. It also keeps the receiver's field table, checks register scripts and describes the loaded
 * board library. ParseFieldValue picks a value from an item, a number or a dB text.
 * CombinedFieldWrites folds several assignments into one write per register, reading each register
 * at most once. WriteFields and ReadFieldValue run that through a BoardSession, stopping at the
 * first failed call. DescribeBoard only inspects a library that is already loaded.
 */
#include "core/FieldAccess.h"

#include "codec/Gain.h"
#include "text/EvmError.h"
#include "text/NumberText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <dlfcn.h>
#ifdef EVM_HAVE_BOARD_PROTOCOL
#include "BoardProtocol.h"
#endif
#include <map>

namespace evm {

namespace {

// The window's track ranges, as codes: a volume slider takes every code, the
// attenuators (offset 63) stop short of code 0, the record gains (offset 12) at 42,
// and the tone sliders keep +-12 around their centre 15 (code 0 is the band off).
struct CodeRange {
    int first;
    int last;
};
// The first and last slider codes of a dB field. For example, offset 63 gives codes 1..63, which
// is -62..0 dB, and offset 12 gives codes 0..42, which is -12..30 dB. Only the three ShowsDb types
// reach the non-default cases.
CodeRange sliderCodes(const FieldInfo& field)
{
    switch (field.type) {
    case FieldType::GainSlider: return {0, 63};
    case FieldType::OffsetSlider: return field.layout->offset == 63 ? CodeRange{1, 63} : CodeRange{0, 42};
    case FieldType::ToneSlider: return {3, 27};
    default: return {0, 0};
    }
}

// Formats with a '.' separator and drops a trailing ".0", so a whole value such as 6.0 reads "6"
// while 1.5 keeps its fraction.
QString dbText(double db)
{
    QString t = FormatDb(db, QLatin1Char('.'));
    if (t.endsWith(QLatin1String(".0")))
        t.chop(2);
    return t;
}

// Throws and never returns, so callers need nothing after the call.
[[noreturn]] void refuse(const QString& id, const QString& text, const QString& range)
{
    throw EvmError(QStringLiteral("field %1: '%2' is out of range (%3)").arg(id, text, range));
}

// The text as an item of `items` (exact letters, any case); -1 when none.
int itemIndex(const QStringList& items, const QString& text)
{
    // The text is trimmed before comparing; the first matching item wins when two items share a
    // text.
    for (int i = 0; i < items.size(); ++i)
        if (items[i].compare(text.trimmed(), Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// Needs a trailing "dB" in any case, then drops it, the spaces and one leading '+': " +6 dB "
// gives 6.0. A non-finite parse counts as no dB text.
std::optional<double> dbValueOf(const QString& text)
{
    QString t = text.trimmed();
    if (!t.endsWith(QLatin1String("dB"), Qt::CaseInsensitive))
        return std::nullopt;
    t.chop(2);
    t = t.trimmed();
    if (t.startsWith(QLatin1Char('+')))
        t.remove(0, 1);
    const std::optional<double> x = TryParseReal(t.toStdString(), '.');
    if (!x || !std::isfinite(*x))
        return std::nullopt;
    return x;
}

}  // namespace

// Exactly the types that sliderCodes and FieldDb map to dB.
bool ShowsDb(const FieldInfo& field)
{
    return field.type == FieldType::GainSlider || field.type == FieldType::OffsetSlider ||
           field.type == FieldType::ToneSlider;
}

// Gain codes go through GainCodeToDb, so the steps need not be even. Offset codes are the code
// minus the offset, so offset 12 and code 18 give 6 dB. A tone code is its negated slider
// position, and code 0 is the band off, with no dB.
std::optional<double> FieldDb(const FieldInfo& field, int value)
{
    switch (field.type) {
    case FieldType::GainSlider: return GainCodeToDb(value);
    case FieldType::OffsetSlider: return value - field.layout->offset;
    case FieldType::ToneSlider:
        if (value == 0)
            return std::nullopt;
        return -FieldCodec::sliderPosition(field, value);
    default: return std::nullopt;
    }
}

// A coded list's smallest code; every other type starts at 0.
int FieldMinimum(const FieldInfo& field)
{
    if (field.type == FieldType::CodedList)
        return *std::min_element(field.layout->codes.begin(), field.layout->codes.end());
    return 0;
}

// Lists end at their last item's index and coded lists at their largest code. Coefficient pairs
// take 16 bits and the rest the full width, so width 6 gives 63.
int FieldMaximum(const FieldInfo& field)
{
    const RegisterField& row = *field.layout;
    switch (field.type) {
    case FieldType::List:
    case FieldType::Radio:
    case FieldType::SplitList: return static_cast<int>(row.items.size()) - 1;
    case FieldType::CodedList: return *std::max_element(row.codes.begin(), row.codes.end());
    case FieldType::CoefficientPair: return 0xFFFF;
    default: return (1 << row.width) - 1;
    }
}

// Coded lists show their codes, as "codes 0,1,4". Other types show "min..max", and dB fields add
// their slider span. The span is ordered low to high because the tone's negation can put the first
// code's dB above the last's.
QString FieldRangeText(const FieldInfo& field)
{
    const RegisterField& row = *field.layout;
    if (field.type == FieldType::CodedList) {
        QStringList codes;
        for (int c : row.codes)
            codes << QString::number(c);
        return QStringLiteral("codes %1").arg(codes.join(QLatin1Char(',')));
    }
    QString range = QStringLiteral("%1..%2").arg(FieldMinimum(field)).arg(FieldMaximum(field));
    if (ShowsDb(field)) {
        const CodeRange codes = sliderCodes(field);
        const double a = *FieldDb(field, codes.first), b = *FieldDb(field, codes.last);
        range += QStringLiteral(", or %1..%2 dB").arg(dbText(std::min(a, b)), dbText(std::max(a, b)));
        if (field.type == FieldType::ToneSlider)
            range += QStringLiteral(", or off");
    }
    return range;
}

// Tries in turn: an item text, "on"/"off" for bits, "off" for a tone, a plain integer, then a dB
// text. The first form that applies decides, and anything else throws with every accepted form
// listed.
FieldValueChoice ParseFieldValue(const FieldInfo& field, const QString& text)
{
    if (!field.writable)
        throw EvmError(QStringLiteral("field %1 is read-only").arg(field.id));
    const RegisterField& row = *field.layout;
    FieldValueChoice out;
    // A list's own item texts come first: some read as dB ("+6dB").
    if (!row.items.isEmpty()) {
        const int i = itemIndex(row.items, text);
        if (i >= 0) {
            out.value = FieldCodec::valueOfItem(field, i);
            return out;
        }
    }
    // Checked after the items, so a list item named "on" keeps its own value.
    if (field.type == FieldType::Bit || field.type == FieldType::UpdateBit) {
        if (text.trimmed().compare(QLatin1String("on"), Qt::CaseInsensitive) == 0)
            return {1, {}};
        if (text.trimmed().compare(QLatin1String("off"), Qt::CaseInsensitive) == 0)
            return {0, {}};
    }
    if (field.type == FieldType::ToneSlider && text.trimmed().compare(QLatin1String("off"), Qt::CaseInsensitive) == 0)
        return {0, {}};
    // Only a bare integer is a code, so "6" is code 6 while "6 dB" is taken as dB. A coded list
    // needs one of its codes; other types need the min..max range.
    if (const std::optional<int32_t> n = TryParseInteger(text.trimmed().toStdString())) {
        const bool fits = field.type == FieldType::CodedList
                              ? std::find(row.codes.begin(), row.codes.end(), *n) != row.codes.end()
                              : *n >= FieldMinimum(field) && *n <= FieldMaximum(field);
        if (!fits)
            refuse(field.id, text, FieldRangeText(field));
        out.value = *n;
        return out;
    }
    // The dB text must lie within the slider's own code span, not the field's whole bit range.
    if (ShowsDb(field)) {
        if (const std::optional<double> db = dbValueOf(text)) {
            const CodeRange codes = sliderCodes(field);
            const double a = *FieldDb(field, codes.first), b = *FieldDb(field, codes.last);
            if (*db < std::min(a, b) || *db > std::max(a, b))
                refuse(field.id, text, FieldRangeText(field));
            if (field.type == FieldType::GainSlider)
                out.value = DbToGainCode(static_cast<float>(*db));  // the edit's own rule
            else {
                // The edit takes whole steps; the nearest one.
                const int step = static_cast<int>(std::lround(*db));
                out.value = field.type == FieldType::OffsetSlider
                                ? step + row.offset
                                : FieldCodec::valueAtSliderPosition(field, -step);
            }
            // The note gives the chosen code and its real dB, which can differ from the typed text
            // after rounding.
            out.note = QStringLiteral("%1: %2 -> code %3 (%4 dB)")
                           .arg(field.id, text.trimmed())
                           .arg(out.value)
                           .arg(dbText(*FieldDb(field, out.value)));
            return out;
        }
    }
    QString accepted = FieldRangeText(field);
    if (!row.items.isEmpty())
        accepted += QStringLiteral(", or an item: ") + row.items.join(QStringLiteral(", "));
    throw EvmError(QStringLiteral("field %1: '%2' is not a value of it (%3)").arg(field.id, text, accepted));
}

// Registers are read through `current` at most once each, and later assignments see earlier ones'
// results through `known`. Two fields of one register therefore merge into a single write of both.
// Writes come out in order of each register's first write.
std::vector<RegisterWrite> CombinedFieldWrites(const std::vector<FieldAssignment>& assignments,
                                               const RegisterReader& current)
{
    std::map<int, int> known;
    std::vector<int> order;
    // The reader FieldCodec::writes sees: the value cached or already written, else one call to
    // `current`.
    const RegisterReader registers = [&](int address) {
        auto at = known.find(address);
        if (at == known.end())
            at = known.emplace(address, current(address)).first;
        return at->second;
    };
    for (const FieldAssignment& a : assignments) {
        for (const RegisterWrite& w : FieldCodec::writes(*a.field, a.value, registers)) {
            if (std::find(order.begin(), order.end(), w.address) == order.end())
                order.push_back(w.address);
            // A later write to the same register replaces the earlier value but keeps its place in
            // `order`.
            known[w.address] = w.value;
        }
    }
    std::vector<RegisterWrite> out;
    for (int address : order)
        out.push_back({address, known.at(address)});
    return out;
}

// Built once. Each entry holds the id, the field, the window path, the bit width, the item texts
// and each item's tag. Several items may share a tag, as in the XIN entries.
const std::vector<ReceiverFieldInfo>& ReceiverFields()
{
    static const std::vector<ReceiverFieldInfo> fields = {
        {QStringLiteral("RX_PLL_SCK"), ReceiverField::PllSck, QStringLiteral("Setting › LC89052T › PLL SCK"), 2,
         {QStringLiteral("256fs"), QStringLiteral("384fs"), QStringLiteral("512fs"), QStringLiteral("512fs/2")},
         {0, 1, 2, 3}},
        {QStringLiteral("RX_XIN_SCK"), ReceiverField::XinSck, QStringLiteral("Setting › LC89052T › XIN SCK"), 4,
         {QStringLiteral("11.2896MHz"), QStringLiteral("12.288MHz"), QStringLiteral("16.9344MHz"),
          QStringLiteral("22.5792MHz"), QStringLiteral("24.576MHz"), QStringLiteral("33.8688MHz"),
          QStringLiteral("No X'tal")},
         {0, 1, 2, 1, 2, 2, 8}},
        {QStringLiteral("RX_CKOUT_DIV"), ReceiverField::CkOutDivision,
         QStringLiteral("Setting › LC89052T › CK OUT Div."), 1, {QStringLiteral("1/1"), QStringLiteral("1/2")}, {0, 1}},
        {QStringLiteral("RX_FORMAT"), ReceiverField::AudioFormat, QStringLiteral("Setting › LC89052T › Format"), 3,
         {QStringLiteral("Left-Justified"), QStringLiteral("IIS"), QStringLiteral("Right-Justified")}, {0, 1, 4}},
    };
    return fields;
}

// Case-insensitive id match; nullptr when none.
const ReceiverFieldInfo* FindReceiverField(const QString& id)
{
    for (const ReceiverFieldInfo& f : ReceiverFields())
        if (f.id.compare(id, Qt::CaseInsensitive) == 0)
            return &f;
    return nullptr;
}

// The field's width bits taken from its shift.
int ReceiverFieldValue(const ReceiverFieldInfo& field, uint16_t word)
{
    return (word >> field.shift()) & ((1 << field.width) - 1);
}

// Every item whose tag equals `value`, joined with " or "; an empty text when no item has it.
QString ReceiverFieldText(const ReceiverFieldInfo& field, int value)
{
    QStringList names;
    for (size_t i = 0; i < field.tags.size(); ++i)
        if (field.tags[i] == value)
            names << field.items[static_cast<int>(i)];
    return names.join(QStringLiteral(" or "));
}

QString ReceiverFieldRangeText(const ReceiverFieldInfo& field)
{
    return QStringLiteral("0..%1, or an item: %2").arg((1 << field.width) - 1).arg(field.items.join(QStringLiteral(", ")));
}

// An item text gives that item's tag. Otherwise any integer that fits the width is taken, e.g.
// 0..7 for width 3, even one that no item has.
FieldValueChoice ParseReceiverFieldValue(const ReceiverFieldInfo& field, const QString& text)
{
    const int i = itemIndex(field.items, text);
    if (i >= 0)
        return {field.tags[static_cast<size_t>(i)], {}};
    const std::optional<int32_t> n = TryParseInteger(text.trimmed().toStdString());
    if (!n)
        throw EvmError(
            QStringLiteral("field %1: '%2' is not a value of it (%3)").arg(field.id, text, ReceiverFieldRangeText(field)));
    if (*n < 0 || *n >= (1 << field.width))
        refuse(field.id, text, ReceiverFieldRangeText(field));
    return {*n, {}};
}

std::vector<ScriptStop> CheckScriptFile(const QString& path)
{
    std::vector<ScriptStop> out;
    if (!QFileInfo(path).isFile()) {
        out.push_back({ScriptEnd::FileMissing, QStringLiteral("File not exist."), path, 0});
        return out;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out.push_back({ScriptEnd::FileUnreadable, CannotReadScriptMessage(path, file.errorString()), path, 0});
        return out;
    }
    ScriptLineStream lines([&file](char* buffer, int64_t capacity) -> int64_t { return file.read(buffer, capacity); });
    std::string_view text;
    uint64_t number = 0;
    while (lines.next(text)) {
        ++number;
        const ScriptLine line = ParseScriptLine(text);
        if (line.kind != ScriptLineKind::Write && line.kind != ScriptLineKind::Pause)
            out.push_back({ScriptEnd::Stopped, ScriptStopMessage(line.kind, number), path, number});
    }
    // A read failure is put at the line after the last one read.
    if (lines.failed())
        out.push_back({ScriptEnd::FileUnreadable, CannotReadScriptMessage(path, file.errorString()), path, number + 1});
    return out;
}

}  // namespace evm

namespace evm {

// Reads each distinct register once, in the field's order, and returns the first failed read. On
// success every register is in `read`, so FieldValueFrom always has a value here.
BoardResult<int> ReadFieldValue(BoardSession& session, const FieldInfo& field)
{
    std::map<int, int> read;
    for (int address : field.registers) {
        if (read.count(address))
            continue;
        const RegisterRead r = session.readRegister(address);
        if (!r)
            return BoardResult<int>::failure(r.error());
        read[address] = r.value();
    }
    return BoardResult<int>::success(*FieldValueFrom(field, read));
}

// Nothing unless every register of the field is present.
std::optional<int> FieldValueFrom(const FieldInfo& field, const std::map<int, int>& registers)
{
    for (int address : field.registers)
        if (!registers.count(address))
            return std::nullopt;
    return FieldCodec::value(field, [&](int address) { return registers.at(address); });
}

FieldWrites WriteFields(BoardSession& session, const std::vector<FieldAssignment>& assignments)
{
    FieldWrites out;
    std::vector<RegisterWrite> writes;
    // value() on a failed read throws BoardCallFailed, so a failed read means nothing is written.
    try {
        // Every register is read before anything is written; a failed read throws out of here.
        writes = CombinedFieldWrites(assignments,
                                     [&](int address) { return static_cast<int>(session.readRegister(address).value()); });
    } catch (const BoardCallFailed& failed) {
        out.error = failed.error();
        return out;
    }
    // Writes stop at the first failure. `written` holds only the writes that succeeded, so the
    // caller can tell how far the board got.
    for (const RegisterWrite& w : writes) {
        const BoardStatus status = session.writeRegister(w.address, w.value);
        if (!status) {
            out.error = status.error();
            return out;
        }
        out.written.push_back(w);
    }
    return out;
}

QString FieldShownText(const FieldInfo& field, int value)
{
    const QString text = FieldCodec::text(field, value);
    // A tone that is off has no dB and gets no unit.
    if ((field.type == FieldType::OffsetSlider || field.type == FieldType::ToneSlider) && FieldDb(field, value))
        return text + QStringLiteral(" dB");
    return text;
}

namespace {

// The remote library's server when none is named: the socket its protocol agrees on.
QString DefaultBoardServer()
{
#ifdef EVM_HAVE_BOARD_PROTOCOL
    // The default socket path from the protocol library, as a "unix:" server; an empty text on its
    // failure or without that library.
    char path[4096];
    if (evm_proto_default_socket(path, sizeof path) == 0)
        return QStringLiteral("unix:") + QString::fromLocal8Bit(path);
#endif
    return QString();
}

bool SameContents(const QString& a, const QString& b)
{
    // Sizes are compared first, so files of different length are never read; a file that cannot be
    // opened never matches.
    QFile fa(a), fb(b);
    if (fa.size() != fb.size() || !fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly))
        return false;
    return fa.readAll() == fb.readAll();
}

// Which of the program's libraries `path` is without asking it: by its folder
// (hardware/, remote/), or, beside the program, as a copy of one of them (what a
// build folder's board swap puts there).
QString KindByPlace(const QString& path)
{
    // The folder name alone decides for hardware/ and remote/. Otherwise a file with the same name
    // and bytes in one of those subfolders of its own folder decides, and "other" is the fallback.
    const QFileInfo file(path);
    const QString folder = file.absoluteDir().dirName();
    if (folder == QLatin1String("hardware") || folder == QLatin1String("remote"))
        return folder;
    for (const char* kind : {"hardware", "remote"}) {
        const QString original = file.absoluteDir().filePath(QLatin1String(kind) + QStringLiteral("/") + file.fileName());
        if (QFileInfo::exists(original) && SameContents(path, original))
            return QLatin1String(kind);
    }
    return QStringLiteral("other");
}

}  // namespace

BoardDescription DescribeBoard(const BoardSession& session)
{
    BoardDescription d;
    d.library = session.loadedPath();
    d.bus = session.bus() == Bus::SPI ? QStringLiteral("spi") : QStringLiteral("i2c");
    d.initAnswer = session.handle();
    // The hardware library takes a set variable as it is (an empty one is refused);
    // the remote one takes an empty EVM_BOARD_SERVER for none.
    auto env = [](const char* name, const QString& fallback) {
        return qEnvironmentVariableIsSet(name) ? QString::fromLocal8Bit(qgetenv(name)) : fallback;
    };
    using TextEntry = const char* (*)();
    // RTLD_NOLOAD only gives a handle to a library already in the process, so nothing new is
    // loaded; the dlclose at the end drops the extra reference.
    void* library = d.library.isEmpty() ? nullptr : dlopen(QFile::encodeName(d.library).constData(), RTLD_LAZY | RTLD_NOLOAD);
    const auto boardFile = library ? reinterpret_cast<TextEntry>(dlsym(library, "simtest_board_file")) : nullptr;
    // A library may describe itself (BoardDescribeEntry in FieldAccess.h); what it
    // says wins over what its place suggests.
    const auto describe = library ? reinterpret_cast<TextEntry>(dlsym(library, BoardDescribeEntry)) : nullptr;
    std::map<QString, QString> told;
    if (describe) {
        if (const char* text = describe()) {
            for (const QString& line : QString::fromLocal8Bit(text).split(QLatin1Char('\n'))) {
                // Lines without '=' or starting with it are skipped. The value is everything after
                // the first '=', and a repeated key keeps its last value.
                const qsizetype eq = line.indexOf(QLatin1Char('='));
                if (eq > 0)
                    told[line.left(eq)] = line.mid(eq + 1);
            }
        }
    }
    // A library that exports simtest_board_file is simulated whatever it tells of its kind.
    if (boardFile) {
        d.kind = QStringLiteral("simulated");
        if (const char* file = boardFile())
            d.boardFile = QString::fromLocal8Bit(file);
    } else {
        d.kind = told.count(QStringLiteral("kind")) ? told[QStringLiteral("kind")] : KindByPlace(d.library);
    }
    if (d.kind == QLatin1String("hardware")) {
        d.device = d.bus == QLatin1String("spi") ? env("EVM_SPI_DEVICE", QStringLiteral("/dev/spidev0.0"))
                                                 : env("EVM_I2C_DEVICE", QStringLiteral("/dev/i2c-1"));
        d.codecAddress = env("EVM_CODEC_ADDRESS", QStringLiteral("0x23"));
    } else if (d.kind == QLatin1String("remote")) {
        // As the remote library picks it: the variable when set and not empty, else the default.
        const QString named = qEnvironmentVariable("EVM_BOARD_SERVER");
        d.server = named.isEmpty() ? DefaultBoardServer() : named;
    }
    // What the library told of these four keys overrides the defaults and the environment above.
    for (auto& [key, field] : {std::pair{"server", &d.server}, std::pair{"device", &d.device},
                               std::pair{"codecAddress", &d.codecAddress}, std::pair{"boardFile", &d.boardFile}}) {
        if (const auto at = told.find(QLatin1String(key)); at != told.end())
            *field = at->second;
    }
    if (library)
        dlclose(library);
    return d;
}

}  // namespace evm
