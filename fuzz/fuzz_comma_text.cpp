// The comma-text field rule: fields never grow past the line, blank lines give
// none, reusing the field vector changes nothing, and quoting fields back into a
// line reads them back unchanged.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "scripts/CommaText.h"

namespace {

bool IsBlank(char c)
{
    const auto code = static_cast<unsigned char>(c);
    return code >= 1 && code <= 32;
}

// Each field in double quotes with inner quotes doubled, joined by commas.
std::string QuoteFields(const std::vector<std::string>& fields)
{
    std::string line;
    for (size_t k = 0; k < fields.size(); ++k) {
        if (k > 0) line.push_back(',');
        line.push_back('"');
        for (const char c : fields[k]) {
            if (c == '"') line.push_back('"');
            line.push_back(c);
        }
        line.push_back('"');
    }
    return line;
}

std::string JoinFields(const std::vector<std::string>& fields)
{
    std::string line;
    for (size_t k = 0; k < fields.size(); ++k) {
        if (k > 0) line.push_back(',');
        line += fields[k];
    }
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> fields = evm::SplitCommaText(line);

    size_t total = 0;
    for (const std::string& field : fields) total += field.size();
    EVM_FUZZ_CHECK(total <= size, "fields hold more bytes than the line");

    bool blankOnly = true;
    for (const char c : line) blankOnly = blankOnly && IsBlank(c);
    if (blankOnly) EVM_FUZZ_CHECK(fields.empty(), "blank line gave fields");

    // A vector left over from another line, longer and with contents, must not leak
    // into the result.
    std::vector<std::string> reused = {"stale", std::string(100, 'x'), "", "\"", "a", "b"};
    reused.resize(fields.size() + 3, "more");
    evm::SplitCommaText(line, reused);
    EVM_FUZZ_CHECK(reused == fields, "reused vector gave other fields");

    EVM_FUZZ_CHECK(evm::SplitCommaText(QuoteFields(fields)) == fields, "quoted fields did not read back");

    // Without quotes a field is a run of the line itself: no blank, no comma, and
    // joining with commas gives a line that splits the same way. (An empty field is
    // added after a comma only when the comma ends the line, so "a," has two fields
    // but "a, " one.)
    if (line.find('"') == std::string_view::npos) {
        for (const std::string& field : fields) {
            for (const char c : field) EVM_FUZZ_CHECK(!IsBlank(c) && c != ',', "separator inside a field");
            EVM_FUZZ_CHECK(line.find(field) != std::string_view::npos, "field not in the line");
        }
        // A lone empty field (from ", ") joins to the empty line, which has none.
        if (fields != std::vector<std::string>{""})
            EVM_FUZZ_CHECK(evm::SplitCommaText(JoinFields(fields)) == fields, "joined fields did not read back");
    }
    return 0;
}
