#pragma once
// One board library opened once and shared by every client of the server: a
// client's _init joins the open board, its _close only leaves it, and each call
// runs whole before the next (the server is single-threaded).
#include "device/BoardLibrary.h"

#include <array>
#include <cstdint>
#include <set>

namespace evm {

class SharedBoard {
public:
    using Config = std::array<int32_t, 16>;

    explicit SharedBoard(BoardLibrary& library) : m_library(library) {}

    // The board is opened by the first _init, and again by a later one while it
    // is not open (no board found yet). An _init asking for another configuration
    // reopens the board with it only when no other client holds the board;
    // otherwise the caller joins the board as it is. `config` gets the block as
    // the library left it.
    int32_t init(int client, int32_t handle, Config& config);
    // Leaves the board open for the others; returns 0.
    int32_t close(int client);
    int32_t read(int32_t device, int32_t reg, uint8_t* buffer, int32_t count);
    int32_t write(int32_t device, int32_t reg, uint8_t* buffer, int32_t count);
    void clientGone(int client) { m_holders.erase(client); }
    // The library's _close, when the board is open (server shut-down).
    void shutDown();

    bool isOpen() const { return m_open; }
    int32_t handle() const { return m_handle; }
    size_t holders() const { return m_holders.size(); }

private:
    int32_t openWith(int client, int32_t handle, Config& config);

    BoardLibrary& m_library;
    bool m_open = false;
    bool m_everInitialised = false;
    int32_t m_handle = 0;
    Config m_config{};  // as asked for by the _init that opened the board
    std::set<int> m_holders;
};

}  // namespace evm
