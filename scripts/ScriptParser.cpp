#include "scripts/ScriptParser.h"

#include "scripts/CommaText.h"
#include "text/NumberText.h"

namespace evm {

bool ScriptLineReader::next(std::string_view& line) {
    const size_t n = m_rest.size();
    if (n == 0) return false;
    size_t i = 0;
    while (i < n && m_rest[i] != '\r' && m_rest[i] != '\n') ++i;
    line = m_rest.substr(0, i);
    if (i < n) i += (m_rest[i] == '\r' && i + 1 < n && m_rest[i + 1] == '\n') ? 2 : 1;
    m_rest.remove_prefix(i);
    return true;
}

size_t CountScriptLines(std::string_view contents) {
    ScriptLineReader reader(contents);
    size_t count = 0;
    for (std::string_view line; reader.next(line);) ++count;
    return count;
}

std::vector<std::string_view> SplitScriptLines(std::string_view contents) {
    std::vector<std::string_view> lines;
    ScriptLineReader reader(contents);
    for (std::string_view line; reader.next(line);) lines.push_back(line);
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
