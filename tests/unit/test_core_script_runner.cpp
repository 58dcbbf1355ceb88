// The script runner without a window: writes, pauses, stops with their messages
// and lines, the file checks and the finishing rules.
#include "CoreTestBoard.h"
#include "core/ScriptRunner.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using Writes = std::vector<std::pair<int, int>>;

// Collects errors and history lines, so a test can check that a script logged no history.
struct NoEvents : evm::SessionEvents {
    void communicationError(const QString& text) override { errors << text; }
    void historyLine(int32_t a, int32_t v) override { history.emplace_back(a, v); }
    QStringList errors;
    Writes history;
};

// Each test starts with the library loaded, the board reset and opened, masks reset, writes
// enabled, history logging on and an empty call trace.
class Runner : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(session.load(QString::fromStdString(CoreTestBoard::folder())), evm::BoardSession::LoadResult::Loaded);
        board.reset();
        ASSERT_TRUE(session.open());
        // Restores masks that an earlier bring-up may have narrowed, so image values come only
        // from the default masks.
        session.resetMasks();
        session.setWritesSuppressed(false);
        // Logging starts on, so the tests can see the runner turn it off while finishing and turn
        // it back on afterwards.
        session.setLogHistory(true);
        board.clearTrace();
    }
    QString file(const QByteArray& contents)
    {
        // The counter gives each file a new name, script1.csv, script2.csv and so on, so a stop's
        // file path can be matched to its own case.
        const QString path = dir.filePath(QStringLiteral("script%1.csv").arg(++files));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // QFile closes when `f` leaves scope, so the contents are on disk before the runner opens
        // the path.
        f.write(contents);
        return path;
    }

    CoreTestBoard board;
    NoEvents events;
    // `events` is declared before `session`, so it exists when the session is built and is
    // destroyed after it.
    evm::BoardSession session{&events};
    QTemporaryDir dir;
    int files = 0;
};

}  // namespace

TEST_F(Runner, RunsWritesAndPausesAndStopsWithTheProgramsMessages)
{
    struct Case {
        const char* what;
        QByteArray contents;
        evm::ScriptEnd end;
        const char* message;
        size_t line;
        Writes writes;
        std::vector<int32_t> pauses;
    };
    const Case cases[] = {
        {"writes and a pause", "0x49, 0x80\r\nsleep, 10\r\n0x4A, 0x01\r\n", evm::ScriptEnd::Finished, "", 0,
         {{0x49, 0x80}, {0x4A, 0x01}}, {10}},
        {"empty line stops", "0x49, 0x80\r\n\r\n0x4A, 0x01\r\n", evm::ScriptEnd::Stopped,
         "Line 2 of the register setting file is empty.", 2, {{0x49, 0x80}}, {}},
        {"bad record", "0x49, 0x80\nhello\n", evm::ScriptEnd::Stopped,
         "Invalid record was found on the Register setting file.", 2, {{0x49, 0x80}}, {}},
        {"bad data", "0x49, 0x100\n", evm::ScriptEnd::Stopped, "Invalid register data!", 1, {}, {}},
        {"bad sleep", "sleep, x\n", evm::ScriptEnd::Stopped, "Invalid sleep time.", 1, {}, {}},
        {"empty file", "", evm::ScriptEnd::Finished, "", 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The trace is cleared per case, so codecWrites holds only this case's writes.
        board.clearTrace();
        std::vector<int32_t> pauses;
        std::vector<evm::ScriptStop> stops;
        bool logDuringFinish = true;
        evm::ScriptCallbacks cb;
        // Returning true lets the run go on after each sleep.
        cb.pause = [&](int32_t ms) {
            pauses.push_back(ms);
            return true;
        };
        cb.stopped = [&](const evm::ScriptStop& s) { stops.push_back(s); };
        // Records whether history logging was on while the finishing step ran.
        cb.finishing = [&] { logDuringFinish = session.logsHistory(); };
        const QString path = file(c.contents);
        const evm::ScriptResult r = evm::RunScriptFile(session, path, cb);
        EXPECT_EQ(r.stop.end, c.end);
        EXPECT_EQ(r.stop.message, QString::fromLatin1(c.message));
        EXPECT_EQ(r.stop.line, c.line);
        EXPECT_EQ(board.codecWrites(), c.writes);
        EXPECT_EQ(pauses, c.pauses);
        // `stopped` is called exactly once for any end other than Finished, and never for a
        // finished run.
        EXPECT_EQ(stops.size(), c.end == evm::ScriptEnd::Finished ? 0u : 1u);
        if (!stops.empty()) {
            EXPECT_EQ(stops[0].file, path);
        }
        EXPECT_FALSE(logDuringFinish) << "history logging stays off through the finishing steps";
        // Logging is back on after the run, as it was before.
        EXPECT_TRUE(session.logsHistory());
        EXPECT_TRUE(events.history.empty()) << "a script leaves no history";
    }
}

// With writes suppressed the board is not called, so the image alone shows what was stored: 0xFF
// at 0x55 reads back as 0x7F. `wrote` still reports the unmasked 0xFF, and it also reports 0x30,
// which lies outside the image.
TEST_F(Runner, StoresTheLineValueUnmaskedBeforeTheWriteAndReportsEveryWrite)
{
    session.setWritesSuppressed(true);  // the image alone shows what the runner stored
    Writes wrote;
    evm::ScriptCallbacks cb;
    cb.wrote = [&](int32_t a, int32_t v) { wrote.emplace_back(a, v); };
    evm::RunScriptFile(session, file("0x55, 0xFF\n0x30, 0x01\n"), cb);
    EXPECT_EQ(session.image(0x55), 0x7F) << "the write path masks what the runner stored";
    EXPECT_EQ(wrote, Writes({{0x55, 0xFF}, {0x30, 0x01}}));
}

TEST_F(Runner, AStoppedPauseEndsTheRunLikeAStopWithoutAMessage)
{
    int stops = 0, finishes = 0;
    evm::ScriptCallbacks cb;
    cb.pause = [](int32_t) { return false; };
    cb.stopped = [&](const evm::ScriptStop&) { ++stops; };
    cb.finishing = [&] { ++finishes; };
    const evm::ScriptResult r = evm::RunScriptFile(session, file("0x49, 0x01\nsleep, 100\n0x49, 0x02\n"), cb);
    EXPECT_EQ(r.stop.end, evm::ScriptEnd::UserStopped);
    EXPECT_EQ(r.stop.line, 2u);
    EXPECT_EQ(board.codecWrites(), Writes({{0x49, 0x01}}));
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(finishes, 1);
}

// `started` receives the line count before any line runs, and a last line without a newline still
// counts. `progress` receives 0-based indexes.
TEST_F(Runner, ProgressCountsLinesFirstThenEachLine)
{
    size_t count = 0;
    std::vector<size_t> lines;
    evm::ScriptCallbacks cb;
    cb.started = [&](size_t n) { count = n; };
    cb.progress = [&](uint64_t i) {
        lines.push_back(i);
        return true;
    };
    evm::RunScriptFile(session, file("0x49, 0x01\n0x49, 0x02\n0x49, 0x03"), cb);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(lines, std::vector<size_t>({0, 1, 2}));
}

TEST_F(Runner, AMissingOrUnreadableFileRunsNothingAndLeavesLoggingAlone)
{
    // Logging is left off, to show that a file failure does not turn it back on.
    session.setLogHistory(false);
    int finishes = 0;
    std::vector<evm::ScriptStop> stops;
    evm::ScriptCallbacks cb;
    cb.stopped = [&](const evm::ScriptStop& s) { stops.push_back(s); };
    cb.finishing = [&] { ++finishes; };
    evm::RunScriptFile(session, dir.filePath(QStringLiteral("none.csv")), cb);
    // A path that names a folder is reported as FileMissing, the same as an absent file.
    evm::RunScriptFile(session, dir.path(), cb);  // a folder is not a file
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_EQ(stops[0].end, evm::ScriptEnd::FileMissing);
    EXPECT_EQ(stops[0].message, QStringLiteral("File not exist."));
    EXPECT_EQ(stops[1].end, evm::ScriptEnd::FileMissing);
    // Permissions do not stop root from reading, so the unreadable case runs only for other users.
    if (geteuid() != 0) {
        const QString locked = file("0x49, 0x01\n");
        // An empty permission set removes every access bit, so the open fails.
        QFile::setPermissions(locked, QFileDevice::Permissions());
        evm::RunScriptFile(session, locked, cb);
        ASSERT_EQ(stops.size(), 3u);
        EXPECT_EQ(stops[2].end, evm::ScriptEnd::FileUnreadable);
        EXPECT_TRUE(stops[2].message.startsWith(QStringLiteral("Cannot read the register setting file \"") + locked));
    }
    // A file failure skips the finishing step and leaves the board untouched.
    EXPECT_EQ(finishes, 0);
    EXPECT_FALSE(session.logsHistory());
    EXPECT_TRUE(board.trace().empty());
}

// A throw from `wrote` escapes RunScriptFile, yet finishing runs once and logging is restored. The
// first write reached the board; the second line never ran.
TEST_F(Runner, FinishingStepsRunAndLoggingComesBackWhenACallbackThrows)
{
    int finishes = 0;
    evm::ScriptCallbacks cb;
    cb.wrote = [](int32_t, int32_t) { throw std::runtime_error("closed"); };
    cb.finishing = [&] { ++finishes; };
    EXPECT_THROW(evm::RunScriptFile(session, file("0x49, 0x01\n0x49, 0x02\n"), cb), std::runtime_error);
    EXPECT_EQ(finishes, 1);
    EXPECT_TRUE(session.logsHistory());
    EXPECT_EQ(board.codecWrites(), Writes({{0x49, 0x01}}));
}

TEST_F(Runner, ARunGoesOnPastFailedWritesAndGivesTheFirstAndTheirCount)
{
    // Forces write failures with SIM_ERR_ADDRESS; the count of 2 matches the two failures the run
    // reports.
    board.force(SIM_CALL_WRITE, SIM_ERR_ADDRESS, 2);
    const evm::ScriptResult r =
        evm::RunScriptFile(session, file("0x49, 0x01\n0x4A, 0x02\n0x4B, 0x03\n"), evm::ScriptCallbacks());
    EXPECT_EQ(r.stop.end, evm::ScriptEnd::Finished);
    EXPECT_EQ(r.failedWrites, 2u);
    ASSERT_TRUE(r.firstFailedWrite.has_value());
    EXPECT_EQ(r.firstFailedWrite->address, 0x49);
    EXPECT_EQ(r.firstFailedWrite->code, SIM_ERR_ADDRESS);
    // Failed writes do not stop the run: all three lines reach the board.
    EXPECT_EQ(board.codecWrites().size(), 3u) << "every line was written";
    // A later run starts its failure count and its first failure afresh.
    const evm::ScriptResult clean = evm::RunScriptFile(session, file("0x49, 0x01\n"), evm::ScriptCallbacks());
    EXPECT_EQ(clean.failedWrites, 0u);
    EXPECT_FALSE(clean.firstFailedWrite.has_value());
}
