// What the history memo costs by itself: a QPlainTextEdit shown offscreen takes
// `lines` register lines in batches of `batch` (one appendPlainText per batch),
// with its undo stack on or off. It tells which change to the history path can
// meet the goals: the per-line cost, the worst batch and the memory per line.
//   bench_memo_append <lines> <batch> <undo 0|1> [turn 0|1]
#include "BenchCommon.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <cstdlib>
#include <random>
#include <string>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <lines> <batch> <undo 0|1> [turn after each batch 0|1]\n", argv[0]);
        return 1;
    }
    const long lines = std::atol(argv[1]);
    const long batch = std::max(1L, std::atol(argv[2]));
    const bool undo = std::atoi(argv[3]) != 0;
    const bool turn = argc > 4 && std::atoi(argv[4]) != 0;
    QApplication app(argc, argv);
    QPlainTextEdit memo;
    memo.setReadOnly(true);
    memo.setUndoRedoEnabled(undo);
    memo.resize(300, 200);
    memo.show();
    QCoreApplication::processEvents();

    std::mt19937 rng(777);
    const long rss0 = bench::vmRssKb();
    std::vector<int64_t> batchNs;
    QString pending;
    char line[32];
    const int64_t start = bench::nowNs();
    for (long i = 0; i < lines;) {
        pending.clear();
        const long n = std::min(batch, lines - i);
        for (long k = 0; k < n; ++k, ++i) {
            const int len = std::snprintf(line, sizeof line, "%s0x%02X, 0x%02X", k ? "\n" : "",
                                          static_cast<unsigned>(0x40 + rng() % 63), static_cast<unsigned>(rng() & 0xFF));
            pending += QLatin1StringView(line, len);
        }
        const int64_t t0 = bench::nowNs();
        memo.appendPlainText(pending);
        if (turn)
            QCoreApplication::processEvents();
        batchNs.push_back(bench::nowNs() - t0);
    }
    const int64_t end = bench::nowNs();
    const long rss1 = bench::vmRssKb();
    const long blocks = memo.document()->blockCount();
    const size_t tenth = std::max<size_t>(1, batchNs.size() / 10);
    int64_t first = 0, last = 0;
    for (size_t i = 0; i < tenth; ++i) {
        first += batchNs[i];
        last += batchNs[batchNs.size() - 1 - i];
    }
    std::printf("memo append: %ld lines in batches of %ld, undo %s%s: %.2f us/line, last 10%% / first 10%% %.2fx, "
                "batch median %.2f ms, worst %.2f ms, %.0f bytes/line, %ld blocks\n",
                lines, batch, undo ? "on" : "off", turn ? ", event-loop turn after each batch" : "",
                static_cast<double>(end - start) / 1e3 / static_cast<double>(lines),
                static_cast<double>(last) / static_cast<double>(first), static_cast<double>(bench::median(batchNs)) / 1e6,
                static_cast<double>(*std::max_element(batchNs.begin(), batchNs.end())) / 1e6,
                static_cast<double>(rss1 - rss0) * 1024.0 / static_cast<double>(lines), blocks);
    return blocks == lines ? 0 : 2;
}
