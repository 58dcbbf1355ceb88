// Loading the board library: where it is looked for, what a broken one does,
// and that loading alone calls none of its entry points.
#include "SimBoardControl.h"
#include "device/BoardLibrary.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The build folder, holding the simulated Dorvak.dll that the load tests expect and a broken
// subfolder whose library lacks an entry point.
const std::string binDir = EVM_BIN_DIR;

// Asks the loaded library's own test hook how many times its board entry points have run. The hook
// is looked up by name on the native handle. A library without it gives -1, which fails the
// comparisons with 0 and 2 instead of calling through a null pointer.
int entryCallsOf(const evm::BoardLibrary& library)
{
    auto calls = reinterpret_cast<SimTestEntryCallsFn>(dlsym(library.nativeHandle(), "simtest_entry_calls"));
    return calls ? calls() : -1;
}

// The loader reads LD_LIBRARY_PATH when a process starts, so searches that depend
// on it run in a fresh copy of this test program: started with the variable and
// working folder under test, it loads from the folder named by
// EVM_BOARD_CHILD_FOLDER, prints the outcome and exits before any test runs.
const int childRun = [] {
    if (const char* folder = std::getenv("EVM_BOARD_CHILD_FOLDER")) {
        evm::BoardLibrary library;
        const auto result = library.load(folder);
        std::printf("%d %s\n", static_cast<int>(result), library.loadedPath().c_str());
        // std::_Exit does not flush stdio buffers, so without this the parent would read an empty
        // output file.
        std::fflush(stdout);
        // Leaving during static initialisation means the child never reaches main, and static
        // destructors are skipped.
        std::_Exit(0);
    }
    return 0;
}();

// The child's answer: the numeric result and the loaded path from its one printed line, plus
// everything it wrote to standard error.
struct ChildOutcome {
    int result = -1;  // LoadResult as an int
    std::string path;
    std::string standardError;
};

std::string readAll(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs one load of folder in a fresh process of this program, started in workingFolder with
// LD_LIBRARY_PATH set to libraryPath. The child's standard output and standard error go to two
// temporary files. The parent reads and removes them after the child has exited, and childRun does
// the load itself.
ChildOutcome loadInChild(const std::string& folder, const std::string& libraryPath, const std::string& workingFolder)
{
    namespace fs = std::filesystem;
    // The absolute path of the running binary, taken before the child changes folder, so exec
    // still finds it from workingFolder.
    const std::string self = fs::read_symlink("/proc/self/exe");
    // Named after this process's id so parallel test processes do not share files; standard output
    // goes to the same name with ".out" added.
    const std::string errFile = (fs::temp_directory_path() / ("evm-board-child-" + std::to_string(getpid()))).string();
    const pid_t pid = fork();
    if (pid == 0) {
        // Exit code 3 marks a child that could not set itself up; standard error is redirected
        // before exec so the loader's own messages land in the file.
        if (chdir(workingFolder.c_str()) != 0 || !std::freopen(errFile.c_str(), "w", stderr))
            std::_Exit(3);
        // Set before exec, so the new process's loader reads it at start-up, which a running
        // process cannot do for itself.
        setenv("LD_LIBRARY_PATH", libraryPath.c_str(), 1);
        setenv("EVM_BOARD_CHILD_FOLDER", folder.c_str(), 1);
        const std::string outFile = errFile + ".out";
        if (!std::freopen(outFile.c_str(), "w", stdout))
            std::_Exit(3);
        // No further arguments are passed; the environment set above carries all the child needs.
        execl(self.c_str(), self.c_str(), static_cast<char*>(nullptr));
        // Reached only if exec failed.
        std::_Exit(4);
    }
    int status = 0;
    // Both files are complete once the child has exited; the exit status is not examined, and the
    // outcome comes from the files alone.
    waitpid(pid, &status, 0);
    ChildOutcome outcome;
    std::istringstream out(readAll(errFile + ".out"));
    // The printed line is "result path": the integer first, then whitespace is skipped and the
    // rest of the line is the path, which stays empty when nothing was loaded.
    out >> outcome.result;
    std::getline(out >> std::ws, outcome.path);
    outcome.standardError = readAll(errFile);
    fs::remove(errFile);
    fs::remove(errFile + ".out");
    return outcome;
}

// A folder of its own under the temporary folder, removed with the object.
struct ScratchFolder {
    std::filesystem::path path;
    ScratchFolder()
    {
        char name[] = "/tmp/evm-board-XXXXXX";
        // mkdtemp fills in the Xs in place, which is why the template is a writable array rather
        // than a literal.
        path = mkdtemp(name);
    }
    // Removes the folder with everything the test put in it.
    ~ScratchFolder() { std::filesystem::remove_all(path); }
    // Gives the path of a file or subfolder inside the folder as a string, ready for streams and
    // the loader.
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

}  // namespace

TEST(BoardLibrary, LoadsFromPreferredFolderWithoutCallingAnyEntryPoint)
{
    evm::BoardLibrary library;
    ASSERT_EQ(library.load(binDir), evm::BoardLibrary::LoadResult::Loaded) << library.errorText();
    // The preferred folder is searched first, and the file of that exact name there is taken.
    EXPECT_EQ(library.loadedPath(), binDir + "/Dorvak.dll");
    // A successful load must resolve all four required entry points.
    ASSERT_TRUE(library.init && library.close && library.readData && library.writeData);
    // A load-time initialiser named _init would have run the entry point itself.
    EXPECT_EQ(entryCallsOf(library), 0);

    // Configuration block passed to init: the first two words and word 12 are set, the rest zero.
    int32_t config[16] = {1, 0x46};
    config[12] = 4;
    const int32_t handle = library.init(0, config);
    EXPECT_NE(handle, 0);
    uint8_t buffer[10] = {};
    EXPECT_EQ(library.readData(0, 0x40, buffer, 1), 0);
    // Init and readData were counted once each; close has not run yet.
    EXPECT_EQ(entryCallsOf(library), 2);
    library.close();
    // Unload comes after close; it must clear the loaded state and reset the entry pointers, as
    // the next two checks show.
    library.unload();
    EXPECT_FALSE(library.isLoaded());
    EXPECT_EQ(library.init, nullptr);
}

TEST(BoardLibrary, MissingEntryPointUnloadsAndNamesIt)
{
    evm::BoardLibrary library;
    // The broken folder's library lacks _readData. The load must fail as EntryMissing, unload the
    // library, leave the pointer null and name the missing symbol.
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
    // binDir holds a good Dorvak.dll, so any search of the working folder would find it.
    ASSERT_EQ(chdir(binDir.c_str()), 0);
    evm::BoardLibrary library;
    const auto result = library.load("/nonexistent-folder");
    // The old folder is restored before any expectation, so a failing check cannot leave later
    // tests in the wrong folder.
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(result, evm::BoardLibrary::LoadResult::NotFound);
    EXPECT_FALSE(library.isLoaded());
    EXPECT_FALSE(library.errorText().empty());
}

TEST(SimulatedBoard, RefusesImpossibleRequestsWithErrorCodes)
{
    evm::BoardLibrary library;
    ASSERT_EQ(library.load(binDir), evm::BoardLibrary::LoadResult::Loaded);
    // simtest_reset and the other simtest hooks are extra exports of the simulated library,
    // reached through dlsym on the native handle.
    auto reset = reinterpret_cast<SimTestResetFn>(dlsym(library.nativeHandle(), "simtest_reset"));
    ASSERT_NE(reset, nullptr);
    // Puts the simulated board back to its starting state, so the read before init reports no
    // board whatever earlier tests did in this process.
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
    // Each case is tried as a write and then as a read, with the same expected code. On device 0
    // only registers 0x40 to 0x7E are accepted. A count of 0 or -5 is refused, as are a null
    // buffer and device 3. On device 6, register 0xE8 takes exactly two bytes and 0xEA is refused.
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
    // With no configuration block, init gives 0, the value the earlier check treats as failure.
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

    // poke sets the board's own value without writeData; 0x85 is 1000 0101.
    poke(0, 0x4D, 0x85);
    uint8_t buffer[10] = {0xFF};
    // Writing 0xFF, 1111 1111, and reading back gives 0xE5, 1110 0101: bits 6 and 5 come from the
    // write, and the others stay as poked.
    ASSERT_EQ(library.writeData(0, 0x4D, buffer, 1), 0);
    ASSERT_EQ(library.readData(0, 0x4D, buffer, 1), 0);
    EXPECT_EQ(buffer[0], 0xE5) << "status bits stay as the board has them, bits 6-5 take the write";

    // 0xF1, 1111 0001, reads back as 0xC1, 1100 0001: bits 5 and 4 do not stay set, and the rest
    // keep the write.
    buffer[0] = 0xF1;
    ASSERT_EQ(library.writeData(0, 0x60, buffer, 1), 0);
    ASSERT_EQ(library.readData(0, 0x60, buffer, 1), 0);
    EXPECT_EQ(buffer[0], 0xC1);

    uint8_t word[2] = {0x10, 0x60};
    // Two bytes to device 6; peek then returns 0x1060, with the first byte as the high byte of the
    // word.
    ASSERT_EQ(library.writeData(6, 0xE8, word, 2), 0);
    auto peek = reinterpret_cast<SimTestPeekFn>(dlsym(library.nativeHandle(), "simtest_peek"));
    EXPECT_EQ(peek(6, 0xE8), 0x1060);
    library.close();
}

TEST(BoardLibrary, FileBesideTheProgramThatFailsIsReportedWithoutFallingBack)
{
    namespace fs = std::filesystem;
    ScratchFolder program;
    {
        // A text file under the library's name: it exists, so the loader must try it and fail on
        // it.
        std::ofstream notALibrary(program / "Dorvak.dll");
        notALibrary << "not a shared object\n";
    }
    // A good library sits in the system search: it must not be taken instead.
    const ChildOutcome outcome = loadInChild(program.path.string(), binDir, "/");
    // Started in / with LD_LIBRARY_PATH at binDir, the failure beside the program must end the
    // search as NotFound, with no path.
    EXPECT_EQ(outcome.result, static_cast<int>(evm::BoardLibrary::LoadResult::NotFound)) << outcome.path;
    EXPECT_EQ(outcome.path, "");
    // The loader's reason reaches standard error, naming the file.
    EXPECT_NE(outcome.standardError.find("evm.board"), std::string::npos) << outcome.standardError;
    EXPECT_NE(outcome.standardError.find(program / "Dorvak.dll"), std::string::npos) << outcome.standardError;

    evm::BoardLibrary library;
    // Loaded in this process, the same folder also fails, and errorText names the file.
    EXPECT_EQ(library.load(program.path.string()), evm::BoardLibrary::LoadResult::NotFound);
    EXPECT_NE(library.errorText().find(program / "Dorvak.dll"), std::string::npos) << library.errorText();
}

TEST(BoardLibrary, SystemSearchNeverResolvesToTheCurrentOrARelativeFolder)
{
    namespace fs = std::filesystem;
    // Good libraries planted in the working folder and in a folder below it.
    ScratchFolder work;
    fs::create_directory(work / "relative");
    // Copies of the good library are planted in the working folder and in its subfolder named
    // relative.
    fs::copy_file(binDir + "/Dorvak.dll", work / "Dorvak.dll");
    fs::copy_file(binDir + "/Dorvak.dll", work / "relative/Dorvak.dll");
    // Each value holds only empty, dot or relative entries, or absolute folders that do not exist.
    // None may resolve to the planted copies, and the child's standard error must carry the
    // failure.
    for (const std::string libraryPath : {"/nonexistent:", ":/nonexistent", "", ":", ".", "relative",
                                         "/nonexistent::/also-nonexistent", "./relative;/nonexistent"}) {
        SCOPED_TRACE("LD_LIBRARY_PATH=" + libraryPath);
        const ChildOutcome outcome = loadInChild("/nonexistent-folder", libraryPath, work.path.string());
        EXPECT_EQ(outcome.result, static_cast<int>(evm::BoardLibrary::LoadResult::NotFound)) << outcome.path;
        EXPECT_FALSE(outcome.standardError.empty()) << "the failure is reported";
    }
    // An absolute folder after an empty entry is still searched.
    const ChildOutcome found = loadInChild("/nonexistent-folder", "/nonexistent::" + binDir, work.path.string());
    EXPECT_EQ(found.result, static_cast<int>(evm::BoardLibrary::LoadResult::Loaded)) << found.standardError;
    EXPECT_EQ(found.path, binDir + "/Dorvak.dll");
}

TEST(BoardLibrary, SystemFoldersAreAbsoluteAndInTheLoadersOrder)
{
    namespace fs = std::filesystem;
    ScratchFolder etc;
    fs::create_directory(etc / "conf.d");
    // The main file has a comment, an include resolved against the file's own folder, an absolute
    // folder and a relative one.
    std::ofstream(etc / "ld.so.conf") << "# comment\ninclude conf.d/*.conf\n/opt/first\nrelative/lib\n";
    // A trailing comment is cut and the empty line is skipped.
    std::ofstream(etc / "conf.d/a.conf") << "/opt/from-include # trailing comment\n\n/usr/lib\n";
    // Traced: the variable splits at ':' and ';' into /env/one, empty, relative, /env/two/, dot
    // and /opt/first. The empty, relative and dot entries are dropped and the trailing slash is
    // trimmed. The conf file then adds /opt/from-include and /usr/lib through its include; its own
    // /opt/first is a duplicate and relative/lib is dropped.
    const std::vector<std::string> folders =
        evm::SystemLibraryFolders("/env/one::relative;/env/two/:.:/opt/first", etc / "ld.so.conf");
    const std::vector<std::string> expectedStart = {"/env/one", "/env/two", "/opt/first", "/opt/from-include",
                                                    "/usr/lib"};
    ASSERT_GE(folders.size(), expectedStart.size());
    EXPECT_EQ(std::vector<std::string>(folders.begin(), folders.begin() + expectedStart.size()), expectedStart);
    for (const std::string& folder : folders) {
        EXPECT_EQ(folder.front(), '/') << folder;
        EXPECT_EQ(std::count(folders.begin(), folders.end(), folder), 1) << folder;
    }
    // Beyond these, the list carries folders of its own, /lib among them.
    EXPECT_NE(std::find(folders.begin(), folders.end(), "/lib"), folders.end());
    // With no variable and no readable conf file, the function's own folders still give at least
    // two.
    EXPECT_TRUE(evm::SystemLibraryFolders(nullptr, "/nonexistent/ld.so.conf").size() >= 2);
}
