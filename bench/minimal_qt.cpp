// The baseline of the start-up and memory figures: a minimal Qt 6 Widgets
// program that shows one empty main window, lets the event loop turn once and
// exits, on whatever platform plugin QT_QPA_PLATFORM names (offscreen here).
// It reports its resident memory at the point of exit, as the program's probe does.
// With --label the window holds one line of text, so the font system starts as
// in any program that shows text: an informational second baseline.
#include "BenchCommon.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>
#include <cstdlib>

int main(int argc, char** argv)
{
    const double mainAt = bench::msSinceSpawn();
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
    if (argc > 1 && std::strcmp(argv[1], "--label") == 0)
        window.setCentralWidget(new QLabel(QStringLiteral("Ready"), &window));
    window.show();
    mark("window shown");
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    app.exec();
    mark("event loop turn");
    std::printf("PROBE ready=1 vmrss_kb=%ld vmhwm_kb=%ld main_at_ms=%.2f exit_at_ms=%.2f rss_anon_kb=%ld rss_file_kb=%ld rss_shmem_kb=%ld\n", bench::vmRssKb(), bench::statusKb("VmHWM"),
                mainAt, bench::msSinceSpawn(), bench::statusKb("RssAnon"), bench::statusKb("RssFile"),
                bench::statusKb("RssShmem"));
    return 0;
}
