#include "instrument/ScpiInstrument.h"

#include "core/FieldAccess.h"
#include "core/FileWriting.h"
#include "core/RegisterFiles.h"
#include "core/ScriptRunner.h"
#include "text/EvmError.h"
#include "text/NumberText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cctype>
#include <cmath>

namespace evm {

using namespace scpi;

namespace {

constexpr int FirstCodecRegister = FirstImageRegister;
constexpr int LastCodecRegister = FirstImageRegister + ImageRegisterCount - 1;  // 0x7E
constexpr int LastRegisterAddress = 0xFF;
constexpr int StateSlots = 10;

std::string upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string hex2(int64_t value) { return "0x" + IntToHex(value, 2).toStdString(); }

// Constant time: the time says nothing about how much of a guess was right.
bool sameToken(const std::string& expected, const std::string& given)
{
    volatile unsigned char difference = expected.size() == given.size() ? 0 : 1;
    const size_t n = std::max(expected.size(), given.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char a = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
        const unsigned char b = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference = difference | static_cast<unsigned char>(a ^ b);
    }
    return difference == 0;
}

// A codec field or a receiver field, as evmctl names them.
struct NamedField {
    const FieldInfo* codec = nullptr;
    const ReceiverFieldInfo* receiver = nullptr;
};

std::string block(const std::string& bytes)
{
    const std::string length = std::to_string(bytes.size());
    return "#" + std::to_string(length.size()) + length + bytes;
}

}  // namespace

void ScpiClient::receive(std::string_view bytes)
{
    if (unreadAt == unread.size()) {
        unread.clear();
        unreadAt = 0;
    }
    unread.append(bytes.data(), bytes.size());
}

bool ScpiClient::next(ScpiInput::Item& item)
{
    while (pending.empty() && unreadAt < unread.size())
        unreadAt += input.feedOne(std::string_view(unread).substr(unreadAt), pending);
    if (unreadAt == unread.size()) {
        unread.clear();
        unreadAt = 0;
    }
    if (pending.empty())
        return false;
    item = std::move(pending.front());
    pending.erase(pending.begin());
    return true;
}

// One command being run: its client, its parameters, its first error.
struct ScpiInstrument::Call {
    ScpiClient& client;
    const Command& command;
    int firstError = NoError;

    void fail(int code, const std::string& detail)
    {
        client.status.push(code, detail);
        if (firstError == NoError)
            firstError = code;
    }
    void failed(const BoardFailure& failure)
    {
        fail(failure.missing ? HardwareMissing : HardwareError, failure.message.toStdString());
    }
    void respond(const std::string& text)
    {
        if (!client.responses.empty())
            client.responses += ';';
        client.responses += text;
    }
    size_t count() const { return command.parameters.size(); }
    const Parameter& at(size_t i) const { return command.parameters[i]; }

    // The parameter count within min..max.
    bool expect(size_t min, size_t max)
    {
        if (count() < min) {
            fail(MissingParameter, command.header() + " takes " + std::to_string(min) +
                                       (min == 1 ? " parameter" : " parameters"));
            return false;
        }
        if (count() > max) {
            fail(ParameterNotAllowed, command.header() + (max == 0 ? " takes no parameters"
                                                                   : " takes at most " + std::to_string(max)));
            return false;
        }
        return true;
    }
    // A whole number lo..hi; `what` names it in messages.
    std::optional<int64_t> whole(size_t i, int64_t lo, int64_t hi, const std::string& what)
    {
        const Parameter& p = at(i);
        if (p.kind != DataKind::Decimal && p.kind != DataKind::NonDecimal) {
            fail(DataTypeError, what + ": a number is expected");
            return std::nullopt;
        }
        if (!p.suffix.empty()) {
            fail(SuffixNotAllowed, what + ": no unit is taken ('" + p.suffix + "')");
            return std::nullopt;
        }
        if (!p.whole) {
            if (std::isfinite(p.number) && std::trunc(p.number) != p.number)
                fail(IllegalParameterValue, what + ": a whole number is expected, not " + p.text);
            else
                fail(DataOutOfRange, what + " " + p.text + " is outside " + std::to_string(lo) + ".." + std::to_string(hi));
            return std::nullopt;
        }
        if (*p.whole < lo || *p.whole > hi) {
            fail(DataOutOfRange, what + " " + std::to_string(*p.whole) + " is outside " + std::to_string(lo) + ".." +
                                     std::to_string(hi));
            return std::nullopt;
        }
        return p.whole;
    }
    // A name: a string or character data.
    std::optional<std::string> name(size_t i, const std::string& what)
    {
        const Parameter& p = at(i);
        if (p.kind != DataKind::String && p.kind != DataKind::Character) {
            fail(DataTypeError, what + ": a string is expected");
            return std::nullopt;
        }
        return p.text;
    }
    // One of `words` (character data, any case); its index.
    std::optional<size_t> choice(size_t i, const std::vector<std::string>& words)
    {
        const Parameter& p = at(i);
        std::string list;
        for (const std::string& w : words)
            list += (list.empty() ? "" : "|") + w;
        if (p.kind != DataKind::Character) {
            fail(DataTypeError, list + " expected");
            return std::nullopt;
        }
        const std::string given = upper(p.text);
        for (size_t k = 0; k < words.size(); ++k)
            if (given == words[k])
                return k;
        fail(IllegalParameterValue, list + " expected, not " + p.text);
        return std::nullopt;
    }
    // A field by id or control name.
    std::optional<NamedField> field(size_t i)
    {
        const auto id = name(i, "the field");
        if (!id)
            return std::nullopt;
        const QString text = QString::fromStdString(*id);
        NamedField f{FindFieldById(text), FindReceiverField(text)};
        if (!f.codec && !f.receiver) {
            fail(IllegalParameterValue, "no field '" + *id + "' (FIELd:CATalog? lists them)");
            return std::nullopt;
        }
        return f;
    }
};

ScpiInstrument::ScpiInstrument(BoardAccess& board, ProgramRunner& runner, InstrumentOptions options)
    : m_board(board), m_runner(runner), m_options(std::move(options))
{
    const bool open = false, guarded = true, command = false, query = true;
    add("*IDN", query, open, &ScpiInstrument::identify);
    add("*RST", command, open, &ScpiInstrument::reset);
    add("*CLS", command, open, &ScpiInstrument::clearStatus);
    add("*ESE", command, open, &ScpiInstrument::setEventEnable);
    add("*ESE", query, open, &ScpiInstrument::eventEnable);
    add("*ESR", query, open, &ScpiInstrument::eventRegister);
    add("*OPC", command, open, &ScpiInstrument::operationComplete);
    add("*OPC", query, open, &ScpiInstrument::operationCompleteQuery);
    add("*SRE", command, open, &ScpiInstrument::setServiceEnable);
    add("*SRE", query, open, &ScpiInstrument::serviceEnable);
    add("*STB", query, open, &ScpiInstrument::statusByte);
    add("*TST", query, guarded, &ScpiInstrument::selfTest);
    add("*WAI", command, open, &ScpiInstrument::wait);
    add("*SAV", command, guarded, &ScpiInstrument::save);
    add("*RCL", command, guarded, &ScpiInstrument::recall);
    add("SYSTem:ERRor[:NEXT]", query, open, &ScpiInstrument::nextError);
    add("SYSTem:ERRor:COUNt", query, open, &ScpiInstrument::errorCount);
    add("SYSTem:ERRor:ALL", query, open, &ScpiInstrument::allErrors);
    add("SYSTem:VERSion", query, open, &ScpiInstrument::version);
    add("SYSTem:PASSword[:CENable]", command, open, &ScpiInstrument::enableProtected);
    add("SYSTem:PASSword:CDISable", command, open, &ScpiInstrument::disableProtected);
    add("SYSTem:PASSword[:CENable]:STATe", query, open, &ScpiInstrument::protectedState);
    add("REGister[:VALue]", command, guarded, &ScpiInstrument::writeRegister);
    add("REGister[:VALue]", query, guarded, &ScpiInstrument::readRegister);
    add("REGister:ALL", query, guarded, &ScpiInstrument::readAllRegisters);
    add("DIAGnostic:POKE", command, guarded, &ScpiInstrument::poke);
    add("DIAGnostic:PEEK", query, guarded, &ScpiInstrument::peek);
    add("FIELd[:VALue]", command, guarded, &ScpiInstrument::writeField);
    add("FIELd[:VALue]", query, guarded, &ScpiInstrument::readField);
    add("FIELd:TEXT", query, guarded, &ScpiInstrument::fieldText);
    add("FIELd:CATalog", query, open, &ScpiInstrument::fieldCatalog);
    add("BUS", command, guarded, &ScpiInstrument::setBus);
    add("BUS", query, guarded, &ScpiInstrument::bus);
    add("RECeiver:WORDs", query, guarded, &ScpiInstrument::receiverWords);
    add("PROGram:DEFine", command, guarded, &ScpiInstrument::defineProgram);
    add("PROGram:DEFine", query, guarded, &ScpiInstrument::programDefinition);
    add("PROGram:STATe", command, guarded, &ScpiInstrument::setProgramState);
    add("PROGram:STATe", query, guarded, &ScpiInstrument::programState);
    add("PROGram:ERRor", query, guarded, &ScpiInstrument::programError);
}

// "REGister[:VALue]": nodes in long form, the short form their capitals, [ ] optional.
void ScpiInstrument::add(const char* pattern, bool query, bool guarded, Handler handler)
{
    Entry entry;
    entry.query = query;
    entry.guarded = guarded;
    entry.handler = handler;
    std::string_view rest(pattern);
    if (rest.front() == '*') {
        entry.common = true;
        entry.nodes.push_back({std::string(rest), std::string(rest), false});
    }
    while (!entry.common && !rest.empty()) {
        bool optional = false;
        if (rest.front() == '[') {
            optional = true;
            rest.remove_prefix(1);
        }
        if (rest.front() == ':')
            rest.remove_prefix(1);
        const size_t end = rest.find_first_of(":[]");
        Node node;
        node.longForm = upper(rest.substr(0, end));
        for (char c : rest.substr(0, end))
            if (std::isupper(static_cast<unsigned char>(c)))
                node.shortForm += c;
        node.optional = optional;
        entry.nodes.push_back(node);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
        if (!rest.empty() && rest.front() == ']')
            rest.remove_prefix(1);
    }
    m_entries.push_back(std::move(entry));
}

const ScpiInstrument::Entry* ScpiInstrument::find(const Command& command) const
{
    std::vector<std::string> path;
    for (const std::string& node : command.path)
        path.push_back(upper(node));
    // Whether nodes[n..] take path[p..], optional nodes left out or not.
    std::function<bool(const std::vector<Node>&, size_t, size_t)> matches = [&](const std::vector<Node>& nodes,
                                                                                 size_t n, size_t p) {
        if (n == nodes.size())
            return p == path.size();
        if (nodes[n].optional && matches(nodes, n + 1, p))
            return true;
        return p < path.size() && (path[p] == nodes[n].longForm || path[p] == nodes[n].shortForm) &&
               matches(nodes, n + 1, p + 1);
    };
    for (const Entry& entry : m_entries)
        if (entry.common == command.common && entry.query == command.query && matches(entry.nodes, 0, 0))
            return &entry;
    return nullptr;
}

void ScpiInstrument::serve(ScpiClient& client, std::string& out, size_t outLimit)
{
    while (out.size() < outLimit) {
        if (!client.inMessage) {
            ScpiInput::Item item;
            if (!client.next(item))
                return;
            if (item.error.code != NoError) {
                client.status.push(item.error.code, item.error.detail);
                continue;
            }
            client.message = ParseScpiMessage(item.message);
            client.nextCommand = 0;
            client.aborted = false;
            client.responses.clear();
            client.inMessage = true;
        }
        while (client.nextCommand < client.message.commands.size()) {
            const Command& command = client.message.commands[client.nextCommand];
            if (mustWait(client, command))
                return;
            ++client.nextCommand;
            if (!execute(client, command)) {
                client.aborted = true;
                break;
            }
        }
        if (!client.aborted && client.message.error.code != NoError)
            client.status.push(client.message.error.code, client.message.error.detail);
        if (!client.responses.empty()) {
            out += client.responses;
            out += '\n';
            client.responses.clear();
        }
        client.inMessage = false;
        client.message = Message();
    }
}

bool ScpiInstrument::execute(ScpiClient& client, const Command& command)
{
    const Entry* entry = find(command);
    if (!entry) {
        client.status.push(UndefinedHeader, command.header());
        return false;
    }
    Call call{client, command};
    if (entry->guarded && !m_options.token.empty() && !client.unlocked) {
        call.fail(CommandProtected, "send SYSTem:PASSword:CENable with the token first");
        return true;
    }
    (this->*entry->handler)(call);
    return !(call.firstError <= -100 && call.firstError > -200);
}

bool ScpiInstrument::mustWait(const ScpiClient& client, const Command& command) const
{
    if (!command.common || !waiting(client))
        return false;
    const std::string name = upper(command.path.front());
    return (name == "*OPC" && command.query) || (name == "*WAI" && !command.query);
}

bool ScpiInstrument::waiting(const ScpiClient& client) const
{
    return m_runner.running() && m_runner.owner() == client.id;
}

void ScpiInstrument::applyNews(const ProgramRunner::News& news, ScpiClient* owner)
{
    if (!owner)
        return;
    for (const BoardFailure& failure : news.failures)
        owner->status.push(failure.missing ? HardwareMissing : HardwareError, failure.message.toStdString());
    if (news.ended) {
        owner->lastStop = *news.ended;
        if (owner->opcArmed) {
            owner->status.setEvent(OperationComplete);
            owner->opcArmed = false;
        }
    }
}

void ScpiInstrument::takeProgramNews(const std::function<ScpiClient*(int id)>& find)
{
    const ProgramRunner::News news = m_runner.collect();
    applyNews(news, news.owner ? find(news.owner) : nullptr);
}

void ScpiInstrument::stopProgramOf(ScpiClient& client)
{
    if (!waiting(client))
        return;
    m_runner.stop();
    applyNews(m_runner.collect(), &client);
}

void ScpiInstrument::release(ScpiClient& client) { stopProgramOf(client); }

// ---- common commands ----

void ScpiInstrument::identify(Call& c)
{
    if (c.expect(0, 0))
        c.respond(m_options.identity);
}

// Stops this client's program and forgets a pending *OPC; the board keeps its registers.
void ScpiInstrument::reset(Call& c)
{
    if (!c.expect(0, 0))
        return;
    c.client.opcArmed = false;  // a pending *OPC is forgotten, not completed
    stopProgramOf(c.client);
}

void ScpiInstrument::clearStatus(Call& c)
{
    if (!c.expect(0, 0))
        return;
    c.client.status.clear();
    c.client.opcArmed = false;
}

void ScpiInstrument::setEventEnable(Call& c)
{
    if (!c.expect(1, 1))
        return;
    if (const auto mask = c.whole(0, 0, 255, "the mask"))
        c.client.status.setEventEnable(static_cast<uint8_t>(*mask));
}

void ScpiInstrument::eventEnable(Call& c)
{
    if (c.expect(0, 0))
        c.respond(std::to_string(c.client.status.eventEnable()));
}

void ScpiInstrument::eventRegister(Call& c)
{
    if (c.expect(0, 0))
        c.respond(std::to_string(c.client.status.takeEventRegister()));
}

void ScpiInstrument::operationComplete(Call& c)
{
    if (!c.expect(0, 0))
        return;
    if (waiting(c.client))
        c.client.opcArmed = true;
    else
        c.client.status.setEvent(OperationComplete);
}

void ScpiInstrument::operationCompleteQuery(Call& c)
{
    if (c.expect(0, 0))
        c.respond("1");
}

void ScpiInstrument::setServiceEnable(Call& c)
{
    if (!c.expect(1, 1))
        return;
    if (const auto mask = c.whole(0, 0, 255, "the mask"))
        c.client.status.setServiceEnable(static_cast<uint8_t>(*mask));
}

void ScpiInstrument::serviceEnable(Call& c)
{
    if (c.expect(0, 0))
        c.respond(std::to_string(c.client.status.serviceEnable()));
}

// MAV: a response of this message waits before this one.
void ScpiInstrument::statusByte(Call& c)
{
    if (c.expect(0, 0))
        c.respond(std::to_string(c.client.status.statusByte(!c.client.responses.empty())));
}

void ScpiInstrument::selfTest(Call& c)
{
    if (c.expect(0, 0))
        c.respond(m_board.readRegister(FirstCodecRegister).ok() ? "0" : "1");
}

void ScpiInstrument::wait(Call& c) { c.expect(0, 0); }

QString ScpiInstrument::statePath(int slot) const
{
    return QDir(m_options.stateFolder).filePath(QStringLiteral("state%1.csv").arg(slot));
}

void ScpiInstrument::save(Call& c)
{
    if (!c.expect(1, 1))
        return;
    const auto slot = c.whole(0, 0, StateSlots - 1, "the slot");
    if (!slot)
        return;
    const auto read = m_board.readRegisters(FirstSnapshotRegister, LastSnapshotRegister);
    if (!read.ok())
        return c.failed(read.failure());
    std::array<uint8_t, SnapshotRegisterCount> values{};
    std::copy(read.value().begin(), read.value().end(), values.begin());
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
    if (!QFileInfo(path).isFile())
        return c.fail(FileNameNotFound, "nothing saved in " + std::to_string(*slot) + " (" + path.toStdString() + ")");
    const ScriptWrites saved = ReadScriptWrites(path);
    if (saved.stop.end != ScriptEnd::Finished)
        return c.fail(ExecutionError, path.toStdString() + ":" + std::to_string(saved.stop.line) + ": " +
                                          saved.stop.message.toStdString());
    std::vector<RegisterWrite> writes;
    for (int address : saved.writes.order)
        writes.push_back({address, saved.writes.values.at(address)});
    const auto wrote = m_board.writeRegisters(writes);
    if (!wrote.ok())
        c.failed(wrote.failure());
}

// ---- SYSTem ----

void ScpiInstrument::nextError(Call& c)
{
    if (c.expect(0, 0))
        c.respond(c.client.status.next());
}

void ScpiInstrument::errorCount(Call& c)
{
    if (c.expect(0, 0))
        c.respond(std::to_string(c.client.status.count()));
}

void ScpiInstrument::allErrors(Call& c)
{
    if (!c.expect(0, 0))
        return;
    std::string all = c.client.status.next();
    while (c.client.status.count() > 0)
        all += "," + c.client.status.next();
    c.respond(all);
}

void ScpiInstrument::version(Call& c)
{
    if (c.expect(0, 0))
        c.respond("1999.0");
}

void ScpiInstrument::enableProtected(Call& c)
{
    if (!c.expect(1, 1))
        return;
    const auto given = c.name(0, "the token");
    if (!given)
        return;
    if (!m_options.token.empty() && !sameToken(m_options.token, *given))
        return c.fail(IllegalParameterValue, "the token does not match");
    c.client.unlocked = true;
}

void ScpiInstrument::disableProtected(Call& c)
{
    if (c.expect(0, 1))
        c.client.unlocked = false;
}

void ScpiInstrument::protectedState(Call& c)
{
    if (c.expect(0, 0))
        c.respond(m_options.token.empty() || c.client.unlocked ? "1" : "0");
}

// ---- the board ----

void ScpiInstrument::writeRegisterIn(Call& c, int lo, int hi, const char* outside)
{
    if (!c.expect(2, 2))
        return;
    const auto address = c.whole(0, 0, INT32_MAX, "the address");
    if (!address)
        return;
    if (*address < lo || *address > hi)
        return c.fail(DataOutOfRange, "register " + hex2(*address) + " is outside " + hex2(lo) + ".." + hex2(hi) + outside);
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
        return c.fail(DataOutOfRange, "register " + hex2(*address) + " is outside " + hex2(lo) + ".." + hex2(hi) + outside);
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

void ScpiInstrument::poke(Call& c) { writeRegisterIn(c, 0, LastRegisterAddress, ""); }

void ScpiInstrument::peek(Call& c) { readRegisterIn(c, 0, LastRegisterAddress, ""); }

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
    case DataKind::Decimal: text = QString::fromStdString(p.text + p.suffix); break;
    case DataKind::NonDecimal:
        if (!p.whole)
            return c.fail(DataOutOfRange, "the value " + p.text + " is too large");
        text = QString::number(*p.whole);
        break;
    case DataKind::Character:
    case DataKind::String: text = QString::fromStdString(p.text); break;
    case DataKind::Block: return c.fail(DataTypeError, "the value: a number or a text is expected");
    }
    try {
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
    if (field->receiver) {
        c.respond(std::to_string(
            ReceiverFieldValue(*field->receiver, m_board.receiverWord(field->receiver->subAddress()))));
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
    c.client.program = p.text;
}

void ScpiInstrument::programDefinition(Call& c)
{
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
    if (*which == 1) {
        stopProgramOf(c.client);
        return;
    }
    if (waiting(c.client))
        return c.fail(SettingsConflict, "the program is running");
    if (m_runner.running())
        return c.fail(SettingsConflict, "another client's program is running");
    if (!c.client.program)
        return c.fail(SettingsConflict, "no program is defined (PROGram:DEFine)");
    const QString path = QDir(m_options.programFolder).filePath(QStringLiteral("program%1.csv").arg(c.client.id));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(c.client.program->data(), static_cast<qint64>(c.client.program->size())) !=
            static_cast<qint64>(c.client.program->size()) ||
        !file.flush())
        return c.fail(ExecutionError, "cannot write the program to " + path.toStdString() + ": " +
                                          file.errorString().toStdString());
    file.close();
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
