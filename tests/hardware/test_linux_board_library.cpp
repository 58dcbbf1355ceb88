// The built hardware board library as the program loads it: its folder, its four
// entry points, a load that runs none of them, and no board without a device node.
#include "LinuxBoard.h"
#include "device/BoardLibrary.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Folder the tests load the board library from, built from the compile-time EVM_BIN_DIR path.
const std::string hardwareDir = EVM_BIN_DIR "/hardware";

class HardwareLibrary : public testing::Test {
protected:
    void SetUp() override
    {
        // Clears every setting the library reads, so values in the caller's environment cannot
        // change the results.
        for (const char* name :
             {"EVM_I2C_DEVICE", "EVM_SPI_DEVICE", "EVM_RECEIVER_ADDRESS", "EVM_SPI_MODE", "EVM_SPI_SPEED_HZ"})
            unsetenv(name);
        // Both device nodes point under a folder that does not exist, so no init can open a board.
        setenv("EVM_I2C_DEVICE", "/nonexistent-evm-test/i2c-9", 1);
        setenv("EVM_SPI_DEVICE", "/nonexistent-evm-test/spidev9.9", 1);
        ASSERT_EQ(library.load(hardwareDir), evm::BoardLibrary::LoadResult::Loaded) << library.errorText();
    }

    evm::BoardLibrary library;
    // Shared by the I2C tests; the SPI test builds its own array, whose first element is 3.
    int32_t i2cConfig[16] = {1, 0x46, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4};
};

TEST_F(HardwareLibrary, LoadsFromItsOwnFolderWithTheFourEntryPoints)
{
    // The library keeps its .dll file name on this platform too.
    EXPECT_EQ(library.loadedPath(), hardwareDir + "/Dorvak.dll");
    EXPECT_TRUE(library.init && library.close && library.readData && library.writeData);
    // dlsym returns null for a symbol the library does not export.
    EXPECT_EQ(dlsym(library.nativeHandle(), "simtest_reset"), nullptr) << "this is not the simulated board";
    EXPECT_EQ(dlsym(library.nativeHandle(), "lb_init"), nullptr) << "only the entry points are exported";
}

TEST_F(HardwareLibrary, LoadingRunsNoEntryPoint)
{
    // The loader runs DT_INIT and DT_INIT_ARRAY; none of them may be an entry point.
    link_map* map = nullptr;
    // The link map gives the load base (l_addr) and the dynamic section (l_ld) walked below.
    ASSERT_EQ(dlinfo(library.nativeHandle(), RTLD_DI_LINKMAP, &map), 0);
    const uintptr_t entries[] = {reinterpret_cast<uintptr_t>(library.init), reinterpret_cast<uintptr_t>(library.close),
                                 reinterpret_cast<uintptr_t>(library.readData),
                                 reinterpret_cast<uintptr_t>(library.writeData)};
    uintptr_t init = 0, initArray = 0, initArraySize = 0;
    // Dynamic entries end at DT_NULL; the two pointer entries are offsets from the load base, so
    // l_addr is added, while DT_INIT_ARRAYSZ is a byte count.
    for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_INIT)
            init = map->l_addr + d->d_un.d_ptr;
        else if (d->d_tag == DT_INIT_ARRAY)
            initArray = map->l_addr + d->d_un.d_ptr;
        else if (d->d_tag == DT_INIT_ARRAYSZ)
            initArraySize = d->d_un.d_val;
    }
    ASSERT_NE(init, 0u) << "a no-op initialiser of its own";
    Dl_info where;
    // dladdr names the object file holding the address, which must be the loaded library.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(init), &where), 0);
    EXPECT_STREQ(where.dli_fname, library.loadedPath().c_str()) << "the initialiser lies in the library";
    std::vector<uintptr_t> run = {init};
    // The byte size divided by the pointer size gives the number of functions, e.g. 16 bytes holds
    // two 8-byte pointers.
    for (uintptr_t i = 0; i < initArraySize / sizeof(uintptr_t); ++i)
        run.push_back(reinterpret_cast<const uintptr_t*>(initArray)[i]);
    for (uintptr_t address : run)
        for (uintptr_t entry : entries)
            EXPECT_NE(address, entry);
}

TEST_F(HardwareLibrary, MissingDeviceNodeFindsNoBoardAndDataCallsSaySo)
{
    // With no device node, init returns 0, and later data calls report LB_ERR_NOT_OPEN.
    EXPECT_EQ(library.init(0, i2cConfig), 0);
    uint8_t buffer[10] = {};
    EXPECT_EQ(library.readData(0, 0x40, buffer, 1), LB_ERR_NOT_OPEN);
    uint8_t word[2] = {0x10, 0x00};
    EXPECT_EQ(library.writeData(6, 0xE8, word, 2), LB_ERR_NOT_OPEN);
    int32_t spiConfig[16] = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4};
    // close returns 0 even when nothing was opened, and the SPI init afterwards finds no board
    // either.
    EXPECT_EQ(library.close(), 0);
    EXPECT_EQ(library.init(1, spiConfig), 0);
    EXPECT_EQ(library.close(), 0);
}

TEST_F(HardwareLibrary, MalformedSettingGivesTheConfigurationCode)
{
    // A bad SPI setting makes even an I2C init fail; init still returns 0, and the error only
    // shows on the data call.
    setenv("EVM_SPI_MODE", "5", 1);
    EXPECT_EQ(library.init(0, i2cConfig), 0);
    uint8_t buffer[10] = {};
    EXPECT_EQ(library.readData(0, 0x40, buffer, 1), LB_ERR_CONFIG);
    unsetenv("EVM_SPI_MODE");
    // The settings are read again at each init, so unsetting the mode turns the error into
    // LB_ERR_NOT_OPEN.
    EXPECT_EQ(library.init(0, i2cConfig), 0);
    EXPECT_EQ(library.readData(0, 0x40, buffer, 1), LB_ERR_NOT_OPEN) << "read again at every _init";
    library.close();
}

}  // namespace
