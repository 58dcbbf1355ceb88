/*
 * Serves a SharedBoard to many clients from one thread: run polls a signalfd, the listening
 * sockets and every client, accepts newcomers, and reads frames into each client's input buffer.
 * handleFrame and handleBatch answer those frames by appending encoded replies to the client's
 * output buffer, which flush sends. A client must greet first with a version and, on TCP when a
 * token is set, the token; until it does, expireAndTimeout drops it after the greeting time-out,
 * and dropOldestStranger may drop it to make room. Successful writes queue notices for the other
 * subscribed clients, which go out at the end of each round. Log lines are rate-limited per kind
 * through LogLimiter.
 */
#include "server/BoardServer.h"

#include "server/ServerLog.h"
#include "server/protocol/BoardProtocol.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace evm {

namespace {

// A client that does not read its replies is not kept in memory without end.
constexpr size_t MaxPendingOut = 64 * 1024;
// The remote board library's own code for a count beyond what one frame carries.
constexpr int32_t CountBeyondFrame = 0xD006;
// Out of descriptors with nobody to make room: the listeners rest this long
// instead of being polled (and failing) in a busy loop.
constexpr int AcceptPauseMs = 100;
// Notices wait while a client's output is longer than this, and past this many
// waiting registers only the word that some were lost is kept.
constexpr size_t NoticeOutputBound = 16 * 1024;
constexpr size_t MaxPendingNotices = 4096;

// Monotonic milliseconds, so greeting deadlines and accept pauses do not move when the wall clock
// is set.
int64_t nowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Gives "tcp:host:port" for IPv4 and "tcp:[host]:port" for IPv6, with host left as "?" when
// inet_ntop fails; any other family gives "unix".
std::string peerName(const sockaddr_storage& address)
{
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        port = ntohs(in->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        port = ntohs(in6->sin6_port);
        return std::string("tcp:[") + host + "]:" + std::to_string(port);
    } else {
        return "unix";
    }
    return std::string("tcp:") + host + ":" + std::to_string(port);
}

}  // namespace

// Unlinks the path only while it is still a socket with the device and inode recorded for this
// listener, so a socket put there by someone else afterwards stays. lstat does not follow a
// symlink at the path, and a listener with an empty path (TCP) is skipped.
void RemoveOwnSocket(const Listener& listener)
{
    if (listener.socketPath.empty())
        return;
    struct stat info {};
    if (::lstat(listener.socketPath.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) &&
        info.st_dev == listener.socketDevice && info.st_ino == listener.socketInode)
        ::unlink(listener.socketPath.c_str());
}

// Uses a fixed one-second window, started by the first call (m_windowStart below zero). At most
// m_budget calls per window return true; the rest are counted in m_held, and the next call that is
// allowed hands that count out through `held` and resets it. Example: with a budget of 5, eight
// calls in one second give five trues and three falses, and the first call of a later window
// returns true with held 3. `held` is written only on true.
bool LogLimiter::allow(int64_t nowMs, int& held)
{
    if (m_windowStart < 0 || nowMs - m_windowStart >= 1000) {
        m_windowStart = nowMs;
        m_used = 0;
    }
    if (m_used >= m_budget) {
        ++m_held;
        return false;
    }
    ++m_used;
    held = m_held;
    m_held = 0;
    return true;
}

BoardServer::BoardServer(SharedBoard& board, std::vector<Listener> listeners, std::string token, ServerLimits limits)
    : m_board(board), m_listeners(std::move(listeners)), m_token(std::move(token)), m_limits(limits)
{
}

BoardServer::~BoardServer()
{
    for (auto& [id, client] : m_clients)
        ::close(client.fd);
    for (const Listener& listener : m_listeners) {
        ::close(listener.fd);
        RemoveOwnSocket(listener);
    }
}

void BoardServer::logRefusal(QString text)
{
    if (mayLog(Refusals, text))
        qCWarning(lcServer).noquote() << text;
}

// Appends to `text` the number of lines of this kind held back before it, so the first line that
// gets through reports the ones that did not.
bool BoardServer::mayLog(LogKind kind, QString& text)
{
    int held = 0;
    if (!m_log[kind].allow(nowMs(), held))
        return false;
    if (held > 0)
        text += QStringLiteral(" (%1 more line(s) of this kind held back)").arg(held);
    return true;
}

bool BoardServer::tokenMatches(const uint8_t* token, size_t length) const
{
    // Constant time: every byte of both padded buffers is compared, whatever
    // differs first, so the time says nothing about how much of a guess was right.
    uint8_t expected[EVM_PROTO_MAX_TOKEN] = {};
    uint8_t given[EVM_PROTO_MAX_TOKEN] = {};
    std::memcpy(expected, m_token.data(), std::min(m_token.size(), sizeof expected));
    std::memcpy(given, token, std::min(length, sizeof given));
    // A length mismatch starts the difference at 1, so a guess that matches the token's bytes but
    // has another length still fails; volatile keeps each step of the loop from being cut short.
    volatile uint8_t difference = length == m_token.size() ? 0 : 1;
    for (size_t i = 0; i < sizeof expected; ++i)
        difference = difference | static_cast<uint8_t>(expected[i] ^ given[i]);
    return difference == 0;
}

// Only clients that have not greeted are candidates. The result tells accept whether a descriptor
// or a place was freed, which decides whether it retries or turns the newcomer away.
bool BoardServer::dropOldestStranger(const char* why)
{
    // Clients are numbered in the order they came, so the first found is the oldest.
    for (auto& [id, client] : m_clients) {
        if (!client.greeted) {
            drop(id, why);
            return true;
        }
    }
    return false;
}

void BoardServer::accept(const Listener& listener, int64_t now)
{
    // At the cap, a newcomer takes the place of the oldest client that has not
    // greeted; where every client has, it is turned away at once (a lost server
    // to it, rather than a wait for its time-out).
    bool turnAway = m_clients.size() >= m_limits.maxClients &&
                    !dropOldestStranger("dropped for a newcomer: too many clients waiting to greet");
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // Non-blocking, so a recv or send on the client never stalls the single loop; close-on-exec
    // keeps the descriptor out of child processes.
    int fd = ::accept4(listener.fd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // When descriptors run out, one ungreeted client is dropped and accept is tried once more;
    // `length` is reset because accept4 overwrote it.
    if (fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) &&
        dropOldestStranger("dropped for a newcomer: out of file descriptors")) {
        length = sizeof address;
        fd = ::accept4(listener.fd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    }
    if (fd < 0) {
        const int error = errno;
        // These mean nothing is waiting or the connection went away before it was taken, so there
        // is no pause.
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED)
            return;
        // Out of descriptors (or another lasting failure): rest, serving the clients there are.
        m_acceptPausedUntil = now + AcceptPauseMs;
        QString text = QStringLiteral("accept on %1 failed: %2; serving the %3 connected client(s), accepting again "
                                      "in %4 ms")
                           .arg(QString::fromStdString(listener.name))
                           .arg(QString::fromLocal8Bit(std::strerror(error)))
                           .arg(m_clients.size())
                           .arg(AcceptPauseMs);
        if (mayLog(Resources, text))
            qCWarning(lcServer).noquote() << text;
        return;
    }
    // turnAway was decided before accept, so the connection is taken off the backlog and closed,
    // and the count in the message is the one at the cap.
    if (turnAway) {
        ::close(fd);
        QString text = QStringLiteral("connection on %1 turned away: %2 clients already (--max-clients)")
                           .arg(QString::fromStdString(listener.name))
                           .arg(m_clients.size());
        if (mayLog(Resources, text))
            qCWarning(lcServer).noquote() << text;
        return;
    }
    Client client;
    client.fd = fd;
    client.tcp = listener.tcp;
    client.connectedMs = now;
    client.peer = listener.tcp ? peerName(address) : "unix";
    if (listener.tcp) {
        int on = 1;  // one small reply per call: Nagle's algorithm would hold it back
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    // Ids rise by one per accepted client and are never reused, so id order is arrival order,
    // which dropOldestStranger relies on.
    const int id = m_nextClient++;
    QString text = QStringLiteral("client %1 connected (%2)").arg(id).arg(QString::fromStdString(client.peer));
    if (mayLog(Connections, text))
        qCInfo(lcServer).noquote() << text;
    m_clients.emplace(id, std::move(client));
}

// An unknown id is ignored, so a second drop of the same client does nothing. The board is told
// the id before the record is erased. Callers that walk m_clients move past the entry before
// calling.
void BoardServer::drop(int id, const char* why)
{
    auto it = m_clients.find(id);
    if (it == m_clients.end())
        return;
    QString text = QStringLiteral("client %1 disconnected (%2)").arg(id).arg(QLatin1String(why));
    if (mayLog(Connections, text))
        qCInfo(lcServer).noquote() << text;
    ::close(it->second.fd);
    m_board.clientGone(id);
    m_clients.erase(it);
}

// Sends what the socket takes without blocking: EINTR retries, EAGAIN leaves the rest queued, and
// a zero or any other error returns false. The sent bytes leave the front of `out`. The call also
// fails when more than MaxPendingOut stays queued: with 70 KiB queued and 4 KiB taken, 66 KiB
// remain and the client is dropped.
bool BoardServer::flush(Client& client)
{
    size_t sent = 0;
    while (sent < client.out.size()) {
        const ssize_t n = ::send(client.fd, client.out.data() + sent, client.out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        else
            return false;
    }
    client.out.erase(client.out.begin(), client.out.begin() + static_cast<std::ptrdiff_t>(sent));
    return client.out.size() <= MaxPendingOut;
}

bool BoardServer::handleBatch(int id, Client& client, const uint8_t* payload, size_t length)
{
    std::vector<EvmBatchItem> items(EVM_PROTO_MAX_BATCH);
    uint32_t requestId = 0;
    uint16_t count = 0;
    // Batches are refused on protocol version 1, so a greeting must have settled version 2 or
    // later.
    if (client.version < 2 || evm_proto_decode_batch(payload, length, &requestId, items.data(), &count) != 0) {
        logRefusal(QStringLiteral("client %1 (%2): malformed batch%3, connection closed")
                       .arg(id)
                       .arg(QString::fromStdString(client.peer))
                       .arg(client.version < 2 ? QStringLiteral(" on protocol version %1").arg(client.version)
                                               : QString()));
        return false;
    }
    // The whole batch runs before any other client's call: the server is one thread.
    int32_t result = 0;
    uint16_t made = 0;
    // Items run in order and stop at the first nonzero result. `made` is counted past the failing
    // item, so on failure it includes that item: with 5 items and the third failing, made is 3.
    for (; made < count && result == 0; ++made) {
        EvmBatchItem& item = items[made];
        // The board may fill up to `count` bytes, so each item gets a full-size zeroed buffer even
        // when it sent fewer bytes; only dataLength bytes are copied back into the item.
        uint8_t buffer[EVM_PROTO_MAX_DATA] = {};
        std::memcpy(buffer, item.data, item.dataLength);
        uint8_t* data = (item.flags & EVM_TRANSFER_NULL_BUFFER) ? nullptr : buffer;
        if (item.count > EVM_PROTO_MAX_DATA)
            result = CountBeyondFrame;
        else if (item.operation == 0)
            result = m_board.read(item.device, item.reg, data, item.count);
        else
            result = m_board.write(item.device, item.reg, data, item.count);
        // Only successful writes that had a buffer are noticed, and the notice carries the bytes
        // as the client sent them, taken before the copy back.
        if (item.operation == 1 && result == 0 && data)
            noticeWrite(id, item.device, item.reg, item.data, item.dataLength);
        std::memcpy(item.data, buffer, item.dataLength);
    }
    // A nonzero result needs at least one pass of the loop, so items[made - 1] is the failing item
    // here; an empty batch leaves the result at 0 and never reaches this.
    if (result != 0)
        qCDebug(lcServer).noquote() << QStringLiteral("client %1: batch call %2 of %3 (device %4 register 0x%5): result 0x%6")
                                           .arg(id)
                                           .arg(made)
                                           .arg(count)
                                           .arg(items[made - 1].device)
                                           .arg(items[made - 1].reg, 2, 16, QLatin1Char('0'))
                                           .arg(static_cast<uint32_t>(result), 4, 16, QLatin1Char('0'));
    std::vector<uint8_t> frame(EVM_PROTO_MAX_FRAME_V2);
    // On failure, the reply names made - 1 items as done and still carries all `made` items,
    // including the failing one.
    const size_t size = evm_proto_encode_batch_reply(requestId, result, result == 0 ? count : made - 1, items.data(),
                                                     made, frame.data(), frame.size());
    client.out.insert(client.out.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(size));
    return true;
}

// The writer gets no notice of its own write, and clients that are unsubscribed or being refused
// get none either. A client marked lost owes a full reread, so nothing more is queued for it. The
// write that finds MaxPendingNotices waiting clears the queue and marks the client lost instead of
// adding to it.
void BoardServer::noticeWrite(int writer, int32_t device, int32_t reg, const uint8_t* data, uint8_t length)
{
    EvmNoticeItem item{};
    item.device = device;
    item.reg = reg;
    item.dataLength = length;
    std::memcpy(item.data, data, length);
    for (auto& [id, client] : m_clients) {
        if (id == writer || !client.subscribed || client.closing)
            continue;
        if (client.lost)
            continue;  // everything is to be read again anyway
        if (client.pending.size() >= MaxPendingNotices) {
            client.pending.clear();
            client.lost = true;
            continue;
        }
        client.pending.push_back(item);
    }
}

// Encodes frames of up to EVM_PROTO_MAX_NOTICES items while the output stays under
// NoticeOutputBound; the bound is checked before each frame, so one frame may go past it. The lost
// flag rides only on the first frame and can go out with no items at all: a lost client with an
// empty queue gets exactly one such frame.
void BoardServer::pumpNotices(Client& client)
{
    uint8_t frame[EVM_PROTO_MAX_FRAME_V2];
    while ((client.lost || !client.pending.empty()) && client.out.size() < NoticeOutputBound) {
        const size_t n = std::min<size_t>(client.pending.size(), EVM_PROTO_MAX_NOTICES);
        const size_t size = evm_proto_encode_notice(client.lost ? EVM_NOTICE_FLAG_LOST : 0, client.pending.data(),
                                                    static_cast<uint16_t>(n), frame, sizeof frame);
        client.out.insert(client.out.end(), frame, frame + size);
        client.pending.erase(client.pending.begin(), client.pending.begin() + static_cast<std::ptrdiff_t>(n));
        client.lost = false;
    }
}

bool BoardServer::handleFrame(int id, Client& client, const uint8_t* payload, size_t length)
{
    // A batch is taken as one only after the greeting; before it, the frame goes through the
    // ordinary request decoder.
    if (payload[0] == EVM_MSG_BATCH && client.greeted)
        return handleBatch(id, client, payload, length);
    EvmRequest request;
    if (evm_proto_decode_request(payload, length, &request) != 0) {
        logRefusal(QStringLiteral("client %1 (%2): malformed request, connection closed")
                                             .arg(id)
                                             .arg(QString::fromStdString(client.peer)));
        return false;
    }
    EvmReply reply{};
    reply.type = static_cast<uint8_t>(request.type | EVM_MSG_REPLY);
    reply.id = request.id;
    // Any call before a successful greeting closes the connection without a reply.
    if (!client.greeted && request.type != EVM_MSG_HELLO) {
        logRefusal(QStringLiteral("client %1 (%2): a call before the greeting, connection closed")
                                             .arg(id)
                                             .arg(QString::fromStdString(client.peer)));
        return false;
    }
    switch (request.type) {
    case EVM_MSG_HELLO:
        reply.version = EVM_PROTO_VERSION;
        if (client.greeted) {
            logRefusal(QStringLiteral("client %1: a second greeting, connection closed").arg(id));
            return false;
        }
        // A client offers the newest version it speaks; the answer is the newest
        // both speak. Only a client older than every version served is refused.
        reply.version = std::min<uint16_t>(request.version, EVM_PROTO_VERSION);
        // A refused greeting still gets a reply naming the status and this server's version.
        // `closing` makes run send that reply and then drop the client.
        if (request.version < EVM_PROTO_VERSION_1) {
            reply.version = EVM_PROTO_VERSION;
            reply.status = EVM_HELLO_VERSION;
            client.closing = true;
            logRefusal(QStringLiteral("client %1 (%2) refused: protocol version %3, this server %4")
                                                 .arg(id)
                                                 .arg(QString::fromStdString(client.peer))
                                                 .arg(request.version)
                                                 .arg(EVM_PROTO_VERSION));
        } else if (client.tcp && !m_token.empty() && !tokenMatches(request.token, request.tokenLength)) {
            reply.status = EVM_HELLO_TOKEN;
            client.closing = true;
            logRefusal(QStringLiteral("client %1 (%2) refused: %3")
                                                 .arg(id)
                                                 .arg(QString::fromStdString(client.peer))
                                                 .arg(request.tokenLength ? QStringLiteral("wrong token")
                                                                          : QStringLiteral("no token")));
        } else {
            reply.status = EVM_HELLO_OK;
            client.greeted = true;
            // The stored version later decides the frame size bound, batches and subscriptions.
            client.version = reply.version;
        }
        break;
    case EVM_MSG_SUBSCRIBE:
        if (client.version < 2) {
            logRefusal(QStringLiteral("client %1 (%2): a version 2 request on version %3, connection closed")
                           .arg(id)
                           .arg(QString::fromStdString(client.peer))
                           .arg(client.version));
            return false;
        }
        // Bit 0 turns notices on or off; turning them off discards the queued notices and the lost
        // mark.
        client.subscribed = (request.flags & 1) != 0;
        if (!client.subscribed) {
            client.pending.clear();
            client.lost = false;
        }
        reply.status = 0;
        break;
    case EVM_MSG_INIT: {
        SharedBoard::Config config;
        // The configuration goes to the board and comes back in the reply with whatever the board
        // changed in it.
        std::copy(std::begin(request.config), std::end(request.config), config.begin());
        reply.result = m_board.init(id, request.handle, config);
        std::copy(config.begin(), config.end(), std::begin(reply.config));
        break;
    }
    case EVM_MSG_CLOSE:
        reply.result = m_board.close(id);
        break;
    case EVM_MSG_READ:
    case EVM_MSG_WRITE: {
        // The library may fill `count` bytes, so more than one frame carries is
        // never passed on: the client refuses such counts itself.
        uint8_t buffer[EVM_PROTO_MAX_DATA] = {};
        std::memcpy(buffer, request.data, request.dataLength);
        reply.dataLength = request.dataLength;
        if (request.count > EVM_PROTO_MAX_DATA) {
            reply.result = CountBeyondFrame;
        } else {
            uint8_t* data = (request.flags & EVM_TRANSFER_NULL_BUFFER) ? nullptr : buffer;
            reply.result = request.type == EVM_MSG_READ ? m_board.read(request.device, request.reg, data, request.count)
                                                        : m_board.write(request.device, request.reg, data, request.count);
            if (request.type == EVM_MSG_WRITE && reply.result == 0 && data)
                noticeWrite(id, request.device, request.reg, request.data, request.dataLength);
        }
        std::memcpy(reply.data, buffer, reply.dataLength);
        if (reply.result != 0)
            qCDebug(lcServer).noquote() << QStringLiteral("client %1: %2 device %3 register 0x%4: result 0x%5")
                                               .arg(id)
                                               .arg(request.type == EVM_MSG_READ ? "read" : "write")
                                               .arg(request.device)
                                               .arg(request.reg, 2, 16, QLatin1Char('0'))
                                               .arg(static_cast<uint32_t>(reply.result), 4, 16, QLatin1Char('0'));
        break;
    }
    }
    // Any decoded type without a case above still gets a reply that holds only its type and id.
    uint8_t frame[EVM_PROTO_MAX_FRAME];
    const size_t size = evm_proto_encode_reply(&reply, frame, sizeof frame);
    client.out.insert(client.out.end(), frame, frame + size);
    return true;
}

bool BoardServer::readFrom(int id, Client& client)
{
    uint8_t chunk[4096];
    // One recv of up to 4096 bytes per readiness event. A zero return is the peer closing, and
    // only EAGAIN, EWOULDBLOCK and EINTR count as nothing to read.
    const ssize_t n = ::recv(client.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n == 0)
        return false;
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    client.in.insert(client.in.end(), chunk, chunk + n);
    size_t used = 0;
    for (;;) {
        const uint8_t* payload = nullptr;
        size_t length = 0;
        // Larger frames only once both sides speak version 2.
        const size_t bound = client.version >= 2 ? EVM_PROTO_MAX_PAYLOAD_V2 : EVM_PROTO_MAX_PAYLOAD;
        const int taken =
            evm_proto_take_frame_limit(client.in.data() + used, client.in.size() - used, bound, &payload, &length);
        if (taken < 0) {
            logRefusal(QStringLiteral("client %1 (%2): frame length out of bounds, connection closed")
                                                 .arg(id)
                                                 .arg(QString::fromStdString(client.peer)));
            return false;
        }
        if (taken == 0)
            break;
        used += static_cast<size_t>(taken);
        if (!handleFrame(id, client, payload, length))
            return false;
        // Bytes after the refused frame stay unread, since the client is dropped once its reply is
        // out.
        if (client.closing)
            break;  // nothing more is read from a refused client
    }
    // Only whole frames are consumed; a partial frame stays at the front for the next recv.
    client.in.erase(client.in.begin(), client.in.begin() + static_cast<std::ptrdiff_t>(used));
    return true;
}

// Drops every ungreeted client past its deadline and returns the milliseconds until the earliest
// remaining deadline or the end of an accept pause, or -1 (wait without end) when there is
// neither. Example: at 1000 with a deadline at 1500 and a pause until 1100, it returns 100.
int BoardServer::expireAndTimeout(int64_t now)
{
    int64_t next = -1;
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        const int id = it->first;
        const Client& client = it->second;
        ++it;  // drop() erases the client
        if (client.greeted)
            continue;
        const int64_t deadline = client.connectedMs + m_limits.greetingTimeoutMs;
        if (deadline <= now) {
            logRefusal(QStringLiteral("client %1 (%2): no greeting within %3 ms, connection closed")
                           .arg(id)
                           .arg(QString::fromStdString(client.peer))
                           .arg(m_limits.greetingTimeoutMs));
            drop(id, "no greeting");
        } else if (next < 0 || deadline < next) {
            next = deadline;
        }
    }
    if (m_acceptPausedUntil > now && (next < 0 || m_acceptPausedUntil < next))
        next = m_acceptPausedUntil;
    return next < 0 ? -1 : static_cast<int>(next - now);
}

// Returns 0 after a signal and 1 when poll fails. The signalfd is at index 0, the listeners follow
// in order, and then the clients, whose ids are kept in `ids` at the same offsets.
int BoardServer::run(int signalFd)
{
    std::vector<pollfd> fds;
    std::vector<int> ids;
    for (;;) {
        const int64_t before = nowMs();
        const int timeout = expireAndTimeout(before);
        const bool accepting = m_acceptPausedUntil <= before;
        fds.clear();
        ids.clear();
        fds.push_back({signalFd, POLLIN, 0});
        // A resting listener is still polled (its slot keeps the indices fixed),
        // for no events.
        for (const Listener& listener : m_listeners)
            fds.push_back({listener.fd, static_cast<short>(accepting ? POLLIN : 0), 0});
        for (const auto& [id, client] : m_clients) {
            // POLLOUT is asked for only while output is queued, since a writable socket would
            // otherwise wake the loop at once.
            fds.push_back({client.fd, static_cast<short>(POLLIN | (client.out.empty() ? 0 : POLLOUT)), 0});
            ids.push_back(id);
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            qCCritical(lcServer) << "poll failed:" << std::strerror(errno);
            return 1;
        }
        // A signal ends the loop before any other event of this round is handled.
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(signalFd, &info, sizeof info) == sizeof info)
                qCInfo(lcServer).noquote() << "stopping on signal" << info.ssi_signo;
            return 0;
        }
        const int64_t now = nowMs();
        for (size_t i = 0; i < m_listeners.size(); ++i) {
            if (fds[1 + i].revents & POLLIN)
                accept(m_listeners[i], now);
        }
        const size_t first = 1 + m_listeners.size();
        for (size_t i = 0; i < ids.size(); ++i) {
            const short events = fds[first + i].revents;
            if (!events)
                continue;
            // accept may have dropped this client earlier in the round to make room, so its entry
            // is looked up again.
            auto it = m_clients.find(ids[i]);
            if (it == m_clients.end())
                continue;
            Client& client = it->second;
            // Hang-ups and errors also go through readFrom, whose recv then reports the close or
            // failure; a client being refused is no longer read.
            if ((events & (POLLIN | POLLHUP | POLLERR)) && !client.closing && !readFrom(ids[i], client)) {
                drop(ids[i], "connection closed");
                continue;
            }
            // Output is flushed after any event, not only POLLOUT, so replies made just now go out
            // without waiting for another poll.
            if (!flush(client)) {
                drop(ids[i], "not reading its replies");
                continue;
            }
            // A refused client is dropped once its reply is fully sent, or when the peer hangs up
            // before taking it.
            if (client.closing && client.out.empty())
                drop(ids[i], "refused");
            else if (client.closing && (events & (POLLHUP | POLLERR)))
                drop(ids[i], "refused");
        }
        // Notices of the writes just made go out now, not at the next poll.
        for (auto it = m_clients.begin(); it != m_clients.end();) {
            const int id = it->first;
            Client& client = it->second;
            ++it;  // drop() erases the client
            // Only clients with queued notices or a lost mark are pumped and flushed.
            if (client.pending.empty() && !client.lost)
                continue;
            pumpNotices(client);
            if (!flush(client))
                drop(id, "not reading its notices");
        }
    }
}

}  // namespace evm
