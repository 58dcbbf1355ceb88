#include "scripts/CommaText.h"

namespace evm {

namespace {

// Every control character counts as a blank, but code 0 does not.
inline bool IsBlank(char c) {
    const auto code = static_cast<unsigned char>(c);
    return code >= 1 && code <= 32;
}

}  // namespace

void SplitCommaText(std::string_view line, std::vector<std::string>& fields) {
    // Fields are assigned over the strings already in the vector, so a caller that
    // reuses it across lines keeps their storage instead of reallocating per line.
    size_t count = 0;
    auto nextField = [&]() -> std::string& {
        if (count == fields.size()) fields.emplace_back();
        std::string& field = fields[count++];
        field.clear();
        return field;
    };

    const size_t n = line.size();
    size_t i = 0;
    while (i < n && IsBlank(line[i])) ++i;
    while (i < n) {
        if (line[i] == '"') {
            std::string& field = nextField();
            ++i;
            while (i < n) {
                const size_t quote = line.find('"', i);
                if (quote == std::string_view::npos) {
                    // No closing quote: the field takes the rest of the line.
                    field.append(line.substr(i));
                    i = n;
                    break;
                }
                field.append(line.substr(i, quote - i));
                if (quote + 1 < n && line[quote + 1] == '"') {
                    field.push_back('"');
                    i = quote + 2;
                } else {
                    i = quote + 1;
                    break;
                }
            }
        } else {
            const size_t start = i;
            while (i < n && !IsBlank(line[i]) && line[i] != ',') ++i;
            nextField().assign(line.substr(start, i - start));
        }
        while (i < n && IsBlank(line[i])) ++i;
        if (i < n && line[i] == ',') {
            if (i == n - 1) nextField();
            ++i;
            while (i < n && IsBlank(line[i])) ++i;
        }
    }
    fields.resize(count);
}

std::vector<std::string> SplitCommaText(std::string_view line) {
    std::vector<std::string> fields;
    SplitCommaText(line, fields);
    return fields;
}

size_t LeadingCommaFields(std::string_view line, std::string_view* fields, size_t wanted) {
    // The same walk as SplitCommaText, keeping where each field lies instead of
    // its text, and stopping once enough fields are known.
    size_t count = 0;
    const size_t n = line.size();
    size_t i = 0;
    while (i < n && IsBlank(line[i])) ++i;
    while (i < n && count < wanted) {
        if (line[i] == '"') {
            const size_t start = ++i;
            size_t end = n;  // without its closing quote the field runs to the end of the line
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
            fields[count++] = line.substr(start, end - start);
        } else {
            const size_t start = i;
            while (i < n && !IsBlank(line[i]) && line[i] != ',') ++i;
            fields[count++] = line.substr(start, i - start);
        }
        if (count == wanted) break;
        while (i < n && IsBlank(line[i])) ++i;
        if (i < n && line[i] == ',') {
            if (i == n - 1) fields[count++] = line.substr(n, 0);
            ++i;
            while (i < n && IsBlank(line[i])) ++i;
        }
    }
    return count;
}

}  // namespace evm
