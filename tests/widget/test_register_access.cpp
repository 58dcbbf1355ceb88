// The write path, the read path and receiver words, through the simulated board.
#include "scripts/RegisterLine.h"
#include "support/FormFixture.h"

using RegisterAccess = ReadyForm;

TEST_F(RegisterAccess, WritesStoreThroughTheMaskAndLogTheValueWhole)
{
    struct Case {
        int reg, value, sentByte, imageAfter;
        const char* line;
    };
    const Case cases[] = {
        {0x49, 0x80, 0x80, 0x80, "0x49, 0x80"},   {0x49, 5, 0x05, 0x05, "0x49, 0x05"},
        {0x60, 0xFF, 0xFF, 0xCF, "0x60, 0xFF"},   {0x55, 0xFF, 0xFF, 0x7F, "0x55, 0xFF"},
        {0x4D, 0xFF, 0xFF, 0x60, "0x4D, 0xFF"},   {0x40, 0x1FF, 0xFF, 0xFF, "0x40, 0x1FF"},
        {0x41, -1, 0xFF, 0xFF, "0x41, 0xFFFFFFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Trace and history are cleared for every case, so the call count and the history line
        // that follow belong to this case's write alone.
        board().clearTrace();
        form->history().clear();
        // The rows show three different widths of one value: the byte sent is the value's low byte
        // (0x1FF and -1 both send 0xFF); the image keeps only the bits its mask allows (0xFF
        // leaves 0xCF in 0x60, 0x7F in 0x55 and 0x60 in 0x4D); and the history line carries the
        // int whole in upper-case hex, so -1 logs as 0xFFFFFFFF.
        form->session().writeRegister(c.reg, c.value);
        const auto calls = board().calls(SIM_CALL_WRITE);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].device, 0);
        EXPECT_EQ(calls[0].reg, c.reg);
        EXPECT_EQ(calls[0].count, 1);
        EXPECT_EQ(calls[0].bytes[0], c.sentByte);
        EXPECT_EQ(image(c.reg), c.imageAfter);
        EXPECT_EQ(historyLines(), QStringList{c.line});
    }
    EXPECT_TRUE(modal.messages.isEmpty());
}

// The error text prints the code in upper-case hex, padded to at least four digits and never cut:
// 0x12 gives WRERR0012, 0x12345 gives WRERR12345, and -2 gives its 32-bit form FFFFFFFE.
TEST_F(RegisterAccess, FailedWritesReportTheCodeAndStillUpdateImageAndHistory)
{
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {{0x12, "Communication error: WRERR0012"},
                          {0x12345, "Communication error: WRERR12345"},
                          {-2, "Communication error: WRERRFFFFFFFE"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        modal.clear();
        form->history().clear();
        board().forceResult(SIM_CALL_WRITE, c.code, 1);
        form->session().writeRegister(0x49, 0x81);
        ASSERT_EQ(modal.messages.size(), 1);
        EXPECT_EQ(modal.messages[0].text, c.text);
        EXPECT_EQ(modal.messages[0].caption, "EVM control application");
        EXPECT_EQ(modal.messages[0].icon, ModalUi::Icon::None);
        // A failed write is still stored in the image and still logged, just as a successful one
        // is.
        EXPECT_EQ(image(0x49), 0x81);
        EXPECT_EQ(historyLines(), QStringList{"0x49, 0x81"});
    }
}

TEST_F(RegisterAccess, SuppressedWritesUpdateOnlyImageAndHistory)
{
    // While writes are suppressed, the board gets no call at all, yet the image and the history
    // take the value as usual.
    form->session().setWritesSuppressed(1);
    form->session().writeRegister(0x49, 0x33);
    EXPECT_TRUE(board().trace().empty());
    EXPECT_EQ(image(0x49), 0x33);
    EXPECT_EQ(historyLines(), QStringList{"0x49, 0x33"});
}

TEST_F(RegisterAccess, AddressOutsideTheImageReachesBoardAndHistoryOnly)
{
    // The 63 image bytes are copied first, so the check below proves that not one of them moved.
    uint8_t before[63];
    std::copy(form->session().wholeImage().begin(), form->session().wholeImage().end(), before);
    // Registers 0x7F, 0x3F and 0x1000 lie outside the image, on either side of it. Each write is
    // still sent to the board and still logged.
    form->session().writeRegister(0x7F, 0x11);
    form->session().writeRegister(0x3F, 0x22);
    form->session().writeRegister(0x1000, 0x33);
    EXPECT_TRUE(std::equal(std::begin(before), std::end(before), form->session().wholeImage().begin()));
    EXPECT_EQ(board().calls(SIM_CALL_WRITE).size(), 3u);
    EXPECT_EQ(historyLines(), QStringList({"0x7F, 0x11", "0x3F, 0x22", "0x1000, 0x33"}));
    // The simulated board refuses these addresses, and says so.
    EXPECT_EQ(modal.messages.size(), 3);
}

TEST_F(RegisterAccess, ReadsReturnTheBoardByteAndReportErrors)
{
    // poke sets the board's byte for device 0. The read must then hand back that byte unchanged.
    board().poke(0, 0x52, 0x3C);
    EXPECT_EQ(form->session().readRegister(0x52).value(), 0x3C);
    board().forceResult(SIM_CALL_READ, 0x7, 1);
    const evm::RegisterRead failed = form->session().readRegister(0x52);
    // A failed read converts to false and holds a zero byte. Its message has the same format as
    // the write path with an RD prefix (0x7 gives RDERR0007), and neither read adds a history
    // line.
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.bufferByte(), 0);
    EXPECT_EQ(modal.messageTexts(), QStringList{"Communication error: RDERR0007"});
    EXPECT_TRUE(historyLines().isEmpty());
}

TEST_F(RegisterAccess, ReceiverWordGoesHighByteFirstToDeviceSix)
{
    // A receiver word goes to device 6 as a two-byte write, high byte first: 0x1000 is sent as
    // 0x10 then 0x00. Receiver words are never logged in the history.
    form->session().writeReceiverWord(0xE8, 0x1000);
    const auto calls = board().calls(SIM_CALL_WRITE);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].device, 6);
    EXPECT_EQ(calls[0].reg, 0xE8);
    EXPECT_EQ(calls[0].count, 2);
    EXPECT_EQ(calls[0].bytes[0], 0x10);
    EXPECT_EQ(calls[0].bytes[1], 0x00);
    EXPECT_TRUE(historyLines().isEmpty());

    board().forceResult(SIM_CALL_WRITE, 0x12, 1);
    form->session().writeReceiverWord(0xE9, 0x0002);
    // A failed receiver write adds a trailing C to the usual code text, so 0x12 reads WRERR0012C.
    EXPECT_EQ(modal.messageTexts(), QStringList{"Communication error: WRERR0012C"});
}

TEST_F(RegisterAccess, WithoutBoardWritesChangeNothingAndReadsAreZero)
{
    // Handle 0 means there is no board. A write then leaves the image untouched and logs nothing,
    // which differs from suppressed writes, and a read returns a zero byte.
    form->session().setHandle(0);
    const int before = image(0x49);
    form->session().writeRegister(0x49, before ^ 0xFF);
    EXPECT_EQ(image(0x49), before);
    EXPECT_EQ(form->session().readRegister(0x49).bufferByte(), 0);
    EXPECT_TRUE(board().trace().empty());
    EXPECT_TRUE(historyLines().isEmpty());
}

TEST_F(RegisterAccess, ManyHistoryLinesArriveWholeAndInOrder)
{
    for (int i = 0; i < 5000; ++i)
        form->session().writeRegister(0x40 + i % 63, i & 0xFF);
    const QString saved = form->history().text();
    const QStringList lines = saved.split("\r\n");
    ASSERT_EQ(lines.size(), 5001);
    EXPECT_EQ(lines[0], "0x40, 0x00");
    EXPECT_EQ(lines[4999], evm::RegisterLine(0x40 + 4999 % 63, 4999 & 0xFF));
    EXPECT_EQ(lines[5000], "");
    // The display widget holds exactly one block per written line, with no extra empty block at
    // the end.
    EXPECT_EQ(ui->Memo1->blockCount(), 5000);
}
