#include "scripts/ScriptParser.h"

#include "scripts/CommaText.h"
#include "text/NumberText.h"

namespace evm {

std::vector<std::string_view> SplitScriptLines(std::string_view contents) {
    std::vector<std::string_view> lines;
    const size_t n = contents.size();
    size_t start = 0;
    size_t i = 0;
    while (i < n) {
        const char c = contents[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(contents.substr(start, i - start));
            i += (c == '\r' && i + 1 < n && contents[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < n) lines.push_back(contents.substr(start));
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
