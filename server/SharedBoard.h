#pragma once
// One board library opened once and shared by every client of the server: a
// client's _init joins the open board, its _close only leaves it, and each call
// runs whole before the next (the server is single-threaded).
#include "device/BoardLibrary.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <set>
#include <string>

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

    // The library call running now, for a stop that cannot wait for it ("read of
    // device 0 register 0x7E"); empty between calls. Safe from any thread.
    std::string currentCall() const;

    bool isOpen() const { return m_open; }
    int32_t handle() const { return m_handle; }
    size_t holders() const { return m_holders.size(); }

private:
    enum Call : int { NoCall, InitCall, CloseCall, ReadCall, WriteCall };
    // Marks the library call from construction to destruction.
    class Running {
    public:
        Running(SharedBoard& board, Call call, int32_t device = 0, int32_t reg = 0) : m_board(board)
        {
            m_board.m_callWhere.store((static_cast<int64_t>(device) << 32) | static_cast<uint32_t>(reg),
                                      std::memory_order_relaxed);
            m_board.m_call.store(call, std::memory_order_release);
        }
        ~Running() { m_board.m_call.store(NoCall, std::memory_order_release); }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;

    private:
        SharedBoard& m_board;
    };

    int32_t openWith(int client, int32_t handle, Config& config);

    BoardLibrary& m_library;
    bool m_open = false;
    bool m_everInitialised = false;
    int32_t m_handle = 0;
    Config m_config{};  // as asked for by the _init that opened the board
    std::set<int> m_holders;
    std::atomic<int> m_call{NoCall};
    std::atomic<int64_t> m_callWhere{0};
};

}  // namespace evm
