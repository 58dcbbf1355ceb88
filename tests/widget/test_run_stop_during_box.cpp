// A run whose write fails opens a communication-error box; while the box is up,
// Escape or closing the progress window still marks the run to stop, and it stops
// before its next line once the box is answered.
#include "support/FormFixture.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>

namespace {

const QByteArray Script = "0x49, 0x80\n0x4A, 0x01\n0x4B, 0x02\n";

int count(const Writes& writes, std::pair<int, int> write)
{
    return static_cast<int>(std::count(writes.begin(), writes.end(), write));
}

}  // namespace

class RunStopDuringBox : public ReadyForm {
protected:
    QString writeScript()
    {
        const QString path = dir.filePath("s.csv");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Script);
        return path;
    }
    // Runs the script with the first write failing; `inBox` runs while its box is up.
    void runWithFailingFirstWrite(const std::function<void(const RecordedMessage&)>& inBox)
    {
        board().clearTrace();
        modal.clear();
        board().forceResult(SIM_CALL_WRITE, 0x12, 1);
        modal.onMessage = inBox;
        form->scripts().run(writeScript());
        modal.onMessage = nullptr;
    }
    void expectStoppedAfterTheFirstLine()
    {
        EXPECT_EQ(modal.messageTexts(), QStringList{"Communication error: WRERR0012"});
        ASSERT_EQ(modal.messages.size(), 1);
        EXPECT_EQ(modal.messages[0].caption, "EVM control application");
        EXPECT_EQ(modal.messages[0].icon, ModalUi::Icon::None);
        const Writes done = writes();
        EXPECT_EQ(count(done, {0x4A, 0x01}), 0) << "line 2 ran";
        EXPECT_EQ(count(done, {0x4B, 0x02}), 0) << "line 3 ran";
        EXPECT_FALSE(form->scriptProgress()->isVisible());
    }
    QTemporaryDir dir;
};

TEST_F(RunStopDuringBox, EscapeOrCloseInTheProgressWindowFromInsideTheBoxStopsTheRun)
{
    struct Case {
        const char* name;
        std::function<void()> stop;
    };
    const Case cases[] = {
        {"Escape", [this] { QTest::keyClick(form->scriptProgress(), Qt::Key_Escape); }},
        {"close", [this] { form->scriptProgress()->close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool progressShown = false;
        runWithFailingFirstWrite([&](const RecordedMessage&) {
            progressShown = form->scriptProgress()->isVisible();
            c.stop();
        });
        EXPECT_TRUE(progressShown);
        expectStoppedAfterTheFirstLine();
    }
}

TEST_F(RunStopDuringBox, TheRunGoesOnWhenTheBoxIsOnlyAnswered)
{
    runWithFailingFirstWrite([](const RecordedMessage&) {});
    const Writes done = writes();
    EXPECT_GE(count(done, {0x4A, 0x01}), 1);
    EXPECT_GE(count(done, {0x4B, 0x02}), 1);
}

TEST_F(RunStopDuringBox, EscapeReachesTheProgressWindowPastTheRealModalBox)
{
    // The box as the program shows it; Escape comes through the window system's
    // path, which drops keys for windows a modal box blocks.
    bool boxUp = false;
    bool boxAfterEscape = false;
    bool progressLeftWithTheBox = false;
    runWithFailingFirstWrite([&](const RecordedMessage& message) {
        QTimer::singleShot(0, form, [&] {
            QPointer<QWidget> box = QApplication::activeModalWidget();
            boxUp = qobject_cast<QMessageBox*>(box) != nullptr;
            if (!box)
                return;
            QTest::keyClick(form->scriptProgress()->windowHandle(), Qt::Key_Escape);
            boxAfterEscape = box && box->isVisible();
            if (auto* messageBox = qobject_cast<QMessageBox*>(box))
                messageBox->button(QMessageBox::Ok)->click();
        });
        WidgetModalUi().message(form, message.caption, message.text, message.icon);
        // Once the box is answered, the progress window is the main window's again.
        progressLeftWithTheBox = form->scriptProgress()->windowHandle()->transientParent() != form->windowHandle();
    });
    ASSERT_TRUE(boxUp);
    EXPECT_TRUE(boxAfterEscape) << "Escape reached the box instead";
    EXPECT_FALSE(progressLeftWithTheBox) << "the progress window is left tied to the closed box";
    expectStoppedAfterTheFirstLine();
}
