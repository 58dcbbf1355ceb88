/*
 * Tests the mapping between gain codes 0 to 63 and decibels. DbToGainCode picks a code for a typed
 * value, GainCodeToDb gives that code's value, and FormatDb renders it with one decimal. The cases
 * fix where the curve steps and jumps, and check that each code converts back to itself.
 * Infinities must clamp to the two ends, and NaN must throw FloatingPointError.
 */
#include "codec/Gain.h"
#include "text/EvmError.h"
#include "text/NumberText.h"

#include <gtest/gtest.h>

#include <limits>

using namespace evm;

// At a tie the range decides, not the nearest step: -11.5 is as near -11.0 (code 29) as -12.0, yet
// it gives code 28, shown as -12.0.
TEST(Gain, TypedValuesGoToTheirRangesCode) {
    // Near the range boundaries the code follows its range's formula, not the nearest step.
    const struct {
        float typed;
        int code;
        const char* shown;
    } cases[] = {
        {7.0f, 63, "6.0"},
        {6.4f, 63, "6.0"},
        {5.9f, 63, "6.0"},
        {-0.2f, 51, "0.0"},
        {-10.9f, 30, "-10.5"},
        {-11.4f, 29, "-11.0"},
        {-11.5f, 28, "-12.0"},
        {-12.5f, 28, "-12.0"},
        {-24.5f, 16, "-24.0"},
        {-25.0f, 15, "-26.0"},
        {-27.0f, 15, "-26.0"},
        {-43.9f, 7, "-42.0"},
        {-44.0f, 6, "-46.0"},
        {-45.0f, 6, "-46.0"},
        {-49.0f, 6, "-46.0"},
        {-69.0f, 1, "-66.0"},
        {-70.1f, 0, "-70.0"},
        {-100.0f, 0, "-70.0"},
        {std::numeric_limits<float>::infinity(), 63, "6.0"},
        {-std::numeric_limits<float>::infinity(), 0, "-70.0"},
    };
    for (const auto& c : cases) {
        const int code = DbToGainCode(c.typed);
        EXPECT_EQ(code, c.code) << c.typed;
        EXPECT_EQ(FormatDb(GainCodeToDb(code), QLatin1Char('.')), QLatin1String(c.shown))
            << c.typed;
    }
}

TEST(Gain, StepsAndJumpsOfTheCurve) {
    const struct {
        int code;
        double db;
    } cases[] = {
        {0, -70.0},  {6, -46.0},  {7, -42.0},  {15, -26.0}, {16, -24.0},
        {28, -12.0}, {29, -11.0}, {30, -10.5}, {51, 0.0},   {63, 6.0},
    };
    for (const auto& c : cases) EXPECT_EQ(GainCodeToDb(c.code), c.db) << c.code;
}

// Each code's dB value passes through float before converting back, so the range boundaries must
// hold at float precision as well.
TEST(Gain, EveryCodeConvertsBackToItself) {
    for (int code = 0; code <= 63; ++code)
        EXPECT_EQ(DbToGainCode(static_cast<float>(GainCodeToDb(code))), code) << code;
}

TEST(Gain, NanIsAnInvalidOperation) {
    EXPECT_THROW(DbToGainCode(std::numeric_limits<float>::quiet_NaN()), FloatingPointError);
}
