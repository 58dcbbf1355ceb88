// Program entry: splash window and main window, then the message loop.
#include "mainwindow/EvmApplication.h"
#include "mainwindow/LiveWindow.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/SplashWindow.h"

#include <QPointer>
#include <cstdio>
#include <cstdlib>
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
        window->show();
    });
    if (window)
        EvmApplication::guarded([&] { app.exec(); });
    window.reset();
    delete splash;
    return 0;
}
