/*
 * Draws the program's own bitmaps with QPainter: bevelled button faces with centred white labels,
 * and the fixed-size title banner.
 */
#include "mainwindow/ButtonBitmaps.h"

#include <QFont>
#include <QPainter>

QPixmap DrawButtonFace(const QString& text, const QColor& face, int width, int height)
{
    QPixmap pixmap(width, height);
    pixmap.fill(face);
    QPainter painter(&pixmap);
    // Two-pixel bevel: light top-left, dark bottom-right.
    const QColor light = face.lighter(160);
    const QColor dark = face.darker(200);
    for (int i = 0; i < 2; ++i) {
        painter.setPen(light);
        painter.drawLine(i, i, width - 1 - i, i);
        painter.drawLine(i, i, i, height - 1 - i);
        painter.setPen(dark);
        painter.drawLine(i, height - 1 - i, width - 1 - i, height - 1 - i);
        painter.drawLine(width - 1 - i, i, width - 1 - i, height - 1 - i);
    }
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(12);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // The text rectangle leaves out the bottom row of pixels, which raises the centred label by
    // half a pixel.
    painter.drawText(QRect(0, 0, width, height - 1), Qt::AlignCenter, text);
    return pixmap;
}

QPixmap DrawTitleBanner()
{
    QPixmap pixmap(331, 20);
    pixmap.fill(QColor(192, 192, 192));
    QPainter painter(&pixmap);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(18);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(46, 139, 87));  // sea green
    painter.drawText(pixmap.rect(), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("VRX2231 EVM Controller"));
    return pixmap;
}
