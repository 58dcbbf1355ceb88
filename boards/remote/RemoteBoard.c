/* The remote board library; see RemoteBoard.h. One connection per process, one
 * call at a time (a lock keeps threads of the host from interleaving frames). */
#define _GNU_SOURCE
#include "RemoteBoard.h"

#include "BoardProtocol.h"
#include "SettingsFile.h"
#include "device/BoardEntryPoints.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

/* Also the name use-board.sh and evm-boardd recognise this library by. */
static const char messagePrefix[] = "Dorvak.dll (EVM remote board library)";

static pthread_mutex_t callLock = PTHREAD_MUTEX_INITIALIZER;
static int connection = -1;
static uint32_t nextId = 1;
static int timeoutMs = REMOTE_DEFAULT_TIMEOUT_MS;
static uint8_t received[2 * EVM_PROTO_MAX_FRAME_V2];
static size_t receivedLength;
/* The version the connection's greeting settled on. */
static int connectionVersion;
/* Notices: asked for by _noticeFd; kept in arrival order until _pollNotices takes
 * them. The descriptor the program watches is an epoll set of the connection and
 * an eventfd that is set while notices wait here, so it stays the same across
 * connections and is readable whichever of the two has something. */
enum { NOTICE_QUEUE = 1024 };
static int wantsNotices;
static int noticeEpoll = -1;
static int noticeEvent = -1;
static EvmBoardNotice* noticeQueue;
static size_t noticeFirst, noticeCount;
static int noticesLost;
static int everConnected;
static int peerClosed; /* the server closed its side; what it sent before is still read */
/* Of the current call: its request went out whole (a write may then have reached
 * the board, whatever came back); its server was refused for who runs it. */
static int requestSent;
static int peerRefused;
/* The last _init that found a board, until _close: replayed on a new connection,
 * so that a server started again opens the board this program was using. */
static int holdsBoard;
static int heldHandle;
static int32_t heldConfig[EVM_PROTO_CONFIG_WORDS];

/* Runs at load time in place of the C runtime's _init, which the entry point of
 * the same name replaces. Loading must not call any entry point. */
void remoteboard_on_load(void) {}

static void report(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    fprintf(stderr, "%s: %s\n", messagePrefix, text);
}

static long long nowMs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static int remainingMs(long long deadline)
{
    long long left = deadline - nowMs();
    return left < 0 ? 0 : (int)left;
}

static void disconnect(void)
{
    if (connection >= 0)
        close(connection);
    connection = -1;
    receivedLength = 0;
    peerClosed = 0;
}

/* Read at every call, before anything else, so that even a bad server setting
 * is reported within it. */
static int readTimeout(char* why, size_t size)
{
    timeoutMs = REMOTE_DEFAULT_TIMEOUT_MS;
    const char* text = getenv("EVM_BOARD_TIMEOUT_MS");
    if (!text)
        return 0;
    char* end = NULL;
    errno = 0;
    long value = strtol(text, &end, 10);
    if (errno || end == text || *end || value < 1 || value > 600000) {
        snprintf(why, size, "EVM_BOARD_TIMEOUT_MS='%s' is not a time-out in milliseconds (1..600000)", text);
        return REMOTE_ERR_SETTING;
    }
    timeoutMs = (int)value;
    return 0;
}

static int readToken(uint8_t* token, uint16_t* length, char* why, size_t size)
{
    *length = 0;
    const char* path = getenv("EVM_BOARD_TOKEN_FILE");
    if (!path)
        return 0;
    /* Read without blocking and within a bound (a FIFO or /dev/zero must not hold
     * the call past its time-out), on the heap: the host's thread may have a small stack. */
    char* buffer = malloc(EVM_SETTINGS_FILE_MAX);
    if (!buffer) {
        snprintf(why, size, "no memory to read the token file");
        return REMOTE_ERR_SETTING;
    }
    size_t n = 0;
    char reason[400];
    if (evm_read_settings_file(path, buffer, EVM_SETTINGS_FILE_MAX, &n, reason, sizeof reason) != 0) {
        snprintf(why, size, "EVM_BOARD_TOKEN_FILE refused: %s", reason);
        free(buffer);
        return REMOTE_ERR_SETTING;
    }
    /* A line end after the token is not part of it. */
    while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r' || buffer[n - 1] == ' ' || buffer[n - 1] == '\t'))
        --n;
    if (n == 0 || n > EVM_PROTO_MAX_TOKEN) {
        snprintf(why, size, "the token file %s must hold 1..%d bytes", path, EVM_PROTO_MAX_TOKEN);
        free(buffer);
        return REMOTE_ERR_SETTING;
    }
    memcpy(token, buffer, n);
    *length = (uint16_t)n;
    free(buffer);
    return 0;
}

/* Waits for `events` on the connection until the deadline: 1 ready, 0 time-out, -1 error. */
static int waitFor(short events, long long deadline)
{
    for (;;) {
        struct pollfd p = {connection, events, 0};
        int n = poll(&p, 1, remainingMs(deadline));
        if (n > 0)
            return 1;
        if (n == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

static int sendAll(const uint8_t* data, size_t size, long long deadline)
{
    while (size > 0) {
        ssize_t n = send(connection, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= (size_t)n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int ready = waitFor(POLLOUT, deadline);
            if (ready == 0)
                return REMOTE_ERR_TIMEOUT;
            if (ready < 0)
                return REMOTE_ERR_LOST;
        } else {
            return REMOTE_ERR_LOST;
        }
    }
    return 0;
}

/* Reads what is there without waiting. Returns 0, or REMOTE_ERR_LOST when the
 * connection is closed and nothing more came with it. */
static int drain(void)
{
    int got = 0;
    while (!peerClosed && receivedLength < sizeof received) {
        ssize_t n = recv(connection, received + receivedLength, sizeof received - receivedLength, MSG_DONTWAIT);
        if (n > 0) {
            receivedLength += (size_t)n;
            got = 1;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return 0;
        } else {
            peerClosed = 1;
        }
    }
    return peerClosed && !got ? REMOTE_ERR_LOST : 0;
}

/* What a call waits for: a reply of `type` with the call's id, decoded into
 * `reply`, or for a batch into `items` with the batch's outcome. */
typedef struct Awaited {
    uint32_t id;
    uint8_t type;
    EvmReply* reply;
    EvmBatchItem* items;
    uint16_t count;
    int32_t batchResult;
    uint16_t failedIndex;
    uint16_t made;
} Awaited;

static void signalNotices(void)
{
    if (noticeEvent >= 0) {
        uint64_t one = 1;
        ssize_t ignored = write(noticeEvent, &one, sizeof one);
        (void)ignored;
    }
}

/* Some notices never came: the program is to read again what it shows, and the
 * notices before that word are of no use any more. */
static void loseNotices(void)
{
    noticesLost = 1;
    noticeCount = 0;
    signalNotices();
}

static void queueNotice(const EvmBoardNotice* notice)
{
    if (!noticeQueue)
        return;
    if (noticeCount == NOTICE_QUEUE) {
        loseNotices();
    } else {
        noticeQueue[(noticeFirst + noticeCount) % NOTICE_QUEUE] = *notice;
        ++noticeCount;
    }
    signalNotices();
}

/* A write of this program's own that the board took makes older notices of the
 * same register stale: they were sent before it, and it is what the board holds. */
static void dropStaleNotices(int device, int reg)
{
    size_t kept = 0;
    for (size_t i = 0; i < noticeCount; ++i) {
        const EvmBoardNotice* n = &noticeQueue[(noticeFirst + i) % NOTICE_QUEUE];
        if (n->count >= 0 && n->device == device && n->reg == reg)
            continue;
        noticeQueue[(noticeFirst + kept) % NOTICE_QUEUE] = *n;
        ++kept;
    }
    noticeCount = kept;
}

/* One frame from the server: a notice is queued, a reply to an earlier request
 * (its caller gave up) is dropped, the awaited reply is decoded. Returns 1 for the
 * awaited reply, 0 for anything else taken in, -1 for a malformed frame. */
static int takeFrame(const uint8_t* payload, size_t length, Awaited* awaited)
{
    if (payload[0] == EVM_MSG_NOTICE) {
        static EvmNoticeItem items[EVM_PROTO_MAX_NOTICES];
        uint8_t flags = 0;
        uint16_t count = 0;
        if (connectionVersion < 2 || evm_proto_decode_notice(payload, length, &flags, items, &count) != 0)
            return -1;
        if (!wantsNotices)
            return 0;
        if (flags & EVM_NOTICE_FLAG_LOST)
            loseNotices();
        for (uint16_t i = 0; i < count; ++i) {
            EvmBoardNotice notice;
            memset(&notice, 0, sizeof notice);
            notice.device = items[i].device;
            notice.reg = items[i].reg;
            notice.count = items[i].dataLength;
            memcpy(notice.data, items[i].data, items[i].dataLength);
            queueNotice(&notice);
        }
        return 0;
    }
    if (!(payload[0] & EVM_MSG_REPLY))
        return -1;
    const uint32_t id = (uint32_t)payload[1] | ((uint32_t)payload[2] << 8) | ((uint32_t)payload[3] << 16) |
                        ((uint32_t)payload[4] << 24);
    if (!awaited || id != awaited->id)
        return 0; /* a late reply */
    if (payload[0] != (awaited->type | EVM_MSG_REPLY))
        return -1;
    if (awaited->type == EVM_MSG_BATCH) {
        uint32_t ignored;
        return evm_proto_decode_batch_reply(payload, length, awaited->count, &ignored, &awaited->batchResult,
                                            &awaited->failedIndex, &awaited->made, awaited->items) == 0
                   ? 1
                   : -1;
    }
    return evm_proto_decode_reply(payload, length, awaited->reply) == 0 ? 1 : -1;
}

/* Takes in every whole frame received so far. Returns 1 when the awaited reply
 * was among them, 0 otherwise, REMOTE_ERR_MALFORMED (connection dropped) for
 * anything malformed. */
static int takeFrames(Awaited* awaited)
{
    for (;;) {
        const uint8_t* payload;
        size_t payloadLength;
        int taken = evm_proto_take_frame_limit(received, receivedLength, EVM_PROTO_MAX_PAYLOAD_V2, &payload,
                                               &payloadLength);
        if (taken == 0)
            return 0;
        if (taken < 0) {
            disconnect();
            return REMOTE_ERR_MALFORMED;
        }
        int found = takeFrame(payload, payloadLength, awaited);
        memmove(received, received + taken, receivedLength - (size_t)taken);
        receivedLength -= (size_t)taken;
        if (found < 0) {
            disconnect();
            return REMOTE_ERR_MALFORMED;
        }
        if (found)
            return 1;
    }
}

/* Waits for the awaited reply. Replies to earlier requests, which came after
 * their caller gave up, are dropped, and notices queued, on the way. A time-out
 * keeps the connection for that reason; anything malformed or lost drops it. */
static int awaitReply(Awaited* awaited, long long deadline)
{
    for (;;) {
        int found = takeFrames(awaited);
        if (found == 1)
            return 0;
        if (found)
            return found;
        if (peerClosed) {
            disconnect();
            return REMOTE_ERR_LOST;
        }
        int ready = waitFor(POLLIN, deadline);
        if (ready == 0)
            return REMOTE_ERR_TIMEOUT;
        if (ready < 0 || drain() != 0) {
            disconnect();
            return REMOTE_ERR_LOST;
        }
    }
}

static int exchangeFrame(const uint8_t* frame, size_t size, Awaited* awaited, long long deadline)
{
    int result = sendAll(frame, size, deadline);
    if (result) {
        disconnect(); /* part of a frame may be out: the stream is no longer in step */
        return result;
    }
    requestSent = 1;
    return awaitReply(awaited, deadline);
}

static int exchange(EvmRequest* request, EvmReply* reply, long long deadline)
{
    uint8_t frame[EVM_PROTO_MAX_FRAME];
    request->id = nextId++;
    size_t size = evm_proto_encode_request(request, frame, sizeof frame);
    if (size == 0)
        return REMOTE_ERR_COUNT;
    Awaited awaited;
    memset(&awaited, 0, sizeof awaited);
    awaited.id = request->id;
    awaited.type = request->type;
    awaited.reply = reply;
    return exchangeFrame(frame, size, &awaited, deadline);
}

/* Sends a request whose reply nobody waits for (it is dropped as a late one when
 * it comes): asking for notices. (_close waits: another program's _init after it
 * must find the board left.) */
static int sendOnly(EvmRequest* request, long long deadline)
{
    uint8_t frame[EVM_PROTO_MAX_FRAME];
    request->id = nextId++;
    size_t size = evm_proto_encode_request(request, frame, sizeof frame);
    if (size == 0)
        return REMOTE_ERR_COUNT;
    int result = sendAll(frame, size, deadline);
    if (result)
        disconnect();
    return result;
}

static int subscribe(long long deadline)
{
    EvmRequest request;
    memset(&request, 0, sizeof request);
    request.type = EVM_MSG_SUBSCRIBE;
    request.flags = 1;
    return sendOnly(&request, deadline);
}

/* Sends the greeting and, when given, an _init right behind it without waiting
 * for the greeting's answer (the _init frame is valid on either version), so a
 * call can follow as soon as that answer comes: one round trip less. A server
 * that refuses the greeting reads nothing after it, so the _init never runs
 * there. Waits for the greeting's answer only. */
static int greet(EvmRequest* hello, EvmReply* reply, EvmRequest* opening, long long deadline)
{
    uint8_t frames[2 * EVM_PROTO_MAX_FRAME];
    hello->id = nextId++;
    size_t size = evm_proto_encode_request(hello, frames, sizeof frames);
    if (size == 0)
        return REMOTE_ERR_COUNT;
    if (opening) {
        opening->id = nextId++;
        size_t more = evm_proto_encode_request(opening, frames + size, sizeof frames - size);
        if (more == 0)
            return REMOTE_ERR_COUNT;
        size += more;
    }
    Awaited awaited;
    memset(&awaited, 0, sizeof awaited);
    awaited.id = hello->id;
    awaited.type = EVM_MSG_HELLO;
    awaited.reply = reply;
    return exchangeFrame(frames, size, &awaited, deadline);
}

static int openSocket(const char* server, long long deadline, char* why, size_t size)
{
    struct sockaddr_storage address;
    socklen_t addressLength = 0;
    int family;
    memset(&address, 0, sizeof address);
    if (strncmp(server, "unix:", 5) == 0) {
        struct sockaddr_un* un = (struct sockaddr_un*)&address;
        const char* path = server + 5;
        if (!*path || strlen(path) >= sizeof un->sun_path) {
            snprintf(why, size, "EVM_BOARD_SERVER='%s': the socket path is empty or too long", server);
            return REMOTE_ERR_SETTING;
        }
        un->sun_family = AF_UNIX;
        strcpy(un->sun_path, path);
        addressLength = sizeof *un;
        family = AF_UNIX;
    } else if (strncmp(server, "tcp:", 4) == 0) {
        char host[256];
        const char* hostStart = server + 4;
        const char* colon = strrchr(hostStart, ':');
        if (!colon || colon == hostStart || !colon[1] || (size_t)(colon - hostStart) >= sizeof host) {
            snprintf(why, size, "EVM_BOARD_SERVER='%s' is not tcp:HOST:PORT", server);
            return REMOTE_ERR_SETTING;
        }
        memcpy(host, hostStart, (size_t)(colon - hostStart));
        host[colon - hostStart] = '\0';
        if (host[0] == '[' && host[strlen(host) - 1] == ']') { /* [::1] */
            memmove(host, host + 1, strlen(host));
            host[strlen(host) - 1] = '\0';
        }
        struct addrinfo hints, *found = NULL;
        memset(&hints, 0, sizeof hints);
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        int error = getaddrinfo(host, colon + 1, &hints, &found);
        if (error || !found) {
            snprintf(why, size, "EVM_BOARD_SERVER='%s': %s", server, gai_strerror(error));
            return REMOTE_ERR_SETTING;
        }
        memcpy(&address, found->ai_addr, found->ai_addrlen);
        addressLength = found->ai_addrlen;
        family = found->ai_family;
        freeaddrinfo(found);
    } else {
        snprintf(why, size, "EVM_BOARD_SERVER='%s' is neither unix:PATH nor tcp:HOST:PORT", server);
        return REMOTE_ERR_SETTING;
    }

    connection = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (connection < 0) {
        snprintf(why, size, "socket: %s", strerror(errno));
        return REMOTE_ERR_LOST;
    }
    if (family != AF_UNIX) {
        int on = 1; /* one small frame per call: Nagle's algorithm would hold it back */
        setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    int connected = connect(connection, (struct sockaddr*)&address, addressLength);
    /* A Unix socket whose backlog is full says EAGAIN and is not connecting: poll
     * cannot wait for room, so the connect is tried again until the deadline. */
    while (connected != 0 && family == AF_UNIX && errno == EAGAIN && remainingMs(deadline) > 0) {
        const struct timespec step = {0, 1000 * 1000};
        nanosleep(&step, NULL);
        connected = connect(connection, (struct sockaddr*)&address, addressLength);
    }
    if (connected != 0 && family == AF_UNIX && errno == EAGAIN) {
        snprintf(why, size, "no answer from %s within %d ms", server, timeoutMs);
        disconnect();
        return REMOTE_ERR_TIMEOUT;
    }
    if (connected != 0) {
        int error = errno;
        if (error == EINPROGRESS || error == EAGAIN) {
            int ready = waitFor(POLLOUT, deadline);
            socklen_t length = sizeof error;
            if (ready == 0) {
                snprintf(why, size, "no answer from %s within %d ms", server, timeoutMs);
                disconnect();
                return REMOTE_ERR_TIMEOUT;
            }
            if (ready < 0 || getsockopt(connection, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
        }
        if (error != 0 && error != EINPROGRESS && error != EAGAIN) {
            snprintf(why, size, "cannot reach the board server %s: %s", server, strerror(error));
            disconnect();
            return REMOTE_ERR_LOST;
        }
    }
    if (family == AF_UNIX) {
        /* Anyone may serve a socket in a folder others can write to: only a server
         * run by this user or by root is told anything or believed. */
        struct ucred peer;
        socklen_t length = sizeof peer;
        if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer) {
            snprintf(why, size, "cannot tell who serves %s: %s", server, strerror(errno));
            disconnect();
            return REMOTE_ERR_LOST;
        }
        if (peer.uid != geteuid() && peer.uid != 0) {
            snprintf(why, size, "refused the board server %s: it runs as user %u, neither this user nor root", server,
                     (unsigned)peer.uid);
            peerRefused = 1;
            disconnect();
            return REMOTE_ERR_LOST;
        }
    }
    return 0;
}

/* Connects and greets the server, unless a live connection is there already.
 * The greeting offers version 2; a server that speaks only version 1 refuses it
 * and closes, and is greeted again with version 1 on a new connection. An _init
 * goes right behind the greeting: the caller's `init` (its reply in `initReply`,
 * and *initDone set), or else the replay of the board this program holds. */
static int ensureConnected(long long* deadline, char* why, size_t size, EvmRequest* init, EvmReply* initReply,
                           int* initDone)
{
    if (connection >= 0) {
        /* A server that went away since the last call is noticed here, so this
         * call goes to a new one; late replies and notices are taken in on the way. */
        if (drain() == 0 && !peerClosed && takeFrames(NULL) == 0)
            return 0;
        disconnect();
    }
    int result;
    EvmRequest hello;
    memset(&hello, 0, sizeof hello);
    hello.type = EVM_MSG_HELLO;
    if ((result = readToken(hello.token, &hello.tokenLength, why, size)) != 0)
        return result;
    char server[4200];
    const char* named = getenv("EVM_BOARD_SERVER");
    if (named && *named) {
        snprintf(server, sizeof server, "%s", named);
    } else {
        memcpy(server, "unix:", 5);
        if (evm_proto_default_socket(server + 5, sizeof server - 5) != 0) {
            snprintf(why, size, "the default socket path is too long");
            return REMOTE_ERR_SETTING;
        }
    }
    /* The token is for TCP alone: a Unix socket's server is known by its user. */
    if (strncmp(server, "tcp:", 4) != 0) {
        hello.tokenLength = 0;
        memset(hello.token, 0, sizeof hello.token);
    }
    EvmReply reply;
    EvmRequest replay;
    EvmReply replayReply;
    EvmRequest* opening = init;
    EvmReply* openingReply = initReply;
    if (!opening && holdsBoard) {
        memset(&replay, 0, sizeof replay);
        replay.type = EVM_MSG_INIT;
        replay.handle = heldHandle;
        memcpy(replay.config, heldConfig, sizeof replay.config);
        opening = &replay;
        openingReply = &replayReply;
    }
    for (int offer = EVM_PROTO_VERSION;; offer = EVM_PROTO_VERSION_1) {
        if ((result = openSocket(server, *deadline, why, size)) != 0)
            return result;
        hello.version = (uint16_t)offer;
        result = greet(&hello, &reply, opening, *deadline);
        if (result) {
            snprintf(why, size, "%s during the greeting of %s",
                     result == REMOTE_ERR_TIMEOUT ? "no reply" : "no valid reply", server);
            disconnect();
            return result;
        }
        if (reply.status == EVM_HELLO_VERSION && offer > EVM_PROTO_VERSION_1 && reply.version >= EVM_PROTO_VERSION_1 &&
            reply.version < offer) {
            disconnect(); /* an older server: it closes after refusing */
            continue;
        }
        break;
    }
    if (reply.status == EVM_HELLO_TOKEN) {
        snprintf(why, size, "the board server %s refused the token%s", server,
                 hello.tokenLength ? "" : " (none given: set EVM_BOARD_TOKEN_FILE)");
        disconnect();
        return REMOTE_ERR_TOKEN;
    }
    if (reply.status != EVM_HELLO_OK || reply.version < EVM_PROTO_VERSION_1 || reply.version > hello.version) {
        snprintf(why, size, "the board server %s speaks protocol version %u, this library %d..%d", server,
                 (unsigned)reply.version, EVM_PROTO_VERSION_1, EVM_PROTO_VERSION);
        disconnect();
        return REMOTE_ERR_VERSION;
    }
    connectionVersion = reply.version;
    if (wantsNotices && connectionVersion >= 2) {
        /* What others wrote while this program had no connection is not known. */
        if (everConnected)
            loseNotices();
        if ((result = subscribe(*deadline)) != 0)
            return result;
    }
    if (noticeEpoll >= 0) {
        struct epoll_event event = {EPOLLIN, {.fd = connection}};
        epoll_ctl(noticeEpoll, EPOLL_CTL_ADD, connection, &event);
    }
    everConnected = 1;
    if (!opening)
        return 0;
    /* The _init's answer (the server answers in order: the greeting's came first). */
    Awaited awaited;
    memset(&awaited, 0, sizeof awaited);
    awaited.id = opening->id;
    awaited.type = EVM_MSG_INIT;
    awaited.reply = openingReply;
    if ((result = awaitReply(&awaited, *deadline)) != 0) {
        if (init)
            snprintf(why, size, "%s to _init from %s", result == REMOTE_ERR_TIMEOUT ? "no reply" : "no valid reply",
                     server);
        else
            snprintf(why, size, "the board server %s did not reopen the board", server);
        return result;
    }
    if (init)
        *initDone = 1;
    return 0;
}

/* Before a call: the settings read again, then a connection within the time-out
 * (for an _init, see ensureConnected). */
static int connectForCall(long long* deadline, char* why, size_t size, EvmRequest* init, EvmReply* initReply,
                          int* initDone)
{
    int result = readTimeout(why, size);
    if (result)
        return result;
    *deadline = nowMs() + timeoutMs;
    peerRefused = 0;
    return ensureConnected(deadline, why, size, init, initReply, initDone);
}

static void explain(int result, char* why, size_t size)
{
    if (!result || why[0])
        return;
    if (result == REMOTE_ERR_TIMEOUT)
        snprintf(why, size, "no reply from the board server within %d ms", timeoutMs);
    else
        snprintf(why, size, "%s",
                 result == REMOTE_ERR_LOST ? "the board server closed the connection"
                                           : "malformed reply from the board server");
}

/* One call: connect when needed, send, wait, all within one time-out. */
static int call(EvmRequest* request, EvmReply* reply, char* why, size_t size)
{
    long long deadline;
    int initDone = 0;
    int result = connectForCall(&deadline, why, size, request->type == EVM_MSG_INIT ? request : NULL, reply, &initDone);
    if (result || initDone)
        return result;
    requestSent = 0;
    result = exchange(request, reply, deadline);
    explain(result, why, size);
    return result;
}

EXPORT int _init(int handle, int* config)
{
    pthread_mutex_lock(&callLock);
    EvmRequest request;
    EvmReply reply;
    char why[512] = "";
    memset(&request, 0, sizeof request);
    request.type = EVM_MSG_INIT;
    request.handle = handle;
    if (config)
        memcpy(request.config, config, sizeof request.config);
    /* This call opens the board itself; no replay of an earlier one first. */
    holdsBoard = 0;
    int result = call(&request, &reply, why, sizeof why);
    if (result == 0 && reply.result != 0) {
        holdsBoard = 1;
        heldHandle = reply.result;
        memcpy(heldConfig, request.config, sizeof heldConfig);
    }
    pthread_mutex_unlock(&callLock);
    if (result) {
        report("no board: %s (0x%04X)", why, (unsigned)result);
        return 0;
    }
    if (config)
        memcpy(config, reply.config, sizeof reply.config);
    return reply.result;
}

EXPORT int _close(void)
{
    pthread_mutex_lock(&callLock);
    EvmRequest request;
    EvmReply reply;
    char why[512] = "";
    memset(&request, 0, sizeof request);
    request.type = EVM_MSG_CLOSE;
    int result;
    result = call(&request, &reply, why, sizeof why);
    holdsBoard = 0;
    if (result && peerRefused)
        report("%s (0x%04X)", why, (unsigned)result);
    pthread_mutex_unlock(&callLock);
    return result ? result : reply.result;
}

/* One read or write, with the call lock held. */
static int transferLocked(uint8_t type, int device, int reg, unsigned char* buffer, int count)
{
    if (count > EVM_PROTO_MAX_DATA)
        return REMOTE_ERR_COUNT;
    EvmRequest request;
    EvmReply reply;
    char why[512] = "";
    memset(&request, 0, sizeof request);
    request.type = type;
    request.device = device;
    request.reg = reg;
    request.count = count;
    request.flags = buffer ? 0 : EVM_TRANSFER_NULL_BUFFER;
    request.dataLength = evm_proto_transfer_bytes(count, request.flags);
    if (buffer)
        memcpy(request.data, buffer, request.dataLength);
    int result = call(&request, &reply, why, sizeof why);
    if (result == 0 && reply.dataLength != request.dataLength) {
        disconnect();
        result = REMOTE_ERR_MALFORMED;
    }
    if (result && peerRefused)
        report("%s (0x%04X)", why, (unsigned)result);
    else if (result && type == EVM_MSG_WRITE && requestSent)
        /* The server had the whole request: the board may have taken the write even
         * though its answer never came. */
        report("write of device %d register 0x%02X: %s; the write may have reached the board (0x%04X)", device,
               (unsigned)reg, why, (unsigned)result);
    if (result)
        return result;
    if (buffer)
        memcpy(buffer, reply.data, reply.dataLength);
    if (type == EVM_MSG_WRITE && reply.result == 0)
        dropStaleNotices(device, reg);
    return reply.result;
}

static int transfer(uint8_t type, int device, int reg, unsigned char* buffer, int count)
{
    if (count > EVM_PROTO_MAX_DATA)
        return REMOTE_ERR_COUNT;
    pthread_mutex_lock(&callLock);
    int result = transferLocked(type, device, reg, buffer, count);
    pthread_mutex_unlock(&callLock);
    return result;
}

EXPORT int _readData(int device, int reg, unsigned char* buffer, int count)
{
    return transfer(EVM_MSG_READ, device, reg, buffer, count);
}

EXPORT int _writeData(int device, int reg, unsigned char* buffer, int count)
{
    return transfer(EVM_MSG_WRITE, device, reg, buffer, count);
}

/* Frames of a batch, with the call lock held. */
static EvmBatchItem batchItems[EVM_PROTO_MAX_BATCH];
static uint8_t batchFrame[EVM_PROTO_MAX_FRAME_V2];

/* Up to EVM_PROTO_MAX_BATCH calls as one frame, run whole by the server before any
 * other client's call. Returns 0 with *made = n, or a code with *failed (relative). */
static int batchFrameCall(EvmBoardCall* calls, int n, int* failed, char* why, size_t size)
{
    long long deadline;
    int result = connectForCall(&deadline, why, size, NULL, NULL, NULL);
    *failed = 0;
    if (result)
        return result;
    for (int i = 0; i < n; ++i) {
        EvmBatchItem* item = &batchItems[i];
        memset(item, 0, sizeof *item);
        item->operation = calls[i].operation == EVM_CALL_WRITE ? 1 : 0;
        item->flags = calls[i].buffer ? 0 : EVM_TRANSFER_NULL_BUFFER;
        item->device = calls[i].device;
        item->reg = calls[i].reg;
        item->count = calls[i].count;
        item->dataLength = evm_proto_transfer_bytes(calls[i].count, item->flags);
        if (calls[i].buffer)
            memcpy(item->data, calls[i].buffer, item->dataLength);
    }
    Awaited awaited;
    memset(&awaited, 0, sizeof awaited);
    awaited.id = nextId++;
    awaited.type = EVM_MSG_BATCH;
    awaited.items = batchItems;
    awaited.count = (uint16_t)n;
    size_t frameSize = evm_proto_encode_batch(awaited.id, batchItems, (uint16_t)n, batchFrame, sizeof batchFrame);
    if (frameSize == 0)
        return REMOTE_ERR_COUNT;
    requestSent = 0;
    result = exchangeFrame(batchFrame, frameSize, &awaited, deadline);
    explain(result, why, size);
    if (result) {
        if (requestSent)
            report("a batch of %d calls from device %d register 0x%02X: %s; its writes may have reached the board "
                   "(0x%04X)",
                   n, calls[0].device, (unsigned)calls[0].reg, why, (unsigned)result);
        return result;
    }
    for (int i = 0; i < awaited.made; ++i) {
        if (calls[i].buffer)
            memcpy(calls[i].buffer, batchItems[i].data, batchItems[i].dataLength);
        if (calls[i].operation == EVM_CALL_WRITE && (awaited.batchResult == 0 || i < awaited.failedIndex))
            dropStaleNotices(calls[i].device, calls[i].reg);
    }
    *failed = awaited.failedIndex;
    return awaited.batchResult;
}

EXPORT int _batchData(EvmBoardCall* calls, int count, int* failedIndex)
{
    if (!failedIndex || count < 0 || (count > 0 && !calls))
        return REMOTE_ERR_COUNT;
    pthread_mutex_lock(&callLock);
    int done = 0, result = 0;
    while (done < count && result == 0) {
        char why[512] = "";
        int failed = 0;
        if (calls[done].count > EVM_PROTO_MAX_DATA) {
            result = REMOTE_ERR_COUNT;
            break;
        }
        long long deadline;
        if ((result = connectForCall(&deadline, why, sizeof why, NULL, NULL, NULL)) != 0) {
            if (peerRefused)
                report("%s (0x%04X)", why, (unsigned)result);
            break;
        }
        if (connectionVersion < 2) {
            /* A version 1 server: one call at a time, stopping as a batch does. */
            const EvmBoardCall* c = &calls[done];
            result = transferLocked(c->operation == EVM_CALL_WRITE ? EVM_MSG_WRITE : EVM_MSG_READ, c->device, c->reg,
                                    c->buffer, c->count);
            if (result == 0)
                ++done;
            continue;
        }
        int n = 0;
        while (done + n < count && n < EVM_PROTO_MAX_BATCH && calls[done + n].count <= EVM_PROTO_MAX_DATA)
            ++n;
        result = batchFrameCall(calls + done, n, &failed, why, sizeof why);
        if (result) {
            done += failed;
            break;
        }
        done += n;
    }
    *failedIndex = result ? done : count;
    pthread_mutex_unlock(&callLock);
    return result;
}

/* ---- notices ---- */

EXPORT int _noticeFd(void)
{
    pthread_mutex_lock(&callLock);
    if (noticeEpoll < 0) {
        noticeQueue = calloc(NOTICE_QUEUE, sizeof *noticeQueue);
        noticeEpoll = epoll_create1(EPOLL_CLOEXEC);
        noticeEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (!noticeQueue || noticeEpoll < 0 || noticeEvent < 0) {
            free(noticeQueue);
            noticeQueue = NULL;
            if (noticeEpoll >= 0)
                close(noticeEpoll);
            if (noticeEvent >= 0)
                close(noticeEvent);
            noticeEpoll = noticeEvent = -1;
            pthread_mutex_unlock(&callLock);
            return -1;
        }
        struct epoll_event event = {EPOLLIN, {.fd = noticeEvent}};
        epoll_ctl(noticeEpoll, EPOLL_CTL_ADD, noticeEvent, &event);
        if (connection >= 0) {
            struct epoll_event onSocket = {EPOLLIN, {.fd = connection}};
            epoll_ctl(noticeEpoll, EPOLL_CTL_ADD, connection, &onSocket);
        }
    }
    if (!wantsNotices) {
        wantsNotices = 1;
        /* On a live connection the request goes now; otherwise with the next one. */
        if (connection >= 0 && connectionVersion >= 2)
            subscribe(nowMs() + timeoutMs);
    }
    const int fd = noticeEpoll;
    pthread_mutex_unlock(&callLock);
    return fd;
}

EXPORT int _pollNotices(EvmBoardNotice* out, int capacity)
{
    /* Never waits: a call under way in another thread takes notices in itself. */
    if (!out || capacity <= 0 || pthread_mutex_trylock(&callLock) != 0)
        return 0;
    if (connection >= 0) {
        drain();
        takeFrames(NULL);
        if (connection >= 0 && peerClosed && receivedLength == 0)
            disconnect(); /* the next call connects again, and says notices were lost */
    }
    int n = 0;
    if (noticesLost && n < capacity) {
        memset(&out[n], 0, sizeof out[n]);
        out[n].count = EVM_NOTICE_LOST;
        ++n;
        noticesLost = 0;
    }
    for (; n < capacity && noticeCount > 0; ++n) {
        out[n] = noticeQueue[noticeFirst];
        noticeFirst = (noticeFirst + 1) % NOTICE_QUEUE;
        --noticeCount;
    }
    if (noticeCount == 0 && !noticesLost && noticeEvent >= 0) {
        uint64_t value;
        ssize_t ignored = read(noticeEvent, &value, sizeof value);
        (void)ignored;
    }
    pthread_mutex_unlock(&callLock);
    return n;
}

/* A process that unloads the library leaves no socket behind. */
__attribute__((destructor)) static void remoteboard_on_unload(void)
{
    disconnect();
    if (noticeEpoll >= 0)
        close(noticeEpoll);
    if (noticeEvent >= 0)
        close(noticeEvent);
    free(noticeQueue);
    noticeEpoll = noticeEvent = -1;
    noticeQueue = NULL;
}
