// Against a real I2C bus, only when EVM_I2C_DEVICE names a node that exists (a
// bridge with the board on it); skipped otherwise, so no machine needs one.
#include "LinuxBoard.h"
#include "device/BoardLibrary.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

TEST(HardwareBus, CodecAnswersOnTheNamedBus)
{
    const char* node = std::getenv("EVM_I2C_DEVICE");
    struct stat info;
    if (!node || stat(node, &info) != 0 || !S_ISCHR(info.st_mode))
        GTEST_SKIP() << "set EVM_I2C_DEVICE to the bridge's /dev/i2c-N to run this";
    evm::BoardLibrary library;
    ASSERT_EQ(library.load(EVM_BIN_DIR "/hardware"), evm::BoardLibrary::LoadResult::Loaded) << library.errorText();
    int32_t config[16] = {1, 0x46, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4};
    ASSERT_NE(library.init(0, config), 0) << "see the library's message on standard error";
    uint8_t buffer[10] = {};
    EXPECT_EQ(library.readData(0, 0x40, buffer, 1), 0);
    EXPECT_EQ(library.readData(0, 0x7E, buffer, 1), 0);
    library.close();
}
