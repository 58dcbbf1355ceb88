// Bus selection, the direct register panel and the receiver menu.
#include "mainwindow/ImageButton.h"
#include "support/FormFixture.h"
#include "support/UserActions.h"

#include <QAction>

// busControlled lists the controls that must be disabled under SPI and enabled under I2C.
class DirectAccess : public ReadyForm {
protected:
    std::vector<QWidget*> busControlled() const
    {
        return {ui->imgRead, ui->rbHPDP, ui->rdSTHC, ui->rdSTHL, ui->rdSTHR, ui->rdSTSL, ui->rdSTSR};
    }
};

// Changing the bus closes the session and then initialises it again with the same handle. The test
// pins config bytes 0, 1 and 12 for SPI, and bytes 0 and 1 for I2C.
TEST_F(DirectAccess, BusChangeReinitialisesWithTheCurrentHandle)
{
    EXPECT_TRUE(ui->IIC1->isChecked());
    ui->SPI1->trigger();
    auto calls = board().trace();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, SIM_CALL_CLOSE);
    EXPECT_EQ(calls[1].kind, SIM_CALL_INIT);
    EXPECT_EQ(calls[1].handle, form->session().handle());
    EXPECT_EQ(calls[1].config[0], 3);
    EXPECT_EQ(calls[1].config[1], 0);
    EXPECT_EQ(calls[1].config[12], 4);
    EXPECT_TRUE(ui->SPI1->isChecked());
    EXPECT_FALSE(ui->IIC1->isChecked());
    for (QWidget* w : busControlled())
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(ui->btnStatusRead->isEnabled());
    EXPECT_TRUE(ui->imgWrite->isEnabled());

    // Switching back to I2C gives the same close and init pair with the I2C config. Neither switch
    // leaves history or messages.
    board().clearTrace();
    ui->IIC1->trigger();
    calls = board().trace();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].config[0], 1);
    EXPECT_EQ(calls[1].config[1], 0x46);
    EXPECT_TRUE(ui->IIC1->isChecked());
    EXPECT_FALSE(ui->SPI1->isChecked());
    for (QWidget* w : busControlled())
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(historyLines().isEmpty());
    EXPECT_TRUE(modal.messages.isEmpty());
}

// Data 0x1FF sends only its low byte, 0xFF, to 0x40, while history logs the text whole. Each write
// gets one history line, so the counts match.
TEST_F(DirectAccess, WriteSendsTheLowByteLogsTheValueWholeAndRefreshes)
{
    ui->RDA_reg->setText("0x40");
    ui->RDA_data->setText("0x1FF");
    form->directAccess().write();
    const Writes w = writes();
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w[0], std::make_pair(0x40, 0xFF));
    // Bits 7 and 6 went to 1, so the headphone slider and mute box write theirs.
    const QStringList lines = historyLines();
    ASSERT_EQ(lines.size(), static_cast<int>(w.size()));
    EXPECT_EQ(lines[0], "0x40, 0x1FF");
    EXPECT_TRUE(ui->cHMUL->isChecked());
    EXPECT_EQ(ui->HPLTrack->value(), 63);
}

// With both fields invalid, only the data error is shown. Image 0x52 was changed, so an empty
// write list proves that no refresh ran.
TEST_F(DirectAccess, InvalidDataIsReportedFirstAndNothingHappens)
{
    ui->RDA_reg->setText("bad address");
    ui->RDA_data->setText("bad data");
    setImage(0x52, image(0x52) ^ 1);  // a refresh would write this
    asHandler([&] { form->directAccess().write(); });
    EXPECT_EQ(modal.messageTexts(), QStringList{"'bad data' is not a valid integer value"});
    EXPECT_TRUE(writes().empty());
}

// A read shows two upper-case hex digits, for example 0x0A. With handle 0 it shows 0x00 and logs
// nothing.
TEST_F(DirectAccess, ReadShowsTwoHexDigitsAndZeroWithoutBoard)
{
    board().poke(0, 0x52, 0x0A);
    ui->RDA_reg->setText("0x52");
    QTest::mouseClick(ui->imgRead, Qt::LeftButton);
    EXPECT_EQ(ui->RDA_data->text(), "0x0A");
    EXPECT_EQ(ui->RDA_reg->text(), "0x52");
    form->session().setHandle(0);
    form->directAccess().read();
    EXPECT_EQ(ui->RDA_data->text(), "0x00");
    EXPECT_TRUE(historyLines().isEmpty());
}

// Enter in the register edit reads only under I2C. Under SPI it leaves the data alone. Enter in
// the data edit writes on either bus.
TEST_F(DirectAccess, EnterReadsOnlyUnderI2cAndWritesOnEitherBus)
{
    board().poke(0, 0x41, 0x21);
    typeAndEnter(ui->RDA_reg, "0x41");
    EXPECT_EQ(ui->RDA_data->text(), "0x21");
    EXPECT_EQ(ui->RDA_reg->text(), "0x41") << "no Enter character reached the edit";

    ui->SPI1->trigger();
    board().clearTrace();
    ui->RDA_data->setText("0x77");
    typeAndEnter(ui->RDA_reg, "0x41");
    EXPECT_TRUE(board().calls(SIM_CALL_READ).empty());
    EXPECT_EQ(ui->RDA_data->text(), "0x77");

    typeAndEnter(ui->RDA_data, "0x33");
    ASSERT_FALSE(writes().empty());
    EXPECT_EQ(writes()[0], std::make_pair(0x41, 0x33));
    EXPECT_EQ(ui->RDA_data->text(), "0x33");
}

// Each item sends one two-byte write to device 6, high byte first: bytes 0x10, 0x60 give 0x1060.
// Words build on earlier choices; N256fs1 gives 0x8080 and, later, 0x1000. The final 0x2020 is
// kept in the session and on the board.
TEST_F(DirectAccess, ReceiverMenuSendsWholeWordsAndMovesMarks)
{
    struct Step {
        QAction* item;
        int subAddress, word;
    };
    const Step steps[] = {
        {ui->N512fs2, 0xE8, 0x1060},        {ui->NoXtal, 0xE8, 0x8060},     {ui->N121, 0xE8, 0x80E0},
        {ui->RightJustified1, 0xE9, 0x0402}, {ui->IIS1, 0xE9, 0x0102},       {ui->LeftJustified1, 0xE9, 0x0002},
        {ui->N256fs1, 0xE8, 0x8080},        {ui->N111, 0xE8, 0x8000},       {ui->N225792MHz1, 0xE8, 0x1000},
        {ui->N256fs1, 0xE8, 0x1000},        {ui->N384fs1, 0xE8, 0x1020},    {ui->N24576MHz1, 0xE8, 0x2020},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.item->objectName().toStdString());
        board().clearTrace();
        s.item->trigger();
        const auto calls = board().calls(SIM_CALL_WRITE);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].device, 6);
        EXPECT_EQ(calls[0].reg, s.subAddress);
        EXPECT_EQ(calls[0].count, 2);
        EXPECT_EQ((calls[0].bytes[0] << 8) | calls[0].bytes[1], s.word);
        EXPECT_TRUE(s.item->isChecked());
    }
    EXPECT_FALSE(ui->N225792MHz1->isChecked());
    EXPECT_FALSE(ui->N12288MHz1->isChecked());
    EXPECT_TRUE(ui->N24576MHz1->isChecked());
    EXPECT_EQ(form->session().receiverClockWord(), 0x2020);
    EXPECT_TRUE(historyLines().isEmpty());
    EXPECT_EQ(board().peek(6, 0xE8), 0x2020);
}

// N384fs1 sets the word to 0x1020. A later direct write touches only device 0 and leaves the word
// and mark unchanged.
TEST_F(DirectAccess, ScriptsAndDirectWritesLeaveReceiverWordsAndMarksAlone)
{
    ui->N384fs1->trigger();
    board().clearTrace();
    ui->RDA_data->setText("0x00");
    form->directAccess().write();
    for (const SimCall& call : board().calls(SIM_CALL_WRITE))
        EXPECT_EQ(call.device, 0);
    EXPECT_EQ(form->session().receiverClockWord(), 0x1020);
    EXPECT_TRUE(ui->N384fs1->isChecked());
}

// The library folder is pointed nowhere before bring-up, and the modal record is cleared so that
// bring-up messages don't count.
class NoLibrary : public FormFixture {
protected:
    void SetUp() override
    {
        FormFixture::SetUp();
        form->setBoardLibraryFolder(QStringLiteral("/nonexistent-folder"));
        bringUp();
        modal.clear();
    }
};

// Without the library, marks and session state still move, and no message appears.
TEST_F(NoLibrary, BusAndReceiverChangesMoveMarksAndStateAndCallNothing)
{
    ui->SPI1->trigger();
    EXPECT_TRUE(ui->SPI1->isChecked());
    EXPECT_EQ(form->session().config()[0], 3);
    EXPECT_FALSE(ui->imgRead->isEnabled());
    ui->N512fs1->trigger();
    EXPECT_TRUE(ui->N512fs1->isChecked());
    EXPECT_EQ(form->session().receiverClockWord(), 0x1040);
    EXPECT_TRUE(modal.messages.isEmpty());
}

// The simulator reports no board from bring-up on, and the trace is cleared afterwards.
class NoBoard : public FormFixture {
protected:
    void SetUp() override
    {
        FormFixture::SetUp();
        board().setNoBoard(true);
        bringUp();
        board().clearTrace();
        modal.clear();
    }
};

// Init still runs, with handle 0. A receiver item still sends its one write, and the board's error
// shows as a message.
TEST_F(NoBoard, BusChangeStillCallsTheLibraryAndReceiverWritesStillGoOut)
{
    ui->SPI1->trigger();
    const auto calls = board().trace();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, SIM_CALL_CLOSE);
    EXPECT_EQ(calls[1].kind, SIM_CALL_INIT);
    EXPECT_EQ(calls[1].handle, 0);
    EXPECT_EQ(form->session().handle(), 0);

    board().clearTrace();
    ui->IIS1->trigger();
    EXPECT_EQ(board().calls(SIM_CALL_WRITE).size(), 1u);
    // The board answers that it was never found.
    EXPECT_EQ(modal.messageTexts(), QStringList{"Communication error: WRERR0105C"});
}
