// Keys and window-manager requests as the X server delivers them: a run whose
// writes fail stays stoppable while its error box is up, a held Enter in the
// address edit acts once, and Ctrl+Tab leaves a drop-down list for the next page.
#include "support/FormFixture.h"
#include "support/XInput.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <xcb/xcb.h>

namespace {

constexpr uint8_t ReturnKeycode = 36;  // the virtual server's standard keymap
constexpr uint8_t EscapeKeycode = 9;

// Events sent to a window through the X server, with times of the test's choosing.
class XEvents {
public:
    // Connects to the display named in the environment.
    XEvents() : m_connection(xcb_connect(nullptr, nullptr)) {}
    ~XEvents() { xcb_disconnect(m_connection); }

    // Sends one key event of the given type straight to the window with the chosen time, then
    // waits until the server has handled it.
    void key(QWidget* window, uint8_t type, uint8_t keycode, xcb_timestamp_t time)
    {
        const auto target = static_cast<xcb_window_t>(window->winId());
        xcb_key_press_event_t event{};
        event.response_type = type;
        event.detail = keycode;
        event.time = time;
        event.root = root();
        event.event = target;
        event.same_screen = 1;
        // With no event mask, the X server delivers the sent event to the client that created the
        // window.
        xcb_send_event(m_connection, false, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        sync();
    }
    // Sends a left-button press and then a release at the widget's centre to its top-level window,
    // in both window and root coordinates.
    void click(QWidget* widget)
    {
        QWidget* window = widget->window();
        const QPoint at = widget->mapTo(window, widget->rect().center());
        const QPoint global = widget->mapToGlobal(widget->rect().center());
        const auto target = static_cast<xcb_window_t>(window->winId());
        for (const uint8_t type : {uint8_t(XCB_BUTTON_PRESS), uint8_t(XCB_BUTTON_RELEASE)}) {
            xcb_button_press_event_t event{};
            event.response_type = type;
            event.detail = 1;
            event.time = XCB_CURRENT_TIME;
            event.root = root();
            event.event = target;
            event.root_x = static_cast<int16_t>(global.x());
            event.root_y = static_cast<int16_t>(global.y());
            event.event_x = static_cast<int16_t>(at.x());
            event.event_y = static_cast<int16_t>(at.y());
            // The release carries button 1 in its state, as X reports the buttons held before each
            // event.
            event.state = type == XCB_BUTTON_RELEASE ? XCB_BUTTON_MASK_1 : 0;
            event.same_screen = 1;
            xcb_send_event(m_connection, false, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        }
        sync();
    }
    // What a window manager sends when the window's close button is pressed.
    void closeButton(QWidget* window)
    {
        const auto target = static_cast<xcb_window_t>(window->winId());
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = target;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_connection, false, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        sync();
    }
    // A round trip to the server: once get_input_focus answers, every request sent before it has
    // been handled.
    void sync() { free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

private:
    // The root window of the connection's first screen.
    xcb_window_t root() { return xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root; }
    // Interns an atom by name, giving XCB_ATOM_NONE when there is no reply.
    xcb_atom_t atom(const char* name)
    {
        auto* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        free(reply);
        return result;
    }
    xcb_connection_t* m_connection;
};

// Counts the key events a widget receives.
class KeyCounter : public QObject {
public:
    explicit KeyCounter(QWidget* widget) { widget->installEventFilter(this); }
    // Counts presses and releases and returns false, so the widget still gets every event.
    bool eventFilter(QObject*, QEvent* event) override
    {
        presses += event->type() == QEvent::KeyPress;
        releases += event->type() == QEvent::KeyRelease;
        return false;
    }
    int presses = 0;
    int releases = 0;
};

}  // namespace

class InputOnX11 : public ReadyForm {
protected:
    void SetUp() override
    {
        // Real X input needs the xcb platform, which the run script provides on a virtual server.
        ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run through run-under-xvfb.sh";
        ReadyForm::SetUp();
        // Waits until the window is mapped and exposed before any X event is sent to it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    }
    // Writes the script into the test's temporary folder; the file is closed when it leaves scope,
    // before the path is used.
    QString writeScript(const QByteArray& contents)
    {
        const QString path = dir.filePath("s.csv");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        return path;
    }

    XEvents x;
    XKeyboard keyboard;
    QTemporaryDir dir;
};

namespace {

// Whether a window was asked to close (by the window manager's close button).
// Seen by the application, first: the run's input gate takes the request itself.
class CloseRequests : public QObject {
public:
    // Installed on the application, so it sees a Close event before the window's own filters and
    // handlers do.
    explicit CloseRequests(QWidget* window) : m_window(window) { qApp->installEventFilter(this); }
    ~CloseRequests() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Counts Close events on the window or its QWindow; returning false lets the request go
        // on.
        count += event->type() == QEvent::Close && (watched == m_window || watched == m_window->windowHandle());
        return false;
    }
    int count = 0;

private:
    QWidget* m_window;
};

}  // namespace

TEST_F(InputOnX11, ARunIsStoppedFromItsProgressWindowWhileACommunicationErrorBoxIsUp)
{
    ASSERT_TRUE(keyboard.ready()) << "XTest is not available";
    enum class Way { Escape, CloseButton };
    // The same run is stopped once by Escape and once by the window manager's close button.
    for (const Way way : {Way::Escape, Way::CloseButton}) {
        SCOPED_TRACE(way == Way::Escape ? "Escape in the progress window" : "the progress window's close button");
        board().clearTrace();
        modal.clear();
        board().forceResult(SIM_CALL_WRITE, 0x12, 1);  // the first line's write fails
        bool boxHadTheKeyboard = false;
        bool progressHadTheKeyboard = false;
        bool stopArrived = false;
        bool boxStillUp = false;
        bool boxAsGiven = false;
        // Called as the program shows its box; the real box is then shown below and blocks until
        // OK is clicked.
        modal.onMessage = [&](const RecordedMessage& message) {
            // A zero timer fires once the box's own event loop is turning, so the box exists and
            // can be checked and answered.
            QTimer::singleShot(0, form, [&] {
                // QPointer turns null if the box is deleted while the checks below wait.
                QPointer<QMessageBox> box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                // With no box, whatever modal widget is up gets closed, so the blocking call below
                // returns instead of hanging.
                if (!box) {
                    ADD_FAILURE() << "no modal box";
                    if (QWidget* other = QApplication::activeModalWidget())
                        other->close();
                    return;
                }
                EXPECT_TRUE(QTest::qWaitForWindowExposed(box));
                // The box must be the program's own: the given caption and text, no icon and only
                // an OK button.
                boxAsGiven = box->windowTitle() == message.caption && box->text() == message.text &&
                             box->icon() == QMessageBox::NoIcon && box->standardButtons() == QMessageBox::Ok;
                // The box takes the keyboard when it shows, however late the server and the
                // program get to it: only then is the click on the progress window the last word.
                boxHadTheKeyboard = HasTheKeyboard(box, keyboard);
                ScriptProgressDialog* progress = form->scriptProgress();
                if (way == Way::Escape) {
                    // Clicks the progress window through the server, which must give it the
                    // keyboard even though the box is modal.
                    x.click(progress);
                    progressHadTheKeyboard = HasTheKeyboard(progress, keyboard);
                    // Set up before the keys go out so it cannot miss the release.
                    KeyReleases escape(Qt::Key_Escape);
                    keyboard.key(XKeyboard::Escape, true);
                    keyboard.key(XKeyboard::Escape, false);
                    keyboard.send();
                    // Its release comes after its press was handled.
                    stopArrived = escape.waitFor(1);
                } else {
                    // The close button needs no keyboard, so this check counts as passed.
                    progressHadTheKeyboard = true;
                    CloseRequests closes(progress);
                    x.closeButton(progress);
                    // Waits up to 10 seconds for the window manager's request to reach the program
                    // as a Close event.
                    stopArrived = QTest::qWaitFor([&] { return closes.count > 0; }, 10000);
                }
                // Stopping must leave the box for the user to answer.
                boxStillUp = box && box->isVisible();
                // OK closes the box, so the program's message call returns.
                if (box)
                    box->button(QMessageBox::Ok)->click();
            });
            // Shows the real message box, which blocks until the timer above clicks OK.
            WidgetModalUi().message(form, message.caption, message.text, message.icon);
        };
        // Three lines, each a register write; only the first may be tried.
        form->scripts().run(writeScript("0x49, 0x80\n0x4A, 0x01\n0x4B, 0x02\n"));
        EXPECT_TRUE(boxAsGiven) << "the box is the program's own communication-error box";
        EXPECT_TRUE(boxHadTheKeyboard) << "the box did not get the keyboard when it showed";
        EXPECT_TRUE(progressHadTheKeyboard) << "a click on the progress window did not give it the keyboard";
        EXPECT_TRUE(stopArrived) << "the stop did not reach the program";
        EXPECT_TRUE(boxStillUp) << "stopping answers nothing for the user";
        EXPECT_EQ(modal.messageTexts(), QStringList{"Communication error: WRERR0012"});
        const Writes done = writes();
        // A write from the second or third line would show the run went on after the box.
        EXPECT_EQ(std::count(done.begin(), done.end(), std::pair(0x4A, 0x01)), 0) << "the run went on after the box";
        EXPECT_EQ(std::count(done.begin(), done.end(), std::pair(0x4B, 0x02)), 0) << "the run went on after the box";
        EXPECT_FALSE(form->scriptProgress()->isVisible());
        // Cleared because the callback refers to this iteration's locals.
        modal.onMessage = nullptr;
    }
}

TEST_F(InputOnX11, HeldEnterInTheAddressEditReadsOncePerPress)
{
    ASSERT_TRUE(keyboard.ready()) << "XTest is not available";
    ui->RDA_reg->setText(QStringLiteral("0x40"));
    form->activateWindow();
    ui->RDA_reg->setFocus();
    // Qt passes the window's keys to the focused edit only while the window holds the keyboard.
    ASSERT_TRUE(HasTheKeyboard(form, keyboard));
    KeyCounter keys(ui->RDA_reg);
    board().clearTrace();
    // A held key as X repeats it: a release and a press at one time, each release
    // handled before its press has come (so the toolkit cannot mark it).
    xcb_timestamp_t time = 5000;
    // The first press, at the chosen time 5000, makes the one read a held key may cause.
    x.key(form, XCB_KEY_PRESS, ReturnKeycode, time);
    ASSERT_TRUE(QTest::qWaitFor([&] { return keys.presses == 1; }, 5000));
    // Five repeats 40 ms apart, each a release and then a press at the same time, each waited for
    // before the next is sent.
    for (int i = 1; i <= 5; ++i) {
        time += 40;
        x.key(form, XCB_KEY_RELEASE, ReturnKeycode, time);
        ASSERT_TRUE(QTest::qWaitFor([&] { return keys.releases == i; }, 5000));
        x.key(form, XCB_KEY_PRESS, ReturnKeycode, time);
        ASSERT_TRUE(QTest::qWaitFor([&] { return keys.presses == i + 1; }, 5000));
    }
    // The final release, 25 ms after the last press, ends the hold.
    x.key(form, XCB_KEY_RELEASE, ReturnKeycode, time + 25);
    ASSERT_TRUE(QTest::qWaitFor([&] { return keys.releases == 6; }, 5000));
    EXPECT_EQ(board().calls(SIM_CALL_READ).size(), 1u) << "one press held down, one read";
    // The next press of the key is a press of its own.
    x.key(form, XCB_KEY_PRESS, ReturnKeycode, time + 400);
    x.key(form, XCB_KEY_RELEASE, ReturnKeycode, time + 480);
    ASSERT_TRUE(QTest::qWaitFor([&] { return keys.releases == 7; }, 5000));
    // The separate press 400 ms later makes the second read.
    EXPECT_EQ(board().calls(SIM_CALL_READ).size(), 2u);
    EXPECT_TRUE(modal.messages.isEmpty());
}

TEST_F(InputOnX11, CtrlTabInADropDownListMovesToTheNextPageAndCtrlShiftTabToThePrevious)
{
    ASSERT_TRUE(keyboard.ready()) << "XTest is not available";
    QTabWidget* pages = ui->PageControl1;
    // A page counts only when it is both visible and enabled.
    auto shown = [&](int i) { return pages->isTabVisible(i) && pages->isTabEnabled(i); };
    // A page, not the first or last shown, with a list on it.
    int page = -1;
    QComboBox* list = nullptr;
    // Only pages 1 to count - 2 are searched, so the list is never on the first or last page.
    for (int i = 1; i + 1 < pages->count() && !list; ++i) {
        if (!shown(i))
            continue;
        for (QComboBox* candidate : pages->widget(i)->findChildren<QComboBox*>())
            if (candidate->isEnabled()) {
                list = candidate;
                page = i;
                break;
            }
    }
    ASSERT_TRUE(list);
    // The next shown page in direction by, wrapping; adding count keeps the index non-negative, so
    // from 0 by -1 with 5 pages it gives (0 - 1 + 5) % 5 = 4.
    auto step = [&](int from, int by) {
        int i = from;
        do
            i = (i + by + pages->count()) % pages->count();
        while (!shown(i));
        return i;
    };
    struct Case {
        const char* keys;
        bool shift;
        int expected;
    };
    // The expected pages are worked out before any key is sent.
    const Case cases[] = {{"Ctrl+Tab", false, step(page, 1)}, {"Ctrl+Shift+Tab", true, step(page, -1)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // Each case starts on the list's page with the list focused and the window holding the
        // keyboard.
        pages->setCurrentIndex(page);
        form->activateWindow();
        list->setFocus();
        ASSERT_TRUE(HasTheKeyboard(form, keyboard));
        ASSERT_TRUE(list->hasFocus());
        // Set up before sending, so the Control release cannot be missed.
        KeyReleases control(Qt::Key_Control);
        const int itemBefore = list->currentIndex();
        // Keys go out through XTest in press order, with Shift and then Control released after
        // Tab.
        keyboard.key(XKeyboard::ControlL, true);
        if (c.shift)
            keyboard.key(XKeyboard::ShiftL, true);
        keyboard.key(XKeyboard::Tab, true);
        keyboard.key(XKeyboard::Tab, false);
        if (c.shift)
            keyboard.key(XKeyboard::ShiftL, false);
        keyboard.key(XKeyboard::ControlL, false);
        keyboard.send();
        // The Control key's release comes last: every key before it has been handled.
        ASSERT_TRUE(control.waitFor(1));
        EXPECT_EQ(pages->currentIndex(), c.expected);
        // The list's selected item must not change.
        EXPECT_EQ(list->currentIndex(), itemBefore) << "the list took the keys";
    }
}
