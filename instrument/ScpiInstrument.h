#pragma once
// The instrument's command tree and the state of each client: messages taken
// in order, each command checked and run, responses of one message joined by ';'
// and ended by LF, errors queued per client. No sockets here: the server feeds
// bytes in and sends what comes out.
#include "instrument/BoardAccess.h"
#include "instrument/ProgramRunner.h"
#include "instrument/ScpiParser.h"
#include "instrument/ScpiStatus.h"

#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace evm {

struct InstrumentOptions {
    std::string identity;   // what *IDN? answers: maker,model,serial,version
    std::string token;      // empty: no command needs SYSTem:PASSword:CENable
    QString stateFolder;    // where *SAV keeps its snapshots
    QString programFolder;  // a private folder where programs are written for their runs
    size_t maxMessage = 1024 * 1024;
};

// One client (one connection): its unread input, its status and error queue, its
// program and the message it is in the middle of.
struct ScpiClient {
    explicit ScpiClient(int clientId, size_t maxMessage) : id(clientId), input(maxMessage) {}

    // Bytes as they came from the connection; they are cut into messages as
    // those are run, so a flood of short ones holds no more than its bytes.
    void receive(std::string_view bytes);
    // The next message or input error; false when the bytes received hold none yet.
    bool next(scpi::ScpiInput::Item& item);
    // Nothing left to run: no message begun, no byte waiting.
    bool idle() const { return !inMessage && pending.empty() && unreadAt == unread.size(); }

    int id;
    scpi::ScpiInput input;
    std::string unread;
    size_t unreadAt = 0;
    std::vector<scpi::ScpiInput::Item> pending;  // at most one item, reused
    scpi::ScpiStatus status;
    bool unlocked = false;
    std::optional<std::string> program;
    ProgramStop lastStop;
    bool opcArmed = false;  // *OPC given while the program ran
    // The message being run.
    bool inMessage = false;
    scpi::Message message;
    size_t nextCommand = 0;
    bool aborted = false;
    std::string responses;
};

class ScpiInstrument {
public:
    ScpiInstrument(BoardAccess& board, ProgramRunner& runner, InstrumentOptions options);

    // Runs what the client has received, in order, until it must wait for its
    // program (*OPC?, *WAI) or `out` holds `outLimit` bytes; responses are appended.
    void serve(ScpiClient& client, std::string& out, size_t outLimit);
    // The client waits for its running program.
    bool waiting(const ScpiClient& client) const;
    // The runner's news: failures to the owner's queue, the end to its status.
    // `find` gives the client of an id, null when it is gone.
    void takeProgramNews(const std::function<ScpiClient*(int id)>& find);
    // The client is gone: its program stops.
    void release(ScpiClient& client);

    const InstrumentOptions& options() const { return m_options; }

private:
    // One command being run (instrument/ScpiCall.h).
    struct Call;
    using Handler = void (ScpiInstrument::*)(Call&);
    struct Node {
        std::string longForm;
        std::string shortForm;
        bool optional = false;
    };
    struct Entry {
        std::vector<Node> nodes;  // a common command: one node, "*IDN"
        bool common = false;
        bool query = false;
        bool guarded = false;  // needs the token, when there is one
        Handler handler = nullptr;
    };

    void add(const char* pattern, bool query, bool guarded, Handler handler);
    const Entry* find(const scpi::Command& command) const;
    // False when a command error drops the rest of the message.
    bool execute(ScpiClient& client, const scpi::Command& command);
    bool mustWait(const ScpiClient& client, const scpi::Command& command) const;
    void applyNews(const ProgramRunner::News& news, ScpiClient* owner);
    void stopProgramOf(ScpiClient& client);

    // Common commands.
    void identify(Call& c);
    void reset(Call& c);
    void clearStatus(Call& c);
    void setEventEnable(Call& c);
    void eventEnable(Call& c);
    void eventRegister(Call& c);
    void operationComplete(Call& c);
    void operationCompleteQuery(Call& c);
    void setServiceEnable(Call& c);
    void serviceEnable(Call& c);
    void statusByte(Call& c);
    void selfTest(Call& c);
    void wait(Call& c);
    void save(Call& c);
    void recall(Call& c);
    // SYSTem
    void nextError(Call& c);
    void errorCount(Call& c);
    void allErrors(Call& c);
    void version(Call& c);
    void enableProtected(Call& c);
    void disableProtected(Call& c);
    void protectedState(Call& c);
    // The board.
    void writeRegister(Call& c);
    void readRegister(Call& c);
    void readAllRegisters(Call& c);
    void poke(Call& c);
    void peek(Call& c);
    void writeField(Call& c);
    void readField(Call& c);
    void fieldText(Call& c);
    void fieldCatalog(Call& c);
    void setBus(Call& c);
    void bus(Call& c);
    void receiverWords(Call& c);
    void defineProgram(Call& c);
    void programDefinition(Call& c);
    void setProgramState(Call& c);
    void programState(Call& c);
    void programError(Call& c);

    // Shared by the register commands: addresses lo..hi.
    void writeRegisterIn(Call& c, int lo, int hi, const char* outside);
    void readRegisterIn(Call& c, int lo, int hi, const char* outside);
    QString statePath(int slot) const;

    BoardAccess& m_board;
    ProgramRunner& m_runner;
    InstrumentOptions m_options;
    std::vector<Entry> m_entries;
};

}  // namespace evm
