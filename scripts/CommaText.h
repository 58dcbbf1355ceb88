#pragma once
// The comma-text field rule of script lines: fields separated by commas or blanks
// (codes 1..32), with double-quoted fields that may hold both.
#include <string>
#include <string_view>
#include <vector>

namespace evm {

// Splits `line` into `fields` (cleared first). An empty or blank line gives none.
// A quoted field without its closing quote runs to the end of the line.
void SplitCommaText(std::string_view line, std::vector<std::string>& fields);
std::vector<std::string> SplitCommaText(std::string_view line);

}  // namespace evm
