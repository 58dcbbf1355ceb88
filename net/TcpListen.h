#pragma once
// Listening on TCP for the two network hosts (the board server and the instrument):
// the same address rule, the same loopback rule and the same words for both.
#include <string>
#include <sys/socket.h>

namespace evm {

// Whether `address` is a loopback one (127.0.0.0/8, ::1, or 127.x mapped into IPv6).
bool IsLoopback(const sockaddr* address);

// A socket listening on "HOST:PORT" or "[V6]:PORT" (the first address the resolver
// gives), close-on-exec and non-blocking. An address beyond loopback is refused
// without a token: the refusal ends with `refusalEnd`.
struct TcpListening {
    int fd = -1;
    bool loopback = false;
    std::string shown;    // "tcp:127.0.0.1:5025", "tcp:[::1]:5025": the address bound
    int failCode = 0;     // when no socket: 2 for a bad or refused address, 1 when it cannot listen
    std::string failure;  // when no socket: what to tell the user
};
TcpListening ListenTcp(const std::string& text, bool haveToken, const std::string& refusalEnd);

}  // namespace evm
