// The user's board choice: option, variable, settings file and their precedence,
// clear messages for bad values, and nothing changed without a choice.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/BoardChoice.h"

namespace {

using evm::BoardChoiceSource;
using evm::BoardKind;

// The program folder passed to every resolve; board names expand under it, as the expected paths
// show.
const std::string Folder = "/opt/evm/lib";

// Each test reads variables from the env map instead of the process environment, and reads its
// settings file from a temporary folder.
class BoardChoiceTest : public testing::Test {
protected:
    // The settings file under a private XDG_CONFIG_HOME.
    void settings(const std::string& text)
    {
        const std::string folder = config() + "/evm-controller";
        std::filesystem::create_directories(folder);
        // Writes the text as board.conf after creating the folder; the temporary stream is flushed
        // and closed at the end of the statement.
        std::ofstream(folder + "/board.conf") << text;
    }
    std::string config() const { return dir.path().toStdString() + "/config"; }
    evm::BoardChoice resolve(const std::string& explicitChoice = {}, std::string folder = Folder)
    {
        // The lookup answers from env; a missing key gives null, as getenv does for an unset
        // variable.
        return evm::ResolveBoardChoice(explicitChoice, folder, [this](const char* name) -> const char* {
            const auto it = env.find(name);
            return it == env.end() ? nullptr : it->second.c_str();
        });
    }

    QTemporaryDir dir;
    // HOME is fixed so that a ~ in a settings path expands to a known folder.
    std::map<std::string, std::string> env{{"HOME", "/home/tester"}};
    // Points XDG_CONFIG_HOME at the temporary config folder, so no real user settings are read.
    void SetUp() override { env["XDG_CONFIG_HOME"] = config(); }
};

TEST_F(BoardChoiceTest, WithoutAnyChoiceTheUsualSearchStays)
{
    const evm::BoardChoice none = resolve();
    EXPECT_EQ(none.source, BoardChoiceSource::None);
    EXPECT_EQ(none.kind, BoardKind::Searched);
    EXPECT_TRUE(none.path.empty());
    EXPECT_TRUE(none.error.empty());
    EXPECT_FALSE(none.settingsFileRead);
    // The settings file's path is reported even when there was no file to read.
    EXPECT_EQ(none.settingsFile, config() + "/evm-controller/board.conf");

    // A settings file with the hardware settings alone chooses nothing either.
    settings("EVM_I2C_DEVICE=/dev/i2c-3\n");
    // The file's other settings are still collected while the board is still searched.
    const evm::BoardChoice settingsOnly = resolve();
    EXPECT_EQ(settingsOnly.source, BoardChoiceSource::None);
    EXPECT_TRUE(settingsOnly.path.empty());
    ASSERT_EQ(settingsOnly.settings.size(), 1u);
    EXPECT_EQ(settingsOnly.settings[0].value, "/dev/i2c-3");
}

TEST_F(BoardChoiceTest, EachFormNamesItsLibrary)
{
    // The cases show the rules. Names resolve under Folder: sim gives Folder/Dorvak.dll, while
    // hardware and remote give subfolders. A path naming the program's own hardware library counts
    // as Hardware, and any other path as File. The option is kept as typed even when relative,
    // while ~ in the file is expanded with HOME and the quotes and spaces around = are dropped.
    const struct {
        const char* what;
        const char* option;    // explicit choice, or null
        const char* variable;  // EVM_BOARD_LIBRARY, or null
        const char* file;      // settings file text, or null
        BoardChoiceSource source;
        BoardKind kind;
        std::string path;
    } cases[] = {
        {"option sim", "sim", nullptr, nullptr, BoardChoiceSource::Explicit, BoardKind::Simulated,
         Folder + "/Dorvak.dll"},
        {"option hardware", "hardware", nullptr, nullptr, BoardChoiceSource::Explicit, BoardKind::Hardware,
         Folder + "/hardware/Dorvak.dll"},
        {"option remote", "remote", nullptr, nullptr, BoardChoiceSource::Explicit, BoardKind::Remote,
         Folder + "/remote/Dorvak.dll"},
        {"option relative path as typed", "boards/my.so", nullptr, nullptr, BoardChoiceSource::Explicit,
         BoardKind::File, "boards/my.so"},
        {"variable name", nullptr, "hardware", nullptr, BoardChoiceSource::Environment, BoardKind::Hardware,
         Folder + "/hardware/Dorvak.dll"},
        {"variable path of the program's own hardware library", nullptr, "/opt/evm/lib/hardware/Dorvak.dll", nullptr,
         BoardChoiceSource::Environment, BoardKind::Hardware, Folder + "/hardware/Dorvak.dll"},
        {"variable other file", nullptr, "/srv/boards/x.so", nullptr, BoardChoiceSource::Environment, BoardKind::File,
         "/srv/boards/x.so"},
        {"file name", nullptr, nullptr, "EVM_BOARD_LIBRARY=remote\n", BoardChoiceSource::SettingsFile,
         BoardKind::Remote, Folder + "/remote/Dorvak.dll"},
        {"file path under home", nullptr, nullptr, "EVM_BOARD_LIBRARY = \"~/boards/x.so\"\n",
         BoardChoiceSource::SettingsFile, BoardKind::File, "/home/tester/boards/x.so"},
        // Precedence: option > variable > file.
        {"option beats variable and file", "sim", "hardware", "EVM_BOARD_LIBRARY=remote\n", BoardChoiceSource::Explicit,
         BoardKind::Simulated, Folder + "/Dorvak.dll"},
        {"variable beats file", nullptr, "hardware", "EVM_BOARD_LIBRARY=remote\n", BoardChoiceSource::Environment,
         BoardKind::Hardware, Folder + "/hardware/Dorvak.dll"},
    };
    // Each case clears the variable and the config folder first, so nothing carries over from the
    // previous case; an empty option means no explicit choice.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        env.erase(evm::BoardLibraryVariable);
        if (c.variable) env[evm::BoardLibraryVariable] = c.variable;
        std::filesystem::remove_all(config());
        if (c.file) settings(c.file);
        const evm::BoardChoice choice = resolve(c.option ? c.option : "");
        EXPECT_EQ(choice.error, "");
        EXPECT_EQ(choice.source, c.source);
        EXPECT_EQ(choice.kind, c.kind);
        EXPECT_EQ(choice.path, c.path);
    }
}

TEST_F(BoardChoiceTest, BadValuesAreRefusedWithTheirPlace)
{
    // Each case lists fragments the error must contain, so the message must name where the value
    // came from as well as what is wrong with it.
    const struct {
        const char* what;
        const char* option;
        const char* variable;
        const char* file;
        std::vector<std::string> said;  // parts of the message
    } cases[] = {
        {"misspelt name in the variable",
         nullptr,
         "hardwre",
         nullptr,
         {"EVM_BOARD_LIBRARY=hardwre", "unknown board 'hardwre'", "sim, hardware, remote"}},
        {"relative path in the variable",
         nullptr,
         "lib/Dorvak.dll",
         nullptr,
         {"EVM_BOARD_LIBRARY=lib/Dorvak.dll", "is not absolute"}},
        {"empty variable", nullptr, "", nullptr, {"EVM_BOARD_LIBRARY=", "empty"}},
        {"misspelt name in the file",
         nullptr,
         nullptr,
         "\n# mine\nEVM_BOARD_LIBRARY=Sim\n",
         {"/evm-controller/board.conf: EVM_BOARD_LIBRARY=Sim", "unknown board 'Sim'"}},
        {"relative path in the file", nullptr, nullptr, "EVM_BOARD_LIBRARY=boards/x.so\n", {"is not absolute"}},
        {"misspelt option", "hardwre", nullptr, nullptr, {"unknown board 'hardwre'"}},
        {"a bad variable is not passed over for the file",
         nullptr,
         "hardwre",
         "EVM_BOARD_LIBRARY=sim\n",
         {"EVM_BOARD_LIBRARY=hardwre"}},
    };
    // The last case shows that a bad value from a higher-ranked place is reported, not skipped in
    // favour of the file's valid sim.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        env.erase(evm::BoardLibraryVariable);
        if (c.variable) env[evm::BoardLibraryVariable] = c.variable;
        std::filesystem::remove_all(config());
        if (c.file) settings(c.file);
        const evm::BoardChoice choice = resolve(c.option ? c.option : "");
        // Every refusal leaves the path empty, so nothing can be loaded from it.
        EXPECT_TRUE(choice.path.empty()) << choice.path;
        for (const std::string& part : c.said)
            EXPECT_NE(choice.error.find(part), std::string::npos) << "'" << part << "' not in: " << choice.error;
    }
    // A name needs the program's folder; the current folder never stands in for it.
    env[evm::BoardLibraryVariable] = "sim";
    const evm::BoardChoice noFolder = resolve({}, "");
    EXPECT_TRUE(noFolder.path.empty());
    EXPECT_NE(noFolder.error.find("folder is unknown"), std::string::npos) << noFolder.error;
}

TEST_F(BoardChoiceTest, SettingsFileLines)
{
    const evm::ParsedBoardSettings parsed = evm::ParseBoardSettings(
        "# hardware on the bench\n"
        "\n"
        "  EVM_I2C_DEVICE = /dev/i2c-3  \r\n"
        "EVM_CODEC_ADDRESS='0x1A'\n"
        "LD_PRELOAD=/tmp/evil.so\n"
        "just words\n"
        "EVM_I2C_DEVICE=/dev/i2c-4\n"
        "EVM_BOARD_SERVER=\n",
        "board.conf");
    // The repeated EVM_I2C_DEVICE takes the place of its first appearance, ahead of
    // EVM_CODEC_ADDRESS, so three entries remain.
    ASSERT_EQ(parsed.values.size(), 3u);
    EXPECT_EQ(parsed.values[0].name, "EVM_I2C_DEVICE");
    EXPECT_EQ(parsed.values[0].value, "/dev/i2c-4") << "the last of a repeated key holds";
    EXPECT_EQ(parsed.values[1].name, "EVM_CODEC_ADDRESS");
    EXPECT_EQ(parsed.values[1].value, "0x1A");
    EXPECT_EQ(parsed.values[2].name, "EVM_BOARD_SERVER");
    EXPECT_EQ(parsed.values[2].value, "") << "an empty value is kept for the library to judge";
    ASSERT_EQ(parsed.problems.size(), 2u);
    EXPECT_EQ(parsed.problems[0], "board.conf:5: unknown setting 'LD_PRELOAD'");
    EXPECT_EQ(parsed.problems[1], "board.conf:6: not a KEY=VALUE line");
}

TEST_F(BoardChoiceTest, SettingsFileIsFoundTheXdgWay)
{
    const struct {
        const char* xdg;
        const char* home;
        std::string path;
    } cases[] = {
        {"/cfg", "/home/a", "/cfg/evm-controller/board.conf"},
        {nullptr, "/home/a", "/home/a/.config/evm-controller/board.conf"},
        {"relative/cfg", "/home/a", "/home/a/.config/evm-controller/board.conf"},
        {"", "/home/a", "/home/a/.config/evm-controller/board.conf"},
        {nullptr, nullptr, ""},
    };
    // An absolute XDG_CONFIG_HOME is used as it is; an unset, empty or relative one falls back to
    // HOME/.config; with neither variable set the path is empty.
    for (const auto& c : cases) {
        std::map<std::string, std::string> vars;
        if (c.xdg) vars["XDG_CONFIG_HOME"] = c.xdg;
        if (c.home) vars["HOME"] = c.home;
        EXPECT_EQ(evm::BoardSettingsPath([&](const char* name) -> const char* {
                      const auto it = vars.find(name);
                      return it == vars.end() ? nullptr : it->second.c_str();
                  }),
                  c.path);
    }
}

TEST_F(BoardChoiceTest, TheEnvironmentOverridesEachKeyOfTheFile)
{
    settings("EVM_SPI_MODE=3\nEVM_SPI_SPEED_HZ=500000\n");
    // ApplyBoardSettings works on the real process environment, unlike resolve. A variable already
    // set keeps its value, and only the names the call set are returned: here EVM_SPI_SPEED_HZ,
    // not EVM_SPI_MODE.
    setenv("EVM_SPI_MODE", "1", 1);
    unsetenv("EVM_SPI_SPEED_HZ");
    const evm::BoardChoice choice = resolve();
    const std::vector<std::string> set = evm::ApplyBoardSettings(choice);
    EXPECT_EQ(set, std::vector<std::string>{"EVM_SPI_SPEED_HZ"});
    EXPECT_STREQ(std::getenv("EVM_SPI_MODE"), "1");
    EXPECT_STREQ(std::getenv("EVM_SPI_SPEED_HZ"), "500000");
    // Clearing both stops them from reaching later tests in the same process.
    unsetenv("EVM_SPI_MODE");
    unsetenv("EVM_SPI_SPEED_HZ");
}

// Against the real libraries of the build folder.
TEST_F(BoardChoiceTest, LoadingFollowsTheChoiceAndNothingElse)
{
    // EVM_BIN_DIR is the build's output folder, where these runs expect the program's board
    // libraries.
    const QString folder = QStringLiteral(EVM_BIN_DIR);
    evm::BoardSession session;

    // No choice: the library beside the program, as always.
    EXPECT_EQ(evm::LoadChosenBoard(session, folder, resolve({}, EVM_BIN_DIR)), evm::BoardSession::LoadResult::Loaded);
    // With no choice, the session loads Dorvak.dll directly from folder.
    EXPECT_EQ(session.loadedPath(), folder + "/Dorvak.dll");

    // A chosen file is loaded exactly, never the one beside the program in its place.
    env[evm::BoardLibraryVariable] = EVM_BIN_DIR "/broken/Dorvak.dll";
    // EntryMissing shows that the chosen broken file itself was opened; afterwards no library
    // stays loaded.
    EXPECT_EQ(evm::LoadChosenBoard(session, folder, resolve({}, EVM_BIN_DIR)),
              evm::BoardSession::LoadResult::EntryMissing);
    EXPECT_FALSE(session.isLoaded());

    env[evm::BoardLibraryVariable] = "hardware";
    EXPECT_EQ(evm::LoadChosenBoard(session, folder, resolve({}, EVM_BIN_DIR)), evm::BoardSession::LoadResult::Loaded);
    // The name hardware resolves to the hardware subfolder of the program folder.
    EXPECT_EQ(session.loadedPath(), folder + "/hardware/Dorvak.dll");

    // A bad choice loads nothing: no silent fall-back to the simulated board.
    env[evm::BoardLibraryVariable] = "hardwre";
    EXPECT_EQ(evm::LoadChosenBoard(session, folder, resolve({}, EVM_BIN_DIR)), evm::BoardSession::LoadResult::NotFound);
    EXPECT_FALSE(session.isLoaded());

    // A chosen library that is missing is not replaced by another either.
    env[evm::BoardLibraryVariable] = "remote";
    const evm::BoardChoice remote = resolve({}, EVM_BIN_DIR);
    // This is checked only when the build has no remote library; the load error must then name the
    // path that was looked for.
    if (!std::filesystem::exists(remote.path)) {
        EXPECT_EQ(evm::LoadChosenBoard(session, folder, remote), evm::BoardSession::LoadResult::NotFound);
        EXPECT_FALSE(session.isLoaded());
        EXPECT_TRUE(session.loadError().contains(QStringLiteral("remote/Dorvak.dll")))
            << session.loadError().toStdString();
    }
}

// The hardware library's reason for finding no board is kept, and still reaches standard error.
TEST_F(BoardChoiceTest, TheLibrarysReasonForNoBoardIsKept)
{
    // The real environment's device is a path that cannot exist, so the hardware library loads but
    // cannot open a board.
    setenv("EVM_I2C_DEVICE", "/nonexistent-evm-test/i2c-9", 1);
    env[evm::BoardLibraryVariable] = "hardware";
    evm::BoardSession session;
    ASSERT_EQ(evm::LoadChosenBoard(session, QStringLiteral(EVM_BIN_DIR), resolve({}, EVM_BIN_DIR)),
              evm::BoardSession::LoadResult::Loaded);
    // Standard error is captured around open alone, and the path must appear both there and in the
    // session's init report.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(session.open());
    const std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(session.initReport().contains(QStringLiteral("/nonexistent-evm-test/i2c-9")))
        << session.initReport().toStdString();
    EXPECT_NE(stderrText.find("/nonexistent-evm-test/i2c-9"), std::string::npos) << stderrText;
    // Cleared so that later tests do not see the device setting.
    unsetenv("EVM_I2C_DEVICE");
}

}  // namespace

namespace {

TEST_F(BoardChoiceTest, TheSettingsFileIsTakenOnlyAsASmallRegularFile)
{
    // Each case puts a different kind of thing at board.conf. A regular file of at most
    // BoardSettingsFileMax bytes is read whether reached directly or through a link; a folder,
    // FIFO, device or larger file is refused.
    const std::string folder = config() + "/evm-controller";
    const std::string file = folder + "/board.conf";
    const struct {
        const char* what;
        std::function<void()> make;
        const char* said;  // null: taken
    } cases[] = {
        {"a folder", [&] { std::filesystem::create_directories(file); }, "is a folder, not a regular file"},
        {"a FIFO without a writer", [&] { mkfifo(file.c_str(), 0600); }, "is a FIFO, not a regular file"},
        {"a link to /dev/zero", [&] { symlink("/dev/zero", file.c_str()); }, "is a device, not a regular file"},
        {"one byte over 64 KB",
         [&] { std::ofstream(file) << std::string(evm::BoardSettingsFileMax + 1, '#'); },
         "is larger than 65536 bytes"},
        {"64 KB exactly, comments and the choice",
         [&] {
             // BoardSettingsFileMax - 23 '#' characters, plus a newline, the 21-character choice
             // line and a final newline, make exactly BoardSettingsFileMax bytes.
             std::ofstream(file) << std::string(evm::BoardSettingsFileMax - 23, '#') << "\nEVM_BOARD_LIBRARY=sim\n";
         },
         nullptr},
        {"a link to a regular file (a dotfile manager's)",
         [&] {
             std::ofstream(dir.path().toStdString() + "/real.conf") << "EVM_BOARD_LIBRARY=sim\n";
             // The link points at a regular file outside the config folder; it is followed and
             // read like the file itself.
             symlink((dir.path().toStdString() + "/real.conf").c_str(), file.c_str());
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case rebuilds an empty config folder before making its file.
        std::filesystem::remove_all(config());
        std::filesystem::create_directories(folder);
        c.make();
        // An explicit choice does not pass over a settings file that cannot be read:
        // its other settings would be missing without a word.
        for (const std::string& explicitChoice : {std::string(), std::string("hardware")}) {
            // Each file is resolved twice, once with no choice and once with hardware; a refused
            // file puts its path and reason in the error both times.
            const evm::BoardChoice choice = resolve(explicitChoice);
            if (c.said) {
                EXPECT_TRUE(choice.path.empty()) << choice.path;
                EXPECT_FALSE(choice.settingsFileRead);
                EXPECT_NE(choice.error.find(file), std::string::npos) << choice.error;
                EXPECT_NE(choice.error.find(c.said), std::string::npos) << choice.error;
            } else {
                EXPECT_TRUE(choice.error.empty()) << choice.error;
                EXPECT_TRUE(choice.settingsFileRead);
                // When the file is taken, its sim choice gives Dorvak.dll, while the explicit
                // hardware choice outranks it.
                EXPECT_EQ(choice.path, Folder + (explicitChoice.empty() ? "/Dorvak.dll" : "/hardware/Dorvak.dll"));
            }
        }
    }
}

}  // namespace
