// The program's start-up, as app/main.cpp does it (application object, splash,
// main window, show), ending as soon as the
// bring-up has reached "Ready": one turn of the event loop after show, then quit.
// Keep this in step with app/main.cpp. It reports its resident memory at the
// point of exit and exits non-zero when the window did not reach "Ready".
#include "BenchCommon.h"

#include "mainwindow/EvmApplication.h"
#include "mainwindow/SplashWindow.h"
#include "mainwindow/MainWindow.h"

#include <QFont>
#include <QTimer>
#include <cstdlib>

namespace {

// With BENCH_STEPS set, the time of each step goes to stderr, for attribution.
struct Steps {
    bool on = std::getenv("BENCH_STEPS") != nullptr;
    int64_t last = bench::nowNs();
    void mark(const char* step)
    {
        const int64_t now = bench::nowNs();
        if (on)
            std::fprintf(stderr, "step %-28s %8.2f ms\n", step, static_cast<double>(now - last) / 1e6);
        last = now;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    const double mainAt = bench::msSinceSpawn();
    Steps steps;
    EvmApplication app(argc, argv);
    // Experiment only (never in the judged runs): the form's font as the
    // application font, so tab pages are built in it and re-parenting them into
    // the page control changes no font.
    if (std::getenv("BENCH_APP_FONT"))
        QApplication::setFont(QFont(QStringLiteral("Arial"), 9));
    steps.mark("application object");
    SplashWindow* splash = nullptr;
    MainWindow* window = nullptr;
    EvmApplication::guarded([&] {
        // Experiment only (never in the judged runs): no splash, so the bring-up
        // paints no progress bar; it tells what the splash and its bar cost.
        if (!std::getenv("BENCH_NO_SPLASH")) {
            splash = new SplashWindow();
            steps.mark("splash created");
            splash->show();
            splash->repaint();
            steps.mark("splash shown and painted");
        }
        // The About box and the progress window are made on first use.
        window = new MainWindow(nullptr, splash);
        steps.mark("MainWindow created");
        window->show();
        steps.mark("MainWindow shown (bring-up)");
    });
    const bool ready = window && window->statusText() == QStringLiteral("Ready");
    if (window) {
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        EvmApplication::guarded([&] { app.exec(); });
        steps.mark("event loop turn");
    }
    std::printf("PROBE ready=%d vmrss_kb=%ld vmhwm_kb=%ld main_at_ms=%.2f exit_at_ms=%.2f rss_anon_kb=%ld rss_file_kb=%ld rss_shmem_kb=%ld\n", ready ? 1 : 0, bench::vmRssKb(),
                bench::statusKb("VmHWM"),
                mainAt, bench::msSinceSpawn(), bench::statusKb("RssAnon"), bench::statusKb("RssFile"),
                bench::statusKb("RssShmem"));
    delete window;
    delete splash;
    steps.mark("teardown");
    return ready ? 0 : 2;
}
