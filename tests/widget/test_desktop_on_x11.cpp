// What a person sees and does, on a real X server: the window runs on a private
// Xvfb display, is read back from the screen, and gets its input as X events
// (XTest), the way a desktop delivers them.
#include <dlfcn.h>

#include <QCheckBox>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QStyleOptionButton>
#include <QTest>

#include "mainwindow/ImageButton.h"
#include "support/ChildRun.h"
#include "support/FormFixture.h"

namespace {

// ---- the X server ----

// An Xvfb of this test's own, on a display it finds free. EVM_XVFB_DISPLAYS
// (for example "95,96") restricts the numbers it may take.
class Xvfb {
public:
    // Each candidate display is tried in turn. With "-displayfd 1" Xvfb prints the display number
    // it took on standard output, so a readable line means the server is up. When the variable is
    // unset, the single empty candidate lets Xvfb pick any free number. If every candidate fails,
    // m_display stays empty, and the parent test asserts on that.
    Xvfb()
    {
        // "95,96" gives two candidates. Empty entries are skipped, so "," alone yields none and
        // the test falls back to any free display.
        QStringList candidates = qEnvironmentVariable("EVM_XVFB_DISPLAYS").split(',', Qt::SkipEmptyParts);
        if (candidates.isEmpty()) candidates << QString();  // any free display
        for (const QString& number : candidates) {
            QStringList arguments{"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
            // The display goes first, as ":95", with surrounding spaces trimmed.
            if (!number.isEmpty()) arguments.prepend(":" + number.trimmed());
            m_server.start("Xvfb", arguments);
            // Xvfb writes the display number once it accepts clients; it exits if it cannot start.
            while (m_server.waitForReadyRead(-1) && !m_server.canReadLine()) {
            }
            // A started server prints, for example, "95", which becomes ":95". An Xvfb that exited
            // without writing leaves the line empty.
            const QString line = QString::fromLatin1(m_server.readLine()).trimmed();
            if (!line.isEmpty()) {
                m_display = ":" + line;
                return;
            }
            // Wait for the failed server to finish so that m_server can be started again for the
            // next candidate.
            m_server.waitForFinished(-1);
        }
    }
    // The server is stopped only while it still runs. The destructor then waits without a time
    // limit for it to exit.
    ~Xvfb()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            m_server.waitForFinished(-1);
        }
    }
    // This is empty when no candidate display could be started.
    QString display() const { return m_display; }

private:
    QProcess m_server;
    QString m_display;
};

// ---- X input through XTest, from the libraries the X platform already uses ----

struct _XDisplay;
using XDisplay = _XDisplay;

// Loads libX11 and libXtst at run time with dlopen and looks up five functions by name. It sends
// their events on the connection that Qt's xcb platform already holds. The other methods call
// these pointers without checking them, so ready() must be true before any of them is used.
class XInput {
public:
    XInput()
    {
        // nativeInterface gives null off the X11 platform. m_display then stays null and ready()
        // reports false.
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        m_display = x11 ? reinterpret_cast<XDisplay*>(x11->display()) : nullptr;
        m_x11 = dlopen("libX11.so.6", RTLD_NOW);
        m_xtest = dlopen("libXtst.so.6", RTLD_NOW);
        if (m_x11 && m_xtest) {
            m_sync = reinterpret_cast<decltype(m_sync)>(dlsym(m_x11, "XSync"));
            m_keysymToKeycode = reinterpret_cast<decltype(m_keysymToKeycode)>(dlsym(m_x11, "XKeysymToKeycode"));
            m_button = reinterpret_cast<decltype(m_button)>(dlsym(m_xtest, "XTestFakeButtonEvent"));
            m_motion = reinterpret_cast<decltype(m_motion)>(dlsym(m_xtest, "XTestFakeMotionEvent"));
            m_key = reinterpret_cast<decltype(m_key)>(dlsym(m_xtest, "XTestFakeKeyEvent"));
        }
    }
    bool ready() const { return m_display && m_sync && m_keysymToKeycode && m_button && m_motion && m_key; }

    // Screen -1 means the screen the pointer is on, and a delay of 0 means no wait before the
    // event. The moveTo overload that takes a widget maps its local point to global coordinates
    // first.
    void moveTo(QPoint global) { m_motion(m_display, -1, global.x(), global.y(), 0); }
    void moveTo(QWidget* widget, QPoint local) { moveTo(widget->mapToGlobal(local)); }
    // These are X button numbers: 1 is left, 3 is right, and 4 and 5 are the wheel turned up and
    // down.
    void button(int number, bool press) { m_button(m_display, static_cast<unsigned>(number), press, 0); }
    // The keysym is turned into a keycode through the server's keyboard map, so the same key is
    // pressed that a keyboard would send.
    void key(unsigned long keysym, bool press) { m_key(m_display, m_keysymToKeycode(m_display, keysym), press, 0); }
    void tap(unsigned long keysym)
    {
        key(keysym, true);
        key(keysym, false);
    }
    // XSync with discard 0 flushes Xlib's output buffer and waits until the server has processed
    // every queued request. Without it, faked events can sit unsent.
    void send() { m_sync(m_display, 0); }

private:
    XDisplay* m_display = nullptr;
    void* m_x11 = nullptr;
    void* m_xtest = nullptr;
    int (*m_sync)(XDisplay*, int) = nullptr;
    unsigned char (*m_keysymToKeycode)(XDisplay*, unsigned long) = nullptr;
    int (*m_button)(XDisplay*, unsigned, int, unsigned long) = nullptr;
    int (*m_motion)(XDisplay*, int, int, int, unsigned long) = nullptr;
    int (*m_key)(XDisplay*, unsigned, int, unsigned long) = nullptr;
};

namespace Keysym {
constexpr unsigned long Home = 0xff50, Left = 0xff51, Up = 0xff52, Right = 0xff53, Down = 0xff54, PageUp = 0xff55,
                        PageDown = 0xff56, End = 0xff57;
}

// A small window the pointer visits after a test's events: X delivers events in
// order, so once the visit has arrived every earlier event has been handled.
class Barrier : public QWidget {
public:
    // The window refuses focus, so it never takes the keyboard from the control under test. Mouse
    // tracking delivers moves with no button held. It sits at 960,700, 40 by 40, inside the
    // 1024x768 screen.
    Barrier()
    {
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
        setMouseTracking(true);
        setGeometry(960, 700, 40, 40);
        show();
    }
    // The target alternates between (10,10) and (20,20), so each pass is a real move. A move to
    // where the pointer already is would produce no motion event. The method returns false if the
    // move is not seen within 10 seconds.
    bool pass(XInput& input)
    {
        m_seen = false;
        m_target = m_target == QPoint(10, 10) ? QPoint(20, 20) : QPoint(10, 10);
        input.moveTo(mapToGlobal(m_target));
        input.send();
        return QTest::qWaitFor([this] { return m_seen; }, 10000);
    }

protected:
    void mouseMoveEvent(QMouseEvent* event) override
    {
        // Only a move that lands exactly on the target counts. Crossing the window at other points
        // on the way does not.
        if (event->position().toPoint() == m_target) m_seen = true;
    }

private:
    QPoint m_target;
    bool m_seen = false;
};

// The screen's pixels under a widget, as a person sees them.
QImage onScreen(QWidget* widget, QRect area = QRect())
{
    // The default area is the whole widget. The area is in widget coordinates and is mapped to
    // global ones. grabWindow(0) reads the root window, which is the composed screen rather than
    // the widget's own rendering. RGB32 makes images comparable pixel for pixel.
    if (area.isNull()) area = widget->rect();
    const QPoint at = widget->mapToGlobal(area.topLeft());
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, at.x(), at.y(), area.width(), area.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// A window brought up on the simulated board, shown and active on the X display.
class OnScreen : public ReadyForm {
public:
    // The fixture form comes from ReadyForm. The input and barrier members are built with each
    // test object, so each test has its own barrier window.
    explicit OnScreen(std::function<void(OnScreen&)> body) : m_body(std::move(body)) {}
    void TestBody() override
    {
        // Failed asserts return from TestBody, so the body runs only on xcb, with XTest present,
        // the form active and the barrier exposed.
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        ASSERT_TRUE(input.ready()) << "XTest is not available";
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&barrier));
        m_body(*this);
    }
    MainWindow* window() { return form; }
    Ui::TForm1* widgets() { return ui; }
    Writes codecWrites() const { return writes(); }
    SimBoard& sim() { return board(); }

    XInput input;
    Barrier barrier;

private:
    std::function<void(OnScreen&)> m_body;
};

// Registration happens only in the child run; in the parent the function returns false and
// registers nothing. The static bools below make it run at static initialisation. The factory
// builds a fresh OnScreen for each run.
bool RegisterOnScreen(const char* name, std::function<void(OnScreen&)> body)
{
    if (!InChildRun()) return false;
    testing::RegisterTest("OnX11Child", name, nullptr, nullptr, __FILE__, __LINE__,
                          [body]() -> OnScreen* { return new OnScreen(body); });
    return true;
}

}  // namespace

// ---- the child's tests: each runs on the Xvfb display ----

static const bool disabledImages = RegisterOnScreen("DisabledImageButtonsShowTheirBitmaps", [](OnScreen& t) {
    // Afterwards the test switches back to I2C so that imgRead is enabled again.
    t.window()->directAccess().useSpi();  // disables imgRead
    for (ImageButton* button : {t.widgets()->imgPON, t.widgets()->imgPOFF, t.widgets()->imgRead}) {
        SCOPED_TRACE(button->objectName().toStdString());
        ASSERT_FALSE(button->isEnabled());
        // The top-left part of the pixmap, the button's size, is what the screen should show.
        // Painting is asynchronous, so the test waits up to 3 seconds for a match. The wait's
        // result is ignored so that EXPECT reports the final image.
        const QImage bitmap = button->pixmap()
                                  .copy(0, 0, button->width(), button->height())
                                  .toImage()
                                  .convertToFormat(QImage::Format_RGB32);
        QImage shown;
        static_cast<void>(QTest::qWaitFor([&] { return (shown = onScreen(button)) == bitmap; }, 3000));
        EXPECT_EQ(shown, bitmap) << "the screen shows the bitmap as drawn";
    }
    t.window()->directAccess().useI2c();
});

static const bool disabledCaption = RegisterOnScreen("DisabledCaptionIsLegible", [](OnScreen& t) {
    Ui::TForm1* ui = t.widgets();
    // Tone control is unchecked on the selected tab, and the assert below confirms that this
    // leaves cLPAE disabled.
    ui->PageControl1->setCurrentWidget(ui->TabSheet4);
    ui->cToneControl->setChecked(false);
    QCheckBox* box = ui->cLPAE;
    ASSERT_FALSE(box->isEnabled());
    QStyleOptionButton option;
    option.initFrom(box);
    // SE_CheckBoxContents is the caption area beside the indicator, in the box's own coordinates.
    const QRect caption = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
    // Counts pixels whose gray level is at most 150, that is, dark ones. The caption must have at
    // least 15 of them.
    auto legiblePixels = [&] {
        const QImage image = onScreen(box, caption);
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) count += qGray(image.pixel(x, y)) <= 150 ? 1 : 0;
        return count;
    };
    static_cast<void>(QTest::qWaitFor([&] { return legiblePixels() >= 15; }, 3000));
    EXPECT_GE(legiblePixels(), 15) << "the caption stands out from the silver face";
});

static const bool sliderKeys = RegisterOnScreen("SliderKeysFollowTheTrackBarConvention", [](OnScreen& t) {
    Ui::TForm1* ui = t.widgets();
    struct Case {
        unsigned long keysym;
        const char* name;
        int change;
    };
    // change is the expected step from the middle. Home and End use ±100 so that clamping gives
    // the ends. For example, a slider from 0 to 10 has middle 5; Page Up expects 3, and Home
    // expects clamp(-95, 0, 10) = 0.
    const Case cases[] = {{Keysym::Up, "Up", -1},       {Keysym::Left, "Left", -1},  {Keysym::PageUp, "Page Up", -2},
                          {Keysym::Down, "Down", 1},    {Keysym::Right, "Right", 1}, {Keysym::PageDown, "Page Down", 2},
                          {Keysym::Home, "Home", -100}, {Keysym::End, "End", 100}};
    // Tone control is checked so that TrebleTrack is enabled. Each slider is then shown on its own
    // tab before it takes focus.
    ui->cToneControl->setChecked(true);
    for (QSlider* slider : {static_cast<QSlider*>(ui->PG4TrackBar), static_cast<QSlider*>(ui->TrebleTrack)}) {
        ui->PageControl1->setCurrentWidget(slider == ui->TrebleTrack ? ui->TabSheet4 : ui->TabSheet2);
        slider->setFocus();
        ASSERT_TRUE(slider->hasFocus());
        for (const Case& c : cases) {
            SCOPED_TRACE(slider->objectName().toStdString() + " " + c.name);
            const int middle = (slider->minimum() + slider->maximum()) / 2;
            // Each key starts from the middle value, and the trace is cleared so that only this
            // key's writes are counted.
            slider->setValue(middle);
            t.sim().clearTrace();
            t.input.tap(c.keysym);
            ASSERT_TRUE(t.barrier.pass(t.input));
            EXPECT_EQ(slider->value(), std::clamp(middle + c.change, slider->minimum(), slider->maximum()));
            EXPECT_EQ(t.codecWrites().size(), 2u) << "the press and the release each write";
        }
    }
});

static const bool wheel = RegisterOnScreen("WheelActsOnlyWithFocus", [](OnScreen& t) {
    Ui::TForm1* ui = t.widgets();
    ui->PageControl1->setCurrentWidget(ui->TabSheet2);
    // The same checks run for a slider and for a list, and position() reads whichever of the two
    // applies.
    for (QWidget* control : {static_cast<QWidget*>(ui->PG3TrackBar), static_cast<QWidget*>(ui->cbDSMC)}) {
        SCOPED_TRACE(control->objectName().toStdString());
        auto position = [control] {
            if (auto* slider = qobject_cast<QSlider*>(control)) return slider->value();
            return static_cast<QComboBox*>(control)->currentIndex();
        };
        // Focus goes to RDA_reg so the control has none. The pointer rests over the control's
        // centre while the wheel turns up, down and down.
        ui->RDA_reg->setFocus();
        const int start = position();
        t.sim().clearTrace();
        t.input.moveTo(control, control->rect().center());
        for (int button : {4, 5, 5}) {  // wheel up, down, down
            t.input.button(button, true);
            t.input.button(button, false);
        }
        ASSERT_TRUE(t.barrier.pass(t.input));
        EXPECT_EQ(position(), start) << "without focus the wheel does nothing";
        EXPECT_TRUE(t.codecWrites().empty());
        EXPECT_FALSE(control->hasFocus());

        // With focus, a single step down must change the position and write.
        control->setFocus();
        t.input.moveTo(control, control->rect().center());
        t.input.button(5, true);
        t.input.button(5, false);
        ASSERT_TRUE(t.barrier.pass(t.input));
        EXPECT_NE(position(), start) << "with focus it acts";
        EXPECT_FALSE(t.codecWrites().empty());
    }
});

// Left is pressed, then right, over imgRead. While held, the button shows its pressed look,
// shifted one pixel and one shorter. Releasing both must run one read, which replaces "none" with
// a hex value and returns the geometry to rest.
static const bool chord = RegisterOnScreen("ImageButtonChordIsAClick", [](OnScreen& t) {
    Ui::TForm1* ui = t.widgets();
    ImageButton* read = ui->imgRead;
    ui->RDA_reg->setText("0x40");
    ui->RDA_data->setText("none");
    // Passing the barrier first makes sure the events left over from bring-up are handled before
    // the chord starts.
    ASSERT_TRUE(t.barrier.pass(t.input));
    t.input.moveTo(read, QPoint(20, 10));
    t.input.button(1, true);
    t.input.button(3, true);
    t.input.send();
    // While a button is held the pointer belongs to the image, so wait for its look.
    EXPECT_TRUE(QTest::qWaitFor([&] { return read->geometry() == QRect(97, 33, 53, 23); }, 10000)) << "pressed look";
    t.input.button(3, false);
    t.input.button(1, false);
    ASSERT_TRUE(t.barrier.pass(t.input));
    EXPECT_TRUE(ui->RDA_data->text().startsWith("0x")) << "the read ran: " << ui->RDA_data->text().toStdString();
    EXPECT_EQ(read->geometry(), QRect(96, 32, 53, 24)) << "at rest";
});

static const bool radioItems = RegisterOnScreen("CheckedRadioItemClickedAgainSendsAgain", [](OnScreen& t) {
    Ui::TForm1* ui = t.widgets();
    struct Case {
        QMenu* menu;
        QAction* item;
    };
    // IIS1 appears twice. On the second pass it is already checked, which shows that clicking a
    // checked item again still writes once.
    for (const Case& c : {Case{ui->PLLSCK1, ui->N256fs1}, Case{ui->Format1, ui->IIS1}, Case{ui->Format1, ui->IIS1}}) {
        SCOPED_TRACE(c.item->text().toStdString());
        c.menu->popup(QPoint(300, 300));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(c.menu));
        t.sim().clearTrace();
        // The open menu holds the pointer: wait for it to light the item, then click.
        t.input.moveTo(c.menu, c.menu->actionGeometry(c.item).center());
        t.input.send();
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.menu->activeAction() == c.item; }, 10000));
        t.input.button(1, true);
        t.input.button(1, false);
        t.input.send();
        // Clicking the item closes the menu. After that, the barrier confirms that nothing else is
        // still queued.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !c.menu->isVisible(); }, 10000));
        ASSERT_TRUE(t.barrier.pass(t.input));
        EXPECT_FALSE(c.menu->isVisible());
        EXPECT_TRUE(c.item->isChecked());
        ASSERT_EQ(t.sim().calls(SIM_CALL_WRITE).size(), 1u) << "the click sends the receiver word";
        EXPECT_EQ(t.sim().calls(SIM_CALL_WRITE)[0].device, 6);
    }
});

// ---- the parent: start the server, run the child's tests on it ----

TEST(OnX11, WhatAPersonSeesAndDoes)
{
    // The server lives for the whole test, so it outlasts the child run. The child gets the xcb
    // platform and this DISPLAY, and WAYLAND_DISPLAY is removed. An empty failures string means
    // every OnX11Child test passed.
    Xvfb server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", server.display());
    env.remove("WAYLAND_DISPLAY");
    const QString failures = RunChildTests("OnX11Child.*", {}, env, 6);
    EXPECT_TRUE(failures.isEmpty()) << failures.toStdString();
}
