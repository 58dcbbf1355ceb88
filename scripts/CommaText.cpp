#include "scripts/CommaText.h"

#include <cstdint>

namespace evm {

namespace {

// The field rule, once: calls `field(text, quoted)` for each field, at most
// `wanted` of them, and returns how many there were. A quoted field's text is
// what stands between its quotes as written (doubled quotes still doubled); a
// field without its closing quote runs to the end of the line. The line is read
// no further than the last field wanted.
template <typename OnField>
size_t WalkCommaFields(std::string_view line, size_t wanted, OnField&& field) {
    size_t count = 0;
    const size_t n = line.size();
    size_t i = 0;
    while (i < n && IsCommaBlank(line[i])) ++i;
    while (i < n && count < wanted) {
        if (line[i] == '"') {
            const size_t start = ++i;
            size_t end = n;
            while (i < n) {
                const size_t quote = line.find('"', i);
                if (quote == std::string_view::npos) {
                    i = n;
                    break;
                }
                if (quote + 1 < n && line[quote + 1] == '"') {
                    i = quote + 2;
                } else {
                    end = quote;
                    i = quote + 1;
                    break;
                }
            }
            field(line.substr(start, end - start), true);
        } else {
            const size_t start = i;
            while (i < n && !IsCommaBlank(line[i]) && line[i] != ',') ++i;
            field(line.substr(start, i - start), false);
        }
        if (++count == wanted) break;
        while (i < n && IsCommaBlank(line[i])) ++i;
        if (i < n && line[i] == ',') {
            if (i == n - 1) {
                field(line.substr(n, 0), false);
                ++count;
            }
            ++i;
            while (i < n && IsCommaBlank(line[i])) ++i;
        }
    }
    return count;
}

}  // namespace

void SplitCommaText(std::string_view line, std::vector<std::string>& fields) {
    // Fields are assigned over the strings already in the vector, so a caller that
    // reuses it across lines keeps their storage instead of reallocating per line.
    const size_t count = WalkCommaFields(line, SIZE_MAX, [&, next = size_t{0}](std::string_view text, bool quoted) mutable {
        if (next == fields.size()) fields.emplace_back();
        std::string& field = fields[next++];
        field.clear();
        if (!quoted) {
            field.assign(text);
            return;
        }
        // Inside quotes every quote is doubled; each pair stands for one.
        for (size_t k = 0; k < text.size(); ++k) {
            field.push_back(text[k]);
            if (text[k] == '"') ++k;
        }
    });
    fields.resize(count);
}

std::vector<std::string> SplitCommaText(std::string_view line) {
    std::vector<std::string> fields;
    SplitCommaText(line, fields);
    return fields;
}

size_t LeadingCommaFields(std::string_view line, std::string_view* fields, size_t wanted) {
    return WalkCommaFields(line, wanted, [&, next = size_t{0}](std::string_view text, bool) mutable {
        fields[next++] = text;
    });
}

}  // namespace evm
