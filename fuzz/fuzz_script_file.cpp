// Register script files: line views stay inside the contents and account for every
// byte, and each parsed line keeps the grammar's promises (values 0..255, numbers
// as the integer rule reads them, a message for every error and none otherwise).
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "scripts/CommaText.h"
#include "scripts/RegisterLine.h"
#include "scripts/ScriptParser.h"
#include "text/NumberText.h"

namespace {

void CheckLine(std::string_view line, std::vector<std::string>& fields)
{
    const evm::ScriptLine parsed = evm::ParseScriptLine(line, fields);
    const std::vector<std::string> split = evm::SplitCommaText(line);
    // The scratch vector carries the previous line's fields; it must not matter.
    std::vector<std::string> fresh;
    const evm::ScriptLine alone = evm::ParseScriptLine(line, fresh);
    EVM_FUZZ_CHECK(alone.kind == parsed.kind && alone.address == parsed.address && alone.value == parsed.value &&
                       alone.milliseconds == parsed.milliseconds,
                   "scratch fields changed the result");

    const char* message = evm::ScriptErrorMessage(parsed.kind);
    EVM_FUZZ_CHECK(message != nullptr, "null message");
    const bool isError = parsed.kind == evm::ScriptLineKind::InvalidSleep ||
                         parsed.kind == evm::ScriptLineKind::InvalidRecord ||
                         parsed.kind == evm::ScriptLineKind::InvalidData;
    EVM_FUZZ_CHECK(isError == (std::strlen(message) > 0), "message presence");

    switch (parsed.kind) {
        case evm::ScriptLineKind::NoField:
            EVM_FUZZ_CHECK(split.empty(), "fields on a no-field line");
            break;
        case evm::ScriptLineKind::Write: {
            EVM_FUZZ_CHECK(parsed.value >= 0 && parsed.value <= 255, "write value out of range");
            EVM_FUZZ_CHECK(split.size() >= 2, "write with fewer than two fields");
            EVM_FUZZ_CHECK(evm::TryParseInteger(split[0]) == parsed.address, "address");
            EVM_FUZZ_CHECK(evm::TryParseInteger(split[1]) == parsed.value, "value");
            // The form the program writes reads back as the same write.
            std::string written;
            evm::AppendRegisterLine(written, parsed.address, parsed.value);
            EVM_FUZZ_CHECK(evm::RegisterLine(parsed.address, parsed.value).toStdString() == written,
                           "RegisterLine and AppendRegisterLine differ");
            std::vector<std::string> scratch;
            const evm::ScriptLine again = evm::ParseScriptLine(written, scratch);
            EVM_FUZZ_CHECK(again.kind == evm::ScriptLineKind::Write && again.address == parsed.address &&
                               again.value == parsed.value,
                           written.c_str());
            break;
        }
        case evm::ScriptLineKind::Pause: {
            EVM_FUZZ_CHECK(split.size() >= 2, "pause with fewer than two fields");
            EVM_FUZZ_CHECK(evm::TryParseInteger(split[1]) == parsed.milliseconds, "milliseconds");
            std::vector<std::string> scratch;
            const std::string written = "sleep, " + std::to_string(parsed.milliseconds);
            const evm::ScriptLine again = evm::ParseScriptLine(written, scratch);
            EVM_FUZZ_CHECK(again.kind == evm::ScriptLineKind::Pause && again.milliseconds == parsed.milliseconds,
                           written.c_str());
            break;
        }
        case evm::ScriptLineKind::InvalidSleep:
        case evm::ScriptLineKind::InvalidRecord:
            EVM_FUZZ_CHECK(!split.empty(), "error on a no-field line");
            break;
        case evm::ScriptLineKind::InvalidData: {
            EVM_FUZZ_CHECK(split.size() >= 2, "data error with fewer than two fields");
            const auto value = evm::TryParseInteger(split[1]);
            EVM_FUZZ_CHECK(value && (*value < 0 || *value > 255), "data error on a byte value");
            break;
        }
        default:
            EVM_FUZZ_CHECK(false, "unknown line kind");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view contents(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string_view> lines = evm::SplitScriptLines(contents);

    // Views in order, inside the contents, separated by exactly one break (CR LF,
    // CR or LF); after the last one at most a single break remains.
    const char* const begin = contents.data();
    const char* const end = begin + size;
    const char* cursor = begin;
    for (size_t k = 0; k < lines.size(); ++k) {
        const std::string_view line = lines[k];
        EVM_FUZZ_CHECK(line.data() >= begin && line.data() + line.size() <= end, "view outside");
        EVM_FUZZ_CHECK(line.data() == cursor, "bytes skipped or reused between lines");
        EVM_FUZZ_CHECK(line.find_first_of("\r\n") == std::string_view::npos, "break inside a line");
        cursor = line.data() + line.size();
        const std::string_view rest(cursor, static_cast<size_t>(end - cursor));
        if (rest.starts_with("\r\n"))
            cursor += 2;
        else if (!rest.empty())
            cursor += 1;  // must be a lone CR or LF, checked by the next view or the end
        if (!rest.empty()) EVM_FUZZ_CHECK(rest.front() == '\r' || rest.front() == '\n', "line ended without a break");
    }
    EVM_FUZZ_CHECK(cursor == end, "bytes left after the last line");
    EVM_FUZZ_CHECK(lines.empty() == contents.empty(), "only empty contents have no lines");

    // Read a few bytes at a time, as the runner reads a file, the lines are the same.
    const size_t chunk = size > 0 ? 1 + data[0] % 7 : 1;
    evm::ScriptLineStream stream(evm::ReadFromMemory(contents), chunk);
    size_t streamed = 0;
    for (std::string_view line; stream.next(line); ++streamed)
        EVM_FUZZ_CHECK(streamed < lines.size() && line == lines[streamed], "chunked reading splits otherwise");
    EVM_FUZZ_CHECK(streamed == lines.size() && !stream.failed(), "chunked reading ends otherwise");

    std::vector<std::string> fields;
    for (const std::string_view line : lines) CheckLine(line, fields);
    return 0;
}
