#include "mainwindow/TrackBar.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace {

bool isNavigationKey(int key)
{
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        return true;
    default:
        return false;
    }
}

}  // namespace

TrackBar::TrackBar(QWidget* parent) : QSlider(parent) {}

void TrackBar::mousePressEvent(QMouseEvent* event)
{
    m_mouseScrolling = event->button() == Qt::LeftButton;
    QSlider::mousePressEvent(event);
}

void TrackBar::mouseReleaseEvent(QMouseEvent* event)
{
    const bool ending = m_mouseScrolling && event->button() == Qt::LeftButton;
    QSlider::mouseReleaseEvent(event);
    if (ending) {
        m_mouseScrolling = false;
        emit scrollEnded();
    }
}

void TrackBar::keyPressEvent(QKeyEvent* event)
{
    if (isNavigationKey(event->key()))
        m_keyScrolling = true;
    QSlider::keyPressEvent(event);
}

void TrackBar::keyReleaseEvent(QKeyEvent* event)
{
    QSlider::keyReleaseEvent(event);
    if (m_keyScrolling && !event->isAutoRepeat() && isNavigationKey(event->key())) {
        m_keyScrolling = false;
        emit scrollEnded();
    }
}
