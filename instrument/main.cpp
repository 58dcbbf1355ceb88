// evm-scpid: the board as a lab instrument, SCPI over TCP, for test stations
// that drive every instrument on the bench the same way.
#include "core/BoardChoice.h"
#include "instrument/BoardAccess.h"
#include "instrument/ProgramRunner.h"
#include "instrument/ScpiInstrument.h"
#include "instrument/ScpiServer.h"
#include "net/TcpListen.h"

#include <QDir>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcScpi)

#include "evm-scpid-help.h"

namespace {

// Made from evm-scpid.help, which the manual page is made from too.
const char* const Usage = EvmScpidHelp;

// As the board server takes its token.
constexpr size_t MaxToken = 256;

// Defaults: the I2C bus and loopback port 5025. An empty library and an empty tokenFile mean that
// none was given.
struct Options {
    std::string library;
    evm::Bus bus = evm::Bus::I2C;
    std::string listen = "127.0.0.1:5025";
    std::string tokenFile;
};

// Exits at once. The codes used are 2 for bad arguments or token file, 3 for the board library, 1
// for the programs folder, and ListenTcp's own failCode.
[[noreturn]] void fail(int code, const std::string& message)
{
    std::fprintf(stderr, "evm-scpid: %s\n", message.c_str());
    std::exit(code);
}

// Options are read left to right, so a repeated option keeps its last value. --help and --version
// exit before any later argument is checked.
Options parseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the next argument as this option's value, advancing i. A missing value exits
        // with code 2.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                fail(2, a + " needs a value (see --help)");
            return argv[++i];
        };
        if (a == "-h" || a == "--help") {
            std::fputs(Usage, stdout);
            std::exit(0);
        } else if (a == "--version") {
            std::printf("evm-scpid %s\n", EVM_VERSION);
            std::exit(0);
        } else if (a == "--lib") {
            o.library = value();
            if (o.library.empty())
                fail(2, "--lib needs a board, not an empty name");
        } else if (a == "--bus") {
            const std::string bus = value();
            if (bus == "i2c")
                o.bus = evm::Bus::I2C;
            else if (bus == "spi")
                o.bus = evm::Bus::SPI;
            else
                fail(2, "unknown bus '" + bus + "' (i2c or spi)");
        } else if (a == "--listen") {
            o.listen = value();
        } else if (a == "--token-file") {
            o.tokenFile = value();
        } else {
            fail(2, "unknown argument '" + a + "' (see --help)");
        }
    }
    return o;
}

std::string readToken(const std::string& path)
{
    // The whole file is read as binary, and only trailing CR, LF, space and tab are stripped.
    std::ifstream file(path, std::ios::binary);
    if (!file)
        fail(2, "cannot read the token file " + path + ": " + std::strerror(errno));
    std::string token((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    while (!token.empty() && std::strchr("\r\n \t", token.back()))
        token.pop_back();
    // The trimmed token must be 1 to 256 bytes long. A line break or double quote anywhere inside
    // it is refused.
    if (token.empty() || token.size() > MaxToken)
        fail(2, "the token file " + path + " must hold 1.." + std::to_string(MaxToken) + " bytes");
    if (token.find_first_of("\n\"") != std::string::npos)
        fail(2, "the token in " + path + " must be one line without '\"'");
    struct stat info {};
    // A token readable by group or others only draws a warning. A failed stat is passed over
    // without one.
    if (stat(path.c_str(), &info) == 0 && (info.st_mode & 077))
        qCWarning(lcScpi).noquote() << "the token file" << QString::fromStdString(path)
                                    << "can be read by others than its owner (chmod 600 it)";
    return token;
}

// HOST:PORT or [V6]:PORT, the first address the resolver gives. Returns the socket
// and prints where it listens.
int listenTcp(const std::string& text, bool haveToken)
{
    const evm::TcpListening tcp = evm::ListenTcp(text, haveToken, "");
    if (tcp.fd < 0)
        fail(tcp.failCode, tcp.failure);
    std::printf("listening on %s\n", tcp.shown.c_str());
    // A non-loopback listener is only logged here. The token rule is up to the instrument.
    if (!tcp.loopback)
        qCInfo(lcScpi).noquote() << "serving" << QString::fromStdString(text)
                                 << "beyond this host: clients must send the token before reaching the board";
    return tcp.fd;
}

QString ownFolder()
{
    char path[4096];
    // readlink does not add a terminating NUL, hence the explicit length. A failure returns an
    // empty folder.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return QString();
    std::string text(path, static_cast<size_t>(n));
    // Keeps everything before the last '/', the executable's own folder.
    return QString::fromLocal8Bit(text.substr(0, text.rfind('/')));
}

// $XDG_DATA_HOME/evm-controller/scpi, or ~/.local/share/evm-controller/scpi.
QString stateFolder()
{
    const QByteArray data = qgetenv("XDG_DATA_HOME");
    // XDG_DATA_HOME is used only when it is set and absolute. Otherwise the home folder's
    // .local/share is used.
    const QString base = !data.isEmpty() && data.startsWith('/') ? QString::fromLocal8Bit(data)
                                                                 : QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/evm-controller/scpi");
}

}  // namespace

int main(int argc, char** argv)
{
    qSetMessagePattern(
        QStringLiteral("%{category}: %{if-warning}warning: %{endif}%{if-critical}error: %{endif}%{message}"));
    const Options options = parseOptions(argc, argv);
    // An empty token means no token file was given. readToken itself never returns an empty one.
    const std::string token = options.tokenFile.empty() ? std::string() : readToken(options.tokenFile);

    // Signals are taken as events of the loop, so a stop never lands inside a
    // board call; blocked before the program's thread starts, which inherits it.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    // Blocked, so the three signals no longer act on the process. They queue for the signalfd,
    // which the poll loop reads.
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);

    // The board, chosen and brought up as evmctl does.
    evm::BoardSession session;
    session.setBus(options.bus);  // nothing loaded yet: only the configuration
    const QString folder = ownFolder();
    const evm::BoardChoice choice = evm::ResolveBoardChoice(options.library, folder.toStdString());
    if (!choice.error.empty())
        fail(3, "cannot load the board library: " + choice.error);
    for (const std::string& warning : choice.warnings)
        qCWarning(lcScpi).noquote() << "line passed over:" << QString::fromStdString(warning);
    evm::BringUpOptions steps;
    // Captures folder and choice by reference. Both outlive bringUp, which runs the load inside
    // this scope.
    steps.load = [&folder, &choice](evm::BoardSession& s) { return evm::LoadChosenBoard(s, folder, choice); };
    steps.readImage = false;
    // Both library failures exit with code 3, since fail never returns. NoBoard still serves, and
    // only Ready lifts the write suppression.
    switch (session.bringUp(steps)) {
        case evm::BringUpResult::LibraryMissing:
            fail(3, "cannot load the board library: " + session.loadError().toStdString());
        case evm::BringUpResult::LibraryInvalid: fail(3, "invalid board library: " + session.loadError().toStdString());
        case evm::BringUpResult::NoBoard:
            // Served all the same: each command that reaches the board tries again.
            qCWarning(lcScpi).noquote() << "No EVM was found (" + session.loadedPath() + ")" << session.initReport();
            break;
        case evm::BringUpResult::Ready:
            session.setWritesSuppressed(false);
            qCInfo(lcScpi).noquote() << "board library" << session.loadedPath();
            break;
    }

    // Whether a token exists is passed on so that ListenTcp can weigh the address against it.
    const int listenFd = listenTcp(options.listen, !token.empty());
    // The programs folder is removed when `programs` goes out of scope at the end of main, after
    // the server has stopped.
    QTemporaryDir programs(QDir::tempPath() + QStringLiteral("/evm-scpid-XXXXXX"));
    if (!programs.isValid())
        fail(1, "cannot make a folder for the programs: " + programs.errorString().toStdString());
    evm::InstrumentOptions instrumentOptions;
    // The identity is four comma-separated fields, with the build's version last.
    instrumentOptions.identity = std::string("EVM Controller,VRX2231 EVM,0,") + EVM_VERSION;
    instrumentOptions.token = token;
    instrumentOptions.stateFolder = stateFolder();
    instrumentOptions.programFolder = programs.path();

    int code;
    {
        // The inner scope destroys server, instrument, runner and board in that order. Clients are
        // released before the instrument goes, and all of it ends before the listener closes and
        // the session shuts down.
        evm::BoardAccess board(session);
        evm::ProgramRunner runner(board);
        evm::ScpiInstrument instrument(board, runner, instrumentOptions);
        evm::ScpiServer server(instrument, runner, listenFd);
        // Flushed so the "listening on" line reaches a pipe or file before the loop blocks.
        std::fflush(stdout);
        code = server.run(signalFd);
    }
    ::close(listenFd);
    // Shut down only after everything that used the board has been destroyed.
    session.shutDown();
    return code;
}
