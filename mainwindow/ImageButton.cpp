#include "mainwindow/ImageButton.h"

#include <QMouseEvent>
#include <QPainter>

ImageButton::ImageButton(QWidget* parent) : QLabel(parent)
{
    // Unscaled from the top-left corner, clipped to the control.
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setScaledContents(false);
}

void ImageButton::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (!isEnabled())
        return;
    m_down |= event->button();
    emit mouseDown(this);
}

void ImageButton::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (!(m_down & event->button()))
        return;
    m_down &= ~event->button();
    // The click runs while the button still looks pressed.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked(this);
    emit mouseUp(this);
}

void ImageButton::paintEvent(QPaintEvent*)
{
    // The label would draw a disabled button through the style's washed-out look.
    QPainter painter(this);
    painter.drawPixmap(0, 0, pixmap());
}
