#include "mainwindow/TrackBar.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

namespace {

// The track-bar step of a navigation key, or SliderNoAction for any other key.
QAbstractSlider::SliderAction keyAction(int key)
{
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        return QAbstractSlider::SliderSingleStepSub;
    case Qt::Key_Right:
    case Qt::Key_Down:
        return QAbstractSlider::SliderSingleStepAdd;
    case Qt::Key_PageUp:
        return QAbstractSlider::SliderPageStepSub;
    case Qt::Key_PageDown:
        return QAbstractSlider::SliderPageStepAdd;
    case Qt::Key_Home:
        return QAbstractSlider::SliderToMinimum;
    case Qt::Key_End:
        return QAbstractSlider::SliderToMaximum;
    default:
        return QAbstractSlider::SliderNoAction;
    }
}

}  // namespace

TrackBar::TrackBar(QWidget* parent) : QSlider(parent)
{
    // Focus comes from a click or Tab, never from the wheel.
    setFocusPolicy(Qt::StrongFocus);
}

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
    const SliderAction action = keyAction(event->key());
    if (action == SliderNoAction) {
        QSlider::keyPressEvent(event);
        return;
    }
    event->accept();
    m_keyScrolling = true;
    const int before = value();
    triggerAction(action);
    // A move is notified through the value change; a step against an end still is a notification.
    if (value() == before)
        emit scrollEnded();
}

void TrackBar::keyReleaseEvent(QKeyEvent* event)
{
    QSlider::keyReleaseEvent(event);
    if (m_keyScrolling && !event->isAutoRepeat() && keyAction(event->key()) != SliderNoAction) {
        m_keyScrolling = false;
        emit scrollEnded();
    }
}

void TrackBar::wheelEvent(QWheelEvent* event)
{
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    QSlider::wheelEvent(event);
}
