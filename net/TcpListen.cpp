/*
 * Turns a "HOST:PORT" text into a listening TCP socket and refuses addresses beyond loopback when
 * the caller holds no token. ListenTcp splits the text at the last colon, strips IPv6 brackets,
 * resolves the host with getaddrinfo, and uses only the first result. That result is checked with
 * IsLoopback before the socket is made, bound and listening. Failures come back in TcpListening as
 * a code and a message, not as exceptions.
 */
#include "net/TcpListen.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

namespace evm {

bool IsLoopback(const sockaddr* address)
{
    if (address->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) >> 24) == 127;
    if (address->sa_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        // An IPv4-mapped IPv6 address keeps the IPv4 address in bytes 12..15, so byte 12 is its
        // first octet.
        return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
    }
    return false;
}

TcpListening ListenTcp(const std::string& text, bool haveToken, const std::string& refusalEnd)
{
    TcpListening out;
    auto failed = [&](int code, std::string message) {
        out.failCode = code;
        out.failure = std::move(message);
        return out;
    };
    // The split is at the last colon, so "[::1]:5025" gives the host "[::1]" and the port "5025".
    // A text with no host (":5025") or no port ("host:") is refused.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        return failed(2, "--listen '" + text + "' is not HOST:PORT");
    std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    // Brackets are stripped only when something is inside them; "[]" stays as it is.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV accepts only a numeric port. AI_PASSIVE asks for addresses meant for bind().
    hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    if (const int error = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); error || !found)
        return failed(2, "--listen '" + text + "': " + gai_strerror(error));
    // Only the first resolved address is checked, and the same address is bound below.
    out.loopback = IsLoopback(found->ai_addr);
    if (!out.loopback && !haveToken) {
        freeaddrinfo(found);
        return failed(2, "refusing to listen on " + text +
                             ": an address other than loopback needs --token-file FILE, so that only clients "
                             "holding the token reach the board" +
                             refusalEnd);
    }
    // The non-blocking and close-on-exec flags are set when the socket is made, not with later
    // fcntl calls.
    const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int on = 1;
    if (fd >= 0)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (fd < 0 || bind(fd, found->ai_addr, found->ai_addrlen) != 0 || listen(fd, 64) != 0) {
        // errno is saved at once, because freeaddrinfo and close may change it before the message
        // is built.
        const int error = errno;
        freeaddrinfo(found);
        if (fd >= 0)
            close(fd);
        return failed(1, "cannot listen on " + text + ": " + std::strerror(error));
    }
    freeaddrinfo(found);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    // The address is read back from the socket, so the text shows the port actually bound. Port 0,
    // for example, shows the port the system chose.
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    char name[INET6_ADDRSTRLEN] = "?";
    if (bound.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&bound);
        inet_ntop(AF_INET6, &in6->sin6_addr, name, sizeof name);
        out.shown = std::string("tcp:[") + name + "]:" + std::to_string(ntohs(in6->sin6_port));
    } else {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&bound);
        inet_ntop(AF_INET, &in->sin_addr, name, sizeof name);
        out.shown = std::string("tcp:") + name + ":" + std::to_string(ntohs(in->sin_port));
    }
    out.fd = fd;
    return out;
}

}  // namespace evm
