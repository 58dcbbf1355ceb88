#include "scripts/ScriptParser.h"

#include "scripts/CommaText.h"
#include "text/NumberText.h"

#include <algorithm>

namespace evm {

ScriptLineStream::ScriptLineStream(Source source, size_t chunkSize)
    : m_source(std::move(source)), m_chunkSize(chunkSize > 0 ? chunkSize : 1) {}

bool ScriptLineStream::fill() {
    if (m_atEnd) return false;
    // Unread bytes move to the front; a line longer than the buffer grows it.
    if (m_begin > 0) {
        m_buffer.erase(0, m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    if (m_buffer.size() < m_end + m_chunkSize) m_buffer.resize(m_end + m_chunkSize);
    const int64_t got = m_source(m_buffer.data() + m_end, static_cast<int64_t>(m_chunkSize));
    if (got <= 0) {
        m_atEnd = true;
        m_failed = got < 0;
        return false;
    }
    m_end += static_cast<size_t>(got);
    return true;
}

bool ScriptLineStream::next(std::string_view& line) {
    size_t scanned = 0;  // unread bytes already known to hold no break
    for (;;) {
        size_t i = m_begin + scanned;
        while (i < m_end && m_buffer[i] != '\r' && m_buffer[i] != '\n') ++i;
        // A CR at the end of what was read may be the first half of a CR LF.
        if (i < m_end && (m_buffer[i] == '\n' || i + 1 < m_end || m_atEnd)) {
            line = std::string_view(m_buffer.data() + m_begin, i - m_begin);
            const bool crlf = m_buffer[i] == '\r' && i + 1 < m_end && m_buffer[i + 1] == '\n';
            m_begin = i + (crlf ? 2 : 1);
            return true;
        }
        scanned = i - m_begin;
        if (fill()) continue;
        if (m_failed) return false;
        if (m_begin + scanned < m_end) continue;  // the CR found above ends its line after all
        if (m_begin == m_end) return false;
        line = std::string_view(m_buffer.data() + m_begin, m_end - m_begin);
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

size_t CountScriptLines(ScriptLineStream& stream) {
    size_t count = 0;
    for (std::string_view line; stream.next(line);) ++count;
    return count;
}

size_t CountScriptLines(std::string_view contents) {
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

ScriptLine ParseScriptLine(std::string_view line, std::vector<std::string>& fields) {
    SplitCommaText(line, fields);
    ScriptLine result;
    if (fields.empty()) {
        result.kind = ScriptLineKind::NoField;
        return result;
    }

    if (EqualsIgnoringAsciiCase(fields[0], "sleep")) {
        const auto ms = fields.size() >= 2 ? TryParseInteger(fields[1]) : std::nullopt;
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
    const auto value = address && fields.size() >= 2 ? TryParseInteger(fields[1]) : std::nullopt;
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
