// The dB edits of the volume sliders: typed text to a number, to a 32-bit float,
// to a volume code. The first byte picks the decimal separator ('.', ',' or the
// Arabic U+066B), the rest is UTF-8, so text beyond Latin-1 is reached too.
#include <QString>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "codec/Gain.h"
#include "fuzz/FuzzCheck.h"
#include "text/EvmError.h"
#include "text/NumberText.h"

namespace {

constexpr double kFirstOverflow = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103

int CodeOf(float x)
{
    const int code = evm::DbToGainCode(x);
    EVM_FUZZ_CHECK(code >= 0 && code <= 63, "code outside 0..63");
    return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const QChar separators[] = {QLatin1Char('.'), QLatin1Char(','), QChar(0x066B)};
    const QChar separator = separators[data[0] % 3];
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));

    double typed = 0;
    try {
        typed = evm::StrToFloat(text, separator);
    } catch (const evm::ConversionError& e) {
        EVM_FUZZ_CHECK(e.message() == QLatin1Char('\'') + text + QLatin1String("' is not a valid floating point value"),
                       "conversion message");
        return 0;
    }
    EVM_FUZZ_CHECK(std::isfinite(typed), "a text converted to a non-finite number");
    // Only ASCII and the separator can make up a number.
    for (const QChar c : text) EVM_FUZZ_CHECK(c.unicode() < 0x80 || c == separator, "non-ASCII character accepted");

    float x = 0;
    try {
        x = evm::DoubleToSingle(typed);
    } catch (const evm::FloatingPointError& e) {
        EVM_FUZZ_CHECK(std::fabs(typed) >= kFirstOverflow, "overflow reported inside the float range");
        EVM_FUZZ_CHECK(e.message() == QLatin1String("Floating point overflow"), "overflow message");
        return 0;
    }
    EVM_FUZZ_CHECK(std::fabs(typed) < kFirstOverflow, "a value beyond the float range converted");
    EVM_FUZZ_CHECK(std::isfinite(x), "float conversion gave a non-finite value");
    if (std::fabs(typed) <= FLT_MAX)
        EVM_FUZZ_CHECK(x == static_cast<float>(typed), "not the nearest float");
    else
        EVM_FUZZ_CHECK(std::fabs(x) == FLT_MAX && std::signbit(x) == std::signbit(typed), "edge of the float range");

    const int code = CodeOf(x);
    if (x > 6.0f) EVM_FUZZ_CHECK(code == 63, "above 6 dB is the top code");
    if (x < -70.0f) EVM_FUZZ_CHECK(code == 0, "below -70 dB is the bottom code");
    if (x >= -70.0f && x <= 6.0f)
        EVM_FUZZ_CHECK(std::fabs(evm::GainCodeToDb(code) - x) < 4.0 + 1e-6, "code more than one step away");
    // A higher value never gives a lower code.
    EVM_FUZZ_CHECK(CodeOf(std::nextafter(x, HUGE_VALF)) >= code, "codes not monotonic");

    // What the edit shows afterwards reads back to the same code, so a second Enter moves nothing.
    const QString shown = evm::FormatDb(evm::GainCodeToDb(code), separator);
    EVM_FUZZ_CHECK(CodeOf(evm::DoubleToSingle(evm::StrToFloat(shown, separator))) == code, "shown dB reads back");
    return 0;
}
