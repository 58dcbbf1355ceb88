#pragma once
// "Notch response": the plot of the two notch filters' response over the
// session's image, with the preview of the notch page's edits, and a read-out of
// each notch's centre and -3 dB band. A view only: it never calls the board.
#include <QString>
#include <QWidget>

class MainWindow;
class NotchPlot;
class NotchResponseModel;
class QLabel;
struct NotchPlotData;
namespace evm {
class BoardSession;
}

class NotchResponseWindow : public QWidget {
    Q_OBJECT
public:
    NotchResponseWindow(const evm::BoardSession& session, QWidget* parent = nullptr);

    NotchResponseModel& model() { return *m_model; }
    NotchPlot* plot() const { return m_plot; }

    // The read-out under the plot: Fs, each filter's words, state, centre and band.
    static QString ReadoutText(const NotchPlotData& data);

private:
    NotchResponseModel* m_model;
    NotchPlot* m_plot;
    QLabel* m_readout;
    QLabel* m_cursor;
};

// Adds "Notch r&esponse..." to the "&Tools" menu. The window it opens follows the
// notch page's coefficient edits and the calculator's Fs edit as they are typed.
void AddNotchResponseItem(MainWindow* window);
// The window the item opened, or null before its first use.
NotchResponseWindow* NotchResponseWindowOf(MainWindow* window);
