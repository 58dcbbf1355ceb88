// On a real X server: the splash and progress windows are on screen and painted
// while their work runs, and clicks that come during a run are dropped.
#include "mainwindow/ImageButton.h"
#include "support/FormFixture.h"
#include "support/XInput.h"
#include "ui_scrProg.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <xcb/xcb.h>

namespace {

QImage onScreen(QWidget* window)
{
    const QPoint origin = window->mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, origin.x(), origin.y(), window->width(), window->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QImage asPainted(QWidget* window) { return window->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// Pixels where the screen differs from what the window paints.
int differingPixels(QWidget* window)
{
    const QImage screen = onScreen(window);
    const QImage own = asPainted(window);
    if (screen.size() != own.size())
        return -1;
    int count = 0;
    for (int y = 0; y < own.height(); ++y)
        for (int x = 0; x < own.width(); ++x)
            count += screen.pixel(x, y) != own.pixel(x, y);
    return count;
}

// Lets the event loop run until the screen shows `window` as it paints itself.
bool becomesVisibleAsPainted(QWidget* window)
{
    const QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        if (differingPixels(window) == 0)
            return true;
        QTest::qWait(20);
    }
    return false;
}

}  // namespace

class LiveWindows : public FormFixture {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run through run-under-xvfb.sh";
        FormFixture::SetUp();
    }
    QString writeFile(const QByteArray& contents)
    {
        const QString path = dir.filePath("s.csv");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(LiveWindows, ProgressWindowIsPaintedWithItsBarDuringAPause)
{
    bringUp();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    // Enough lines before the pause that the bar has moved visibly.
    QByteArray script;
    for (int i = 0; i < 300; ++i)
        script += "0x49, 0x80\n";
    script += "sleep, 5000\n0x4A, 0x01\n";
    int differing = -2;
    int bar = -1;
    QString label;
    modal.onSleep = [&](QWidget*, int) {
        differing = differingPixels(form->scriptProgress());
        bar = form->scriptProgress()->ui->ProgressBar1->value();
        label = form->scriptProgress()->ui->Label1->text();
        return true;
    };
    form->scripts().run(writeFile(script));
    EXPECT_EQ(differing, 0) << "the screen shows the progress window as it paints itself";
    EXPECT_EQ(bar, 300);
    EXPECT_EQ(label, "Executing ...");
    EXPECT_EQ(modal.sleeps, QList<int>{5000});
}

TEST_F(LiveWindows, SplashShowsInitializingAndItsBarWhileTheRegistersAreRead)
{
    board().forceResult(SIM_CALL_READ, 0x21, 1);  // a read error box opens during the reads
    int differing = -2;
    QString label;
    bool barShown = false;
    modal.onMessage = [&](const RecordedMessage&) {
        differing = differingPixels(splash);
        label = splash->ui->Label1->text();
        barShown = splash->ui->ProgressBar1->isVisible();
    };
    bringUp();
    ASSERT_EQ(modal.messages.size(), 1);
    EXPECT_EQ(differing, 0) << "the screen shows the splash window as it paints itself";
    EXPECT_EQ(label, "Initializing...");
    EXPECT_TRUE(barShown);
    EXPECT_FALSE(splash->isVisible()) << "hidden when bring-up ends";
}

TEST_F(LiveWindows, AfterAFailedStartTheSplashStaysAboveTheMainWindowShowingLoading)
{
    form->setBoardLibraryFolder(QStringLiteral("/nonexistent-folder"));
    bringUp();
    ASSERT_EQ(modal.messageTexts(), QStringList{"Cannot load DLL"});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    ASSERT_TRUE(form->frameGeometry().intersects(splash->frameGeometry())) << "the check needs them to overlap";
    EXPECT_EQ(splash->ui->Label1->text(), "Loading...");
    EXPECT_TRUE(becomesVisibleAsPainted(splash)) << "covered by the main window, or not painted";
}

// Clicks and keys sent through the X server, as a person's would come.
class XClicks {
public:
    XClicks() : m_connection(xcb_connect(nullptr, nullptr)) {}
    ~XClicks() { xcb_disconnect(m_connection); }

    static constexpr uint8_t ReturnKeycode = 36;  // the virtual server's standard keymap
    static constexpr uint8_t EscapeKeycode = 9;

    void key(QWidget* window, uint8_t type, uint8_t keycode)
    {
        const auto target = static_cast<xcb_window_t>(window->winId());
        xcb_key_press_event_t event{};
        event.response_type = type;
        event.detail = keycode;
        event.time = ++m_time;  // distinct times: a release and a press at one time look like auto-repeat
        event.root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        event.event = target;
        event.same_screen = 1;
        xcb_send_event(m_connection, false, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        sync();
    }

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
            event.root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
            event.event = target;
            event.root_x = static_cast<int16_t>(global.x());
            event.root_y = static_cast<int16_t>(global.y());
            event.event_x = static_cast<int16_t>(at.x());
            event.event_y = static_cast<int16_t>(at.y());
            event.state = type == XCB_BUTTON_RELEASE ? XCB_BUTTON_MASK_1 : 0;
            event.same_screen = 1;
            xcb_send_event(m_connection, false, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        }
    }
    // Returns once the server has handled every request so far: the clicks are on their way to the program.
    void sync() { free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

private:
    xcb_connection_t* m_connection;
    xcb_timestamp_t m_time = 1000;
};

class PowerOnClicks : public LiveWindows {
protected:
    void SetUp() override
    {
        previousDir = QDir::currentPath();
        ASSERT_TRUE(powerDir.isValid());
        QDir::setCurrent(powerDir.path());
        QFile file(QStringLiteral("power_on.csv"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("0x49, 0x80\nsleep, 20\n0x4A, 0x01\n");
        file.close();
        LiveWindows::SetUp();
        bringUp();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
        for (int i = 0; i < ui->PageControl1->count(); ++i)
            if (ui->PageControl1->widget(i)->isAncestorOf(ui->imgPON))
                ui->PageControl1->setCurrentIndex(i);
        QCoreApplication::processEvents();
        board().clearTrace();
    }
    void TearDown() override
    {
        LiveWindows::TearDown();
        QDir::setCurrent(previousDir);
    }
    // Waits until the program has handled whatever the X server held for it.
    void settle()
    {
        x.sync();
        ASSERT_TRUE(handled.all(form)) << "the program did not get to the events sent to it";
    }

    QTemporaryDir powerDir;
    QString previousDir;
    XClicks x;
    XHandled handled;
    XKeyboard keyboard;
    WidgetModalUi realPause;
};

// The script's two writes, then the refresh's: the two boxes that changed write their registers again.
const Writes OneSequence = {{0x49, 0x80}, {0x4A, 0x01}, {0x49, 0x80}, {0x4A, 0x01}};

TEST_F(PowerOnClicks, EnterThatClosesAnErrorBoxDoesNotActAgainInTheEdit)
{
    ui->RDA_reg->setText(QStringLiteral("zz"));
    ui->RDA_reg->setFocus();
    int boxes = 0;
    modal.onMessage = [&](const RecordedMessage& message) {
        if (++boxes > 2)
            return;
        // A real box: Enter's press closes it; its release then goes to the window below.
        QMessageBox box(QMessageBox::Critical, message.caption, message.text, QMessageBox::Ok, form);
        QTimer::singleShot(0, &box, [&] {
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
            x.key(&box, XCB_KEY_PRESS, XClicks::ReturnKeycode);
        });
        box.exec();
        x.key(form, XCB_KEY_RELEASE, XClicks::ReturnKeycode);
    };
    x.key(form, XCB_KEY_PRESS, XClicks::ReturnKeycode);
    x.key(form, XCB_KEY_RELEASE, XClicks::ReturnKeycode);
    settle();
    EXPECT_EQ(boxes, 1) << "the release of the Enter that closed the box read again";
    EXPECT_EQ(modal.messageTexts(), QStringList{"'zz' is not a valid integer value"});
}

TEST_F(PowerOnClicks, OneClickRunsTheSequenceOnce)
{
    x.click(ui->imgPON);
    settle();
    EXPECT_EQ(writes(), OneSequence) << "the X clicks reach the button";
}

TEST_F(PowerOnClicks, ClicksQueuedDuringARunAreDropped)
{
    // Clicks that come while the run holds input back (here: while a stand-in pause
    // returns at once) wait in the queue until the run ends.
    modal.onSleep = [&](QWidget*, int) {
        x.click(ui->imgPON);
        x.click(ui->imgPON);
        x.click(ui->imgExit);
        x.sync();
        return true;
    };
    x.click(ui->imgPON);
    settle();
    EXPECT_EQ(writes(), OneSequence);
    EXPECT_TRUE(form->isVisible()) << "EXIT clicked during the run";
}

TEST_F(PowerOnClicks, ClicksDuringARealPauseAreDropped)
{
    modal.onSleep = [&](QWidget* window, int milliseconds) {
        x.click(ui->imgPON);
        x.click(ui->imgPON);
        x.click(ui->imgExit);
        x.sync();
        return realPause.sleepMs(window, milliseconds);
    };
    x.click(ui->imgPON);
    settle();
    EXPECT_EQ(writes(), OneSequence);
    EXPECT_TRUE(form->isVisible()) << "EXIT clicked during the run";
}

// Notes when a window becomes the active one.
class ActivationWatch : public QObject {
public:
    explicit ActivationWatch(QWidget* window) { window->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        activated |= event->type() == QEvent::WindowActivate;
        return false;
    }
    bool activated = false;
};

TEST_F(PowerOnClicks, EscapeStopsAPauseAfterAClickOnTheMainWindow)
{
    // The click is dropped, yet the toolkit makes the clicked window the active one,
    // and keys follow the active window. Escape must still reach the progress window
    // and end an endless pause.
    bool mainWindowActivated = false;
    bool progressHadTheKeyboardBack = false;
    modal.onSleep = [&](QWidget* window, int) {
        QTimer::singleShot(0, form, [&, window] {
            ActivationWatch watch(form);
            x.click(ui->cPBIS);
            x.sync();
            mainWindowActivated = QTest::qWaitFor([&] { return watch.activated; }, 10000);
            // In the program and on the server: the keys typed next go where the server's focus is.
            progressHadTheKeyboardBack = HasTheKeyboard(window, keyboard);
            if (!progressHadTheKeyboardBack) {
                window->close();  // ends the pause, so that the failure is reported rather than hung
                return;
            }
            // Typed with the pointer over the main window.
            x.key(form, XCB_KEY_PRESS, XClicks::EscapeKeycode);
            x.key(form, XCB_KEY_RELEASE, XClicks::EscapeKeycode);
        });
        return realPause.sleepMs(window, 0x7FFFFFFF);
    };
    x.click(ui->imgPON);
    settle();
    ASSERT_TRUE(mainWindowActivated) << "the click did not make the main window active: the check shows nothing";
    EXPECT_TRUE(progressHadTheKeyboardBack) << "the keyboard stayed with the main window, out of Escape's reach";
    EXPECT_FALSE(form->scriptProgress()->isVisible());
    // The first write, then the refresh's; the line after the pause never ran.
    EXPECT_EQ(writes(), (Writes{{0x49, 0x80}, {0x49, 0x80}}));
}
