#include "mainwindow/LiveWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

// A window manager that never maps the window (a hidden desktop, say) must not hang
// the program: after this long the work goes on unseen.
constexpr int MaxExposeWaitMs = 2000;

// Ends `loop` once `window` is exposed.
class ExposeWatch : public QObject {
public:
    ExposeWatch(QWindow* window, QEventLoop* loop) : m_window(window), m_loop(loop)
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && m_window->isExposed())
            m_loop->quit();
        return false;
    }

private:
    QWindow* m_window;
    QEventLoop* m_loop;
};

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

// The top-level widget an event is aimed at: a widget's own window, the widget
// behind a native window, or the window of an action's or shortcut's owner.
QWidget* targetWindow(QObject* receiver)
{
    for (QObject* object = receiver; object; object = object->parent()) {
        if (object->isWidgetType())
            return static_cast<QWidget*>(object)->window();
        if (object->isWindowType()) {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget->windowHandle() == object)
                    return widget;
            return nullptr;
        }
    }
    return nullptr;
}

}  // namespace

namespace LiveWindow {

void ShowPainted(QWidget* window)
{
    window->show();
    window->raise();
    QWindow* handle = window->windowHandle();
    if (handle && !handle->isExposed()) {
        QEventLoop loop;
        ExposeWatch watch(handle, &loop);
        QTimer::singleShot(MaxExposeWaitMs, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    PaintNow(window);
}

void PaintNow(QWidget* widget)
{
    widget->repaint();
    // Sends the picture to the window system and answers exposes meanwhile.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace LiveWindow

InputGate::InputGate(QWidget* live) : m_live(live) { qApp->installEventFilter(this); }

InputGate::~InputGate()
{
    releaseLive();
    // Whatever input was held back in the queue meanwhile is delivered now, to be dropped:
    // also what the window system has sent but the program has not read yet (a busy
    // machine reads late), so that what is dropped does not depend on timing.
    m_closing = true;
    QGuiApplication::sync();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    qApp->removeEventFilter(this);
}

bool InputGate::answersUser(QObject* receiver) const
{
    if (m_closing)
        return false;
    QWidget* window = targetWindow(receiver);
    return window && window != m_live && window->isModal();
}

void InputGate::keepLiveReachable()
{
    QWindow* live = m_live ? m_live->windowHandle() : nullptr;
    QWindow* box = QGuiApplication::modalWindow();
    if (!live || !box || box == live || m_borrowed)
        return;
    // The toolkit blocks every window but a modal box's own (transient) children,
    // dropping their keys and close requests before any filter sees them. As the
    // box's child, the live window keeps its Escape and close button; the window
    // system is not told, so nothing moves on screen.
    m_borrowed = true;
    m_lender = box;
    m_liveParent = live->transientParent();
    live->setTransientParent(box);
    connect(box, &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible)
            releaseLive();
    });
    connect(box, &QObject::destroyed, this, &InputGate::releaseLive);
}

void InputGate::releaseLive()
{
    if (!m_borrowed)
        return;
    m_borrowed = false;
    if (m_lender)
        disconnect(m_lender, nullptr, this, nullptr);
    if (QWindow* live = m_live ? m_live->windowHandle() : nullptr)
        live->setTransientParent(m_liveParent);
}

bool InputGate::eventFilter(QObject* receiver, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::WindowBlocked && m_live && !m_closing &&
        (receiver == m_live || receiver == m_live->windowHandle())) {
        keepLiveReachable();
        return false;
    }
    if (type == QEvent::WindowActivate && m_live && !m_closing) {
        // A click on another window makes it the active one before the click itself
        // is dropped here, and the keyboard would follow it there, out of reach of
        // Escape. The live window takes the keyboard back.
        QWidget* window = targetWindow(receiver);
        if (window && window != m_live && !window->isModal())
            QMetaObject::invokeMethod(
                m_live,
                [live = m_live] {
                    if (live && live->isVisible())
                        live->activateWindow();
                },
                Qt::QueuedConnection);
        return false;
    }
    if (type == QEvent::Close) {
        if (answersUser(receiver))
            return false;
        event->ignore();
        if (m_live && !m_closing && targetWindow(receiver) == m_live)
            emit stopRequested();
        return true;
    }
    if (!isUserInput(type) || answersUser(receiver))
        return false;
    if (type == QEvent::KeyPress && m_live && !m_closing && targetWindow(receiver) == m_live &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
        emit stopRequested();
    return true;
}
