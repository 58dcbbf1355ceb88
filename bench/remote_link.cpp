// The remote board over a slow link: a delay line of our own on loopback TCP
// (each byte held DELAY ms in each direction) between the remote board library
// and evm-boardd hosting the simulated board. Measures, through the delay line
// and directly:
//   - a 1,000-line register script run by evmctl (process start to end),
//   - evmctl dump (61 reads; process start, connecting included, to end),
//   - one write at a time, as a library without batches makes them (per write),
//   - how long after a write's start another client's notice descriptor wakes,
//   - the window's bring-up as board time: the session's bringUp (load, _init,
//     the start-up read) and its request for notices, as the window makes them.
// Usage: bench_remote_link [DELAY_MS=15] [RUNS=5]. The kernel answers TCP's own
// handshake at once, so a connection's first round trip is not delayed here.
#include "core/BoardSession.h"
#include "device/BoardEntryPoints.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Each program and library the bench starts is found under this folder: evm-boardd, evmctl, the
// simulated board Dorvak.dll, and the remote library under remote/.
const std::string Bin = EVM_BIN_DIR;

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Binding port 0 lets the kernel choose a free loopback port. getsockname then reads that port
// back into `port`, so the caller can hand it on.
int listenLoopback(int& port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 64);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    return fd;
}

// TCP_NODELAY sends each small request at once instead of letting Nagle's algorithm hold it, which
// would add to every round trip being measured. A refused connection closes the socket and returns
// -1.
int connectLoopback(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// One direction of the delay line: what `from` sends reaches `to` `delay` later.
void delayedCopy(int from, int to, std::chrono::milliseconds delay)
{
    // This state is shared between the receiving loop below and the sender thread, always under
    // `m`. `held` keeps the chunks in arrival order, each with the time it may leave.
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::pair<Clock::time_point, std::vector<uint8_t>>> held;
    bool ended = false;
    // The lock is dropped while the sender sleeps, so recv can keep queueing during the delay.
    // Chunks leave in queue order, which keeps the byte stream in order.
    std::thread sender([&] {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            cv.wait(lock, [&] { return ended || !held.empty(); });
            // The sender stops only when the end has been seen and nothing is held, so bytes still
            // queued at the peer's close are delivered.
            if (held.empty() && ended)
                break;
            auto [due, bytes] = std::move(held.front());
            held.pop_front();
            lock.unlock();
            std::this_thread::sleep_until(due);
            ::send(to, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            lock.lock();
        }
        // Shutting down the write side passes the end of the stream on, so the other side's reader
        // sees it as well.
        shutdown(to, SHUT_WR);
    });
    uint8_t chunk[65536];
    for (;;) {
        // Each chunk is due at arrival plus the delay. A chunk received at 100 ms with a 15 ms
        // delay is sent at 115 ms. A result of 0 or less (peer closed, or error) ends this
        // direction.
        const ssize_t n = recv(from, chunk, sizeof chunk, 0);
        std::lock_guard<std::mutex> lock(m);
        if (n <= 0) {
            ended = true;
            cv.notify_all();
            break;
        }
        held.emplace_back(Clock::now() + delay, std::vector<uint8_t>(chunk, chunk + n));
        cv.notify_all();
    }
    // Joining the sender means the function returns only after every held chunk has been sent. The
    // caller's close therefore never cuts off bytes still in flight.
    sender.join();
}

// The proxy accepts clients until accept fails. Each client gets a detached thread that opens its
// own upstream connection and runs both directions. The sockets are closed only once both
// directions have ended.
void runProxy(int listener, int upstreamPort, std::chrono::milliseconds delay)
{
    for (;;) {
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        int on = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::thread([client, upstreamPort, delay] {
            const int server = connectLoopback(upstreamPort);
            if (server < 0)
                return close(client), void();
            std::thread up([&] { delayedCopy(client, server, delay); });
            delayedCopy(server, client, delay);
            up.join();
            close(client);
            close(server);
        }).detach();
    }
}

// The server's stdout goes to a pipe. Its lines are read until the "listening on" line gives the
// port it chose. If no such line comes, `port` stays 0. PDEATHSIG kills the server if this process
// dies first.
pid_t startServer(int& port)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        execl((Bin + "/evm-boardd").c_str(), "evm-boardd", "--lib", (Bin + "/Dorvak.dll").c_str(), "--listen",
              "127.0.0.1:0", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    FILE* out = fdopen(pipeFds[0], "r");
    char line[256];
    port = 0;
    while (out && fgets(line, sizeof line, out))
        if (std::sscanf(line, "listening on tcp:127.0.0.1:%d", &port) == 1)
            break;
    return pid;
}

// The time runs from before fork to the child's exit, so process start and connecting are
// included. A non-zero exit is only reported, and its time is still returned.
double runEvmctl(const std::vector<std::string>& args)
{
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        std::vector<std::string> argv{Bin + "/evmctl", "--lib", Bin + "/remote/Dorvak.dll"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        for (auto& a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        execv(raw[0], raw.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "evmctl %s ended with status %d\n", args[0].c_str(), status);
    return msSince(start);
}

// The vector is taken by copy, so the caller's order is kept. For an even count this gives the
// upper middle value: with four values it is the third smallest.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A private copy of the remote library: one connection per copy.
struct Client {
    explicit Client(const std::string& copy)
    {
        std::filesystem::copy_file(Bin + "/remote/Dorvak.dll", copy, std::filesystem::copy_options::overwrite_existing);
        handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        init = reinterpret_cast<int (*)(int, int*)>(dlsym(handle, "_init"));
        closeBoard = reinterpret_cast<int (*)()>(dlsym(handle, "_close"));
        write = reinterpret_cast<int (*)(int, int, unsigned char*, int)>(dlsym(handle, "_writeData"));
        noticeFd = reinterpret_cast<int (*)()>(dlsym(handle, "_noticeFd"));
        poll = reinterpret_cast<int (*)(EvmBoardNotice*, int)>(dlsym(handle, "_pollNotices"));
        // This is the same configuration array that dump_floor passes to _init.
        int config[16] = {1, 0x46};
        config[12] = 4;
        init(0, config);
    }
    ~Client()
    {
        closeBoard();
        dlclose(handle);
    }
    void* handle;
    int (*init)(int, int*);
    int (*closeBoard)();
    int (*write)(int, int, unsigned char*, int);
    int (*noticeFd)();
    int (*poll)(EvmBoardNotice*, int);
};

// Each figure is in milliseconds. script, dump, bringUp and notice are medians, while perWrite is
// the mean over one run of back-to-back writes.
struct Figures {
    double script, dump, perWrite, notice, bringUp;
};

// The window's bring-up on a library file of its own (one connection each time).
double bringUpMs(const std::string& copy)
{
    // A fresh file copy forces a new connection each time. Only bringUp and the notice request are
    // timed; shutDown is not.
    std::filesystem::copy_file(Bin + "/remote/Dorvak.dll", copy, std::filesystem::copy_options::overwrite_existing);
    evm::BoardSession session;
    evm::BringUpOptions steps;
    steps.libraryFile = QString::fromStdString(copy);
    const auto start = Clock::now();
    const evm::BringUpResult result = session.bringUp(steps);
    session.noticeDescriptor();
    const double ms = msSince(start);
    if (result != evm::BringUpResult::Ready)
        std::fprintf(stderr, "bring-up did not find the board\n");
    session.shutDown();
    return ms;
}

Figures measure(int port, int runs, const std::string& folder)
{
    const std::string server = "tcp:127.0.0.1:" + std::to_string(port);
    // The variable is set in this process, so both the evmctl children and the in-process library
    // copies reach the server through the chosen port.
    setenv("EVM_BOARD_SERVER", server.c_str(), 1);
    Figures f{};
    std::vector<double> script, dump, notice, bringUp;
    for (int i = 0; i < runs; ++i) {
        script.push_back(runEvmctl({"run", folder + "/script1000.csv"}));
        dump.push_back(runEvmctl({"dump"}));
        bringUp.push_back(bringUpMs(folder + "/window.dll"));
    }
    f.script = median(script);
    f.dump = median(dump);
    f.bringUp = median(bringUp);
    Client watcher(folder + "/watcher.dll"), writer(folder + "/writer.dll");
    const int fd = watcher.noticeFd();
    unsigned char b[10] = {0x11};
    writer.write(0, 0x40, b, 1);  // both connected and subscribed
    EvmBoardNotice got[16];
    // Notices left over from the set-up write are drained, so the timing below starts with an
    // empty queue.
    while (watcher.poll(got, 16) > 0) {
    }
    const int writes = 20;
    const auto start = Clock::now();
    // Twenty writes are made one after another, each waiting for its answer. The mean per write is
    // therefore one round trip of the link.
    for (int i = 0; i < writes; ++i) {
        b[0] = static_cast<unsigned char>(i);
        writer.write(0, 0x49, b, 1);
    }
    f.perWrite = msSince(start) / writes;
    while (watcher.poll(got, 16) > 0) {
    }
    for (int i = 0; i < runs * 4; ++i) {
        pollfd p{fd, POLLIN, 0};
        // Before each sample, any notice already pending on the descriptor is drained, so poll
        // below wakes only for this write.
        while (::poll(&p, 1, 0) == 1 && watcher.poll(got, 16) > 0) {
        }
        b[0] = static_cast<unsigned char>(0x80 + i);
        const auto t0 = Clock::now();
        // The write runs on another thread so this thread can block on the watcher's descriptor. A
        // 5000 ms timeout would be recorded as such.
        std::thread w([&] { writer.write(0, 0x4A, b, 1); });
        ::poll(&p, 1, 5000);
        notice.push_back(msSince(t0));
        w.join();
        // This consumes the notice that woke the poll, so it does not count toward the next
        // sample.
        watcher.poll(got, 16);
    }
    f.notice = median(notice);
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    const int delayMs = argc > 1 ? std::atoi(argv[1]) : 15;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    char pattern[] = "/tmp/evm-remote-bench-XXXXXX";
    // Every library copy and the script live in this temporary folder, which is removed at the
    // end.
    const std::string folder = mkdtemp(pattern);
    {
        std::ofstream s(folder + "/script1000.csv");
        for (int i = 0; i < 1000; ++i)
            s << "0x" << std::hex << (0x40 + i % 61) << ", 0x" << (i * 37 % 256) << "\n";
    }
    setenv("EVM_SIM_BOARD_FILE", "", 1);
    setenv("EVM_BOARD_TIMEOUT_MS", "10000", 1);
    int serverPort = 0;
    const pid_t server = startServer(serverPort);
    int proxyPort = 0;
    const int listener = listenLoopback(proxyPort);
    // The proxy thread is detached and runs until the process exits, forwarding each client to the
    // server's port.
    std::thread(runProxy, listener, serverPort, std::chrono::milliseconds(delayMs)).detach();

    // The same folder is used for both passes, so the library copies are overwritten and every
    // connection in the second pass is new.
    const Figures direct = measure(serverPort, runs, folder);
    const Figures slow = measure(proxyPort, runs, folder);
    std::printf("| measure | loopback TCP | delay line (%d ms each way) |\n|---|---|---|\n", delayMs);
    std::printf("| evmctl run, 1,000 writes | %.1f ms | %.1f ms |\n", direct.script, slow.script);
    std::printf("| evmctl dump, 61 reads | %.1f ms | %.1f ms |\n", direct.dump, slow.dump);
    std::printf("| one write at a time (no batch), per write | %.3f ms | %.1f ms |\n", direct.perWrite, slow.perWrite);
    std::printf("| write start to another client's notice | %.3f ms | %.1f ms |\n", direct.notice, slow.notice);
    std::printf("| the window's bring-up, board time | %.1f ms | %.1f ms |\n", direct.bringUp, slow.bringUp);
    // What the link adds, in round trips of it (one write at a time is one round trip).
    std::printf("\nround trips of the link: evmctl dump %.1f, bring-up %.1f (connecting, which the kernel answers "
                "here, not counted)\n",
                (slow.dump - direct.dump) / slow.perWrite, (slow.bringUp - direct.bringUp) / slow.perWrite);
    // The server is stopped and reaped before the folder it may be reading from is removed.
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    std::filesystem::remove_all(folder);
    return 0;
}
