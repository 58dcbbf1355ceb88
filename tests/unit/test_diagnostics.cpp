// The diagnostics reach standard error through Qt's own message handler: warnings
// by default, the rest once the usual rules switch them on. Standard error is
// captured at its file descriptor, so what is checked is what a terminal shows.
#include "CoreTestBoard.h"
#include "core/BoardSession.h"
#include "core/RegisterFiles.h"
#include "core/ScriptRunner.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Everything written to file descriptor 2 while `action` runs.
std::string StandardErrorOf(const std::function<void()>& action)
{
    // Flushing first keeps earlier buffered text out of the capture. The flush after the action
    // pushes the action's buffered text into the file before fd 2 is restored.
    std::fflush(stderr);
    char path[] = "/tmp/evm-stderr-XXXXXX";
    // mkstemp replaces the XXXXXX in `path` with a unique name and returns an open descriptor.
    const int capture = mkstemp(path);
    // Duplicating fd 2 before dup2 keeps the real standard error, so it can be put back
    // afterwards.
    const int saved = dup(2);
    dup2(capture, 2);
    action();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    char buffer[4096];
    // fd 2 and `capture` shared one file offset, which the writes left at the end, so reading must
    // seek back to the start.
    lseek(capture, 0, SEEK_SET);
    for (ssize_t n; (n = read(capture, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(capture);
    // The name is removed once read, so no file stays in /tmp.
    unlink(path);
    return text;
}

struct Row {
    const char* what;
    const char* rules;  // nullptr: Qt's defaults
    std::function<void(evm::BoardSession&, CoreTestBoard&, const QString& folder)> action;
    // Each piece must appear somewhere in the captured text; the pieces are checked one by one,
    // not as a single whole line.
    std::vector<std::string> expected;  // pieces of the one line
};

class Diagnostics : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_EQ(session.load(QString::fromStdString(CoreTestBoard::folder())), evm::BoardSession::LoadResult::Loaded);
        ASSERT_TRUE(session.open());
        session.setWritesSuppressed(false);
        board.clearTrace();
    }
    // Clearing the rules after each test keeps one row's switches from reaching later tests.
    void TearDown() override { QLoggingCategory::setFilterRules(QString()); }

    void check(const Row& row)
    {
        SCOPED_TRACE(row.what);
        // A null rule string restores Qt's default filtering, under which only warnings and above
        // show.
        QLoggingCategory::setFilterRules(row.rules ? QString::fromLatin1(row.rules) : QString());
        const std::string err = StandardErrorOf([&] { row.action(session, board, folder.path()); });
        for (const std::string& piece : row.expected)
            EXPECT_NE(err.find(piece), std::string::npos) << "missing \"" << piece << "\" in:\n" << err;
    }

    QTemporaryDir folder;
    CoreTestBoard board;
    evm::BoardSession session;
};

// The codes are shown as hex, four digits at least: 0x12 appears as 0x0012, and -1 appears in full
// as 0xFFFFFFFF. The receiver write names device 6 and register 0xE8.
TEST_F(Diagnostics, BoardLinesNameTheRegisterAndTheCode)
{
    const Row rows[] = {
        {"failed codec write", nullptr,
         [](evm::BoardSession& s, CoreTestBoard& b, const QString&) {
             b.force(SIM_CALL_WRITE, 0x12, 1);
             s.writeRegister(0x49, 0x80);
         },
         {"evm.board: write of device 0 register 0x49 failed with code 0x0012: Communication error: WRERR0012\n"}},
        {"failed codec read", nullptr,
         [](evm::BoardSession& s, CoreTestBoard& b, const QString&) {
             b.force(SIM_CALL_READ, -1, 1);
             s.readRegister(0x4D);
         },
         {"evm.board: read of device 0 register 0x4D failed with code 0xFFFFFFFF: Communication error: RDERRFFFFFFFF\n"}},
        {"failed receiver write", nullptr,
         [](evm::BoardSession& s, CoreTestBoard& b, const QString&) {
             b.force(SIM_CALL_WRITE, 0x7, 1);
             s.writeReceiverWord(0xE8, 0x1000);
         },
         {"evm.board: write of device 6 register 0xE8 failed with code 0x0007: Communication error: WRERR0007C\n"}},
        {"a failing library file", nullptr,
         [](evm::BoardSession& s, CoreTestBoard&, const QString& folder) {
             // Writes a non-library file named Dorvak.dll into the temporary folder. A second
             // session, separate from the fixture's, fails to load it and must warn with the
             // file's name.
             QFile junk(folder + QStringLiteral("/Dorvak.dll"));
             ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
             junk.write("not a shared object");
             junk.close();
             evm::BoardSession other;
             EXPECT_NE(other.load(folder), evm::BoardSession::LoadResult::Loaded);
             (void)s;
         },
         {"evm.board: ", "Dorvak.dll"}},
    };
    for (const Row& row : rows)
        check(row);
}

TEST_F(Diagnostics, ScriptStopsNameTheFileAndTheLine)
{
    // Writes the text to run.csv in the temporary folder and runs it with no callbacks.
    auto runLines = [](const char* text) {
        return [text](evm::BoardSession& s, CoreTestBoard&, const QString& folder) {
            const QString path = folder + QStringLiteral("/run.csv");
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(text);
            file.close();
            evm::RunScriptFile(s, path, {});
        };
    };
    const Row rows[] = {
        {"bad record", nullptr, runLines("0x49, 0x80\r\n0x40, 0x1G\r\n"),
         {"evm.script: ", "/run.csv:2: Invalid record was found on the Register setting file.\n"}},
        {"bad data", nullptr, runLines("0x40, 0x100\n"), {"/run.csv:1: Invalid register data!\n"}},
        {"bad pause", nullptr, runLines("0x40, 1\n0x41, 2\nsleep\n"), {"/run.csv:3: Invalid sleep time.\n"}},
        {"missing file", nullptr,
         [](evm::BoardSession& s, CoreTestBoard&, const QString& folder) {
             evm::RunScriptFile(s, folder + QStringLiteral("/none.csv"), {});
         },
         {"evm.script: ", "/none.csv:0: File not exist.\n"}},
    };
    for (const Row& row : rows)
        check(row);
}

TEST_F(Diagnostics, SavesAreLoggedWithTheirPathOnceSwitchedOn)
{
    auto save = [](const char* name) {
        return [name](evm::BoardSession&, CoreTestBoard&, const QString& folder) {
            evm::SaveFileAtomically(folder + QLatin1Char('/') + QLatin1String(name), "0x40, 0x00\r\n");
        };
    };
    // The saved line appears only once the info rule is on; 12 bytes is the length of "0x40,
    // 0x00\r\n". A failed save is a warning, so it shows under the default rules.
    const Row rows[] = {
        {"save with the info rule", "evm.file.info=true", save("snap.csv"), {"evm.file: saved \"", "/snap.csv\" (12 bytes)\n"}},
        {"a failed save is a warning", nullptr, save("no/such/folder.csv"),
         {"evm.file: Cannot create file \"", "/no/such/folder.csv\""}},
    };
    for (const Row& row : rows)
        check(row);
    // Without the rule a good save stays quiet.
    const std::string quiet = StandardErrorOf([&] { save("quiet.csv")(session, board, folder.path()); });
    EXPECT_EQ(quiet.find("evm.file"), std::string::npos) << quiet;
}

}  // namespace
