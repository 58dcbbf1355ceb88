/*
 * Shares one board library among clients: `init` opens it through `openWith` on the first call or
 * while no board was found, lets a client asking for the same configuration join, keeps the board
 * as it is for other holders when the configuration differs, and reopens it only for a lone
 * holder. `close` and `clientGone` only drop a client from the holder set, and `shutDown` closes
 * the library. Each library call is wrapped in `Running`, so `currentCall` can name it from
 * another thread.
 */
#include "server/SharedBoard.h"

#include "server/ServerLog.h"

#include <cstdio>

namespace evm {

int32_t SharedBoard::openWith(int client, int32_t handle, Config& config)
{
    // The library may rewrite the block it is given, so the block as asked is kept, and a later
    // `_init` with that same block joins instead of reopening.
    const Config asked = config;
    int32_t result;
    {
        Running running(*this, InitCall);
        result = m_library.init(handle, config.data());
    }
    // Set even when `_init` returned 0, so `shutDown` still calls the library's `_close` after a
    // failed attempt.
    m_everInitialised = true;
    m_open = result != 0;
    m_handle = result;
    m_config = asked;
    // A reopen starts over with only this client holding the board.
    m_holders.clear();
    if (m_open) {
        m_holders.insert(client);
        qCInfo(lcServer).noquote() << QStringLiteral("board opened for client %1: handle 0x%2, bus mode %3")
                                          .arg(client)
                                          .arg(static_cast<uint32_t>(result), 4, 16, QLatin1Char('0'))
                                          .arg(asked[0]);
    } else {
        qCWarning(lcServer).noquote() << QStringLiteral("the board library found no board (_init for client %1, bus mode %2)")
                                             .arg(client)
                                             .arg(asked[0]);
    }
    return result;
}

int32_t SharedBoard::init(int client, int32_t handle, Config& config)
{
    if (!m_open)
        return openWith(client, handle, config);
    // Compared with the block as asked, not as the library left it.
    if (config == m_config) {
        m_holders.insert(client);
        return m_handle;
    }
    std::set<int> others = m_holders;
    others.erase(client);
    if (!others.empty()) {
        qCInfo(lcServer).noquote()
            << QStringLiteral("client %1 asked for bus mode %2; the board stays in mode %3 for %4 other client(s)")
                   .arg(client)
                   .arg(config[0])
                   .arg(m_config[0])
                   .arg(others.size());
        m_holders.insert(client);
        // The caller gets the configuration in force: asking for mode 2 while two others hold mode
        // 1 gives back mode 1 and the same handle.
        config = m_config;
        return m_handle;
    }
    // Alone on the board: a bus change, done as the program does it in-process.
    {
        Running running(*this, CloseCall);
        m_library.close();
    }
    m_open = false;
    // Reopens with the handle the board had before.
    return openWith(client, m_handle, config);
}

int32_t SharedBoard::close(int client)
{
    m_holders.erase(client);
    return 0;
}

int32_t SharedBoard::read(int32_t device, int32_t reg, uint8_t* buffer, int32_t count)
{
    Running running(*this, ReadCall, device, reg);
    return m_library.readData(device, reg, buffer, count);
}

int32_t SharedBoard::write(int32_t device, int32_t reg, uint8_t* buffer, int32_t count)
{
    Running running(*this, WriteCall, device, reg);
    return m_library.writeData(device, reg, buffer, count);
}

std::string SharedBoard::currentCall() const
{
    // The acquire load pairs with the release store in `Running`, which stores the location first,
    // so the device and register read here belong to this call.
    const int call = m_call.load(std::memory_order_acquire);
    const int64_t where = m_callWhere.load(std::memory_order_relaxed);
    // The device is in the high 32 bits and the register in the low ones: device 1, register 0x7E
    // gives "_readData (device 1, register 0x7E)".
    const int32_t device = static_cast<int32_t>(where >> 32);
    const uint32_t reg = static_cast<uint32_t>(where);
    auto transfer = [&](const char* what) {
        char text[96];
        std::snprintf(text, sizeof text, "_%s (device %d, register 0x%02X)", what, device, reg);
        return std::string(text);
    };
    switch (call) {
    case InitCall:
        return "_init";
    case CloseCall:
        return "_close";
    case ReadCall:
        return transfer("readData");
    case WriteCall:
        return transfer("writeData");
    // `NoCall` gives an empty string, which the watchdog reads as no call running.
    default:
        return {};
    }
}

void SharedBoard::shutDown()
{
    if (m_everInitialised) {
        Running running(*this, CloseCall);
        m_library.close();
        qCInfo(lcServer) << "board closed";
    }
    m_open = false;
    m_holders.clear();
}

}  // namespace evm
