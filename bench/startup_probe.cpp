// The program's start-up, as app/main.cpp does it (application object, splash,
// main window, About box, progress window, show), ending as soon as the
// bring-up has reached "Ready": one turn of the event loop after show, then quit.
// Keep this in step with app/main.cpp. It reports its resident memory at the
// point of exit and exits non-zero when the window did not reach "Ready".
#include "BenchCommon.h"

#include "app/EvmApplication.h"
#include "app/splash.h"
#include "mainwindow/Main.h"
#include "mainwindow/about.h"
#include "mainwindow/scrProg.h"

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
    EvmApplication::guarded([&] {
        // Experiment only (never in the judged runs): no splash, so the bring-up
        // paints no progress bar; it tells what the splash and its bar cost.
        if (!std::getenv("BENCH_NO_SPLASH")) {
            SplashForm = new TSplashForm();
            steps.mark("splash created");
            SplashForm->show();
            SplashForm->repaint();
            steps.mark("splash shown and painted");
        }
        Form1 = new TForm1();
        steps.mark("TForm1 created");
        AboutDialog = new TAboutDialog(Form1);
        steps.mark("About box created");
        scriptProgress = new TscriptProgress(Form1);
        steps.mark("progress window created");
        Form1->show();
        steps.mark("TForm1 shown (bring-up)");
    });
    const bool ready = Form1 && Form1->StatusText() == QStringLiteral("Ready");
    if (Form1) {
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        EvmApplication::guarded([&] { app.exec(); });
        steps.mark("event loop turn");
    }
    std::printf("PROBE ready=%d vmrss_kb=%ld vmhwm_kb=%ld main_at_ms=%.2f exit_at_ms=%.2f rss_anon_kb=%ld rss_file_kb=%ld rss_shmem_kb=%ld\n", ready ? 1 : 0, bench::vmRssKb(),
                bench::statusKb("VmHWM"),
                mainAt, bench::msSinceSpawn(), bench::statusKb("RssAnon"), bench::statusKb("RssFile"),
                bench::statusKb("RssShmem"));
    delete Form1;
    delete SplashForm;
    steps.mark("teardown");
    return ready ? 0 : 2;
}
