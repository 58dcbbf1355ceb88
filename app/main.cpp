// Program entry: splash window, main window, About box and script progress
// window, then the message loop.
#include "app/EvmApplication.h"
#include "app/splash.h"
#include "mainwindow/LiveWindow.h"
#include "mainwindow/Main.h"
#include "mainwindow/about.h"
#include "mainwindow/scrProg.h"

#include <cstdio>
#include <cstdlib>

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
    EvmApplication::guarded([] {
        SplashForm = new TSplashForm();
        LiveWindow::ShowPainted(SplashForm);
        Form1 = new TForm1();
        AboutDialog = new TAboutDialog(Form1);
        scriptProgress = new TscriptProgress(Form1);
        Form1->show();
    });
    if (Form1)
        EvmApplication::guarded([&] { app.exec(); });
    delete Form1;
    delete SplashForm;
    return 0;
}
