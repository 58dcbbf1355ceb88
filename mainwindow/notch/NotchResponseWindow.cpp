/*
 * Builds the notch response window, with the plot, a read-out label and a hover label stacked top
 * to bottom, and the Tools menu item that opens it. The window owns its model, which reads the
 * session. The item creates the window once, as a direct child of the main window, and wires the
 * notch page's four coefficient edits and the Fs edit into that model so the plot follows typing.
 * The read-out is rebuilt from the model's data on each changed signal. The hover label shows
 * whatever text the plot sends through hovered. Later uses of the item find the window by its
 * object name and bring it forward.
 */
#include "mainwindow/notch/NotchResponseWindow.h"

#include "mainwindow/EventRules.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/notch/NotchPlot.h"
#include "mainwindow/notch/NotchResponseModel.h"
#include "mainwindow/registermap/ToolsMenu.h"
#include "text/NumberText.h"
#include "ui_Main.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QVBoxLayout>

namespace {

// Masks to 16 bits so a negative word still shows as four hex digits: -1 gives 0xFFFF.
QString wordText(int word) { return QStringLiteral("0x") + evm::IntToHex(word & 0xFFFF, 4); }

QString filterText(int number, evm::NotchWords words, bool enabled, const std::optional<evm::NotchBand>& band)
{
    QString text = QStringLiteral("Filter %1 (%2): a1 %3, a2 %4; ")
                       .arg(number)
                       .arg(enabled ? QStringLiteral("on") : QStringLiteral("off"), wordText(words.a1),
                            wordText(words.a2));
    // A missing band means the model found no notch to draw for this filter, so there is no centre
    // or band to report.
    if (!band)
        return text + QStringLiteral("no notch");
    return text + QStringLiteral("centre %1, -3 dB band %2 to %3")
                      .arg(NotchHzText(band->centreHz), NotchHzText(band->lowHz), NotchHzText(band->highHz));
}

// The edits of one filter tell the model their texts whenever either changes
// (typing, the calculator, a refresh).
void follow(NotchResponseModel* model, int filter, QLineEdit* a1, QLineEdit* a2)
{
    auto tell = [model, filter, a1, a2] { model->setEditTexts(filter, a1->text(), a2->text()); };
    // Both edits share one lambda, so a change in either sends the pair together and the model
    // always sees a1 and a2 from the same moment.
    for (QLineEdit* edit : {a1, a2})
        QObject::connect(edit, &QLineEdit::textChanged, model, tell);
    // textChanged fires only on later changes, so this first call hands the model the texts the
    // edits already hold.
    tell();
}

}  // namespace

NotchResponseWindow::NotchResponseWindow(const evm::BoardSession& session, QWidget* parent)
    : QWidget(parent, Qt::Window), m_model(new NotchResponseModel(session, this))
{
    // NotchResponseWindowOf finds the window by this name; with a different name the menu item
    // would build a new window on every use.
    setObjectName(QStringLiteral("NotchResponse"));
    setWindowTitle(QStringLiteral("Notch response"));
    m_plot = new NotchPlot(*m_model, this);
    m_readout = new QLabel(this);
    m_readout->setObjectName(QStringLiteral("NotchReadout"));
    m_readout->setTextFormat(Qt::PlainText);
    m_readout->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_cursor = new QLabel(this);
    m_cursor->setObjectName(QStringLiteral("NotchCursor"));
    m_cursor->setTextFormat(Qt::PlainText);
    // Room for the longest hover text, so the plot does not jump as the pointer moves.
    m_cursor->setMinimumHeight(m_cursor->fontMetrics().height() * 3);
    m_cursor->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_plot, 1);
    layout->addWidget(m_readout);
    layout->addWidget(m_cursor);
    connect(m_plot, &NotchPlot::hovered, m_cursor, &QLabel::setText);
    auto readout = [this] { m_readout->setText(ReadoutText(m_model->data())); };
    connect(m_model, &NotchResponseModel::changed, this, readout);
    // Fills the read-out once now, because changed is only emitted on later changes.
    readout();
    resize(760, 540);
}

QString NotchResponseWindow::ReadoutText(const NotchPlotData& d)
{
    QStringList lines;
    lines << QStringLiteral("Fs = %1 kHz").arg(d.samplingHz / 1000.0) +
                 (d.samplingDefault ? QStringLiteral(" (the calculator's Fs holds no number above 0.02 kHz)")
                                    : QStringLiteral(" (the calculator's Fs)"));
    lines << filterText(1, d.settings.filter1, d.settings.enabled1, d.image.band1);
    lines << filterText(2, d.settings.filter2, d.settings.enabled2, d.image.band2);
    // Pointers let the loop pick filter i's preview band by index.
    const std::optional<evm::NotchBand>* bands[2] = {&d.preview.band1, &d.preview.band2};
    for (int i = 0; i < 2; ++i) {
        // Only a filter whose edits differ from the image gets a preview line. Its on/off state
        // still comes from the image, since the edits carry only the words.
        if (const std::optional<evm::NotchWords>& words = d.previewWords[static_cast<size_t>(i)])
            lines << QStringLiteral("Edits, before Update: ") +
                         filterText(i + 1, *words, i == 0 ? d.settings.enabled1 : d.settings.enabled2, *bands[i]);
    }
    return lines.join(QLatin1Char('\n'));
}

NotchResponseWindow* NotchResponseWindowOf(MainWindow* window)
{
    // Only direct children are searched, which matches how the item parents the window to the main
    // window.
    return window->findChild<NotchResponseWindow*>(QStringLiteral("NotchResponse"), Qt::FindDirectChildrenOnly);
}

void AddNotchResponseItem(MainWindow* window)
{
    QMenu* tools = ToolsMenu(window->menuBar());
    // The separator keeps this item apart from items already in the menu; an empty menu gets none.
    if (!tools->isEmpty())
        tools->addSeparator();
    QAction* item = tools->addAction(QStringLiteral("Notch r&esponse..."));
    item->setObjectName(QStringLiteral("NotchResponse1"));
    QObject::connect(item, &QAction::triggered, window, EventRules::guarded([window] {
        NotchResponseWindow* shown = NotchResponseWindowOf(window);
        // The edits are wired only when the window is created, so reopening it adds no duplicate
        // connections.
        if (!shown) {
            shown = new NotchResponseWindow(window->session(), window);
            Ui::TForm1* ui = window->ui;
            NotchResponseModel* model = &shown->model();
            follow(model, 1, ui->NF1A1, ui->NF1A2);
            follow(model, 2, ui->NF2A1, ui->NF2A2);
            QObject::connect(ui->edFs, &QLineEdit::textChanged, model, &NotchResponseModel::setSamplingText);
            // Seeds Fs from the edit's current text, for the same reason as tell() in follow.
            model->setSamplingText(ui->edFs->text());
        }
        shown->show();
        shown->raise();
        shown->activateWindow();
    }));
}
