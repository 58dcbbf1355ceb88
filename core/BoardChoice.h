#pragma once
// Which board library to load, chosen by the user and never by replacing files:
// an explicit choice (the launcher's --board, evmctl's --lib) beats the variable
// EVM_BOARD_LIBRARY, which beats the per-user settings file
// $XDG_CONFIG_HOME/evm-controller/board.conf (~/.config/... by default). Each names
// sim, hardware, remote or a library file. Without any of them the library is
// looked for as always: beside the program, then by the system's search.
//
// The settings file holds KEY=VALUE lines whose keys are the variables' names, so
// that a start from the desktop, which passes no environment, can use hardware:
// its other keys (the hardware and remote libraries' settings) are put into the
// environment before the library loads, unless the environment already has them.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/BoardSession.h"

namespace evm {

inline constexpr const char* BoardLibraryVariable = "EVM_BOARD_LIBRARY";
// The settings file is taken only as a regular file of at most this many bytes;
// anything else (a folder, a FIFO, a device, a larger file) is refused with
// BoardChoice::error naming it, and nothing is loaded.
inline constexpr size_t BoardSettingsFileMax = 64 * 1024;

enum class BoardKind { Searched, Simulated, Hardware, Remote, File };
enum class BoardChoiceSource { None, Explicit, Environment, SettingsFile };

// Reads one environment variable; null when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;

struct BoardSetting {
    std::string name;
    std::string value;
};

struct BoardChoice {
    BoardChoiceSource source = BoardChoiceSource::None;
    BoardKind kind = BoardKind::Searched;
    std::string value;         // as the user gave it
    std::string path;          // the one file to load, with no search; empty: the usual search
    std::string error;         // why the choice cannot be used (nothing is loaded then); empty when it can
    std::string settingsFile;  // where the settings file is looked for (empty without a home)
    bool settingsFileRead = false;
    std::vector<BoardSetting> settings;  // the file's other variables, in its order
    std::vector<std::string> warnings;   // lines of the file that were passed over, and why
};

// The variables the settings file may set: EVM_BOARD_LIBRARY and the board
// libraries' own settings. Nothing else (a loader variable, say) is taken from it.
const std::vector<std::string>& BoardSettingNames();

// $XDG_CONFIG_HOME/evm-controller/board.conf, or $HOME/.config/... when that is unset
// or not absolute; empty when neither gives a folder.
std::string BoardSettingsPath(const EnvironmentLookup& env);

struct ParsedBoardSettings {
    std::vector<BoardSetting> values;   // known keys, a repeated key keeping its last value
    std::vector<std::string> problems;  // "FILE:LINE: why" for each line passed over
};
// Blank lines and lines starting with '#' are skipped; spaces around the key and
// the value are dropped, and one pair of quotes around the value.
ParsedBoardSettings ParseBoardSettings(const std::string& text, const std::string& fileName);

// Resolves the choice. `explicitChoice` empty means none was given; `programFolder`
// is where the program and its board libraries are (sim beside it, hardware/ and
// remote/ below it). Reads the settings file when there is one.
BoardChoice ResolveBoardChoice(const std::string& explicitChoice, const std::string& programFolder,
                               const EnvironmentLookup& env);
BoardChoice ResolveBoardChoice(const std::string& explicitChoice, const std::string& programFolder);

// Puts the settings file's variables into this process's environment where they
// are not set yet; returns the names it set.
std::vector<std::string> ApplyBoardSettings(const BoardChoice& choice);

// Loads the chosen library into `session` (the settings applied first): exactly its
// file when one was chosen, the usual search from `programFolder` when none was, and
// nothing at all (NotFound, the reason logged) when the choice is unusable.
BoardSession::LoadResult LoadChosenBoard(BoardSession& session, const QString& programFolder,
                                         const BoardChoice& choice);

// Which of the program's own libraries `path` is, by where it lies.
BoardKind KindOfLibrary(const std::string& path, const std::string& programFolder);
// "simulated", "hardware", "remote", "library file", "system search".
const char* BoardKindName(BoardKind kind);
// Where a choice came from, for people: "--board/--lib", "EVM_BOARD_LIBRARY", the file.
std::string DescribeChoiceSource(const BoardChoice& choice);

}  // namespace evm
