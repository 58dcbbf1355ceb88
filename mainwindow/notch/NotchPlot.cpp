/*
 * Paints the notch response held by a NotchResponseModel and turns pointer positions into hover
 * text. The model's changed signal schedules a repaint. paintEvent then draws, in order, the
 * frequency and level grids, the -3 dB line, each notch's band and centre, the curves and the
 * legend, all placed through plotArea(), xOfHz() and yOfDb(). mouseMoveEvent maps the pointer back
 * through hzOfX() and shows the result as a tooltip and through the hovered signal.
 */
#include "mainwindow/notch/NotchPlot.h"

#include "mainwindow/notch/NotchResponseModel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <algorithm>
#include <cmath>

namespace {

// Each filter's colour is used for its band mark, its curves and its legend entry alike.
const QColor Filter1Colour(31, 119, 180);
const QColor Filter2Colour(214, 39, 40);
const QColor BothColour(30, 30, 30);

// Returns a copy of the colour with its alpha replaced, from 0 transparent to 255 opaque.
QColor faded(QColor c, int alpha)
{
    c.setAlpha(alpha);
    return c;
}

// Values above -0.005 dB print as their absolute value, so -0.001 becomes "0.00 dB" rather than
// "-0.00 dB".
QString dbText(double db) { return QString::number(db > -0.005 ? std::abs(db) : db, 'f', 2) + QStringLiteral(" dB"); }

QString bandText(const evm::NotchBand& b)
{
    return QStringLiteral("centre %1, -3 dB band %2 to %3")
        .arg(NotchHzText(b.centreHz), NotchHzText(b.lowHz), NotchHzText(b.highHz));
}

}  // namespace

// Below 1000 one decimal in Hz, otherwise three decimals in kHz: 12500 gives "12.500 kHz".
QString NotchHzText(double hz)
{
    return hz < 1000.0 ? QString::number(hz, 'f', 1) + QStringLiteral(" Hz")
                       : QString::number(hz / 1000.0, 'f', 3) + QStringLiteral(" kHz");
}

// Mouse tracking delivers moves with no button held, so the hover text follows the pointer. The
// opaque-paint attribute matches paintEvent filling its whole rect first.
NotchPlot::NotchPlot(const NotchResponseModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("NotchPlot"));
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&model, &NotchResponseModel::changed, this, qOverload<>(&QWidget::update));
}

// Margins follow the font: on the left the "-60 dB" label plus 12, at the bottom two text rows
// (tick labels and axis title) plus 10, at the top one legend row plus 12, and 16 on the right.
// Width and height never drop below 10, so the mappings never divide by zero on a tiny widget.
QRectF NotchPlot::plotArea() const
{
    const QFontMetricsF fm(font());
    const double left = fm.horizontalAdvance(QStringLiteral("-60 dB")) + 12.0;
    const double bottom = fm.height() * 2.0 + 10.0;
    // The legend is a row above the plot, so it never hides a curve.
    const double top = fm.height() + 12.0;
    return QRectF(left, top, std::max(10.0, width() - left - 16.0), std::max(10.0, height() - bottom - top));
}

// Logarithmic from NotchLowestHz at the left edge to half the sampling rate at the right. Lower
// frequencies are pinned to the left edge. If NotchLowestHz were 10 with Fs 48 kHz, 1 kHz would
// sit log10(100)/log10(2400) ≈ 0.59 of the width across.
double NotchPlot::xOfHz(double hz) const
{
    const QRectF a = plotArea();
    const double lo = std::log10(evm::NotchLowestHz);
    const double hi = std::log10(m_model.samplingHz() / 2.0);
    return a.left() + (std::log10(std::max(hz, evm::NotchLowestHz)) - lo) / (hi - lo) * a.width();
}

// Inverse of xOfHz. x is clamped to the plot, so any pointer position yields a frequency between
// NotchLowestHz and half the sampling rate.
double NotchPlot::hzOfX(double x) const
{
    const QRectF a = plotArea();
    const double lo = std::log10(evm::NotchLowestHz);
    const double hi = std::log10(m_model.samplingHz() / 2.0);
    const double t = std::clamp((x - a.left()) / a.width(), 0.0, 1.0);
    return std::pow(10.0, lo + t * (hi - lo));
}

// Linear in dB from TopDb at the top to BottomDb at the bottom, with values clamped. So -80 dB
// sits on the bottom edge, and 0 dB lies 3/63 of the height down.
double NotchPlot::yOfDb(double db) const
{
    const QRectF a = plotArea();
    const double clamped = std::clamp(db, BottomDb, TopDb);
    return a.top() + (TopDb - clamped) / (TopDb - BottomDb) * a.height();
}

// The model computes the values at hz itself, not from the plotted grid. The first line gives the
// applied settings, a second line the edits when a preview exists, and one line is added for each
// notch whose -3 dB band contains hz.
QString NotchPlot::hoverText(double hz) const
{
    const NotchPlotData& d = m_model.data();
    const evm::NotchResponsePoint p = m_model.pointAt(hz, false);
    QStringList lines;
    lines << QStringLiteral("%1: filter 1 %2, filter 2 %3, both %4")
                 .arg(NotchHzText(hz), dbText(p.filter1Db), dbText(p.filter2Db), dbText(p.bothDb));
    if (d.hasPreview()) {
        const evm::NotchResponsePoint q = m_model.pointAt(hz, true);
        lines << QStringLiteral("preview: filter 1 %1, filter 2 %2, both %3")
                     .arg(dbText(q.filter1Db), dbText(q.filter2Db), dbText(q.bothDb));
    }
    const std::optional<evm::NotchBand>* bands[2] = {&d.image.band1, &d.image.band2};
    for (int i = 0; i < 2; ++i) {
        const std::optional<evm::NotchBand>& b = *bands[i];
        if (b && hz >= b->lowHz && hz <= b->highHz)
            lines << QStringLiteral("filter %1 notch: %2").arg(i + 1).arg(bandText(*b));
    }
    return lines.join(QLatin1Char('\n'));
}

void NotchPlot::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF at = event->position();
    // Outside the plot area the tooltip is hidden and an empty text is emitted, as when the
    // pointer leaves the widget.
    if (!plotArea().contains(at)) {
        QToolTip::hideText();
        emit hovered(QString());
        return;
    }
    const QString text = hoverText(hzOfX(at.x()));
    QToolTip::showText(event->globalPosition().toPoint(), text, this);
    emit hovered(text);
}

void NotchPlot::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    emit hovered(QString());
}

void NotchPlot::paintEvent(QPaintEvent*)
{
    const NotchPlotData& d = m_model.data();
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
    const QRectF area = plotArea();
    const QColor text = palette().color(QPalette::Text);
    const QFontMetricsF fm(font());

    // Frequency grid: decades with labels, the steps between them faint.
    const double top = d.samplingHz / 2.0;
    // Lines fall at 1 to 9 times each decade from 10 Hz, skipping those below NotchLowestHz or
    // above half the sampling rate. Only the decade line is darker and labelled, in k from 1000
    // up, so 10000 reads "10k".
    for (double decade = 10.0; decade <= top; decade *= 10.0) {
        for (int step = 1; step <= 9; ++step) {
            const double hz = decade * step;
            if (hz < evm::NotchLowestHz || hz > top)
                continue;
            const double x = xOfHz(hz);
            p.setPen(QPen(step == 1 ? QColor(200, 200, 200) : QColor(232, 232, 232), 0));
            p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
            if (step == 1) {
                const QString label = decade >= 1000.0 ? QString::number(decade / 1000.0) + QStringLiteral("k")
                                                       : QString::number(decade);
                p.setPen(text);
                p.drawText(QRectF(x - 30, area.bottom() + 3, 60, fm.height()), Qt::AlignHCenter | Qt::AlignTop, label);
            }
        }
    }
    p.setPen(text);
    p.drawText(QRectF(area.left(), area.bottom() + 3 + fm.height(), area.width(), fm.height()), Qt::AlignHCenter,
               QStringLiteral("Frequency (Hz), Fs = %1 kHz").arg(d.samplingHz / 1000.0));
    // Level grid every 10 dB, and the half-power line the bands are read at.
    for (int db = 0; db >= BottomDb; db -= 10) {
        // Runs 0, -10 … -60, and the 0 dB line is drawn darker than the rest.
        const double y = yOfDb(db);
        p.setPen(QPen(QColor(db == 0 ? 190 : 225, db == 0 ? 190 : 225, db == 0 ? 190 : 225), 0));
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        p.setPen(text);
        p.drawText(QRectF(0, y - fm.height() / 2, area.left() - 6, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("%1 dB").arg(db));
    }
    p.setRenderHint(QPainter::Antialiasing);
    // -3.0103 dB is 10·log10(1/2).
    const double halfPower = yOfDb(-3.0103);
    p.setPen(QPen(QColor(150, 150, 150), 1.0, Qt::DotLine));
    p.drawLine(QPointF(area.left(), halfPower), QPointF(area.right(), halfPower));
    p.drawText(QRectF(area.left() + 4, halfPower - fm.height() - 1, 60, fm.height()), Qt::AlignLeft, QStringLiteral("-3 dB"));

    p.save();
    // The clip keeps band shading inside the frame, and restore() lifts it before the frame and
    // legend are drawn.
    p.setClipRect(area);
    // Each notch: its -3 dB band shaded, its centre a line.
    const struct {
        const std::optional<evm::NotchBand>& band;
        QColor colour;
        const char* name;
    } marks[] = {{d.image.band1, Filter1Colour, "1"}, {d.image.band2, Filter2Colour, "2"}};
    for (const auto& m : marks) {
        if (!m.band)
            continue;
        const double x0 = xOfHz(m.band->lowHz), x1 = xOfHz(m.band->highHz), xc = xOfHz(m.band->centreHz);
        // A band narrower than one unit is still shaded one unit wide, so it stays visible.
        p.fillRect(QRectF(x0, area.top(), std::max(1.0, x1 - x0), area.height()), faded(m.colour, 30));
        p.setPen(QPen(faded(m.colour, 200), 1.0, Qt::DashDotLine));
        p.drawLine(QPointF(xc, area.top()), QPointF(xc, area.bottom()));
        p.setPen(m.colour);
        p.drawText(QRectF(xc + 3, area.bottom() - fm.height() - 2, 40, fm.height()), Qt::AlignLeft,
                   QStringLiteral("f%1").arg(QLatin1String(m.name)));
    }

    auto curve = [&](const std::vector<double>& db, QPen pen) {
        // A series whose length differs from the frequency grid, or that is empty, is skipped, so
        // preview series left unfilled draw nothing.
        if (db.size() != d.hz.size() || db.empty())
            return;
        QPainterPath path;
        for (size_t i = 0; i < db.size(); ++i) {
            const QPointF pt(xOfHz(d.hz[i]), yOfDb(db[i]));
            if (i == 0)
                path.moveTo(pt);
            else
                path.lineTo(pt);
        }
        pen.setJoinStyle(Qt::RoundJoin);
        p.strokePath(path, pen);
    };
    // Disabled filters are drawn faint: the cascade does not include them.
    const QColor one = d.settings.enabled1 ? Filter1Colour : faded(Filter1Colour, 110);
    const QColor two = d.settings.enabled2 ? Filter2Colour : faded(Filter2Colour, 110);
    // The cascade underneath, broad and translucent, so the filters' own curves
    // stay visible where it follows them.
    const QColor broad = faded(BothColour, 110);
    // The cascade is stroked first, so the thinner filter curves lie on top of it. Each filter's
    // dashed preview is drawn only when that filter's words were edited.
    curve(d.image.both, QPen(broad, 4.0));
    if (d.hasPreview())
        curve(d.preview.both, QPen(broad, 3.0, Qt::DashLine));
    curve(d.image.filter1, QPen(one, 1.5));
    curve(d.image.filter2, QPen(two, 1.5));
    if (d.previewWords[0])
        curve(d.preview.filter1, QPen(one, 1.5, Qt::DashLine));
    if (d.previewWords[1])
        curve(d.preview.filter2, QPen(two, 1.5, Qt::DashLine));
    p.restore();

    // The frame's zero-width pen is cosmetic and is drawn without antialiasing.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(QColor(120, 120, 120), 0));
    p.drawRect(area);

    // Legend: one row above the plot, right-aligned.
    p.setRenderHint(QPainter::Antialiasing);
    struct Entry {
        QString label;
        QPen pen;
    };
    std::vector<Entry> entries = {
        {QStringLiteral("Filter 1 (%1)").arg(d.settings.enabled1 ? QStringLiteral("on") : QStringLiteral("off")),
         QPen(one, 1.5)},
        {QStringLiteral("Filter 2 (%1)").arg(d.settings.enabled2 ? QStringLiteral("on") : QStringLiteral("off")),
         QPen(two, 1.5)},
        {QStringLiteral("Both (enabled)"), QPen(faded(BothColour, 110), 4.0)}};
    if (d.hasPreview())
        entries.push_back({QStringLiteral("Edits, before Update"), QPen(faded(BothColour, 110), 3.0, Qt::DashLine)});
    // The first pass subtracts every entry's width from the right edge to find the start. The
    // second pass adds the same widths back, so the row ends exactly at area.right().
    constexpr double Sample = 24.0, Gap = 14.0;
    double x = area.right();
    for (auto e = entries.rbegin(); e != entries.rend(); ++e)
        x -= Sample + 4.0 + fm.horizontalAdvance(e->label) + Gap;
    const double y = 4.0 + fm.height() / 2.0;
    for (const Entry& e : entries) {
        x += Gap;
        p.setPen(e.pen);
        p.drawLine(QPointF(x, y), QPointF(x + Sample, y));
        x += Sample + 4.0;
        p.setPen(text);
        const double w = fm.horizontalAdvance(e.label);
        p.drawText(QRectF(x, 4.0, w + 2.0, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, e.label);
        x += w;
    }
}
