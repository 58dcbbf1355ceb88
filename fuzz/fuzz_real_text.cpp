// Real texts: the first byte is the decimal separator, the rest the text. The byte
// parser, its QString wrapper and glibc's strtod must agree, and a printed value
// must read back exactly.
#include <QString>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "text/EvmError.h"
#include "text/NumberText.h"

namespace {

// A separator that is also part of the number grammar makes the text ambiguous;
// only crash-freedom is asked of those.
bool IsPlainSeparator(char sep)
{
    return !(sep >= '0' && sep <= '9') && std::strchr("+-eE ", sep) == nullptr;
}

bool SameDouble(double a, double b)
{
    return a == b && std::signbit(a) == std::signbit(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const char sep = static_cast<char>(data[0]);
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::optional<double> parsed = evm::TryParseReal(text, sep);
    if (parsed) EVM_FUZZ_CHECK(std::isfinite(*parsed), "non-finite result");

    if (!IsPlainSeparator(sep)) return 0;

    // Spaces around the number do not matter.
    const std::optional<double> padded = evm::TryParseReal("  " + std::string(text) + "  ", sep);
    EVM_FUZZ_CHECK(padded.has_value() == parsed.has_value() && (!parsed || SameDouble(*padded, *parsed)),
                   "spaces around changed the result");

    const QString qtext = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    const QChar qsep = QLatin1Char(sep);
    try {
        const double value = evm::StrToFloat(qtext, qsep);
        EVM_FUZZ_CHECK(parsed && SameDouble(*parsed, value), "StrToFloat accepted what TryParseReal rejects");
    } catch (const evm::ConversionError& e) {
        EVM_FUZZ_CHECK(!parsed, "StrToFloat rejected what TryParseReal accepts");
        const QString expected = QLatin1Char('\'') + qtext + QLatin1String("' is not a valid floating point value");
        EVM_FUZZ_CHECK(e.message() == expected, "conversion error message");
    }

    if (!parsed) return 0;

    // glibc's strtod is correctly rounded too, subnormal and underflow included.
    std::string normalized;
    for (const char c : text) {
        if (c == ' ') continue;
        normalized.push_back(c == sep ? '.' : c);
    }
    const double reference = std::strtod(normalized.c_str(), nullptr);
    EVM_FUZZ_CHECK(SameDouble(reference, *parsed), normalized.c_str());

    // Seventeen significant digits identify a double; the separator is swapped in.
    char printed[64];
    std::snprintf(printed, sizeof printed, "%.17g", *parsed);
    std::string again(printed);
    for (char& c : again)
        if (c == '.') c = sep;
    const std::optional<double> reread = evm::TryParseReal(again, sep);
    EVM_FUZZ_CHECK(reread && SameDouble(*reread, *parsed), again.c_str());
    return 0;
}
