// Script runs, power buttons, snapshots and history files.
#include "mainwindow/ImageButton.h"
#include "mainwindow/Prop.h"
#include "support/FormFixture.h"
#include "support/UserActions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QProgressBar>
#include <csignal>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// Each test gets its own temporary folder in dir. QTemporaryDir removes it, with every file
// written there, when the fixture is destroyed, so no file from one test reaches the next.
class Scripts : public ReadyForm {
protected:
    void SetUp() override
    {
        ReadyForm::SetUp();
        // Every path the tests build comes from dir, so a folder that could not be made ends the
        // test here rather than failing later on odd paths.
        ASSERT_TRUE(dir.isValid());
    }

    // Opening WriteOnly creates the file or truncates an old one. A failed open is only an EXPECT:
    // the path is still returned and the test carries on with whatever file is there.
    QString writeFile(const QString& name, const QByteArray& contents)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        return path;
    }
    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        // Returns "<missing>" when the file cannot be opened, so a check can tell an absent or
        // unreadable file from an empty one, such as the empty history after clear().
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir dir;
};

// The first line ends in CR LF and the last has no line end at all, and both must parse. The sleep
// line writes nothing; its 10 appears only in modal.sleeps.
TEST_F(Scripts, RunWritesPausesLeavesNoHistoryAndRefreshes)
{
    form->scripts().run(writeFile("s.csv", "0x49, 0x80\r\nsleep, 10\n0x4A, 0x01"));
    // The script's two writes, then the refresh's: the two boxes that changed write their registers again.
    EXPECT_EQ(writes(), Writes({{0x49, 0x80}, {0x4A, 0x01}, {0x49, 0x80}, {0x4A, 0x01}}));
    EXPECT_EQ(modal.sleeps, QList<int>{10});
    // The script's writes never reach the history. Logging is 1 once the run is over.
    EXPECT_TRUE(historyLines().isEmpty());
    EXPECT_TRUE(ui->cPBIS->isChecked());
    EXPECT_TRUE(ui->cPCOM->isChecked());
    EXPECT_FALSE(form->scriptProgress()->isVisible());
    EXPECT_EQ(form->session().logsHistory(), 1);
    EXPECT_TRUE(modal.messages.isEmpty());
}

TEST_F(Scripts, BadLineStopsAfterTheGoodOnesWithItsMessage)
{
    struct Case {
        QByteArray contents;
        Writes expected;
        QString message;
    };
    // In the first case, 0x100 does not fit in a byte, so 0x40 stops the run after the three
    // writes before it. A header such as "Address, Data" is refused even on the first line. For
    // the empty line, the number in the message counts from 1.
    const Case cases[] = {
        {"0x49, 0x80\n0x4A, 0x01\n0x52, 0x01\n0x40, 0x100\n0x41, 0x01\n", {{0x49, 0x80}, {0x4A, 0x01}, {0x52, 0x01}},
         "Invalid register data!"},
        {"Address, Data\n0x49, 0x80\n", {}, "Invalid record was found on the Register setting file."},
        {"zz, 0x100\n", {}, "Invalid record was found on the Register setting file."},
        {"0x40, -1\n", {}, "Invalid register data!"},
        {"0x40\n", {}, "Invalid record was found on the Register setting file."},
        {"sleep\n", {}, "Invalid sleep time."},
        {"0x49, 0x80\n\n0x4A, 0x01\n", {{0x49, 0x80}}, "Line 2 of the register setting file is empty."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents.toStdString());
        modal.clear();
        board().clearTrace();
        bool progressShownAtMessage = false;
        modal.onMessage = [&](const RecordedMessage&) { progressShownAtMessage = form->scriptProgress()->isVisible(); };
        // Logging is switched on before each run, so the check at the end shows a failed run
        // leaves it at 1.
        form->session().setLogHistory(1);
        form->scripts().run(writeFile("bad.csv", c.contents));
        const Writes w = writes();
        // Only a prefix is compared, because a stopped run still refreshes the controls and may
        // add writes of its own.
        ASSERT_GE(w.size(), c.expected.size());
        EXPECT_EQ(Writes(w.begin(), w.begin() + static_cast<long>(c.expected.size())), c.expected);
        ASSERT_EQ(modal.messages.size(), 1);
        EXPECT_EQ(modal.messages[0].text, c.message);
        EXPECT_EQ(modal.messages[0].caption, "Script file error");
        EXPECT_EQ(modal.messages[0].icon, ModalUi::Icon::Error);
        // The error box comes up while the progress window is still shown. The window is gone only
        // after the run ends.
        EXPECT_TRUE(progressShownAtMessage);
        EXPECT_FALSE(form->scriptProgress()->isVisible());
        EXPECT_EQ(form->session().logsHistory(), 1);
    }
    modal.onMessage = nullptr;
}

// The bar's value is read inside each message and again after the run. This shows it matches the
// line being run at those moments, even when it moves only now and then in between.
TEST_F(Scripts, ProgressBarShowsTheLineBeingRunAtEveryMessageAndAfterTheRun)
{
    // Long enough that the bar is moved only now and then during the run.
    auto lines = [](int count, int special, const QByteArray& specialLine) {
        QByteArray text;
        for (int i = 0; i < count; ++i)
            text += (i == special ? specialLine : QByteArray("0x49, 0x") + QByteArray::number(i % 256, 16)) + "\r\n";
        return text;
    };
    struct Case {
        QByteArray contents;
        QList<int> valuesAtMessages;
        int valueAfter;
        int maximum;
    };
    // With 3000 lines the last index is 2999 and the maximum is 3000. The bad data at 2001 stops
    // the run and leaves the bar there. The refused address at 1501 shows a message, but the run
    // ends at 2999.
    const Case cases[] = {
        {lines(3000, -1, ""), {}, 2999, 3000},
        {lines(3000, 2001, "0x40, 0x100"), {2001}, 2001, 3000},
        // The board refuses an address outside the codec's registers: the run goes on.
        {lines(3000, 1501, "0x10, 0x01"), {1501}, 2999, 3000},
    };
    // The bar is found by its object name, so a renamed bar fails this ASSERT before any case
    // runs.
    QProgressBar* bar = form->scriptProgress()->findChild<QProgressBar*>(QStringLiteral("ProgressBar1"));
    ASSERT_TRUE(bar);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.valueAfter);
        modal.clear();
        QList<int> valuesAtMessages;
        modal.onMessage = [&](const RecordedMessage&) { valuesAtMessages << bar->value(); };
        form->scripts().run(writeFile("long.csv", c.contents));
        EXPECT_EQ(valuesAtMessages, c.valuesAtMessages);
        EXPECT_EQ(bar->value(), c.valueAfter);
        EXPECT_EQ(bar->maximum(), c.maximum);
    }
    modal.onMessage = nullptr;
}

// The run stops at "bad", yet the controls are refreshed from the image that the first line
// changed, so cPBIS comes back checked.
TEST_F(Scripts, StopStillRefreshesTheControls)
{
    ui->cPBIS->setChecked(false);
    board().clearTrace();
    form->scripts().run(writeFile("s.csv", "0x49, 0x80\nbad\n"));
    EXPECT_TRUE(ui->cPBIS->isChecked());
}

// Flipping bit 0 of 0x52 in the image makes it differ from its control. The empty script writes
// nothing, and the refresh writes only that register. Logging then goes from 0 to 1.
TEST_F(Scripts, EmptyFileStillRefreshesAndSetsLogging)
{
    form->session().setLogHistory(0);
    setImage(0x52, image(0x52) ^ 0x01);
    form->scripts().run(writeFile("empty.csv", ""));
    EXPECT_TRUE(modal.messages.isEmpty());
    EXPECT_EQ(writes().size(), 1u) << "the refresh's own write of the changed box";
    EXPECT_EQ(form->session().logsHistory(), 1);
    EXPECT_TRUE(historyLines().isEmpty());
}

// A file that cannot be read stops the run before anything is written, and logging stays at 0.
TEST_F(Scripts, MissingAndUnreadableFilesChangeNothing)
{
    form->session().setLogHistory(0);
    form->scripts().run(dir.filePath("nothing-here.csv"));
    EXPECT_EQ(modal.messageTexts(), QStringList{"File not exist."});
    EXPECT_EQ(modal.messages[0].caption, "Script file error");
    EXPECT_EQ(form->session().logsHistory(), 0);

    // Permission bits do not stop root, so mode 0 makes the open fail only for other users.
    if (geteuid() != 0) {  // root reads anything
        modal.clear();
        const QString path = writeFile("locked.csv", "0x49, 0x80\n");
        ASSERT_EQ(chmod(path.toLocal8Bit().constData(), 0), 0);
        form->scripts().run(path);
        ASSERT_EQ(modal.messages.size(), 1);
        EXPECT_TRUE(modal.messages[0].text.contains(path));
        EXPECT_EQ(form->session().logsHistory(), 0);
        EXPECT_TRUE(writes().empty());
    }

    // A file that opens but fails when read, for root too: the process's own memory at address 0.
    modal.clear();
    board().clearTrace();
    form->scripts().run(QStringLiteral("/proc/self/mem"));
    ASSERT_EQ(modal.messages.size(), 1);
    // Only the start of the text is fixed. The whole text is printed if the check fails.
    EXPECT_TRUE(modal.messages[0].text.startsWith("Cannot read the register setting file \"/proc/self/mem\": "))
        << modal.messages[0].text.toStdString();
    EXPECT_EQ(modal.messages[0].caption, "Script file error");
    EXPECT_FALSE(form->scriptProgress()->isVisible());
    EXPECT_EQ(form->session().logsHistory(), 0);
    EXPECT_TRUE(writes().empty());
}

// The -5 is passed to the sleep as it stands. Both writes reach the board, but their addresses are
// not ones the image holds, so the 63 bytes copied beforehand must still equal the image
// afterwards.
TEST_F(Scripts, NegativePauseDoesNotBlockAndOddAddressesStayOutOfTheImage)
{
    uint8_t before[63];
    std::copy(form->session().wholeImage().begin(), form->session().wholeImage().end(), before);
    form->scripts().run(writeFile("s.csv", "sleep, -5\n0x3F, 0x12\n0x7F, 0x34\n"));
    EXPECT_EQ(modal.sleeps, QList<int>{-5});
    EXPECT_EQ(board().calls(SIM_CALL_WRITE).size(), 2u) << "passed on to the board";
    EXPECT_TRUE(std::equal(std::begin(before), std::end(before), form->session().wholeImage().begin()));
}

// Handle 0 runs the script with no board, and the image keeps 0xFF. With a board the image reads
// 0xCF, so bits 0x30 of 0x60 do not stick.
TEST_F(Scripts, WithoutBoardTheImageTakesValuesUnmasked)
{
    form->session().setHandle(0);
    form->scripts().run(writeFile("s.csv", "0x60, 0xFF\n"));
    EXPECT_EQ(image(0x60), 0xFF);
    form->session().setHandle(1);
    form->scripts().run(writeFile("s.csv", "0x60, 0xFF\n"));
    EXPECT_EQ(image(0x60), 0xCF);
}

TEST_F(Scripts, SnapshotSavesSixtyOneLinesThatRunBack)
{
    // Values the controls can show, so the refresh after the run writes nothing different.
    const std::pair<int, int> settings[] = {{0x49, 0x80}, {0x52, 0x33}, {0x5C, 0x12}, {0x61, 0x1D},
                                            {0x62, 0x81}, {0x70, 0x5A}, {0x7C, 0x03}};
    for (auto [reg, value] : settings)
        board().poke(0, reg, value);
    const QString path = dir.filePath("snap.csv");
    // The queued name answers the save dialog. When the queue is empty, as at the later calls
    // marked cancelled, the dialog counts as cancelled.
    modal.fileNames.push_back(path);
    form->scripts().saveRegisterSnapshot();
    EXPECT_EQ(modal.lastFilter, "CSV (*.csv);;All files (*)");
    EXPECT_EQ(modal.lastDefaultSuffix, "csv");
    const QByteArray saved = readFile(path);
    QList<QByteArray> lines = saved.split('\n');
    // Each of the 61 lines ends in CR LF, so splitting on LF gives 62 pieces with an empty last
    // one, and each piece keeps its CR.
    ASSERT_EQ(lines.size(), 62);
    EXPECT_TRUE(lines.takeLast().isEmpty()) << "every line ends with CR LF";
    for (int i = 0; i < 61; ++i) {
        const int reg = 0x40 + i;
        // Registers 0x40 to 0x7C are written in uppercase hex, with the value padded to two
        // digits. For example, 0x7C holding 3 gives "0x7C, 0x03\r".
        const QByteArray expected =
            "0x" + QByteArray::number(reg, 16).toUpper() + ", 0x" +
            QByteArray::number(board().peek(0, reg), 16).toUpper().rightJustified(2, '0') + "\r";
        EXPECT_EQ(lines[i], expected);
    }
    EXPECT_EQ(board().calls(SIM_CALL_READ).size(), 61u);
    EXPECT_TRUE(historyLines().isEmpty());

    // Run back onto a board that was changed meanwhile.
    for (int reg = 0x40; reg <= 0x7C; ++reg)
        board().poke(0, reg, 0);
    board().clearTrace();
    form->scripts().run(path);
    EXPECT_TRUE(modal.messages.isEmpty());
    const Writes w = writes();
    ASSERT_GE(w.size(), 61u);
    for (int i = 0; i < 61; ++i) {
        const int reg = 0x40 + i;
        EXPECT_EQ(w[i].first, reg);
        // In "0x49, 0x80" the value's two digits start at index 8, so mid(8, 2) gives "80".
        const int value = lines[i].mid(8, 2).toInt(nullptr, 16);
        if (reg != 0x4D) {  // the status bits belong to the board
            EXPECT_EQ(board().peek(0, reg), value) << std::hex << reg;
        }
    }
}

// Unchecked controls and zeroed registers make both clicks change 0x49 and 0x4A, so the clicks are
// recorded. The script's 0x52 is not.
TEST_F(Scripts, HistorySaveHoldsTheControlsWritesButNotScriptWrites)
{
    ui->cPBIS->setChecked(false);
    ui->cPCOM->setChecked(false);
    setImage(0x49, 0x00);
    setImage(0x4A, 0x00);
    ui->cPBIS->click();
    ui->cPCOM->click();
    form->scripts().run(writeFile("s.csv", "0x52, 0x3F\n"));
    const QString path = dir.filePath("history");
    modal.fileNames.push_back(path);
    form->history().save();
    const QByteArray saved = readFile(path);
    EXPECT_TRUE(saved.endsWith("0x49, 0x80\r\n0x4A, 0x01\r\n")) << saved.toStdString();
    EXPECT_FALSE(saved.contains("0x52"));

    form->history().clear();
    modal.fileNames.push_back(path);
    form->history().save();
    // After clear() the saved file is empty, not "<missing>": saving still creates it.
    EXPECT_EQ(readFile(path), QByteArray());
}

TEST_F(Scripts, HistorySaveKeepsEveryTypedCharacterAndAsciiByteForByte)
{
    struct Case {
        const char* what;
        QString memo;
        QByteArray file;
    };
    const Case cases[] = {
        {"register lines", "0x49, 0x80\n0x4A, 0x01", "0x49, 0x80\r\n0x4A, 0x01\r\n"},
        {"typed ASCII with tabs and symbols", "note\t~ $49 \"x\"", "note\t~ $49 \"x\"\r\n"},
        {"Latin-1, euro sign and CJK", QString::fromUtf8("note \u00fc \u20ac \u540d"),
         QByteArray("note \xc3\xbc \xe2\x82\xac \xe5\x90\x8d\r\n")},
        {"beyond the basic plane", QString::fromUtf8("0x40, 0x01 \U0001F600"),
         QByteArray("0x40, 0x01 \xf0\x9f\x98\x80\r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath("history.csv");
        // Removing the file first means no overwrite question comes up between cases.
        QFile::remove(path);
        ui->Memo1->setPlainText(c.memo);
        modal.fileNames.push_back(path);
        form->history().save();
        EXPECT_EQ(readFile(path), c.file);
        // Cutting the final CR LF and turning the others back into LF must give the memo's text
        // again, so nothing is lost in saving.
        EXPECT_EQ(QString::fromUtf8(readFile(path)).chopped(2).replace("\r\n", "\n"), c.memo) << "the text reads back whole";
    }
}

TEST_F(Scripts, AnsweringNoOrCancellingLeavesTheFileAlone)
{
    const QString path = writeFile("keep.csv", "precious\r\n");
    ui->Memo1->setPlainText("0x49, 0x80");
    modal.fileNames.push_back(path);
    // The answer No to the overwrite question leaves the file as it was.
    modal.yesNoAnswers.push_back(false);
    form->history().save();
    ASSERT_EQ(modal.questions.size(), 1);
    EXPECT_EQ(modal.questions[0].caption, "File exits");
    EXPECT_EQ(modal.questions[0].text, "The file you specified is already exists.\nAre you sure you want to save?");
    EXPECT_EQ(readFile(path), "precious\r\n");
    // No name is queued here, so the snapshot dialog is cancelled: nothing is read, written or
    // saved.
    form->scripts().saveRegisterSnapshot();  // cancelled dialog
    EXPECT_EQ(readFile(path), "precious\r\n");
    EXPECT_TRUE(writes().empty());

    modal.fileNames.push_back(path);
    modal.yesNoAnswers.push_back(true);
    form->history().save();
    EXPECT_EQ(readFile(path), "0x49, 0x80\r\n");
}

// A disk that fills up: writes past `bytes` fail (EFBIG), for root as for anyone.
struct FileSizeLimit {
    // Only the soft limit is lowered, and the hard limit is kept. SIGXFSZ is ignored first, so a
    // write past the limit fails with EFBIG instead of ending the process.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, previous.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The old limit is put back before the signal's default action returns, so no write in between
    // can end the process.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, SIG_DFL);
    }
    rlimit previous{};
};

TEST_F(Scripts, FailedSaveIsReportedAndLeavesTheOldFileWhole)
{
    const QString path = writeFile("old.csv", "old contents\r\n");
    ui->Memo1->setPlainText("0x49, 0x80\n0x4A, 0x01");
    modal.fileNames.push_back(path);
    {
        // The braces lift the limit before the checks read and list files.
        FileSizeLimit fullDisk(4);
        asHandler([&] { form->history().save(); });
    }
    ASSERT_EQ(modal.messages.size(), 1);
    EXPECT_EQ(modal.messages[0].caption, "EVM control application");
    EXPECT_TRUE(modal.messages[0].text.startsWith("Cannot create file \"" + path + "\". "))
        << modal.messages[0].text.toStdString();
    EXPECT_EQ(readFile(path), "old contents\r\n");
    // The folder must hold only the old file, so a failed save leaves no extra file behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"old.csv"}) << "no temporary file is left";
}

// A folder where nobody may create a file, as an ordinary user meets it: for root,
// the folder and its files belong to another user whose rights are taken meanwhile.
class ReadOnlyFolder {
public:
    // Permission bits do not stop root, so for root the folder and its files are given to
    // OtherUser, and run() acts as that user.
    explicit ReadOnlyFolder(const QString& path) : m_path(path.toLocal8Bit())
    {
        if (geteuid() == 0) {
            m_asOtherUser = true;
            chownAll(OtherUser);
        }
    }
    ~ReadOnlyFolder()
    {
        // Ownership goes back to uid 0 so the folder can be changed and removed afterwards.
        if (m_asOtherUser)
            chownAll(0);
    }
    // Runs `action` with the folder read-only and, for root, as its owner.
    template <typename Action>
    void run(Action&& action)
    {
        // 0555 takes away the right to create or remove files in the folder. 0755 afterwards lets
        // later cases and cleanup write there again. A failed seteuid is only an EXPECT, so the
        // action still runs.
        chmod(m_path.constData(), 0555);
        if (m_asOtherUser) {
            EXPECT_EQ(seteuid(OtherUser), 0);
        }
        action();
        if (m_asOtherUser) {
            EXPECT_EQ(seteuid(0), 0);
        }
        chmod(m_path.constData(), 0755);
    }

private:
    static constexpr uid_t OtherUser = 65534;
    void chownAll(uid_t owner)
    {
        // A group of -1 leaves each file's group as it is. Only the folder and its plain files
        // change owner.
        EXPECT_EQ(chown(m_path.constData(), owner, static_cast<gid_t>(-1)), 0);
        for (const QString& name : QDir(QString::fromLocal8Bit(m_path)).entryList(QDir::Files))
            EXPECT_EQ(chown((m_path + '/' + name.toLocal8Bit()).constData(), owner, static_cast<gid_t>(-1)), 0);
    }
    QByteArray m_path;
    bool m_asOtherUser = false;
};

TEST_F(Scripts, ReadOnlyFolderStillTakesAWritableFileButNoNewOne)
{
    struct Case {
        const char* what;
        const char* name;
        bool exists;
        mode_t mode;
        bool saved;
    };
    // Only an existing file that may be written is saved, in place. Both refusals keep the old
    // contents, or the absence of the file.
    const Case cases[] = {
        {"writable file is written in place", "old.csv", true, 0644, true},
        {"read-only file is refused", "locked.csv", true, 0444, false},
        {"new file is refused", "new.csv", false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        modal.clear();
        const QString path = dir.filePath(c.name);
        QFile::remove(path);
        if (c.exists) {
            writeFile(c.name, "old contents\r\n");
            ASSERT_EQ(chmod(path.toLocal8Bit().constData(), c.mode), 0);
        }
        const QStringList before = QDir(dir.path()).entryList(QDir::Files);
        ui->Memo1->setPlainText("0x49, 0x80\n0x4A, 0x01");
        modal.fileNames.push_back(path);
        {
            ReadOnlyFolder folder(dir.path());
            folder.run([&] { asHandler([&] { form->history().save(); }); });
        }
        if (c.saved) {
            EXPECT_TRUE(modal.messages.isEmpty()) << modal.messageTexts().join("|").toStdString();
            EXPECT_EQ(readFile(path), "0x49, 0x80\r\n0x4A, 0x01\r\n");
        } else {
            ASSERT_EQ(modal.messages.size(), 1);
            EXPECT_TRUE(modal.messages[0].text.startsWith("Cannot create file \"" + path + "\". "))
                << modal.messages[0].text.toStdString();
            EXPECT_EQ(readFile(path), c.exists ? QByteArray("old contents\r\n") : QByteArray("<missing>"));
        }
        // The folder's file list before and after must match, so no save leaves a file of its own.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), before) << "no temporary file is left";
    }
}

TEST_F(Scripts, OpenScriptRunsTheChosenFile)
{
    modal.fileNames.push_back(writeFile("s.csv", "0x49, 0x80\n"));
    form->scripts().openScript();
    // This filter differs from the snapshot dialog's only in the capital F, and each is checked as
    // it stands.
    EXPECT_EQ(modal.lastFilter, "CSV (*.csv);;All Files (*)");
    EXPECT_EQ(writes().front(), std::make_pair(0x49, 0x80));
    board().clearTrace();
    form->scripts().openScript();  // cancelled
    EXPECT_TRUE(writes().empty());
}

// SetUp does not build the form. Each test calls FormFixture::SetUp itself once the power files it
// needs are in place.
class PowerButtons : public FormFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        previous = QDir::currentPath();
        // The current folder becomes dir, so the relative names power_on.csv and power_off.csv are
        // looked up there.
        QDir::setCurrent(dir.path());
    }
    // The form is torn down before the current folder is restored.
    void TearDown() override
    {
        FormFixture::TearDown();
        QDir::setCurrent(previous);
    }
    QTemporaryDir dir;
    QString previous;
};

TEST_F(PowerButtons, StateIsFixedAtCreationByTheFilesPresent)
{
    QFile on("power_on.csv");
    ASSERT_TRUE(on.open(QIODevice::WriteOnly));
    on.write("0x49, 0x80\n");
    on.close();
    FormFixture::SetUp();
    bringUp();
    EXPECT_TRUE(ui->imgPON->isEnabled());
    EXPECT_FALSE(ui->imgPOFF->isEnabled());
    EXPECT_EQ(ui->imgPOFF->pixmap().toImage(), form->ImageList1[3].toImage());
    EXPECT_EQ(ui->imgPON->pixmap().toImage(), form->ImageList1[0].toImage());

    // Created later: still disabled, and a press does nothing.
    QFile off("power_off.csv");
    ASSERT_TRUE(off.open(QIODevice::WriteOnly));
    off.close();
    board().clearTrace();
    // Buttons stay as they were at creation: a file that appears later does not enable imgPOFF.
    QTest::mouseClick(ui->imgPOFF, Qt::LeftButton);
    EXPECT_FALSE(ui->imgPOFF->isEnabled());
    EXPECT_EQ(ui->imgPOFF->pos(), QPoint(163, 25));

    // Deleted later: the click does nothing and shows nothing.
    ASSERT_TRUE(QFile::remove("power_on.csv"));
    // The button is still enabled, but the file is gone, so the press writes nothing and shows no
    // message.
    QTest::mouseClick(ui->imgPON, Qt::LeftButton);
    EXPECT_TRUE(writes().empty());
    EXPECT_TRUE(modal.messages.isEmpty());

    ASSERT_TRUE(on.open(QIODevice::WriteOnly));
    on.write("0x49, 0x80\n");
    on.close();
    // The file is read when the button is pressed, so the recreated script runs.
    QTest::mouseClick(ui->imgPON, Qt::LeftButton);
    EXPECT_EQ(writes().front(), std::make_pair(0x49, 0x80));
}
