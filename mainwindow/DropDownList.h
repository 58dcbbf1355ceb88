#pragma once
// A drop-down list that builds its pop-up list only when it is first needed.
//
// QComboBox builds its pop-up (a frame and a list view) at every font change.
// Every control of the form's pages sees one font change as its page is put
// into the page control, so without this the window would build some forty
// pop-ups nobody has opened, which alone cost about a third of its creation.
// A pop-up built later takes the list's font then.
//
// Ctrl+Tab and Ctrl+Shift+Tab go to the page control around the list.
// The mouse wheel acts only while the list has keyboard focus, so rolling the
// wheel over the window never changes a register.
#include <QComboBox>

class DropDownList : public QComboBox {
public:
    explicit DropDownList(QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
};
