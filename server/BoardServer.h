#pragma once
// evm-boardd's event loop: listening sockets, clients, frames, the token check,
// all in one thread with poll(), so the hosted library sees one call at a time.
#include "server/SharedBoard.h"
#include "server/protocol/BoardProtocol.h"

#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace evm {

struct Listener {
    int fd = -1;
    bool tcp = false;
    std::string name;        // unix:PATH or tcp:HOST:PORT, for the log
    std::string socketPath;  // a Unix socket this server created, removed at exit
    dev_t socketDevice = 0;  // which file that socket is: the path may be taken over later
    ino_t socketInode = 0;
};

// Removes the listener's socket file, only while the path is still the socket this
// server made: a newer server may have taken the path meanwhile.
void RemoveOwnSocket(const Listener& listener);

struct ServerLimits {
    size_t maxClients = 64;         // connections at once, greeted or not
    int greetingTimeoutMs = 10000;  // from connecting to the hello
};

// At most a few lines of one kind a second: a flood of connections or refusals
// must not flood the log. The lines held back are counted and said later.
class LogLimiter {
public:
    explicit LogLimiter(int linesPerSecond = 20) : m_budget(linesPerSecond) {}
    // True when a line may go out at `nowMs`; `held` gets the lines held back since
    // the last one that went out (to be said with it), else it is left alone.
    bool allow(int64_t nowMs, int& held);

private:
    int m_budget;
    int64_t m_windowStart = -1;
    int m_used = 0;
    int m_held = 0;
};

class BoardServer {
public:
    // `token`: what TCP clients must present; empty when none is asked for.
    BoardServer(SharedBoard& board, std::vector<Listener> listeners, std::string token, ServerLimits limits = {});
    ~BoardServer();
    BoardServer(const BoardServer&) = delete;
    BoardServer& operator=(const BoardServer&) = delete;

    // Serves until SIGTERM, SIGINT or SIGHUP (blocked by the caller and passed
    // in as a signalfd). Returns the exit code.
    int run(int signalFd);

private:
    struct Client {
        int fd = -1;
        bool tcp = false;
        bool greeted = false;
        bool closing = false;  // refused: goes once its last reply is out
        int64_t connectedMs = 0;
        std::string peer;
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
        int version = 0;          // the protocol version greeted with
        bool subscribed = false;  // wants notices of the others' writes
        // Notices not yet put in `out` (a client slow to read gets them later,
        // and past a bound only the word that some were lost).
        std::vector<EvmNoticeItem> pending;
        bool lost = false;
    };
    enum LogKind { Connections, Refusals, Resources, LogKinds };

    void accept(const Listener& listener, int64_t nowMs);
    // Makes room for a newcomer by dropping the oldest client that has not greeted yet.
    bool dropOldestStranger(const char* why);
    // False when the client is to be dropped.
    bool readFrom(int id, Client& client);
    bool handleFrame(int id, Client& client, const uint8_t* payload, size_t length);
    bool handleBatch(int id, Client& client, const uint8_t* payload, size_t length);
    // Tells every other subscribed client that `writer` wrote this register.
    void noticeWrite(int writer, int32_t device, int32_t reg, const uint8_t* data, uint8_t length);
    // Moves pending notices into the client's output while it is short.
    void pumpNotices(Client& client);
    bool flush(Client& client);
    void drop(int id, const char* why);
    bool tokenMatches(const uint8_t* token, size_t length) const;
    // True when a line of this kind may be logged now; the count of lines held
    // back before it is added to `text`.
    bool mayLog(LogKind kind, QString& text);
    void logRefusal(QString text);
    // Milliseconds poll may wait: until the next greeting deadline or the end of a
    // pause in accepting; -1 for no limit. Drops clients past their deadline.
    int expireAndTimeout(int64_t nowMs);

    SharedBoard& m_board;
    std::vector<Listener> m_listeners;
    std::string m_token;
    ServerLimits m_limits;
    std::map<int, Client> m_clients;
    int m_nextClient = 1;
    int64_t m_acceptPausedUntil = 0;  // out of descriptors: listeners rest until then
    LogLimiter m_log[LogKinds];
};

}  // namespace evm
