// The window's own paths, on the simulated board, with the window shown
// offscreen and the tests' recording modal interface answering every dialog:
//
//   bench_window script  <script.csv> [repeats]   RunScript over a generated script
//   bench_window refresh [runs]                   RefreshControls over a shown / a changed image
//   bench_window history <lines> [turnEvery]      WriteRegister with the history on
//
// Each mode prints readable lines and "METRIC name value unit" lines for
// bench/summarize.py. A mode exits non-zero when its check fails (a dialog was
// shown, a line is missing, a write did not reach the board).
#include "BenchCommon.h"

#include "core/BoardChoice.h"
#include "mainwindow/EvmApplication.h"
#include "mainwindow/SplashWindow.h"
#include "mainwindow/FieldBinder.h"
#include "mainwindow/HistoryPanel.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/ScriptController.h"
#include "mainwindow/Prop.h"
#include "mainwindow/RadioGroup.h"
#include "scripts/RegisterLine.h"
#include "scripts/ScriptParser.h"
#include "support/RecordingModalUi.h"
#include "ui_Main.h"

#include <dlfcn.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSlider>
#include <cstdlib>
#include <array>
#include <random>

namespace {

// The recording modal interface the window was built with; each mode clears it before timing and
// treats any recorded message as a failed check.
RecordingModalUi* g_modal = nullptr;
MainWindow* g_window = nullptr;
using EntryCallsFn = int (*)();
// Counter entry point found in main with dlsym; it stays null when the loaded library lacks the
// symbol, and boardCalls then gives -1.
EntryCallsFn g_entryCalls = nullptr;

// Calls of the board's four entry points so far (the simulated board counts them
// even with its trace off).
long boardCalls() { return g_entryCalls ? g_entryCalls() : -1; }

// One non-blocking pass over pending events, so a mode can time the work the window leaves queued
// apart from the call that queued it.
void turnEventLoop() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

// Returns false when nothing was recorded, so callers can put it straight into a failure check;
// otherwise it prints the count and the first text.
bool dialogsShown(const char* where)
{
    if (g_modal->messages.isEmpty())
        return false;
    std::fprintf(stderr, "%s: %lld dialog(s) shown, first: \"%s\"\n", where,
                 static_cast<long long>(g_modal->messages.size()), qPrintable(g_modal->messages.first().text));
    return true;
}

// ---- script runner ----

int benchScript(const QString& path, int repeats)
{
    // The bytes read here feed only the parser timings; the runner itself is given the path.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return 1;
    }
    const QByteArray contents = file.readAll();
    file.close();

    const std::string_view text(contents.constData(), static_cast<size_t>(contents.size()));
    // lineCount is the divisor of every per-line figure and the number of writes the parse check
    // expects.
    const size_t lineCount = evm::CountScriptLines(text);

    // The parser alone over the same contents, for attribution.
    std::vector<double> parsePerLine;
    for (int r = 0; r < repeats; ++r) {
        const int64_t t0 = bench::nowNs();
        // A fresh reader each repeat, so every pass starts at the top of the text.
        evm::ScriptLineStream reader(evm::ReadFromMemory(text));
        long writes = 0;
        for (std::string_view line; reader.next(line);)
            writes += evm::ParseScriptLine(line).kind == evm::ScriptLineKind::Write;
        const int64_t t1 = bench::nowNs();
        // Any line not parsed as a write makes the counts differ and ends the mode with 1 before
        // the runner is timed.
        if (writes != static_cast<long>(lineCount)) {
            std::fprintf(stderr, "script has %ld writes among %zu lines\n", writes, lineCount);
            return 1;
        }
        parsePerLine.push_back(static_cast<double>(t1 - t0) / static_cast<double>(lineCount));
    }

    // Counting the lines alone (the runner does it once, for the progress bar).
    std::vector<double> countPerLine;
    for (int r = 0; r < repeats; ++r) {
        const int64_t t0 = bench::nowNs();
        const size_t counted = evm::CountScriptLines(text);
        const int64_t t1 = bench::nowNs();
        countPerLine.push_back(static_cast<double>(t1 - t0) / static_cast<double>(counted));
    }

    std::printf("board library: %s\n", qPrintable(g_window->session().loadedPath()));
    std::vector<double> perLine, cpuPerLine, turnAfterMs;
    for (int r = 0; r < repeats; ++r) {
        // Cleared each run, so a dialog is charged to the run that showed it.
        g_modal->clear();
        const long calls0 = boardCalls();
        const int64_t c0 = bench::threadCpuNs();
        const int64_t t0 = bench::nowNs();
        g_window->scripts().run(path);
        const int64_t t1 = bench::nowNs();
        // CPU time is read right after t1, before the event-loop turn, so both per-line figures
        // cover the runner alone.
        cpuPerLine.push_back(static_cast<double>(bench::threadCpuNs() - c0) / static_cast<double>(lineCount));
        turnEventLoop();  // the repaints the run left behind
        const int64_t t2 = bench::nowNs();
        // t2 - t1 is the turn alone, kept as turnAfterMs; calls covers the run and the turn.
        const long calls = boardCalls() - calls0;
        if (dialogsShown("RunScript"))
            return 2;
        // This check runs only when the counter exists; fewer board calls than lines ends the mode
        // with 2.
        if (g_entryCalls && calls < static_cast<long>(lineCount)) {
            std::fprintf(stderr, "RunScript: only %ld board calls for %zu lines\n", calls, lineCount);
            return 2;
        }
        // Example: a 100000-line script run in 0.25 s gives t1 - t0 = 2.5e8 ns and 2500 ns per
        // line.
        perLine.push_back(static_cast<double>(t1 - t0) / static_cast<double>(lineCount));
        turnAfterMs.push_back(static_cast<double>(t2 - t1) / 1e6);
        std::printf("  run %d: %.3f s, %.1f ns/line, %ld board calls, event-loop turn after %.2f ms\n", r + 1,
                    static_cast<double>(t1 - t0) / 1e9, perLine.back(), calls, turnAfterMs.back());
    }
    std::printf("RunScript over %zu lines x %d runs: median %.1f ns/line, min %.1f ns/line\n", lineCount, repeats,
                bench::median(perLine), *std::min_element(perLine.begin(), perLine.end()));
    std::printf("  parser alone (lines + fields + numbers): median %.1f ns/line; counting the lines %.1f ns/line\n",
                bench::median(parsePerLine), bench::median(countPerLine));
    bench::metric("script.runscript.per_line_ns", bench::median(perLine), "ns");
    bench::metric("script.runscript.min_per_line_ns", *std::min_element(perLine.begin(), perLine.end()), "ns");
    std::printf("  CPU time of the thread: median %.1f ns/line\n", bench::median(cpuPerLine));
    bench::metric("script.runscript.cpu_per_line_ns", bench::median(cpuPerLine), "ns");
    bench::metric("script.parse_only.per_line_ns", bench::median(parsePerLine), "ns");
    bench::metric("script.count_only.per_line_ns", bench::median(countPerLine), "ns");
    bench::metric("script.lines", static_cast<double>(lineCount), "count");
    bench::metric("script.runscript.turn_after_ms", bench::median(turnAfterMs), "ms");
    return 0;
}

// ---- RefreshControls ----

using Image = std::array<uint8_t, evm::ImageRegisterCount>;

// Bits outside the field keep their value, and value bits beyond width are dropped. Example: shift
// 2, width 3, value 5 on 0xFF gives mask 0x1C, (0xFF & ~0x1C) | 0x14 = 0xF7.
void setField(Image& image, int reg, int shift, int width, int value)
{
    const int mask = ((1 << width) - 1) << shift;
    uint8_t& byte = image[reg - evm::FirstImageRegister];
    byte = static_cast<uint8_t>((byte & ~mask) | ((value << shift) & mask));
}

// Two images that differ in every bound field, each field within what its
// control can show: check boxes and radio groups 0 / 1, lists first / last item,
// sliders at their two ends, notch coefficients all zeros / all ones, the split
// lists 0 / 3.
void makeImages(MainWindow& form, Image& a, Image& b)
{
    // Both images start at zero, so any bit not set below is the same in both.
    a.fill(0);
    b.fill(0);
    const FieldBinder& binder = form.binder();
    for (const auto& row : binder.checkBoxes()) {
        const evm::RegisterField& f = *row->field().layout;
        setField(a, f.reg, f.firstBit, 1, 0);
        setField(b, f.reg, f.firstBit, 1, 1);
    }
    for (const auto& row : binder.lists()) {
        const evm::RegisterField& f = *row->field().layout;
        // This is the largest index both the field and the list can hold. A 3-bit field with 5
        // items gives min(4, 7) = 4; an empty list gives -1, raised to 0 below.
        const int last = std::min(row->list()->count() - 1, (1 << f.width) - 1);
        setField(a, f.reg, f.firstBit, f.width, 0);
        setField(b, f.reg, f.firstBit, f.width, std::max(last, 0));
    }
    // One bit each, like the check boxes: index 0 in image a, 1 in image b.
    for (const auto& row : binder.radioGroups()) {
        const evm::RegisterField& f = *row->field().layout;
        setField(a, f.reg, f.firstBit, 1, 0);
        setField(b, f.reg, f.firstBit, 1, 1);
    }
    for (const auto& row : binder.sliders()) {
        const evm::FieldInfo& field = row->field();
        const evm::RegisterField& f = *field.layout;
        if (field.type != evm::FieldType::ToneSlider) {  // gain sliders: position = (image & 0x3F) - offset
            // Track ends become codes by adding the offset, pinned to 0..63. Example: minimum -20
            // with offset 30 gives code 10.
            const int lo = std::clamp(row->track()->minimum() + f.offset, 0, 63);
            const int hi = std::clamp(row->track()->maximum() + f.offset, 0, 63);
            setField(a, f.reg, 0, 6, lo);
            setField(b, f.reg, 0, 6, hi);
        } else {  // tone sliders: position = code - 15, code 0 is the middle
            // A track from -14 to 14 gives codes 1 and 29; codes are kept within 1..31.
            const int lo = std::clamp(row->track()->minimum() + 15, 1, 31);
            const int hi = std::clamp(row->track()->maximum() + 15, 1, 31);
            setField(a, f.reg, 0, 5, lo);
            setField(b, f.reg, 0, 5, hi);
        }
    }
    // Set whole, apart from the field table, so every bit of these registers differs between the
    // two images.
    for (int reg = 0x61; reg <= 0x68; ++reg) {
        a[reg - evm::FirstImageRegister] = 0x00;
        b[reg - evm::FirstImageRegister] = 0xFF;
    }
    // cbPG1 / cbPG2 read bit 0 / bit 1 of 0x5A and 0x7C; 0x5A's bits follow the check boxes above.
    setField(a, 0x7C, 0, 2, 0);
    setField(b, 0x7C, 0, 2, 3);
}

// What every bound control shows, as text, one entry per control.
QStringList snapshot(MainWindow& form)
{
    // Entries follow a fixed order, so index i names the same control in every snapshot of one
    // window; benchRefresh compares snapshots by index.
    QStringList shown;
    const FieldBinder& binder = form.binder();
    for (const auto& row : binder.checkBoxes())
        shown << QString::number(row->box()->isChecked());
    for (const auto& row : binder.lists())
        shown << QString::number(row->list()->currentIndex()) + row->list()->currentText();
    for (const auto& row : binder.radioGroups())
        shown << QString::number(row->group()->itemIndex());
    for (const auto& row : binder.sliders())
        shown << QString::number(row->track()->value()) + QLatin1Char('|') + row->edit()->text();
    const Ui::TForm1& ui = *form.ui;
    for (const QLineEdit* edit : {ui.NF1A1, ui.NF1A2, ui.NF2A1, ui.NF2A2})
        shown << edit->text();
    shown << QString::number(ui.cbPG1->currentIndex()) << QString::number(ui.cbPG2->currentIndex());
    return shown;
}

void showImage(const Image& image)
{
    // Byte i is stored as register 0x40 + i in the session before the refresh.
    for (size_t i = 0; i < image.size(); ++i)
        g_window->session().setImage(0x40 + static_cast<int>(i), image[i]);
    RefreshControls();
    // Lets queued work run before a snapshot reads the controls.
    turnEventLoop();
}

int benchRefresh(int runs)
{
    Image a, b;
    makeImages(*g_window, a, b);

    // Image a is shown twice. The repeat tells whether showing an unchanged image leaves every
    // control alone, and image b tells which controls follow the image at all.
    showImage(a);
    const QStringList shownA = snapshot(*g_window);
    showImage(a);
    const QStringList shownA2 = snapshot(*g_window);
    showImage(b);
    const QStringList shownB = snapshot(*g_window);
    int changed = 0, unchangedByRepeat = 0;
    QStringList stayed;
    for (qsizetype i = 0; i < shownA.size(); ++i) {
        changed += shownA[i] != shownB[i];
        unchangedByRepeat += shownA[i] == shownA2[i];
        // These indexes name controls that the two images fail to tell apart.
        if (shownA[i] == shownB[i])
            stayed << QString::number(i);
    }
    std::printf("bound controls: %lld; the two images change %d of them; a repeat of one image leaves %d alone\n",
                static_cast<long long>(shownA.size()), changed, unchangedByRepeat);
    if (!stayed.isEmpty())
        std::printf("  controls that show the same in both images (snapshot index): %s\n", qPrintable(stayed.join(',')));
    bench::metric("refresh.controls", static_cast<double>(shownA.size()), "count");
    bench::metric("refresh.controls_changed", changed, "count");

    // The first five passes of each case are run but left out of every figure.
    constexpr int Warmup = 5;
    struct Case {
        const char* name;
        bool alternate;
    } cases[] = {{"same", false}, {"change", true}};
    for (const Case& c : cases) {
        std::vector<double> callUs, turnUs;
        std::vector<long> calls;
        // Starting from image a makes pass 0 of the change case, which stores b, a real change.
        showImage(a);
        g_modal->clear();
        for (int i = 0; i < Warmup + runs; ++i) {
            const Image& target = c.alternate && (i % 2 == 0) ? b : a;
            // Storing the image stays outside the timed span; only RefreshControls and the turn
            // after it are timed.
            for (size_t i = 0; i < target.size(); ++i)
                g_window->session().setImage(0x40 + static_cast<int>(i), target[i]);
            const long calls0 = boardCalls();
            const int64_t t0 = bench::nowNs();
            RefreshControls();
            const int64_t t1 = bench::nowNs();
            turnEventLoop();  // history flush and repaint of what changed
            const int64_t t2 = bench::nowNs();
            if (i < Warmup)
                continue;
            callUs.push_back(static_cast<double>(t1 - t0) / 1e3);
            // Measured from t0, so it includes the refresh call as well as the turn.
            turnUs.push_back(static_cast<double>(t2 - t0) / 1e3);
            calls.push_back(boardCalls() - calls0);
        }
        if (dialogsShown("RefreshControls"))
            return 2;
        const double med = bench::median(callUs), mx = *std::max_element(callUs.begin(), callUs.end());
        // With 200 runs, the rank is 0.99 × 199 + 0.5 = 197.51, truncated to 197: the
        // third-largest time.
        const double p99 = bench::quantile(callUs, 0.99);
        std::printf("RefreshControls, %s image, %d runs (after %d warm-up): median %.1f us, p99 %.1f us, max %.1f us; "
                    "board calls per refresh: median %ld\n",
                    c.name, runs, Warmup, med, p99, mx, bench::median(calls));
        std::printf("  with the event-loop turn after it (history flush, repaint): median %.1f us, max %.1f us\n",
                    bench::median(turnUs), *std::max_element(turnUs.begin(), turnUs.end()));
        const std::string key = std::string("refresh.") + c.name;
        bench::metric(key + ".median_us", med, "us");
        bench::metric(key + ".p99_us", p99, "us");
        bench::metric(key + ".max_us", mx, "us");
        bench::metric(key + ".with_turn_median_us", bench::median(turnUs), "us");
        bench::metric(key + ".with_turn_max_us", *std::max_element(turnUs.begin(), turnUs.end()), "us");
        bench::metric(key + ".board_calls", static_cast<double>(bench::median(calls)), "count");
    }
    return 0;
}

// ---- history ----

// `turnEvery` writes give the event loop one turn, inside the timed unit of the
// write that precedes it; 0 means one turn after the last write only.
int benchHistory(long lines, long turnEvery)
{
    // A fixed seed means every run writes the same registers and values in the same order.
    std::mt19937 rng(777);
    std::vector<uint8_t> regs(static_cast<size_t>(lines)), values(static_cast<size_t>(lines));
    for (long i = 0; i < lines; ++i) {
        // Registers span the whole image starting at 0x40; values take the full byte range.
        regs[i] = static_cast<uint8_t>(0x40 + rng() % evm::ImageRegisterCount);
        values[i] = static_cast<uint8_t>(rng() & 0xFF);
    }
    // One entry per write: the write plus any event-loop turn taken after it.
    std::vector<int64_t> unitNs(static_cast<size_t>(lines));

    // History, queued events and recorded dialogs are cleared first, so the read-back holds only
    // this run's lines.
    g_window->history().clear();
    turnEventLoop();
    g_modal->clear();
    if (!g_window->session().logsHistory()) {
        std::fprintf(stderr, "LogHistory is off after the bring-up\n");
        return 2;
    }
    // Resident memory before and after the writes; the difference per line becomes growthBytes.
    const long rss0 = bench::vmRssKb();
    const long calls0 = boardCalls();
    const int64_t start = bench::nowNs();
    for (long i = 0; i < lines; ++i) {
        const int64_t t0 = bench::nowNs();
        g_window->session().writeRegister(regs[i], values[i]);
        // Example: turnEvery 100 turns after writes 100, 200 and so on; the final write always
        // gets a turn.
        if ((turnEvery > 0 && (i + 1) % turnEvery == 0) || i + 1 == lines)
            turnEventLoop();
        unitNs[i] = bench::nowNs() - t0;
    }
    const int64_t written = bench::nowNs();
    const long rss1 = bench::vmRssKb();
    // Reading the history back flushes whatever may still be gathered; it is in the total.
    const QString text = g_window->history().text();
    const int64_t end = bench::nowNs();
    const long calls = boardCalls() - calls0;

    if (dialogsShown("WriteRegister"))
        return 2;

    // Exactly the written lines, in order, each ended by CR LF.
    bool same = true;
    long count = 0;
    {
        std::string expected;
        qsizetype pos = 0;
        for (long i = 0; i < lines && same; ++i) {
            expected.clear();
            evm::AppendRegisterLine(expected, regs[i], values[i]);
            // Each expected line must lie between pos and the next CR LF; the first mismatch or
            // missing CR LF stops the scan with same false.
            const qsizetype next = text.indexOf(QStringLiteral("\r\n"), pos);
            if (next < 0 || QStringView(text).mid(pos, next - pos) != QLatin1StringView(expected.data(), expected.size()))
                same = false;
            else {
                ++count;
                pos = next + 2;
            }
        }
        // Text left after the last expected line also fails the check.
        if (pos != text.size())
            same = false;
    }
    // Counted apart, so memo_exact also needs the number of CR LF pairs to equal lines.
    const long memoLines = text.isEmpty() ? 0 : static_cast<long>(text.count(QStringLiteral("\r\n")));

    // The first and last tenth of the unit times are summed for the last/first ratio. With 1000
    // lines each sum covers 100 writes; below 10 lines each covers one.
    const long tenth = std::max(1L, lines / 10);
    int64_t first = 0, last = 0;
    for (long i = 0; i < tenth; ++i) {
        first += unitNs[i];
        last += unitNs[lines - 1 - i];
    }
    const auto worst = std::max_element(unitNs.begin(), unitNs.end());
    const double totalS = static_cast<double>(end - start) / 1e9;
    const double perLineUs = static_cast<double>(end - start) / 1e3 / static_cast<double>(lines);
    const double growthBytes = static_cast<double>(rss1 - rss0) * 1024.0 / static_cast<double>(lines);
    // unitNs itself keeps write order, so worst and the slowest-write report keep their write
    // numbers.
    std::vector<int64_t> sorted(unitNs);
    // Example: turnEvery 100 gives names under history.turn100, and 0 gives history.bulk, so the
    // two kinds of run stay apart.
    const std::string key = turnEvery > 0 ? "history.turn" + std::to_string(turnEvery) : std::string("history.bulk");
    std::printf("history: %ld writes, event-loop turn %s\n", lines,
                turnEvery > 0 ? qPrintable(QStringLiteral("every %1 write(s)").arg(turnEvery)) : "after the last write only");
    std::printf("  total %.2f s (writes %.2f s + read-back %.3f s), %.2f us/line amortized\n", totalS,
                static_cast<double>(written - start) / 1e9, static_cast<double>(end - written) / 1e9, perLineUs);
    std::printf("  last 10%% / first 10%%: %.3f s / %.3f s = %.2fx\n", static_cast<double>(last) / 1e9,
                static_cast<double>(first) / 1e9, static_cast<double>(last) / static_cast<double>(first));
    std::printf("  single write: median %.2f us, p99.9 %.1f us, worst %.3f ms (write #%ld)\n",
                static_cast<double>(bench::median(sorted)) / 1e3,
                static_cast<double>(bench::quantile(sorted, 0.999)) / 1e3, static_cast<double>(*worst) / 1e6,
                static_cast<long>(worst - unitNs.begin()) + 1);
    {
        // The five slowest writes, to tell batch flushes and reallocations from noise.
        std::vector<long> order(static_cast<size_t>(lines));
        for (long i = 0; i < lines; ++i)
            order[i] = i;
        const long top = std::min(5L, lines);
        // Only the first top indexes are ordered, slowest first; they are printed 1-based.
        std::partial_sort(order.begin(), order.begin() + top, order.end(),
                          [&](long x, long y) { return unitNs[x] > unitNs[y]; });
        std::printf("  slowest writes:");
        for (long k = 0; k < top; ++k)
            std::printf(" #%ld %.2f ms;", order[k] + 1, static_cast<double>(unitNs[order[k]]) / 1e6);
        std::printf("\n");
        long over1ms = 0, over5ms = 0;
        for (int64_t ns : unitNs) {
            over1ms += ns > 1000000;
            over5ms += ns > 5000000;
        }
        std::printf("  writes over 1 ms: %ld, over 5 ms: %ld\n", over1ms, over5ms);
        bench::metric(key + ".writes_over_5ms", static_cast<double>(over5ms), "count");
    }
    std::printf("  VmRSS %ld kB -> %ld kB: %.0f bytes/line\n", rss0, rss1, growthBytes);
    std::printf("  memo: %ld lines, %s; board calls %ld\n", memoLines,
                same && count == lines ? "exactly the written lines" : "NOT the written lines", calls);

    bench::metric(key + ".lines", static_cast<double>(lines), "count");
    bench::metric(key + ".per_line_us", perLineUs, "us");
    bench::metric(key + ".last_vs_first", static_cast<double>(last) / static_cast<double>(first), "x");
    bench::metric(key + ".worst_ms", static_cast<double>(*worst) / 1e6, "ms");
    bench::metric(key + ".rss_per_line_bytes", growthBytes, "bytes");
    bench::metric(key + ".memo_lines", static_cast<double>(memoLines), "count");
    bench::metric(key + ".memo_exact", same && count == lines && memoLines == lines ? 1 : 0, "bool");
    // Exit 0 needs every line read back in order and at least as many board calls as writes;
    // anything else gives 2.
    return same && count == lines && calls >= lines ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv)
{
    // The offscreen platform lets the window run without a display, unless the caller already
    // chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s script <file> [repeats] | refresh [runs] | history <lines> [turnEvery]\n",
                     argv[0]);
        return 1;
    }
    const std::string mode = argv[1];
    EvmApplication app(argc, argv);
    RecordingModalUi modal;
    g_modal = &modal;
    // Escaped exceptions go to the recording interface instead of a blocking box, so dialogsShown
    // counts them too.
    EvmApplication::setErrorDisplay(&modal);

    auto* splash = new SplashWindow();
    // Given the recording interface, the window's dialogs are answered without blocking and kept
    // for the checks.
    g_window = new MainWindow(&modal, splash);
    // BENCH_BOARD_LIBRARY: the board library to load exactly (the null board for the
    // program's own cost); without it the simulated board beside the program.
    if (const char* library = std::getenv("BENCH_BOARD_LIBRARY"); library && *library)
        g_window->setChosenBoard(evm::ResolveBoardChoice(library, g_window->boardLibraryFolder().toStdString()));
    g_window->show();
    turnEventLoop();
    // After one turn the status must read Ready with nothing recorded; otherwise the program exits
    // with 2 before any mode runs.
    if (g_window->statusText() != QStringLiteral("Ready") || dialogsShown("bring-up")) {
        std::fprintf(stderr, "the window did not come up Ready (status \"%s\")\n", qPrintable(g_window->statusText()));
        return 2;
    }
    // The same instance the session loaded (NOLOAD: found, never loaded anew).
    void* board = dlopen(g_window->session().loadedPath().toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
    // Without the symbol, boardCalls gives -1 each time, so call differences come out 0 and
    // benchScript skips its call check.
    g_entryCalls = board ? reinterpret_cast<EntryCallsFn>(dlsym(board, "simtest_entry_calls")) : nullptr;
    // Whatever the bring-up logged or showed is dropped, so each mode starts empty.
    g_window->history().clear();
    turnEventLoop();
    modal.clear();

    // rc stays 1 for an unknown mode or a mode missing its required argument.
    int rc = 1;
    // Defaults are 3 script repeats, 200 refresh runs and turnEvery 0.
    if (mode == "script" && argc >= 3)
        rc = benchScript(QString::fromLocal8Bit(argv[2]), argc > 3 ? std::atoi(argv[3]) : 3);
    else if (mode == "refresh")
        rc = benchRefresh(argc > 2 ? std::atoi(argv[2]) : 200);
    else if (mode == "history" && argc >= 3)
        rc = benchHistory(std::atol(argv[2]), argc > 3 ? std::atol(argv[3]) : 0);
    else
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());

    g_window->close();
    // The window is deleted before the splash window it was given.
    delete g_window;
    delete splash;
    // Cleared before modal, a local of main, goes out of scope.
    EvmApplication::setErrorDisplay(nullptr);
    return rc;
}
