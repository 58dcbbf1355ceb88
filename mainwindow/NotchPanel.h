#pragma once
// The two notch filters: their coefficient edits, the buttons that load a
// filter's coefficients into the chip, and the calculator that makes the
// coefficients from a centre frequency, a bandwidth and the sampling rate.
#include "mainwindow/WindowParts.h"

#include <QObject>
#include <utility>
#include <vector>

namespace evm {
struct FieldInfo;
}

class QLineEdit;
class QPushButton;

class NotchPanel : public QObject {
    Q_OBJECT
public:
    NotchPanel(const WindowParts& parts, QObject* parent);
    // The coefficient edits from the image.
    void refresh();

private:
    void loadFilter(QLineEdit* a1, QLineEdit* a2, QPushButton* update);
    void calculate(QLineEdit* a1, QLineEdit* a2);

    WindowParts m_parts;
    // The coefficient edits with their fields, found once.
    std::vector<std::pair<QLineEdit*, const evm::FieldInfo*>> m_coefficients;
};
