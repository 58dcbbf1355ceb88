#pragma once
// The history memo: every register write made while logging is on, one line
// each, gathered in batches; saved to a file or cleared with its buttons.
#include "mainwindow/WindowParts.h"

#include <QObject>
#include <QString>
#include <cstdint>

class HistoryPanel : public QObject {
    Q_OBJECT
public:
    HistoryPanel(const WindowParts& parts, QObject* parent);

    void append(int32_t address, int32_t value);
    // Puts history lines that are still gathered into the memo.
    void flush();
    // The history as it is saved: every memo line ended by CR LF.
    QString text();
    void save();
    void clear();

private:
    WindowParts m_parts;
    QString m_pending;
    int m_pendingLines = 0;
    bool m_flushQueued = false;
};
