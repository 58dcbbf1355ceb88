/*
 * Runs SCPI messages for each client against a table of command patterns. The constructor fills
 * the table through add, which splits each pattern into nodes with long and short forms. serve
 * takes one message at a time from the client's input and parses it. For each command, find picks
 * the first entry whose nodes match, and execute checks the token and calls the handler. A message
 * held at *OPC? or *WAI while the client's own program runs resumes on a later serve call from its
 * saved command index. Runner news reaches the owning client through applyNews, which queues
 * failures and completes an armed *OPC.
 */
#include "instrument/ScpiInstrument.h"

#include "instrument/ScpiCall.h"
namespace evm {

using namespace scpi;

namespace {

// The self-test reads the first codec register.
constexpr int SelfTestRegister = FirstImageRegister;

// Constant time: the time says nothing about how much of a guess was right.
bool sameToken(const std::string& expected, const std::string& given)
{
    // A length mismatch alone marks a difference. The loop then runs to the longer length, padding
    // the shorter string with zero bytes, and ORs every byte's XOR, with no early exit. Example:
    // "ab" against "abc" starts at 1 and stays nonzero.
    volatile unsigned char difference = expected.size() == given.size() ? 0 : 1;
    const size_t n = std::max(expected.size(), given.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char a = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
        const unsigned char b = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference = difference | static_cast<unsigned char>(a ^ b);
    }
    return difference == 0;
}

}  // namespace

void ScpiClient::receive(std::string_view bytes)
{
    // Once every byte received has been consumed, the buffer is emptied before appending, so it
    // does not grow with messages already run.
    if (unreadAt == unread.size()) {
        unread.clear();
        unreadAt = 0;
    }
    unread.append(bytes.data(), bytes.size());
}

bool ScpiClient::next(ScpiInput::Item& item)
{
    // feedOne consumes bytes up to and including the one that completes an item, and returns how
    // many it took. The loop therefore stops as soon as one message or input error is pending, and
    // later bytes stay unread for the next call.
    while (pending.empty() && unreadAt < unread.size())
        unreadAt += input.feedOne(std::string_view(unread).substr(unreadAt), pending);
    // Empties the buffer once every byte has been handed to the parser; a half-read message then
    // lives in the parser's own buffer.
    if (unreadAt == unread.size()) {
        unread.clear();
        unreadAt = 0;
    }
    if (pending.empty())
        return false;
    // The front item is moved out and erased; the vector's storage is kept for the next item.
    item = std::move(pending.front());
    pending.erase(pending.begin());
    return true;
}

ScpiInstrument::ScpiInstrument(BoardAccess& board, ProgramRunner& runner, InstrumentOptions options)
    : m_board(board), m_runner(runner), m_options(std::move(options))
{
    // Named flags make each add line read as pattern, query or command, open or guarded. Patterns
    // sharing a header, such as *ESE and *ESE?, are told apart only by the query flag.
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
    // A common header is kept whole as its single node, with identical long and short forms; find
    // compares it against the upper-cased '*' name.
    if (rest.front() == '*') {
        entry.common = true;
        entry.nodes.push_back({std::string(rest), std::string(rest), false});
    }
    // Worked through "REGister[:VALue]": the first pass takes "REGister" up to '[', giving
    // REGISTER and REG. The second skips '[' and ':', marks the node optional, takes VALUE and
    // VAL, and then drops the ']'.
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
        // The short form is only the pattern's capitals, so a mnemonic is accepted in its full
        // long form or exactly its short form, in any case, and in nothing in between.
        node.longForm = ScpiUpper(rest.substr(0, end));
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
    // Command nodes are upper-cased once, so matching is case-insensitive against the upper-case
    // forms built by add.
    std::vector<std::string> path;
    for (const std::string& node : command.path)
        path.push_back(ScpiUpper(node));
    // Whether nodes[n..] take path[p..], optional nodes left out or not.
    std::function<bool(const std::vector<Node>&, size_t, size_t)> matches = [&](const std::vector<Node>& nodes,
                                                                                size_t n, size_t p) {
        if (n == nodes.size())
            return p == path.size();
        // An optional node is first tried as left out, then as present. Example: path {"REG"}
        // against REG,[VAL] matches REG, then skips VAL and ends with both indexes at their ends.
        if (nodes[n].optional && matches(nodes, n + 1, p))
            return true;
        return p < path.size() && (path[p] == nodes[n].longForm || path[p] == nodes[n].shortForm) &&
               matches(nodes, n + 1, p + 1);
    };
    // Entries are tried in the order the constructor added them; the first whose kind, query flag
    // and nodes all match wins.
    for (const Entry& entry : m_entries)
        if (entry.common == command.common && entry.query == command.query && matches(entry.nodes, 0, 0))
            return &entry;
    return nullptr;
}

void ScpiInstrument::serve(ScpiClient& client, std::string& out, size_t outLimit)
{
    // Bounded by outLimit so one client cannot fill the output without pause; a message in
    // progress resumes from nextCommand on the next call.
    while (out.size() < outLimit) {
        if (!client.inMessage) {
            ScpiInput::Item item;
            if (!client.next(item))
                return;
            // An input error, such as an overrun or an oversized block, is queued and the loop
            // moves on to the next item; it produces no response line.
            if (item.error.code != NoError) {
                client.status.push(item.error.code, item.error.detail);
                continue;
            }
            // A parse error keeps the commands read before it; those run first and the error is
            // queued afterwards.
            client.message = ParseScpiMessage(item.message);
            client.nextCommand = 0;
            client.aborted = false;
            client.responses.clear();
            client.inMessage = true;
        }
        while (client.nextCommand < client.message.commands.size()) {
            const Command& command = client.message.commands[client.nextCommand];
            // Returning here leaves inMessage set and nextCommand on the waiting command, so that
            // command is tried again on a later call.
            if (mustWait(client, command))
                return;
            // Advanced before executing, so a resumed message never runs the same command twice.
            ++client.nextCommand;
            // A command error stops the rest of the message; other failures let it continue.
            if (!execute(client, command)) {
                client.aborted = true;
                break;
            }
        }
        // When a command error already aborted the message, the parse error from further on is not
        // queued as well.
        if (!client.aborted && client.message.error.code != NoError)
            client.status.push(client.message.error.code, client.message.error.detail);
        // All responses of one message leave as one line ended by LF; a message without responses
        // adds nothing to out.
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
    // An unknown header aborts the message. The detail is the resolved header, including any path
    // inherited from the previous command.
    const Entry* entry = find(command);
    if (!entry) {
        client.status.push(UndefinedHeader, command.header());
        return false;
    }
    Call call{client, command};
    // With no token configured, every guarded entry is open. A protected command is failed but
    // returns true, so the message's later commands still run.
    if (entry->guarded && !m_options.token.empty() && !client.unlocked) {
        call.fail(CommandProtected, "send SYSTem:PASSword:CENable with the token first");
        return true;
    }
    (this->*entry->handler)(call);
    // Codes from -100 to -199 are command errors; only the first error the handler reported
    // decides whether the message goes on.
    return !(call.firstError <= -100 && call.firstError > -200);
}

bool ScpiInstrument::mustWait(const ScpiClient& client, const Command& command) const
{
    // Only *OPC? and *WAI wait, and only while this client's own program runs; *OPC without '?'
    // arms instead of waiting.
    if (!command.common || !waiting(client))
        return false;
    const std::string name = ScpiUpper(command.path.front());
    return (name == "*OPC" && command.query) || (name == "*WAI" && !command.query);
}

bool ScpiInstrument::waiting(const ScpiClient& client) const
{
    return m_runner.running() && m_runner.owner() == client.id;
}

void ScpiInstrument::applyNews(const ProgramRunner::News& news, ScpiClient* owner)
{
    // A null owner means the client is gone, and its news is dropped.
    if (!owner)
        return;
    for (const BoardFailure& failure : news.failures)
        owner->status.push(failure.missing ? HardwareMissing : HardwareError, failure.message.toStdString());
    // An *OPC given while the program ran sets Operation Complete only now, when the end arrives.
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
    // An owner id of zero counts as no owner, so find is not asked.
    applyNews(news, news.owner ? find(news.owner) : nullptr);
}

void ScpiInstrument::stopProgramOf(ScpiClient& client)
{
    if (!waiting(client))
        return;
    // News is collected right after stopping, so the end and any failures go to this client rather
    // than waiting for a later takeProgramNews.
    m_runner.stop();
    applyNews(m_runner.collect(), &client);
}

void ScpiInstrument::release(ScpiClient& client)
{
    stopProgramOf(client);
}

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
    // opcArmed is cleared before stopping, so the end news collected in stopProgramOf does not set
    // Operation Complete.
    stopProgramOf(c.client);
}

void ScpiInstrument::clearStatus(Call& c)
{
    if (!c.expect(0, 0))
        return;
    c.client.status.clear();
    // Disarming here keeps a later program end from setting the event the clear just removed.
    c.client.opcArmed = false;
}

void ScpiInstrument::setEventEnable(Call& c)
{
    if (!c.expect(1, 1))
        return;
    // whole rejects values outside 0..255, so the cast to uint8_t cannot wrap.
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
    // While this client's program runs, Operation Complete is deferred to applyNews; otherwise
    // nothing is pending and it is set at once.
    if (waiting(c.client))
        c.client.opcArmed = true;
    else
        c.client.status.setEvent(OperationComplete);
}

void ScpiInstrument::operationCompleteQuery(Call& c)
{
    // By the time this runs, mustWait has held the message until the client's program ended, so
    // the answer is always 1.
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
    // Answers "0" when the first codec register can be read, "1" otherwise.
    if (c.expect(0, 0))
        c.respond(m_board.readRegister(SelfTestRegister).ok() ? "0" : "1");
}

void ScpiInstrument::wait(Call& c)
{
    // *WAI does nothing itself; mustWait holds the message while the program runs, and only the
    // parameter count is checked here.
    c.expect(0, 0);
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
    // next is called once before the loop, so the response holds one entry even when the queue is
    // empty.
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
    // With no token set, any name unlocks; a wrong token leaves the client as it was.
    if (!m_options.token.empty() && !sameToken(m_options.token, *given))
        return c.fail(IllegalParameterValue, "the token does not match");
    c.client.unlocked = true;
}

void ScpiInstrument::disableProtected(Call& c)
{
    // One optional parameter is accepted and not looked at.
    if (c.expect(0, 1))
        c.client.unlocked = false;
}

void ScpiInstrument::protectedState(Call& c)
{
    // Reports 1 when no token is configured, since then nothing is locked.
    if (c.expect(0, 0))
        c.respond(m_options.token.empty() || c.client.unlocked ? "1" : "0");
}

}  // namespace evm
