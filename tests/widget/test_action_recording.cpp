// Recording the user's actions in the window: the Tools menu's items, the status
// bar's sign, and recordings of a session of controls, the notch update, direct
// writes, the receiver menu, a map edit, undo and redo and a script run that
// replay with evmctl run and with python3 on a fresh board to the window's
// board; the recording itself never calls the board.
#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRadioButton>
#include <QTemporaryDir>

#include "core/Fields.h"
#include "mainwindow/ActionRecording.h"
#include "mainwindow/registermap/RegisterMapTools.h"
#include "mainwindow/registermap/RegisterMapWindow.h"
#include "mainwindow/registermap/ToolsMenu.h"
#include "scripts/RegisterLine.h"
#include "support/FormFixture.h"
#include "support/UserActions.h"

namespace {

struct ProgramRun {
    int code = -1;
    QString out, err;
};

// A program in a process of its own; `boardFile` names its board (empty: this test's).
ProgramRun runProgram(const QString& program, const QStringList& args, const QString& boardFile = QString())
{
    // Only a nonempty `boardFile` overrides EVM_SIM_BOARD_FILE; otherwise the child keeps this
    // process's environment and reaches the same board the window uses.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!boardFile.isEmpty())
        env.insert(QStringLiteral("EVM_SIM_BOARD_FILE"), boardFile);
#ifdef EVM_PYTHON_DIR
    // Lets python3 import modules from EVM_PYTHON_DIR when it replays a recorded .py script; this
    // replaces any PYTHONPATH the environment already held.
    env.insert(QStringLiteral("PYTHONPATH"), QStringLiteral(EVM_PYTHON_DIR));
#endif
    p.setProcessEnvironment(env);
    p.start(program, args);
    ProgramRun r;
    // The wait is two minutes (120000 ms); a program still running then leaves `code` at -1 with
    // empty output, and the QProcess destructor kills it.
    if (!p.waitForFinished(120000))
        return r;
    // A crash also gives -1, so only a normal exit can report the 0 that the replay asserts.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

ProgramRun evmctl(const QStringList& args, const QString& boardFile = QString())
{
    // EVM_BIN_DIR is a string literal joined at compile time, so the path names the evmctl built
    // alongside the tests.
    return runProgram(QStringLiteral(EVM_BIN_DIR "/evmctl"), args, boardFile);
}

// Puts the recording items on the ready window, then finds the two menu actions and the register
// tools by object name; any test stops in SetUp if one is missing.
class RecordActions : public ReadyForm {
protected:
    void SetUp() override
    {
        ReadyForm::SetUp();
        // The temporary directory holds every recording, script and board file of a test, and is
        // removed with the fixture.
        ASSERT_TRUE(dir.isValid());
        // The lookups below follow this call because the two actions are looked up on the window
        // only after the items are added.
        recording = AddActionRecordingItems(form);
        record = form->findChild<QAction*>(QStringLiteral("RecordActions1"));
        recordWithPauses = form->findChild<QAction*>(QStringLiteral("RecordActionsWithPauses1"));
        tools = form->findChild<RegisterMapTools*>(QStringLiteral("RegisterTools"));
        ASSERT_TRUE(record && recordWithPauses && tools);
    }
    QLabel* sign() const { return form->findChild<QLabel*>(QStringLiteral("RecordingActions")); }
    QString path(const QString& name) const { return dir.filePath(name); }
    QByteArray contents(const QString& name) const
    {
        QFile f(path(name));
        // A missing file reads as "(missing)", so a comparison against an empty expected text
        // still fails and the output shows why.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
    }
    // One user action: a handler runs, then the event loop turns.
    template <typename Action>
    void act(Action&& action)
    {
        asHandler(std::forward<Action>(action));
        // Turning the event loop lets work that the handler queued run before the next action
        // starts.
        QCoreApplication::processEvents();
    }

    QTemporaryDir dir;
    ActionRecording* recording = nullptr;
    QAction* record = nullptr;
    QAction* recordWithPauses = nullptr;
    RegisterMapTools* tools = nullptr;
};

}  // namespace

TEST_F(RecordActions, TheItemStartsAndStopsAndTheStatusBarShowsTheRecording)
{
    // The two recording items must be the last two entries of the Tools menu; on failure the
    // message lists the whole menu.
    QStringList items;
    for (QAction* a : ToolsMenu(form->menuBar())->actions())
        items << a->text();
    EXPECT_EQ(items.mid(items.size() - 2), (QStringList{"Record &actions...", "Record actions with &pauses..."}))
        << items.join('|').toStdString();
    // The queued file name answers the save dialog that the trigger opens.
    modal.fileNames.push_back(path("a.csv"));
    record->trigger();
    // The dialog offers both recording forms, register script first.
    EXPECT_EQ(modal.lastFilter, "Register script (*.csv);;Python (*.py);;All files (*)");
    ASSERT_TRUE(recording->isRecording());
    EXPECT_EQ(record->text(), "Stop recording &actions");
    EXPECT_FALSE(recordWithPauses->isEnabled());
    ASSERT_NE(sign(), nullptr);
    EXPECT_TRUE(sign()->isVisible());
    EXPECT_EQ(sign()->text(), "Recording actions");
    // The title stays unchanged while recording; only the status bar's sign shows it.
    EXPECT_EQ(form->windowTitle(), "EVM Controller");
    EXPECT_TRUE(QFile::exists(path("a.csv"))) << "made at the start";

    // cPBIS is bit 7 of register 0x49, so this one click gives the single line that the stopped
    // recording is checked for.
    act([&] { ui->cPBIS->click(); });
    record->trigger();
    EXPECT_FALSE(recording->isRecording());
    EXPECT_EQ(record->text(), "Record &actions...");
    EXPECT_TRUE(recordWithPauses->isEnabled());
    EXPECT_FALSE(sign()->isVisible());
    // The whole recording is that one line: register 0x49 with the value the image holds after the
    // click, ended by CRLF.
    EXPECT_EQ(contents("a.csv"), evm::RegisterLine(0x49, image(0x49)).toLatin1() + "\r\n");

    // Cancelled, and a file the user would not replace: nothing starts.
    record->trigger();
    // The first trigger has no queued name, so its dialog counts as cancelled; this one names the
    // existing a.csv and answers no to replacing it.
    modal.fileNames.push_back(path("a.csv"));
    modal.yesNoAnswers.push_back(false);
    record->trigger();
    EXPECT_FALSE(recording->isRecording());
    // Neither refusal shows a message.
    EXPECT_TRUE(modal.messages.isEmpty());
}

TEST_F(RecordActions, AFileThatCannotBeMadeIsReportedAndNothingStarts)
{
    // The folder does not exist, so the file cannot be created at the start and recording never
    // begins.
    modal.fileNames.push_back(path("no/such/folder/a.csv"));
    record->trigger();
    EXPECT_FALSE(recording->isRecording());
    ASSERT_EQ(modal.messages.size(), 1);
    EXPECT_TRUE(modal.messages[0].text.startsWith("Cannot create file")) << modal.messages[0].text.toStdString();
}

// The parameter is the recording's file name; its extension picks the register script form or the
// Python form.
class RecordAndReplay : public RecordActions, public testing::WithParamInterface<const char*> {};

TEST_P(RecordAndReplay, ActionsReplayToTheWindowsBoardAndTheRecordingCallsNothing)
{
    const QString name = QString::fromLatin1(GetParam());
    const QString script = path("lines.csv");
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A two-line register script that the session runs as its last action, so a script run is
        // recorded too.
        f.write("0x4A, 0x01\r\n0x57, 0x11\r\n");
    }
    modal.fileNames.push_back(path(name));
    // The trace is cleared so that any board call made by starting the recording would show up.
    board().clearTrace();
    record->trigger();
    ASSERT_TRUE(recording->isRecording());
    EXPECT_TRUE(board().trace().empty()) << "starting calls the board for nothing";

    act([&] { ui->cPBIS->click(); });
    act([&] {
        // The tab is made current before the key press so the slider on it takes the key.
        ui->PageControl1->setCurrentWidget(ui->TabSheet2);
        QTest::keyClick(ui->PG4TrackBar, Qt::Key_Right);
    });
    act([&] { ui->rgD2S->button(1)->click(); });
    act([&] {
        QComboBox* list = form->ComboTable.front().Box;
        // Moves the first bound list to its next item, wrapping from the last item to the first.
        chooseItem(list, (list->currentIndex() + 1) % list->count());
    });
    act([&] {
        ui->NF1A1->setText("0x1234");
        ui->NF1A2->setText("0x0F0F");
        ui->bNFilter1->click();
    });
    act([&] {
        ui->RDA_reg->setText("0x4B");
        ui->RDA_data->setText("0x22");
        form->directAccess().write();
    });
    // The forced result makes the direct write to 0x4C that follows fail; that failure is the one
    // message asserted below.
    board().forceResult(SIM_CALL_WRITE, 0x12, 1);
    act([&] {
        ui->RDA_reg->setText("0x4C");
        ui->RDA_data->setText("0x33");
        form->directAccess().write();
    });
    // The receiver menu item; the register script form cannot hold it, as the "1 receiver word" in
    // its first line shows.
    act([&] { ui->N384fs1->trigger(); });
    act([&] { tools->writeField(*evm::FindFieldById("HPL"), 0x10); });
    // Ending the undo action closes the HPL write as its own step, so the undo and redo that
    // follow take back and reapply just that write.
    tools->undo().endAction();
    act([&] { tools->undoAction()->trigger(); });
    act([&] { tools->redoAction()->trigger(); });
    act([&] { form->scripts().run(script); });
    ASSERT_EQ(modal.messageTexts(), QStringList{"Communication error: WRERR0012"});

    // Clearing again shows that stopping, like starting, makes no board call.
    board().clearTrace();
    record->trigger();
    ASSERT_FALSE(recording->isRecording());
    EXPECT_TRUE(board().trace().empty()) << "the recording calls the board for nothing";

    const QByteArray recorded = contents(name);
    const QString fresh = path("fresh-board");
    ProgramRun replay;
    if (name.endsWith(".py")) {
        EXPECT_TRUE(recorded.contains("\n    b.set(")) << recorded.toStdString();
        EXPECT_TRUE(recorded.contains("    b.write(0x4B, 0x22)\n")) << recorded.toStdString();
        // The failed write is kept only as a comment, so the replay does not repeat it.
        EXPECT_TRUE(recorded.contains("    # failed on the board: b.write(0x4C, 0x33)\n")) << recorded.toStdString();
        // The receiver menu choice is recorded as a field setting in the Python form.
        EXPECT_TRUE(recorded.contains("    b.set(RX_PLL_SCK=")) << recorded.toStdString();
        replay = runProgram(QStringLiteral("python3"), {path(name)}, fresh);
    } else {
        // The register script form opens with a zero-length sleep whose text names what it had to
        // leave out.
        EXPECT_TRUE(recorded.startsWith("sleep, 0, \"Left out: 1 receiver word and 1 failed write ("))
            << recorded.toStdString();
        EXPECT_TRUE(recorded.contains("\r\n0x4B, 0x22\r\n")) << recorded.toStdString();
        // Each form replays onto the fresh board file, never onto the window's board.
        replay = evmctl({"run", path(name)}, fresh);
    }
    ASSERT_EQ(replay.code, 0) << replay.err.toStdString() << "\n" << recorded.toStdString();
    // The dump with no board file is the window's board, compared register by register with the
    // fresh board after replay.
    const ProgramRun windowDump = evmctl({"dump"});
    const ProgramRun replayDump = evmctl({"dump"}, fresh);
    ASSERT_EQ(windowDump.code, 0) << windowDump.err.toStdString();
    ASSERT_EQ(replayDump.code, 0) << replayDump.err.toStdString();
    EXPECT_EQ(replayDump.out, windowDump.out) << recorded.toStdString();
    // A board file nothing has touched must differ from the window's board, so the equal dumps
    // above show the replay did the actions' work.
    const ProgramRun resetDump = evmctl({"dump"}, path("untouched-board"));
    EXPECT_NE(resetDump.out, windowDump.out) << "the actions changed the board";
}

#ifdef EVM_PYTHON_DIR
// The Python form is tested only where EVM_PYTHON_DIR is defined, since its replay needs that
// module path.
INSTANTIATE_TEST_SUITE_P(BothForms, RecordAndReplay, testing::Values("actions.csv", "actions.py"));
#else
INSTANTIATE_TEST_SUITE_P(RegisterScript, RecordAndReplay, testing::Values("actions.csv"));
#endif
