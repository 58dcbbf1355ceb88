// The program on the hardware board library with no device node: "No EVM was
// found", and then everything behaves as for a missing board.
#include "LinuxBoard.h"
#include "support/FormFixture.h"

#include <cstdlib>

namespace {

class HardwareBoardWindow : public FormFixture {
protected:
    void SetUp() override
    {
        FormFixture::SetUp();
        for (const char* name : {"EVM_RECEIVER_ADDRESS", "EVM_SPI_MODE", "EVM_SPI_SPEED_HZ"})
            unsetenv(name);
        setenv("EVM_I2C_DEVICE", "/nonexistent-evm-test/i2c-9", 1);
        setenv("EVM_SPI_DEVICE", "/nonexistent-evm-test/spidev9.9", 1);
        form->setBoardLibraryFolder(QStringLiteral(EVM_BIN_DIR "/hardware"));
    }
};

TEST_F(HardwareBoardWindow, NoDeviceNodeShowsNoEvmAndTheProgramGoesOn)
{
    bringUp();
    EXPECT_EQ(form->session().loadedPath(), EVM_BIN_DIR "/hardware/Dorvak.dll");
    ASSERT_EQ(modal.messages.size(), 1);
    EXPECT_EQ(modal.messages[0].text, "No EVM was foud");
    EXPECT_EQ(modal.messages[0].caption, "Error");
    EXPECT_EQ(form->statusText(), "No EVM was found");
    EXPECT_EQ(form->session().handle(), 0);
    EXPECT_TRUE(form->session().isLoaded());
    EXPECT_TRUE(board().trace().empty()) << "the simulated board was not used";
    modal.clear();

    // Codec traffic stops in the program; the image and history stay as they were.
    form->session().writeRegister(0x49, 0x80);
    EXPECT_EQ(image(0x49), 0);
    EXPECT_FALSE(form->session().readRegister(0x40));
    EXPECT_TRUE(modal.messages.isEmpty());

    // Receiver words still reach the library, which says no board is open.
    ui->N512fs2->trigger();
    EXPECT_EQ(modal.messageTexts(), QStringList({"Communication error: WRERREF01C"}));
    modal.clear();

    // A bus change finds no SPI node either, and reports nothing in the window.
    ui->SPI1->trigger();
    ui->IIC1->trigger();
    EXPECT_TRUE(modal.messages.isEmpty());
    EXPECT_EQ(form->statusText(), "No EVM was found");

    form->close();
    EXPECT_FALSE(form->session().isLoaded());
}

}  // namespace
