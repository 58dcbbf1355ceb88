#include "scripts/ScriptParser.h"

#include "scripts/CommaText.h"
#include "text/NumberText.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

namespace evm {

namespace {

// One flag (the byte's top bit) for each byte of `word` that is zero; exact,
// unlike the quicker test that may flag a byte above a zero one.
constexpr uint64_t ZeroBytes(uint64_t word) {
    constexpr uint64_t Low7 = 0x7F7F7F7F7F7F7F7FULL;
    return ~(((word & Low7) + Low7) | word | Low7);
}

static_assert(std::endian::native == std::endian::little, "words are read from their low end");

// How many flags ZeroBytes set.
constexpr uint64_t FlagCount(uint64_t flags) { return ((flags >> 7) * 0x0101010101010101ULL) >> 56; }

// The line breaks in `p`: each CR, and each LF not right after a CR of `p`,
// eight bytes at a time.
uint64_t CountBreaks(const char* p, size_t n) {
    constexpr uint64_t Crs = 0x0D0D0D0D0D0D0D0DULL;
    constexpr uint64_t Lfs = 0x0A0A0A0A0A0A0A0AULL;
    uint64_t count = 0;
    bool crBefore = false;  // the byte before this word is a CR
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        uint64_t word;
        std::memcpy(&word, p + k, 8);  // bytes in memory order from the low end
        const uint64_t cr = ZeroBytes(word ^ Crs);
        const uint64_t lf = ZeroBytes(word ^ Lfs);
        const uint64_t crlf = cr & (lf >> 8);  // a CR whose next byte in the word is an LF
        count += FlagCount(cr) + FlagCount(lf) - FlagCount(crlf) - (crBefore && (lf & 0x80) ? 1 : 0);
        crBefore = (cr >> 63) != 0;
    }
    for (; k < n; ++k) {
        if (p[k] == '\r') {
            ++count;
            crBefore = true;
        } else {
            if (p[k] == '\n' && !crBefore) ++count;
            crBefore = false;
        }
    }
    return count;
}

// The first CR or LF in [p + from, p + end), or `end`: eight bytes at a time,
// since most lines are a dozen bytes or more.
size_t FindBreak(const char* p, size_t from, size_t end) {
    constexpr uint64_t Crs = 0x0D0D0D0D0D0D0D0DULL;
    constexpr uint64_t Lfs = 0x0A0A0A0A0A0A0A0AULL;
    size_t k = from;
    for (; k + 8 <= end; k += 8) {
        uint64_t word;
        std::memcpy(&word, p + k, 8);
        const uint64_t breaks = ZeroBytes(word ^ Crs) | ZeroBytes(word ^ Lfs);
        if (breaks) return k + static_cast<size_t>(std::countr_zero(breaks)) / 8;
    }
    while (k < end && p[k] != '\r' && p[k] != '\n') ++k;
    return k;
}

}  // namespace

ScriptLineStream::ScriptLineStream(Source source, size_t chunkSize)
    : m_source(std::move(source)), m_chunkSize(chunkSize > 0 ? chunkSize : 1) {}

void ScriptLineStream::reserve(size_t size) {
    if (size <= m_capacity) return;
    // Growing by an eighth keeps the total work linear in the line's length while
    // holding little more than the line itself.
    const size_t grown = std::max(size, m_capacity + m_capacity / 8);
    char* moved = static_cast<char*>(std::realloc(m_buffer.get(), grown));
    if (!moved) throw std::bad_alloc();
    (void)m_buffer.release();
    m_buffer.reset(moved);
    m_capacity = grown;
}

bool ScriptLineStream::fill() {
    if (m_atEnd) return false;
    // Unread bytes move to the front; a line longer than the buffer grows it.
    char* data = m_buffer.get();
    if (m_begin > 0) {
        std::memmove(data, data + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    if (m_chunkSize > SIZE_MAX - m_end) throw std::bad_alloc();
    reserve(m_end + m_chunkSize);
    const int64_t got = m_source(m_buffer.get() + m_end, static_cast<int64_t>(m_chunkSize));
    if (got <= 0) {
        m_atEnd = true;
        m_failed = got < 0;
        return false;
    }
    // A source never hands out more than it was asked for.
    m_end += std::min(static_cast<size_t>(got), m_chunkSize);
    return true;
}

uint64_t ScriptLineStream::countRemaining() {
    // A line ends at CR, LF or CR LF; the LF of a CR LF may come in the next chunk.
    // Bytes already buffered are counted first, then each chunk is read over the
    // same storage and forgotten.
    uint64_t count = 0;
    bool afterCr = false;
    bool inLine = false;
    auto scan = [&](const char* p, size_t n) {
        if (n == 0)
            return;
        // An LF right after a CR that ended the last chunk ends no line of its own.
        count += CountBreaks(p, n) - (afterCr && p[0] == '\n' ? 1 : 0);
        afterCr = p[n - 1] == '\r';
        inLine = p[n - 1] != '\r' && p[n - 1] != '\n';
    };
    scan(m_buffer.get() + m_begin, m_end - m_begin);
    m_begin = m_end = 0;
    while (!m_atEnd) {
        reserve(m_chunkSize);
        const int64_t got = m_source(m_buffer.get(), static_cast<int64_t>(m_chunkSize));
        if (got <= 0) {
            m_atEnd = true;
            m_failed = got < 0;
            break;
        }
        scan(m_buffer.get(), std::min(static_cast<size_t>(got), m_chunkSize));
    }
    if (inLine) ++count;
    return count;
}

bool ScriptLineStream::next(std::string_view& line) {
    size_t scanned = 0;  // unread bytes already known to hold no break
    for (;;) {
        const char* data = m_buffer.get();
        const size_t i = FindBreak(data, m_begin + scanned, m_end);
        // A CR at the end of what was read may be the first half of a CR LF.
        if (i < m_end && (data[i] == '\n' || i + 1 < m_end || m_atEnd)) {
            line = std::string_view(data + m_begin, i - m_begin);
            const bool crlf = data[i] == '\r' && i + 1 < m_end && data[i + 1] == '\n';
            m_begin = i + (crlf ? 2 : 1);
            return true;
        }
        scanned = i - m_begin;
        if (fill()) continue;
        if (m_failed) return false;
        if (m_begin + scanned < m_end) continue;  // the CR found above ends its line after all
        if (m_begin == m_end) return false;
        line = std::string_view(m_buffer.get() + m_begin, m_end - m_begin);
        m_begin = m_end;
        return true;
    }
}

ScriptLineStream::Source ReadFromMemory(std::string_view contents) {
    return [contents](char* buffer, int64_t capacity) mutable -> int64_t {
        const size_t n = std::min(contents.size(), static_cast<size_t>(capacity));
        std::copy_n(contents.data(), n, buffer);
        contents.remove_prefix(n);
        return static_cast<int64_t>(n);
    };
}

uint64_t CountScriptLines(ScriptLineStream& stream) { return stream.countRemaining(); }

uint64_t CountScriptLines(std::string_view contents) {
    ScriptLineStream stream(ReadFromMemory(contents));
    return CountScriptLines(stream);
}

std::vector<std::string_view> SplitScriptLines(std::string_view contents) {
    // The lines follow one another, each after one break of one or two bytes,
    // so each is found again in the contents by its length.
    std::vector<std::string_view> lines;
    ScriptLineStream stream(ReadFromMemory(contents));
    size_t at = 0;
    for (std::string_view line; stream.next(line);) {
        lines.push_back(contents.substr(at, line.size()));
        at += line.size();
        if (at < contents.size()) at += contents.compare(at, 2, "\r\n") == 0 ? 2 : 1;
    }
    return lines;
}

namespace {

// The digits of an unquoted number as scripts mostly write them ("0x4A", "$4a",
// "x4A", "74"), read from `p` up to the first byte that is no digit: where they
// end and their value, when there were digits and no more than TryParseInteger
// takes without further checks (8 hex digits, 9 decimal ones); `end` null for
// anything else. Returned whole, so that both stay in registers.
struct CommonDigits {
    const char* end;
    uint32_t value;
};

inline CommonDigits CommonNumber(const char* p, const char* end) {
    static constexpr auto HexTable = [] {
        std::array<int8_t, 256> t{};
        t.fill(-1);
        for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<int8_t>(c);
        for (int c = 0; c < 6; ++c) t['a' + c] = t['A' + c] = static_cast<int8_t>(10 + c);
        return t;
    }();
    bool hex = false;
    if (p < end && (*p == '$' || *p == 'x' || *p == 'X')) {
        hex = true;
        ++p;
    } else if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        hex = true;
        p += 2;
    }
    const char* const digits = p;
    uint32_t v = 0;
    if (hex) {
        for (int8_t d; p < end && (d = HexTable[static_cast<unsigned char>(*p)]) >= 0; ++p)
            v = v << 4 | static_cast<uint32_t>(d);
        if (p - digits > 8) return {nullptr, 0};
    } else {
        for (; p < end && *p >= '0' && *p <= '9'; ++p) v = v * 10 + static_cast<uint32_t>(*p - '0');
        if (p - digits > 9) return {nullptr, 0};
    }
    if (p == digits) return {nullptr, 0};
    return {p, v};
}

// A write line of the common form, "<number>,<blanks><number>" and then the end
// or a blank or a comma, read in one pass into `result`; false for any other
// line, which the field rule reads. Both give the same result for every line this one takes.
inline bool ParseCommonWrite(std::string_view line, ScriptLine& result) {
    const char* const end = line.data() + line.size();
    const CommonDigits address = CommonNumber(line.data(), end);
    if (!address.end || address.end == end || *address.end != ',') return false;
    const char* p = address.end + 1;
    while (p < end && IsCommaBlank(*p)) ++p;
    const CommonDigits value = CommonNumber(p, end);
    if (!value.end || (value.end < end && *value.end != ',' && !IsCommaBlank(*value.end))) return false;
    if (value.value > 255u) {
        result.kind = ScriptLineKind::InvalidData;
        return true;
    }
    result.kind = ScriptLineKind::Write;
    result.address = static_cast<int32_t>(address.value);
    result.value = static_cast<int32_t>(value.value);
    return true;
}

}  // namespace

ScriptLine ParseScriptLine(std::string_view line) {
    // Most lines of a script are plain writes; the rule below reads any line.
    ScriptLine common;
    if (ParseCommonWrite(line, common)) return common;
    return ParseScriptLineByFieldRule(line);
}

ScriptLine ParseScriptLineByFieldRule(std::string_view line) {
    // Fields after the second play no part, so they are never looked at. A quoted
    // field is seen as written; one with a doubled quote holds a quote either way,
    // which no number and no keyword does.
    std::string_view fields[2];
    const size_t fieldCount = LeadingCommaFields(line, fields, 2);
    ScriptLine result;
    if (fieldCount == 0) {
        result.kind = ScriptLineKind::NoField;
        return result;
    }

    if (EqualsIgnoringAsciiCase(fields[0], "sleep")) {
        const auto ms = fieldCount >= 2 ? TryParseInteger(fields[1]) : std::nullopt;
        if (!ms) {
            result.kind = ScriptLineKind::InvalidSleep;
            return result;
        }
        result.kind = ScriptLineKind::Pause;
        result.milliseconds = *ms;
        return result;
    }

    // The address converts before the value is looked at, so a bad address wins
    // over an out-of-range value.
    const auto address = TryParseInteger(fields[0]);
    const auto value = address && fieldCount >= 2 ? TryParseInteger(fields[1]) : std::nullopt;
    if (!address || !value) {
        result.kind = ScriptLineKind::InvalidRecord;
        return result;
    }
    if (static_cast<uint32_t>(*value) > 255u) {
        result.kind = ScriptLineKind::InvalidData;
        return result;
    }
    result.kind = ScriptLineKind::Write;
    result.address = *address;
    result.value = *value;
    return result;
}

const char* ScriptErrorMessage(ScriptLineKind kind) {
    switch (kind) {
    case ScriptLineKind::InvalidSleep:
        return "Invalid sleep time.";
    case ScriptLineKind::InvalidRecord:
        return "Invalid record was found on the Register setting file.";
    case ScriptLineKind::InvalidData:
        return "Invalid register data!";
    case ScriptLineKind::Write:
    case ScriptLineKind::Pause:
    case ScriptLineKind::NoField:
        break;
    }
    return "";
}

}  // namespace evm
