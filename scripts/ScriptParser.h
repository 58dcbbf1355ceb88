#pragma once
// Register script files: lines of register writes and pauses.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace evm {

// Walks file contents line by line: lines end at CR LF, lone CR and lone LF; a
// break after the last line adds no empty line. The views point into the contents,
// so a run over a large file copies and stores nothing per line.
class ScriptLineReader {
public:
    explicit ScriptLineReader(std::string_view contents) : m_rest(contents) {}
    // The next line into `line`; false after the last one.
    bool next(std::string_view& line);

private:
    std::string_view m_rest;
};

size_t CountScriptLines(std::string_view contents);
std::vector<std::string_view> SplitScriptLines(std::string_view contents);

enum class ScriptLineKind {
    Write,          // address and value
    Pause,          // milliseconds
    NoField,        // empty or blank line
    InvalidSleep,   // "Invalid sleep time."
    InvalidRecord,  // "Invalid record was found on the Register setting file."
    InvalidData,    // "Invalid register data!"
};

struct ScriptLine {
    ScriptLineKind kind = ScriptLineKind::NoField;
    int32_t address = 0;       // Write
    int32_t value = 0;         // Write: 0..255
    int32_t milliseconds = 0;  // Pause, as written (may be negative)
};

// Classifies one line by the field rule and the script grammar. Never throws.
// `fields` is scratch space reused between calls.
ScriptLine ParseScriptLine(std::string_view line, std::vector<std::string>& fields);

// The message a stop of a run shows for an error kind (empty for Write/Pause).
const char* ScriptErrorMessage(ScriptLineKind kind);

}  // namespace evm
