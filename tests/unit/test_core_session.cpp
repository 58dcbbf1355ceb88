// The board session without any window: loading, bring-up, the three register
// paths with their error texts, the history events and the bus change.
#include "CoreTestBoard.h"
#include "core/BoardSession.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

// Keeps every error text and history line, in the order the session reports them.
struct Recorder : evm::SessionEvents {
    void communicationError(const QString& text) override { errors << text; }
    void historyLine(int32_t address, int32_t value) override { history.emplace_back(address, value); }
    QStringList errors;
    std::vector<std::pair<int, int>> history;
};

using Writes = std::vector<std::pair<int, int>>;

class Session : public testing::Test {
protected:
    // Each test loads the library and resets the board but does not open it; tests that need a
    // running board call bringUp.
    void SetUp() override
    {
        ASSERT_EQ(session.load(QString::fromStdString(CoreTestBoard::folder())), evm::BoardSession::LoadResult::Loaded);
        board.reset();
        board.clearTrace();
    }
    // Brought up as at start-up: opened, image read, writes and history on.
    void bringUp()
    {
        ASSERT_TRUE(session.open());
        session.readImage();
        session.setWritesSuppressed(false);
        session.setLogHistory(true);
        // The trace is cleared after bring-up, so tests see only their own calls.
        board.clearTrace();
    }

    CoreTestBoard board;
    Recorder events;
    evm::BoardSession session{&events};
};

}  // namespace

// Bring-up reads 0x40 to 0x68, which is 41 registers, in order. Each value is stored through its
// mask: 0xFF becomes 0x7F at 0x55 and 0xCF at 0x60. 0x4D keeps the full 0x9F it read, and only
// afterwards does its mask become 0x60. 0x69 lies outside the read and stays 0.
TEST_F(Session, BringUpReadsRegisters40To68ThroughTheirMasksThenNarrowsTheStatusMask)
{
    board.poke(0, 0x55, 0xFF);
    board.poke(0, 0x60, 0xFF);
    board.poke(0, 0x4D, 0x9F);
    board.poke(0, 0x69, 0x12);
    ASSERT_TRUE(session.open());
    board.clearTrace();
    std::vector<int> progress;
    // The progress callback receives the 0-based index of each read.
    session.readImage([&](int i) { progress.push_back(i); });
    const std::vector<SimCall> calls = board.trace();
    ASSERT_EQ(calls.size(), 41u);
    for (int i = 0; i < 41; ++i) {
        EXPECT_EQ(calls[i].kind, SIM_CALL_READ);
        EXPECT_EQ(calls[i].reg, 0x40 + i);
        EXPECT_EQ(progress[i], i);
    }
    EXPECT_EQ(session.image(0x55), 0x7F);
    EXPECT_EQ(session.image(0x60), 0xCF);
    EXPECT_EQ(session.image(0x4D), 0x9F) << "read before the status mask narrows";
    EXPECT_EQ(session.image(0x69), 0x00) << "not read at bring-up";
    EXPECT_EQ(session.mask(0x4D), 0x60);
    EXPECT_TRUE(events.errors.isEmpty());
}

// Each case sets suppression and logging, then checks the bytes sent, the stored image and the
// history. A suppressed write still updates the image. Only the low byte of 0x1FF is sent and
// stored, while history logs the full value. An address outside the image is still sent and
// logged.
TEST_F(Session, WritePathSendsStoresThroughTheMaskAndLogs)
{
    bringUp();
    struct Case {
        const char* what;
        bool suppress, log;
        int32_t address, value;
        Writes sent;
        // For the out-of-image case the image is not checked.
        int imageAfter;  // -1: outside the image
        Writes logged;
    };
    const Case cases[] = {
        {"plain", false, true, 0x49, 0x80, {{0x49, 0x80}}, 0x80, {{0x49, 0x80}}},
        {"masked bit 7 of 0x55", false, true, 0x55, 0xFF, {{0x55, 0xFF}}, 0x7F, {{0x55, 0xFF}}},
        {"low byte of a large value", false, true, 0x4A, 0x1FF, {{0x4A, 0xFF}}, 0xFF, {{0x4A, 0x1FF}}},
        {"suppressed", true, false, 0x49, 0x11, {}, 0x11, {}},
        {"outside the image", false, true, 0x30, 0x01, {{0x30, 0x01}}, -1, {{0x30, 0x01}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        session.setWritesSuppressed(c.suppress);
        session.setLogHistory(c.log);
        board.clearTrace();
        events.history.clear();
        // Errors are cleared per case, so after the loop they hold only the last case's error.
        events.errors.clear();
        session.writeRegister(c.address, c.value);
        EXPECT_EQ(board.codecWrites(), c.sent);
        if (c.imageAfter >= 0) {
            EXPECT_EQ(session.image(c.address), c.imageAfter);
        }
        EXPECT_EQ(events.history, c.logged);
    }
    // The board refuses 0x30: that error is the one reported for the last case.
    EXPECT_EQ(events.errors, QStringList{QStringLiteral("Communication error: WRERR0102")});
}

// A forced failure is reported and the session goes on. Write code 0x1234 reads WRERR1234 and read
// code 0x0105 reads RDERR0105. The receiver write's text, WRERR0007C, carries a trailing C that
// codec writes lack.
TEST_F(Session, FailedCallsReportTheProgramsTextsAndGoOn)
{
    bringUp();
    board.force(SIM_CALL_WRITE, 0x1234, 1);
    session.writeRegister(0x49, 0x80);
    EXPECT_EQ(session.image(0x49), 0x80) << "the image is updated all the same";
    board.force(SIM_CALL_READ, 0x0105, 1);
    const evm::RegisterRead failed = session.readRegister(0x49);
    ASSERT_FALSE(failed);
    // A failed read has no value: value() throws, bufferByte gives 0, and error() keeps the
    // address and code for describe().
    EXPECT_THROW(failed.value(), evm::BoardCallFailed) << "a failed read has no value";
    EXPECT_EQ(failed.bufferByte(), 0);
    EXPECT_EQ(failed.error().address, 0x49);
    EXPECT_EQ(failed.error().code, 0x0105);
    EXPECT_EQ(failed.error().describe(), QStringLiteral("read of 0x49 failed: RDERR0105"));
    board.force(SIM_CALL_WRITE, 0x7, 1);
    session.writeReceiverWord(0xE8, 0x1234);
    EXPECT_EQ(events.errors, QStringList({QStringLiteral("Communication error: WRERR1234"),
                                          QStringLiteral("Communication error: RDERR0105"),
                                          QStringLiteral("Communication error: WRERR0007C")}));
}

// In a reread, a register whose read fails keeps its old image (0x33 at 0x40), while the registers
// that were read take the board's value (0x55 at 0x41).
TEST_F(Session, ARereadAfterLostNoticesKeepsTheImageOfARegisterItCouldNotRead)
{
    bringUp();
    session.setImage(0x40, 0x33);
    board.poke(0, 0x40, 0x44);
    board.poke(0, 0x41, 0x55);
    board.force(SIM_CALL_READ, 0x0102, 1);  // the first read, of 0x40, fails
    session.rereadImage();
    EXPECT_EQ(session.image(0x40), 0x33) << "a failed read is not taken for the board's value";
    EXPECT_EQ(session.image(0x41), 0x55) << "the registers that were read are taken in";
    EXPECT_EQ(events.errors, QStringList{QStringLiteral("Communication error: RDERR0102")});
}

// Without a board, open fails, writeRegister returns false, reads fail with buffer byte 0, nothing
// is traced or logged, and the image is unchanged. Setting a receiver field still sends one call
// to device 6, register 0xE9.
TEST_F(Session, WithoutABoardNothingIsCalledButReceiverWordsStillGo)
{
    board.setNoBoard(true);
    EXPECT_FALSE(session.open());
    board.clearTrace();
    session.setWritesSuppressed(false);
    session.setLogHistory(true);
    EXPECT_FALSE(session.writeRegister(0x49, 0x80)) << "a write that reached no board is no success";
    const evm::RegisterRead read = session.readRegister(0x49);
    EXPECT_FALSE(read);
    EXPECT_EQ(read.bufferByte(), 0);
    EXPECT_TRUE(board.trace().empty());
    EXPECT_EQ(session.image(0x49), 0);
    EXPECT_TRUE(events.history.empty());
    session.setReceiverField(evm::ReceiverField::AudioFormat, 1);
    const std::vector<SimCall> calls = board.trace();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].device, 6);
    EXPECT_EQ(calls[0].reg, 0xE9);
    // The word goes out high byte first: 0x0102 is sent as 0x01, then 0x02.
    EXPECT_EQ(session.receiverFormatWord(), 0x0102);
    EXPECT_EQ(calls[0].bytes[0], 0x01);
    EXPECT_EQ(calls[0].bytes[1], 0x02);
}

// A bus change closes the board and then opens it again with a new configuration. The test checks
// the configuration bytes for SPI and then for I2C.
TEST_F(Session, BusChangeClosesAndOpensWithTheNewConfiguration)
{
    bringUp();
    session.setBus(evm::Bus::SPI);
    std::vector<SimCall> calls = board.trace();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, SIM_CALL_CLOSE);
    EXPECT_EQ(calls[1].kind, SIM_CALL_INIT);
    EXPECT_EQ(calls[1].config[0], 3);
    EXPECT_EQ(calls[1].config[1], 0);
    EXPECT_EQ(calls[1].config[12], 4);
    EXPECT_EQ(session.bus(), evm::Bus::SPI);
    board.clearTrace();
    session.setBus(evm::Bus::I2C);
    calls = board.trace();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].config[0], 1);
    EXPECT_EQ(calls[1].config[1], 0x46);
}

// Each failure to load leaves isLoaded false and sets a loadError naming its cause. A missing file
// names its path, and a library lacking _readData names that entry point.
TEST(SessionLoading, ExplicitFilesLoadExactlyAndNameTheirFailure)
{
    evm::BoardSession session;
    EXPECT_EQ(session.loadFile(QStringLiteral(EVM_BIN_DIR "/nothing/Dorvak.dll")),
              evm::BoardSession::LoadResult::NotFound);
    EXPECT_TRUE(session.loadError().contains(QStringLiteral("nothing/Dorvak.dll"))) << session.loadError().toStdString();
    EXPECT_FALSE(session.isLoaded());
    EXPECT_EQ(session.loadFile(QStringLiteral(EVM_BIN_DIR "/broken/Dorvak.dll")),
              evm::BoardSession::LoadResult::EntryMissing);
    EXPECT_TRUE(session.loadError().contains(QStringLiteral("_readData"))) << session.loadError().toStdString();
    EXPECT_FALSE(session.isLoaded());
    EXPECT_EQ(session.loadFile(QStringLiteral(EVM_BIN_DIR "/Dorvak.dll")), evm::BoardSession::LoadResult::Loaded);
    EXPECT_TRUE(session.isLoaded());
}
