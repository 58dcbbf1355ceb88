// The board server and the remote library under attack: a Unix socket served by
// another user, socket folders others control, a flood of connections that never
// greet under a low descriptor limit, settings files that are not regular files,
// a stop while the hosted library hangs, a hosted library that calls exit().
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "RemoteBoard.h"
#include "ServerProcess.h"

using namespace servertest;

namespace {

const std::string SimLibrary = binDir() + "/Dorvak.dll";
const std::string FaultyLibrary = binDir() + "/faulty/Dorvak.dll";
// Used only when the tests run as root, as the owner of a server or folder that is not this
// user's.
constexpr uid_t Nobody = 65534;

// Each test builds its own socket path, token and timeout, so none is inherited from the shell
// that runs the tests.
class ServerHardeningTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Clearing these first means that a server address, token file or timeout set in the
        // environment cannot steer the remote library in tests that set none.
        for (const char* name : {"EVM_BOARD_SERVER", "EVM_BOARD_TOKEN_FILE", "EVM_BOARD_TIMEOUT_MS"}) unsetenv(name);
    }
    // The socket lives in the fixture's temporary folder, so tests never share a path.
    std::string socketPath() const { return dir.file("board.sock"); }

    TempDir dir;
};

// A stand-in server in a child process, as `uid` when it is not ours: it greets
// anyone and answers every read with 0x99. What it was told goes to `report`:
// "hello N" with the token's length for each greeting.
pid_t serveInvented(const std::string& path, uid_t uid, int report)
{
    // The parent waits on this pipe until the child listens, so a client started right after the
    // return never finds the path unbound.
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t pid = fork();
    // On a failed fork, pid is -1 and this branch is still taken: the write end is closed here, so
    // the read sees end of file at once and -1 is returned to the caller's ASSERT_GT.
    if (pid != 0) {
        close(ready[1]);
        char byte = 0;
        // Returns once the child writes its byte, or once the child exits early: its _exit closes
        // the last write end, and the read then returns 0.
        [[maybe_unused]] const ssize_t n = read(ready[0], &byte, 1);
        close(ready[0]);
        return pid;
    }
    // The parent's death and the alarm both end the child, so it cannot outlive the test or wait
    // forever for a client that never comes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    alarm(HangBoundSeconds);
    // The group is changed first, because after setuid to an ordinary user the process may no
    // longer change its group; the uid is used as the gid too, and a failure shows as exit status
    // 1 in the test.
    if (uid != geteuid() && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(1);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 4) != 0)
        _exit(1);
    // The ready byte is written only after bind and listen have both succeeded.
    [[maybe_unused]] ssize_t n = write(ready[1], "r", 1);
    // One connection is accepted and served until it ends; the child makes no second one.
    const int fd = accept(listener, nullptr, nullptr);
    // Two maximum frames fit, so one whole frame can wait here while part of the next one is
    // already read.
    uint8_t buffer[2 * EVM_PROTO_MAX_FRAME];
    size_t have = 0;
    for (;;) {
        const uint8_t* payload;
        size_t length;
        // A positive result is the number of bytes that one whole frame took; any other result
        // sends the loop back to recv for more bytes.
        const int taken = evm_proto_take_frame(buffer, have, &payload, &length);
        if (taken > 0) {
            EvmRequest request;
            if (evm_proto_decode_request(payload, length, &request) != 0) break;
            EvmReply reply{};
            // Every request gets a reply of its own type with the reply bit set and the same id;
            // only an init gets a nonzero result, and every data byte is 0x99, so any read returns
            // 0x99.
            reply.type = request.type | EVM_MSG_REPLY;
            reply.id = request.id;
            reply.version = EVM_PROTO_VERSION;
            reply.result = request.type == EVM_MSG_INIT ? 0x2231 : 0;
            std::memcpy(reply.config, request.config, sizeof reply.config);
            reply.dataLength = request.dataLength;
            std::memset(reply.data, 0x99, sizeof reply.data);
            // The greeting's token length is reported, so "hello 0" shows that the client greeted
            // but sent no token.
            if (request.type == EVM_MSG_HELLO) {
                char line[32];
                const int size = std::snprintf(line, sizeof line, "hello %u\n", request.tokenLength);
                n = write(report, line, static_cast<size_t>(size));
            }
            uint8_t frame[EVM_PROTO_MAX_FRAME];
            n = send(fd, frame, evm_proto_encode_reply(&reply, frame, sizeof frame), MSG_NOSIGNAL);
            // The served frame is dropped by moving the bytes after it to the front of the buffer.
            std::memmove(buffer, buffer + taken, have - static_cast<size_t>(taken));
            have -= static_cast<size_t>(taken);
            continue;
        }
        const ssize_t got = recv(fd, buffer + have, sizeof buffer - have, 0);
        if (got <= 0) break;
        have += static_cast<size_t>(got);
    }
    // Reached when the peer closes or a frame does not decode, so a client that refuses before
    // greeting leaves only "end\n".
    n = write(report, "end\n", 4);
    _exit(0);
}

TEST_F(ServerHardeningTest, AUnixSocketServedByAnotherUserIsRefusedAndNeverGetsTheToken)
{
    // A folder anyone may create sockets in, like /tmp.
    const std::string shared = dir.file("shared");
    // The mode is set again by chmod because the umask may strip bits, the sticky bit among them,
    // from the mode given to mkdir.
    ASSERT_EQ(mkdir(shared.c_str(), 01777), 0);
    chmod(shared.c_str(), 01777);
    // The other user needs to pass through the test folder to bind in the shared folder inside it.
    chmod(dir.path().c_str(), 0755);
    writeFile(dir.file("token"), "s3cret-token\n");
    setenv("EVM_BOARD_TOKEN_FILE", dir.file("token").c_str(), 1);

    struct Case {
        const char* who;
        uid_t uid;
        int result;
        int value;
        const char* told;  // what the stand-in learnt
    };
    // A refused server yields REMOTE_ERR_LOST and learns nothing but the end of the connection;
    // the accepted one answers 0x99 and still sees a greeting without a token.
    const Case cases[] = {
        {"another user", Nobody, REMOTE_ERR_LOST, 0, "end\n"},
        // The same stand-in run by this user is believed, and still gets no token:
        // that goes over TCP only.
        {"this user", geteuid(), 0, 0x99, "hello 0\nend\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        // Only root can run the child as another user, so without root that case is skipped, and
        // the skip is reported after the loop.
        if (c.uid != geteuid() && geteuid() != 0) {
            std::printf("(the other-user case needs root to run a server as another user)\n");
            continue;
        }
        const std::string path = shared + "/rig.sock";
        // A socket file left by the previous case would make the child's bind fail.
        unlink(path.c_str());
        setenv("EVM_BOARD_SERVER", ("unix:" + path).c_str(), 1);
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        const pid_t fake = serveInvented(path, c.uid, report[1]);
        // With the parent's copy of the write end closed, the read loop below ends once the child
        // exits.
        close(report[1]);
        ASSERT_GT(fake, 0);
        {
            // The client exists only in this block, so it is gone before waitpid waits for the
            // child to end.
            RemoteClient client(dir, "client");
            EXPECT_EQ(client.read(0x40), std::make_pair(c.result, c.value));
        }
        int status = 0;
        waitpid(fake, &status, 0);
        // Exit status 0 shows that the child changed its user and served to the end instead of
        // stopping at _exit(1).
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the stand-in ran as asked";
        std::string told;
        char chunk[256];
        for (ssize_t n; (n = read(report[0], chunk, sizeof chunk)) > 0;) told.append(chunk, static_cast<size_t>(n));
        close(report[0]);
        EXPECT_EQ(told, c.told);
    }
    // Skipping after the loop lets the this-user case run and be checked even without root.
    if (geteuid() != 0) GTEST_SKIP() << "the other-user case needs root (to run a stand-in server as another user)";
}

TEST_F(ServerHardeningTest, TheServerServesOnlyInAFolderOfItsUserOrRoot)
{
    struct Case {
        const char* what;
        mode_t mode;
        // Owner 0 is never applied, so root itself is not tested as an owner here.
        uid_t owner;          // 0: left as made
        const char* refusal;  // null: served
    };
    // Folders that others can write to, or that belong to another user, are refused; a sticky
    // folder open to all is served, as /tmp would be.
    const Case cases[] = {
        {"writable by all", 0777, 0, "others may write to its folder"},
        {"writable by the group", 0770, 0, "others may write to its folder"},
        {"another user's", 0700, Nobody, "neither this user nor root"},
        {"sticky, like /tmp", 01777, 0, nullptr},
        {"private", 0700, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.owner && geteuid() != 0) {
            std::printf("(skipped without root: %s)\n", c.what);
            continue;
        }
        const std::string folder = dir.file("folder");
        // Each case starts from a fresh folder, so no socket or mode from the case before remains.
        std::filesystem::remove_all(folder);
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        chmod(folder.c_str(), c.mode);
        if (c.owner) ASSERT_EQ(chown(folder.c_str(), c.owner, c.owner), 0);
        const std::string path = folder + "/board.sock";
        if (c.refusal) {
            // A refused server must exit with code 1, name the folder and the reason, and leave no
            // socket at the path.
            const Finished f = runToEnd({binDir() + "/evm-boardd", "--lib", SimLibrary, "--socket", path}, {}, dir);
            EXPECT_TRUE(f.exited);
            EXPECT_EQ(f.code, 1);
            EXPECT_NE(f.err.find(c.refusal), std::string::npos) << f.err;
            EXPECT_NE(f.err.find(folder), std::string::npos) << f.err;
            EXPECT_NE(access(path.c_str(), F_OK), 0) << "nothing was bound";
        } else {
            ServerProcess server(dir, {"--lib", SimLibrary, "--socket", path});
            EXPECT_TRUE(server.listening()) << server.log();
        }
    }
}

TEST_F(ServerHardeningTest, AStoppingServerRemovesOnlyItsOwnSocket)
{
    ServerProcess older(dir, {"--lib", SimLibrary, "--socket", socketPath()});
    ASSERT_TRUE(older.listening()) << older.log();
    // The path is taken over: the old socket removed, a newer server on it.
    ASSERT_EQ(unlink(socketPath().c_str()), 0);
    // The newer server runs with a temporary folder of its own.
    TempDir newerDir;
    ServerProcess newer(newerDir, {"--lib", SimLibrary, "--socket", socketPath()});
    ASSERT_TRUE(newer.listening()) << newer.log();

    // On SIGTERM the older server must leave the path alone, since the socket there is no longer
    // the one it bound.
    older.kill(SIGTERM);
    EXPECT_EQ(access(socketPath().c_str(), F_OK), 0) << "the newer server's socket is left alone";
    // The client opens through the newer server's address, which shows that the newer socket still
    // works.
    setenv("EVM_BOARD_SERVER", newer.address().c_str(), 1);
    RemoteClient client(dir, "client");
    EXPECT_EQ(client.open(), 0x2231);

    newer.kill(SIGTERM);
    EXPECT_NE(access(socketPath().c_str(), F_OK), 0) << "its own socket is removed";
}

// Connections that are made and then say nothing, as fast as they can be made.
std::vector<int> floodOfStrangers(const std::string& address, int count)
{
    const size_t colon = address.rfind(':');
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(colon + 1))));
    inet_pton(AF_INET, address.substr(4, colon - 4).c_str(), &to.sin_addr);
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        // The sockets are nonblocking, so connect does not wait for the handshake; its result is
        // not checked, and the descriptors are returned open so that the server keeps holding
        // them.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        fds.push_back(fd);
    }
    return fds;
}

TEST_F(ServerHardeningTest, ATokenHolderIsServedThroughAFloodOfConnectionsThatNeverGreet)
{
    const std::string tokenFile = dir.file("token");
    writeFile(tokenFile, "s3cret-token\n");
    chmod(tokenFile.c_str(), 0600);
    struct Case {
        const char* what;
        rlim_t fileLimit;
        std::vector<std::string> arguments;
    };
    // Eighty silent connections are more than either 24 descriptors or a cap of 4 clients allows,
    // so the server has to drop some of them to admit anyone new.
    const Case cases[] = {
        {"out of descriptors", 24, {}},
        {"at the cap on clients", 0, {"--max-clients", "4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir serverDir;
        std::vector<std::string> arguments{"--lib", SimLibrary, "--listen", "127.0.0.1:0", "--token-file", tokenFile};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ServerProcess server(serverDir, arguments, {}, c.fileLimit);
        ASSERT_TRUE(server.listening()) << server.log();
        setenv("EVM_BOARD_SERVER", server.address().c_str(), 1);
        setenv("EVM_BOARD_TOKEN_FILE", tokenFile.c_str(), 1);
        // A ten-second timeout gives the server time to work through the flood before a call
        // counts as failed.
        setenv("EVM_BOARD_TIMEOUT_MS", "10000", 1);

        RemoteClient before(dir, "before");
        ASSERT_EQ(before.open(), 0x2231);
        std::vector<int> flood = floodOfStrangers(server.address(), 80);
        EXPECT_EQ(before.write(0x44, 0x21), 0) << "a client already there is served";
        RemoteClient after(dir, "after");
        // The newcomer gets in only because a silent connection is dropped to make room, which the
        // "dropped for a newcomer" line in the log records.
        EXPECT_EQ(after.open(), 0x2231) << "a newcomer with the token gets in";
        EXPECT_EQ(after.read(0x44), std::make_pair(0, 0x21));
        // This connection goes into the flood list, so it is closed with the others.
        flood.push_back(floodOfStrangers(server.address(), 1).front());  // the server still accepts
        EXPECT_EQ(before.read(0x44), std::make_pair(0, 0x21));
        for (int fd : flood) close(fd);

        const std::string log = server.log();
        EXPECT_NE(log.find("dropped for a newcomer"), std::string::npos) << log;
        // Eighty refusals must not produce eighty log lines; the log has to stay under 16 KB.
        EXPECT_LT(log.size(), 16u * 1024) << "the log lines are rate-limited";
    }
}

TEST_F(ServerHardeningTest, AConnectionThatDoesNotGreetInTimeIsClosed)
{
    // With a 200 ms greeting bound, a connection that sends nothing is closed, and the log gives
    // the bound.
    ServerProcess server(dir, {"--lib", SimLibrary, "--socket", socketPath(), "--greeting-timeout", "200"});
    ASSERT_TRUE(server.listening()) << server.log();
    RawClient silent(socketPath());
    ASSERT_TRUE(silent.connected());
    EvmReply reply;
    EXPECT_FALSE(silent.receive(reply)) << "closed by the server";
    EXPECT_NE(server.log().find("no greeting within 200 ms"), std::string::npos) << server.log();
    // A client that greets stays as long as it likes.
    RawClient greeted(socketPath());
    EXPECT_TRUE(greeted.greet());
}

// Files that must never be taken for a token or a settings file.
struct SpecialFile {
    const char* what;
    std::string path;
    const char* refusal;
};

// Each kind of file is one the checks must refuse: a folder, a FIFO (where a read would block), a
// link to an endless device, a file one byte over 65536 bytes, and an empty one.
std::vector<SpecialFile> specialFiles(const TempDir& dir)
{
    const std::string folder = dir.file("a-folder"), fifo = dir.file("a-fifo"), zero = dir.file("zero-link"),
                      big = dir.file("big"), empty = dir.file("empty");
    // On a second call in the same folder these calls fail because the names already exist; that
    // failure is ignored and the same paths are returned.
    mkdir(folder.c_str(), 0700);
    mkfifo(fifo.c_str(), 0600);
    symlink("/dev/zero", zero.c_str());
    writeFile(big, std::string(64 * 1024 + 1, 'x'));
    writeFile(empty, "");
    return {
        {"a folder", folder, "is a folder, not a regular file"},
        {"a FIFO", fifo, "is a FIFO, not a regular file"},
        {"a link to /dev/zero", zero, "is a device, not a regular file"},
        {"over 64 KB", big, "is larger than 65536 bytes"},
        {"empty", empty, "must hold 1..256 bytes"},
    };
}

// The server must reject each file with exit code 2 and a single line naming the path and the
// reason.
TEST_F(ServerHardeningTest, TheServersTokenFileMustBeASmallRegularFile)
{
    for (const SpecialFile& file : specialFiles(dir)) {
        SCOPED_TRACE(file.what);
        const Finished f = runToEnd(
            {binDir() + "/evm-boardd", "--lib", SimLibrary, "--listen", "127.0.0.1:0", "--token-file", file.path}, {},
            dir);
        EXPECT_TRUE(f.exited) << "no abort, no hang";
        EXPECT_EQ(f.code, 2) << f.err;
        EXPECT_NE(f.err.find(file.path), std::string::npos) << f.err;
        EXPECT_NE(f.err.find(file.refusal), std::string::npos) << f.err;
        EXPECT_EQ(std::count(f.err.begin(), f.err.end(), '\n'), 1) << "one line: " << f.err;
    }
}

// The client reads its token through evmctl, so an abort or a hang in the library shows up as the
// way that process ended.
TEST_F(ServerHardeningTest, TheClientsTokenFileMustBeASmallRegularFile)
{
    ServerProcess server(dir, {"--lib", SimLibrary, "--socket", socketPath()});
    ASSERT_TRUE(server.listening()) << server.log();
    for (const SpecialFile& file : specialFiles(dir)) {
        SCOPED_TRACE(file.what);
        // evmctl as the client: a hang would be cut off by the bound, an abort seen.
        const Finished f = runToEnd({binDir() + "/evmctl", "--lib", remoteLibrary(), "read", "0x40"},
                                    {{"EVM_BOARD_SERVER", server.address()},
                                     {"EVM_BOARD_TOKEN_FILE", file.path},
                                     {"EVM_BOARD_TIMEOUT_MS", "2000"}},
                                    dir);
        EXPECT_TRUE(f.exited) << "no abort, no hang";
        EXPECT_NE(f.code, 0);
        EXPECT_NE(f.err.find(file.path), std::string::npos) << f.err;
        EXPECT_NE(f.err.find(file.refusal), std::string::npos) << f.err;
        // 0xD007 is the library's error code for a token file it refuses.
        EXPECT_NE(f.err.find("0xD007"), std::string::npos) << f.err;
    }
}

TEST_F(ServerHardeningTest, AStopSignalEndsTheServerWhileAHostedCallHangs)
{
    // Both stop signals must end the server the same way.
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir serverDir;
        const std::string path = serverDir.file("board.sock");
        // No release file is ever made: the hang lasts.
        ServerProcess server(serverDir, {"--lib", FaultyLibrary, "--socket", path},
                             {{"FAULTY_BOARD_RELEASE_FILE", serverDir.file("never")}});
        ASSERT_TRUE(server.listening()) << server.log();
        setenv("EVM_BOARD_SERVER", server.address().c_str(), 1);
        // The client gives up after 300 ms, while the hosted call goes on hanging inside the
        // server.
        setenv("EVM_BOARD_TIMEOUT_MS", "300", 1);
        RemoteClient client(dir, "client");
        ASSERT_EQ(client.open(), 0x0BAD);
        ASSERT_EQ(client.read(0x7E).first, REMOTE_ERR_TIMEOUT);

        ::kill(server.pid(), signal);
        // The server ends despite the hanging call, exits with status 0, logs the call that has
        // not returned, and removes its socket.
        ASSERT_TRUE(server.waitForEnd()) << "the server ended on the signal\n" << server.log();
        const int status = server.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const std::string log = server.log();
        EXPECT_NE(log.find("_readData (device 0, register 0x7E) has not returned"), std::string::npos) << log;
        EXPECT_NE(log.find("abandoned"), std::string::npos) << log;
        EXPECT_NE(access(path.c_str(), F_OK), 0) << "the socket is removed";
    }
}

// The tests rely on the faulty library ending the process on a read of register 0x7C.
TEST_F(ServerHardeningTest, AHostedLibraryThatCallsExitEndsTheServerWithAFailure)
{
    ServerProcess server(dir, {"--lib", FaultyLibrary, "--socket", socketPath()});
    ASSERT_TRUE(server.listening()) << server.log();
    setenv("EVM_BOARD_SERVER", server.address().c_str(), 1);
    RemoteClient client(dir, "client");
    ASSERT_EQ(client.open(), 0x0BAD);
    EXPECT_EQ(client.read(0x7C).first, REMOTE_ERR_LOST);
    ASSERT_TRUE(server.waitForEnd());
    const int status = server.wait();
    // The library exits with status 0, yet the server process must end with status 4, so its
    // caller sees a failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << status << "\n" << server.log();
    EXPECT_NE(server.log().find("the board library ended the process (exit status 0)"), std::string::npos)
        << server.log();
}

TEST_F(ServerHardeningTest, AWriteThatTimesOutMayHaveReachedTheBoard)
{
    // The hosted write of 0x7E hangs until this file exists.
    const std::string release = dir.file("release");
    ServerProcess server(dir, {"--lib", FaultyLibrary, "--socket", socketPath()},
                         {{"FAULTY_BOARD_RELEASE_FILE", release}});
    ASSERT_TRUE(server.listening()) << server.log();
    const Finished f = runToEnd({binDir() + "/evmctl", "--lib", remoteLibrary(), "write", "0x7E", "0x01"},
                                {{"EVM_BOARD_SERVER", server.address()}, {"EVM_BOARD_TIMEOUT_MS", "300"}}, dir);
    // The file is made only after evmctl has timed out, which lets the hanging call return and the
    // server finish.
    writeFile(release, "");
    EXPECT_TRUE(f.exited);
    EXPECT_NE(f.code, 0);
    EXPECT_NE(f.err.find("WRERRD003"), std::string::npos) << f.err;
    // A timed-out write is reported as one that may have reached the board, not as one that
    // failed.
    EXPECT_NE(f.err.find("write of device 0 register 0x7E: no reply from the board server within 300 ms; the write "
                         "may have reached the board (0xD003)"),
              std::string::npos)
        << f.err;
}

}  // namespace

namespace {

TEST_F(ServerHardeningTest, ASettingsFileThatIsNotASmallRegularFileStopsEvmctlAtOnce)
{
    // board.conf may name the remote library and its server: evmctl reads it first.
    const std::string config = dir.file("config");
    // With XDG_CONFIG_HOME set to this folder, evmctl looks for evm-controller/board.conf inside
    // it.
    std::filesystem::create_directories(config + "/evm-controller");
    const std::string file = config + "/evm-controller/board.conf";
    for (const SpecialFile& special : specialFiles(dir)) {
        // An empty settings file is valid, so the "empty" entry from specialFiles has no refusal
        // to check here.
        if (special.path == dir.file("empty")) continue;  // an empty settings file is a fine one
        SCOPED_TRACE(special.what);
        std::filesystem::remove(file);
        // board.conf is made a link, so the check has to apply to the file the link points to, not
        // to the link itself.
        ASSERT_EQ(symlink(special.path.c_str(), file.c_str()), 0);
        const Finished f = runToEnd({binDir() + "/evmctl", "read", "0x40"}, {{"XDG_CONFIG_HOME", config}}, dir);
        EXPECT_TRUE(f.exited) << "no abort, no hang";
        // A bad settings file stops evmctl with exit code 3 before it does anything else, and the
        // message names the settings file's path.
        EXPECT_EQ(f.code, 3) << f.err;
        EXPECT_NE(f.err.find("the settings file " + file), std::string::npos) << f.err;
        EXPECT_NE(f.err.find(special.refusal), std::string::npos) << f.err;
    }
}

}  // namespace
