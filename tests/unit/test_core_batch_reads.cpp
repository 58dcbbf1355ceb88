// Several registers as batches: the session's readEach and writeEach, and the
// window's snapshot on them, against a board library with the batch entry point
// and the same library without it. Either way the board sees the same calls, each
// failure is told in the same words at the same point, and the results are the
// same; with the entry point the calls go as batches.
#include "core/BoardSession.h"
#include "core/RegisterFiles.h"
#include "tests/support/BatchFixtureBoard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using AtFailure = evm::BoardSession::AtFailure;

struct RecordingEvents : evm::SessionEvents {
    void communicationError(const QString& text) override { told << QStringLiteral("box %1").arg(text); }
    void historyLine(int32_t address, int32_t value) override
    {
        told << QStringLiteral("history 0x%1, 0x%2").arg(address, 2, 16).arg(value, 2, 16);
    }
    QStringList told;
};

// What one run on one library gave.
struct Record {
    std::vector<std::string> calls;
    QStringList told;  // boxes and history lines, with the taking hook's indices among them
    std::vector<std::string> results;
    std::array<uint8_t, evm::ImageRegisterCount> image{};
    QByteArray snapshot;
    int batches = 0;
};

std::string readResult(const evm::RegisterRead& r)
{
    return r ? "value " + std::to_string(r.value()) : "failed " + std::to_string(r.error().code) + " left " +
                                                            std::to_string(r.bufferByte());
}

std::string writeResult(const evm::BoardStatus& s)
{
    return s ? "ok" : "failed " + std::to_string(s.error().code) + " at " + std::to_string(s.error().address);
}

struct Case {
    const char* what;
    std::vector<int32_t> reads;                       // readEach, when not empty
    std::vector<std::pair<int32_t, int32_t>> writes;  // else writeEach
    AtFailure atFailure;
    std::vector<int> failingReads;
    size_t results;  // how many results come back
};

Record runOn(bool batches, const Case& c)
{
    Record r;
    BatchFixtureBoard board(batches);
    EXPECT_TRUE(board.loaded());
    for (int reg : c.failingReads)
        board.failRead(reg);
    for (int reg = 0x40; reg <= 0x7E; ++reg)
        board.poke(reg, reg ^ 0x5A);
    RecordingEvents events;
    evm::BoardSession session(&events);
    EXPECT_EQ(session.loadFile(QString::fromStdString(BatchFixturePath(batches))), evm::BoardSession::LoadResult::Loaded);
    EXPECT_TRUE(session.open());
    session.resetMasks();
    session.setWritesSuppressed(false);
    session.setLogHistory(true);
    EXPECT_EQ(session.takesBatches(), batches);
    auto taking = [&](size_t i) { events.told << QStringLiteral("taking %1").arg(i); };
    if (!c.reads.empty()) {
        for (const evm::RegisterRead& read : session.readEach(c.reads, c.atFailure, taking))
            r.results.push_back(readResult(read));
    } else {
        for (const evm::BoardStatus& status : session.writeEach(c.writes, c.atFailure, taking))
            r.results.push_back(writeResult(status));
    }
    r.calls = board.calls();
    r.told = events.told;
    r.image = session.wholeImage();
    r.batches = board.batches();
    session.shutDown();
    return r;
}

}  // namespace

TEST(BatchReadsAndWrites, TheBoardSeesTheCallsOfOneAtATimeAndEachFailureIsToldInItsTurn)
{
    const Case cases[] = {
        {"reads, none fails", {0x49, 0x4A, 0x60, 0x41}, {}, AtFailure::GoOn, {}, 4},
        {"reads on past failures", {0x49, 0x4A, 0x60, 0x41, 0x42}, {}, AtFailure::GoOn, {0x49, 0x60, 0x42}, 5},
        {"reads stop at the first failure", {0x49, 0x4A, 0x60, 0x41}, {}, AtFailure::Stop, {0x4A, 0x41}, 2},
        {"reads, a failure at the last", {0x49, 0x4A, 0x7E}, {}, AtFailure::Stop, {}, 3},
        {"writes, none fails", {}, {{0x49, 0x01}, {0x4A, 0x02}, {0x40, 0x03}}, AtFailure::GoOn, {}, 3},
        {"writes on past failures", {}, {{0x49, 0xEE}, {0x4A, 0x02}, {0x4B, 0xEE}, {0x4C, 0x04}}, AtFailure::GoOn, {}, 4},
        {"writes stop at the first failure", {}, {{0x49, 0x01}, {0x4A, 0xEE}, {0x4B, 0x03}}, AtFailure::Stop, {}, 2},
        {"writes, a failure at the last", {}, {{0x49, 0x01}, {0x4A, 0xEE}}, AtFailure::Stop, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Record single = runOn(false, c);
        const Record batched = runOn(true, c);
        EXPECT_EQ(single.batches, 0);
        EXPECT_GT(batched.batches, 0) << "the batch path was taken";
        EXPECT_EQ(single.results.size(), c.results);
        EXPECT_EQ(batched.calls, single.calls) << "the same calls in the same order, with the same results";
        EXPECT_EQ(batched.results, single.results);
        EXPECT_EQ(batched.told, single.told) << "boxes and history lines at the same points";
        EXPECT_EQ(batched.image, single.image);
        // One at a time is the single paths one after another: one call per result.
        EXPECT_EQ(single.calls.size(), c.results);
    }
}

TEST(BatchReadsAndWrites, AReadWithoutFailuresIsOneBatch)
{
    BatchFixtureBoard board(true);
    evm::BoardSession session;
    ASSERT_EQ(session.loadFile(QString::fromStdString(BatchFixturePath(true))), evm::BoardSession::LoadResult::Loaded);
    ASSERT_TRUE(session.open());
    board.poke(0x49, 0x80);
    const evm::RegisterReads reads = session.readRegisters(0x40, 0x7C);
    EXPECT_TRUE(reads.ok());
    EXPECT_EQ(reads.values.size(), 61u);
    EXPECT_EQ(reads.values.at(0x49), 0x80);
    EXPECT_EQ(board.batches(), 1);
    session.shutDown();
}

// The window's snapshot: the byte a failed read left is saved, its box shown in
// its turn, as one read at a time has always done; with batches in three batches
// around two failures.
TEST(BatchReadsAndWrites, TheSnapshotSavesTheSameLinesAndShowsTheSameBoxes)
{
    Record records[2];
    for (bool batches : {false, true}) {
        Record& r = records[batches];
        BatchFixtureBoard board(batches);
        board.failRead(0x41);
        board.failRead(0x50);
        for (int reg = 0x40; reg <= 0x7C; ++reg)
            board.poke(reg, reg + 1);
        RecordingEvents events;
        evm::BoardSession session(&events);
        ASSERT_EQ(session.loadFile(QString::fromStdString(BatchFixturePath(batches))),
                  evm::BoardSession::LoadResult::Loaded);
        ASSERT_TRUE(session.open());
        r.snapshot = evm::SnapshotText(session);
        r.calls = board.calls();
        r.told = events.told;
        r.batches = board.batches();
        session.shutDown();
    }
    const Record& single = records[0];
    const Record& batched = records[1];
    EXPECT_EQ(single.calls.size(), 61u);
    EXPECT_TRUE(single.snapshot.startsWith("0x40, 0x41\r\n0x41, 0x42\r\n0x42, 0x43\r\n"));
    EXPECT_TRUE(single.snapshot.contains("0x50, 0x51\r\n")) << "a failed read's byte, as the window saves it";
    EXPECT_TRUE(single.snapshot.endsWith("0x7C, 0x7D\r\n"));
    EXPECT_EQ(single.told, QStringList({"box Communication error: RDERR0102", "box Communication error: RDERR0102"}));
    EXPECT_EQ(batched.snapshot, single.snapshot);
    EXPECT_EQ(batched.calls, single.calls);
    EXPECT_EQ(batched.told, single.told);
    EXPECT_EQ(batched.batches, 3);
}
