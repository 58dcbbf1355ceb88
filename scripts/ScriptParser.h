#pragma once
// Register script files: lines of register writes and pauses.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace evm {

// Reads a script line by line from a source of bytes, a chunk at a time, so a
// run over a large file never holds (or first faults in) the whole file. Lines
// end at CR LF, lone CR and lone LF; a break after the last line adds no empty
// line. A line is valid until the next call. The stream holds one chunk, or the
// current line when that is longer, and nothing more.
class ScriptLineStream {
public:
    // Fills `buffer` with up to `capacity` bytes; returns how many, 0 at the end, < 0 on an error.
    using Source = std::function<int64_t(char* buffer, int64_t capacity)>;

    explicit ScriptLineStream(Source source, size_t chunkSize = 64 * 1024);
    // The next line into `line`; false after the last one or on a read error.
    // Throws std::bad_alloc when a line does not fit in memory.
    bool next(std::string_view& line);
    // How many lines are left, read to the end a chunk at a time without holding
    // any line (see failed()). The stream is at its end afterwards.
    uint64_t countRemaining();
    bool failed() const { return m_failed; }

private:
    bool fill();  // more bytes after the unread ones; false when none came
    void reserve(size_t size);

    struct FreeBuffer {
        void operator()(char* p) const { std::free(p); }
    };

    Source m_source;
    size_t m_chunkSize;
    // Grown with realloc, which moves large blocks by remapping pages instead of
    // copying, so a long line never needs two copies of itself at once.
    std::unique_ptr<char, FreeBuffer> m_buffer;
    size_t m_capacity = 0;
    size_t m_begin = 0;  // first unread byte
    size_t m_end = 0;    // end of the bytes read
    bool m_atEnd = false;
    bool m_failed = false;
};

// A source that hands out `contents`, for reading contents already in memory.
ScriptLineStream::Source ReadFromMemory(std::string_view contents);

// The lines left in `stream`, read to its end (see its failed()); no line is held.
uint64_t CountScriptLines(ScriptLineStream& stream);

// The same rules over contents already in memory.
uint64_t CountScriptLines(std::string_view contents);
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

// Classifies one line by the field rule and the script grammar. Never throws and
// allocates nothing: only the first two fields matter, and they are read in place.
ScriptLine ParseScriptLine(std::string_view line);
// The same by the field rule alone, without ParseScriptLine's quick reading of
// the common write line: the reference that reading is checked against.
ScriptLine ParseScriptLineByFieldRule(std::string_view line);

// The message a stop of a run shows for an error kind (empty for Write/Pause).
const char* ScriptErrorMessage(ScriptLineKind kind);

}  // namespace evm
