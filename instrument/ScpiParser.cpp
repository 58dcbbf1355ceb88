/*
 * Turns bytes from a connection into SCPI messages, and messages into commands. ScpiInput is a
 * byte-at-a-time state machine that cuts the stream at LF. It tracks quotes and definite-length
 * blocks, so a '#' inside a string starts no block and an LF inside block data ends no message,
 * and it drops oversized messages up to their LF with an error item. ParseScpiMessage hands one
 * message to Reader, which reads headers, resolves relative paths and decodes each parameter as
 * character, string, block, non-decimal or decimal data. ErrorText, Command::header and
 * QuoteString format codes, headers and strings for responses and details.
 */
#include "instrument/ScpiParser.h"

#include <charconv>
#include <cmath>

namespace evm::scpi {

const char* ErrorText(int code)
{
    switch (code) {
        case NoError: return "No error";
        case CommandError: return "Command error";
        case InvalidCharacter: return "Invalid character";
        case SyntaxError: return "Syntax error";
        case DataTypeError: return "Data type error";
        case ParameterNotAllowed: return "Parameter not allowed";
        case MissingParameter: return "Missing parameter";
        case UndefinedHeader: return "Undefined header";
        case SuffixNotAllowed: return "Suffix not allowed";
        case InvalidStringData: return "Invalid string data";
        case InvalidBlockData: return "Invalid block data";
        case ExecutionError: return "Execution error";
        case CommandProtected: return "Command protected";
        case SettingsConflict: return "Settings conflict";
        case DataOutOfRange: return "Data out of range";
        case TooMuchData: return "Too much data";
        case IllegalParameterValue: return "Illegal parameter value";
        case HardwareError: return "Hardware error";
        case HardwareMissing: return "Hardware missing";
        case FileNameNotFound: return "File name not found";
        case QueueOverflow: return "Queue overflow";
        case InputBufferOverrun: return "Input buffer overrun";
        // Codes not in the switch fall back to the plain word Error.
        default: return "Error";
    }
}

std::string Command::header() const
{
    // Gives the resolved path, so a relative header shows the nodes it inherited; a common
    // command's single node already carries its '*'.
    std::string text;
    for (size_t i = 0; i < path.size(); ++i) {
        if (i > 0)
            text += ':';
        text += path[i];
    }
    if (query)
        text += '?';
    return text;
}

std::string QuoteString(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        // A double quote is written twice, the form readString turns back into one; single quotes
        // pass unchanged.
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

namespace {

bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
// IEEE 488.2 white space: the control characters but LF, and the space.
bool isWhite(char c)
{
    const auto u = static_cast<unsigned char>(c);
    // Carriage return counts as white space, so a CR before the terminating LF is skipped after
    // the last unit.
    return u <= 32 && u != '\n';
}

// Reads one message; every step either advances or fails.
class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    Message read()
    {
        Message message;
        // Common commands leave lastPath as it is, so in "SYST:ERR?;*CLS;COUN?" the header COUN
        // still resolves under SYST.
        std::vector<std::string> lastPath;  // of the last header that was not common
        bool first = true;
        for (;;) {
            skipWhite();
            if (atEnd())
                break;
            if (peek() == ';') {  // an empty unit (";;" or a trailing ';') is passed over
                ++m_pos;
                continue;
            }
            Command command;
            // On any failure, the commands read so far stay in the message beside its error, and
            // the rest of the text is not read.
            if (!readHeader(command, first ? nullptr : &lastPath, message.error))
                return message;
            first = false;
            if (!command.common)
                lastPath = command.path;
            const size_t afterHeader = m_pos;
            skipWhite();
            // Data is read only when something other than ';' comes after the header.
            if (!atEnd() && peek() != ';') {
                if (m_pos == afterHeader) {
                    fail(message.error, SyntaxError, "no space between the header and its data");
                    return message;
                }
                if (!readParameters(command, message.error))
                    return message;
            }
            message.commands.push_back(std::move(command));
            skipWhite();
            if (atEnd())
                break;
            if (peek() != ';') {
                fail(message.error, SyntaxError, "';' or the end of the message expected");
                return message;
            }
            ++m_pos;
        }
        return message;
    }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    char peek() const { return m_text[m_pos]; }
    void skipWhite()
    {
        while (!atEnd() && isWhite(peek()))
            ++m_pos;
    }
    static bool fail(Error& error, int code, std::string detail)
    {
        error.code = code;
        error.detail = std::move(detail);
        return false;
    }
    // A character that has no place where it stands.
    bool unexpected(Error& error)
    {
        const auto c = static_cast<unsigned char>(peek());
        // Control bytes, DEL and bytes from 0x80 up are an Invalid character; any other misplaced
        // printable is a Syntax error that quotes it.
        if (c >= 0x80 || c < 0x20 || c == 0x7F)
            return fail(error, InvalidCharacter, "byte " + std::to_string(c) + " outside a string or block");
        return fail(error, SyntaxError, std::string("unexpected '") + peek() + "'");
    }

    bool readMnemonic(std::string& out, Error& error)
    {
        // A mnemonic must start with a letter; reaching the end here means the header stopped
        // right after ':' or '*'.
        if (atEnd() || !isLetter(peek()))
            return atEnd() ? fail(error, SyntaxError, "a header ends in ':' or '*'") : unexpected(error);
        const size_t start = m_pos;
        // Letters, digits and '_' continue the mnemonic, so "*ESE5" reads as the single mnemonic
        // ESE5.
        while (!atEnd() && (isLetter(peek()) || isDigit(peek()) || peek() == '_'))
            ++m_pos;
        out.assign(m_text.substr(start, m_pos - start));
        return true;
    }

    bool readHeader(Command& command, const std::vector<std::string>* lastPath, Error& error)
    {
        if (peek() == '*') {
            ++m_pos;
            std::string name;
            if (!readMnemonic(name, error))
                return false;
            command.common = true;
            command.path = {"*" + name};
        } else {
            bool rooted = false;
            // A leading ':' roots the header, so it inherits no path.
            if (peek() == ':') {
                rooted = true;
                ++m_pos;
            }
            // Relative to the last header's path: its nodes but the last.
            if (!rooted && lastPath && !lastPath->empty())
                command.path.assign(lastPath->begin(), lastPath->end() - 1);
            // Example: after "REG:VAL 1", the header "ALL?" inherits {REG} and becomes REG:ALL?.
            for (;;) {
                std::string node;
                if (!readMnemonic(node, error))
                    return false;
                command.path.push_back(std::move(node));
                if (atEnd() || peek() != ':')
                    break;
                ++m_pos;
            }
        }
        // The '?' must follow the last node directly; after it only white space, ';' or the end
        // may come.
        if (!atEnd() && peek() == '?') {
            command.query = true;
            ++m_pos;
        }
        if (!atEnd() && !isWhite(peek()) && peek() != ';')
            return unexpected(error);
        return true;
    }

    bool readParameters(Command& command, Error& error)
    {
        for (;;) {
            skipWhite();
            // Reached only when data follows the header, so an empty first parameter, ",," and a
            // trailing ',' all fail here.
            if (atEnd() || peek() == ';' || peek() == ',')
                return fail(error, SyntaxError, "a parameter is empty");
            Parameter p;
            if (!readData(p, error))
                return false;
            command.parameters.push_back(std::move(p));
            skipWhite();
            if (atEnd() || peek() == ';')
                return true;
            if (peek() != ',')
                return unexpected(error);
            ++m_pos;
        }
    }

    bool readData(Parameter& p, Error& error)
    {
        const char c = peek();
        // The first character picks the data type; a letter gives character data such as MAX, kept
        // as written.
        if (c == '"' || c == '\'')
            return readString(p, error);
        if (c == '#')
            return readHash(p, error);
        if (isDigit(c) || c == '+' || c == '-' || c == '.')
            return readDecimal(p, error);
        if (isLetter(c)) {
            const size_t start = m_pos;
            while (!atEnd() && (isLetter(peek()) || isDigit(peek()) || peek() == '_'))
                ++m_pos;
            p.kind = DataKind::Character;
            p.text.assign(m_text.substr(start, m_pos - start));
            return true;
        }
        return unexpected(error);
    }

    bool readString(Parameter& p, Error& error)
    {
        const char quote = peek();
        ++m_pos;
        p.kind = DataKind::String;
        for (;;) {
            if (atEnd())
                return fail(error, InvalidStringData, "a string without its closing quote");
            const char c = peek();
            ++m_pos;
            // A doubled quote of the opening kind is one quote character and the string goes on;
            // the other kind is ordinary text. Example: 'it''s' gives it's.
            if (c == quote) {
                if (!atEnd() && peek() == quote) {
                    p.text += quote;
                    ++m_pos;
                    continue;
                }
                return true;
            }
            p.text += c;
        }
    }

    bool readHash(Parameter& p, Error& error)
    {
        const size_t start = m_pos;
        ++m_pos;
        if (atEnd())
            return fail(error, SyntaxError, "'#' at the end of the message");
        const char kind = peek();
        if (kind >= '1' && kind <= '9') {
            // #<n><length><bytes>: n digits of length, then exactly that many bytes.
            const int digits = kind - '0';
            ++m_pos;
            uint64_t length = 0;
            for (int i = 0; i < digits; ++i, ++m_pos) {
                if (atEnd() || !isDigit(peek()))
                    return fail(error, InvalidBlockData, "the block's length has fewer digits than announced");
                length = length * 10 + static_cast<uint64_t>(peek() - '0');
            }
            // Compared against the bytes left, which cannot underflow because m_pos never passes
            // the end of the text.
            if (length > m_text.size() - m_pos)
                return fail(error, InvalidBlockData, "the block is shorter than its length");
            p.kind = DataKind::Block;
            p.text.assign(m_text.substr(m_pos, static_cast<size_t>(length)));
            m_pos += static_cast<size_t>(length);
            return true;
        }
        if (kind == '0')
            return fail(error, InvalidBlockData, "indefinite-length blocks (#0) are not taken; give the length");
        // Hex, octal and binary numbers: "#HFF" gives 255, and the text keeps the whole "#HFF".
        int base = 0;
        switch (kind) {
            case 'H':
            case 'h': base = 16; break;
            case 'Q':
            case 'q': base = 8; break;
            case 'B':
            case 'b': base = 2; break;
            default: return fail(error, SyntaxError, "'#' followed by neither H, Q, B nor a block's digit count");
        }
        ++m_pos;
        const size_t digitsStart = m_pos;
        uint64_t value = 0;
        bool tooLarge = false;
        while (!atEnd()) {
            const char d = peek();
            int v = -1;
            if (isDigit(d))
                v = d - '0';
            else if (d >= 'A' && d <= 'F')
                v = d - 'A' + 10;
            else if (d >= 'a' && d <= 'f')
                v = d - 'a' + 10;
            // A digit above the base stops the scan, and the check after the loop then rejects it,
            // as in "#B102".
            if (v < 0 || v >= base)
                break;
            // Once a further digit would overflow 64 bits, the value stops growing but digits are
            // still consumed; the number becomes HUGE_VAL and whole stays unset.
            if (value > (UINT64_MAX - static_cast<uint64_t>(v)) / static_cast<uint64_t>(base))
                tooLarge = true;
            else
                value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(v);
            ++m_pos;
        }
        if (m_pos == digitsStart)
            return fail(error, SyntaxError, "a non-decimal number without digits");
        if (!atEnd() && (isLetter(peek()) || isDigit(peek())))
            return fail(error, SyntaxError, std::string("a digit the number's base does not have: '") + peek() + "'");
        p.kind = DataKind::NonDecimal;
        p.text.assign(m_text.substr(start, m_pos - start));
        p.number = tooLarge ? HUGE_VAL : static_cast<double>(value);
        // whole is set only when the value fits int64_t.
        if (!tooLarge && value <= static_cast<uint64_t>(INT64_MAX))
            p.whole = static_cast<int64_t>(value);
        return true;
    }

    bool readDecimal(Parameter& p, Error& error)
    {
        const size_t start = m_pos;
        if (peek() == '+' || peek() == '-')
            ++m_pos;
        // Digits on both sides of '.' count, so ".5" and "5." are numbers but "." and "+" are not.
        size_t mantissaDigits = 0;
        while (!atEnd() && isDigit(peek()))
            ++m_pos, ++mantissaDigits;
        bool fraction = false;
        if (!atEnd() && peek() == '.') {
            fraction = true;
            ++m_pos;
            while (!atEnd() && isDigit(peek()))
                ++m_pos, ++mantissaDigits;
        }
        if (mantissaDigits == 0)
            return fail(error, SyntaxError, "a number without digits");
        bool exponent = false;
        if (!atEnd() && (peek() == 'E' || peek() == 'e')) {
            // An 'E' that no digits follow begins a suffix instead ("1 EV" is no exponent).
            size_t at = m_pos + 1;
            if (at < m_text.size() && (m_text[at] == '+' || m_text[at] == '-'))
                ++at;
            if (at < m_text.size() && isDigit(m_text[at])) {
                exponent = true;
                m_pos = at;
                while (!atEnd() && isDigit(peek()))
                    ++m_pos;
            }
        }
        const std::string_view number = m_text.substr(start, m_pos - start);
        p.kind = DataKind::Decimal;
        p.text.assign(number);
        // from_chars reads no leading '+'; the locale plays no part.
        const std::string_view unsigned_ = number.front() == '+' ? number.substr(1) : number;
        double value = 0;
        const auto [end, ec] = std::from_chars(unsigned_.data(), unsigned_.data() + unsigned_.size(), value);
        // A result_out_of_range is mapped to HUGE_VAL with the number's sign rather than treated
        // as malformed.
        if (ec == std::errc::result_out_of_range)
            value = (number.front() == '-' ? -HUGE_VAL : HUGE_VAL);
        else if (ec != std::errc() || end != unsigned_.data() + unsigned_.size())
            return fail(error, SyntaxError, "a malformed number");
        p.number = value;
        // Without '.' or an exponent, the text is read again as int64_t, so whole is exact beyond
        // 2^53 and unset when it overflows.
        if (!fraction && !exponent) {
            int64_t whole = 0;
            const auto [wend, wec] = std::from_chars(unsigned_.data(), unsigned_.data() + unsigned_.size(), whole);
            if (wec == std::errc() && wend == unsigned_.data() + unsigned_.size())
                p.whole = whole;
        } else if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) <= 9007199254740992.0) {
            p.whole = static_cast<int64_t>(value);
        }
        // A suffix (a unit), with or without a space before it.
        size_t at = m_pos;
        // A unit may follow after white space, made of letters and '/', as in "10 MHZ"; m_pos
        // moves past it only when one is found.
        while (at < m_text.size() && isWhite(m_text[at]))
            ++at;
        if (at < m_text.size() && isLetter(m_text[at])) {
            const size_t suffixStart = at;
            while (at < m_text.size() && (isLetter(m_text[at]) || m_text[at] == '/'))
                ++at;
            p.suffix.assign(m_text.substr(suffixStart, at - suffixStart));
            m_pos = at;
        }
        // A digit or '.' right after the number or its suffix, as in "1.2.3", makes the number
        // malformed.
        if (!atEnd() && (isDigit(peek()) || peek() == '.'))
            return fail(error, SyntaxError, "a malformed number");
        return true;
    }

    std::string_view m_text;
    size_t m_pos = 0;
};

}  // namespace

Message ParseScpiMessage(std::string_view message)
{
    return Reader(message).read();
}

ScpiInput::ScpiInput(size_t maxMessage) : m_max(maxMessage) {}

void ScpiInput::drop(int code, std::string detail, std::vector<Item>& out)
{
    // An error item carries an empty message. The buffer's memory is released, not only cleared,
    // and Dropping then ignores everything up to the next LF.
    out.push_back({std::string(), Error{code, std::move(detail)}});
    m_message.clear();
    m_message.shrink_to_fit();
    m_blockEnd = 0;
    m_state = State::Dropping;
}

void ScpiInput::take(char c, std::vector<Item>& out)
{
    switch (m_state) {
        case State::Dropping:
            // The LF that ends a dropped message produces no item.
            if (c == '\n')
                m_state = State::Normal;
            return;
        case State::BlockData:
            m_message += c;
            if (--m_blockLeft == 0) {
                m_state = State::Normal;
                // m_blockEnd marks the end of block data, so a CR that was the block's last byte
                // is not taken as part of the terminator.
                m_blockEnd = m_message.size();
            }
            break;
        case State::Hash:
            m_state = State::Normal;
            // A digit from 1 to 9 after '#' starts a definite-length block. Anything else is
            // handed back to the Normal state, so "#H1F" passes through as text for the parser.
            if (c >= '1' && c <= '9') {
                m_message += c;
                m_state = State::BlockDigits;
                m_digitsLeft = c - '0';
                m_blockLength = 0;
                break;
            }
            // The recursive call also does the size check, so this one returns without repeating
            // it.
            take(c, out);
            return;
        case State::BlockDigits:
            if (!isDigit(c)) {
                // Not a block after all; the parser says what is wrong with it.
                m_state = State::Normal;
                take(c, out);
                return;
            }
            m_message += c;
            m_blockLength = m_blockLength * 10 + static_cast<uint64_t>(c - '0');
            if (--m_digitsLeft > 0)
                break;
            // The length is compared alone first, so a huge announced length cannot overflow the
            // sum. A block that would take the message past m_max is refused before any of its
            // bytes are read.
            if (m_blockLength > m_max || m_message.size() + m_blockLength > m_max) {
                drop(TooMuchData,
                     "a block of " + std::to_string(m_blockLength) + " bytes; at most " + std::to_string(m_max) +
                         " bytes a message; the rest of the message up to its LF is dropped",
                     out);
                return;
            }
            m_blockLeft = m_blockLength;
            // A zero-length block such as "#10" has no data, so the state goes straight back to
            // Normal.
            m_state = m_blockLeft > 0 ? State::BlockData : State::Normal;
            m_blockEnd = m_message.size();
            break;
        case State::Quoted:
        case State::Normal:
            // An LF ends the message even inside a quote; the Quoted state only keeps a '#' in a
            // string from starting a block.
            if (c == '\n') {
                // A CR that ends a block's data is data, not part of the terminator.
                if (m_message.size() > m_blockEnd && m_message.back() == '\r')
                    m_message.pop_back();
                out.push_back({std::move(m_message), Error{}});
                m_message.clear();
                m_blockEnd = 0;
                m_state = State::Normal;
                return;
            }
            m_message += c;
            if (m_state == State::Quoted) {
                if (c == m_quote)
                    m_state = State::Normal;  // a doubled quote leaves and enters again
            } else if (c == '"' || c == '\'') {
                m_state = State::Quoted;
                m_quote = c;
            } else if (c == '#') {
                m_state = State::Hash;
            }
            break;
    }
    // Checked after every stored byte in every state but Dropping, which returns early.
    if (m_message.size() > m_max)
        drop(InputBufferOverrun, "a message longer than " + std::to_string(m_max) + " bytes; dropped up to its LF",
             out);
}

size_t ScpiInput::feedOne(std::string_view bytes, std::vector<Item>& out)
{
    const size_t before = out.size();
    size_t i = 0;
    // Stops once this call has produced one item and returns the bytes consumed, so the caller can
    // act on the item before feeding the rest.
    while (i < bytes.size() && out.size() == before) {
        // Block data and dropped bytes in bulk: a binary flood is not a byte loop.
        if (m_state == State::BlockData) {
            // The block's size was already checked against m_max when its length was read, so bulk
            // appending needs no further check.
            const size_t n = static_cast<size_t>(std::min<uint64_t>(m_blockLeft, bytes.size() - i));
            m_message.append(bytes.data() + i, n);
            m_blockLeft -= n;
            i += n;
            if (m_blockLeft == 0) {
                m_state = State::Normal;
                m_blockEnd = m_message.size();
            }
            continue;
        }
        if (m_state == State::Dropping) {
            const size_t lf = bytes.find('\n', i);
            // Without an LF, every byte is dropped and all are reported consumed.
            if (lf == std::string_view::npos)
                return bytes.size();
            m_state = State::Normal;
            i = lf + 1;
            continue;
        }
        take(bytes[i], out);
        ++i;
    }
    return i;
}

void ScpiInput::feed(std::string_view bytes, std::vector<Item>& out)
{
    // Calls feedOne until every byte is consumed, collecting all items in order.
    while (!bytes.empty())
        bytes.remove_prefix(feedOne(bytes, out));
}

}  // namespace evm::scpi
