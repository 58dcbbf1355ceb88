#pragma once
// Real input on the X server for the tests that run under Xvfb: keys typed on
// its keyboard (XTest, from the library the X platform already loads), where the
// server's keyboard focus is, and waits that end on what happened rather than on
// time: a window that has the keyboard, a key that was delivered.
#include <dlfcn.h>

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdint>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

struct _XDisplay;

class XKeyboard {
public:
    XKeyboard()
    {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        m_display = x11 ? reinterpret_cast<_XDisplay*>(x11->display()) : nullptr;
        m_connection = x11 ? x11->connection() : nullptr;
        void* x11lib = dlopen("libX11.so.6", RTLD_NOW);
        void* xtest = dlopen("libXtst.so.6", RTLD_NOW);
        if (x11lib && xtest) {
            m_sync = reinterpret_cast<decltype(m_sync)>(dlsym(x11lib, "XSync"));
            m_keycode = reinterpret_cast<decltype(m_keycode)>(dlsym(x11lib, "XKeysymToKeycode"));
            m_key = reinterpret_cast<decltype(m_key)>(dlsym(xtest, "XTestFakeKeyEvent"));
        }
    }
    bool ready() const { return m_display && m_connection && m_sync && m_keycode && m_key; }
    void key(unsigned long keysym, bool press) { m_key(m_display, m_keycode(m_display, keysym), press, 0); }
    void send() { m_sync(m_display, 0); }
    // The window the server sends key events to now.
    xcb_window_t serverFocus() const
    {
        xcb_get_input_focus_reply_t* reply =
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr);
        const xcb_window_t focus = reply ? reply->focus : XCB_NONE;
        free(reply);
        return focus;
    }

    static constexpr unsigned long ControlL = 0xffe3, Tab = 0xff09, ShiftL = 0xffe1, Escape = 0xff1b, Z = 0x007a;

private:
    _XDisplay* m_display = nullptr;
    xcb_connection_t* m_connection = nullptr;
    int (*m_sync)(_XDisplay*, int) = nullptr;
    unsigned char (*m_keycode)(_XDisplay*, unsigned long) = nullptr;
    int (*m_key)(_XDisplay*, unsigned, int, unsigned long) = nullptr;
};

// Whether `window` has the keyboard both in the program and on the server, so the
// next key typed reaches it. Ask for it (activateWindow) first where needed.
inline bool HasTheKeyboard(QWidget* window, const XKeyboard& keyboard, int timeoutMs = 10000)
{
    return QTest::qWaitFor(
        [&] {
            return window->windowHandle() && QGuiApplication::focusWindow() == window->windowHandle() &&
                   keyboard.serverFocus() == static_cast<xcb_window_t>(window->winId());
        },
        timeoutMs);
}

// Counts the key releases of one key that reach any widget: once the release of
// a key typed last has come, everything typed before it has been handled.
class KeyReleases : public QObject {
public:
    explicit KeyReleases(Qt::Key key) : m_key(key) { qApp->installEventFilter(this); }
    ~KeyReleases() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Each key event reaches the program's window (QWindow) once, before any widget.
        if (event->type() == QEvent::KeyRelease && watched->isWindowType() &&
            static_cast<QKeyEvent*>(event)->key() == m_key && !static_cast<QKeyEvent*>(event)->isAutoRepeat())
            ++count;
        return false;
    }
    bool waitFor(int n, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return count >= n; }, timeoutMs);
    }
    int count = 0;

private:
    Qt::Key m_key;
};

// Tells when the program has handled everything the X server held for it: a
// marker message sent to one of its windows comes back through the program's
// event handling after every event sent before it. Two rounds: the second one
// also follows what the handlers of the first round sent meanwhile (clicks made
// during a run).
class XHandled : public QAbstractNativeEventFilter {
public:
    XHandled() : m_connection(xcb_connect(nullptr, nullptr))
    {
        static const char name[] = "_EVM_TEST_HANDLED";
        auto* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        m_atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        free(reply);
        QAbstractEventDispatcher::instance()->installNativeEventFilter(this);
    }
    ~XHandled() override
    {
        if (auto* dispatcher = QAbstractEventDispatcher::instance())
            dispatcher->removeNativeEventFilter(this);
        xcb_disconnect(m_connection);
    }
    XHandled(const XHandled&) = delete;
    XHandled& operator=(const XHandled&) = delete;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE)
            return false;
        auto* client = reinterpret_cast<xcb_client_message_event_t*>(event);
        if (client->type != m_atom)
            return false;
        m_seen = std::max(m_seen, client->data.data32[0]);
        return true;
    }

    // Whether the program handled all that was sent to it, through `window`.
    bool all(QWidget* window, int timeoutMs = 10000)
    {
        for (int round = 0; round < 2; ++round) {
            const uint32_t mark = ++m_sent;
            xcb_client_message_event_t event{};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = static_cast<xcb_window_t>(window->winId());
            event.type = m_atom;
            event.data.data32[0] = mark;
            xcb_send_event(m_connection, false, event.window, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char*>(&event));
            xcb_flush(m_connection);
            if (!QTest::qWaitFor([&] { return m_seen >= mark; }, timeoutMs))
                return false;
        }
        return true;
    }

private:
    xcb_connection_t* m_connection;
    xcb_atom_t m_atom = XCB_ATOM_NONE;
    uint32_t m_sent = 0;
    uint32_t m_seen = 0;
};
