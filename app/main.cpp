// Program entry: splash window, main window, About box and script progress
// window, then the message loop.
#include "app/EvmApplication.h"
#include "app/splash.h"
#include "mainwindow/BoardInfoDialog.h"
#include "mainwindow/LiveWindow.h"
#include "mainwindow/Main.h"
#include "mainwindow/about.h"
#include "mainwindow/scrProg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    // The one option, as every installed program has it; the window takes none.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("evm-controller %s\n", EVM_VERSION);
        return 0;
    }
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
        // The user's board choice (EVM_BOARD_LIBRARY, the settings file); none: the usual search.
        Form1->ChosenBoard = evm::ResolveBoardChoice({}, Form1->BoardLibraryFolder.toStdString());
        AddBoardInformationItem(Form1);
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
