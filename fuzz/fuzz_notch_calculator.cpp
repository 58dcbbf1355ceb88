// Notch coefficients from three doubles. The first byte chooses how the rest is
// read: odd means three little-endian 32-bit counts of hertz (realistic values in
// kHz, as the calculator takes them), even means three raw doubles (NaN, infinity,
// subnormals, huge values). Missing bytes are zero.
#include <QString>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "codec/NotchCalculator.h"
#include "fuzz/FuzzCheck.h"
#include "text/EvmError.h"

namespace {

struct Inputs {
    double f0 = 0, fb = 0, fs = 0;
};

Inputs Decode(const uint8_t* data, size_t size)
{
    uint8_t bytes[1 + 3 * sizeof(double)] = {};
    std::memcpy(bytes, data, size < sizeof bytes ? size : sizeof bytes);
    Inputs in;
    double* out[3] = {&in.f0, &in.fb, &in.fs};
    for (int k = 0; k < 3; ++k) {
        if (bytes[0] & 1) {
            uint32_t hertz = 0;
            for (int b = 3; b >= 0; --b) hertz = (hertz << 8) | bytes[1 + 4 * k + b];
            *out[k] = hertz / 1000.0;
        } else {
            std::memcpy(out[k], bytes + 1 + 8 * k, sizeof(double));
        }
    }
    return in;
}

constexpr double kTwo63 = 9223372036854775808.0;

// Low 16 bits of a whole number, read off its binary form: below 2^63 through a
// 64-bit integer, above from the 53-bit mantissa and its shift.
unsigned Low16(double whole)
{
    if (std::fabs(whole) < kTwo63) return static_cast<unsigned>(static_cast<int64_t>(whole) & 0xFFFF);
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(whole), &exponent);
    const auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
    const int shift = exponent - 53;  // at least 11 here
    const unsigned magnitude = shift >= 16 ? 0u : static_cast<unsigned>((mantissa << shift) & 0xFFFF);
    return whole < 0 ? (0x10000u - magnitude) & 0xFFFF : magnitude;
}

void CheckCoefficientText(double x)
{
    QString text;
    try {
        text = evm::CoefficientText(x);
    } catch (const evm::FloatingPointError& e) {
        EVM_FUZZ_CHECK(!std::isfinite(x), "CoefficientText refused a finite value");
        EVM_FUZZ_CHECK(e.message() == (std::isnan(x) ? QLatin1String("Invalid floating point operation")
                                                     : QLatin1String("Floating point overflow")),
                       "CoefficientText error message");
        return;
    }
    EVM_FUZZ_CHECK(std::isfinite(x), "CoefficientText accepted NaN or infinity");
    const QByteArray bytes = text.toLatin1();
    EVM_FUZZ_CHECK(bytes.size() == 6 && bytes.startsWith("0x"), bytes.constData());
    unsigned shown = 0;
    for (int k = 2; k < 6; ++k) {
        const char c = bytes[k];
        const bool digit = c >= '0' && c <= '9';
        EVM_FUZZ_CHECK(digit || (c >= 'A' && c <= 'F'), bytes.constData());
        shown = shown * 16 + static_cast<unsigned>(digit ? c - '0' : c - 'A' + 10);
    }
    EVM_FUZZ_CHECK(shown == Low16(std::trunc(x)), bytes.constData());
}

// Result of one calculation, with a thrown program error counted as "none".
template <typename F>
std::optional<evm::NotchCoefficients> Attempt(F calculate)
{
    try {
        return calculate();
    } catch (const evm::FloatingPointError&) {
    } catch (const evm::ConversionError&) {
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const Inputs in = Decode(data, size);

    const auto whole = Attempt([&] { return evm::CalculateNotch(in.f0, in.fb, in.fs); });
    const auto halves = Attempt([&] {
        // The calculator's steps one at a time.
        const double w0 = evm::OverSamplingFrequency(evm::TimesTwoPi(in.f0), in.fs);
        return evm::NotchFromAngles(w0, evm::OverSamplingFrequency(evm::TimesTwoPi(in.fb), in.fs));
    });
    EVM_FUZZ_CHECK(whole.has_value() == halves.has_value(), "halves and whole disagree on failure");

    for (const double x : {in.f0, in.fb, in.fs}) CheckCoefficientText(x);
    if (!whole) return 0;

    const double a1 = whole->a1;
    const double a2 = whole->a2;
    EVM_FUZZ_CHECK(a1 == halves->a1 && a2 == halves->a2, "halves and whole disagree on values");
    EVM_FUZZ_CHECK(std::isfinite(a1) && std::isfinite(a2), "non-finite coefficient");

    // a1 = -cos(w0) * (a2 + 2^14), and |cos| <= 1.
    EVM_FUZZ_CHECK(std::fabs(a1) <= std::fabs(a2 + 16384.0) * (1 + 1e-12), "a1 beyond its bound");
    // A bandwidth inside the Nyquist band keeps k within [-1, 1].
    if (std::isfinite(in.fs) && in.fs > 0 && in.fb > 0 && in.fb < in.fs / 2) {
        EVM_FUZZ_CHECK(std::fabs(a2) <= 16384.0, "a2 beyond 2^14 for an ordinary bandwidth");
        EVM_FUZZ_CHECK(std::fabs(a1) <= 32768.0, "a1 beyond 2^15 for an ordinary bandwidth");
    }

    CheckCoefficientText(a1);
    CheckCoefficientText(a2);
    return 0;
}
