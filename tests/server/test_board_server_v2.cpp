// Protocol version 2 between evm-boardd and the remote board library: batches run
// whole and stop at their first failure, notices of one client's writes reach the
// others (never the writer, never a version 1 client, never taken for a reply), and
// each side still speaks version 1 with an older peer.
#include "RemoteBoard.h"
#include "ServerProcess.h"
#include "protocol/BoardProtocol.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <cstring>
#include <map>
#include <thread>

using namespace servertest;

namespace {

// The hosted library: a write of 0xEE fails with 0x0E0E, a read of 0x7E with 0x0102.
const std::string FixtureLibrary = binDir() + "/plainboard/Dorvak.dll";

class ServerV2 : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"EVM_BOARD_SERVER", "EVM_BOARD_TOKEN_FILE", "EVM_BOARD_TIMEOUT_MS"})
            unsetenv(name);
        setenv("EVM_BOARD_SERVER", ("unix:" + socketPath()).c_str(), 1);
    }
    std::string socketPath() const { return dir.file("board.sock"); }
    std::unique_ptr<ServerProcess> start()
    {
        return std::make_unique<ServerProcess>(dir, std::vector<std::string>{"--lib", FixtureLibrary, "--socket",
                                                                             socketPath()});
    }

    TempDir dir;
};

EvmBoardCall codec(int operation, int reg, unsigned char* buffer) { return {operation, 0, reg, 1, buffer}; }

// Waits (up to the hang bound) for the notice descriptor to be readable.
bool readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, HangBoundSeconds * 1000) == 1;
}

std::vector<EvmBoardNotice> takeNotices(RemoteClient& client)
{
    std::vector<EvmBoardNotice> out(64);
    const int n = client.pollNotices(out.data(), static_cast<int>(out.size()));
    out.resize(static_cast<size_t>(std::max(n, 0)));
    return out;
}

TEST_F(ServerV2, ABatchRunsInOrderAndStopsAtItsFirstFailure)
{
    auto server = start();
    ASSERT_TRUE(server->listening()) << server->log();
    RemoteClient client(dir, "client");
    ASSERT_TRUE(client.batchData);
    ASSERT_EQ(client.open(), 0x5A5A);

    unsigned char b[5][10] = {{0x11}, {0}, {0xEE}, {0x22}, {0}};
    EvmBoardCall calls[5] = {codec(EVM_CALL_WRITE, 0x49, b[0]), codec(EVM_CALL_READ, 0x49, b[1]),
                             codec(EVM_CALL_WRITE, 0x4A, b[2]), codec(EVM_CALL_WRITE, 0x4B, b[3]),
                             codec(EVM_CALL_READ, 0x4B, b[4])};
    int failed = -1;
    EXPECT_EQ(client.batchData(calls, 5, &failed), 0x0E0E);
    EXPECT_EQ(failed, 2);
    EXPECT_EQ(b[1][0], 0x11) << "a read's buffer comes back";
    EXPECT_EQ(client.read(0x4B), std::make_pair(0, 0)) << "the calls after the failure were not made";

    // More calls than one frame carries: several frames, the index counted across them.
    std::vector<std::array<unsigned char, 10>> buffers(600);
    std::vector<EvmBoardCall> many;
    for (int i = 0; i < 600; ++i) {
        buffers[i][0] = static_cast<unsigned char>(i == 555 ? 0xEE : i % 200);
        many.push_back(codec(EVM_CALL_WRITE, 0x40 + i % 60, buffers[i].data()));
    }
    EXPECT_EQ(client.batchData(many.data(), 555, &failed), 0);
    EXPECT_EQ(failed, 555);
    EXPECT_EQ(client.batchData(many.data(), 600, &failed), 0x0E0E);
    EXPECT_EQ(failed, 555);
    EXPECT_EQ(client.read(0x40 + 554 % 60).second, 554 % 200);
    EXPECT_EQ(client.read(0x7E).first, 0x0102);
}

TEST_F(ServerV2, NoticesReachTheOtherClientsNeverTheWriter)
{
    auto server = start();
    ASSERT_TRUE(server->listening()) << server->log();
    RemoteClient watcher(dir, "watcher"), writer(dir, "writer");
    ASSERT_EQ(watcher.open(), 0x5A5A);
    ASSERT_EQ(writer.open(), 0x5A5A);
    const int fd = watcher.noticeFd();
    ASSERT_GE(fd, 0);
    ASSERT_GE(writer.noticeFd(), 0);
    // The subscription goes without a wait; a call after it is served after it.
    EXPECT_EQ(watcher.read(0x40).first, 0);

    EXPECT_EQ(writer.write(0x49, 0x80), 0);
    EXPECT_EQ(writer.write(0x4A, 0xEE), 0x0E0E) << "a failed write is no notice";
    unsigned char b[2][10] = {{0x01}, {0x02}};
    EvmBoardCall calls[2] = {codec(EVM_CALL_WRITE, 0x4B, b[0]), codec(EVM_CALL_WRITE, 0x4C, b[1])};
    int failed = -1;
    EXPECT_EQ(writer.batchData(calls, 2, &failed), 0);
    ASSERT_TRUE(readable(fd));
    std::vector<EvmBoardNotice> got;
    while (got.size() < 3 && readable(fd)) {
        const auto more = takeNotices(watcher);
        got.insert(got.end(), more.begin(), more.end());
    }
    ASSERT_EQ(got.size(), 3u);
    const int expected[3][2] = {{0x49, 0x80}, {0x4B, 0x01}, {0x4C, 0x02}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].device, 0);
        EXPECT_EQ(got[i].reg, expected[i][0]);
        EXPECT_EQ(got[i].count, 1);
        EXPECT_EQ(got[i].data[0], expected[i][1]);
    }
    EXPECT_TRUE(takeNotices(writer).empty()) << "the writer is not told of its own writes";

    // A notice that came before this program's own write of the register is stale.
    EXPECT_EQ(writer.write(0x4D, 0x05), 0);
    ASSERT_TRUE(readable(fd));
    EXPECT_EQ(watcher.write(0x4D, 0x06), 0);
    EXPECT_TRUE(takeNotices(watcher).empty());

    // A new server: the watcher's next call connects again, and it is told that
    // notices may have been lost meanwhile.
    server->kill();
    server = start();
    ASSERT_TRUE(server->listening()) << server->log();
    EXPECT_EQ(watcher.read(0x40).first, 0);
    const auto after = takeNotices(watcher);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].count, EVM_NOTICE_LOST);
}

TEST_F(ServerV2, AVersion1ClientIsServedWithoutBatchesOrNotices)
{
    auto server = start();
    ASSERT_TRUE(server->listening()) << server->log();
    RemoteClient writer(dir, "writer");
    ASSERT_EQ(writer.open(), 0x5A5A);

    struct Offer {
        uint16_t version;
        uint8_t status;
        uint16_t answer;
    };
    for (const Offer& o : {Offer{1, EVM_HELLO_OK, 1}, Offer{2, EVM_HELLO_OK, 2}, Offer{9, EVM_HELLO_OK, 2},
                           Offer{0, EVM_HELLO_VERSION, 2}}) {
        SCOPED_TRACE(o.version);
        RawClient raw(socketPath());
        EvmRequest hello{};
        hello.type = EVM_MSG_HELLO;
        hello.id = 1;
        hello.version = o.version;
        raw.send(hello);
        EvmReply reply;
        ASSERT_TRUE(raw.receive(reply));
        EXPECT_EQ(reply.status, o.status);
        EXPECT_EQ(reply.version, o.answer);
    }

    RawClient old(socketPath());
    EvmRequest hello{};
    hello.type = EVM_MSG_HELLO;
    hello.id = 1;
    hello.version = 1;
    old.send(hello);
    EvmReply reply;
    ASSERT_TRUE(old.receive(reply));
    ASSERT_EQ(reply.version, 1);
    // Another client's write sends this one nothing: its next frame is its reply.
    EXPECT_EQ(writer.write(0x49, 0x33), 0);
    EvmRequest read{};
    read.type = EVM_MSG_READ;
    read.id = 2;
    read.reg = 0x49;
    read.count = 1;
    read.dataLength = 1;
    old.send(read);
    ASSERT_TRUE(old.receive(reply)) << "a notice would not decode as a reply";
    EXPECT_EQ(reply.id, 2u);
    EXPECT_EQ(reply.data[0], 0x33);
    // A batch is a version 2 frame: on version 1 it ends the connection.
    EvmBatchItem item{};
    item.count = 1;
    item.dataLength = 1;
    item.reg = 0x49;
    uint8_t frame[EVM_PROTO_MAX_FRAME_V2];
    const size_t n = evm_proto_encode_batch(3, &item, 1, frame, sizeof frame);
    old.sendBytes(std::vector<uint8_t>(frame, frame + n));
    EXPECT_FALSE(old.receive(reply));
    EXPECT_NE(server->log().find("malformed batch on protocol version 1"), std::string::npos) << server->log();
}

// A server that speaks version 1 alone, as evm-boardd did: a greeting offering
// another version is refused (and the connection closed, nothing after it read);
// writes of 0xEE fail. Holding its greetings, it answers one only once the frame
// after it has come too.
class Version1Server {
public:
    explicit Version1Server(const std::string& path, bool holdGreetings = false) : m_holdGreetings(holdGreetings)
    {
        m_listener = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_listener, 4);
        m_thread = std::thread([this] { serve(); });
    }
    ~Version1Server()
    {
        m_stop = true;
        shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        close(m_listener);
    }
    int connections() const { return m_connections; }
    std::vector<int> offered() const { return m_offered; }
    // The requests served, "1: hello 2" (connection, type, version offered), in order.
    std::vector<std::string> served()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_served;
    }

private:
    void serve()
    {
        while (!m_stop) {
            const int fd = accept(m_listener, nullptr, nullptr);
            if (fd < 0)
                return;
            const int connection = ++m_connections;
            std::vector<uint8_t> in;
            EvmRequest request;
            std::deque<EvmRequest> held;
            for (;;) {
                if (held.empty() && !receive(fd, in, request))
                    break;
                if (held.empty())
                    held.push_back(request);
                if (m_holdGreetings && held.front().type == EVM_MSG_HELLO && held.size() == 1) {
                    if (!receive(fd, in, request))
                        break;
                    held.push_back(request);
                }
                request = held.front();
                held.pop_front();
                {
                    static const std::map<int, std::string> names{{EVM_MSG_HELLO, "hello"}, {EVM_MSG_INIT, "init"},
                                                                  {EVM_MSG_CLOSE, "close"}, {EVM_MSG_READ, "read"},
                                                                  {EVM_MSG_WRITE, "write"}};
                    const auto name = names.find(request.type);
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_served.push_back(std::to_string(connection) + ": " +
                                       (name == names.end() ? std::to_string(request.type) : name->second) +
                                       (request.type == EVM_MSG_HELLO ? " " + std::to_string(request.version) : ""));
                }
                EvmReply reply{};
                reply.type = static_cast<uint8_t>(request.type | EVM_MSG_REPLY);
                reply.id = request.id;
                if (request.type == EVM_MSG_HELLO) {
                    m_offered.push_back(request.version);
                    reply.version = 1;
                    reply.status = request.version == 1 ? EVM_HELLO_OK : EVM_HELLO_VERSION;
                } else if (request.type == EVM_MSG_INIT) {
                    reply.result = 0x1111;
                } else if (request.type == EVM_MSG_WRITE) {
                    reply.result = request.data[0] == 0xEE ? 0x0E0E : 0;
                    if (!reply.result)
                        m_registers[request.reg] = request.data[0];
                    reply.dataLength = request.dataLength;
                    std::memcpy(reply.data, request.data, request.dataLength);
                } else if (request.type == EVM_MSG_READ) {
                    reply.dataLength = request.dataLength;
                    reply.data[0] = static_cast<uint8_t>(m_registers[request.reg]);
                } else if (request.type != EVM_MSG_CLOSE) {
                    break;  // anything else is malformed to this server
                }
                uint8_t frame[EVM_PROTO_MAX_FRAME];
                ::send(fd, frame, evm_proto_encode_reply(&reply, frame, sizeof frame), MSG_NOSIGNAL);
                if (reply.status == EVM_HELLO_VERSION)
                    break;
            }
            close(fd);
        }
    }
    static bool receive(int fd, std::vector<uint8_t>& in, EvmRequest& request)
    {
        for (;;) {
            const uint8_t* payload;
            size_t length;
            const int taken = evm_proto_take_frame(in.data(), in.size(), &payload, &length);
            if (taken > 0) {
                const bool ok = evm_proto_decode_request(payload, length, &request) == 0;
                in.erase(in.begin(), in.begin() + taken);
                return ok;
            }
            if (taken < 0)
                return false;
            uint8_t chunk[1024];
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            in.insert(in.end(), chunk, chunk + n);
        }
    }

    const bool m_holdGreetings;
    std::mutex m_mutex;
    std::vector<std::string> m_served;
    int m_listener = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::vector<int> m_offered;
    std::map<int, int> m_registers;
};

TEST_F(ServerV2, TheRemoteLibraryFallsBackToVersion1WithAnOlderServer)
{
    setenv("EVM_BOARD_TIMEOUT_MS", "20000", 1);
    Version1Server old(socketPath());
    RemoteClient client(dir, "client");
    ASSERT_EQ(client.open(), 0x1111);
    EXPECT_EQ(old.offered(), std::vector<int>({2, 1})) << "version 2 offered, then version 1 on a new connection";
    EXPECT_EQ(client.write(0x49, 0x21), 0);
    EXPECT_EQ(client.read(0x49), std::make_pair(0, 0x21));

    // A batch goes one call at a time, stopping as a batch does.
    unsigned char b[3][10] = {{0x31}, {0xEE}, {0x33}};
    EvmBoardCall calls[3] = {codec(EVM_CALL_WRITE, 0x4A, b[0]), codec(EVM_CALL_WRITE, 0x4B, b[1]),
                             codec(EVM_CALL_WRITE, 0x4C, b[2])};
    int failed = -1;
    EXPECT_EQ(client.batchData(calls, 3, &failed), 0x0E0E);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(client.read(0x4A).second, 0x31);
    EXPECT_EQ(client.read(0x4C).second, 0) << "not made after the failure";
    // Notices: a descriptor, never readable from this server, and none to take.
    const int fd = client.noticeFd();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(takeNotices(client).empty());
    EXPECT_EQ(old.connections(), 2);
    client.close();
    // The _init behind the refused greeting never ran: the server read nothing after it.
    const std::vector<std::string> served = old.served();
    ASSERT_GE(served.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(served.begin(), served.begin() + 3),
              std::vector<std::string>({"1: hello 2", "2: hello 1", "2: init"}));
    EXPECT_EQ(std::count(served.begin(), served.end(), "2: init"), 1);
}

// The _init goes right behind the greeting, without waiting for its answer: a
// server that answers a greeting only once the next frame has come still opens
// the board (after its refusal of version 2, on version 1), and evm-boardd serves
// the two frames as they come.
TEST_F(ServerV2, TheInitGoesWithTheGreetingWithoutWaitingForItsAnswer)
{
    setenv("EVM_BOARD_TIMEOUT_MS", "20000", 1);
    {
        Version1Server old(socketPath(), true);
        RemoteClient client(dir, "client");
        ASSERT_EQ(client.open(), 0x1111) << "a client waiting for the greeting's answer would time out";
        EXPECT_EQ(client.write(0x49, 0x21), 0);
        EXPECT_EQ(old.served(), std::vector<std::string>({"1: hello 2", "2: hello 1", "2: init", "2: write"}));
        client.close();
    }
    // A version 2 server (evm-boardd) takes the two frames at once, as they come.
    auto server = start();
    ASSERT_TRUE(server->listening()) << server->log();
    RemoteClient client(dir, "client2");
    ASSERT_EQ(client.open(), 0x5A5A);
    unsigned char b[2][10] = {{0x12}, {0}};
    EvmBoardCall calls[2] = {codec(EVM_CALL_WRITE, 0x49, b[0]), codec(EVM_CALL_READ, 0x49, b[1])};
    int failed = -1;
    EXPECT_EQ(client.batchData(calls, 2, &failed), 0);
    EXPECT_EQ(b[1][0], 0x12);
    EXPECT_EQ(server->log().find("before the greeting"), std::string::npos) << server->log();
    client.close();
}

}  // namespace
