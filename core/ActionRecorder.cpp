/*
 * Records the writes a board session reports, grouped into user actions, and renders them as a
 * register script or as a Python script. The session's registerWritten and registerChanged signals
 * drive written() and changed(). written() opens or reuses an action through actionFor() and
 * appends lines to it, while codec writes meant for Python gather in m_group until
 * flushCodecWrites() turns them into one b.set line or several b.write lines. m_known tracks what
 * the board holds so that repeated values are passed over, and m_groupBefore keeps the snapshot
 * the current group started from. contents() only reads this state, so it renders pending group
 * writes without flushing them.
 */
#include "core/ActionRecorder.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <algorithm>
#include <chrono>
#include <optional>

#include "core/FieldAccess.h"
#include "core/Fields.h"
#include "scripts/RegisterLine.h"
#include "text/EvmError.h"
#include "text/NumberText.h"

namespace evm {

namespace {

// Default clock: milliseconds of the steady clock, which changes to the wall clock do not move.
qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Prefixed hex text; for example, hex(0x49) gives "0x49".
QString hex(int value)
{
    return QStringLiteral("0x") + IntToHex(value, 2);
}

// Index into the two-word receiver arrays: 0 for the clock word, and 1 for any other sub-address,
// the format word included.
int receiverIndex(int subAddress)
{
    return subAddress == ReceiverClockSubAddress ? 0 : 1;
}

// A Python string literal of plain ASCII.
QString pythonString(const QString& text)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
            out += QLatin1Char('\\');
            out += c;
        } else if (u < 0x20 || u >= 0x7F) {
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out + QLatin1Char('"');
}

// The value as `text` gives it back to the evm module, when it does.
bool readsBackAs(const FieldInfo& field, const QString& text, int value)
{
    // Round-trips the text through ParseFieldValue. A parse error counts as not reading back
    // rather than escaping, so pythonValue can go on to its next candidate.
    try {
        return ParseFieldValue(field, text).value == value;
    } catch (const EvmError&) {
        return false;
    }
}

// The value as a person reads it (an item, "on", dB), else as a number; none
// when the module would not take the field to exactly this value.
std::optional<QString> pythonValue(const FieldInfo& field, int value)
{
    // Coefficient pairs are written as four hex digits, but only when the plain decimal of the
    // value parses back to it.
    if (field.type == FieldType::CoefficientPair)
        return readsBackAs(field, QString::number(value), value)
                   ? std::optional<QString>(QStringLiteral("0x") + IntToHex(value, 4))
                   : std::nullopt;
    // Candidates in order of preference are a dB text, then the shown text. The first that parses
    // back to exactly `value` wins; failing both, the decimal number is tried, then nothing. For
    // example, a value whose dB is -6 is tried as "-6.0 dB" first.
    QStringList texts;
    // dB with a point, whatever the regional separator: the module reads it so.
    if (const std::optional<double> db = FieldDb(field, value))
        texts << QString::number(*db, 'f', 1) + QStringLiteral(" dB");
    texts << FieldShownText(field, value);
    for (const QString& text : texts) {
        if (!text.isEmpty() && readsBackAs(field, text, value))
            return pythonString(text);
    }
    if (readsBackAs(field, QString::number(value), value))
        return QString::number(value);
    return std::nullopt;
}

// b.set(A=1, B="on"), or b.set({"A": 1}) for an id Python cannot take as a keyword.
QString pythonSet(const std::vector<std::pair<QString, QString>>& assignments)
{
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    // The keyword form needs every id to be a Python identifier other than True, False or None. A
    // single unfit id switches the whole call to the dict form: ids A and 1B give b.set({"A": 1,
    // "1B": 2}).
    bool keywords = true;
    for (const auto& [id, value] : assignments)
        keywords = keywords && identifier.match(id).hasMatch() && id != QLatin1String("True") &&
                   id != QLatin1String("False") && id != QLatin1String("None");
    QStringList parts;
    for (const auto& [id, value] : assignments)
        parts << (keywords ? id + QLatin1Char('=') + value : pythonString(id) + QStringLiteral(": ") + value);
    return keywords ? QStringLiteral("b.set(%1)").arg(parts.join(QStringLiteral(", ")))
                    : QStringLiteral("b.set({%1})").arg(parts.join(QStringLiteral(", ")));
}

// "1 failed write", "2 failed writes".
QString counted(int count, const char* noun)
{
    // Plural by a trailing s; for example, counted(0, "receiver word") gives "0 receiver words".
    return QStringLiteral("%1 %2%3").arg(count).arg(QLatin1String(noun)).arg(count == 1 ? "" : "s");
}

bool isFieldChange(ChangeOrigin origin)
{
    // Only these origins may become b.set by field id; groups of any other origin keep their raw
    // b.write lines.
    return origin == ChangeOrigin::Control || origin == ChangeOrigin::Undo || origin == ChangeOrigin::Map;
}

}  // namespace

RecordingFormat RecordingFormatFor(const QString& path)
{
    // For example, "take.PY" gives Python and "take.txt" gives a register script.
    return path.endsWith(QLatin1String(".py"), Qt::CaseInsensitive) ? RecordingFormat::Python
                                                                    : RecordingFormat::RegisterScript;
}

ActionRecorder::ActionRecorder(BoardSession& session, RecordingFormat format, bool withPauses, Clock clock,
                               QObject* parent)
    : QObject(parent),
      m_session(session),
      m_format(format),
      m_withPauses(withPauses),
      m_clock(clock ? std::move(clock) : Clock(steadyMs)),
      m_spi(session.bus() == Bus::SPI)
{
    // The image is what the board held when it was last read or written; the
    // registers the start-up read leaves out hold no such knowledge until written.
    for (int i = 0; i < ImageRegisterCount; ++i) {
        const int address = FirstImageRegister + i;
        // Registers outside the start-up read range start as Unknown, so the first write to each
        // of them is always recorded, even if it repeats what the board holds.
        m_known[i] = address >= StartUpReadFirst && address <= StartUpReadLast ? session.image(address) : Unknown;
    }
    m_receiverKnown = {session.receiverClockWord(), session.receiverFormatWord()};
    // The Python side starts from the initial words, so that pythonForReceiverWord names every
    // field the replay must change from that starting state.
    m_receiverPython = {InitialReceiverClockWord, InitialReceiverFormatWord};
    connect(&session, &BoardSession::registerWritten, this, &ActionRecorder::written);
    connect(&session, &BoardSession::registerChanged, this, &ActionRecorder::changed);
}

// Only refresh reads update m_known. Values of other origins arrive through written(), which has
// already stored them masked.
void ActionRecorder::changed(int address, int, int newValue, ChangeOrigin origin)
{
    // A read tells what the board holds; the writes' own changes come with the write.
    if (origin == ChangeOrigin::RefreshRead && BoardSession::inImage(address))
        known(address) = newValue;
}

// Returns the open action when the origin matches; otherwise it ends that action and opens a new
// one. The pause is the time since the previous write, clamped at 0, and is 0 for the first
// action. For example, a last write at 1000 ms and a new action at 3500 ms give pauseBeforeMs
// 2500.
ActionRecorder::Action& ActionRecorder::actionFor(ChangeOrigin origin)
{
    const qint64 now = m_clock();
    if (m_open && origin != m_origin)
        endAction();
    if (!m_open) {
        Action action;
        if (!m_actions.empty())
            action.pauseBeforeMs = std::max<qint64>(0, now - m_lastWriteMs);
        m_actions.push_back(std::move(action));
        m_open = true;
        m_origin = origin;
        // The action ends when the event loop turns again: the handler that made it has returned.
        const quint64 serial = ++m_serial;
        if (QCoreApplication::instance())
            QMetaObject::invokeMethod(
                this,
                [this, serial] {
                    if (m_open && m_serial == serial)
                        endAction();
                },
                Qt::QueuedConnection);
    }
    // Updated on every write, so the next pause is measured from the last write rather than from
    // the start of the action.
    m_lastWriteMs = now;
    return m_actions.back();
}

void ActionRecorder::endAction()
{
    // The flush comes first so that pending codec writes land in the action that made them.
    flushCodecWrites();
    m_open = false;
}

void ActionRecorder::written(int device, int address, int value, ChangeOrigin origin, bool ok)
{
    // Receiver words go only to the Python lines; the script lines never receive them, which is
    // why contents() counts them in its note.
    if (device == ReceiverDevice) {
        const int i = receiverIndex(address);
        if (ok && m_receiverKnown[i] == value)
            return;
        Action& action = actionFor(origin);
        // Pending codec writes are flushed before this line so the Python lines keep the order in
        // which the writes happened.
        flushCodecWrites();
        if (ok) {
            action.pythonLines << pythonForReceiverWord(address, value);
            m_receiverKnown[i] = value;
            ++m_receiverWordsLeftOut;
        } else {
            // After a failure the word on the board is unknown, so the next write of any value is
            // recorded.
            m_receiverKnown[i] = Unknown;
            action.pythonLines << QStringLiteral("# failed on the board: receiver word %1 = 0x%2")
                                      .arg(hex(address), IntToHex(value, 4));
            ++m_failuresLeftOut;
        }
        return;
    }
    const bool inImage = BoardSession::inImage(address);
    // Writes outside the image are never skipped, because nothing is known of those registers.
    if (ok && inImage && known(address) == value)
        return;  // nothing new on the board
    Action& action = actionFor(origin);
    if (!ok) {
        flushCodecWrites();
        // The register's content is now unknown, so the next write to it is always recorded.
        if (inImage)
            known(address) = Unknown;
        action.pythonLines << QStringLiteral("# failed on the board: b.write(%1, %2)").arg(hex(address), hex(value));
        ++m_failuresLeftOut;
        return;
    }
    // The register script receives every successful write, whether inside the image or not.
    action.scriptLines << RegisterLine(address, value);
    if (!inImage) {
        flushCodecWrites();
        action.pythonLines
            << QStringLiteral("# not replayed: %1, %2 (evm writes registers 0x40..0x7E)").arg(hex(address), hex(value));
        return;
    }
    // A second write to the same register, or a change of origin, starts a new group. A single
    // b.set cannot express two values for one register or mix origins.
    const bool again =
        std::any_of(m_group.begin(), m_group.end(), [address](const Write& w) { return w.address == address; });
    if (again || (!m_group.empty() && m_groupOrigin != origin))
        flushCodecWrites();
    if (m_group.empty()) {
        // The snapshot is taken at the group's first write; pythonForCodecWrites compares fields
        // against it.
        m_groupBefore = m_known;
        m_groupOrigin = origin;
    }
    m_group.push_back({address, value});
    // The board keeps the image's bits; the others (self-clearing, read-only) it does not.
    known(address) = value & m_session.mask(address);
}

void ActionRecorder::flushCodecWrites()
{
    if (m_group.empty())
        return;
    // The last action is the one the group was written in, because actionFor() ends the old
    // action, and so flushes the group, before pushing a new one.
    m_actions.back().pythonLines << pythonForCodecWrites();
    m_group.clear();
}

QStringList ActionRecorder::pythonForCodecWrites() const
{
    QStringList writes;
    for (const Write& w : m_group)
        writes << QStringLiteral("b.write(%1, %2)").arg(hex(w.address), hex(w.value));
    if (!isFieldChange(m_groupOrigin))
        return writes;

    // The fields whose value the writes changed, in the order their registers were written.
    const Registers& before = m_groupBefore;
    // The board as it stands after the group: the snapshot with each write overlaid, later writes
    // winning.
    Registers after = before;
    for (const Write& w : m_group)
        after[w.address - FirstImageRegister] = w.value;
    // reader(r) returns an address lookup over r that answers Unknown outside the image. The
    // lookup holds a reference, so r must outlive it, as before and after do here.
    auto reader = [](const Registers& r) {
        return [&r](int address) { return BoardSession::inImage(address) ? r[address - FirstImageRegister] : Unknown; };
    };
    std::vector<FieldAssignment> assignments;
    std::vector<std::pair<QString, QString>> texts;
    for (const Write& w : m_group) {
        for (const FieldInfo* f : FieldsReading(w.address)) {
            if (!f->writable || std::any_of(assignments.begin(), assignments.end(),
                                            [f](const FieldAssignment& a) { return a.field == f; }))
                continue;
            // If any register of a field lies outside the image or was unknown before the group,
            // comparing values means nothing, so the whole group falls back to raw writes.
            for (int r : f->registers) {
                if (!BoardSession::inImage(r) || before[r - FirstImageRegister] == Unknown)
                    return writes;
            }
            const int now = FieldCodec::value(*f, reader(after));
            // Fields whose value did not change are not named, even though their register was
            // written.
            if (FieldCodec::value(*f, reader(before)) == now)
                continue;
            const std::optional<QString> text = pythonValue(*f, now);
            // A value the module cannot be given as text makes the whole group fall back to raw
            // writes.
            if (!text)
                return writes;
            assignments.push_back({f, now});
            texts.emplace_back(f->id, *text);
        }
    }
    // Setting those fields on a board that holds `before` must make exactly these
    // writes, leaving out those that put nothing new there, as the recording does.
    std::vector<Write> made;
    // Writes that would put a known value back are dropped, mirroring written(), which records
    // nothing for those.
    for (const RegisterWrite& w : CombinedFieldWrites(assignments, reader(before))) {
        if (!BoardSession::inImage(w.address) || before[w.address - FirstImageRegister] != w.value)
            made.push_back({w.address, w.value});
    }
    // b.set is used only when the writes match exactly in count, order, address and value. An
    // extra, missing or reordered write keeps the raw b.write lines.
    const bool same = made.size() == m_group.size() &&
                      std::equal(made.begin(), made.end(), m_group.begin(), [](const Write& a, const Write& b) {
                          return a.address == b.address && a.value == b.value;
                      });
    return same ? QStringList{pythonSet(texts)} : writes;
}

QString ActionRecorder::pythonForReceiverWord(int subAddress, int word)
{
    // A fresh evm.Board sends the word with its other fields as it holds them:
    // every field that differs there, or from what the board held, is named.
    const int i = receiverIndex(subAddress);
    // The board's word, which may be Unknown after a failed write.
    const int board = m_receiverKnown[i];
    uint16_t sent = m_receiverPython[i];
    std::vector<std::pair<QString, QString>> texts;
    const ReceiverFieldInfo* first = nullptr;
    for (const ReceiverFieldInfo& f : ReceiverFields()) {
        if (f.subAddress() != subAddress)
            continue;
        // The word's first field is remembered for the fallback below.
        first = first ? first : &f;
        const int value = ReceiverFieldValue(f, static_cast<uint16_t>(word));
        // A field is named when the replay's field differs, when the board's word is unknown, or
        // when the board's field differs.
        const bool differs = ReceiverFieldValue(f, sent) != value || board == Unknown ||
                             ReceiverFieldValue(f, static_cast<uint16_t>(board)) != value;
        if (!differs)
            continue;
        // With the clock word's layout, WithReceiverField(0x1000, XinSck, 2) keeps 0x1000 & 0x0FFF
        // = 0 and adds 2 << 12, which gives 0x2000.
        sent = WithReceiverField(sent, f.field, value);
        texts.emplace_back(f.id, QString::number(value));
    }
    // The word differs only outside its fields: naming one field still sends it.
    if (texts.empty() && first)
        texts.emplace_back(first->id, QString::number(ReceiverFieldValue(*first, static_cast<uint16_t>(word))));
    // If the named fields still do not rebuild the exact word (bits outside every field, or a
    // value too wide for its field), a comment takes the place of the call and m_receiverPython
    // stays as it was.
    if (texts.empty() || sent != word)
        return QStringLiteral("# not replayed: receiver word %1 = 0x%2 (no menu fields give it)")
            .arg(hex(subAddress), IntToHex(word, 4));
    // The replay now holds the word as rebuilt, which is the base for the next receiver word.
    m_receiverPython[i] = sent;
    return pythonSet(texts);
}

QByteArray ActionRecorder::contents() const
{
    QStringList lines;
    const bool python = m_format == RecordingFormat::Python;
    // The Python header comes first; `import time` is added only when pauses will be written.
    if (python) {
        lines << QStringLiteral("# Actions recorded in EVM Controller. Replay them with: python3 FILE")
              << QStringLiteral("import evm");
        if (m_withPauses)
            lines << QStringLiteral("import time");
        lines << QString()
              << (m_spi ? QStringLiteral("with evm.Board(bus=\"spi\") as b:")
                        : QStringLiteral("with evm.Board() as b:"));
    } else if (m_receiverWordsLeftOut + m_failuresLeftOut > 0) {
        // No comment syntax: a pause of no time carries the note in fields every runner ignores.
        lines << QStringLiteral("sleep, 0, \"Left out: %1 and %2 (a register script holds codec writes only)\"")
                     .arg(counted(m_receiverWordsLeftOut, "receiver word"), counted(m_failuresLeftOut, "failed write"));
    }
    bool body = false;
    for (size_t a = 0; a < m_actions.size(); ++a) {
        const Action& action = m_actions[a];
        QStringList actionLines = python ? action.pythonLines : action.scriptLines;
        // contents() is const, so pending codec writes are rendered into the last action's copy
        // here without clearing m_group.
        if (python && a + 1 == m_actions.size() && !m_group.empty())
            actionLines << pythonForCodecWrites();
        // An action with no lines in this format is skipped together with its pause; in a register
        // script, an action that made only receiver words or failed writes is one such case.
        if (actionLines.isEmpty())
            continue;
        // For example, a pause of 2500 ms becomes "    time.sleep(2.500)" or "sleep, 2500".
        if (m_withPauses && action.pauseBeforeMs > 0)
            lines << (python ? QStringLiteral("    time.sleep(%1)").arg(action.pauseBeforeMs / 1000.0, 0, 'f', 3)
                             : QStringLiteral("sleep, %1").arg(action.pauseBeforeMs));
        for (const QString& line : actionLines)
            lines << (python ? QStringLiteral("    ") + line : line);
        body = true;
    }
    // `pass` keeps the with block valid when nothing was recorded.
    if (python && !body)
        lines << QStringLiteral("    pass");
    // LF for Python and CR LF for a register script, as the runners read it.
    const QString end = python ? QStringLiteral("\n") : QStringLiteral("\r\n");
    QString text;
    for (const QString& line : lines)
        text += line + end;
    return text.toLatin1();
}

}  // namespace evm
