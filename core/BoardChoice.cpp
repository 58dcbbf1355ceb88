/*
 * Decides which board library to load and which board settings to place in the environment.
 * ResolveBoardChoice reads the user's settings file under a size bound and without blocking, then
 * parses its KEY=VALUE lines. It takes the library choice from the command line, else from the
 * library variable, else from the file, and chooseLibrary turns that value into a path and a kind.
 * LoadChosenBoard then logs the file's problems, copies its other settings into the environment
 * without overriding variables already set, and loads the chosen file, or runs the usual search
 * when nothing was chosen. An error in the choice loads nothing.
 */
#include "core/BoardChoice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "text/Diagnostics.h"

namespace evm {

namespace {

const char* const ValueHint = "sim, hardware, remote or the absolute path of a board library file";

// Strips spaces, tabs and CR, so lines from CR LF files compare cleanly; an all-blank string gives
// an empty one.
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// stat follows links, so a link counts when it ends at a regular file.
bool isFile(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Missing is not an error and means no settings; Refused stops the whole choice.
enum class SettingsRead { Missing, Read, Refused };

// Reads the settings file without ever blocking or reading without end: opened
// non-blocking (a FIFO must not hold the program), taken only as a regular file of
// at most BoardSettingsFileMax bytes. A link is followed (a dotfile manager's link
// is common): the file it ends at is what is checked. `why` says why it was refused.
SettingsRead readSettingsFile(const std::string& path, std::string& text, std::string& why)
{
    // O_NONBLOCK keeps the open of a FIFO with no writer from waiting, and O_NOCTTY keeps a
    // terminal device from becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // A missing file, or a path component that is not a folder, counts as no settings file.
        if (errno == ENOENT || errno == ENOTDIR) return SettingsRead::Missing;
        why = "the settings file " + path + " cannot be read: " + std::strerror(errno);
        return SettingsRead::Refused;
    }
    struct stat info {};
    const char* kind = nullptr;
    // fstat checks the file that was actually opened, the link's target, rather than the name,
    // which could change between calls.
    if (::fstat(fd, &info) != 0)
        kind = "unreadable";
    else if (S_ISDIR(info.st_mode))
        kind = "a folder";
    else if (S_ISFIFO(info.st_mode))
        kind = "a FIFO";
    else if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        kind = "a device";
    else if (!S_ISREG(info.st_mode))
        kind = "a special file";
    if (kind) {
        ::close(fd);
        why = "the settings file " + path + " is " + kind + ", not a regular file";
        return SettingsRead::Refused;
    }
    // Read no further than the bound, whatever the size said: the file may grow.
    text.assign(BoardSettingsFileMax + 1, '\0');
    size_t have = 0;
    while (have < text.size()) {
        const ssize_t n = ::read(fd, text.data() + have, text.size() - have);
        // An interrupted read is retried rather than treated as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = "the settings file " + path + " cannot be read: " + std::strerror(errno);
            ::close(fd);
            return SettingsRead::Refused;
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    ::close(fd);
    if (have > BoardSettingsFileMax) {
        why = "the settings file " + path + " is larger than " + std::to_string(BoardSettingsFileMax) + " bytes";
        text.clear();
        return SettingsRead::Refused;
    }
    // Drops the unused zero bytes of the buffer.
    text.resize(have);
    return SettingsRead::Read;
}

// Exact, case-sensitive match against the accepted names.
bool known(const std::string& name)
{
    const auto& names = BoardSettingNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Turns one value into the file it names. `origin` prefixes every message, so the
// user sees which of the three places holds the value.
void chooseLibrary(BoardChoice& choice, const std::string& programFolder, const std::string& origin,
                   const EnvironmentLookup& env)
{
    // Relative paths are accepted only from the command line, and "~/" is expanded only in the
    // settings file. The three board names are resolved against the program's folder.
    const std::string& value = choice.value;
    const std::string& folder = programFolder;
    const std::string prefix = origin.empty() ? std::string() : origin + ": ";
    if ((value == "sim" || value == "hardware" || value == "remote") && folder.empty()) {
        choice.error = prefix + "the program's own folder is unknown, so board '" + value + "' cannot be found";
        return;
    }
    if (value == "sim") {
        choice.kind = BoardKind::Simulated;
        // sim lives in the folder itself, while hardware and remote live in subfolders: folder
        // /opt/x with "remote" gives /opt/x/remote/ followed by the library name.
        choice.path = folder + "/" + BoardLibraryName;
        return;
    }
    if (value == "hardware" || value == "remote") {
        choice.kind = value == "hardware" ? BoardKind::Hardware : BoardKind::Remote;
        choice.path = folder + "/" + value + "/" + BoardLibraryName;
        return;
    }
    // An empty value, such as a variable set to nothing, is an error rather than falling back to
    // the search.
    if (value.empty()) {
        choice.error = prefix + "the board is empty; give " + ValueHint;
        return;
    }
    std::string path = value;
    // Only "~/" is expanded; "~" alone or "~name" stays as typed and then fails as a relative
    // path.
    if (choice.source == BoardChoiceSource::SettingsFile && path.rfind("~/", 0) == 0) {
        const char* home = env("HOME");
        if (!home || home[0] != '/') {
            choice.error = prefix + "'~' needs HOME to be set";
            return;
        }
        // For example, HOME=/home/u with "~/lib.so" gives "/home/u/lib.so".
        path = std::string(home) + path.substr(1);
    }
    if (choice.source == BoardChoiceSource::Explicit) {
        // Typed just now, so a relative path means the current folder, as the user
        // sees it; a bare word must still be a file there, or it is a misspelt name.
        if (path.find('/') == std::string::npos && !isFile(path)) {
            choice.error = prefix + "unknown board '" + value + "'; give sim, hardware, remote or the path of a " +
                           "board library file";
            return;
        }
    } else if (path.front() != '/') {
        // A variable or a file outlives the folder it was written in: a relative
        // path would load whatever lies in the folder the program happens to start in.
        choice.error = prefix +
                       (path.find('/') == std::string::npos ? "unknown board '" + value + "'"
                                                            : "the path '" + value + "' is not absolute") +
                       "; give " + ValueHint;
        return;
    }
    // The kind comes from comparing the path with the three built-in places; any other path is a
    // plain file.
    choice.path = path;
    choice.kind = KindOfLibrary(path, folder);
    if (choice.kind == BoardKind::Searched) choice.kind = BoardKind::File;
}

}  // namespace

const std::vector<std::string>& BoardSettingNames()
{
    // Only these keys are accepted in the settings file; the library variable chooses the library,
    // and the others are passed on to the environment.
    static const std::vector<std::string> names = {BoardLibraryVariable,
                                                   // the hardware library (boards/linux)
                                                   "EVM_I2C_DEVICE", "EVM_SPI_DEVICE", "EVM_CODEC_ADDRESS",
                                                   "EVM_RECEIVER_ADDRESS", "EVM_SPI_MODE", "EVM_SPI_SPEED_HZ",
                                                   // the remote library, a client of evm-boardd
                                                   "EVM_BOARD_SERVER", "EVM_BOARD_TOKEN_FILE", "EVM_BOARD_TIMEOUT_MS"};
    return names;
}

std::string BoardSettingsPath(const EnvironmentLookup& env)
{
    // A relative XDG_CONFIG_HOME is to be ignored, as the base-directory rules say.
    const char* config = env("XDG_CONFIG_HOME");
    // For example, XDG_CONFIG_HOME=/cfg gives /cfg/evm-controller/board.conf. When neither
    // variable is absolute the result is empty and no file is read.
    if (config && config[0] == '/') return std::string(config) + "/evm-controller/board.conf";
    const char* home = env("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.config/evm-controller/board.conf";
    return {};
}

ParsedBoardSettings ParseBoardSettings(const std::string& text, const std::string& fileName)
{
    // Problems are collected rather than fatal, and line numbers count every line, blank and
    // comment lines included.
    ParsedBoardSettings parsed;
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        line = trimmed(line);
        // A line is a comment only when # comes first; a # after a value stays part of the value.
        if (line.empty() || line.front() == '#') continue;
        const std::string where = fileName + ":" + std::to_string(number) + ": ";
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            parsed.problems.push_back(where + "not a KEY=VALUE line");
            continue;
        }
        const std::string key = trimmed(line.substr(0, equals));
        std::string value = trimmed(line.substr(equals + 1));
        if (!known(key)) {
            parsed.problems.push_back(where + "unknown setting '" + key + "'");
            continue;
        }
        // Quotes are stripped only as a matching pair: "3" gives 3, while a lone quote is kept.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        auto same = std::find_if(parsed.values.begin(), parsed.values.end(),
                                 [&](const BoardSetting& s) { return s.name == key; });
        // A repeated key overwrites the earlier value but keeps the earlier position.
        if (same != parsed.values.end())
            same->value = value;
        else
            parsed.values.push_back({key, value});
    }
    return parsed;
}

BoardChoice ResolveBoardChoice(const std::string& explicitChoice, const std::string& programFolder,
                               const EnvironmentLookup& env)
{
    // The file is read even when the command line chooses, so its other settings and warnings
    // still apply.
    BoardChoice choice;
    choice.settingsFile = BoardSettingsPath(env);
    std::string fileChoice;
    bool fileChooses = false;
    if (!choice.settingsFile.empty()) {
        std::string text, why;
        const SettingsRead read = readSettingsFile(choice.settingsFile, text, why);
        // A refused file sets an error with no path, so LoadChosenBoard loads nothing.
        if (read == SettingsRead::Refused) {
            // Its settings would be missing without a word: nothing is loaded instead.
            choice.error = why;
            return choice;
        }
        if (read == SettingsRead::Read) {
            choice.settingsFileRead = true;
            ParsedBoardSettings parsed = ParseBoardSettings(text, choice.settingsFile);
            choice.warnings = std::move(parsed.problems);
            for (BoardSetting& setting : parsed.values) {
                if (setting.name == BoardLibraryVariable) {
                    fileChoice = setting.value;
                    fileChooses = true;
                } else {
                    choice.settings.push_back(std::move(setting));
                }
            }
        }
    }

    const char* variable = env(BoardLibraryVariable);
    std::string origin;
    if (!explicitChoice.empty()) {
        choice.source = BoardChoiceSource::Explicit;
        choice.value = explicitChoice;  // the user knows what they typed: no origin
    } else if (variable) {
        choice.source = BoardChoiceSource::Environment;
        choice.value = variable;
        origin = std::string(BoardLibraryVariable) + "=" + variable;
    } else if (fileChooses) {
        choice.source = BoardChoiceSource::SettingsFile;
        choice.value = fileChoice;
        origin = choice.settingsFile + ": " + BoardLibraryVariable + "=" + fileChoice;
    } else {
        // With no choice the path stays empty, and LoadChosenBoard falls back to session.load.
        return choice;  // no choice: the usual search
    }
    chooseLibrary(choice, programFolder, origin, env);
    return choice;
}

BoardChoice ResolveBoardChoice(const std::string& explicitChoice, const std::string& programFolder)
{
    // The process environment through std::getenv.
    return ResolveBoardChoice(explicitChoice, programFolder, [](const char* name) { return std::getenv(name); });
}

// setenv is called without overwrite, and names whose setenv fails are left out of the returned
// list.
std::vector<std::string> ApplyBoardSettings(const BoardChoice& choice)
{
    std::vector<std::string> set;
    for (const BoardSetting& setting : choice.settings) {
        if (std::getenv(setting.name.c_str())) continue;  // the environment overrides the file, key by key
        if (setenv(setting.name.c_str(), setting.value.c_str(), 0) == 0) set.push_back(setting.name);
    }
    return set;
}

BoardSession::LoadResult LoadChosenBoard(BoardSession& session, const QString& programFolder, const BoardChoice& choice)
{
    for (const std::string& warning : choice.warnings)
        qCWarning(lcBoard).noquote() << "Board settings: line passed over:" << QString::fromStdString(warning);
    // Settings are applied before any load, so the library finds them in the environment.
    ApplyBoardSettings(choice);
    if (!choice.error.empty()) {
        // On an error the session is shut down and no library is tried.
        session.shutDown();
        qCWarning(lcBoard).noquote() << "Cannot load the board library:" << QString::fromStdString(choice.error);
        return BoardSession::LoadResult::NotFound;
    }
    if (choice.path.empty()) return session.load(programFolder);
    qCInfo(lcBoard).noquote() << "Board library chosen by" << QString::fromStdString(DescribeChoiceSource(choice))
                              << ":" << QString::fromStdString(choice.path);
    return session.loadFile(QString::fromStdString(choice.path));
}

BoardKind KindOfLibrary(const std::string& path, const std::string& programFolder)
{
    // Plain string comparison with no normalising: a doubled slash or a link to a built-in place
    // gives File. An empty folder means ".".
    if (path.empty()) return BoardKind::Searched;
    const std::string folder = programFolder.empty() ? std::string(".") : programFolder;
    if (path == folder + "/" + BoardLibraryName) return BoardKind::Simulated;
    if (path == folder + "/hardware/" + BoardLibraryName) return BoardKind::Hardware;
    if (path == folder + "/remote/" + BoardLibraryName) return BoardKind::Remote;
    return BoardKind::File;
}

const char* BoardKindName(BoardKind kind)
{
    switch (kind) {
        case BoardKind::Simulated:
            return "simulated";
        case BoardKind::Hardware:
            return "hardware";
        case BoardKind::Remote:
            return "remote";
        case BoardKind::File:
            return "library file";
        case BoardKind::Searched:
            break;
    }
    // Searched falls through to "system search".
    return "system search";
}

std::string DescribeChoiceSource(const BoardChoice& choice)
{
    switch (choice.source) {
        case BoardChoiceSource::Explicit:
            return "the command line";
        case BoardChoiceSource::Environment:
            return BoardLibraryVariable;
        case BoardChoiceSource::SettingsFile:
            return choice.settingsFile;
        case BoardChoiceSource::None:
            break;
    }
    // None means no source chose, so the session searched on its own.
    return "no choice (the program's folder, then the system's search)";
}

}  // namespace evm
