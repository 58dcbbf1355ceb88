// Program entry: splash window and main window, then the message loop.
#include "core/BoardChoice.h"
#include "mainwindow/ActionRecording.h"
#include "mainwindow/BoardInfoDialog.h"
#include "mainwindow/EvmApplication.h"
#include "mainwindow/LiveWindow.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/SplashWindow.h"
#include "mainwindow/notch/NotchResponseWindow.h"

#include <QPointer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Without a display the toolkit aborts with a cryptic message; say what to do.
bool displayAvailable()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform)
        return true;
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (display && *display) || (wayland && *wayland);
}

}  // namespace

int main(int argc, char** argv)
{
    // The options every installed program has, answered before anything needs a
    // display; the window itself takes none.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("evm-controller %s\n", EVM_VERSION);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs("Usage: evm-controller [--help | --version]\n"
                   "\n"
                   "The EVM Controller window, in the current folder (where it finds power_on.csv\n"
                   "and power_off.csv). The board library is chosen by EVM_BOARD_LIBRARY (sim,\n"
                   "hardware, remote or an absolute path), then by that line in\n"
                   "${XDG_CONFIG_HOME:-~/.config}/evm-controller/board.conf, else the Dorvak.dll\n"
                   "beside the program. The installed launcher of the same name adds --board and\n"
                   "--desktop; see evm-controller(1).\n"
                   "\n"
                   "  -h, --help  this text\n"
                   "  --version   the version\n",
                   stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    if (!displayAvailable()) {
        std::fprintf(stderr,
                     "EVM Controller needs a graphical display, and none was found (DISPLAY is not set).\n"
                     "Run it on a desktop session, or under a virtual display:\n"
                     "  xvfb-run -a ./tools/run.sh\n");
        return 1;
    }
    EvmApplication app(argc, argv);
    // A closed splash window deletes itself.
    QPointer<SplashWindow> splash;
    std::unique_ptr<MainWindow> window;
    EvmApplication::guarded([&] {
        splash = new SplashWindow();
        LiveWindow::ShowPainted(splash);
        window = std::make_unique<MainWindow>(nullptr, splash);
        // The user's board choice (EVM_BOARD_LIBRARY, the settings file); none: the usual search.
        window->setChosenBoard(evm::ResolveBoardChoice({}, window->boardLibraryFolder().toStdString()));
        AddNotchResponseItem(window.get());
        AddActionRecordingItems(window.get());
        AddBoardInformationItem(window.get());
        window->show();
    });
    if (window)
        EvmApplication::guarded([&] { app.exec(); });
    window.reset();
    delete splash;
    return 0;
}
