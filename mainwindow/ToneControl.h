#pragma once
// The tone control switch: it enables the bass, middle and treble sliders with
// their edits and the pre-gain box, and writes the three tone registers whole.
#include "mainwindow/WindowParts.h"

#include <QObject>

class FieldBinder;

class ToneControl : public QObject {
    Q_OBJECT
public:
    ToneControl(const WindowParts& parts, const FieldBinder* binder, QObject* parent);

private:
    void switched();

    WindowParts m_parts;
    const FieldBinder* m_binder;
};
