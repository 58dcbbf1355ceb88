#include "codec/NotchCalculator.h"

#include "text/EvmError.h"
#include "text/NumberText.h"

#include <cmath>
#include <cstdint>

namespace evm {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kCoefficientScale = 16384.0;  // 14 fraction bits

[[noreturn]] void ThrowInvalid() {
    throw FloatingPointError(QStringLiteral("Invalid floating point operation"));
}
[[noreturn]] void ThrowOverflow() {
    throw FloatingPointError(QStringLiteral("Floating point overflow"));
}
[[noreturn]] void ThrowDivisionByZero() {
    throw FloatingPointError(QStringLiteral("Floating point division by zero"));
}

// The operands are always finite here, so a NaN result is an invalid operation and
// an infinite one an overflow; checking each result keeps us independent of FP traps.
double Checked(double result) {
    if (std::isnan(result)) ThrowInvalid();
    if (std::isinf(result)) ThrowOverflow();
    return result;
}

double Divide(double numerator, double denominator) {
    if (denominator == 0.0) {
        if (numerator == 0.0) ThrowInvalid();
        ThrowDivisionByZero();
    }
    return Checked(numerator / denominator);
}

void RequireFinite(double value) {
    if (!std::isfinite(value)) ThrowInvalid();
}

}  // namespace

NotchCoefficients CalculateNotch(double f0, double fb, double fs) {
    // Same order as the calculator's steps, so the first failing operation decides
    // which error is reported (0/0 with f0 = 0 and fs = 0, x/0 otherwise).
    const double w0 = NormalizedAngle(f0, fs);
    return NotchFromAngles(w0, NormalizedAngle(fb, fs));
}

double TimesTwoPi(double frequency) {
    RequireFinite(frequency);
    return Checked(frequency * kTwoPi);
}

double OverSamplingFrequency(double product, double samplingFrequency) {
    RequireFinite(product);
    RequireFinite(samplingFrequency);
    return Divide(product, samplingFrequency);
}

double NormalizedAngle(double frequency, double samplingFrequency) {
    return OverSamplingFrequency(TimesTwoPi(frequency), samplingFrequency);
}

NotchCoefficients NotchFromAngles(double w0, double wb) {
    RequireFinite(w0);
    RequireFinite(wb);
    const double t = Checked(std::tan(Checked(wb * 0.5)));
    const double k = Divide(Checked(1.0 - t), Checked(t + 1.0));
    const double a1 = Checked(Checked(std::cos(w0) * Checked(-(k + 1.0))) * kCoefficientScale);
    const double a2 = Checked(k * kCoefficientScale);
    return {a1, a2};
}

int TruncatedLow16(double value) {
    if (std::isnan(value)) ThrowInvalid();
    if (std::isinf(value)) ThrowOverflow();
    // fmod is exact for doubles, and every double of 2^53 or more is already a
    // whole number, so this is the truncated value modulo 2^16 for any magnitude.
    double low = std::fmod(std::trunc(value), 65536.0);
    if (low < 0) low += 65536.0;  // two's complement: -1 is 0xFFFF
    return static_cast<int>(low);
}

QString CoefficientText(double coefficient) {
    return QStringLiteral("0x") + IntToHex(TruncatedLow16(coefficient), 4);
}

QString CoefficientTextFromBytes(int low, int high) {
    return QStringLiteral("0x") + IntToHex(high & 0xFF, 2) + IntToHex(low & 0xFF, 2);
}

}  // namespace evm
