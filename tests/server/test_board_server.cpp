// The board server with the remote board library: one board shared by several
// clients, crash and hang of the hosted library turned into result codes, the
// token, the refusals at start-up, and replies that are late or malformed.
#include "RemoteBoard.h"
#include "ServerProcess.h"
#include "SimBoardControl.h"
#include "protocol/BoardProtocol.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <thread>

using namespace servertest;

namespace {

const std::string SimLibrary = binDir() + "/Dorvak.dll";
// Same file name in another directory. The tests show this library opens with 0x0BAD, ends the
// server on a read of 0x7D, and hangs on a read of 0x7E until the release file exists.
const std::string FaultyLibrary = binDir() + "/faulty/Dorvak.dll";

class BoardServerTest : public testing::Test {
protected:
    // setenv changes the whole test process, so a variable set by one test would otherwise still
    // be set in the next.
    void SetUp() override
    {
        for (const char* name : {"EVM_BOARD_SERVER", "EVM_BOARD_TOKEN_FILE", "EVM_BOARD_TIMEOUT_MS"})
            unsetenv(name);
    }
    void useServer(const ServerProcess& server) { setenv("EVM_BOARD_SERVER", server.address().c_str(), 1); }
    std::string socketPath() const { return dir.file("board.sock"); }

    // Each test gets its own directory, which holds the socket, the trace and the token files.
    TempDir dir;
};

TEST_F(BoardServerTest, TwoClientsShareOneBoardAndOneOpening)
{
    const std::string trace = dir.file("trace");
    ServerProcess server(dir, {"--lib", SimLibrary, "--socket", socketPath()}, {{"SIMBOARD_TEST_TRACE_FILE", trace}});
    ASSERT_TRUE(server.listening()) << server.log();
    EXPECT_EQ(server.address(), "unix:" + socketPath());
    struct stat info {};
    ASSERT_EQ(stat(socketPath().c_str(), &info), 0);
    // Masking with 0777 keeps only the permission bits, so the file type bits do not affect the
    // comparison.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "only the user may reach the board";
    useServer(server);

    RemoteClient first(dir, "first"), second(dir, "second");
    ASSERT_TRUE(first.loaded() && second.loaded());
    // Loading called no entry point: an _init would have connected before dlopen returned.
    EXPECT_EQ(server.log().find("connected"), std::string::npos) << server.log();
    // Both clients get the simulated library's _init result, although the trace below shows that
    // the library was opened only once.
    EXPECT_EQ(first.open(), 0x2231);
    EXPECT_EQ(second.open(), 0x2231);

    // A value written by one client is read back by the other, which shows they share a single
    // board in the server.
    EXPECT_EQ(first.write(0x49, 0x80), 0);
    EXPECT_EQ(second.read(0x49), std::make_pair(0, 0x80));
    EXPECT_EQ(second.write(0x4A, 0x5C), 0);
    EXPECT_EQ(first.read(0x4A), std::make_pair(0, 0x5C));

    // A receiver word, high byte first, and the hosted library's own error codes.
    unsigned char word[2] = {0x12, 0x34};
    // The second client reads the word back with the bytes in the same order, first byte first.
    EXPECT_EQ(first.writeData(6, 0xE8, word, 2), 0);
    unsigned char back[2] = {};
    EXPECT_EQ(second.readData(6, 0xE8, back, 2), 0);
    EXPECT_EQ(back[0], 0x12);
    EXPECT_EQ(back[1], 0x34);
    // The simulated library's own codes come back unchanged: 0x3F is outside its address range,
    // and a null buffer is refused.
    EXPECT_EQ(first.read(0x3F).first, SIM_ERR_ADDRESS);
    EXPECT_EQ(first.readData(0, 0x40, nullptr, 1), SIM_ERR_BUFFER);
    unsigned char big[80] = {};
    // The buffer holds 80 bytes, so the count of 65 is what gets refused here, not the buffer
    // size. The count test below shows 64 is accepted.
    EXPECT_EQ(first.readData(0, 0x40, big, 65), REMOTE_ERR_COUNT);

    // One client leaving does not close the board for the other.
    EXPECT_EQ(first.close(), 0);
    // The board is still open for the second client after the first one's _close.
    EXPECT_EQ(second.read(0x49), std::make_pair(0, 0x80));

    // A third program, evmctl, on the same board.
    const Finished evmctl = runToEnd({binDir() + "/evmctl", "--lib", remoteLibrary(), "read", "0x49", "0x4A"},
                                     {{"EVM_BOARD_SERVER", server.address()}}, dir);
    EXPECT_EQ(evmctl.code, 0) << evmctl.err;
    EXPECT_EQ(evmctl.out, "0x49, 0x80\n0x4A, 0x5C\n");

    // The hosted library was opened once; the clients' _init and _close stayed in the server.
    const std::string calls = readFile(trace);
    // Each trace line is counted by its first letter. The counts show the library saw only the
    // server's single _init and none of the clients' calls.
    size_t inits = 0, closes = 0;
    std::istringstream lines(calls);
    for (std::string line; std::getline(lines, line);) {
        inits += line[0] == 'I';
        closes += line[0] == 'C';
    }
    EXPECT_EQ(inits, 1u) << calls;
    EXPECT_EQ(closes, 0u) << calls;

    // Stopping the server closes the board.
    server.kill(SIGTERM);
    EXPECT_NE(readFile(trace).find("C 0"), std::string::npos);
    EXPECT_NE(access(socketPath().c_str(), F_OK), 0) << "the socket is removed";
}

TEST_F(BoardServerTest, BusChangeAppliesOnlyToAClientAloneOnTheBoard)
{
    const std::string trace = dir.file("trace");
    ServerProcess server(dir, {"--lib", SimLibrary, "--socket", socketPath()}, {{"SIMBOARD_TEST_TRACE_FILE", trace}});
    ASSERT_TRUE(server.listening()) << server.log();
    useServer(server);
    RemoteClient first(dir, "first"), second(dir, "second");
    ASSERT_EQ(first.open(), 0x2231);
    ASSERT_EQ(second.open(), 0x2231);

    // Another client holds the board: the SPI request joins the board as it is.
    EXPECT_EQ(first.close(), 0);
    // While the second client holds the board, the SPI request reaches no library call. The trace
    // still holds only the first _init.
    EXPECT_EQ(first.open(true, 0x2231), 0x2231);
    EXPECT_EQ(readFile(trace), "I 0 0x00 0 0x00 8753\n");

    // Alone, the same request is the program's bus change: _close, then _init.
    EXPECT_EQ(second.close(), 0);
    EXPECT_EQ(first.close(), 0);
    // Once both clients have closed, the same request becomes a _close followed by a new _init,
    // which the trace shows as two more lines.
    EXPECT_EQ(first.open(true, 0x2231), 0x2231);
    EXPECT_EQ(readFile(trace), "I 0 0x00 0 0x00 8753\nC 0 0x00 0 0x00 0\nI 0 0x00 0 0x00 8753\n");
}

TEST_F(BoardServerTest, CrashOfTheHostedLibraryIsALostServerAndTheClientReconnects)
{
    auto server = std::make_unique<ServerProcess>(dir, std::vector<std::string>{"--lib", FaultyLibrary, "--socket", socketPath()});
    ASSERT_TRUE(server->listening()) << server->log();
    useServer(*server);
    RemoteClient client(dir, "client");
    // The faulty library's own _init result.
    ASSERT_EQ(client.open(), 0x0BAD);
    EXPECT_EQ(client.write(0x41, 0x17), 0);

    // Reading 0x7D makes the hosted library crash the server process. The client sees a lost
    // server, not a crash of its own.
    EXPECT_EQ(client.read(0x7D).first, REMOTE_ERR_LOST);
    const int status = server->wait();
    // (Under AddressSanitizer the crash ends the server with its report and exit code.)
    EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) != 0) << "the server, not the client, crashed";
    // No server is listening on the socket now, so the next call also reports the server as lost.
    EXPECT_EQ(client.read(0x41).first, REMOTE_ERR_LOST);

    // A new server on the same socket: the next call connects to it, and the
    // client's _init is replayed there, so the board is open without a new one.
    server = std::make_unique<ServerProcess>(dir, std::vector<std::string>{"--lib", FaultyLibrary, "--socket", socketPath()});
    ASSERT_TRUE(server->listening()) << server->log();
    // The client reconnects on this call with no open() first. The replayed _init is why the board
    // is already open.
    EXPECT_EQ(client.write(0x41, 0x18), 0);
    EXPECT_EQ(client.read(0x41), std::make_pair(0, 0x18));

    // evmctl through the same crash: communication errors, and it runs to its end.
    const Finished evmctl = runToEnd({binDir() + "/evmctl", "--lib", remoteLibrary(), "read", "0x41", "0x7D", "0x42"},
                                     {{"EVM_BOARD_SERVER", server->address()}}, dir);
    EXPECT_TRUE(evmctl.exited);
    // evmctl runs to its end: 0x41 succeeds, 0x7D crashes the new server again, and 0x42 then
    // finds no server. It exits with code 5.
    EXPECT_EQ(evmctl.code, 5) << evmctl.err;
    // A failed read prints no value; the error names the register.
    EXPECT_EQ(evmctl.out, "0x41, 0x18\n");
    EXPECT_NE(evmctl.err.find("read of 0x7D failed: RDERRD001"), std::string::npos) << evmctl.err;
    EXPECT_NE(evmctl.err.find("read of 0x42 failed: RDERRD001"), std::string::npos) << evmctl.err;
}

TEST_F(BoardServerTest, HangIsATimeOutAndTheLateReplyIsNeverTakenForTheNext)
{
    const std::string release = dir.file("release");
    ServerProcess server(dir, {"--lib", FaultyLibrary, "--socket", socketPath()},
                         {{"FAULTY_BOARD_RELEASE_FILE", release}});
    ASSERT_TRUE(server.listening()) << server.log();
    useServer(server);
    RemoteClient client(dir, "client");
    ASSERT_EQ(client.open(), 0x0BAD);
    ASSERT_EQ(client.write(0x42, 0x33), 0);

    // The variable is set between calls on the same client and takes effect on the read that
    // follows.
    setenv("EVM_BOARD_TIMEOUT_MS", "300", 1);
    // Reading 0x7E hangs the faulty library, so the client gives up after 300 ms.
    EXPECT_EQ(client.read(0x7E).first, REMOTE_ERR_TIMEOUT);
    // While the library still hangs, the next call times out as well.
    EXPECT_EQ(client.write(0x43, 0x44), REMOTE_ERR_TIMEOUT);

    // The library comes back; its late replies (0xA5 for the read) arrive first
    // and are dropped by their request ids.
    writeFile(release, "");
    setenv("EVM_BOARD_TIMEOUT_MS", "20000", 1);
    // The late replies to the 0x7E read and the 0x43 write arrive before this reply. Their request
    // ids do not match, so they are dropped and this read gets its own value.
    EXPECT_EQ(client.read(0x42), std::make_pair(0, 0x33));
    EXPECT_EQ(client.read(0x43), std::make_pair(0, 0x44)) << "the timed-out write was still carried out";
}

TEST_F(BoardServerTest, TcpTokenIsCheckedBeforeAnyCall)
{
    const std::string tokenFile = dir.file("token");
    writeFile(tokenFile, "s3cret-token\n");
    chmod(tokenFile.c_str(), 0600);
    // Port 0 lets the system pick a port. The address check below accepts any port after the fixed
    // prefix.
    ServerProcess server(dir, {"--lib", SimLibrary, "--listen", "127.0.0.1:0", "--token-file", tokenFile});
    ASSERT_TRUE(server.listening()) << server.log();
    ASSERT_EQ(server.address().rfind("tcp:127.0.0.1:", 0), 0u) << server.address();
    useServer(server);
    RemoteClient client(dir, "client");

    // With a wrong or missing token, open() still returns 0. The refusal shows up on the next call
    // as REMOTE_ERR_TOKEN.
    struct Case {
        const char* token;  // nullptr: no token file
        int initResult;
        int readResult;
    };
    const Case cases[] = {
        {nullptr, 0, REMOTE_ERR_TOKEN},
        {"s3cret-tokeN", 0, REMOTE_ERR_TOKEN},
        {"s3cret-token-and-more", 0, REMOTE_ERR_TOKEN},
        {"s3cret-token", 0x2231, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token ? c.token : "(none)");
        if (c.token) {
            // The client's file ends in "\r\n" and the server's in "\n". Only the exact token
            // succeeds, so the line end is not part of the token on either side.
            writeFile(dir.file("client-token"), std::string(c.token) + "\r\n");
            setenv("EVM_BOARD_TOKEN_FILE", dir.file("client-token").c_str(), 1);
        } else {
            unsetenv("EVM_BOARD_TOKEN_FILE");
        }
        EXPECT_EQ(client.open(), c.initResult);
        EXPECT_EQ(client.read(0x40).first, c.readResult);
    }
    const std::string log = server.log();
    // Both kinds of refusal, a missing token and a wrong one, must appear in the server's log.
    EXPECT_NE(log.find("refused: no token"), std::string::npos) << log;
    EXPECT_NE(log.find("refused: wrong token"), std::string::npos) << log;
}

TEST_F(BoardServerTest, StartUpRefusals)
{
    const std::string tokenFile = dir.file("empty-token");
    // A file with only a line end counts as no token bytes, which is the third case's refusal.
    writeFile(tokenFile, "\n");
    struct Case {
        std::vector<std::string> arguments;
        int code;
        const char* message;
    };
    // The exit codes group the refusals: 2 for usage errors, 3 for a library that cannot be
    // hosted, and 1 for a bad socket path.
    const Case cases[] = {
        {{"--listen", "0.0.0.0:0"}, 2, "needs --token-file FILE"},
        {{"--listen", "[::]:0", "--lib", SimLibrary}, 2, "needs --token-file FILE"},
        {{"--listen", "127.0.0.1:0", "--token-file", tokenFile}, 2, "must hold 1..256 bytes"},
        {{"--socket", dir.file("s"), "--lib", remoteLibrary()}, 3, "is the remote board library itself"},
        {{"--socket", dir.file("s"), "--lib", dir.file("missing.dll")}, 3, "cannot host the board library"},
        {{"--socket", tokenFile}, 1, "is not a socket"},
        {{"--frobnicate"}, 2, "unknown argument '--frobnicate'"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{binDir() + "/evm-boardd"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        // argv[1] is the first argument of each case, which is enough to tell the cases apart.
        SCOPED_TRACE(argv[1]);
        const Finished f = runToEnd(argv, {}, dir);
        EXPECT_TRUE(f.exited);
        EXPECT_EQ(f.code, c.code) << f.err;
        EXPECT_NE(f.err.find(c.message), std::string::npos) << f.err;
    }
    // The two cases using the path "s" fail on the library, and the check here shows no socket
    // file was left at that path.
    EXPECT_NE(access(dir.file("s").c_str(), F_OK), 0) << "no socket left behind";
}

TEST_F(BoardServerTest, SecondServerOnALiveSocketIsRefused)
{
    ServerProcess server(dir, {"--lib", SimLibrary, "--socket", socketPath()});
    ASSERT_TRUE(server.listening()) << server.log();
    const Finished second = runToEnd({binDir() + "/evm-boardd", "--lib", SimLibrary, "--socket", socketPath()}, {}, dir);
    // The second server exits with code 1 and leaves the first one listening.
    EXPECT_EQ(second.code, 1);
    EXPECT_NE(second.err.find("already serving"), std::string::npos) << second.err;
}

TEST_F(BoardServerTest, NoServerMeansNoBoardAndLostServer)
{
    // No server has been started, so nothing listens on this path.
    setenv("EVM_BOARD_SERVER", ("unix:" + socketPath()).c_str(), 1);
    RemoteClient client(dir, "client");
    // Opening with no server returns 0. The lost server is reported only on the later calls.
    EXPECT_EQ(client.open(), 0);
    EXPECT_EQ(client.read(0x40).first, REMOTE_ERR_LOST);
    unsigned char word[2] = {0x10, 0x00};
    EXPECT_EQ(client.writeData(6, 0xE8, word, 2), REMOTE_ERR_LOST);

    struct Case {
        const char* variable;
        const char* value;
    };
    const Case malformed[] = {
        {"EVM_BOARD_SERVER", "udp:somewhere"},
        {"EVM_BOARD_SERVER", "tcp:127.0.0.1"},
        {"EVM_BOARD_TIMEOUT_MS", "0"},
        {"EVM_BOARD_TIMEOUT_MS", "2s"},
        {"EVM_BOARD_TOKEN_FILE", "/nonexistent-evm-test/token"},
    };
    // Each pass resets the other two variables, so exactly one setting is malformed per case, and
    // the same client reads it on its next call. The cases are a scheme other than unix or tcp,
    // tcp without a port, a time-out of zero, a time-out with a unit, and a token file that does
    // not exist.
    for (const Case& c : malformed) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        setenv("EVM_BOARD_SERVER", ("unix:" + socketPath()).c_str(), 1);
        unsetenv("EVM_BOARD_TIMEOUT_MS");
        unsetenv("EVM_BOARD_TOKEN_FILE");
        setenv(c.variable, c.value, 1);
        EXPECT_EQ(client.read(0x40).first, REMOTE_ERR_SETTING);
    }
}

// A stand-in server that greets properly and then answers the first call with
// `reply` (raw bytes), to show what the client makes of a broken server.
class FakeServer {
public:
    // bind and listen run before the thread starts, so a client that connects after construction
    // finds the listener waiting.
    FakeServer(const std::string& path, std::vector<uint8_t> reply, uint16_t helloVersion = EVM_PROTO_VERSION)
    {
        m_listener = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_listener, 4);
        // The thread accepts exactly one connection. It answers the greeting, then sends `reply`
        // as raw bytes after the first request.
        m_thread = std::thread([this, reply = std::move(reply), helloVersion] {
            const int fd = accept(m_listener, nullptr, nullptr);
            uint8_t frame[EVM_PROTO_MAX_FRAME];
            EvmRequest request;
            if (!receive(fd, request))
                return close(fd), void();
            EvmReply hello{};
            hello.type = EVM_MSG_HELLO | EVM_MSG_REPLY;
            hello.id = request.id;
            hello.version = helloVersion;
            // Any version other than the protocol's own is announced with EVM_HELLO_VERSION, which
            // the client reports as REMOTE_ERR_VERSION.
            hello.status = helloVersion == EVM_PROTO_VERSION ? EVM_HELLO_OK : EVM_HELLO_VERSION;
            send(fd, frame, evm_proto_encode_reply(&hello, frame, sizeof frame), MSG_NOSIGNAL);
            if (receive(fd, request)) {
                std::vector<uint8_t> bytes = reply;
                // The reply's id (bytes 5..8) follows the request unless the case says otherwise.
                if (bytes.size() >= 9 && bytes[5] == 0xEE && bytes[6] == 0xEE)
                    for (int i = 0; i < 4; ++i)
                        bytes[5 + i] = static_cast<uint8_t>(request.id >> (8 * i));
                // An empty reply sends nothing, and the connection is then closed, which the
                // client sees as a lost server.
                send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            }
            close(fd);
        });
    }
    ~FakeServer()
    {
        // join waits for the thread, and the thread blocks in accept until a client connects. Each
        // FakeServer must therefore receive a call before it goes out of scope.
        m_thread.join();
        close(m_listener);
    }

private:
    // Bytes pile up in a fresh buffer until the protocol reports one whole frame, a framing error,
    // or a closed connection. Each call starts empty, which suits a peer that sends one request
    // and then waits.
    static bool receive(int fd, EvmRequest& request)
    {
        uint8_t buffer[EVM_PROTO_MAX_FRAME];
        size_t have = 0;
        for (;;) {
            const uint8_t* payload;
            size_t length;
            const int taken = evm_proto_take_frame(buffer, have, &payload, &length);
            if (taken > 0)
                return evm_proto_decode_request(payload, length, &request) == 0;
            if (taken < 0)
                return false;
            const ssize_t n = recv(fd, buffer + have, sizeof buffer - have, 0);
            if (n <= 0)
                return false;
            have += static_cast<size_t>(n);
        }
    }

    int m_listener = -1;
    std::thread m_thread;
};

// Frame builders for the cases: 0xEE 0xEE in the id is replaced by the request's id.
std::vector<uint8_t> frame(std::vector<uint8_t> payload)
{
    const uint32_t n = static_cast<uint32_t>(payload.size());
    std::vector<uint8_t> bytes(4 + payload.size());
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(n >> (8 * i));
    std::copy(payload.begin(), payload.end(), bytes.begin() + 4);
    return bytes;
}

TEST_F(BoardServerTest, ServerDropsBrokenClientsAndServesTheOthers)
{
    ServerProcess server(dir, {"--lib", SimLibrary, "--socket", socketPath()});
    ASSERT_TRUE(server.listening()) << server.log();
    useServer(server);
    RemoteClient good(dir, "good");
    // The good client connects before the broken ones, and the last check shows it is still served
    // after they are dropped.
    ASSERT_EQ(good.open(), 0x2231);

    EvmRequest read{};
    read.type = EVM_MSG_READ;
    read.id = 7;
    read.reg = 0x40;
    read.count = 1;
    read.dataLength = 1;
    EvmReply reply;
    {
        RawClient early(socketPath());
        early.send(read);
        // The connection is ended by the server, and the log check at the end shows the server's
        // reason for it.
        EXPECT_FALSE(early.receive(reply)) << "a call before the greeting ends the connection";
    }
    {
        RawClient oversized(socketPath());
        // The length bytes give a frame longer than the protocol's bound. The server closes the
        // connection without waiting for the rest of the frame.
        oversized.sendBytes({0x00, 0x00, 0x01, 0x00, 0x04});
        EXPECT_FALSE(oversized.receive(reply)) << "a frame beyond the bound ends the connection";
    }
    {
        RawClient twice(socketPath());
        ASSERT_TRUE(twice.greet());
        EvmRequest hello{};
        hello.type = EVM_MSG_HELLO;
        hello.version = EVM_PROTO_VERSION;
        twice.send(hello);
        EXPECT_FALSE(twice.receive(reply)) << "a second greeting ends the connection";
    }
    {
        // A count the library could write past one frame's buffer with is never passed on.
        RawClient greedy(socketPath());
        ASSERT_TRUE(greedy.greet());
        // The count is far larger than the data the frame carries. The server refuses it with
        // REMOTE_ERR_COUNT under the same id and keeps the connection open, which is why the
        // requests below still work.
        read.count = 100000;
        read.dataLength = EVM_PROTO_MAX_DATA;
        greedy.send(read);
        ASSERT_TRUE(greedy.receive(reply));
        EXPECT_EQ(reply.id, 7u);
        EXPECT_EQ(reply.result, REMOTE_ERR_COUNT);
        // Requests sent back to back are answered in order, each with its id.
        read.count = 1;
        read.dataLength = 1;
        read.id = 8;
        // The write copies the read's fields and changes only the type, id, register and data
        // byte.
        EvmRequest write = read;
        write.type = EVM_MSG_WRITE;
        write.id = 9;
        write.reg = 0x44;
        write.data[0] = 0x21;
        greedy.send(read);
        greedy.send(write);
        ASSERT_TRUE(greedy.receive(reply));
        EXPECT_EQ(reply.id, 8u);
        // 0x33 is the value the simulated library returns for 0x40.
        EXPECT_EQ(reply.data[0], 0x33);
        ASSERT_TRUE(greedy.receive(reply));
        EXPECT_EQ(reply.id, 9u);
        EXPECT_EQ(reply.type, EVM_MSG_WRITE | EVM_MSG_REPLY);
        EXPECT_EQ(reply.result, 0);
    }
    EXPECT_EQ(good.read(0x44), std::make_pair(0, 0x21)) << "the others are still served";
    const std::string log = server.log();
    EXPECT_NE(log.find("a call before the greeting"), std::string::npos) << log;
    EXPECT_NE(log.find("frame length out of bounds"), std::string::npos) << log;
}

TEST_F(BoardServerTest, MalformedRepliesAreAResultCodeOfTheirOwn)
{
    const std::string path = socketPath();
    setenv("EVM_BOARD_SERVER", ("unix:" + path).c_str(), 1);
    // A long time-out, so a reply that never comes would show up as a time-out, not as the case's
    // own code.
    setenv("EVM_BOARD_TIMEOUT_MS", "20000", 1);
    struct Case {
        const char* what;
        std::vector<uint8_t> reply;
        int result;
    };
    // Every case but the closed connection builds a valid frame header, or one with a bad length.
    // Each should map to REMOTE_ERR_MALFORMED, except that a closed connection is a lost server
    // and a well-formed reply passes its result 7 and value 0x33 through.
    const Case cases[] = {
        {"length beyond the bound", {0x00, 0x00, 0x01, 0x00, 0x84}, REMOTE_ERR_MALFORMED},
        {"length below a payload", {0x02, 0x00, 0x00, 0x00, 0x84, 0x00}, REMOTE_ERR_MALFORMED},
        {"reply of another kind", frame({0x85, 0xEE, 0xEE, 0, 0, 0, 0, 0, 0, 1, 0x33}), REMOTE_ERR_MALFORMED},
        {"unknown type", frame({0x7F, 0xEE, 0xEE, 0, 0}), REMOTE_ERR_MALFORMED},
        {"data length beyond its frame", frame({0x84, 0xEE, 0xEE, 0, 0, 0, 0, 0, 0, 9, 0x33}), REMOTE_ERR_MALFORMED},
        {"more data than asked for", frame({0x84, 0xEE, 0xEE, 0, 0, 0, 0, 0, 0, 2, 0x33, 0x34}), REMOTE_ERR_MALFORMED},
        {"connection closed instead", {}, REMOTE_ERR_LOST},
        {"a well-formed reply", frame({0x84, 0xEE, 0xEE, 0, 0, 0x07, 0, 0, 0, 1, 0x33}), 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // bind fails on a path that already exists, so each FakeServer needs the socket file
        // removed first.
        unlink(path.c_str());
        // A new client per case makes a new connection, to the FakeServer of that case.
        RemoteClient client(dir, "client");
        {
            // The FakeServer is destroyed at the end of this block, once the read has been
            // answered, so its thread has ended before the next case binds.
            FakeServer fake(path, c.reply);
            const auto [result, value] = client.read(0x40);
            EXPECT_EQ(result, c.result);
            if (result == 7) {
                EXPECT_EQ(value, 0x33);
            }
        }
    }
    {
        unlink(path.c_str());
        RemoteClient client(dir, "client");
        // The greeting announces a version one higher than the client's own.
        FakeServer fake(path, {}, EVM_PROTO_VERSION + 1);
        EXPECT_EQ(client.read(0x40).first, REMOTE_ERR_VERSION);
    }
}

}  // namespace

namespace {

TEST_F(BoardServerTest, OnlyTheWholeTokenIsAccepted)
{
    const std::string tokenFile = dir.file("token");
    writeFile(tokenFile, "s3cret-token\n");
    chmod(tokenFile.c_str(), 0600);
    ServerProcess server(dir, {"--lib", SimLibrary, "--listen", "127.0.0.1:0", "--token-file", tokenFile});
    ASSERT_TRUE(server.listening()) << server.log();
    struct Case {
        const char* what;
        std::string token;
        int status;
    };
    const Case cases[] = {
        {"a prefix", "s3cret-toke", EVM_HELLO_TOKEN},
        {"an extension", "s3cret-token-", EVM_HELLO_TOKEN},
        {"an extension by a zero byte", std::string("s3cret-token\0", 13), EVM_HELLO_TOKEN},
        {"empty", "", EVM_HELLO_TOKEN},
        {"one byte off", "s3cret-tokem", EVM_HELLO_TOKEN},
        {"one byte off at the start", "t3cret-token", EVM_HELLO_TOKEN},
        {"the token", "s3cret-token", EVM_HELLO_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient client(server.address());
        ASSERT_TRUE(client.connected());
        // hello sends the token in the greeting and returns the server's status for it.
        EXPECT_EQ(client.hello(c.token), c.status);
    }
}

// A server that greets, takes one request and then says nothing until the client
// leaves or ten time-outs have passed (when it hangs up: a client still waiting
// then gets D001, not D003).
class SilentServer {
public:
    SilentServer(const std::string& path, int timeoutMs)
    {
        m_listener = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_listener, 4);
        // The thread serves one connection. It answers the greeting, reads one more request
        // without answering it, then waits for the client to hang up, for at most ten time-outs,
        // before closing.
        m_thread = std::thread([this, timeoutMs] {
            const int fd = accept(m_listener, nullptr, nullptr);
            // The buffer holds two frames, enough for the greeting and the request if they arrive
            // together.
            uint8_t buffer[2 * EVM_PROTO_MAX_FRAME];
            size_t have = 0;
            int requests = 0;
            while (requests < 2) {
                const uint8_t* payload;
                size_t length;
                const int taken = evm_proto_take_frame(buffer, have, &payload, &length);
                if (taken > 0) {
                    EvmRequest request;
                    evm_proto_decode_request(payload, length, &request);
                    if (request.type == EVM_MSG_HELLO) {
                        EvmReply hello{};
                        hello.type = EVM_MSG_HELLO | EVM_MSG_REPLY;
                        hello.id = request.id;
                        hello.version = EVM_PROTO_VERSION;
                        uint8_t frame[EVM_PROTO_MAX_FRAME];
                        send(fd, frame, evm_proto_encode_reply(&hello, frame, sizeof frame), MSG_NOSIGNAL);
                    }
                    // The consumed frame is moved out of the buffer so the next frame starts at
                    // offset 0, where evm_proto_take_frame looks for it.
                    std::memmove(buffer, buffer + taken, have - static_cast<size_t>(taken));
                    have -= static_cast<size_t>(taken);
                    ++requests;
                    continue;
                }
                const ssize_t n = recv(fd, buffer + have, sizeof buffer - have, 0);
                if (n <= 0)
                    break;
                have += static_cast<size_t>(n);
            }
            pollfd gone{fd, POLLIN, 0};
            // With a 300 ms time-out, the wait is at most 3000 ms.
            poll(&gone, 1, 10 * timeoutMs);
            close(fd);
        });
    }
    ~SilentServer()
    {
        // The client's close in the test ends the poll early, so this join does not wait out the
        // ten time-outs.
        m_thread.join();
        close(m_listener);
    }

private:
    int m_listener = -1;
    std::thread m_thread;
};

TEST_F(BoardServerTest, ATimeOutComesAtItsDeadlineInMilliseconds)
{
    // A bound on the deadline's unit, not a measurement: the result comes no sooner
    // than the time-out, and well before ten of them.
    constexpr int TimeoutMs = 300;
    setenv("EVM_BOARD_SERVER", ("unix:" + socketPath()).c_str(), 1);
    setenv("EVM_BOARD_TIMEOUT_MS", std::to_string(TimeoutMs).c_str(), 1);
    RemoteClient client(dir, "client");
    std::chrono::microseconds took{};
    int result = 0;
    {
        SilentServer server(socketPath(), TimeoutMs);
        const auto start = std::chrono::steady_clock::now();
        result = client.read(0x40).first;
        took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        client.close();  // the server sees the client leave and ends
    }
    EXPECT_EQ(result, REMOTE_ERR_TIMEOUT);
    // (Less one millisecond: the library's clock counts whole ones.)
    EXPECT_GE(took.count(), (TimeoutMs - 1) * 1000);
    EXPECT_LT(took.count(), 10 * TimeoutMs * 1000);
}

TEST_F(BoardServerTest, AClientThatLeavesNoLongerHoldsTheBoard)
{
    const std::string trace = dir.file("trace");
    ServerProcess server(dir, {"--lib", SimLibrary, "--socket", socketPath()}, {{"SIMBOARD_TEST_TRACE_FILE", trace}});
    ASSERT_TRUE(server.listening()) << server.log();
    useServer(server);
    // The leaver connects first: the server then sees it go before the other's next request.
    auto leaver = std::make_unique<RemoteClient>(dir, "leaver");
    RemoteClient stayer(dir, "stayer");
    ASSERT_EQ(leaver->open(), 0x2231);
    ASSERT_EQ(stayer.open(), 0x2231);
    // Without a _close: the program ends, or dies.
    leaver.reset();
    EXPECT_EQ(stayer.close(), 0);
    EXPECT_EQ(stayer.open(true, 0x2231), 0x2231);
    // The server has dropped the leaver, so the stayer is alone. Its SPI request is a real bus
    // change, traced as a _close and then an _init.
    EXPECT_EQ(readFile(trace), "I 0 0x00 0 0x00 8753\nC 0 0x00 0 0x00 0\nI 0 0x00 0 0x00 8753\n")
        << "alone on the board, the bus change reopens it";
}

TEST_F(BoardServerTest, ACountOf64IsServedAnd65Refused)
{
    const std::string trace = dir.file("trace");
    ServerProcess server(dir, {"--lib", SimLibrary, "--socket", socketPath()}, {{"SIMBOARD_TEST_TRACE_FILE", trace}});
    ASSERT_TRUE(server.listening()) << server.log();
    useServer(server);

    // The server's bound, on a request the library would otherwise be given.
    RawClient raw(socketPath());
    ASSERT_TRUE(raw.greet());
    struct Case {
        int32_t count;
        bool passedOn;
    };
    // The same greeted connection is used for both counts. A count of 65 refused by the server
    // leaves the connection open for the client test that follows.
    for (const Case c : {Case{64, true}, Case{65, false}}) {
        SCOPED_TRACE(c.count);
        EvmRequest read{};
        read.type = EVM_MSG_READ;
        // The id is set to the count, so each reply can be told apart by its id.
        read.id = static_cast<uint32_t>(c.count);
        read.reg = 0x40;
        read.count = c.count;
        read.dataLength = evm_proto_transfer_bytes(c.count, 0);
        raw.send(read);
        EvmReply reply;
        ASSERT_TRUE(raw.receive(reply));
        EXPECT_EQ(reply.result == REMOTE_ERR_COUNT, !c.passedOn) << std::hex << reply.result;
        // A count that reaches the library leaves an R line with that count in the trace. A
        // refused count leaves none.
        EXPECT_EQ(readFile(trace).find("R 0 0x40 " + std::to_string(c.count) + " ") != std::string::npos, c.passedOn)
            << readFile(trace);
    }

    // The remote library's own bound.
    RemoteClient client(dir, "client");
    ASSERT_EQ(client.open(), 0x2231);
    // The buffer holds 65 bytes, so a refusal of 65 comes from the count, not from the buffer
    // size.
    unsigned char buffer[65] = {};
    // With 64, the client passes the call on. Whatever the board returns, the result is not
    // REMOTE_ERR_COUNT.
    EXPECT_NE(client.readData(0, 0x40, buffer, 64), REMOTE_ERR_COUNT);
    EXPECT_EQ(client.readData(0, 0x40, buffer, 65), REMOTE_ERR_COUNT);
    EXPECT_NE(client.writeData(0, 0x40, buffer, 64), REMOTE_ERR_COUNT);
    EXPECT_EQ(client.writeData(0, 0x40, buffer, 65), REMOTE_ERR_COUNT);
}

}  // namespace
