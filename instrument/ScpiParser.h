#pragma once
// SCPI program messages as IEEE 488.2 and SCPI-99 write them, read without any
// I/O: a byte stream cut into messages (ScpiInput), and one message read into its
// commands with their paths and parameters (ParseScpiMessage). Plain C++, so the
// fuzz target takes it as it is.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace evm::scpi {

// The standard error and event numbers the instrument reports.
enum ErrorCode : int {
    NoError = 0,
    CommandError = -100,
    InvalidCharacter = -101,
    SyntaxError = -102,
    DataTypeError = -104,
    ParameterNotAllowed = -108,
    MissingParameter = -109,
    UndefinedHeader = -113,
    SuffixNotAllowed = -138,
    InvalidStringData = -151,
    InvalidBlockData = -161,
    ExecutionError = -200,
    CommandProtected = -203,
    SettingsConflict = -221,
    DataOutOfRange = -222,
    TooMuchData = -223,
    IllegalParameterValue = -224,
    HardwareError = -240,
    HardwareMissing = -241,
    FileNameNotFound = -256,
    QueueOverflow = -350,
    InputBufferOverrun = -363,
};

// "Syntax error", the standard's text for a code; "Error" for one it does not name.
const char* ErrorText(int code);

struct Error {
    int code = NoError;
    std::string detail;  // after the standard text and a ';', e.g. the header not known
};

enum class DataKind {
    Decimal,     // 12, -3.5, 1E3, with an optional suffix (-3.5 dB)
    NonDecimal,  // #H4A, #Q17, #B101
    Character,   // RUN, I2C, ON
    String,      // "text" or 'text'
    Block,       // #<n><length><bytes>
};

struct Parameter {
    DataKind kind = DataKind::Decimal;
    // Decimal: the number as written, without its suffix; NonDecimal: as written
    // ("#H4A"); Character: as written; String: the text without its quotes, doubled
    // quotes made single; Block: the bytes.
    std::string text;
    std::string suffix;  // Decimal only: the unit as written ("dB"), empty when none
    // Decimal and NonDecimal: the value; `whole` when it is an integer that fits.
    double number = 0;
    std::optional<int64_t> whole;
};

struct Command {
    bool common = false;            // *IDN? and the like
    std::vector<std::string> path;  // the nodes as written, after the path rules ("*IDN" for a common one)
    bool query = false;
    std::vector<Parameter> parameters;
    // The header as resolved, "REG:VAL?", for messages.
    std::string header() const;
};

struct Message {
    std::vector<Command> commands;
    // Set when a unit could not be read: the units before it stand, the rest of
    // the message is dropped, as IEEE 488.2 asks of a command error.
    Error error;
};

// One program message, its terminator already taken off. A header after ';'
// without a leading ':' continues the path of the last one that was not common.
Message ParseScpiMessage(std::string_view message);

// A string as response data: in double quotes, inner quotes doubled.
std::string QuoteString(std::string_view text);

// Cuts a byte stream into program messages at LF (a CR before it dropped), with
// LF inside a definite-length block taken as data. Never holds more than
// `maxMessage` bytes: a longer message, or a block header announcing more, is
// dropped up to its LF with an error in its place.
class ScpiInput {
public:
    struct Item {
        std::string message;  // when error.code is NoError
        Error error;
    };

    explicit ScpiInput(size_t maxMessage);
    // Takes `bytes` and appends the messages and errors they complete, in order.
    void feed(std::string_view bytes, std::vector<Item>& out);
    // Takes bytes up to the first message or error they complete (appended to
    // `out`), or all of them; returns how many it took.
    size_t feedOne(std::string_view bytes, std::vector<Item>& out);
    // Bytes of the unfinished message held.
    size_t held() const { return m_message.size(); }

private:
    enum class State { Normal, Quoted, Hash, BlockDigits, BlockData, Dropping };
    void take(char c, std::vector<Item>& out);
    void drop(int code, std::string detail, std::vector<Item>& out);

    size_t m_max;
    std::string m_message;
    State m_state = State::Normal;
    char m_quote = 0;
    int m_digitsLeft = 0;
    uint64_t m_blockLength = 0;
    uint64_t m_blockLeft = 0;
    size_t m_blockEnd = 0;  // where the message's last block ends
};

}  // namespace evm::scpi
