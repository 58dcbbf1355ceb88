// The register map window on the simulated board, the main window shown offscreen:
//
//   bench_register_map [runs]
//
// - opening: the map window made, shown and painted once (one event-loop turn);
// - one change: a register write whose field rows repaint, with the map open,
//   measured as the session's signal reaching the model (the rows marked for
//   repaint) and with the event-loop turn that paints them; against the main
//   window's own refreshControls for the same change.
// Exits non-zero when a row did not follow the change or a dialog was shown.
#include "BenchCommon.h"

#include "mainwindow/EvmApplication.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/Prop.h"
#include "mainwindow/SplashWindow.h"
#include "mainwindow/registermap/RegisterMapModel.h"
#include "mainwindow/registermap/RegisterMapTools.h"
#include "mainwindow/registermap/RegisterMapWindow.h"
#include "support/RecordingModalUi.h"

#include <QPointer>
#include <QTreeView>
#include <cstdlib>

namespace {

void turnEventLoop() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void report(const char* what, const char* name, std::vector<double> us)
{
    std::printf("%-58s median %8.1f us  max %8.1f us\n", what, bench::median(us), bench::quantile(us, 1.0));
    bench::metric(std::string(name) + "_median", bench::median(us), "us");
    bench::metric(std::string(name) + "_max", bench::quantile(us, 1.0), "us");
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    EvmApplication app(argc, argv);
    RecordingModalUi modal;
    EvmApplication::setErrorDisplay(&modal);
    // A closed splash window deletes itself.
    QPointer<SplashWindow> splash = new SplashWindow();
    auto* form = new MainWindow(&modal, splash);
    form->show();
    turnEventLoop();
    if (form->statusText() != QStringLiteral("Ready")) {
        std::fprintf(stderr, "the window did not come up Ready\n");
        return 2;
    }
    auto* tools = form->findChild<RegisterMapTools*>(QStringLiteral("RegisterTools"));
    if (!tools)
        return 2;

    // Opening: a fresh window each time, as the first Ctrl+M of a run makes it.
    std::vector<double> opening;
    for (int i = 0; i < std::min(runs, 30); ++i) {
        const int64_t t0 = bench::nowNs();
        auto* window = new RegisterMapWindow(*tools, form);
        window->show();
        turnEventLoop();
        opening.push_back(static_cast<double>(bench::nowNs() - t0) / 1e3);
        delete window;
        turnEventLoop();
    }
    report("opening the map window (made, shown, one turn)", "map_open", opening);

    RegisterMapWindow* map = tools->showMap();
    map->tree()->expandAll();
    turnEventLoop();
    const QModelIndex phpl = map->model()->fieldIndex(QStringLiteral("PHPL"), RegisterMapModel::ValueColumn);
    std::vector<double> signalOnly, withTurn, refresh;
    for (int i = 0; i < runs; ++i) {
        const int value = form->session().image(0x49) ^ 0x04;
        int64_t t0 = bench::nowNs();
        form->session().setImage(0x49, static_cast<uint8_t>(value));
        signalOnly.push_back(static_cast<double>(bench::nowNs() - t0) / 1e3);
        turnEventLoop();
        withTurn.push_back(static_cast<double>(bench::nowNs() - t0) / 1e3);
        if (phpl.data(Qt::CheckStateRole).toInt() != ((value & 0x04) ? Qt::Checked : Qt::Unchecked)) {
            std::fprintf(stderr, "the PHPL row did not follow the change\n");
            return 1;
        }
        // The main window's own way to follow the same change.
        t0 = bench::nowNs();
        form->refreshControls();
        refresh.push_back(static_cast<double>(bench::nowNs() - t0) / 1e3);
        turnEventLoop();
    }
    report("one change: signal to the map's rows", "map_change", signalOnly);
    report("one change: signal and the event-loop turn that repaints", "map_change_turn", withTurn);
    report("one change: the main window's RefreshControls", "refresh_controls", refresh);
    if (!modal.messages.isEmpty()) {
        std::fprintf(stderr, "a dialog was shown: %s\n", qPrintable(modal.messages.first().text));
        return 1;
    }
    delete form;
    delete splash;
    return 0;
}
