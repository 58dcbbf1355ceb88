#pragma once
// Bitmaps the program draws for itself: image-button faces and the title banner.
#include <QColor>
#include <QPixmap>
#include <QString>

// White bold lettering on a bevelled face of the given colour.
QPixmap DrawButtonFace(const QString& text, const QColor& face, int width, int height = 25);
// "VRX2231 EVM Controller" in bold sea-green on silver, 331 x 20.
QPixmap DrawTitleBanner();

inline const QColor RedFace(200, 0, 0);
inline const QColor BlueFace(0, 0, 200);
inline const QColor GreyFace(128, 128, 128);
