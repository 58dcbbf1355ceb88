// Register script files: line views stay inside the contents and account for every
// byte, and each parsed line keeps the grammar's promises (values 0..255, numbers
// as the integer rule reads them, a message for every error and none otherwise).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "scripts/CommaText.h"
#include "scripts/RegisterLine.h"
#include "scripts/ScriptParser.h"
#include "text/NumberText.h"

namespace {

// The grammar over every field of a full split: the parser reads only the first
// two, in place, and must answer the same for every line.
evm::ScriptLine ReferenceParse(const std::vector<std::string>& fields)
{
    evm::ScriptLine result;
    if (fields.empty()) return result;
    if (evm::EqualsIgnoringAsciiCase(fields[0], "sleep")) {
        const auto ms = fields.size() >= 2 ? evm::TryParseInteger(fields[1]) : std::nullopt;
        result.kind = ms ? evm::ScriptLineKind::Pause : evm::ScriptLineKind::InvalidSleep;
        result.milliseconds = ms.value_or(0);
        return result;
    }
    const auto address = evm::TryParseInteger(fields[0]);
    const auto value = address && fields.size() >= 2 ? evm::TryParseInteger(fields[1]) : std::nullopt;
    if (!address || !value) {
        result.kind = evm::ScriptLineKind::InvalidRecord;
    } else if (static_cast<uint32_t>(*value) > 255u) {
        result.kind = evm::ScriptLineKind::InvalidData;
    } else {
        result.kind = evm::ScriptLineKind::Write;
        result.address = *address;
        result.value = *value;
    }
    return result;
}

std::string Undoubled(std::string_view view)
{
    std::string out;
    for (size_t k = 0; k < view.size(); ++k) {
        out.push_back(view[k]);
        if (view[k] == '"' && k + 1 < view.size() && view[k + 1] == '"') ++k;
    }
    return out;
}

// A source that hands out `contents` in reads of the sizes `plan` cycles through
// (short reads, as a pipe or a network file gives them, times `scale`), failing
// once `failAt` bytes have been handed out.
evm::ScriptLineStream::Source PlannedReads(std::string_view contents, std::string_view plan, size_t failAt,
                                           size_t scale)
{
    return [=, step = size_t(0), sent = size_t(0)](char* buffer, int64_t capacity) mutable -> int64_t {
        if (sent >= failAt) return -1;
        size_t n = plan.empty() ? static_cast<size_t>(capacity)
                                : (1 + static_cast<uint8_t>(plan[step++ % plan.size()])) * scale;
        n = std::min({n, static_cast<size_t>(capacity), contents.size() - sent, failAt - sent});
        std::memcpy(buffer, contents.data() + sent, n);
        sent += n;
        return static_cast<int64_t>(n);
    };
}

// The lines a reader gets when the source fails after `prefix`: those whose break
// was read whole (a CR counts only once the byte after it was read, as it may be
// the start of CR LF).
size_t LinesBeforeFailure(std::string_view prefix)
{
    size_t complete = 0;
    for (size_t k = 0; k < prefix.size(); ++k) {
        if (prefix[k] == '\n') {
            ++complete;
        } else if (prefix[k] == '\r' && k + 1 < prefix.size()) {
            ++complete;
            if (prefix[k + 1] == '\n') ++k;
        }
    }
    return complete;
}

// Lines longer than this are only parsed: the checks below split the whole line
// into strings, which is what the parser avoids and would slow the fuzzer to a crawl.
constexpr size_t kCheckedLineLength = 64 * 1024;

void CheckLine(std::string_view line)
{
    const evm::ScriptLine parsed = evm::ParseScriptLine(line);
    if (line.size() > kCheckedLineLength) {
        EVM_FUZZ_CHECK(parsed.kind != evm::ScriptLineKind::Write || (parsed.value >= 0 && parsed.value <= 255),
                       "write value out of range");
        return;
    }
    const std::vector<std::string> split = evm::SplitCommaText(line);
    const evm::ScriptLine reference = ReferenceParse(split);
    EVM_FUZZ_CHECK(reference.kind == parsed.kind && reference.address == parsed.address &&
                       reference.value == parsed.value && reference.milliseconds == parsed.milliseconds,
                   "reading two fields in place answers otherwise than the full split");
    std::string_view leading[2];
    const size_t leadingCount = evm::LeadingCommaFields(line, leading, 2);
    EVM_FUZZ_CHECK(leadingCount == std::min<size_t>(2, split.size()), "leading field count");
    // A quoted field's view keeps its doubled quotes; an unquoted one is the field itself.
    for (size_t k = 0; k < leadingCount; ++k)
        EVM_FUZZ_CHECK(leading[k] == split[k] || Undoubled(leading[k]) == split[k],
                       "leading field differs from the split");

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
            const evm::ScriptLine again = evm::ParseScriptLine(written);
            EVM_FUZZ_CHECK(again.kind == evm::ScriptLineKind::Write && again.address == parsed.address &&
                               again.value == parsed.value,
                           written.c_str());
            break;
        }
        case evm::ScriptLineKind::Pause: {
            EVM_FUZZ_CHECK(split.size() >= 2, "pause with fewer than two fields");
            EVM_FUZZ_CHECK(evm::TryParseInteger(split[1]) == parsed.milliseconds, "milliseconds");
            const std::string written = "sleep, " + std::to_string(parsed.milliseconds);
            const evm::ScriptLine again = evm::ParseScriptLine(written);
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
    // Tiny chunks put breaks across chunk edges; long inputs get larger ones so a
    // run stays quick (the edges are just as reachable there, only rarer).
    const size_t scale = size > 65536 ? 1024 : 1;
    const size_t chunk = size > 0 ? 1 + data[0] % 7 * scale : 1;
    evm::ScriptLineStream stream(evm::ReadFromMemory(contents), chunk);
    size_t streamed = 0;
    for (std::string_view line; stream.next(line); ++streamed)
        EVM_FUZZ_CHECK(streamed < lines.size() && line == lines[streamed], "chunked reading splits otherwise");
    EVM_FUZZ_CHECK(streamed == lines.size() && !stream.failed(), "chunked reading ends otherwise");

    EVM_FUZZ_CHECK(evm::CountScriptLines(contents) == lines.size(), "count differs from the lines");

    // Short reads of planned sizes give the same lines and the same count.
    const std::string_view plan = contents.substr(0, std::min<size_t>(8, size));
    {
        evm::ScriptLineStream shortReads(PlannedReads(contents, plan, SIZE_MAX, scale), 1 + (size > 1 ? data[1] : 0) * scale);
        size_t k = 0;
        for (std::string_view line; shortReads.next(line); ++k)
            EVM_FUZZ_CHECK(k < lines.size() && line == lines[k], "short reads split otherwise");
        EVM_FUZZ_CHECK(k == lines.size() && !shortReads.failed(), "short reads end otherwise");
        evm::ScriptLineStream counting(PlannedReads(contents, plan, SIZE_MAX, scale), 1 + (size > 2 ? data[2] : 0) * scale);
        EVM_FUZZ_CHECK(evm::CountScriptLines(counting) == lines.size() && !counting.failed(), "short-read count");
    }

    // A read error part way: the lines finished before it, then a reported failure.
    if (size > 0) {
        const size_t failAt = (size > 3 ? data[3] * 251u + data[size - 1] : 0) % size;
        evm::ScriptLineStream failing(PlannedReads(contents, plan, failAt, scale), 1 + (size > 4 ? data[4] % 64 : 0) * scale);
        size_t k = 0;
        for (std::string_view line; failing.next(line); ++k)
            EVM_FUZZ_CHECK(k < lines.size() && line == lines[k], "lines before a read error differ");
        EVM_FUZZ_CHECK(failing.failed(), "read error not reported");
        EVM_FUZZ_CHECK(k == LinesBeforeFailure(contents.substr(0, failAt)), "lines before a read error");
        evm::ScriptLineStream counting(PlannedReads(contents, plan, failAt, scale), 7 * scale);
        evm::CountScriptLines(counting);
        EVM_FUZZ_CHECK(counting.failed(), "read error while counting not reported");
    }

    for (const std::string_view line : lines) CheckLine(line);
    return 0;
}
