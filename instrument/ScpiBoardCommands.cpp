// The instrument's commands that reach the board: registers, fields, the bus,
// the receiver's words, programs, and the snapshots of *SAV and *RCL.
#include "core/FieldAccess.h"
#include "core/FileWriting.h"
#include "core/RegisterFiles.h"
#include "core/ScriptRunner.h"
#include "instrument/ScpiCall.h"
#include "text/EvmError.h"
#include "text/NumberText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace evm {

using namespace scpi;

namespace {

constexpr int FirstCodecRegister = FirstImageRegister;
// Only this range is open to the plain register commands; PEEK and POKE reach 0..0xFF.
constexpr int LastCodecRegister = FirstImageRegister + ImageRegisterCount - 1;  // 0x7E
constexpr int LastRegisterAddress = 0xFF;
// Slots 0 through 9 are accepted.
constexpr int StateSlots = 10;

std::string hex2(int64_t value)
{
    // The value is formatted through IntToHex with width 2 and prefixed with "0x".
    return "0x" + IntToHex(value, 2).toStdString();
}

std::string block(const std::string& bytes)
{
    // This is a definite-length block: "#", the number of length digits, the length, then the
    // bytes. Twelve bytes give "#212" followed by the bytes, and an empty string gives "#10".
    const std::string length = std::to_string(bytes.size());
    return "#" + std::to_string(length.size()) + length + bytes;
}

}  // namespace

// ---- snapshots ----

QString ScpiInstrument::statePath(int slot) const
{
    // Slot 3 maps to state3.csv inside the configured state folder.
    return QDir(m_options.stateFolder).filePath(QStringLiteral("state%1.csv").arg(slot));
}

void ScpiInstrument::save(Call& c)
{
    if (!c.expect(1, 1))
        return;
    const auto slot = c.whole(0, 0, StateSlots - 1, "the slot");
    if (!slot)
        return;
    // The registers are read under a single lock hold, so no other client's write can land in the
    // middle of a snapshot.
    const auto read = m_board.readRegisters(FirstSnapshotRegister, LastSnapshotRegister);
    if (!read.ok())
        return c.failed(read.failure());
    std::array<uint8_t, SnapshotRegisterCount> values{};
    std::copy(read.value().begin(), read.value().end(), values.begin());
    // The folder is created on each save; a failure here stops the save before any file is
    // touched.
    if (!QDir().mkpath(m_options.stateFolder))
        return c.fail(ExecutionError, "cannot make the folder " + m_options.stateFolder.toStdString());
    if (const auto problem = SaveFileAtomically(statePath(static_cast<int>(*slot)), SnapshotText(values)))
        c.fail(ExecutionError, problem->toStdString());
}

void ScpiInstrument::recall(Call& c)
{
    if (!c.expect(1, 1))
        return;
    const auto slot = c.whole(0, 0, StateSlots - 1, "the slot");
    if (!slot)
        return;
    const QString path = statePath(static_cast<int>(*slot));
    // An unused slot is reported as file-not-found, with both the slot number and the path in the
    // message.
    if (!QFileInfo(path).isFile())
        return c.fail(FileNameNotFound, "nothing saved in " + std::to_string(*slot) + " (" + path.toStdString() + ")");
    const ScriptWrites saved = ReadScriptWrites(path);
    // A file that does not parse completely is rejected whole, with path:line: message, so nothing
    // is written to the board.
    if (saved.stop.end != ScriptEnd::Finished)
        return c.fail(ExecutionError, path.toStdString() + ":" + std::to_string(saved.stop.line) + ": " +
                                          saved.stop.message.toStdString());
    std::vector<RegisterWrite> writes;
    // Writes follow the order recorded in the file. writeRegisters holds the board for all of them
    // and stops at the first failure.
    for (int address : saved.writes.order)
        writes.push_back({address, saved.writes.values.at(address)});
    const auto wrote = m_board.writeRegisters(writes);
    if (!wrote.ok())
        c.failed(wrote.failure());
}

// ---- the board ----

void ScpiInstrument::writeRegisterIn(Call& c, int lo, int hi, const char* outside)
{
    if (!c.expect(2, 2))
        return;
    // The address is first accepted anywhere in 0..INT32_MAX so it fits an int. The command's own
    // range then gives the more specific message, for example register 0x80 outside the codec
    // range, ending with the hint to use POKE.
    const auto address = c.whole(0, 0, INT32_MAX, "the address");
    if (!address)
        return;
    if (*address < lo || *address > hi)
        return c.fail(DataOutOfRange,
                      "register " + hex2(*address) + " is outside " + hex2(lo) + ".." + hex2(hi) + outside);
    // The value is checked only after the address, so a bad address reports just one error.
    const auto value = c.whole(1, 0, 255, "the value");
    if (!value)
        return;
    const auto wrote = m_board.writeRegister(static_cast<int>(*address), static_cast<int>(*value));
    if (!wrote.ok())
        c.failed(wrote.failure());
}

void ScpiInstrument::readRegisterIn(Call& c, int lo, int hi, const char* outside)
{
    if (!c.expect(1, 1))
        return;
    const auto address = c.whole(0, 0, INT32_MAX, "the address");
    if (!address)
        return;
    if (*address < lo || *address > hi)
        return c.fail(DataOutOfRange,
                      "register " + hex2(*address) + " is outside " + hex2(lo) + ".." + hex2(hi) + outside);
    const auto read = m_board.readRegister(static_cast<int>(*address));
    if (read.ok())
        c.respond(std::to_string(read.value()));
    else
        c.failed(read.failure());
}

void ScpiInstrument::writeRegister(Call& c)
{
    writeRegisterIn(c, FirstCodecRegister, LastCodecRegister, " (DIAGnostic:POKE writes any)");
}

void ScpiInstrument::readRegister(Call& c)
{
    readRegisterIn(c, FirstCodecRegister, LastCodecRegister, " (DIAGnostic:PEEK? reads any)");
}

void ScpiInstrument::poke(Call& c)
{
    writeRegisterIn(c, 0, LastRegisterAddress, "");
}

void ScpiInstrument::peek(Call& c)
{
    readRegisterIn(c, 0, LastRegisterAddress, "");
}

void ScpiInstrument::readAllRegisters(Call& c)
{
    if (!c.expect(0, 0))
        return;
    const auto read = m_board.readRegisters(FirstSnapshotRegister, LastSnapshotRegister);
    if (!read.ok())
        return c.failed(read.failure());
    std::string all;
    for (uint8_t v : read.value())
        all += (all.empty() ? "" : ",") + std::to_string(v);
    c.respond(all);
}

void ScpiInstrument::writeField(Call& c)
{
    if (!c.expect(2, 2))
        return;
    const auto field = c.field(0);
    if (!field)
        return;
    // The value as a person types it for evmctl set: a number, an item, on/off, dB.
    const Parameter& p = c.at(1);
    QString text;
    switch (p.kind) {
        // Decimal keeps its suffix, so a value such as 6dB reaches the parser whole.
        case DataKind::Decimal: text = QString::fromStdString(p.text + p.suffix); break;
        case DataKind::NonDecimal:
            // A hex, octal or binary number too large for a whole number cannot be passed on as
            // text.
            if (!p.whole)
                return c.fail(DataOutOfRange, "the value " + p.text + " is too large");
            text = QString::number(*p.whole);
            break;
        case DataKind::Character:
        case DataKind::String: text = QString::fromStdString(p.text); break;
        case DataKind::Block: return c.fail(DataTypeError, "the value: a number or a text is expected");
    }
    try {
        // When a name matches both kinds of field, the codec field is the one used.
        if (field->codec) {
            const FieldValueChoice choice = ParseFieldValue(*field->codec, text);
            const auto wrote = m_board.writeFields({{field->codec, choice.value}});
            if (!wrote.ok())
                c.failed(wrote.failure());
        } else {
            const FieldValueChoice choice = ParseReceiverFieldValue(*field->receiver, text);
            const auto wrote = m_board.setReceiverField(*field->receiver, choice.value);
            if (!wrote.ok())
                c.failed(wrote.failure());
        }
    } catch (const EvmError& e) {
        // The message text picks the error code: anything mentioning "out of range" becomes
        // DataOutOfRange, and every other parse error becomes IllegalParameterValue.
        const bool range = e.message().contains(QLatin1String("out of range"));
        c.fail(range ? DataOutOfRange : IllegalParameterValue, e.message().toStdString());
    }
}

void ScpiInstrument::readField(Call& c)
{
    if (!c.expect(1, 1))
        return;
    const auto field = c.field(0);
    if (!field)
        return;
    // Receiver fields cannot be read back, so the value is decoded from the word this process last
    // sent. This path never touches the board.
    if (field->receiver) {
        c.respond(
            std::to_string(ReceiverFieldValue(*field->receiver, m_board.receiverWord(field->receiver->subAddress()))));
        return;
    }
    const auto value = m_board.readField(*field->codec);
    if (value.ok())
        c.respond(std::to_string(value.value()));
    else
        c.failed(value.failure());
}

void ScpiInstrument::fieldText(Call& c)
{
    if (!c.expect(1, 1))
        return;
    const auto field = c.field(0);
    if (!field)
        return;
    if (field->receiver) {
        const int value = ReceiverFieldValue(*field->receiver, m_board.receiverWord(field->receiver->subAddress()));
        c.respond(QuoteString(ReceiverFieldText(*field->receiver, value).toStdString()));
        return;
    }
    const auto value = m_board.readField(*field->codec);
    if (value.ok())
        c.respond(QuoteString(FieldShownText(*field->codec, value.value()).toStdString()));
    else
        c.failed(value.failure());
}

void ScpiInstrument::fieldCatalog(Call& c)
{
    if (!c.expect(0, 0))
        return;
    std::string all;
    for (const FieldInfo& f : AllFields())
        all += (all.empty() ? "" : ",") + QuoteString(f.id.toStdString());
    for (const ReceiverFieldInfo& f : ReceiverFields())
        all += "," + QuoteString(f.id.toStdString());
    c.respond(all);
}

void ScpiInstrument::setBus(Call& c)
{
    if (!c.expect(1, 1))
        return;
    const auto which = c.choice(0, {"I2C", "SPI"});
    if (!which)
        return;
    // Choice index 0 is I2C and index 1 is SPI, following the word list above.
    const auto done = m_board.setBus(*which == 0 ? Bus::I2C : Bus::SPI);
    if (!done.ok())
        c.failed(done.failure());
}

void ScpiInstrument::bus(Call& c)
{
    if (c.expect(0, 0))
        c.respond(m_board.bus() == Bus::SPI ? "SPI" : "I2C");
}

void ScpiInstrument::receiverWords(Call& c)
{
    if (c.expect(0, 0))
        c.respond(std::to_string(m_board.receiverWord(ReceiverClockSubAddress)) + "," +
                  std::to_string(m_board.receiverWord(ReceiverFormatSubAddress)));
}

void ScpiInstrument::defineProgram(Call& c)
{
    if (!c.expect(1, 1))
        return;
    const Parameter& p = c.at(0);
    if (p.kind != DataKind::Block && p.kind != DataKind::String)
        return c.fail(DataTypeError, "the program: a block or a string is expected");
    // The program is only kept in the client. Nothing reaches disk until PROGram:STATe RUN.
    c.client.program = p.text;
}

void ScpiInstrument::programDefinition(Call& c)
{
    // A client with no program gets the empty block "#10".
    if (c.expect(0, 0))
        c.respond(block(c.client.program.value_or(std::string())));
}

void ScpiInstrument::setProgramState(Call& c)
{
    if (!c.expect(1, 1))
        return;
    const auto which = c.choice(0, {"RUN", "STOP"});
    if (!which)
        return;
    // STOP is index 1 and stops only this client's program.
    if (*which == 1) {
        stopProgramOf(c.client);
        return;
    }
    // The checks run in order: this client's program already running, another client's program
    // running, then no program defined.
    if (waiting(c.client))
        return c.fail(SettingsConflict, "the program is running");
    if (m_runner.running())
        return c.fail(SettingsConflict, "another client's program is running");
    if (!c.client.program)
        return c.fail(SettingsConflict, "no program is defined (PROGram:DEFine)");
    // Each client gets its own file, program<id>.csv, which is overwritten on every RUN.
    const QString path = QDir(m_options.programFolder).filePath(QStringLiteral("program%1.csv").arg(c.client.id));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(c.client.program->data(), static_cast<qint64>(c.client.program->size())) !=
            static_cast<qint64>(c.client.program->size()) ||
        !file.flush())
        return c.fail(ExecutionError,
                      "cannot write the program to " + path.toStdString() + ": " + file.errorString().toStdString());
    file.close();
    // The previous stop is cleared before the run, so PROGram:ERRor? answers 0 and an empty
    // message until the new run ends.
    c.client.lastStop = ProgramStop();
    m_runner.start(c.client.id, path);
}

void ScpiInstrument::programState(Call& c)
{
    if (c.expect(0, 0))
        c.respond(waiting(c.client) ? "RUN" : "STOP");
}

void ScpiInstrument::programError(Call& c)
{
    if (c.expect(0, 0))
        c.respond(std::to_string(c.client.lastStop.line) + "," + QuoteString(c.client.lastStop.message.toStdString()));
}

}  // namespace evm
