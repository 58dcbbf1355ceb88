#pragma once
// Windows that must be seen while a handler is still running (the splash window
// during bring-up, the progress window during a script run), and the rule that
// input arriving meanwhile is dropped rather than replayed when the handler ends.
#include <QObject>
#include <QPointer>

class QWidget;
class QWindow;

namespace LiveWindow {

// Shows `window` above the others and returns once it is on screen and painted.
// On X11 a window paints nothing before its first expose, so this waits for it,
// processing only non-input events: no user action can run meanwhile.
void ShowPainted(QWidget* window);
// Paints `widget` now and hands the picture to the window system, again without
// processing user input (exposes of its window are answered meanwhile).
void PaintNow(QWidget* widget);

}  // namespace LiveWindow

// While an InputGate lives, the program does not react to the user: mouse, key,
// wheel, touch and shortcut input and close requests are dropped for every window
// except a modal dialog (a message box still answers). `live`, the window that shows
// the work going on, is the one way out: Escape pressed in it or a request to close
// it emits stopRequested() (the window stays up). It keeps the keyboard: another
// window that becomes active meanwhile (a click on it) hands it back. A modal box opened meanwhile (a
// communication error during a run) leaves `live` reachable, so the work can still be stopped while the box
// is up. Input queued while events were processed without input is dropped when the gate ends, never
// carried out later.
class InputGate : public QObject {
    Q_OBJECT
public:
    explicit InputGate(QWidget* live = nullptr);
    ~InputGate() override;

    bool eventFilter(QObject* receiver, QEvent* event) override;

signals:
    void stopRequested();

private:
    bool answersUser(QObject* receiver) const;
    void keepLiveReachable();
    void releaseLive();

    QPointer<QWidget> m_live;
    // While a modal box is up over the work, the live window is lent to it; its own transient parent.
    bool m_borrowed = false;
    QPointer<QWindow> m_lender;
    QPointer<QWindow> m_liveParent;
    bool m_closing = false;
};
