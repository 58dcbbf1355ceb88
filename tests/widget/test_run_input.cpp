// Input while a script runs, stopping a pause, and the Enter that closes an error box.
#include "mainwindow/ImageButton.h"
#include "support/FormFixture.h"
#include "ui_scrProg.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <climits>
#include <functional>

namespace {

// Runs `action` from inside the event loop that is running next (a pause's).
void duringNextLoop(std::function<void()> action) { QTimer::singleShot(0, qApp, std::move(action)); }

}  // namespace

// ---- the real pause ----

class Pause : public testing::Test {
protected:
    // The window is sized and shown so that key clicks and close() in the tests reach a visible
    // widget while a pause is running.
    void SetUp() override
    {
        window.resize(200, 100);
        window.show();
    }
    // These tests use the real pause. Its sleepMs returns true when the pause runs its full length
    // and false when it is stopped.
    WidgetModalUi pause;
    QWidget window;
};

TEST_F(Pause, ZeroOrNegativeIsNoPauseAtAll)
{
    // Each value, down to INT_MIN, queues a timer first. If sleepMs spun an event loop, that timer
    // would fire and set eventsRan.
    for (int milliseconds : {0, -1, -5000, INT_MIN}) {
        bool eventsRan = false;
        duringNextLoop([&] { eventsRan = true; });
        EXPECT_TRUE(pause.sleepMs(&window, milliseconds)) << milliseconds;
        EXPECT_FALSE(eventsRan) << milliseconds << ": a pause that waits lets the event loop run";
        // This drains the timer queued above while eventsRan, a loop local captured by reference,
        // still exists. Otherwise it would fire in a later loop with a dead reference.
        QCoreApplication::processEvents();
    }
}

TEST_F(Pause, RunsItsFullLengthAndSaysSo)
{
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(pause.sleepMs(&window, 30));
    // 30 ms asked must give an elapsed time of at least 30 ms; a timer that wakes early would fail
    // here.
    EXPECT_GE(clock.elapsed(), 30) << "never shorter than the script asks";
}

TEST_F(Pause, EscapeInItsWindowOrClosingItEndsAnEndlessPause)
{
    const struct {
        const char* way;
        std::function<void(QWidget*)> stop;
    } ways[] = {
        {"Escape", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }},
        {"close", [](QWidget* w) { w->close(); }},
    };
    for (const auto& way : ways) {
        duringNextLoop([&] { way.stop(&window); });
        // With INT_MAX the pause cannot end on its own, so a hang here means the stop queued just
        // before was not seen.
        EXPECT_FALSE(pause.sleepMs(&window, INT_MAX)) << way.way;
        EXPECT_TRUE(window.isVisible()) << way.way << ": the window stays until the run ends";
    }
}

TEST_F(Pause, OtherKeysAndOtherWindowsDoNotEndIt)
{
    QWidget other;
    other.show();
    // Return in the paused window, plus Escape and close in another window, must all leave the 20
    // ms pause to run out and return true.
    duringNextLoop([&] {
        QTest::keyClick(&window, Qt::Key_Return);
        QTest::keyClick(&other, Qt::Key_Escape);
        other.close();
    });
    EXPECT_TRUE(pause.sleepMs(&window, 20));
    EXPECT_TRUE(other.isVisible()) << "its close is refused while the program cannot react";
}

// ---- script runs ----

class RunInput : public FormFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        previousDir = QDir::currentPath();
        // A relative file name now lands in the temporary directory. TearDown restores the old
        // directory only after the fixture is torn down.
        QDir::setCurrent(dir.path());
        QFile file(QStringLiteral("power_on.csv"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(script());
        file.close();
        // The power buttons are set up from the files there at creation.
        FormFixture::SetUp();
        bringUp();
        // The program's real pause, recorded.
        modal.onSleep = [this](QWidget* window, int milliseconds) { return realPause.sleepMs(window, milliseconds); };
        // This drops the writes and history left by bringUp, so the expectations count only what
        // the test itself does.
        board().clearTrace();
        form->history().clear();
    }
    void TearDown() override
    {
        FormFixture::TearDown();
        QDir::setCurrent(previousDir);
    }
    // The default script writes 0x49, pauses 20 ms, then writes 0x4A. The pause is the middle
    // line, where duringPause hooks in.
    virtual QByteArray script() const { return "0x49, 0x80\nsleep, 20\n0x4A, 0x01\n"; }
    // Runs `action` inside the next pause.
    void duringPause(std::function<void()> action)
    {
        // The action is queued before the real pause starts, so it runs inside the pause's own
        // loop. This hook stays installed for every later sleep too.
        modal.onSleep = [this, action](QWidget* window, int milliseconds) {
            duringNextLoop(action);
            return realPause.sleepMs(window, milliseconds);
        };
    }
    static void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(5, 5)); }

    // realPause is kept apart from modal: modal records each sleep length, and realPause does the
    // waiting.
    WidgetModalUi realPause;
    QTemporaryDir dir;
    QString previousDir;
};

// The script's two writes, then the refresh's: the two boxes that changed write their registers again.
const Writes OneSequence = {{0x49, 0x80}, {0x4A, 0x01}, {0x49, 0x80}, {0x4A, 0x01}};

TEST_F(RunInput, ClicksDuringAPauseAreDroppedNotReplayed)
{
    ASSERT_TRUE(ui->imgPON->isEnabled());
    const bool boxBefore = ui->cPBIS->isChecked();
    duringPause([&] {
        click(ui->imgPON);
        click(ui->imgPON);
        click(ui->cPBIS);
        click(ui->imgExit);
    });
    // This click starts the run. The action queued by duringPause runs during its 20 ms pause.
    click(ui->imgPON);
    // Anything queued during the run is drained here. A replayed click would then show up as a
    // second sequence of writes or a second sleep.
    QCoreApplication::processEvents();
    EXPECT_EQ(writes(), OneSequence);
    // One pause of 20 means the script ran exactly once.
    EXPECT_EQ(modal.sleeps, QList<int>{20});
    EXPECT_EQ(ui->cPBIS->isChecked(), !boxBefore) << "set by the script's refresh, not toggled by the click";
    EXPECT_TRUE(form->isVisible()) << "EXIT clicked during the run";
    EXPECT_FALSE(form->scriptProgress()->isVisible());
    EXPECT_EQ(form->session().logsHistory(), 1);
}

class StoppedRun : public RunInput {
protected:
    // 0x7FFFFFFF is INT_MAX, so only a stop ends this pause. The lines after it would write 0x4A
    // and 0x4B if they ran.
    QByteArray script() const override { return "0x49, 0x80\nsleep, 0x7FFFFFFF\n0x4A, 0x01\n0x4B, 0x02\n"; }
};

TEST_F(StoppedRun, EscapeInTheProgressWindowEndsTheRunAsAScriptStopDoes)
{
    const struct {
        const char* way;
        std::function<void()> stop;
    } ways[] = {
        {"Escape", [this] { QTest::keyClick(form->scriptProgress(), Qt::Key_Escape); }},
        {"close", [this] { form->scriptProgress()->close(); }},
    };
    for (const auto& way : ways) {
        // The trace and the duringPause hook are reset for each way, so the two stops are checked
        // apart.
        board().clearTrace();
        bool shownDuringPause = false;
        int barDuringPause = -1;
        duringPause([&] {
            shownDuringPause = form->scriptProgress()->isVisible();
            barDuringPause = form->scriptProgress()->ui->ProgressBar1->value();
            click(ui->imgPON);
            way.stop();
        });
        click(ui->imgPON);
        EXPECT_TRUE(shownDuringPause) << way.way;
        // The sleep is the script's second line, index 1 from zero, so the bar reads 1 while
        // paused.
        EXPECT_EQ(barDuringPause, 1) << way.way << ": the bar stands at the paused line";
        const Writes sent = writes();
        ASSERT_FALSE(sent.empty()) << way.way;
        EXPECT_EQ(sent.front(), std::make_pair(0x49, 0x80)) << way.way;
        // Only register 0x49 may appear. A 0x4A or 0x4B would mean the stop failed or the click
        // during the pause started another run.
        for (const auto& write : sent)
            EXPECT_EQ(write.first, 0x49) << way.way << ": no later line runs, and the click ran nothing";
        EXPECT_FALSE(form->scriptProgress()->isVisible()) << way.way;
        EXPECT_EQ(form->session().logsHistory(), 1) << way.way;
        // A stop by the user must end the run quietly, with no message box.
        EXPECT_TRUE(modal.messages.isEmpty()) << way.way;
    }
}

TEST_F(RunInput, APauseTheStandInReportsStoppedEndsTheRun)
{
    modal.onSleep = [this](QWidget* window, int) {
        EXPECT_EQ(window, form->scriptProgress());
        return false;
    };
    form->scripts().run(QStringLiteral("power_on.csv"));
    // The expectation is two writes to 0x49 and none to 0x4A, the line after the pause.
    EXPECT_EQ(writes(), Writes({{0x49, 0x80}, {0x49, 0x80}}));
    EXPECT_FALSE(form->scriptProgress()->isVisible());
    EXPECT_EQ(form->session().logsHistory(), 1);
}

// ---- the Enter that closes an error box ----

TEST_F(RunInput, EnterReleaseWithoutItsPressDoesNotActAgain)
{
    ui->cToneControl->setChecked(true);
    QList<QLineEdit*> edits = {ui->RDA_reg, ui->RDA_data};
    for (const TrackBinding& row : form->TrackTable)
        edits.append(row.Edit);
    // 13 edits are the two register fields plus the 11 track table rows.
    ASSERT_EQ(edits.size(), 13);
    for (QLineEdit* edit : edits) {
        edit->setEnabled(true);
        // "zz" does not parse, so Return opens exactly one error box per edit.
        edit->setText(QStringLiteral("zz"));
        modal.clear();
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(modal.messages.size(), 1) << edit->objectName().toStdString();
        // The box took the press and closed; the edit, focused again, gets the release alone.
        QTest::keyRelease(edit, Qt::Key_Return);
        // The release of both Return and keypad Enter is sent, and neither may raise a second box.
        QTest::keyRelease(edit, Qt::Key_Enter);
        EXPECT_EQ(modal.messages.size(), 1) << edit->objectName().toStdString();
        // Its own next Enter still acts.
        QTest::keyClick(edit, Qt::Key_Enter);
        // A fresh press after the stray releases still acts, so the count goes from 1 to 2.
        EXPECT_EQ(modal.messages.size(), 2) << edit->objectName().toStdString();
    }
}

TEST_F(RunInput, ClosingTheProgressWindowBetweenWritesStopsAtTheNextLine)
{
    QFile file(QStringLiteral("writes.csv"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("0x49, 0x80\n0x4A, 0x01\n0x4B, 0x02\n");
    file.close();
    // A failing write opens a box while the lines run; the user closes the progress window meanwhile.
    board().forceResult(SIM_CALL_WRITE, 0x21, 1);
    // The progress window is closed from inside the error box, that is, after the first write
    // fails and before the next line runs.
    modal.onMessage = [this](const RecordedMessage&) { form->scriptProgress()->close(); };
    form->scripts().run(file.fileName());
    // One box means the run stopped after the first failing line and never reached the others.
    EXPECT_EQ(modal.messages.size(), 1);
    ASSERT_FALSE(writes().empty());
    for (const auto& write : writes())
        EXPECT_EQ(write.first, 0x49) << "no line after the stop runs";
    EXPECT_FALSE(form->scriptProgress()->isVisible());
    EXPECT_EQ(form->session().logsHistory(), 1);
}
