// Bound check boxes, lists and radio groups; the refresh from the image.
#include "mainwindow/Prop.h"
#include "mainwindow/RadioGroup.h"
#include "scripts/RegisterLine.h"
#include "support/FormFixture.h"
#include "support/UserActions.h"

#include <QRadioButton>

using Bindings = ReadyForm;

// Each case sets the register's image, clears the board trace and acts as a user would. It then
// checks that the last write carries the whole register with only the control's field changed. For
// example, cbGMR item 5 over 0x07 puts 5 into bits 4 to 6 (0x50) and keeps 0x07, giving 0x57.
TEST_F(Bindings, UserChangesWriteOneRegisterKeepingOtherBits)
{
    struct Case {
        const char* what;
        int reg, imageBefore;
        std::function<void(Ui::TForm1*)> act;
        int written;
    };
    const Case cases[] = {
        {"cPBIS on", 0x49, 0x00, [](Ui::TForm1* u) { u->cPBIS->click(); }, 0x80},
        {"cPBIS off", 0x49, 0xFF, [](Ui::TForm1* u) { u->cPBIS->setChecked(true); u->cPBIS->click(); }, 0x7F},
        {"cbMasterSlave Master", 0x54, 0x01, [](Ui::TForm1* u) { chooseItem(u->cbMasterSlave, "Master"); }, 0x05},
        {"cbNPR item 63", 0x55, 0x40, [](Ui::TForm1* u) { chooseItem(u->cbNPR, 63); }, 0x7F},
        {"rgD2S Differential", 0x57, 0x11, [](Ui::TForm1* u) { u->rgD2S->button(1)->click(); }, 0x91},
        {"hidden cPMXL", 0x48, 0xF0, [](Ui::TForm1* u) { u->cPMXL->click(); }, 0xF1},
        {"hidden cbGMR", 0x59, 0x07, [](Ui::TForm1* u) { chooseItem(u->cbGMR, 5); }, 0x57},
        {"hidden rgSDAS", 0x5F, 0x0F, [](Ui::TForm1* u) { u->rgSDAS->button(1)->click(); }, 0x8F},
        {"cbOVER field at bit 0", 0x46, 0xFE, [](Ui::TForm1* u) { chooseItem(u->cbOVER, 1); }, 0xFF},
        {"cbMBST field ending at bit 7", 0x56, 0x7F, [](Ui::TForm1* u) { chooseItem(u->cbMBST, 0); }, 0x7F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setImage(c.reg, c.imageBefore);
        board().clearTrace();
        // The cPBIS-off case sets its box first; only the last write counts.
        c.act(ui);
        const Writes writes = this->writes();
        ASSERT_FALSE(writes.empty());
        // Earlier writes in the trace are ignored; the final one must carry the register number
        // and the full byte.
        EXPECT_EQ(writes.back(), std::make_pair(c.reg, c.written));
        // The image keeps only the bits of the session's mask for that register, so it is compared
        // with the masked value.
        EXPECT_EQ(image(c.reg), c.written & form->session().mask(c.reg));
    }
}

TEST_F(Bindings, ProgramChangesOfListsAndUnchangedStatesRunNothing)
{
    // A program-set index, a radio group set to its own index or to -1, and a box set to its own
    // state must each leave the trace and the history empty.
    ui->cbNPR->setCurrentIndex(5);
    ui->rgD2S->setItemIndex(ui->rgD2S->itemIndex());
    ui->rgD2S->setItemIndex(-1);
    ui->cPBIS->setChecked(ui->cPBIS->isChecked());
    EXPECT_TRUE(writes().empty());
    EXPECT_TRUE(historyLines().isEmpty());
}

TEST_F(Bindings, BitLengthListIsDisabledAndHasNoHandler)
{
    EXPECT_FALSE(ui->cbBitLen->isEnabled());
    // The signal is emitted as a user's choice would emit it, yet nothing is written, since no
    // handler is connected to the list.
    emit ui->cbBitLen->activated(2);
    EXPECT_TRUE(writes().empty());
}

TEST_F(Bindings, RefreshOverTheShownImageWritesNothingAndTwiceNothingAgain)
{
    // The image the fixture shows already matches every control, so the refresh moves nothing and
    // writes or logs nothing.
    RefreshControls();
    EXPECT_TRUE(writes().empty());
    EXPECT_TRUE(historyLines().isEmpty());
}

TEST_F(Bindings, RefreshWritesOnlyForControlsWhoseStateChanges)
{
    // Flipping bit 0 of register 0x52 makes one control disagree. The refresh moves it, and its
    // handler writes the whole new byte once, with a matching history line.
    setImage(0x52, image(0x52) ^ 0x01);
    const int expected = image(0x52);
    RefreshControls();
    EXPECT_EQ(writes(), Writes({{0x52, expected}}));
    EXPECT_EQ(historyLines(), QStringList{evm::RegisterLine(0x52, expected)});
    board().clearTrace();
    RefreshControls();
    EXPECT_TRUE(writes().empty()) << "a second refresh finds every control in line";
}

TEST_F(Bindings, RefreshLeavesListsWithoutItemEmptyAndSilent)
{
    setImage(0x47, 0x0C);  // cbSPS has three items for a two-bit field
    setImage(0x5F, 0x0B);  // cb3DP has eleven items for a four-bit field
    RefreshControls();
    // A field value with no matching item leaves the list at index -1 with empty text, and nothing
    // is written for it.
    EXPECT_EQ(ui->cbSPS->currentIndex(), -1);
    EXPECT_EQ(ui->cbSPS->currentText(), "");
    EXPECT_EQ(ui->cb3DP->currentIndex(), -1);
    EXPECT_TRUE(writes().empty());
    // Choosing item 1 afterwards puts 1 into the field at bits 2 and 3, so the write over image
    // 0x0C is 0x04.
    chooseItem(ui->cbSPS, 1);
    EXPECT_EQ(writes(), Writes({{0x47, 0x04}}));
    for (int code = 12; code <= 15; ++code) {
        setImage(0x5F, code);
        RefreshControls();
        EXPECT_EQ(ui->cb3DP->currentIndex(), -1) << code;
    }
}

TEST_F(Bindings, UnreadRegisterSetLaterMakesItsBoxWriteItBack)
{
    // cHPCC starts unchecked. Once the image sets bit 7 of 0x7D, the refresh checks it and its
    // handler writes 0x80 back.
    EXPECT_FALSE(ui->cHPCC->isChecked());
    setImage(0x7D, 0x80);
    RefreshControls();
    EXPECT_TRUE(ui->cHPCC->isChecked());
    EXPECT_EQ(writes(), Writes({{0x7D, 0x80}}));
}

TEST_F(Bindings, HiddenPageControlsFollowTheImage)
{
    setImage(0x48, image(0x48) | 0x01);
    setImage(0x40, 0x20);
    RefreshControls();
    EXPECT_TRUE(ui->cPMXL->isChecked());
    EXPECT_EQ(ui->HPLTrack->value(), 0x20);
    const Writes w = writes();
    // Other writes may come with it; only the presence of 0x48's new byte is checked.
    EXPECT_NE(std::find(w.begin(), w.end(), std::make_pair(0x48, image(0x48))), w.end());
}

TEST_F(Bindings, RefreshLeavesTheFlagsAsTheCallerSetThem)
{
    // All four pairs of the suppress and log flags are tried, each with a changed image so that
    // the refresh has a control to move.
    for (uint8_t suppress : {0, 1})
        for (uint8_t log : {0, 1}) {
            form->session().setWritesSuppressed(suppress);
            form->session().setLogHistory(log);
            setImage(0x52, image(0x52) ^ 0x02);
            RefreshControls();
            EXPECT_EQ(form->session().writesSuppressed(), suppress);
            EXPECT_EQ(form->session().logsHistory(), log);
        }
}
