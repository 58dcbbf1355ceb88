#pragma once
// evm-scpid's event loop: the TCP listener, the clients and the program runner's
// news, all in one thread with poll(). Each client's commands run in order; a
// client is read only while its earlier input has run and its unread responses
// stay under a bound, so neither a flood nor a client that never reads grows
// memory, and the others are served meanwhile.
#include "instrument/ScpiInstrument.h"

#include <map>
#include <string>

namespace evm {

struct ServerLimits {
    size_t maxClients = 32;
    // Responses held for a client that does not read them (the board server's bound).
    size_t maxPendingOut = 64 * 1024;
    size_t readChunk = 64 * 1024;
};

class ScpiServer {
public:
    ScpiServer(ScpiInstrument& instrument, ProgramRunner& runner, int listenFd, ServerLimits limits = {});
    ~ScpiServer();
    ScpiServer(const ScpiServer&) = delete;
    ScpiServer& operator=(const ScpiServer&) = delete;

    // Serves until the signal descriptor (SIGTERM, SIGINT, SIGHUP) is readable. Returns the exit code.
    int run(int signalFd);

private:
    struct Connection {
        Connection(int fd_, int id, std::string peer_, size_t maxMessage)
            : fd(fd_), peer(std::move(peer_)), client(id, maxMessage)
        {
        }
        int fd;
        std::string peer;
        ScpiClient client;
        std::string out;
        size_t sent = 0;  // bytes of `out` already sent
        bool inputEnded = false;
    };

    void accept();
    // False when the connection is to be dropped.
    bool readFrom(Connection& c);
    bool flush(Connection& c);
    void serve(Connection& c);
    bool wantsInput(const Connection& c) const;
    bool finished(const Connection& c) const;
    void drop(int id, const char* why);

    ScpiInstrument& m_instrument;
    ProgramRunner& m_runner;
    int m_listenFd;
    ServerLimits m_limits;
    std::map<int, Connection> m_connections;
    int m_nextId = 1;
    std::string m_chunk;
};

}  // namespace evm
