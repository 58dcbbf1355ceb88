// Selectors with their own encodings, tone control, status read-back, notch filters.
#include "mainwindow/Prop.h"
#include "support/FormFixture.h"
#include "support/UserActions.h"

#include <QPushButton>

using CompositeFields = ReadyForm;

// Each case loads its register image, then picks items one at a time and compares the writes each
// pick causes; the trace is cleared before every pick, so a step sees only its own writes.
TEST_F(CompositeFields, OneHotAndSplitSelectorsWriteTheirEncodings)
{
    struct Step {
        QComboBox* list;
        const char* item;
        Writes expected;
    };
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> image;
        std::vector<Step> steps;
    };
    // From the values: on 0x4A, Inverted HPOR turns 0x8F into 0xCF, setting bit 6 only, and Mono
    // turns 0x7F into 0x1F, keeping only bit 4 of bits 6-4. On 0x51, Disable writes 11 in bits 7-6
    // (0x12 becomes 0xD2) although its index is 2. In these cases, bits outside the field keep
    // their image values.
    const Case cases[] = {
        {"HP COM source", {{0x4A, 0x8F}},
         {{ui->cbCMS, "Inverted HPOR", {{0x4A, 0xCF}}}, {ui->cbCMS, "OFF", {{0x4A, 0x8F}}}}},
        {"HP COM mono", {{0x4A, 0x7F}}, {{ui->cbCMS, "Mono", {{0x4A, 0x1F}}}}},
        {"high pass filter", {{0x51, 0x12}},
         {{ui->cbHPF, "Disable", {{0x51, 0xD2}}},
          {ui->cbHPF, "fc = 240Hz @48kHz", {{0x51, 0x52}}},
          {ui->cbHPF, "fc = 4Hz @48kHz", {{0x51, 0x12}}}}},
        {"PG lists", {{0x5A, 0x31}, {0x7C, 0x00}},
         {{ui->cbPG2, "+20dB", {{0x7C, 0x00}, {0x5A, 0x02}}}, {ui->cbPG1, "+12dB", {{0x7C, 0x01}, {0x5A, 0x02}}}}},
    };
    // In the PG case, +20dB on PG2 sets bit 1 of 0x5A and +12dB on PG1 sets bit 0 of 0x7C. 0x5A
    // goes from the image's 0x31 to 0x02, so both bytes come from the two lists' items, not from
    // the image, and 0x7C always goes out first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chooseItem(ui->cbPG1, 0);  // PG lists start from "0 dB"
        chooseItem(ui->cbPG2, 0);
        // The image is set after the PG lists are reset, so the case starts from its own register
        // values rather than from whatever the reset wrote.
        for (auto [reg, value] : c.image)
            setImage(reg, value);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.item);
            board().clearTrace();
            chooseItem(step.list, step.item);
            EXPECT_EQ(writes(), step.expected);
        }
    }
    // The last step of the last case was +12dB on PG1; its two writes end the history in the order
    // they went out.
    EXPECT_EQ(historyLines().mid(historyLines().size() - 2), QStringList({"0x7C, 0x01", "0x5A, 0x02"}));
}

TEST_F(CompositeFields, PgRefreshShowsSplitIndexAndLeavesIndexThreeEmpty)
{
    // The PG index takes the 0x7C bit as its low bit and the 0x5A bit as its high bit. PG1 has
    // both bits, giving index 3, one past its three items, so the list is left with no item. PG2
    // has only 0x5A bit 1, giving index 2, which is +20dB.
    setImage(0x5A, 0x03);
    setImage(0x7C, 0x01);
    RefreshControls();
    EXPECT_EQ(ui->cbPG1->currentIndex(), -1);
    EXPECT_EQ(ui->cbPG1->currentText(), "");
    EXPECT_EQ(ui->cbPG2->currentText(), "+20dB");
}

TEST_F(CompositeFields, RefreshNeverTouchesToneControlOrTheOneHotSelectors)
{
    // The controls are set first and the image is then given values that disagree with them, so
    // any change after the refresh could only come from the refresh.
    ui->cToneControl->setChecked(false);
    chooseItem(ui->cbCMS, "Mono");
    chooseItem(ui->cbHPF, "Disable");
    setImage(0x4A, 0x00);
    setImage(0x51, 0x00);
    setImage(0x5C, 0x0F);
    RefreshControls();
    EXPECT_FALSE(ui->cToneControl->isChecked());
    EXPECT_EQ(ui->cbCMS->currentText(), "Mono");
    EXPECT_EQ(ui->cbHPF->currentText(), "Disable");
}

TEST_F(CompositeFields, ToneControlSwitchesTheSevenControlsAndWritesThreeRegisters)
{
    // The box starts checked, so unchecking it is a real change that fires the handler: all three
    // tone registers get 0 and the seven controls are disabled.
    ui->cToneControl->setChecked(false);
    EXPECT_EQ(writes(), Writes({{0x5C, 0}, {0x5D, 0}, {0x5E, 0}}));
    for (QWidget* w : std::initializer_list<QWidget*>{ui->BassEdit, ui->MidEdit, ui->TrebleEdit, ui->BassTrack,
                                                      ui->MidTrack, ui->TrebleTrack, ui->cLPAE})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();

    // These values are set while the controls are disabled; whatever they write is dropped when
    // the trace is cleared before the switch.
    ui->BassTrack->setValue(3);
    ui->MidTrack->setValue(0);
    ui->TrebleTrack->setValue(-12);
    ui->cLPAE->setChecked(true);
    board().clearTrace();
    ui->cToneControl->setChecked(true);
    // Each slider value v goes out as v + 15 in bits 4-0. Bass 3 gives 18, and with the checked
    // LPAE bit 7 that makes 0x92. Mid 0 gives 0x0F and treble -12 gives 0x03.
    EXPECT_EQ(writes(), Writes({{0x5C, 0x92}, {0x5D, 0x0F}, {0x5E, 0x03}}));
    EXPECT_TRUE(ui->TrebleTrack->isEnabled());
    EXPECT_TRUE(ui->cLPAE->isEnabled());
}

TEST_F(CompositeFields, StatusReadSetsTheSixBoxesFromOneRead)
{
    // The Tags of these boxes make their masks bits 7, 4, 2, 3, 0 and 1 of 0x4D.
    QCheckBox* boxes[] = {ui->rbHPDP, ui->rdSTHC, ui->rdSTHL, ui->rdSTHR, ui->rdSTSL, ui->rdSTSR};
    // 0x9F has bits 7, 4, 3, 2, 1 and 0 set, which covers every box's bit; 0x60 later has only
    // bits 6 and 5, none of them.
    board().poke(0, 0x4D, 0x9F);
    ui->btnStatusRead->click();
    for (QCheckBox* box : boxes)
        EXPECT_TRUE(box->isChecked()) << box->objectName().toStdString();
    board().poke(0, 0x4D, 0x60);
    ui->btnStatusRead->click();
    for (QCheckBox* box : boxes)
        EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
    // Reading status writes nothing to the board and adds nothing to the history.
    EXPECT_TRUE(writes().empty());
    EXPECT_TRUE(historyLines().isEmpty());
}

TEST_F(CompositeFields, ClickingAStatusBoxShowsTheBitAsRead)
{
    // 0x04 is bit 2, the mask of rdSTHL, so the box ends checked whichever way the click toggled
    // it.
    board().poke(0, 0x4D, 0x04);
    ui->rdSTHL->click();  // the click checks it; the read agrees
    EXPECT_TRUE(ui->rdSTHL->isChecked());
    ui->rdSTHL->click();  // the click clears it; the read sets it back
    EXPECT_TRUE(ui->rdSTHL->isChecked());
    board().poke(0, 0x4D, 0x00);
    ui->rdSTHL->click();
    EXPECT_FALSE(ui->rdSTHL->isChecked());
}

TEST_F(CompositeFields, FlappingStatusBitEndsTheChainAtItsLimitShowingTheLastRead)
{
    // Every read disagrees with the box: the click's own read and eight re-runs, not one more.
    board().setStatusFlapping(true);
    board().poke(0, 0x4D, 0xFF);  // the bits invert at every read: the first gives 0 to the box the click checked
    board().clearTrace();
    ui->rdSTSL->click();
    const auto reads = board().calls(SIM_CALL_READ);
    EXPECT_EQ(reads.size(), 1u + 8u);
    ASSERT_FALSE(reads.empty());
    // rdSTSL's mask is bit 0, so the box must match bit 0 of the final read, whatever the flapping
    // left there.
    EXPECT_EQ(ui->rdSTSL->isChecked(), (reads.back().bytes[0] & 0x01) != 0);
    board().setStatusFlapping(false);
}

TEST_F(CompositeFields, WithoutBoardStatusReadClearsAndPgChangesLogNothing)
{
    board().poke(0, 0x4D, 0xFF);
    ui->btnStatusRead->click();
    // With handle 0, the next status read clears the boxes that the first read set, and a PG
    // change adds no history line.
    form->session().setHandle(0);
    ui->btnStatusRead->click();
    EXPECT_FALSE(ui->rbHPDP->isChecked());
    EXPECT_FALSE(ui->rdSTSR->isChecked());
    chooseItem(ui->cbPG1, 2);
    EXPECT_TRUE(historyLines().isEmpty());
}

TEST_F(CompositeFields, CalculatorFillsTheEditsWithoutWriting)
{
    struct Case {
        const char *f0, *fb, *fs, *a1, *a2;
    };
    const Case cases[] = {
        {"0.4", "0.1", "44.1", "0x811D", "0x3F18"},
        {"11.025", "0.1", "44.1", "0x0000", nullptr},
        {"0.4", "0", "44.1", nullptr, "0x4000"},
        {"0", "0", "44.1", "0x8000", "0x4000"},
        {"22.05", "0.1", "44.1", "0x7F18", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.f0 << " " << c.fb << " " << c.fs);
        ui->edF0->setText(c.f0);
        ui->edFb->setText(c.fb);
        ui->edFs->setText(c.fs);
        ui->btnCalc2->click();
        // A null expected text leaves that coefficient unchecked for the case.
        if (c.a1) {
            EXPECT_EQ(ui->NF2A1->text(), c.a1);
        }
        if (c.a2) {
            EXPECT_EQ(ui->NF2A2->text(), c.a2);
        }
    }
    // The calculator only fills the edits; no case writes to the board.
    EXPECT_TRUE(writes().empty());
    // The input edits keep what was typed last; the calculator does not rewrite them.
    EXPECT_EQ(ui->edF0->text(), "22.05");
}

TEST_F(CompositeFields, CalculatorErrorsLeaveTheCoefficientEdits)
{
    ui->NF1A1->setText("0x1234");
    ui->NF1A2->setText("0x5678");
    // Fs "0" is paired with F0 "0", and Fs "x" with F0 "0.4". Either way, exactly one error
    // message box appears and the two coefficient edits keep their earlier texts.
    for (const char* fs : {"0", "x"}) {
        modal.clear();
        ui->edF0->setText(std::string(fs) == "0" ? "0" : "0.4");
        ui->edFs->setText(fs);
        QTest::mouseClick(ui->btnCalc1, Qt::LeftButton);
        ASSERT_EQ(modal.messages.size(), 1) << fs;
        EXPECT_EQ(modal.messages[0].icon, ModalUi::Icon::Error);
        EXPECT_EQ(ui->NF1A1->text(), "0x1234");
        EXPECT_EQ(ui->NF1A2->text(), "0x5678");
    }
    // Fs is divided by before the bandwidth text is read.
    ui->edF0->setText("0.4");
    ui->edFs->setText("0");
    ui->edFb->setText("bad");
    modal.clear();
    QTest::mouseClick(ui->btnCalc1, Qt::LeftButton);
    // Only the division error is shown, because the bad bandwidth text is never parsed.
    EXPECT_EQ(modal.messageTexts(), QStringList{"Floating point division by zero"});
}

TEST_F(CompositeFields, UpdateLoadsFourBytesThenTheUpdateBit)
{
    // 0xC1 has neither bit 4 nor bit 5 set, so 0xD1 and 0xE1 below are the image with only the
    // filter's update bit added.
    setImage(0x60, 0xC1);
    struct Case {
        QPushButton* button;
        QLineEdit *a1, *a2;
        const char *a1Text, *a2Text;
        Writes expected;
    };
    // A1 goes to the first two registers as low byte then high byte, and A2 to the next two.
    // "-32483" is 0x811D as a 16-bit value, and "0x12345" keeps only its low 16 bits, 0x2345.
    const Case cases[] = {
        {ui->bNFilter1, ui->NF1A1, ui->NF1A2, "0x811D", "0x3F18",
         {{0x61, 0x1D}, {0x62, 0x81}, {0x63, 0x18}, {0x64, 0x3F}, {0x60, 0xD1}}},
        {ui->bNFilter1, ui->NF1A1, ui->NF1A2, "-32483", "0x12345",
         {{0x61, 0x1D}, {0x62, 0x81}, {0x63, 0x45}, {0x64, 0x23}, {0x60, 0xD1}}},
        {ui->bNFilter2, ui->NF2A1, ui->NF2A2, "0x0A05", "0", {{0x65, 0x05}, {0x66, 0x0A}, {0x67, 0}, {0x68, 0}, {0x60, 0xE1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a1Text);
        c.a1->setText(c.a1Text);
        c.a2->setText(c.a2Text);
        board().clearTrace();
        c.button->click();
        EXPECT_EQ(writes(), c.expected);
        EXPECT_EQ(image(0x60), 0xC1) << "update bits never stay in the image";
    }
    // Three clicks of five writes each make fifteen history lines.
    EXPECT_EQ(historyLines().size(), 15);
}

TEST_F(CompositeFields, BadSecondCoefficientStopsAfterTheFirstTwoWrites)
{
    ui->NF1A1->setText("0x811D");
    ui->NF1A2->setText("bad");
    QTest::mouseClick(ui->bNFilter1, Qt::LeftButton);
    // Only A1's two bytes go out: the parse error on A2 stops the sequence before A2's bytes and
    // the update bit.
    EXPECT_EQ(writes(), Writes({{0x61, 0x1D}, {0x62, 0x81}}));
    EXPECT_EQ(modal.messageTexts(), QStringList{"'bad' is not a valid integer value"});
    EXPECT_EQ(ui->NF1A2->text(), "bad");
}

TEST_F(CompositeFields, RefreshShowsCoefficientsFromTheImage)
{
    setImage(0x61, 0x1D);
    setImage(0x62, 0x81);
    setImage(0x67, 0x05);
    setImage(0x68, 0x0A);
    RefreshControls();
    // The high byte comes from the second register of the pair: 0x62 = 0x81 and 0x61 = 0x1D give
    // 0x811D, shown as 0x and four upper-case hex digits.
    EXPECT_EQ(ui->NF1A1->text(), "0x811D");
    EXPECT_EQ(ui->NF2A2->text(), "0x0A05");
}
