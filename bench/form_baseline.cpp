// The start-up baseline of this window: the program's own form (Main.ui) created
// and shown, with no board, no binding tables, no handlers and no refresh, then
// one turn of the event loop. The toolkit's floor for this window; the program's
// start-up (startup_probe) is judged against it.
#include "BenchCommon.h"

#include "ui_Main.h"

#include <QApplication>
#include <QMainWindow>
#include <QTimer>
#include <cstdlib>

int main(int argc, char** argv)
{
    const double mainAt = bench::msSinceSpawn();
    // With BENCH_STEPS set, the time of each step goes to stderr, as in the program's probe.
    const bool steps = std::getenv("BENCH_STEPS") != nullptr;
    int64_t last = bench::nowNs();
    auto mark = [&](const char* step) {
        const int64_t now = bench::nowNs();
        if (steps)
            std::fprintf(stderr, "step %-28s %8.2f ms\n", step, static_cast<double>(now - last) / 1e6);
        last = now;
    };
    QApplication app(argc, argv);
    mark("application object");
    QMainWindow window;
    Ui::TForm1 ui;
    ui.setupUi(&window);
    mark("form created (setupUi)");
    window.show();
    mark("form shown");
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    app.exec();
    mark("event loop turn");
    std::printf("PROBE ready=1 vmrss_kb=%ld vmhwm_kb=%ld main_at_ms=%.2f exit_at_ms=%.2f rss_anon_kb=%ld rss_file_kb=%ld rss_shmem_kb=%ld\n",
                bench::vmRssKb(), bench::statusKb("VmHWM"), mainAt, bench::msSinceSpawn(), bench::statusKb("RssAnon"),
                bench::statusKb("RssFile"), bench::statusKb("RssShmem"));
    return 0;
}
