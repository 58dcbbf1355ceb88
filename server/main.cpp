// evm-boardd: hosts one board library for any number of programs (the window,
// evmctl, scripts) through the remote board library.
#include "server/BoardServer.h"
#include "server/ServerLog.h"
#include "server/SharedBoard.h"
#include "server/StopWatchdog.h"
#include "server/protocol/BoardProtocol.h"
#include "server/protocol/SettingsFile.h"
#include "net/TcpListen.h"

#include "evm-boardd-help.h"

#include <QLoggingCategory>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcServer, "evm.server", QtInfoMsg)

namespace {

// Made from evm-boardd.help, which the manual page is made from too.
const char* const Usage = EvmBoarddHelp;

constexpr int LibraryEndedProcess = 4;

struct Options {
    std::string library;
    std::string socketPath;
    bool socketNamed = false;
    std::string listen;
    std::string tokenFile;
    evm::ServerLimits limits;
};

// The C runtime's exit handlers take no context of ours, so this one flag is the
// process's own: set when evm-boardd itself ends, so that any other exit() (the
// hosted library's) is known as one.
std::atomic<bool>& endingOnPurpose()
{
    static std::atomic<bool> flag{false};
    return flag;
}

// An exit() the server did not make: the hosted library's, during a call or from
// a thread of its own. It must not look like a clean stop to systemd.
void exitNotOurs(int status, void*)
{
    if (endingOnPurpose().load())
        return;
    std::fprintf(stderr, "evm-boardd: the board library ended the process (exit status %d); the server ends with "
                         "status %d\n", status, LibraryEndedProcess);
    std::fflush(stderr);
    _exit(LibraryEndedProcess);
}

[[noreturn]] void fail(int code, const std::string& message)
{
    std::fprintf(stderr, "evm-boardd: %s\n", message.c_str());
    endingOnPurpose() = true;
    std::exit(code);
}

long numberOption(const std::string& name, const std::string& text, long low, long high)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || errno || *end || value < low || value > high)
        fail(2, name + " '" + text + "' is not a number in " + std::to_string(low) + ".." + std::to_string(high));
    return value;
}

Options parseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                fail(2, a + " needs a value (see --help)");
            return argv[++i];
        };
        if (a == "-h" || a == "--help") {
            std::fputs(Usage, stdout);
            std::exit(0);
        } else if (a == "--version") {
            std::printf("evm-boardd %s (protocol version %d)\n", EVM_VERSION, EVM_PROTO_VERSION);
            std::exit(0);
        } else if (a == "--lib") {
            o.library = value();
        } else if (a == "--socket") {
            o.socketPath = value();
            o.socketNamed = true;
        } else if (a == "--listen") {
            o.listen = value();
        } else if (a == "--token-file") {
            o.tokenFile = value();
        } else if (a == "--max-clients") {
            o.limits.maxClients = static_cast<size_t>(numberOption(a, value(), 1, 10000));
        } else if (a == "--greeting-timeout") {
            o.limits.greetingTimeoutMs = static_cast<int>(numberOption(a, value(), 1, 600000));
        } else {
            fail(2, "unknown argument '" + a + "' (see --help)");
        }
    }
    return o;
}

std::string readToken(const std::string& path)
{
    // Never an ifstream: a folder would throw, a FIFO would wait for a writer and
    // a link to /dev/zero would never end.
    std::string content(EVM_SETTINGS_FILE_MAX, '\0');
    size_t length = 0;
    char why[4400];
    if (evm_read_settings_file(path.c_str(), content.data(), content.size(), &length, why, sizeof why) != 0)
        fail(2, std::string("token file refused: ") + why);
    content.resize(length);
    std::string token = std::move(content);
    // (strchr would match the terminating zero, dropping a token's last zero byte.)
    while (!token.empty() && (token.back() == '\r' || token.back() == '\n' || token.back() == ' ' || token.back() == '\t'))
        token.pop_back();
    if (token.empty() || token.size() > EVM_PROTO_MAX_TOKEN)
        fail(2, "the token file " + path + " must hold 1.." + std::to_string(EVM_PROTO_MAX_TOKEN) + " bytes");
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && (info.st_mode & 077))
        qCWarning(lcServer).noquote() << "the token file" << QString::fromStdString(path)
                                      << "can be read by others than its owner (chmod 600 it)";
    return token;
}

// HOST:PORT, [V6]:PORT; one address (the first the resolver gives).
evm::Listener listenTcp(const std::string& text, bool haveToken)
{
    const evm::TcpListening tcp =
        evm::ListenTcp(text, haveToken, " (or reach a loopback server through an SSH tunnel)");
    if (tcp.fd < 0)
        fail(tcp.failCode, tcp.failure);
    if (!tcp.loopback)
        qCInfo(lcServer).noquote() << "serving" << QString::fromStdString(tcp.shown)
                                   << "beyond this host: every client must present the token";
    return {tcp.fd, true, tcp.shown, {}};
}

// The folder of the server's socket must be the user's or root's, and nobody else
// may replace what is in it (written only by its owner, or sticky like /tmp):
// otherwise another user could put a socket of theirs where clients look.
void checkSocketFolder(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0)
        fail(1, "cannot serve " + path + ": the folder " + folder + ": " + std::strerror(errno));
    if (info.st_uid != geteuid() && info.st_uid != 0)
        fail(1, "refusing to serve " + path + ": its folder " + folder + " belongs to user " +
                    std::to_string(info.st_uid) + ", neither this user nor root (use a folder of your own, such as "
                    "$XDG_RUNTIME_DIR)");
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) && !(info.st_mode & S_ISVTX)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        fail(1, "refusing to serve " + path + ": others may write to its folder " + folder + " (mode " + mode +
                    ", not sticky); use a folder of your own, such as $XDG_RUNTIME_DIR");
    }
}

evm::Listener listenUnix(const std::string& path)
{
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path)
        fail(1, "the socket path '" + path + "' is empty or too long");
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    checkSocketFolder(path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        fail(1, std::string("socket: ") + std::strerror(errno));
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode))
            fail(1, path + " exists and is not a socket; not replaced");
        // A socket that answers belongs to a running server; one that does not is left over.
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool alive = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(probe);
        if (alive)
            fail(1, "another server is already serving " + path);
        unlink(path.c_str());
    }
    // Only the user may connect: the socket is born 0600, never wider for a moment.
    const mode_t previous = umask(0177);
    const int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int error = errno;
    umask(previous);
    if (bound != 0)
        fail(1, "cannot serve " + path + ": " + std::strerror(error));
    chmod(path.c_str(), 0600);
    evm::Listener listener{fd, false, "unix:" + path, path};
    if (lstat(path.c_str(), &info) == 0) {
        listener.socketDevice = info.st_dev;
        listener.socketInode = info.st_ino;
    }
    if (listen(fd, 64) != 0) {
        const int error = errno;
        evm::RemoveOwnSocket(listener);
        fail(1, "cannot serve " + path + ": " + std::strerror(error));
    }
    return listener;
}

// Sockets handed over by systemd's socket activation (LISTEN_FDS from fd 3).
std::vector<evm::Listener> inheritedListeners(bool haveToken)
{
    std::vector<evm::Listener> listeners;
    const char* pid = std::getenv("LISTEN_PID");
    const char* count = std::getenv("LISTEN_FDS");
    if (!pid || !count || std::strtol(pid, nullptr, 10) != static_cast<long>(getpid()))
        return listeners;
    const long n = std::strtol(count, nullptr, 10);
    for (int fd = 3; fd < 3 + n; ++fd) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            continue;
        const bool tcp = address.ss_family == AF_INET || address.ss_family == AF_INET6;
        if (tcp && !evm::IsLoopback(reinterpret_cast<sockaddr*>(&address)) && !haveToken)
            fail(2, "refusing a handed-over TCP socket beyond loopback without --token-file FILE");
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        listeners.push_back({fd, tcp, tcp ? "tcp (from systemd)" : "unix (from systemd)", {}});
    }
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    return listeners;
}

std::string ownFolder()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    std::string text(path, static_cast<size_t>(n));
    return text.substr(0, text.rfind('/'));
}

// The remote board library hosted by its own server would only wait for itself.
bool isRemoteLibrary(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return content.find("EVM remote board library") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv)
{
    qSetMessagePattern(QStringLiteral("%{category}: %{if-warning}warning: %{endif}%{if-critical}error: %{endif}%{message}"));
    const Options options = parseOptions(argc, argv);
    const std::string token = options.tokenFile.empty() ? std::string() : readToken(options.tokenFile);

    // Signals are taken as events of the loop, so a stop never lands inside a board call.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);

    std::vector<evm::Listener> listeners = inheritedListeners(!token.empty());
    if (listeners.empty()) {
        if (!options.listen.empty())
            listeners.push_back(listenTcp(options.listen, !token.empty()));
        if (options.listen.empty() || options.socketNamed) {
            std::string path = options.socketPath;
            if (path.empty()) {
                char buffer[4096];
                if (evm_proto_default_socket(buffer, sizeof buffer) != 0)
                    fail(1, "the default socket path is too long; name one with --socket");
                path = buffer;
            }
            listeners.push_back(listenUnix(path));
        }
    }

    // From here on, an exit() that is not ours is the hosted library's.
    on_exit(exitNotOurs, nullptr);
    evm::BoardLibrary library;
    const auto loaded = options.library.empty() ? library.load(ownFolder()) : library.loadFile(options.library);
    if (loaded != evm::BoardLibrary::LoadResult::Loaded) {
        for (const auto& l : listeners)
            evm::RemoveOwnSocket(l);
        fail(3, "cannot host the board library: " + library.errorText());
    }
    if (isRemoteLibrary(library.loadedPath())) {
        const std::string path = library.loadedPath();
        library.unload();
        for (const auto& l : listeners)
            evm::RemoveOwnSocket(l);
        fail(3, path + " is the remote board library itself; name the board to host with --lib PATH");
    }
    qCInfo(lcServer).noquote() << "hosting" << QString::fromStdString(library.loadedPath());

    evm::SharedBoard board(library);
    evm::StopWatchdog watchdog(signalFd, listeners, [&board] { return board.currentCall(); });
    int code;
    {
        evm::BoardServer server(board, listeners, token, options.limits);
        for (const auto& l : listeners)
            std::printf("listening on %s\n", l.name.c_str());
        std::fflush(stdout);
        code = server.run(signalFd);
        watchdog.stopping();
    }
    board.shutDown();
    watchdog.finished();
    endingOnPurpose() = true;
    return code;
}
