// Integer texts: the byte parser, its QString wrapper and an independent reading
// of the rule must agree, and every value the program prints must read back.
#include <QString>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "text/EvmError.h"
#include "text/NumberText.h"

namespace {

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The rule from the header, read a second way (std::from_chars), as the oracle.
std::optional<int32_t> ReferenceInteger(std::string_view t)
{
    const size_t first = t.find_first_not_of(' ');
    if (first == std::string_view::npos) return std::nullopt;
    t.remove_prefix(first);
    bool negative = false;
    if (t.front() == '+' || t.front() == '-') {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    bool hex = false;
    if (!t.empty() && (t.front() == '$' || t.front() == 'x' || t.front() == 'X')) {
        hex = true;
        t.remove_prefix(1);
    } else if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        hex = true;
        t.remove_prefix(2);
    }
    if (t.empty()) return std::nullopt;

    if (hex) {
        for (const char c : t)
            if (!IsHexDigit(c)) return std::nullopt;
        const size_t lead = t.find_first_not_of('0');
        if (lead == std::string_view::npos) return 0;
        if (t.size() - lead > 8) return std::nullopt;
        uint32_t value = 0;
        std::from_chars(t.data() + lead, t.data() + t.size(), value, 16);
        return static_cast<int32_t>(negative ? 0u - value : value);
    }

    for (const char c : t)
        if (c < '0' || c > '9') return std::nullopt;
    int64_t value = 0;
    const auto result = std::from_chars(t.data(), t.data() + t.size(), value);
    if (result.ec != std::errc()) return std::nullopt;  // longer than int64
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

void CheckReadsBack(const std::string& text, int32_t expected)
{
    const auto again = evm::TryParseInteger(text);
    EVM_FUZZ_CHECK(again && *again == expected, text.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<int32_t> parsed = evm::TryParseInteger(text);

    EVM_FUZZ_CHECK(parsed == ReferenceInteger(text), "parser and reference disagree");

    // Leading spaces are skipped, a trailing one is never accepted.
    EVM_FUZZ_CHECK(evm::TryParseInteger("  " + std::string(text)) == parsed, "leading spaces");
    EVM_FUZZ_CHECK(!evm::TryParseInteger(std::string(text) + " "), "trailing space accepted");

    // Latin-1 keeps every byte as one character; bytes above 0x7F become non-ASCII
    // characters that neither reading accepts, so both must agree on any input.
    const QString qtext = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    try {
        const int32_t value = evm::StrToInt(qtext);
        EVM_FUZZ_CHECK(parsed && *parsed == value, "StrToInt accepted what TryParseInteger rejects");
    } catch (const evm::ConversionError& e) {
        EVM_FUZZ_CHECK(!parsed, "StrToInt rejected what TryParseInteger accepts");
        const QString expected = QLatin1Char('\'') + qtext + QLatin1String("' is not a valid integer value");
        EVM_FUZZ_CHECK(e.message() == expected, "conversion error message");
    }

    // The same bytes as UTF-8 reach characters beyond Latin-1 (and, for broken
    // sequences, replacement characters). Any character outside ASCII refuses the
    // text, whatever digit it looks like; ASCII text reads as the bytes do.
    const QString wide = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    bool ascii = true;
    for (const QChar c : wide) ascii = ascii && c.unicode() < 0x80;
    try {
        const int32_t value = evm::StrToInt(wide);
        EVM_FUZZ_CHECK(ascii && parsed && *parsed == value, "StrToInt accepted non-ASCII text or disagreed");
    } catch (const evm::ConversionError& e) {
        EVM_FUZZ_CHECK(!ascii || !parsed, "StrToInt rejected ASCII text the byte parser accepts");
        const QString expected = QLatin1Char('\'') + wide + QLatin1String("' is not a valid integer value");
        EVM_FUZZ_CHECK(e.message() == expected, "conversion error message (UTF-8)");
    }

    if (parsed) {
        const int32_t value = *parsed;
        CheckReadsBack(std::to_string(value), value);
        CheckReadsBack(evm::IntToStr(value).toStdString(), value);
        CheckReadsBack("$" + evm::IntToHex(value, 8).toStdString(), value);
        CheckReadsBack("0x" + evm::IntToHex(value, 1).toStdString(), value);
        // Hex is two's complement: minus the magnitude's bit pattern is the value.
        const uint32_t negated = 0u - static_cast<uint32_t>(value);
        CheckReadsBack("-$" + evm::IntToHex(negated, 1).toStdString(), value);
    }
    return 0;
}
