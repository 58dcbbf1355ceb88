#pragma once
// The status read-back: six boxes that show bits of the status register, read
// from the board on the button and again on a click of a box.
#include "mainwindow/WindowParts.h"

#include <QList>
#include <QObject>

class QCheckBox;

class StatusPanel : public QObject {
    Q_OBJECT
public:
    StatusPanel(const WindowParts& parts, QObject* parent);
    // The status boxes work on the I2C bus only.
    void setBusReadable(bool readable);

private:
    void boxClicked(QCheckBox* box);
    void readAll();

    WindowParts m_parts;
    QList<QCheckBox*> m_boxes;
    int m_depth = 0;
};
