#include "mainwindow/DropDownList.h"

#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QWheelEvent>

DropDownList::DropDownList(QWidget* parent) : QComboBox(parent)
{
    // Focus comes from a click or Tab, never from the wheel.
    setFocusPolicy(Qt::StrongFocus);
}

void DropDownList::changeEvent(QEvent* event)
{
    // The pop-up is the list's only frame child; before it exists a font change
    // only makes the size hint stale.
    if (event->type() == QEvent::FontChange && !findChild<QFrame*>(QString(), Qt::FindDirectChildrenOnly)) {
        QWidget::changeEvent(event);
        updateGeometry();
        return;
    }
    QComboBox::changeEvent(event);
}

void DropDownList::keyPressEvent(QKeyEvent* event)
{
    // Ctrl+Tab carries a tab character, which the list would take as the start of
    // an item's text; it belongs to the page control around the list, as Ctrl+Shift+Tab does.
    if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) &&
        (event->modifiers() & Qt::ControlModifier)) {
        event->ignore();
        return;
    }
    QComboBox::keyPressEvent(event);
}

void DropDownList::wheelEvent(QWheelEvent* event)
{
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    QComboBox::wheelEvent(event);
}
