#pragma once
// The notch response drawn with QPainter: magnitude in dB over a logarithmic
// frequency axis, the three curves, the dashed preview of the edits, and each
// notch's centre and -3 dB band. Everything is painted in device-independent
// coordinates at paint time (no cached pixmap), so it stays sharp at any scale.
#include <QRectF>
#include <QString>
#include <QWidget>

class NotchResponseModel;

class NotchPlot : public QWidget {
    Q_OBJECT
public:
    explicit NotchPlot(const NotchResponseModel& model, QWidget* parent = nullptr);

    // The dB range drawn; deeper values are drawn at the bottom edge.
    static constexpr double TopDb = 3.0;
    static constexpr double BottomDb = -60.0;

    QRectF plotArea() const;
    double xOfHz(double hz) const;
    double hzOfX(double x) const;
    double yOfDb(double db) const;
    // What hovering at `hz` tells: the values there and the band the point is in.
    QString hoverText(double hz) const;

    QSize sizeHint() const override { return {720, 420}; }
    QSize minimumSizeHint() const override { return {360, 240}; }

signals:
    // The pointer moved over the plot (the hover text) or left it (empty).
    void hovered(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    const NotchResponseModel& m_model;
};

// "400.7 Hz", "5.000 kHz".
QString NotchHzText(double hz);
