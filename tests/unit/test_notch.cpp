/*
 * Tests the notch calculator. CalculateNotch turns a centre frequency, a bandwidth and a sampling
 * frequency into coefficients a1 and a2. CoefficientText renders a coefficient as a 16-bit hex
 * word after truncating it toward zero. A failure inside the calculation comes out as a
 * FloatingPointError whose message names the kind of failure. The steps TimesTwoPi and
 * OverSamplingFrequency are also checked on their own, and CoefficientTextFromBytes builds the
 * same text from a low and a high register byte.
 */
#include "codec/NotchCalculator.h"
#include "text/EvmError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace evm;

namespace {

// Returns the message of the FloatingPointError the calculation raised, or "no error", so each
// failure can be compared as text; any other exception type propagates and fails the test.
QString FloatingPointMessage(double f0, double fb, double fs) {
    try {
        CalculateNotch(f0, fb, fs);
    } catch (const FloatingPointError& e) {
        return e.message();
    }
    return QStringLiteral("no error");
}

}  // namespace

TEST(Notch, CoefficientTextsOfKnownInputs) {
    const struct {
        double f0, fb, fs;
        const char* a1;
        const char* a2;
    } cases[] = {
        {0.4, 0.1, 44.1, "0x811D", "0x3F18"},     // design-time inputs
        {11.025, 0.1, 44.1, "0x0000", "0x3F18"},  // cos(pi/2): a1 within rounding of 0
        {0.0, 0.0, 44.1, "0x8000", "0x4000"},     // zero bandwidth: k = 1
        {22.05, 0.1, 44.1, "0x7F18", "0x3F18"},   // cos(pi) = -1 flips the sign of a1
    };
    for (const auto& c : cases) {
        const NotchCoefficients result = CalculateNotch(c.f0, c.fb, c.fs);
        EXPECT_EQ(CoefficientText(result.a1), QLatin1String(c.a1)) << c.f0;
        EXPECT_EQ(CoefficientText(result.a2), QLatin1String(c.a2)) << c.f0;
    }
}

// These are the unrounded values behind the first row above: -32483.39 truncates to -32483, which
// is 0x811D in 16 bits (65536 - 32483 = 33053).
TEST(Notch, DesignInputsGiveExpectedValues) {
    const NotchCoefficients result = CalculateNotch(0.4, 0.1, 44.1);
    EXPECT_NEAR(result.a1, -32483.39, 0.01);
    EXPECT_NEAR(result.a2, 16152.21, 0.01);
}

// Each input aims at a different failure. A zero sampling frequency divides by zero, unless the
// centre is also zero, when 0/0 is an invalid operation. A huge centre, or a subnormal sampling
// frequency, overflows. NaN, or an infinite bandwidth, is an invalid operation.
TEST(Notch, FloatingPointFailuresAreErrors) {
    EXPECT_EQ(FloatingPointMessage(0.4, 0.1, 0.0),
              QStringLiteral("Floating point division by zero"));
    EXPECT_EQ(FloatingPointMessage(0.0, 0.1, 0.0),
              QStringLiteral("Invalid floating point operation"));
    EXPECT_EQ(FloatingPointMessage(1e308, 0.1, 44.1), QStringLiteral("Floating point overflow"));
    EXPECT_EQ(FloatingPointMessage(0.4, 0.1, 1e-320), QStringLiteral("Floating point overflow"));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(FloatingPointMessage(nan, 0.1, 44.1),
              QStringLiteral("Invalid floating point operation"));
    EXPECT_EQ(FloatingPointMessage(0.4, inf, 44.1),
              QStringLiteral("Invalid floating point operation"));
}

// Only the low 16 bits of the truncated value count: 74565 is 0x12345 and keeps 0x2345, and -1
// gives 0xFFFF. Both 4.0e18 and -65536 have low bits of zero. NaN is an invalid operation, and
// either infinity is an overflow.
TEST(Notch, CoefficientTextTruncatesTowardZeroAndKeepsLow16Bits) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {-32483.39, "0x811D"},  // toward zero, not down (0x811C)
        {16152.99, "0x3F18"},  {-0.9, "0x0000"},    {0.9, "0x0000"},
        {-32768.0, "0x8000"},  {32767.9, "0x7FFF"}, {74565.0, "0x2345"},  // 0x12345
        {-1.0, "0xFFFF"},      {4.0e18, "0x0000"},  {-65536.0, "0x0000"},
        // Beyond 64 bits the low 16 bits still count: 2^63 + 0x2800 is a double.
        {9223372036854786048.0, "0x2800"}, {-9223372036854786048.0, "0xD800"},
        {1e19, "0x0000"},      {-1e19, "0x0000"},   {1.7976931348623157e308, "0x0000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CoefficientText(c.value), QLatin1String(c.text)) << c.value;
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        const char* message;
    } errors[] = {
        {std::numeric_limits<double>::quiet_NaN(), "Invalid floating point operation"},
        {inf, "Floating point overflow"},
        {-inf, "Floating point overflow"},
    };
    // ADD_FAILURE runs only when no exception arrives; the catch then compares the message for
    // that value.
    for (const auto& e : errors) {
        try {
            CoefficientText(e.value);
            ADD_FAILURE() << e.value << " gave no error";
        } catch (const FloatingPointError& error) {
            EXPECT_EQ(error.message(), QLatin1String(e.message)) << e.value;
        }
    }
}

TEST(Notch, CoefficientBeyondSixtyFourBitsKeepsItsLowBits) {
    // A bandwidth of -fs/4 puts tan(wb/2) next to -1, so k is about 1.8e16.
    const NotchCoefficients result = CalculateNotch(0.4, -11.025, 44.1);
    EXPECT_GT(std::fabs(result.a1), 1e20);
    EXPECT_GT(std::fabs(result.a2), 1e20);
    // Even past 1e20 the text is still the low 16 bits, here zero, and not an overflow error.
    EXPECT_EQ(CoefficientText(result.a1), QStringLiteral("0x0000"));
    EXPECT_EQ(CoefficientText(result.a2), QStringLiteral("0x0000"));
}

TEST(Notch, StepsFailInTheirOrder) {
    // Step 1 (fc times 2 pi) overflows before anything else is looked at.
    try {
        TimesTwoPi(1e308);
        ADD_FAILURE() << "no overflow";
    } catch (const FloatingPointError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Floating point overflow"));
    }
    // Half a cycle times 2 pi is pi to the last bit of a double.
    EXPECT_DOUBLE_EQ(TimesTwoPi(0.5), 3.141592653589793);
    // NormalizedAngle must equal the two steps applied in order, with no separate rounding of its
    // own.
    EXPECT_DOUBLE_EQ(OverSamplingFrequency(TimesTwoPi(0.4), 44.1), NormalizedAngle(0.4, 44.1));
    EXPECT_THROW(OverSamplingFrequency(1.0, 0.0), FloatingPointError);
}

TEST(Notch, CoefficientTextFromRegisterBytes) {
    // The first argument is the low byte and the second the high byte: 0x1D then 0x81 gives
    // 0x811D.
    EXPECT_EQ(CoefficientTextFromBytes(0x1D, 0x81), QStringLiteral("0x811D"));
    EXPECT_EQ(CoefficientTextFromBytes(0x05, 0x0A), QStringLiteral("0x0A05"));
    EXPECT_EQ(CoefficientTextFromBytes(0x00, 0x00), QStringLiteral("0x0000"));
}
