#pragma once
// evm-boardd's event loop: listening sockets, clients, frames, the token check,
// all in one thread with poll(), so the hosted library sees one call at a time.
#include "server/SharedBoard.h"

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
};

class BoardServer {
public:
    // `token`: what TCP clients must present; empty when none is asked for.
    BoardServer(SharedBoard& board, std::vector<Listener> listeners, std::string token);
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
        std::string peer;
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
    };

    void accept(const Listener& listener);
    // False when the client is to be dropped.
    bool readFrom(int id, Client& client);
    bool handleFrame(int id, Client& client, const uint8_t* payload, size_t length);
    bool flush(Client& client);
    void drop(int id, const char* why);
    bool tokenMatches(const uint8_t* token, size_t length) const;

    SharedBoard& m_board;
    std::vector<Listener> m_listeners;
    std::string m_token;
    std::map<int, Client> m_clients;
    int m_nextClient = 1;
};

}  // namespace evm
