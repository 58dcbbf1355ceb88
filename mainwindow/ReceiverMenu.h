#pragma once
// The receiver's menu items: PLL clock, crystal, clock divider and audio format,
// each group one field of the receiver's control words.
#include "mainwindow/WindowParts.h"

#include <QObject>

class ReceiverMenu : public QObject {
    Q_OBJECT
public:
    ReceiverMenu(const WindowParts& parts, QObject* parent);

private:
    WindowParts m_parts;
};
