// The action recorder as a view of a session on the simulated board: what it
// records of writes, reads, failures and receiver words, in both forms, with and
// without the pauses; that it never calls the board is the window test's.
#include <gtest/gtest.h>

#include "CoreTestBoard.h"
#include "core/ActionRecorder.h"
#include "core/Fields.h"
#include "scripts/RegisterLine.h"
#include "scripts/ScriptParser.h"

namespace {

// Each test starts from a reset simulated board brought up to Ready through a real session, with
// writes allowed to reach the board.
class Recorder : public testing::Test {
protected:
    void SetUp() override
    {
        board.reset();
        evm::BringUpOptions steps;
        steps.folder = QString::fromStdString(CoreTestBoard::folder());
        // The recorders below watch this session, so a failed bring-up stops the test before any
        // expectation runs.
        ASSERT_EQ(session.bringUp(steps), evm::BringUpResult::Ready);
        session.setWritesSuppressed(false);
    }
    // Sets a field as a control of the window does: the codec's writes from the image.
    void setField(const char* id, int value, evm::ChangeOrigin origin = evm::ChangeOrigin::Control)
    {
        // The scope tags every write in the loop below with origin, which is how the recorders
        // tell control changes from direct writes and script writes.
        const evm::ChangeOriginScope scope(session, origin);
        const evm::FieldInfo& f = *evm::FindFieldById(QString::fromLatin1(id));
        // The codec reads current values from the session's image, so a field that shares a
        // register keeps that register's other bits, as cHMUL does with HPL below.
        for (const evm::RegisterWrite& w :
             evm::FieldCodec::writes(f, value, [this](int a) { return static_cast<int>(session.image(a)); }))
            session.writeRegister(w.address, w.value);
    }
    void write(int address, int value, evm::ChangeOrigin origin)
    {
        const evm::ChangeOriginScope scope(session, origin);
        session.writeRegister(address, value);
    }
    // Splits on the given line end; the piece after the final terminator must be empty, which also
    // checks that the last line is terminated. Example: "a", CRLF, "b", CRLF gives {"a", "b"}.
    static QStringList lines(const QByteArray& contents, const char* end)
    {
        QStringList out = QString::fromLatin1(contents).split(QLatin1String(end));
        EXPECT_EQ(out.takeLast(), QString()) << "every line ends with its line end";
        return out;
    }

    CoreTestBoard board;
    evm::BoardSession session;
    // The fake clock's reading in milliseconds, handed to recorders built with a clock.
    qint64 now = 0;
};

}  // namespace

// Only a final .py, in either case, selects Python; every other name, including one where .py is
// followed by another suffix, gives the register script.
TEST_F(Recorder, FormatFollowsTheFileName)
{
    EXPECT_EQ(evm::RecordingFormatFor("a/run.py"), evm::RecordingFormat::Python);
    EXPECT_EQ(evm::RecordingFormatFor("RUN.PY"), evm::RecordingFormat::Python);
    EXPECT_EQ(evm::RecordingFormatFor("run.csv"), evm::RecordingFormat::RegisterScript);
    EXPECT_EQ(evm::RecordingFormatFor("run.py.txt"), evm::RecordingFormat::RegisterScript);
}

TEST_F(Recorder, WritesOnlyWhatIsNewOneLinePerActionByFieldOrRegister)
{
    evm::ActionRecorder script(session, evm::RecordingFormat::RegisterScript, false);
    evm::ActionRecorder python(session, evm::RecordingFormat::Python, false);
    auto end = [&] {
        script.endAction();
        python.endAction();
    };
    setField("HPL", 0x20);  // a slider: one register
    end();
    setField("HPL", 0x20);       // nothing new: not recorded
    session.readRegister(0x49);  // a read: not recorded
    write(0x49, 0x80, evm::ChangeOrigin::DirectWrite);
    end();
    // The check box sets a bit in the slider's register: 0x20 with cHMUL on becomes 0x60 in 0x40,
    // recorded in one action together with HPR's write to 0x41. The two Script writes after the
    // last endAction make the fourth action, yet stay separate lines.
    setField("cHMUL", 1);   // a check box in the slider's register
    setField("HPR", 0x21);  // the same handler: one action, one line
    end();
    write(0x4A, 0x01, evm::ChangeOrigin::Script);
    write(0x4B, 0x02, evm::ChangeOrigin::Script);

    EXPECT_EQ(lines(script.contents(), "\r\n"),
              (QStringList{"0x40, 0x20", "0x49, 0x80", "0x40, 0x60", "0x41, 0x21", "0x4A, 0x01", "0x4B, 0x02"}));
    const QStringList py = lines(python.contents(), "\n");
    // Only lines after the board opening are compared, so the Python header before it is free to
    // vary.
    const QStringList body = py.mid(py.indexOf("with evm.Board() as b:") + 1);
    ASSERT_EQ(body.size(), 5) << py.join('\n').toStdString();
    EXPECT_TRUE(body[0].startsWith("    b.set(HPL=\"")) << body[0].toStdString();
    EXPECT_EQ(body[1], "    b.write(0x49, 0x80)");
    EXPECT_TRUE(body[2].startsWith("    b.set(HMUL=\"on\", HPR=\"")) << body[2].toStdString();
    EXPECT_EQ(body[3], "    b.write(0x4A, 0x01)");
    EXPECT_EQ(body[4], "    b.write(0x4B, 0x02)");
    EXPECT_EQ(script.actionCount(), 4);
}

TEST_F(Recorder, ARegisterTheStartUpDidNotReadIsRecordedOnItsFirstWrite)
{
    evm::ActionRecorder script(session, evm::RecordingFormat::RegisterScript, false);
    // A register past the start-up reads: the image there never came from the board, so the first
    // write counts as new even though it writes the image's own value.
    const int unread = evm::StartUpReadLast + 8;
    write(unread, session.image(unread), evm::ChangeOrigin::DirectWrite);  // the image holds no board value there
    write(unread, session.image(unread), evm::ChangeOrigin::DirectWrite);  // now it does: nothing new
    EXPECT_EQ(lines(script.contents(), "\r\n"), QStringList{evm::RegisterLine(unread, session.image(unread))});
}

TEST_F(Recorder, FailuresAndReceiverWordsAreCommentsInPythonAndANoteInTheScript)
{
    evm::ActionRecorder script(session, evm::RecordingFormat::RegisterScript, false);
    evm::ActionRecorder python(session, evm::RecordingFormat::Python, false);
    // Only one write gets the forced result; the second write of 0x4A goes through normally.
    board.force(SIM_CALL_WRITE, 0x12, 1);
    write(0x4A, 0x01, evm::ChangeOrigin::DirectWrite);
    {
        const evm::ChangeOriginScope scope(session, evm::ChangeOrigin::Control);
        session.setReceiverField(evm::ReceiverField::AudioFormat, 3);
    }
    write(0x4A, 0x01, evm::ChangeOrigin::DirectWrite);  // new again: the failure left the register unknown

    // The script keeps neither the failed write nor the receiver word, so it has two lines: the
    // note first, then the second write.
    const QStringList s = lines(script.contents(), "\r\n");
    ASSERT_EQ(s.size(), 2);
    EXPECT_EQ(s[1], "0x4A, 0x01");
    // The note is a pause of no time, which every runner takes and ignores the rest of.
    const evm::ScriptLine note = evm::ParseScriptLine(s[0].toStdString());
    EXPECT_EQ(note.kind, evm::ScriptLineKind::Pause);
    EXPECT_EQ(note.milliseconds, 0);
    EXPECT_TRUE(s[0].contains("Left out: 1 receiver word and 1 failed write (")) << s[0].toStdString();

    const QStringList py = lines(python.contents(), "\n");
    EXPECT_TRUE(py.contains("    # failed on the board: b.write(0x4A, 0x01)")) << py.join('\n').toStdString();
    EXPECT_TRUE(py.contains("    b.set(RX_FORMAT=3)")) << py.join('\n').toStdString();
    EXPECT_EQ(py.last(), "    b.write(0x4A, 0x01)");
}

TEST_F(Recorder, PausesBetweenActionsOnlyWhenAsked)
{
    // Both timestamps come from now. It reads 500 at the first write and 2250 at the second, so
    // the pause is 2250 - 500 = 1750 ms. That is written as "sleep, 1750" in the script and
    // time.sleep(1.750) in Python, while the plain recorder writes no pause.
    auto clock = [this] { return now; };
    evm::ActionRecorder plain(session, evm::RecordingFormat::RegisterScript, false, clock);
    evm::ActionRecorder paused(session, evm::RecordingFormat::RegisterScript, true, clock);
    evm::ActionRecorder python(session, evm::RecordingFormat::Python, true, clock);
    now = 500;
    write(0x49, 0x80, evm::ChangeOrigin::DirectWrite);
    for (evm::ActionRecorder* r : {&plain, &paused, &python})
        r->endAction();
    now = 2250;
    write(0x4A, 0x01, evm::ChangeOrigin::DirectWrite);

    EXPECT_EQ(lines(plain.contents(), "\r\n"), (QStringList{"0x49, 0x80", "0x4A, 0x01"}));
    EXPECT_EQ(lines(paused.contents(), "\r\n"), (QStringList{"0x49, 0x80", "sleep, 1750", "0x4A, 0x01"}));
    const QStringList py = lines(python.contents(), "\n");
    EXPECT_TRUE(py.contains("import time"));
    EXPECT_EQ(py.mid(py.size() - 3),
              (QStringList{"    b.write(0x49, 0x80)", "    time.sleep(1.750)", "    b.write(0x4A, 0x01)"}));
}

TEST_F(Recorder, AnEmptyRecordingIsAnEmptyScriptAndAPythonScriptThatDoesNothing)
{
    evm::ActionRecorder script(session, evm::RecordingFormat::RegisterScript, false);
    evm::ActionRecorder python(session, evm::RecordingFormat::Python, false);
    // Reading a whole register range records nothing, so the script stays empty and the Python
    // body holds only pass.
    session.readRegisters(0x40, 0x7C);
    EXPECT_TRUE(script.contents().isEmpty());
    EXPECT_TRUE(python.contents().endsWith("with evm.Board() as b:\n    pass\n"));
}

TEST_F(Recorder, WritesThatNeverReachTheBoardAreNotRecorded)
{
    evm::ActionRecorder script(session, evm::RecordingFormat::RegisterScript, false);
    session.setWritesSuppressed(true);  // as during the window's start-up refresh
    write(0x49, 0x80, evm::ChangeOrigin::Control);
    session.setWritesSuppressed(false);
    // With the handle set to 0 the write has no board to reach; neither it nor the suppressed
    // write is recorded or counted as an action.
    session.setHandle(0);  // no board
    write(0x4A, 0x01, evm::ChangeOrigin::DirectWrite);
    EXPECT_TRUE(script.contents().isEmpty()) << script.contents().toStdString();
    EXPECT_EQ(script.actionCount(), 0);
}
