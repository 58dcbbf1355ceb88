// Batches and notices in the core, against a board library with the optional
// entry points and the same library without them: a script run makes the same
// board calls, stops at the same line with the same messages, and shows the same
// progress either way; the session's batch gives each call's result; notices of
// other programs' writes reach the image without a write.
#include "core/BoardSession.h"
#include "core/ScriptRunner.h"
#include "tests/support/BatchFixtureBoard.h"

#include <QFile>
#include <QTemporaryDir>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each error is recorded with the script line that is current when it is told. The progress and
// reporting callbacks set that line, so the two paths can be compared line by line.
struct RecordingEvents : evm::SessionEvents {
    void communicationError(const QString& text) override { errors << QStringLiteral("%1: %2").arg(line).arg(text); }
    void historyLine(int32_t, int32_t) override {}
    QStringList errors;
    // A one-based line number; it stays 0 until a callback sets it, as in the session-only test.
    uint64_t line = 0;
};

// Everything a run shows, for comparing the two paths.
struct RunRecord {
    std::vector<std::string> calls;  // as the board saw them
    QStringList errors;              // "line: text"
    std::vector<uint64_t> progress;
    std::vector<size_t> callsAtPause;  // board calls made when each pause began
    std::vector<size_t> callsAtStop;   // ... when the stop was told
    evm::ScriptEnd end = evm::ScriptEnd::Finished;
    uint64_t stopLine = 0;
    QString message;
    std::array<uint8_t, evm::ImageRegisterCount> image{};
    int batches = 0;
};

// One run of the script on a fresh fixture board, with batches on or off. Masks are reset and
// writes let through so the script's writes reach the board. stopAt is the progress index at which
// the run is asked to stop.
RunRecord runOn(bool batches, const QString& path, int64_t stopAt)
{
    RunRecord r;
    BatchFixtureBoard board(batches);
    EXPECT_TRUE(board.loaded());
    RecordingEvents events;
    evm::BoardSession session(&events);
    EXPECT_EQ(session.loadFile(QString::fromStdString(BatchFixturePath(batches))), evm::BoardSession::LoadResult::Loaded);
    EXPECT_TRUE(session.open());
    session.resetMasks();
    session.setWritesSuppressed(false);
    EXPECT_EQ(session.takesBatches(), batches);
    evm::ScriptCallbacks cb;
    cb.progress = [&](uint64_t i) {
        r.progress.push_back(i);
        events.line = i + 1;
        return static_cast<int64_t>(i) != stopAt;
    };
    cb.reporting = [&](uint64_t i) { events.line = i + 1; };
    // Records the board calls made so far when a pause begins, then lets the run go on.
    cb.pause = [&](int32_t) {
        r.callsAtPause.push_back(board.calls().size());
        return true;
    };
    cb.stopped = [&](const evm::ScriptStop&) { r.callsAtStop.push_back(board.calls().size()); };
    // Calls, errors, end and image are read after the run, so the two paths can be compared whole.
    const evm::ScriptResult result = evm::RunScriptFile(session, path, cb);
    r.calls = board.calls();
    r.errors = events.errors;
    r.end = result.stop.end;
    r.stopLine = result.stop.line;
    r.message = result.stop.message;
    r.image = session.wholeImage();
    r.batches = board.batches();
    session.shutDown();
    return r;
}

// Builds a script of count lines "0xRR, 0xVV". Line i writes register 0x40 + i % 60 with value i %
// 200, or with 0xEE, which the fixture board refuses, when i is listed in failing. For i = 61 the
// line is "0x41, 0x3d".
QByteArray manyLines(int count, std::vector<int> failing)
{
    QByteArray text;
    for (int i = 1; i <= count; ++i) {
        const bool fails = std::find(failing.begin(), failing.end(), i) != failing.end();
        text += QStringLiteral("0x%1, 0x%2\n")
                    .arg(0x40 + i % 60, 2, 16, QLatin1Char('0'))
                    .arg(fails ? 0xEE : i % 200, 2, 16, QLatin1Char('0'))
                    .toLatin1();
    }
    return text;
}

}  // namespace

TEST(ScriptBatches, TheBoardSeesTheSameCallsAndTheRunStopsAtTheSameLineAsOneCallAtATime)
{
    struct Case {
        const char* what;
        QByteArray script;
        int64_t stopAt;  // progress refuses this line index (-1: never)
        evm::ScriptEnd end;
        uint64_t line;
        int failures;
    };
    // A bad line stops the run at its one-based number, after the writes before it have been made.
    // Failed writes are only counted as errors, and such runs still end Finished.
    const Case cases[] = {
        {"failure at the first line", "0x49, 0xEE\n0x4A, 0x01\n0x4B, 0x02\n", -1, evm::ScriptEnd::Finished, 0, 1},
        {"failure in the middle", "0x49, 0x01\n0x4A, 0xEE\n0x4B, 0x02\n", -1, evm::ScriptEnd::Finished, 0, 1},
        {"failure at the last line", "0x49, 0x01\n0x4A, 0x02\n0x4B, 0xEE", -1, evm::ScriptEnd::Finished, 0, 1},
        {"a bad line after writes", "0x49, 0x01\n0x4A, 0xEE\nhello\n0x4B, 0x03\n", -1, evm::ScriptEnd::Stopped, 3, 1},
        {"a pause between batches", "0x49, 0x01\n0x4A, 0xEE\nsleep, 5\n0x4B, 0x02\n0x4C, 0xEE\nsleep 1\n0x4D, 3\n", -1,
         evm::ScriptEnd::Finished, 0, 2},
        {"a stop request during a batch", "0x49, 0x01\n0x4A, 0x02\n0x4B, 0xEE\n0x4C, 0x04\n0x4D, 0x05\n", 3,
         evm::ScriptEnd::UserStopped, 4, 1},
        {"many lines, failures across batches", manyLines(700, {1, 16, 17, 100, 350, 699, 700}), -1,
         evm::ScriptEnd::Finished, 0, 7},
        {"many lines, a stop late in a batch", manyLines(700, {5, 400}), 430, evm::ScriptEnd::UserStopped, 431, 2},
        {"many lines, a bad last line", manyLines(300, {299}) + "0x40\n", -1, evm::ScriptEnd::Stopped, 301, 1},
    };
    QTemporaryDir dir;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(QStringLiteral("s%1.csv").arg(++n));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.script);
        f.close();
        // The same script file runs on both libraries, and every part of the record must match.
        const RunRecord single = runOn(false, path, c.stopAt);
        const RunRecord batched = runOn(true, path, c.stopAt);
        EXPECT_EQ(single.end, c.end);
        EXPECT_EQ(single.stopLine, c.line);
        EXPECT_EQ(single.errors.size(), c.failures) << single.errors.join("\n").toStdString();
        EXPECT_EQ(single.batches, 0);
        EXPECT_GT(batched.batches, 0) << "the batch path was taken";

        EXPECT_EQ(batched.calls, single.calls) << "the same writes in the same order, with the same results";
        EXPECT_EQ(batched.errors, single.errors) << "each failure reported for its own line, in the same words";
        EXPECT_EQ(batched.progress, single.progress);
        EXPECT_EQ(batched.callsAtPause, single.callsAtPause) << "a pause waits for the writes before it";
        EXPECT_EQ(batched.callsAtStop, single.callsAtStop) << "a bad line is told after the writes before it";
        EXPECT_EQ(batched.end, single.end);
        EXPECT_EQ(batched.stopLine, single.stopLine);
        EXPECT_EQ(batched.message, single.message);
        EXPECT_EQ(batched.image, single.image);
    }
}

TEST(ScriptBatches, ThePacerGrowsQuickBatchesAndShrinksSlowOnes)
{
    struct Step {
        size_t calls;
        int64_t us;
        size_t next;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // Each step reports a batch's call count and microseconds, then checks the size next()
    // proposes. In these cases one step grows a batch at most fourfold and never beyond 256. A
    // 256-call batch taking one second drops the next to 25.
    const Case cases[] = {
        // A 30 ms round trip, the board itself quick: batches grow to the bound.
        {"slow link, quick board", {{16, 30000, 53}, {53, 30100, 176}, {176, 30500, 256}}},
        // A board slow per call (1 ms) on a quick link: about 100 ms a batch.
        {"slow board", {{16, 16000, 64}, {64, 64000, 100}, {100, 100000, 100}}},
        // A 200 ms round trip: twice that is allowed, so batches still grow.
        {"very slow link", {{16, 200000, 32}, {32, 200000, 64}, {64, 200000, 128}}},
        // A sudden slow batch shrinks the next one at once.
        {"slowing down", {{16, 1000, 64}, {64, 2000, 256}, {256, 1000000, 25}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        evm::BatchPacer pacer;
        // Before any batch has been timed, the pacer proposes FirstCalls, which the steps below
        // take as 16.
        EXPECT_EQ(pacer.next(), evm::BatchPacer::FirstCalls);
        for (const Step& s : c.steps) {
            pacer.took(s.calls, s.us);
            EXPECT_EQ(pacer.next(), s.next) << s.calls << " calls in " << s.us << " us";
        }
    }
}

TEST(SessionBatches, ABatchGivesEachCallsResultAndStopsAtTheFirstFailure)
{
    // The same checks run on both libraries, so runBatch must report alike either way.
    for (bool batches : {false, true}) {
        SCOPED_TRACE(batches ? "library takes batches" : "one call at a time");
        BatchFixtureBoard board(batches);
        RecordingEvents events;
        evm::BoardSession session(&events);
        ASSERT_EQ(session.loadFile(QString::fromStdString(BatchFixturePath(batches))), evm::BoardSession::LoadResult::Loaded);
        ASSERT_TRUE(session.open());
        session.resetMasks();
        session.setWritesSuppressed(false);
        using evm::BoardOperation;
        // The read of 0x7E fails on the fixture board with code 0x0102, so the final write is
        // never made.
        const evm::BatchOutcome outcome = session.runBatch({{BoardOperation::Write, 0x49, 0x12},
                                                            {BoardOperation::Read, 0x49, 0},
                                                            {BoardOperation::Read, 0x7E, 0},
                                                            {BoardOperation::Write, 0x4A, 0x34}});
        EXPECT_EQ(outcome.made, 3u);
        ASSERT_TRUE(outcome.failedIndex.has_value());
        EXPECT_EQ(*outcome.failedIndex, 2u);
        EXPECT_EQ(outcome.failure->code, 0x0102);
        EXPECT_EQ(outcome.failure->address, 0x7E);
        // One byte per call made: the written value, the value read back, and 0 for the failed
        // read.
        EXPECT_EQ(outcome.bytes, std::vector<uint8_t>({0x12, 0x12, 0x00}));
        EXPECT_EQ(board.calls(), std::vector<std::string>({"W 0:0x49=0x12 0000", "R 0:0x49=0x12 0000",
                                                           "R 0:0x7E=0x00 0102"}))
            << "the call after the failure is not made";
        EXPECT_EQ(events.errors, QStringList({"0: Communication error: RDERR0102"}));
        EXPECT_EQ(session.image(0x49), 0x12);

        // A range read goes on past a failure, as it always has.
        const evm::RegisterReads reads = session.readRegisters(0x7C, 0x7E);
        EXPECT_EQ(reads.values.size(), 2u);
        ASSERT_EQ(reads.failures.size(), 1u);
        EXPECT_EQ(reads.failures[0].address, 0x7E);
        // The fixture's batch count covers both calls: runBatch and the range read each made one
        // batch.
        EXPECT_EQ(board.batches(), batches ? 2 : 0);
        session.shutDown();
    }
}

TEST(SessionNotices, AnotherProgramsWritesReachTheImageWithoutAWrite)
{
    BatchFixtureBoard board(true);
    evm::BoardSession session;
    ASSERT_EQ(session.loadFile(QString::fromStdString(BatchFixturePath(true))), evm::BoardSession::LoadResult::Loaded);
    ASSERT_TRUE(session.open());
    session.resetMasks();
    session.setWritesSuppressed(false);
    // A library with notices offers a descriptor to wait on.
    EXPECT_GE(session.noticeDescriptor(), 0);
    std::vector<std::pair<int, evm::ChangeOrigin>> registers, words;
    QObject::connect(&session, &evm::BoardSession::registerChanged,
                     [&](int address, int, int, evm::ChangeOrigin origin) { registers.emplace_back(address, origin); });
    QObject::connect(&session, &evm::BoardSession::receiverWordChanged,
                     [&](int sub, int, int, evm::ChangeOrigin origin) { words.emplace_back(sub, origin); });

    // pushNotice queues a change as another program's write would be reported: device, register,
    // byte count, bytes.
    board.pushNotice(0, 0x49, 1, 0x80);
    board.pushNotice(0, 0x55, 1, 0xFF);   // kept through its mask
    board.pushNotice(0, 0x20, 1, 0x01);   // outside the image: passed over
    board.pushNotice(6, 0xE8, 2, 0x12, 0x34);
    // Taking notices must add no board calls; the count is kept to compare afterwards.
    const auto before = board.calls().size();
    const evm::NoticeIntake intake = session.takeNotices();
    // 0x20 lies outside the image and is not listed; 0xE8 is listed, though its change is
    // signalled as a receiver word.
    EXPECT_EQ(intake.registers, std::vector<int>({0x49, 0x55, 0xE8}));
    EXPECT_FALSE(intake.lost);
    EXPECT_EQ(session.image(0x49), 0x80);
    EXPECT_EQ(session.image(0x55), 0xFF & session.mask(0x55));
    // The bytes 0x12 and 0x34 form the word, with the first one as its high byte.
    EXPECT_EQ(session.receiverClockWord(), 0x1234);
    EXPECT_EQ(registers, (std::vector<std::pair<int, evm::ChangeOrigin>>{{0x49, evm::ChangeOrigin::OtherProgram},
                                                                          {0x55, evm::ChangeOrigin::OtherProgram}}));
    EXPECT_EQ(words, (std::vector<std::pair<int, evm::ChangeOrigin>>{{0xE8, evm::ChangeOrigin::OtherProgram}}));
    EXPECT_EQ(board.calls().size(), before) << "taking notices calls nothing on the board";
    EXPECT_EQ(evm::ChangeOriginName(evm::ChangeOrigin::OtherProgram), QStringLiteral("another program"));

    // A negative count marks notices as lost; once that is reported, the queue is empty.
    board.pushNotice(0, 0, -1, 0);
    EXPECT_TRUE(session.takeNotices().lost);
    EXPECT_TRUE(session.takeNotices().empty());
    session.shutDown();

    // A library without notices gives no descriptor and no notices.
    BatchFixtureBoard plain(false);
    evm::BoardSession other;
    // The same load and open steps, on the library without the notice entry points.
    ASSERT_EQ(other.loadFile(QString::fromStdString(BatchFixturePath(false))), evm::BoardSession::LoadResult::Loaded);
    ASSERT_TRUE(other.open());
    EXPECT_EQ(other.noticeDescriptor(), -1);
    EXPECT_TRUE(other.takeNotices().empty());
}
