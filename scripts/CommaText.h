#pragma once
// The comma-text field rule of script lines: fields separated by commas or blanks
// (codes 1..32), with double-quoted fields that may hold both.
#include <string>
#include <string_view>
#include <vector>

namespace evm {

// A blank between fields: every control character and the space, but not code 0.
inline bool IsCommaBlank(char c)
{
    const auto code = static_cast<unsigned char>(c);
    return code >= 1 && code <= 32;
}

// Splits `line` into `fields` (cleared first). An empty or blank line gives none.
// A quoted field without its closing quote runs to the end of the line.
void SplitCommaText(std::string_view line, std::vector<std::string>& fields);
std::vector<std::string> SplitCommaText(std::string_view line);

// The first `wanted` fields of `line` by the same rule, as views into the line:
// nothing is copied, and the line is read no further than the last field wanted.
// Returns how many fields there are, counting no further than `wanted`. A quoted
// field's view is its text between the quotes as written, so a doubled quote
// stays doubled; a view holds a quote exactly when the field does.
size_t LeadingCommaFields(std::string_view line, std::string_view* fields, size_t wanted);

}  // namespace evm
