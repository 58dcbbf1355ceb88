#pragma once
// Test helpers for the board server: a server process of the test's own (ended
// by its pid), a child process run to its end, and a private copy of the remote
// board library (each copy is a client with a connection of its own).
#include "device/BoardEntryPoints.h"
#include "protocol/BoardProtocol.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace servertest {

inline std::string binDir() { return EVM_BIN_DIR; }
inline std::string remoteLibrary() { return binDir() + "/remote/Dorvak.dll"; }

// A temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/evm-server-test-XXXXXX";
        m_path = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

struct Finished {
    bool exited = false;  // a normal exit, not a signal
    int code = -1;
    std::string out;
    std::string err;
};

// A bound for anything a test waits for that must end: far beyond what it takes,
// there only so that a fault fails the test instead of hanging it.
constexpr int HangBoundSeconds = 30;

// Runs a program to its end with extra environment variables; its output goes
// to files in `dir`. A program still running after the hang bound is killed
// (SIGALRM: `exited` false).
inline Finished runToEnd(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
                         const TempDir& dir)
{
    const std::string outPath = dir.file("child.out"), errPath = dir.file("child.err");
    const pid_t pid = fork();
    if (pid == 0) {
        for (const auto& [name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        alarm(HangBoundSeconds);  // kept across exec
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Finished f;
    f.exited = WIFEXITED(status);
    f.code = f.exited ? WEXITSTATUS(status) : -WTERMSIG(status);
    f.out = readFile(outPath);
    f.err = readFile(errPath);
    return f;
}

// evm-boardd with the given arguments, its standard error in `dir`/server.err.
// start() waits until it says it listens (or has ended), reading its standard output.
class ServerProcess {
public:
    // `fileLimit`: the server's descriptor limit (RLIMIT_NOFILE), 0 to leave it.
    ServerProcess(const TempDir& dir, std::vector<std::string> arguments,
                  std::vector<std::pair<std::string, std::string>> env = {}, rlim_t fileLimit = 0)
        : m_errPath(dir.file("server.err"))
    {
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            // A test that dies before its destructors run leaves no server behind.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (const auto& [name, value] : env)
                setenv(name.c_str(), value.c_str(), 1);
            dup2(pipeFds[1], 1);
            const int err = open(m_errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(err, 2);
            close(pipeFds[0]);
            close(pipeFds[1]);
            if (fileLimit) {
                const rlimit limit{fileLimit, fileLimit};
                setrlimit(RLIMIT_NOFILE, &limit);
            }
            std::vector<std::string> argv{binDir() + "/evm-boardd"};
            argv.insert(argv.end(), arguments.begin(), arguments.end());
            std::vector<char*> args;
            for (auto& a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(pipeFds[1]);
        // Every socket is announced before the first client is served.
        FILE* out = fdopen(pipeFds[0], "r");
        char line[512];
        while (out && fgets(line, sizeof line, out)) {
            std::string text(line);
            if (text.rfind("listening on ", 0) == 0) {
                m_addresses.push_back(text.substr(13, text.find_last_not_of("\r\n") - 12));
                if (m_addresses.size() == expectedSockets(arguments))
                    break;
            }
        }
        m_out = out;
    }
    ~ServerProcess() { kill(); }

    // Ends the server (SIGKILL by its pid) and waits for it; returns its exit status.
    int kill(int signal = SIGKILL)
    {
        if (m_pid <= 0)
            return m_status;
        ::kill(m_pid, signal);
        return wait();
    }
    // Waits for the server to end by itself, up to the hang bound; false (and the
    // server killed) when it did not.
    bool waitForEnd()
    {
        if (m_pid <= 0)
            return true;
        const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
        pollfd ended{pidFd, POLLIN, 0};
        const bool done = pidFd >= 0 && poll(&ended, 1, HangBoundSeconds * 1000) == 1;
        if (pidFd >= 0)
            ::close(pidFd);
        if (!done)
            ::kill(m_pid, SIGKILL);
        wait();
        return done;
    }
    int pid() const { return m_pid; }
    int wait()
    {
        if (m_pid > 0) {
            waitpid(m_pid, &m_status, 0);
            m_pid = 0;
            if (m_out)
                fclose(m_out);
            m_out = nullptr;
        }
        return m_status;
    }
    bool listening() const { return !m_addresses.empty(); }
    // "unix:PATH" or "tcp:HOST:PORT", as the remote library's EVM_BOARD_SERVER takes it.
    const std::string& address(size_t index = 0) const { return m_addresses.at(index); }
    std::string log() const { return readFile(m_errPath); }

private:
    static size_t expectedSockets(const std::vector<std::string>& arguments)
    {
        bool listen = false, socket = false;
        for (const auto& a : arguments) {
            listen = listen || a == "--listen";
            socket = socket || a == "--socket";
        }
        return listen && socket ? 2 : 1;
    }

    pid_t m_pid = -1;
    int m_status = 0;
    FILE* m_out = nullptr;
    std::string m_errPath;
    std::vector<std::string> m_addresses;
};

// A client of the test's own speaking the protocol byte by byte, on a Unix socket
// (a path or "unix:PATH") or loopback TCP ("tcp:127.0.0.1:PORT"). A reply it waits
// for longer than the hang bound counts as none.
class RawClient {
public:
    explicit RawClient(const std::string& where)
    {
        if (where.rfind("tcp:", 0) == 0) {
            m_fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            const size_t colon = where.rfind(':');
            address.sin_port = htons(static_cast<uint16_t>(std::stoi(where.substr(colon + 1))));
            inet_pton(AF_INET, where.substr(4, colon - 4).c_str(), &address.sin_addr);
            m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        } else {
            const std::string path = where.rfind("unix:", 0) == 0 ? where.substr(5) : where;
            m_fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
            m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        }
        const timeval bound{HangBoundSeconds, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    }
    ~RawClient() { close(m_fd); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    bool connected() const { return m_connected; }
    void sendBytes(const std::vector<uint8_t>& bytes) { ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void send(const EvmRequest& request)
    {
        uint8_t frame[EVM_PROTO_MAX_FRAME];
        const size_t n = evm_proto_encode_request(&request, frame, sizeof frame);
        sendBytes(std::vector<uint8_t>(frame, frame + n));
    }
    // The next reply, or false when the server closed the connection.
    bool receive(EvmReply& reply)
    {
        for (;;) {
            const uint8_t* payload;
            size_t length;
            const int taken = evm_proto_take_frame(m_in.data(), m_in.size(), &payload, &length);
            if (taken > 0) {
                const bool ok = evm_proto_decode_reply(payload, length, &reply) == 0;
                m_in.erase(m_in.begin(), m_in.begin() + taken);
                return ok;
            }
            uint8_t chunk[1024];
            const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            m_in.insert(m_in.end(), chunk, chunk + n);
        }
    }
    bool greet(const std::string& token = {}) { return hello(token) == EVM_HELLO_OK; }
    // The server's answer to a hello with this token (any bytes); -1 for none.
    int hello(const std::string& token)
    {
        EvmRequest hello{};
        hello.type = EVM_MSG_HELLO;
        hello.id = 1;
        hello.version = EVM_PROTO_VERSION;
        hello.tokenLength = static_cast<uint16_t>(token.size());
        std::copy(token.begin(), token.end(), hello.token);
        send(hello);
        EvmReply reply;
        return receive(reply) ? reply.status : -1;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
    std::vector<uint8_t> m_in;
};

// A private copy of the remote board library: the loader shares one instance per
// file, and one instance holds one connection.
class RemoteClient {
public:
    using Init = int (*)(int, int*);
    using Close = int (*)();
    using Data = int (*)(int, int, unsigned char*, int);
    using Batch = int (*)(EvmBoardCall*, int, int*);
    using NoticeFd = int (*)();
    using PollNotices = int (*)(EvmBoardNotice*, int);

    RemoteClient(const TempDir& dir, const std::string& name)
    {
        const std::string copy = dir.file(name + ".dll");
        std::filesystem::copy_file(remoteLibrary(), copy, std::filesystem::copy_options::overwrite_existing);
        m_handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_handle)
            return;
        init = reinterpret_cast<Init>(dlsym(m_handle, "_init"));
        close = reinterpret_cast<Close>(dlsym(m_handle, "_close"));
        readData = reinterpret_cast<Data>(dlsym(m_handle, "_readData"));
        writeData = reinterpret_cast<Data>(dlsym(m_handle, "_writeData"));
        batchData = reinterpret_cast<Batch>(dlsym(m_handle, "_batchData"));
        noticeFd = reinterpret_cast<NoticeFd>(dlsym(m_handle, "_noticeFd"));
        pollNotices = reinterpret_cast<PollNotices>(dlsym(m_handle, "_pollNotices"));
    }
    ~RemoteClient()
    {
        if (m_handle)
            dlclose(m_handle);
    }
    bool loaded() const { return init && close && readData && writeData; }

    // _init with the program's start-up block (I2C, 0x46) or the SPI one.
    int open(bool spi = false, int handle = 0)
    {
        int config[16] = {};
        config[0] = spi ? 3 : 1;
        config[1] = spi ? 0 : 0x46;
        config[12] = 4;
        return init(handle, config);
    }
    // Codec read as the program makes it: a zeroed 10-byte buffer, count 1.
    std::pair<int, int> read(int reg)
    {
        unsigned char buffer[10] = {};
        const int result = readData(0, reg, buffer, 1);
        return {result, buffer[0]};
    }
    int write(int reg, int value)
    {
        unsigned char buffer[10] = {static_cast<unsigned char>(value)};
        return writeData(0, reg, buffer, 1);
    }

    Init init = nullptr;
    Close close = nullptr;
    Data readData = nullptr;
    Data writeData = nullptr;
    Batch batchData = nullptr;
    NoticeFd noticeFd = nullptr;
    PollNotices pollNotices = nullptr;

private:
    void* m_handle = nullptr;
};

}  // namespace servertest
