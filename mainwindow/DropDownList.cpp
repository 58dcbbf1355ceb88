#include "mainwindow/DropDownList.h"

#include <QEvent>
#include <QFrame>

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
