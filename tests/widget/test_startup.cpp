// Board bring-up on first show, its three failures, and shutdown.
#include "support/FormFixture.h"

#include <QProgressBar>
#include <QLabel>

using Startup = FormFixture;

TEST_F(Startup, BringsTheBoardUpWithOneInitAnd41ReadsAndNoWrites)
{
    bringUp();
    EXPECT_TRUE(modal.messages.isEmpty()) << modal.messageTexts().join("; ").toStdString();
    const std::vector<SimCall> calls = board().trace();
    // One init, then one read for each start-up register, with no write among them.
    ASSERT_EQ(calls.size(), 42u);
    const SimCall& init = calls[0];
    EXPECT_EQ(init.kind, SIM_CALL_INIT);
    EXPECT_EQ(init.handle, 0);
    // Elements 0 and 1 are 1 and 0x46, element 12 is 4, and the rest of the 16 are zero.
    int expectedConfig[16] = {1, 0x46};
    expectedConfig[12] = 4;
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(init.config[i], expectedConfig[i]) << "config element " << i;
    // The reads go in register order from 0x40 to 0x40 + 40 = 0x68, one byte each from device 0.
    for (int i = 0; i < 41; ++i) {
        const SimCall& read = calls[1 + i];
        EXPECT_EQ(read.kind, SIM_CALL_READ);
        EXPECT_EQ(read.device, 0);
        EXPECT_EQ(read.reg, 0x40 + i);
        EXPECT_EQ(read.count, 1);
    }
    EXPECT_NE(form->session().handle(), 0);
    EXPECT_EQ(form->statusText(), "Ready");
    EXPECT_EQ(form->session().writesSuppressed(), 0);
    EXPECT_EQ(form->session().logsHistory(), 1);
    // History logging ends up on, yet the bring-up reads leave no line.
    EXPECT_TRUE(historyLines().isEmpty());
    EXPECT_FALSE(splash->isVisible());
    // The bar is left one short of its maximum when the splash hides.
    EXPECT_EQ(splash->ui->ProgressBar1->value(), 40);
    EXPECT_EQ(splash->ui->ProgressBar1->maximum(), 41);
}

TEST_F(Startup, ImageKeepsWhatTheMasksAllowAndLeavesUnreadRegistersZero)
{
    board().poke(0, 0x55, 0xFF);
    board().poke(0, 0x60, 0xFF);
    board().poke(0, 0x4D, 0xFF);
    // 0x69 is poked so that its staying zero shows the registers past the start-up range are not
    // read.
    board().poke(0, 0x69, 0x5A);
    bringUp();
    // Masks apply to the start-up reads: 0x55 keeps 0x7F and loses bit 7, and 0x60 keeps 0xCF and
    // loses 0x30.
    EXPECT_EQ(image(0x55) & 0x80, 0);
    EXPECT_EQ(image(0x60) & 0x30, 0);
    EXPECT_EQ(image(0x4D), 0xFF) << "the start-up read of the status register stays whole";
    // 0x69 through 0x7E keep zero whatever the board holds.
    for (int reg = 0x69; reg <= 0x7E; ++reg)
        EXPECT_EQ(image(reg), 0) << std::hex << reg;
    EXPECT_EQ(form->session().mask(0x4D), 0x60);
    EXPECT_EQ(form->session().mask(0x55), 0x7F);
    EXPECT_EQ(form->session().mask(0x60), 0xCF);
}

TEST_F(Startup, ClosingCallsCloseOnceAndUnloads)
{
    bringUp();
    board().clearTrace();
    form->close();
    form->ui->Exit1->trigger();  // a second close request must not release the board twice
    EXPECT_EQ(board().calls(SIM_CALL_CLOSE).size(), 1u);
    EXPECT_FALSE(form->session().isLoaded());
}

TEST_F(Startup, MissingLibraryShowsOnlyCannotLoadAndKeepsTheSplash)
{
    // A folder with no library in it makes loading fail.
    form->setBoardLibraryFolder(QStringLiteral("/nonexistent-folder"));
    bringUp();
    ASSERT_EQ(modal.messages.size(), 1);
    EXPECT_EQ(modal.messages[0].text, "Cannot load DLL");
    EXPECT_EQ(modal.messages[0].caption, "DLL error");
    EXPECT_EQ(modal.messages[0].icon, ModalUi::Icon::Error);
    EXPECT_TRUE(splash->isVisible());
    EXPECT_EQ(splash->ui->Label1->text(), "Loading...");
    EXPECT_EQ(form->statusText(), "");
    EXPECT_EQ(form->session().logsHistory(), 0);

    // Controls still work on screen, but nothing reaches a board or the history.
    ui->cPBIS->setChecked(true);
    form->session().writeRegister(0x40, 0x12);
    // Neither the checkbox nor the direct write reaches the image, and a read gives 0.
    EXPECT_EQ(image(0x49), 0);
    EXPECT_EQ(image(0x40), 0);
    EXPECT_EQ(form->session().readRegister(0x40).bufferByte(), 0);
    EXPECT_TRUE(historyLines().isEmpty());
    // No further box appears for these failed accesses.
    EXPECT_EQ(modal.messages.size(), 1);
}

TEST_F(Startup, LibraryWithoutReadDataIsInvalidAndUnloaded)
{
    // This folder holds a library that loads but lacks the read function, so it is rejected and
    // unloaded.
    form->setBoardLibraryFolder(QStringLiteral(EVM_BIN_DIR "/broken"));
    bringUp();
    ASSERT_EQ(modal.messages.size(), 1);
    EXPECT_EQ(modal.messages[0].text, "Invalid DLL");
    EXPECT_EQ(modal.messages[0].caption, "DLL error");
    EXPECT_EQ(modal.messages[0].icon, ModalUi::Icon::Error);
    EXPECT_FALSE(form->session().isLoaded());
    EXPECT_TRUE(splash->isVisible());
    board().clearTrace();
    form->close();
    EXPECT_TRUE(board().trace().empty()) << "no _close without a library";
}

TEST_F(Startup, NoBoardHidesSplashFirstAndReportsNoEvm)
{
    board().setNoBoard(true);
    bool splashVisibleAtBox = true;
    // Records whether the splash is still showing when the box opens.
    modal.onMessage = [&](const RecordedMessage&) { splashVisibleAtBox = splash->isVisible(); };
    bringUp();
    ASSERT_EQ(modal.messages.size(), 1);
    EXPECT_EQ(modal.messages[0].text, "No EVM was foud");
    EXPECT_EQ(modal.messages[0].caption, "Error");
    EXPECT_EQ(modal.messages[0].icon, ModalUi::Icon::Error);
    EXPECT_FALSE(splashVisibleAtBox);
    EXPECT_EQ(form->statusText(), "No EVM was found");
    EXPECT_EQ(form->session().handle(), 0);
    // With no board the library stays loaded with handle 0: no reads are made, writes reach
    // neither the board nor the image, and closing still calls close once.
    EXPECT_TRUE(form->session().isLoaded());
    EXPECT_EQ(board().calls(SIM_CALL_READ).size(), 0u);

    form->session().writeRegister(0x49, 0x80);
    EXPECT_EQ(image(0x49), 0);
    EXPECT_EQ(board().calls(SIM_CALL_WRITE).size(), 0u);

    board().clearTrace();
    form->close();
    EXPECT_EQ(board().calls(SIM_CALL_CLOSE).size(), 1u);
    EXPECT_FALSE(form->session().isLoaded());
}

TEST_F(Startup, FailedStartupReadShowsOneMessagePerRegisterAndGoesOn)
{
    // Forces result 0x21 on reads; the two boxes show it as four hex digits after RDERR.
    board().forceResult(SIM_CALL_READ, 0x21, 2);
    bringUp();
    EXPECT_EQ(modal.messageTexts(),
              QStringList({"Communication error: RDERR0021", "Communication error: RDERR0021"}));
    EXPECT_EQ(modal.messages[0].caption, "EVM control application");
    EXPECT_EQ(modal.messages[0].icon, ModalUi::Icon::None);
    // Every start-up read is still made, and the status still ends at Ready.
    EXPECT_EQ(board().calls(SIM_CALL_READ).size(), 41u);
    EXPECT_EQ(form->statusText(), "Ready");
}
