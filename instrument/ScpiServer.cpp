/*
 * Runs one thread's poll loop over every client connection. Each pass rebuilds the descriptor list
 * with the signal descriptor, the listener and the runner's wake descriptor in slots 0 to 2, then
 * one slot per connection. A connection asks for POLLIN only when wantsInput allows it, and for
 * POLLOUT only while unsent output remains. For each ready connection, readFrom hands the bytes to
 * the client, serve lets the instrument run its commands into `out`, flush writes what the socket
 * takes, and serve runs once more. drop closes and releases a connection, and finished decides
 * when a closed one has nothing left.
 */
#include "instrument/ScpiServer.h"

#include <QLoggingCategory>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcScpi, "evm.scpi", QtInfoMsg)

namespace evm {

namespace {

// Formats the peer as host:port, or as [host]:port for IPv6. Any family other than AF_INET6 is
// read as IPv4.
std::string peerName(const sockaddr_storage& address)
{
    char host[INET6_ADDRSTRLEN] = "?";
    if (address.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        return std::string("[") + host + "]:" + std::to_string(ntohs(in6->sin6_port));
    }
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
}

}  // namespace

ScpiServer::ScpiServer(ScpiInstrument& instrument, ProgramRunner& runner, int listenFd, ServerLimits limits)
    : m_instrument(instrument), m_runner(runner), m_listenFd(listenFd), m_limits(limits)
{
    // recv reads straight into this buffer, so its size is the most that one read can take: 64 KiB
    // with the default limits.
    m_chunk.resize(m_limits.readChunk);
}

ScpiServer::~ScpiServer()
{
    // Each client is released from the instrument before its socket is closed, in the same order
    // drop uses.
    for (auto& [id, c] : m_connections) {
        m_instrument.release(c.client);
        ::close(c.fd);
    }
}

void ScpiServer::accept()
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // Non-blocking, so the loop never stalls here. EAGAIN, EWOULDBLOCK and EINTR are passed over
    // silently; other errors are only logged.
    const int fd = ::accept4(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            qCWarning(lcScpi).noquote() << "accept failed:" << std::strerror(errno);
        return;
    }
    const std::string peer = peerName(address);
    // The limit is checked after the connection is accepted, so a refused client is closed at once
    // rather than left waiting in the backlog. With the default of 32, the 33rd client is closed.
    if (m_connections.size() >= m_limits.maxClients) {
        qCWarning(lcScpi).noquote() << QStringLiteral("client %1 refused: already %2 clients")
                                           .arg(QString::fromStdString(peer))
                                           .arg(m_connections.size());
        ::close(fd);
        return;
    }
    int on = 1;  // one short response per query: Nagle's algorithm would hold it back
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const int id = m_nextId++;
    // The connection is keyed by its id. The client's input bound is the instrument's maxMessage.
    m_connections.try_emplace(id, fd, id, peer, m_instrument.options().maxMessage);
    qCInfo(lcScpi).noquote() << QStringLiteral("client %1 connected (%2)").arg(id).arg(QString::fromStdString(peer));
}

void ScpiServer::drop(int id, const char* why)
{
    // An id already gone is ignored, so a second drop of the same id does nothing.
    auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    qCInfo(lcScpi).noquote() << QStringLiteral("client %1 disconnected (%2)").arg(id).arg(QLatin1String(why));
    m_instrument.release(it->second.client);
    ::close(it->second.fd);
    m_connections.erase(it);
}

bool ScpiServer::readFrom(Connection& c)
{
    for (;;) {
        // One recv per call, so at most readChunk bytes reach the client. A flood is taken one
        // chunk per poll pass, and wantsInput is checked again before the next read.
        const ssize_t n = ::recv(c.fd, m_chunk.data(), m_chunk.size(), MSG_DONTWAIT);
        if (n > 0) {
            // Acknowledged at once: a client whose own Nagle holds its next short
            // command until this is acknowledged (PyVISA's write then query) would
            // otherwise wait for the delayed acknowledgement, 40 ms each time.
            int on = 1;
            setsockopt(c.fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
            c.client.receive(std::string_view(m_chunk.data(), static_cast<size_t>(n)));
            return true;
        }
        if (n == 0) {
            c.inputEnded = true;  // the client may still wait for the responses
            return true;
        }
        if (errno == EINTR)
            continue;
        // No data yet keeps the connection. Any other error returns false, and run then drops it.
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

bool ScpiServer::flush(Connection& c)
{
    while (c.sent < c.out.size()) {
        // Sends until all is out, the socket is full (EAGAIN) or an error occurs. A return of 0
        // counts as a failure.
        const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            c.sent += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        else
            return false;
    }
    // Fully sent output is cleared. A partly sent one is compacted only once its sent prefix
    // exceeds maxPendingOut, so the erase copies the rest at most once per that many bytes instead
    // of on every partial send.
    if (c.sent == c.out.size()) {
        c.out.clear();
        c.sent = 0;
    } else if (c.sent > m_limits.maxPendingOut) {
        c.out.erase(0, c.sent);
        c.sent = 0;
    }
    return true;
}

void ScpiServer::serve(Connection& c)
{
    // The bound passed is sent + maxPendingOut, measured against the whole of `out` including its
    // already-sent prefix. For example, with sent 1000 and the default limit it is 66536.
    m_instrument.serve(c.client, c.out, c.sent + m_limits.maxPendingOut);
}

bool ScpiServer::wantsInput(const Connection& c) const
{
    // Without POLLIN a client's further bytes wait in the kernel and TCP holds it back, until its
    // earlier input has run and its unsent output is below the bound.
    return !c.inputEnded && c.client.idle() && c.out.size() - c.sent < m_limits.maxPendingOut;
}

bool ScpiServer::finished(const Connection& c) const
{
    return c.inputEnded && c.client.idle() && c.out.size() == c.sent;
}

int ScpiServer::run(int signalFd)
{
    std::vector<pollfd> fds;
    std::vector<int> ids;
    for (;;) {
        fds.clear();
        ids.clear();
        // The fixed slots come first, so connection i sits at fds[3 + i], and ids holds its id at
        // index i.
        fds.push_back({signalFd, POLLIN, 0});
        fds.push_back({m_listenFd, POLLIN, 0});
        fds.push_back({m_runner.wakeFd(), POLLIN, 0});
        for (const auto& [id, c] : m_connections) {
            short events = 0;
            if (wantsInput(c))
                events |= POLLIN;
            if (c.out.size() > c.sent)
                events |= POLLOUT;
            fds.push_back({c.fd, events, 0});
            ids.push_back(id);
        }
        // The timeout is infinite, so only descriptor events wake the loop.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            qCCritical(lcScpi) << "poll failed:" << std::strerror(errno);
            return 1;
        }
        // Any readable signal ends the loop with 0, even if the read comes up short. Connections
        // still open are closed by the destructor.
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(signalFd, &info, sizeof info) == sizeof info)
                qCInfo(lcScpi).noquote() << "stopping on signal" << info.ssi_signo;
            return 0;
        }
        if (fds[1].revents & POLLIN)
            accept();
        if (fds[2].revents & POLLIN) {
            // A program's failure or end: its owner may go on past *OPC? or *WAI.
            m_instrument.takeProgramNews([this](int id) -> ScpiClient* {
                auto it = m_connections.find(id);
                return it == m_connections.end() ? nullptr : &it->second.client;
            });
        }
        for (size_t i = 0; i < ids.size(); ++i) {
            // Looked up by id rather than by position. Connections accepted during this pass have
            // no slot in fds and no entry in ids.
            auto it = m_connections.find(ids[i]);
            if (it == m_connections.end())
                continue;
            Connection& c = it->second;
            const short events = fds[3 + i].revents;
            // POLLHUP and POLLERR also trigger a read, so that recv reports the end of input or
            // the error. A read happens only while wantsInput still holds.
            if ((events & (POLLIN | POLLHUP | POLLERR)) && wantsInput(c) && !readFrom(c)) {
                drop(ids[i], "connection broken");
                continue;
            }
            // Both ways shut: no response can reach the client any more.
            if (events & (POLLERR | POLLHUP)) {
                drop(ids[i], "connection broken");
                continue;
            }
            // Runs for every connection polled, even one with no events, so news from the program
            // runner can let a waiting client go on.
            serve(c);
            if (!flush(c)) {
                drop(ids[i], "connection broken");
                continue;
            }
            // What was held back by a full output may run now that some went out.
            serve(c);
            // The input has ended, every command has run and all output is sent, so the connection
            // closes.
            if (finished(c))
                drop(ids[i], "connection closed");
        }
    }
}

}  // namespace evm
