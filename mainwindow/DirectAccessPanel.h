#pragma once
// The bus selection (I2C or SPI) and the direct register panel: read or write
// any register by its address, with Enter in the address or data edit.
#include "mainwindow/WindowParts.h"

#include <QObject>
#include <functional>

class QAction;
class StatusPanel;

class DirectAccessPanel : public QObject {
    Q_OBJECT
public:
    // `refresh` sets the controls again after a direct write.
    DirectAccessPanel(const WindowParts& parts, StatusPanel* status, std::function<void()> refresh, QObject* parent);

    void read();
    void write();
    void useI2c();
    void useSpi();

private:
    void changeBus(QAction* item, bool i2c);

    WindowParts m_parts;
    StatusPanel* m_status;
    std::function<void()> m_refresh;
};
