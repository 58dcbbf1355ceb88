#include "scripts/ScriptParser.h"

#include "scripts/CommaText.h"
#include "text/NumberText.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace evm {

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
        for (size_t k = 0; k < n; ++k) {
            const char c = p[k];
            if (c == '\n') {
                if (!afterCr) ++count;
                afterCr = false;
                inLine = false;
            } else if (c == '\r') {
                ++count;
                afterCr = true;
                inLine = false;
            } else {
                afterCr = false;
                inLine = true;
            }
        }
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
        size_t i = m_begin + scanned;
        const char* data = m_buffer.get();
        while (i < m_end && data[i] != '\r' && data[i] != '\n') ++i;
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

ScriptLine ParseScriptLine(std::string_view line) {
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
