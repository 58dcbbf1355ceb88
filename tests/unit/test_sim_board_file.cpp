// The simulated board as one board for all processes: its registers in a file,
// shared by separate loads of the library and by separate evmctl processes,
// created with the reset values, reset when deleted, short or foreign, and a
// board of the process's own (said once) where no file can be used.
#include "SimBoardControl.h"
#include "../support/PrivateBoardFile.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string binDir = EVM_BIN_DIR;
constexpr int BoardFileSize = 88;

// Sets an environment variable for a scope, or unsets it with nullopt.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// One load of the simulated board of its own: a copy of the library under another
// name is another instance, as in another process. It reads its board file's
// location at its first call.
class SimInstance {
public:
    SimInstance(const fs::path& folder, int number)
    {
        m_copy = folder / ("Dorvak-" + std::to_string(number) + ".dll");
        fs::copy_file(binDir + "/Dorvak.dll", m_copy, fs::copy_options::overwrite_existing);
        m_handle = dlopen(m_copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_handle)
            throw std::runtime_error(dlerror());
    }
    ~SimInstance() { dlclose(m_handle); }
    SimInstance(const SimInstance&) = delete;
    SimInstance& operator=(const SimInstance&) = delete;

    int open()
    {
        int config[16] = {1, 0x46};
        return fn<int (*)(int, int*)>("_init")(0, config);
    }
    int read(int device, int reg, unsigned char* buffer, int count)
    {
        return fn<int (*)(int, int, unsigned char*, int)>("_readData")(device, reg, buffer, count);
    }
    int write(int device, int reg, std::vector<unsigned char> bytes)
    {
        return fn<int (*)(int, int, unsigned char*, int)>("_writeData")(device, reg, bytes.data(),
                                                                         static_cast<int>(bytes.size()));
    }
    int readByte(int reg)
    {
        unsigned char value = 0;
        return read(0, reg, &value, 1) == 0 ? value : -1;
    }
    int readWord(int reg)
    {
        unsigned char bytes[2] = {};
        return read(6, reg, bytes, 2) == 0 ? (bytes[0] << 8 | bytes[1]) : -1;
    }
    std::string boardFile() { return fn<SimTestBoardFileFn>("simtest_board_file")(); }
    void reset() { fn<SimTestResetFn>("simtest_reset")(); }
    void setFlapping(bool on) { fn<SimTestSetStatusFlappingFn>("simtest_set_status_flapping")(on ? 1 : 0); }

private:
    template <typename F>
    F fn(const char* name)
    {
        auto f = reinterpret_cast<F>(dlsym(m_handle, name));
        if (!f)
            throw std::runtime_error(name);
        return f;
    }
    fs::path m_copy;
    void* m_handle = nullptr;
};

std::string contents(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void putFile(const fs::path& file, const std::string& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

class SimBoardFile : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "evm-sim-file-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        boardFile = folder / "board";
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::permissions(folder, fs::perms::owner_all, ignored);
        fs::remove_all(folder, ignored);
    }
    fs::path folder;
    fs::path boardFile;
};

}  // namespace

TEST(SimBoardFileOfTheSuite, TestsNeverUseTheUsersBoard)
{
    // The entry every test executable has gave this process a board file of its own.
    const std::string mine = PrivateBoardFile::requirePath();
    void* handle = dlopen((binDir + "/Dorvak.dll").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto boardFile = reinterpret_cast<SimTestBoardFileFn>(dlsym(handle, "simtest_board_file"));
    ASSERT_NE(boardFile, nullptr);
    const std::string used = boardFile();
    dlclose(handle);
    EXPECT_EQ(used, mine);
    EXPECT_EQ(used.find("/evm-controller/simboard"), std::string::npos) << used;
    EXPECT_EQ(used.find("/evm-controller-"), std::string::npos) << used;
}

TEST_F(SimBoardFile, TwoLoadsShareRegistersAndReceiverWords)
{
    const ScopedEnv env("EVM_SIM_BOARD_FILE", boardFile.string());
    SimInstance a(folder, 1), b(folder, 2);
    ASSERT_NE(a.open(), 0);
    ASSERT_NE(b.open(), 0);
    EXPECT_EQ(a.boardFile(), boardFile.string());
    EXPECT_EQ(b.readByte(0x49), 0x00) << "created with the reset values";
    EXPECT_EQ(b.readByte(0x40), 0x33);

    ASSERT_EQ(a.write(0, 0x49, {0x80}), 0);
    EXPECT_EQ(b.readByte(0x49), 0x80);
    ASSERT_EQ(b.write(0, 0x5A, {0x12, 0x34}), 0);
    EXPECT_EQ(a.readByte(0x5B), 0x34);
    ASSERT_EQ(a.write(6, 0xE9, {0xAB, 0xCD}), 0);
    EXPECT_EQ(b.readWord(0xE9), 0xABCD);
    EXPECT_EQ(b.readWord(0xE8), 0x1000);
    // The board's own rules hold across processes: status bits stay, update bits clear.
    ASSERT_EQ(a.write(0, 0x4D, {0x00}), 0);
    EXPECT_EQ(b.readByte(0x4D), 0x80);
    ASSERT_EQ(a.write(0, 0x60, {0x3F}), 0);
    EXPECT_EQ(b.readByte(0x60), 0x0F);

    // The file is the documented layout.
    const std::string bytes = contents(boardFile);
    ASSERT_EQ(bytes.size(), static_cast<size_t>(BoardFileSize));
    EXPECT_EQ(bytes.substr(0, 8), "EVMSIMBD");
    uint32_t version = 0, size = 0, word = 0;
    std::memcpy(&version, bytes.data() + 8, 4);
    std::memcpy(&size, bytes.data() + 12, 4);
    std::memcpy(&word, bytes.data() + 84, 4);
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(size, static_cast<uint32_t>(BoardFileSize));
    EXPECT_EQ(static_cast<unsigned char>(bytes[16 + 0x49 - 0x40]), 0x80);
    EXPECT_EQ(word, 0xABCDu);

    // A test's reset is the board's: every load sees the reset values.
    b.reset();
    EXPECT_EQ(a.readByte(0x49), 0x00);
    EXPECT_EQ(a.readWord(0xE9), 0x0002);
}

TEST_F(SimBoardFile, DeletingTheFileResetsTheBoardForEveryLoad)
{
    const ScopedEnv env("EVM_SIM_BOARD_FILE", boardFile.string());
    SimInstance a(folder, 1), b(folder, 2);
    ASSERT_NE(a.open(), 0);
    ASSERT_NE(b.open(), 0);
    ASSERT_EQ(a.write(0, 0x49, {0x80}), 0);
    ASSERT_EQ(b.readByte(0x49), 0x80);
    ASSERT_TRUE(fs::remove(boardFile));
    EXPECT_EQ(b.readByte(0x49), 0x00);
    ASSERT_EQ(a.write(0, 0x4A, {0x01}), 0);
    EXPECT_EQ(b.readByte(0x4A), 0x01) << "both follow the new file";
    EXPECT_TRUE(fs::exists(boardFile));
}

TEST_F(SimBoardFile, ShortOrForeignFileIsResetNotRead)
{
    std::string good(BoardFileSize, '\0');
    {
        const ScopedEnv env("EVM_SIM_BOARD_FILE", (folder / "good").string());
        SimInstance maker(folder, 0);
        ASSERT_NE(maker.open(), 0);
        ASSERT_EQ(maker.readByte(0x40), 0x33);
        good = contents(folder / "good");
    }
    ASSERT_EQ(good.size(), static_cast<size_t>(BoardFileSize));
    std::string otherVersion = good;
    otherVersion[8] = 2;
    std::string otherSize = good;
    otherSize[12] = 90;
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"short", good.substr(0, 20)},
        {"foreign", std::string(BoardFileSize, '\x55')},
        {"another version", otherVersion},
        {"another size field", otherSize},
        {"longer", good + "tail"},
    };
    int number = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        putFile(boardFile, c.bytes);
        const ScopedEnv env("EVM_SIM_BOARD_FILE", boardFile.string());
        SimInstance sim(folder, number++);
        ASSERT_NE(sim.open(), 0);
        EXPECT_EQ(sim.readByte(0x40), 0x33);
        EXPECT_EQ(sim.readByte(0x4D), 0x80);
        EXPECT_EQ(sim.readWord(0xE8), 0x1000);
        EXPECT_EQ(sim.boardFile(), boardFile.string());
        EXPECT_EQ(contents(boardFile), good);
    }

    // Cut short while a load has it mapped: reset at the next call, not a crash.
    const ScopedEnv env("EVM_SIM_BOARD_FILE", boardFile.string());
    SimInstance live(folder, 99);
    ASSERT_NE(live.open(), 0);
    ASSERT_EQ(live.write(0, 0x49, {0x80}), 0);
    ASSERT_EQ(truncate(boardFile.c_str(), 4), 0);
    EXPECT_EQ(live.readByte(0x49), 0x00);
    EXPECT_EQ(contents(boardFile), good);
}

TEST_F(SimBoardFile, UnusableFileGivesABoardOfTheProcesssOwnSaidOnce)
{
    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(folder / "dir");
    struct Case {
        const char* what;
        std::string path;
        const char* says;
    } cases[] = {
        {"a folder", (folder / "dir").string(), "cannot open it"},
        {"a FIFO", fifo.string(), "not a regular file"},
        {"in a missing folder", (folder / "none" / "board").string(), "cannot create it"},
    };
    int number = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScopedEnv env("EVM_SIM_BOARD_FILE", c.path);
        SimInstance sim(folder, number++);
        testing::internal::CaptureStderr();
        ASSERT_NE(sim.open(), 0);
        EXPECT_EQ(sim.readByte(0x40), 0x33);
        ASSERT_EQ(sim.write(0, 0x49, {0x80}), 0);
        EXPECT_EQ(sim.readByte(0x49), 0x80) << "the process's own board still remembers";
        EXPECT_EQ(sim.boardFile(), "");
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("cannot use the board file " + c.path), std::string::npos) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(said.find("simulated board"), said.rfind("simulated board")) << "said once: " << said;
    }
    EXPECT_TRUE(fs::is_fifo(fifo)) << "a FIFO is left as it was";

    // Set but empty: a board of the process's own by choice, without a word.
    const ScopedEnv env("EVM_SIM_BOARD_FILE", std::string());
    SimInstance own(folder, 50);
    testing::internal::CaptureStderr();
    ASSERT_NE(own.open(), 0);
    EXPECT_EQ(own.readByte(0x40), 0x33);
    EXPECT_EQ(own.boardFile(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(SimBoardFile, DefaultLocationIsAPrivateFolderInTheRuntimeOrTemporaryFolder)
{
    const ScopedEnv noOverride("EVM_SIM_BOARD_FILE", std::nullopt);
    const fs::path runtime = folder / "runtime";
    const fs::path temporary = folder / "tmp";
    fs::create_directories(runtime);
    fs::create_directories(temporary);
    const std::string uid = std::to_string(geteuid());
    {
        const ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.string());
        SimInstance sim(folder, 1);
        ASSERT_NE(sim.open(), 0);
        EXPECT_EQ(sim.boardFile(), (runtime / "evm-controller" / "simboard").string());
        struct stat info {};
        ASSERT_EQ(stat((runtime / "evm-controller").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    int number = 2;
    for (const char* runtimeValue : {static_cast<const char*>(nullptr), "", "relative/run"}) {
        SCOPED_TRACE(runtimeValue ? runtimeValue : "unset");
        const ScopedEnv xdg("XDG_RUNTIME_DIR",
                            runtimeValue ? std::optional<std::string>(runtimeValue) : std::nullopt);
        const ScopedEnv tmp("TMPDIR", temporary.string());
        SimInstance sim(folder, number++);
        ASSERT_NE(sim.open(), 0);
        EXPECT_EQ(sim.boardFile(), (temporary / ("evm-controller-" + uid) / "simboard").string());
    }

    // A folder others may enter, another's folder, or a link is refused.
    const fs::path shared = temporary / ("evm-controller-" + uid);
    fs::remove_all(shared);
    struct Case {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"mode 0755",
         [&] {
             fs::create_directory(shared);
             chmod(shared.c_str(), 0755);
         }},
        {"a link to a folder",
         [&] {
             fs::create_directory(folder / "elsewhere");
             chmod((folder / "elsewhere").c_str(), 0700);
             fs::create_directory_symlink(folder / "elsewhere", shared);
         }},
        {"a file", [&] { putFile(shared, "x"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(shared);
        c.make();
        const ScopedEnv xdg("XDG_RUNTIME_DIR", std::nullopt);
        const ScopedEnv tmp("TMPDIR", temporary.string());
        SimInstance sim(folder, number++);
        testing::internal::CaptureStderr();
        ASSERT_NE(sim.open(), 0);
        EXPECT_EQ(sim.readByte(0x40), 0x33);
        EXPECT_EQ(sim.boardFile(), "");
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("not a folder of this user's alone"), std::string::npos) << said;
    }
    EXPECT_FALSE(fs::exists(folder / "elsewhere" / "simboard")) << "nothing is made through the link";
}

TEST_F(SimBoardFile, EachCallWaitsForTheFileLock)
{
    // This test holds the file's lock as another process in a call would; a read
    // started meanwhile must see what was written under the lock, not before it.
    const ScopedEnv env("EVM_SIM_BOARD_FILE", boardFile.string());
    SimInstance reader(folder, 1);
    ASSERT_NE(reader.open(), 0);
    ASSERT_EQ(reader.write(0, 0x50, {0xEE}), 0);
    const int fd = ::open(boardFile.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    std::atomic<bool> started{false};
    int seen = -1;
    std::thread call([&] {
        started = true;
        seen = reader.readByte(0x50);
    });
    while (!started)
        std::this_thread::yield();
    const unsigned char marker = 0x11;
    EXPECT_EQ(pwrite(fd, &marker, 1, 16 + 0x50 - 0x40), 1);
    ASSERT_EQ(flock(fd, LOCK_UN), 0);
    call.join();
    close(fd);
    EXPECT_EQ(seen, 0x11);
}

namespace {

struct EvmctlRun {
    int code = -1;
    QString out, err;
};

EvmctlRun evmctl(const QStringList& args, const QString& boardFile)
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("EVM_SIM_BOARD_FILE"), boardFile);
    p.setProcessEnvironment(e);
    p.start(QString::fromStdString(binDir + "/evmctl"), args);
    EvmctlRun r;
    if (!p.waitForFinished(60000))
        return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

}  // namespace

TEST_F(SimBoardFile, EvmctlWriteThenReadInAnotherProcessAgree)
{
    const QString file = QString::fromStdString(boardFile.string());
    const EvmctlRun written = evmctl({"write", "0x49", "0x80"}, file);
    ASSERT_EQ(written.code, 0) << written.err.toStdString();
    const EvmctlRun readBack = evmctl({"read", "0x49"}, file);
    EXPECT_EQ(readBack.code, 0) << readBack.err.toStdString();
    EXPECT_EQ(readBack.out, "0x49, 0x80\n");
    EXPECT_EQ(readBack.err, "");

    // And what a library load in this process sees, and writes back.
    const ScopedEnv env("EVM_SIM_BOARD_FILE", boardFile.string());
    SimInstance sim(folder, 1);
    ASSERT_NE(sim.open(), 0);
    EXPECT_EQ(sim.readByte(0x49), 0x80);
    ASSERT_EQ(sim.write(0, 0x4A, {0x40}), 0);
    EXPECT_EQ(evmctl({"read", "0x4A"}, file).out, "0x4A, 0x40\n");

    // Another board file is another board.
    EXPECT_EQ(evmctl({"read", "0x49"}, QString::fromStdString((folder / "other").string())).out, "0x49, 0x00\n");
}
