// Loading the board library: where it is looked for, what a broken one does,
// and that loading alone calls none of its entry points.
#include "SimBoardControl.h"
#include "device/BoardLibrary.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

const std::string binDir = EVM_BIN_DIR;

int entryCallsOf(const evm::BoardLibrary& library)
{
    auto calls = reinterpret_cast<SimTestEntryCallsFn>(dlsym(library.nativeHandle(), "simtest_entry_calls"));
    return calls ? calls() : -1;
}

}  // namespace

TEST(BoardLibrary, LoadsFromPreferredFolderWithoutCallingAnyEntryPoint)
{
    evm::BoardLibrary library;
    ASSERT_EQ(library.load(binDir), evm::BoardLibrary::LoadResult::Loaded) << library.errorText();
    EXPECT_EQ(library.loadedPath(), binDir + "/Dorvak.dll");
    ASSERT_TRUE(library.init && library.close && library.readData && library.writeData);
    // A load-time initialiser named _init would have run the entry point itself.
    EXPECT_EQ(entryCallsOf(library), 0);

    int32_t config[16] = {1, 0x46};
    config[12] = 4;
    const int32_t handle = library.init(0, config);
    EXPECT_NE(handle, 0);
    uint8_t buffer[10] = {};
    EXPECT_EQ(library.readData(0, 0x40, buffer, 1), 0);
    EXPECT_EQ(entryCallsOf(library), 2);
    library.close();
    library.unload();
    EXPECT_FALSE(library.isLoaded());
    EXPECT_EQ(library.init, nullptr);
}

TEST(BoardLibrary, MissingEntryPointUnloadsAndNamesIt)
{
    evm::BoardLibrary library;
    EXPECT_EQ(library.load(binDir + "/broken"), evm::BoardLibrary::LoadResult::EntryMissing);
    EXPECT_FALSE(library.isLoaded());
    EXPECT_EQ(library.readData, nullptr);
    EXPECT_NE(library.errorText().find("_readData"), std::string::npos) << library.errorText();
}

TEST(BoardLibrary, MissingFileIsNotFoundAndTheWorkingDirectoryIsNotSearched)
{
    // A library planted in the working directory must not be picked up.
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(binDir.c_str()), 0);
    evm::BoardLibrary library;
    const auto result = library.load("/nonexistent-folder");
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(result, evm::BoardLibrary::LoadResult::NotFound);
    EXPECT_FALSE(library.isLoaded());
    EXPECT_FALSE(library.errorText().empty());
}

TEST(SimulatedBoard, RefusesImpossibleRequestsWithErrorCodes)
{
    evm::BoardLibrary library;
    ASSERT_EQ(library.load(binDir), evm::BoardLibrary::LoadResult::Loaded);
    auto reset = reinterpret_cast<SimTestResetFn>(dlsym(library.nativeHandle(), "simtest_reset"));
    ASSERT_NE(reset, nullptr);
    reset();
    uint8_t buffer[10] = {};
    EXPECT_EQ(library.readData(0, 0x40, buffer, 1), SIM_ERR_NO_BOARD) << "before _init";
    int32_t config[16] = {1, 0x46};
    ASSERT_NE(library.init(0, config), 0);

    struct Case {
        int device, reg, count;
        bool nullBuffer;
        int expected;
    };
    const Case cases[] = {
        {0, 0x40, 1, false, 0},           {0, 0x7E, 1, false, 0},
        {3, 0x40, 1, false, SIM_ERR_DEVICE}, {0, 0x3F, 1, false, SIM_ERR_ADDRESS},
        {0, 0x7F, 1, false, SIM_ERR_ADDRESS}, {0, 0x40, 0, false, SIM_ERR_COUNT},
        {0, 0x40, -5, false, SIM_ERR_COUNT}, {0, 0x40, 1, true, SIM_ERR_BUFFER},
        {6, 0xE8, 2, false, 0},           {6, 0xE8, 1, false, SIM_ERR_COUNT},
        {6, 0xEA, 2, false, SIM_ERR_ADDRESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "device " << c.device << " reg " << c.reg << " count " << c.count);
        uint8_t* target = c.nullBuffer ? nullptr : buffer;
        EXPECT_EQ(library.writeData(c.device, c.reg, target, c.count), c.expected);
        EXPECT_EQ(library.readData(c.device, c.reg, target, c.count), c.expected);
    }
    EXPECT_EQ(library.init(0, nullptr), 0) << "no configuration block, no board";
    library.close();
}

TEST(SimulatedBoard, StatusBitsAreReadOnlyAndUpdateBitsClearThemselves)
{
    evm::BoardLibrary library;
    ASSERT_EQ(library.load(binDir), evm::BoardLibrary::LoadResult::Loaded);
    reinterpret_cast<SimTestResetFn>(dlsym(library.nativeHandle(), "simtest_reset"))();
    auto poke = reinterpret_cast<SimTestPokeFn>(dlsym(library.nativeHandle(), "simtest_poke"));
    int32_t config[16] = {1, 0x46};
    ASSERT_NE(library.init(0, config), 0);

    poke(0, 0x4D, 0x85);
    uint8_t buffer[10] = {0xFF};
    ASSERT_EQ(library.writeData(0, 0x4D, buffer, 1), 0);
    ASSERT_EQ(library.readData(0, 0x4D, buffer, 1), 0);
    EXPECT_EQ(buffer[0], 0xE5) << "status bits stay as the board has them, bits 6-5 take the write";

    buffer[0] = 0xF1;
    ASSERT_EQ(library.writeData(0, 0x60, buffer, 1), 0);
    ASSERT_EQ(library.readData(0, 0x60, buffer, 1), 0);
    EXPECT_EQ(buffer[0], 0xC1);

    uint8_t word[2] = {0x10, 0x60};
    ASSERT_EQ(library.writeData(6, 0xE8, word, 2), 0);
    auto peek = reinterpret_cast<SimTestPeekFn>(dlsym(library.nativeHandle(), "simtest_peek"));
    EXPECT_EQ(peek(6, 0xE8), 0x1060);
    library.close();
}
