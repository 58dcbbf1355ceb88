// The simulated board as one board for all processes: shared by separate loads
// of the library and by separate processes, kept in its file between them,
// created with the reset values, reset when the file is deleted or damaged; a
// foreign file is never written; a folder others may write is refused and links
// there are not followed; whatever another process does to the file, a reader
// neither faults nor misreads; writers lose no update, and a process that dies
// holding the board's lock stalls nobody. A board of the process's own (said
// once) where no file can be used.
#include "SimBoardControl.h"
#include "../support/PrivateBoardFile.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <algorithm>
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
// Declared so Child can copy this process's environment into a spawned child's own environment,
// leaving out the EVM_SIM_ variables.
extern char** environ;

namespace {

// EVM_BIN_DIR is given at build time: the folder that holds Dorvak.dll and evmctl, and the source
// of every copy SimInstance makes.
const std::string binDir = EVM_BIN_DIR;
// As the tests read it, the layout is: 8 magic bytes, a 4-byte version at 8, a 4-byte size at 12,
// an 8-byte serial at 16, registers from 24, receiver words from 88. Two 4-byte words end it at 88
// + 2 * 4 = 96.
constexpr int BoardFileSize = 96;
// Register r sits at RegistersAt + (r - 0x40). For example, 0x49 is at 33 and 0x4D at 37.
constexpr int RegistersAt = 24;  // register 0x40's byte in the file
// Each receiver word takes four bytes, read as a host-order uint32, so word 0xE9 sits at WordsAt +
// 4 = 92.
constexpr int WordsAt = 88;      // receiver word 0xE8; 0xE9 follows

// Sets an environment variable for a scope, or unsets it with nullopt.
class ScopedEnv {
public:
    // Only the pointer to the name is kept, so the name must outlive the object; the tests pass
    // string literals. The old value is read before anything changes so the destructor can bring
    // it back.
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name)
    {
        // Copied into the optional, because the pointer getenv returns need not stay valid once
        // setenv changes the variable.
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    // A variable that was unset before the scope is unset again, not set to empty. Scopes nested
    // on one name undo in reverse order, so the outermost value comes back last.
    ~ScopedEnv()
    {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    // Not owned; it points at the caller's string.
    const char* m_name;
    std::optional<std::string> m_old;
};

// One load of the simulated board of its own: a copy of the library under another
// name is another instance, as in another process. It reads its board file's
// location at its first call.
class SimInstance {
public:
    // A distinct copy is needed because dlopen of a path already loaded hands back the same
    // handle, and with it the same globals. Each number names its own file, so instances with
    // different numbers are separate loads. A test that holds several at once gives each a
    // different number.
    SimInstance(const fs::path& folder, int number)
    {
        m_copy = folder / ("Dorvak-" + std::to_string(number) + ".dll");
        fs::copy_file(binDir + "/Dorvak.dll", m_copy, fs::copy_options::overwrite_existing);
        // RTLD_NOW binds every symbol at load, so a library that cannot be linked fails here with
        // dlerror's text rather than at some later call. RTLD_LOCAL keeps one copy's symbols from
        // serving another.
        m_handle = dlopen(m_copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_handle)
            throw std::runtime_error(dlerror());
    }
    // Unloading is how the tests let go of the board, as a program ending would. The copied file
    // stays behind until TearDown removes the folder.
    ~SimInstance() { dlclose(m_handle); }
    SimInstance(const SimInstance&) = delete;
    SimInstance& operator=(const SimInstance&) = delete;

    // The tests treat a nonzero result from _init as success; runChild likewise treats 0 as
    // failure.
    int open()
    {
        // Only the first two entries are given; aggregate initialisation makes the other fourteen
        // zero.
        int config[16] = {1, 0x46};
        return fn<int (*)(int, int*)>("_init")(0, config);
    }
    int read(int device, int reg, unsigned char* buffer, int count)
    {
        return fn<int (*)(int, int, unsigned char*, int)>("_readData")(device, reg, buffer, count);
    }
    // The bytes are taken by value so that data() gives the non-const pointer that _writeData's
    // parameter needs. The library's result comes back unchanged, and the tests expect 0 on
    // success.
    int write(int device, int reg, std::vector<unsigned char> bytes)
    {
        return fn<int (*)(int, int, unsigned char*, int)>("_writeData")(device, reg, bytes.data(),
                                                                         static_cast<int>(bytes.size()));
    }
    // Reads one byte through device 0. It returns -1 on failure, which no byte value 0..255 can be
    // mistaken for.
    int readByte(int reg)
    {
        unsigned char value = 0;
        return read(0, reg, &value, 1) == 0 ? value : -1;
    }
    // Reads through device 6, first byte high. For example, {0xAB, 0xCD} gives (0xAB << 8) | 0xCD
    // = 0xABCD. It returns -1 when the read fails.
    int readWord(int reg)
    {
        unsigned char bytes[2] = {};
        return read(6, reg, bytes, 2) == 0 ? (bytes[0] << 8 | bytes[1]) : -1;
    }
    // The simtest_ hooks are looked up by name; their pointer types come from SimBoardControl.h.
    // boardFile gives the path in use, and the tests expect an empty string when the load fell
    // back to a board of its own.
    std::string boardFile() { return fn<SimTestBoardFileFn>("simtest_board_file")(); }
    void reset() { fn<SimTestResetFn>("simtest_reset")(); }
    void setFlapping(bool on) { fn<SimTestSetStatusFlappingFn>("simtest_set_status_flapping")(on ? 1 : 0); }
    void lock() { fn<SimTestLockBoardFn>("simtest_lock_board")(); }
    void unlock() { fn<SimTestUnlockBoardFn>("simtest_unlock_board")(); }
    void poke(int device, int reg, int value) { fn<SimTestPokeFn>("simtest_poke")(device, reg, value); }

private:
    // The symbol is looked up on every call. A missing one throws with the symbol's name, which
    // ends the test as an uncaught exception rather than as a call through a null pointer.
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

// A file that cannot be opened yields an empty string, because the stream fails and the iterator
// range is then empty. The read is binary, so NUL bytes stay in.
std::string contents(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the file or truncates it. A std::string is written for its full size, NUL bytes
// included, so binary board images pass through unchanged.
void putFile(const fs::path& file, const std::string& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A whole board file at its reset values, as the board makes it.
void expectFreshBoardFile(const std::string& bytes)
{
    // ASSERT_EQ here returns only from this helper, so a wrong size stops the byte checks below
    // but not the calling test.
    ASSERT_EQ(bytes.size(), static_cast<size_t>(BoardFileSize));
    EXPECT_EQ(bytes.substr(0, 8), "EVMSIMBD");
    uint32_t version = 0, size = 0, word = 0;
    uint64_t serial = 0;
    std::memcpy(&version, bytes.data() + 8, 4);
    std::memcpy(&size, bytes.data() + 12, 4);
    std::memcpy(&serial, bytes.data() + 16, 8);
    std::memcpy(&word, bytes.data() + WordsAt, 4);
    EXPECT_EQ(version, 2u);
    EXPECT_EQ(size, static_cast<uint32_t>(BoardFileSize));
    // The serial is only required to be nonzero; its value differs from board to board.
    EXPECT_NE(serial, 0u);
    // Register 0x40 resets to 0x33 and 0x4D (offset 0x0D) resets to 0x80, the same values the
    // loads read through _readData in the other tests.
    EXPECT_EQ(static_cast<unsigned char>(bytes[RegistersAt]), 0x33);
    EXPECT_EQ(static_cast<unsigned char>(bytes[RegistersAt + 0x0D]), 0x80);
    // Word 0xE8 at its reset value. Word 0xE9, four bytes on, is not checked here.
    EXPECT_EQ(word, 0x1000u);
}

class SimBoardFile : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X's in place and creates the folder with mode 0700. Since
        // C++17, data() gives the writable buffer it needs.
        std::string pattern = (fs::temp_directory_path() / "evm-sim-file-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        // Most tests point EVM_SIM_BOARD_FILE at this path, which does not exist until a load
        // creates it.
        boardFile = folder / "board";
    }
    void TearDown() override
    {
        std::error_code ignored;
        // Owner permissions are restored before removing, so remove_all can enter the folder.
        // Errors are ignored so that cleanup never fails a test.
        fs::permissions(folder, fs::perms::owner_all, ignored);
        fs::remove_all(folder, ignored);
    }
    fs::path folder;
    fs::path boardFile;
};

// ---- other processes on the board ----
//
// A child is this test program started again with EVM_SIM_CHILD naming its part;
// it runs that part on the board file it is given, before any test, and exits:
//   reader  reads the board (0x49 = 0x80, 0x40 = 0x33, word 0xE9 = 0xABCD) until its
//           standard input ends, a byte of progress on standard output every 1024
//           reads; exit 3 and the read on a misread
//   writer  EVM_SIM_CHILD_ARG = k: 200,000 times writes register 0x70 + k and reads it
//           back, writes registers 0x50..0x5F as one burst of one value and reads the
//           burst whole; exit 3 when a write was lost or a burst torn
//   holder  writes 0x49 = 0x5A, takes the board's lock, says "L" and waits for its end
//   read    prints registers 0x49 and 0x4A, read as one transfer (which takes the
//           board's lock); a deadline ends it should the board stall it

constexpr int WriterRounds = 200000;

// The body of a child process. It loads the library under its original name, because this is a
// fresh process with no other load to share globals with. The board file comes from
// EVM_SIM_BOARD_FILE, which Child sets. Exit codes: 10 when the library does not load, 11 when
// _init returns 0, 12 when the holder cannot report, 13 for an unknown part, and 3 for a misread
// or a lost update.
int runChild(const char* part)
{
    void* library = dlopen((binDir + "/Dorvak.dll").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return 10;
    // The three dlsym results are used without a null check.
    auto init = reinterpret_cast<int (*)(int, int*)>(dlsym(library, "_init"));
    auto readData = reinterpret_cast<int (*)(int, int, unsigned char*, int)>(dlsym(library, "_readData"));
    auto writeData = reinterpret_cast<int (*)(int, int, unsigned char*, int)>(dlsym(library, "_writeData"));
    int config[16] = {1, 0x46};
    if (init(0, config) == 0)
        return 11;
    int code = 0;
    const std::string mode = part;
    if (mode == "reader") {
        // Counting from 1 makes the first progress byte come after exactly 1024 reads.
        for (long reads = 1;; ++reads) {
            unsigned char a = 0, b = 0, word[2] = {};
            // The || chain stops at the first failing call, so values not yet read stay 0 in the
            // message.
            if (readData(0, 0x49, &a, 1) != 0 || readData(0, 0x40, &b, 1) != 0 || readData(6, 0xE9, word, 2) != 0 ||
                a != 0x80 || b != 0x33 || word[0] != 0xAB || word[1] != 0xCD) {
                std::fprintf(stderr, "misread at read %ld: 0x49 = 0x%02X, 0x40 = 0x%02X, 0xE9 = 0x%02X%02X\n",
                             reads, a, b, word[0], word[1]);
                code = 3;
                break;
            }
            // Progress goes straight to descriptor 1, unbuffered, so the parent sees each byte the
            // moment it is written.
            if (reads % 1024 == 0) {
                const char progress = '.';
                if (write(1, &progress, 1) != 1)
                    break;
                // A zero timeout makes poll a check, not a wait. The parent never writes to this
                // pipe, so any readiness of standard input means its end, once the parent closes
                // it.
                pollfd input{0, POLLIN, 0};
                if (poll(&input, 1, 0) > 0)
                    break;  // the parent closed our input: done
            }
        }
    } else if (mode == "writer") {
        // Child always sets EVM_SIM_CHILD_ARG; the writer test gives 0, 1 or 2.
        const int k = std::atoi(std::getenv("EVM_SIM_CHILD_ARG"));
        for (int i = 0; i < WriterRounds && code == 0; ++i) {
            // own is i cut to a byte, so it cycles through 0..255, and the last round leaves
            // (200000 - 1) & 0xFF = 0x3F.
            unsigned char own = static_cast<unsigned char>(i), back = 0;
            unsigned char burst[16], seen[16] = {};
            // The writer's number goes in the top three bits and the round's low five bits below.
            // For example, k = 2 and i = 37 give 0x40 | 5 = 0x45. Every write fills all sixteen
            // bytes with one value, so two writes interleaved inside the burst show up as unequal
            // bytes.
            std::memset(burst, (k << 5) | (i & 31), sizeof burst);
            // Register 0x70 + k is written by this writer alone, so reading back anything but own
            // means this write was lost.
            if (writeData(0, 0x70 + k, &own, 1) != 0 || readData(0, 0x70 + k, &back, 1) != 0 || back != own)
                code = 3;
            // 0x50..0x5F is shared by all writers. Only uniformity is checked, since any writer's
            // burst may be the last.
            if (writeData(0, 0x50, burst, 16) != 0 || readData(0, 0x50, seen, 16) != 0 ||
                std::count(seen, seen + 16, seen[0]) != 16)
                code = 3;
            if (code)
                std::fprintf(stderr, "writer %d, round %d: own 0x%02X read back 0x%02X; burst %02X..%02X\n", k, i,
                             own, back, seen[0], seen[15]);
        }
    } else if (mode == "holder") {
        // 0x49 is set to 0x5A before the lock is taken, so the process that reads after this one
        // dies can show it saw the board as it was left.
        unsigned char value = 0x5A;
        writeData(0, 0x49, &value, 1);
        reinterpret_cast<SimTestLockBoardFn>(dlsym(library, "simtest_lock_board"))();
        // The parent blocks in readByte until this byte arrives, so it kills the holder only while
        // the lock is held.
        if (write(1, "L", 1) != 1)
            return 12;
        // pause returns only on a signal; the parent's SIGKILL ends the holder here.
        for (;;)
            pause();
    } else if (mode == "read") {
        alarm(60);  // a stalled board ends this child by its signal, not the suite by its time-out
        unsigned char values[2] = {};
        // Two registers in one call. Its result is the exit status, so "exit 0" means the read
        // succeeded.
        code = readData(0, 0x49, values, 2);
        std::printf("0x%02X 0x%02X\n", values[0], values[1]);
    } else {
        code = 13;
    }
    std::fflush(stdout);
    dlclose(library);  // lets go of the board as a program ending does
    return code;
}

// Runs during static initialisation, before main and so before gtest starts. A process started by
// Child runs its part and leaves by _Exit, which skips static destructors and atexit handlers. The
// value itself is unused.
const int childRun = [] {
    if (const char* part = std::getenv("EVM_SIM_CHILD"))
        std::_Exit(runChild(part));
    return 0;
}();

class Child {
public:
    // Re-runs this test program through /proc/self/exe. Its standard input is a pipe the parent
    // never writes to, so closing it is the signal to stop. Standard output comes back through a
    // second pipe. The environment is built fresh: the three EVM_SIM_ entries first, then every
    // parent variable not starting with EVM_SIM_, so a board file set by a ScopedEnv in the test
    // cannot override the one given here.
    Child(const std::string& part, const fs::path& board, const std::string& argument = "")
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            throw std::runtime_error("pipe");
        std::vector<std::string> variables = {"EVM_SIM_CHILD=" + part, "EVM_SIM_BOARD_FILE=" + board.string(),
                                              "EVM_SIM_CHILD_ARG=" + argument};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "EVM_SIM_", 8) != 0)
                variables.push_back(*e);
        std::vector<char*> envp;
        for (std::string& v : variables)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // The child must not hold the write end of its own input pipe; otherwise closing the
        // parent's end would never bring end of file. The same holds for out[0].
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char self[] = "/proc/self/exe";
        char* argv[] = {self, nullptr};
        const int failed = posix_spawn(&m_pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes the child's ends, so reading m_output meets end of file once the child
        // exits.
        close(in[0]);
        close(out[1]);
        m_input = in[1];
        m_output = out[0];
        if (failed)
            throw std::runtime_error("posix_spawn");
    }
    // Kills and reaps any child not yet waited for, so a test that stops early leaves no process
    // behind. wait() sets m_pid to -1, so a child already reaped is not signalled again.
    ~Child()
    {
        closeInput();
        close(m_output);
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // One byte of the child's standard output; -1 at its end.
    int readByte()
    {
        char c;
        // Blocks until a byte arrives. It gives -1 at end of file or on an error, which in
        // practice means the child has exited.
        return read(m_output, &c, 1) == 1 ? c : -1;
    }
    // The child's next progress after everything it said so far.
    bool freshProgress()
    {
        // The pipe is switched to non-blocking only to discard what is already buffered, then
        // switched back. The blocking read that follows waits for a byte written after the drain,
        // so true shows the child was still reading and reporting after whatever the test did just
        // before. False means the child's output ended.
        char drain[4096];
        const int flags = fcntl(m_output, F_GETFL);
        fcntl(m_output, F_SETFL, flags | O_NONBLOCK);
        while (read(m_output, drain, sizeof drain) > 0) {
        }
        fcntl(m_output, F_SETFL, flags);
        return readByte() >= 0;
    }
    std::string readAll()
    {
        std::string text;
        // Reads until end of file, which comes when the child exits.
        for (int c; (c = readByte()) >= 0;)
            text += static_cast<char>(c);
        return text;
    }
    void closeInput()
    {
        // Setting m_input to -1 lets both the test and the destructor call this without closing a
        // descriptor twice.
        if (m_input >= 0)
            close(m_input);
        m_input = -1;
    }
    // Sends the signal without reaping; wait() collects the status.
    void kill9() { kill(m_pid, SIGKILL); }
    // "exit N" or "killed by signal N (name)".
    std::string wait()
    {
        // Blocks until the child ends. For example, a SIGKILL gives "killed by signal 9 (Killed)",
        // whose name text comes from the C library's strsignal.
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        if (WIFSIGNALED(status))
            return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
        return "exit " + std::to_string(WEXITSTATUS(status));
    }

private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
};

struct EvmctlRun {
    // Stays -1 when evmctl does not finish within 60 seconds or ends abnormally, so such a run
    // never counts as a success.
    int code = -1;
    QString out, err;
};

// Runs evmctl with the inherited environment and EVM_SIM_BOARD_FILE replaced. The optional working
// folder lets a relative board path resolve there. On a timeout it returns the default run, with
// nothing read from the process.
EvmctlRun evmctl(const QStringList& args, const QString& boardFile, const QString& workingFolder = {})
{
    QProcess p;
    if (!workingFolder.isEmpty())
        p.setWorkingDirectory(workingFolder);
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

// A fresh load in this process must report the same board file the test setup gave it. Neither
// default location may appear in that path: runtime/evm-controller/simboard or
// tmp/evm-controller-<uid>/simboard.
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

// Two copies, a and b, stand in for two processes. Each write through one is checked by a read
// through the other.
TEST_F(SimBoardFile, TwoLoadsShareRegistersAndReceiverWordsAndTheFileKeepsThem)
{
    const ScopedEnv env("EVM_SIM_BOARD_FILE", boardFile.string());
    {
        SimInstance a(folder, 1), b(folder, 2);
        ASSERT_NE(a.open(), 0);
        ASSERT_NE(b.open(), 0);
        EXPECT_EQ(a.boardFile(), boardFile.string());
        EXPECT_EQ(b.readByte(0x49), 0x00) << "created with the reset values";
        EXPECT_EQ(b.readByte(0x40), 0x33);

        ASSERT_EQ(a.write(0, 0x49, {0x80}), 0);
        EXPECT_EQ(b.readByte(0x49), 0x80);
        // Two bytes written at 0x5A land in 0x5A and 0x5B, so a burst fills consecutive registers.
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

        // A test's reset is the board's: every load sees the reset values.
        b.reset();
        // After b's reset, a sees 0x49 back at 0, and word 0xE9 at 0x0002 rather than the 0xABCD
        // written before.
        EXPECT_EQ(a.readByte(0x49), 0x00);
        EXPECT_EQ(a.readWord(0xE9), 0x0002);
        ASSERT_NE(b.open(), 0);
        ASSERT_EQ(a.write(0, 0x49, {0x81}), 0);
        ASSERT_EQ(b.write(6, 0xE9, {0xAB, 0xCD}), 0);
    }

    // Both let go: the file keeps the board, in the documented layout.
    const std::string bytes = contents(boardFile);
    // Both loads are gone at the end of the block, so what follows checks the file itself.
    // Register 0x49 is at offset 24 + 9 = 33, and word 0xE9 at 92.
    ASSERT_EQ(bytes.size(), static_cast<size_t>(BoardFileSize));
    EXPECT_EQ(bytes.substr(0, 8), "EVMSIMBD");
    uint32_t version = 0, size = 0, word = 0;
    std::memcpy(&version, bytes.data() + 8, 4);
    std::memcpy(&size, bytes.data() + 12, 4);
    std::memcpy(&word, bytes.data() + WordsAt + 4, 4);
    EXPECT_EQ(version, 2u);
    EXPECT_EQ(size, static_cast<uint32_t>(BoardFileSize));
    EXPECT_EQ(static_cast<unsigned char>(bytes[RegistersAt + 0x49 - 0x40]), 0x81);
    EXPECT_EQ(word, 0xABCDu);

    // The next program finds it there.
    SimInstance later(folder, 3);
    ASSERT_NE(later.open(), 0);
    EXPECT_EQ(later.readByte(0x49), 0x81);
    EXPECT_EQ(later.readWord(0xE9), 0xABCD);
}

TEST_F(SimBoardFile, DeletingTheFileResetsTheBoardForEveryLoadAndAnotherBoardFileBringsItsBoard)
{
    const ScopedEnv env("EVM_SIM_BOARD_FILE", boardFile.string());
    // a and b are loaded before the file is removed; c is loaded after.
    SimInstance a(folder, 1), b(folder, 2);
    ASSERT_NE(a.open(), 0);
    ASSERT_NE(b.open(), 0);
    ASSERT_EQ(a.write(0, 0x49, {0x80}), 0);
    ASSERT_EQ(b.readByte(0x49), 0x80);
    ASSERT_TRUE(fs::remove(boardFile));
    // Removing the file alone does not change what a loaded copy reads.
    EXPECT_EQ(b.readByte(0x49), 0x80) << "a running program keeps its board until another starts";

    // The next program to start makes the file afresh, and the board with it, for everyone.
    SimInstance c(folder, 3);
    ASSERT_NE(c.open(), 0);
    // c's open makes a new file at the reset values. a and b, loaded earlier, read 0 as well: they
    // have moved to the new board at their next call.
    EXPECT_EQ(c.readByte(0x49), 0x00);
    EXPECT_EQ(a.readByte(0x49), 0x00);
    EXPECT_EQ(b.readByte(0x49), 0x00);
    ASSERT_EQ(a.write(0, 0x4A, {0x01}), 0);
    EXPECT_EQ(c.readByte(0x4A), 0x01) << "all on the new board";
    // The file on disk is whole and fresh; the only change so far is register 0x4A, which
    // expectFreshBoardFile does not check.
    expectFreshBoardFile(contents(boardFile));

    // A board file of another board put in its place brings that board, at the next start.
    const fs::path other = folder / "other";
    {
        const ScopedEnv otherEnv("EVM_SIM_BOARD_FILE", other.string());
        // maker builds a second board in another file, with 0x4A = 7.
        SimInstance maker(folder, 4);
        ASSERT_NE(maker.open(), 0);
        ASSERT_EQ(maker.write(0, 0x4A, {0x07}), 0);
    }
    // The rename replaces the file under the running loads. a keeps reading 1 until a new load
    // opens; after d's open, b reads 7 too.
    fs::rename(other, boardFile);
    EXPECT_EQ(a.readByte(0x4A), 0x01);
    SimInstance d(folder, 5);
    ASSERT_NE(d.open(), 0);
    EXPECT_EQ(d.readByte(0x4A), 0x07);
    EXPECT_EQ(b.readByte(0x4A), 0x07);
}

TEST_F(SimBoardFile, AForeignFileIsRefusedAndLeftAsItIsADamagedBoardFileIsMadeAfresh)
{
    std::string notes;
    // About 8.9 KB of plain text, far from the board's size and with no magic.
    for (int i = 0; notes.size() < 8893; ++i)
        notes += "line " + std::to_string(i) + " of someone's notes\n";
    notes.resize(8893);
    std::string versionOne(88, '\0');  // the earlier layout: magic, version 1, size 88, registers
    // Version 1 and size 0x58 = 88 as little-endian fields after the magic, followed by zero
    // bytes.
    std::memcpy(versionOne.data(), "EVMSIMBD\x01\0\0\0\x58\0\0\0", 16);
    std::string good;
    {
        const ScopedEnv env("EVM_SIM_BOARD_FILE", (folder / "good").string());
        SimInstance maker(folder, 0);
        ASSERT_NE(maker.open(), 0);
        ASSERT_EQ(maker.readByte(0x40), 0x33);
        good = contents(folder / "good");
    }
    ASSERT_EQ(good.size(), static_cast<size_t>(BoardFileSize));
    std::string otherVersion = good;
    // The version field changed to 3 and the size field's low byte changed to 90; every other byte
    // is still a good board.
    otherVersion[8] = 3;
    std::string otherSize = good;
    otherSize[12] = 90;
    struct Case {
        const char* what;
        std::string bytes;
        bool foreign;
    } cases[] = {
        {"notes", notes, true},
        {"88 bytes of 0x55", std::string(BoardFileSize, '\x55'), true},
        {"one byte", "x", true},
        {"another magic", "EVMSIMBX" + good.substr(8), true},
        {"empty", "", false},
        {"cut to four bytes", "EVMS", false},
        {"cut to twenty bytes", good.substr(0, 20), false},
        {"the earlier version", versionOne, false},
        {"another version", otherVersion, false},
        {"another size field", otherSize, false},
        {"longer", good + "tail", false},
    };
    int number = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = folder / ("file-" + std::to_string(number));
        putFile(file, c.bytes);
        const ScopedEnv env("EVM_SIM_BOARD_FILE", file.string());
        {
            SimInstance sim(folder, number++);
            // Capture starts after the copy is loaded but before open, since the library looks at
            // the file only at its first call; any message comes then.
            testing::internal::CaptureStderr();
            // Whatever the file, the load opens and reads the reset values from a board, either
            // the file's or one of its own.
            ASSERT_NE(sim.open(), 0);
            EXPECT_EQ(sim.readByte(0x40), 0x33);
            EXPECT_EQ(sim.readByte(0x4D), 0x80);
            EXPECT_EQ(sim.readWord(0xE8), 0x1000);
            ASSERT_EQ(sim.write(0, 0x49, {0x80}), 0);
            const std::string said = testing::internal::GetCapturedStderr();
            if (c.foreign) {
                EXPECT_EQ(sim.boardFile(), "");
                EXPECT_NE(said.find("cannot use the board file " + file.string() + ": it is not a board file"),
                          std::string::npos)
                    << said;
            } else {
                EXPECT_EQ(sim.boardFile(), file.string());
                EXPECT_EQ(said, "");
            }
        }
        if (c.foreign)
            EXPECT_EQ(contents(file), c.bytes) << "byte for byte as it was";
        else
            expectFreshBoardFile(contents(file).replace(RegistersAt + 0x09, 1, 1, '\0'));
    }

    // The same through evmctl: it reads its own board and says why; the notes stay.
    const fs::path notesFile = folder / "notes.txt";
    putFile(notesFile, notes);
    // evmctl gets the same treatment: it exits 0, reads 0x33 from a board of its own, and names
    // the refused file on its error output.
    const EvmctlRun run = evmctl({"read", "0x40"}, QString::fromStdString(notesFile.string()));
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "0x40, 0x33\n");
    EXPECT_TRUE(run.err.contains(QString::fromStdString(notesFile.string()))) << run.err.toStdString();
    EXPECT_EQ(contents(notesFile), notes);
}

TEST_F(SimBoardFile, UnusableFileGivesABoardOfTheProcesssOwnSaidOnce)
{
    const fs::path fifo = folder / "fifo";
    // The FIFO is given mode 0600. Opening it blocks without a reader, so the library must see
    // that it is not a regular file without waiting on it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(folder / "dir");
    struct Case {
        const char* what;
        std::string path;
        const char* says;
    } cases[] = {
        {"a folder", (folder / "dir").string(), "cannot open it"},
        {"a FIFO", fifo.string(), "not a regular file"},
        {"in a missing folder", (folder / "none" / "board").string(), "cannot open its folder"},
        {"a folder's name", (folder / "dir").string() + "/", "does not name a file"},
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
        // The first and the last occurrence must coincide, so the phrase appears at most once on
        // standard error.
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
    // Unset, so the default location is chosen from XDG_RUNTIME_DIR or TMPDIR.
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
        // The folder the load creates must be the owner's alone: mode 0700 exactly.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    int number = 2;
    // Unset, empty, and a relative XDG_RUNTIME_DIR all fall back to TMPDIR, in a folder named with
    // the effective user id.
    for (const char* runtimeValue : {static_cast<const char*>(nullptr), "", "relative/run"}) {
        SCOPED_TRACE(runtimeValue ? runtimeValue : "unset");
        const ScopedEnv xdg("XDG_RUNTIME_DIR",
                            runtimeValue ? std::optional<std::string>(runtimeValue) : std::nullopt);
        const ScopedEnv tmp("TMPDIR", temporary.string());
        SimInstance sim(folder, number++);
        ASSERT_NE(sim.open(), 0);
        EXPECT_EQ(sim.boardFile(), (temporary / ("evm-controller-" + uid) / "simboard").string());
    }

    // A folder others may enter or write, another's folder, or a link is refused.
    const fs::path shared = temporary / ("evm-controller-" + uid);
    fs::remove_all(shared);
    // chmod runs after creation because the creation mode passes through the umask. chmod sets
    // bits such as 01777 exactly. shared is captured by reference and outlives the cases.
    auto folderOfMode = [&](mode_t mode) {
        return [&, mode] {
            fs::create_directory(shared);
            chmod(shared.c_str(), mode);
        };
    };
    struct Case {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"mode 0755", folderOfMode(0755)},
        {"mode 0750, its group may enter", folderOfMode(0750)},
        {"mode 0770, its group may write", folderOfMode(0770)},
        {"mode 0730, its group may write", folderOfMode(0730)},
        {"mode 0703, others may write", folderOfMode(0703)},
        {"mode 1777", folderOfMode(01777)},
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
        std::error_code ignoredError;
        // The error_code form is used because in the "a file" case the path runs through a regular
        // file, and checking it would otherwise throw.
        EXPECT_FALSE(fs::exists(shared / "simboard", ignoredError)) << "nothing is made there";
    }
    // The library must not have followed the link and created the board in the target folder.
    EXPECT_FALSE(fs::exists(folder / "elsewhere" / "simboard")) << "nothing is made through the link";
}

TEST_F(SimBoardFile, AChosenFolderOthersMayWriteIsRefusedUnlessStickyAndThereLinksAreNotFollowed)
{
    // An empty file owned by the test, used as a link target; it must stay empty.
    const fs::path empty = folder / "someones-empty-file";
    putFile(empty, "");
    struct Case {
        const char* what;
        mode_t folderMode;
        std::function<void(const fs::path& file)> plant;
        const char* says;  // null: the board is made there
    } cases[] = {
        {"mode 0770, its group may write", 0770, nullptr, "may be written by others"},
        {"mode 0720, its group may write", 0720, nullptr, "may be written by others"},
        {"mode 0777, anyone may write", 0777, nullptr, "may be written by others"},
        {"mode 0702, anyone may write", 0702, nullptr, "may be written by others"},
        {"mode 0755, only ours to write", 0755, nullptr, nullptr},
        {"mode 1777, sticky like /tmp", 01777, nullptr, nullptr},
        {"a link to an empty file, in a sticky folder", 01777,
         [&](const fs::path& file) { fs::create_symlink(empty, file); }, "symbolic link"},
        {"a link to nowhere, in a sticky folder", 01777,
         [&](const fs::path& file) { fs::create_symlink(folder / "nowhere", file); }, "symbolic link"},
        {"a link to an empty file, in a group-writable sticky folder", 01770,
         [&](const fs::path& file) { fs::create_symlink(empty, file); }, "symbolic link"},
    };
    int number = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path place = folder / ("place-" + std::to_string(number));
        fs::create_directory(place);
        // chmod rather than a creation mode, so the umask cannot clear the bits under test.
        ASSERT_EQ(chmod(place.c_str(), c.folderMode), 0);
        const fs::path file = place / "board";
        if (c.plant)
            c.plant(file);
        const ScopedEnv env("EVM_SIM_BOARD_FILE", file.string());
        {
            SimInstance sim(folder, number++);
            testing::internal::CaptureStderr();
            ASSERT_NE(sim.open(), 0);
            EXPECT_EQ(sim.readByte(0x40), 0x33);
            ASSERT_EQ(sim.write(0, 0x49, {0x80}), 0);
            const std::string said = testing::internal::GetCapturedStderr();
            EXPECT_EQ(sim.boardFile(), c.says ? "" : file.string());
            if (c.says) {
                EXPECT_NE(said.find("cannot use the board file " + file.string()), std::string::npos) << said;
                EXPECT_NE(said.find(c.says), std::string::npos) << said;
            } else {
                EXPECT_EQ(said, "");
            }
        }
        if (c.says) {
            std::error_code ignored;
            // A refused case leaves the folder empty when nothing was planted, and holds only the
            // planted link otherwise.
            EXPECT_EQ(fs::directory_iterator(place, ignored) == fs::directory_iterator(), !c.plant)
                << "nothing is made there";
        } else {
            // An accepted case made a whole board file there.
            EXPECT_EQ(contents(file).size(), static_cast<size_t>(BoardFileSize));
        }
    }
    EXPECT_EQ(contents(empty), "") << "never written through a link";
    EXPECT_FALSE(fs::exists(folder / "nowhere")) << "never made through a link";

    // In a folder of the user's alone, a link is the user's own choice and is followed.
    const fs::path mine = folder / "mine";
    fs::create_directory(mine);
    chmod(mine.c_str(), 0700);
    putFile(mine / "target", "");
    fs::create_symlink(mine / "target", mine / "board");
    const ScopedEnv env("EVM_SIM_BOARD_FILE", (mine / "board").string());
    {
        SimInstance sim(folder, number++);
        ASSERT_NE(sim.open(), 0);
        EXPECT_EQ(sim.boardFile(), (mine / "board").string());
    }
    expectFreshBoardFile(contents(mine / "target"));

    // A file of another user's is never taken, wherever it is.
    if (geteuid() == 0) {
        const fs::path place = folder / "sticky-with-anothers-file";
        fs::create_directory(place);
        chmod(place.c_str(), 01777);
        putFile(place / "board", "");
        ASSERT_EQ(chown((place / "board").c_str(), 65534, 65534), 0);
        const ScopedEnv other("EVM_SIM_BOARD_FILE", (place / "board").string());
        SimInstance sim(folder, number++);
        testing::internal::CaptureStderr();
        ASSERT_NE(sim.open(), 0);
        EXPECT_EQ(sim.boardFile(), "");
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("belongs to another user"), std::string::npos) << said;
        EXPECT_EQ(contents(place / "board"), "");
    }
}

TEST_F(SimBoardFile, AReaderNeitherFaultsNorMisreadsWhateverAnotherProcessDoesToTheFile)
{
    // The child reads this board file, and its expected values are set here. 0x40 is already 0x33
    // at reset.
    const ScopedEnv env("EVM_SIM_BOARD_FILE", boardFile.string());
    SimInstance setup(folder, 1);
    ASSERT_NE(setup.open(), 0);
    ASSERT_EQ(setup.write(0, 0x49, {0x80}), 0);
    ASSERT_EQ(setup.write(6, 0xE9, {0xAB, 0xCD}), 0);

    Child reader("reader", boardFile);
    // The reader must report progress before any mutation; otherwise its exit is shown.
    ASSERT_TRUE(reader.freshProgress()) << reader.wait();
    const std::string notes = "someone's notes, not a board\n";
    struct Mutation {
        const char* what;
        std::function<void()> apply;
    } mutations[] = {
        {"emptied", [&] { putFile(boardFile, ""); }},
        {"cut to four bytes",
         [&] {
             if (truncate(boardFile.c_str(), 4) != 0)
                 putFile(boardFile, "EVMS");
         }},
        {"overwritten in place",
         [&] {
             // O_CREAT makes the overwrite work whether or not the file still exists.
             const int fd = ::open(boardFile.c_str(), O_WRONLY | O_CREAT, 0600);
             const std::string junk(BoardFileSize, '\x77');
             EXPECT_EQ(pwrite(fd, junk.data(), junk.size(), 0), static_cast<ssize_t>(junk.size()));
             close(fd);
         }},
        {"deleted", [&] { fs::remove(boardFile); }},
        {"replaced by another file",
         [&] {
             putFile(folder / "aside", notes);
             fs::rename(folder / "aside", boardFile);
         }},
    };
    // Each mutation runs 40 times in a row, and after each one the reader must go on reporting.
    for (const Mutation& m : mutations) {
        SCOPED_TRACE(m.what);
        for (int round = 0; round < 40; ++round) {
            m.apply();
            ASSERT_TRUE(reader.freshProgress()) << "the reader read on after it: " << reader.wait();
        }
    }
    reader.closeInput();
    const std::string ended = reader.wait();
    // Exit 0 means the reader stopped because its input closed, not because it faulted or misread.
    EXPECT_EQ(ended, "exit 0") << "a fault ends it by signal 7 (SIGBUS), a misread with exit 3";

    // The board itself went on; the foreign file now in its place is never written.
    EXPECT_EQ(setup.readByte(0x49), 0x80);
    EXPECT_EQ(contents(boardFile), notes);
}

TEST_F(SimBoardFile, WritersInSeveralProcessesLoseNoUpdateAndTearNoBurst)
{
    const ScopedEnv env("EVM_SIM_BOARD_FILE", boardFile.string());
    // watcher keeps a load open for the whole run and reads the final state after every writer has
    // exited.
    SimInstance watcher(folder, 1);
    ASSERT_NE(watcher.open(), 0);
    std::vector<std::unique_ptr<Child>> writers;
    for (int k = 0; k < 3; ++k)
        writers.push_back(std::make_unique<Child>("writer", boardFile, std::to_string(k)));
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(writers[k]->wait(), "exit 0") << "writer " << k;
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(watcher.readByte(0x70 + k), (WriterRounds - 1) & 0xFF) << "writer " << k << "'s last write";
    unsigned char burst[16] = {};
    ASSERT_EQ(watcher.read(0, 0x50, burst, 16), 0);
    // The burst region must hold one value throughout, whichever writer wrote it last.
    EXPECT_EQ(std::count(burst, burst + 16, burst[0]), 16);
}

TEST_F(SimBoardFile, EachCallWaitsForTheBoardsLock)
{
    // One load holds the board's lock as another process in a transfer of several
    // registers would; such a read started meanwhile must see what was written
    // under the lock, not before it.
    const ScopedEnv env("EVM_SIM_BOARD_FILE", boardFile.string());
    // Two copies in one process stand in for two processes; the call itself runs on a thread.
    SimInstance holder(folder, 1), reader(folder, 2);
    ASSERT_NE(holder.open(), 0);
    ASSERT_NE(reader.open(), 0);
    // 0xEE is the value a read would return if it ran before the holder's write.
    ASSERT_EQ(reader.write(0, 0x50, {0xEE}), 0);
    holder.lock();
    std::atomic<bool> started{false};
    // seen is written by the thread and read only after join, which orders the two.
    int seen = -1;
    std::thread call([&] {
        started = true;
        unsigned char two[2] = {};
        seen = reader.read(0, 0x50, two, 2) == 0 ? two[0] : -1;
    });
    // Waits only until the thread has begun; the read inside it may still be blocking on the lock.
    while (!started)
        std::this_thread::yield();
    // poke writes while the lock is held, so a read that waits for the lock sees 0x11.
    holder.poke(0, 0x50, 0x11);
    holder.unlock();
    call.join();
    EXPECT_EQ(seen, 0x11);
}

TEST_F(SimBoardFile, AProcessThatDiesHoldingTheBoardStallsNobody)
{
    const ScopedEnv env("EVM_SIM_BOARD_FILE", boardFile.string());
    SimInstance survivor(folder, 1);
    ASSERT_NE(survivor.open(), 0);
    // The holder reports "L" only after it has written 0x49 and taken the lock.
    Child holder("holder", boardFile);
    ASSERT_EQ(holder.readByte(), 'L') << holder.wait();
    // SIGKILL gives the holder no chance to run any cleanup of its own.
    holder.kill9();
    EXPECT_EQ(holder.wait(), "killed by signal 9 (Killed)");

    Child next("read", boardFile);
    // The two-register read finishes with 0x49 as the holder left it and 0x4A still at 0.
    EXPECT_EQ(next.readAll(), "0x5A 0x00\n");
    ASSERT_EQ(next.wait(), "exit 0") << "killed by SIGALRM (14): the board stalled it";
    EXPECT_EQ(survivor.readByte(0x49), 0x5A);
    // The survivor's own load can still write two registers in one call after the holder's death.
    ASSERT_EQ(survivor.write(0, 0x49, {0x11, 0x22}), 0);
    EXPECT_EQ(survivor.readByte(0x4A), 0x22);
}

TEST_F(SimBoardFile, EvmctlWriteThenReadInAnotherProcessAgree)
{
    const QString file = QString::fromStdString(boardFile.string());
    // Each evmctl call is a separate process. The read must find what the write left in the file,
    // with nothing on its error output.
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
    // A write from a load in this test program must be read back by a later evmctl.
    ASSERT_EQ(sim.write(0, 0x4A, {0x40}), 0);
    EXPECT_EQ(evmctl({"read", "0x4A"}, file).out, "0x4A, 0x40\n");

    // A relative path names the file in the folder the program started in.
    const QString here = QString::fromStdString(folder.string());
    // "relative-board" resolves against the working folder given, so the file lands at
    // folder/relative-board.
    ASSERT_EQ(evmctl({"write", "0x4B", "0x21"}, "relative-board", here).code, 0);
    EXPECT_EQ(evmctl({"read", "0x4B"}, QString::fromStdString((folder / "relative-board").string())).out,
              "0x4B, 0x21\n");

    // Another board file is another board.
    EXPECT_EQ(evmctl({"read", "0x49"}, QString::fromStdString((folder / "other").string())).out, "0x49, 0x00\n");
}
