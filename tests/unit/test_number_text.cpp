/*
 * Tests the number text routines. TryParseInteger and TryParseReal return an empty optional for
 * text they reject. StrToInt and StrToFloat accept the same forms from a QString and throw a
 * ConversionError that quotes the text. The tables fix the grammar: a leading run of spaces, one
 * sign, decimal or hex with a $, x or 0x prefix, and for reals a decimal separator chosen by the
 * caller. Further tests cover narrowing to float, hex and decimal output, dB text with one
 * decimal, and case folding limited to ASCII letters.
 */
#include "text/EvmError.h"
#include "text/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

using namespace evm;

namespace {

// One table row: the text and the integer it must give, or nullopt when it must be rejected.
struct IntegerCase {
    std::string text;
    std::optional<int32_t> expected;
};

// Hex is read as a 32-bit pattern, so "$FFFFFFFF" is -1 and "0x80000000" is INT32_MIN. Decimal
// text must fit int32_t, so 2147483648 is rejected. Leading zeros never count toward the eight hex
// digits. The last row holds an embedded NUL, which must reject the text rather than end it early.
const IntegerCase kIntegerCases[] = {
    {"0", 0},
    {"12", 12},
    {"012", 12},  // a leading zero is not octal
    {"-12", -12},
    {"+12", 12},
    {"   12", 12},
    {" -7", -7},
    {"2147483647", 2147483647},
    {"-2147483648", INT32_MIN},
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"99999999999999999999", std::nullopt},
    {"0000000000002147483647", 2147483647},
    {"$FFFFFFFF", -1},
    {"xFFFFFFFF", -1},
    {"XFFFFFFFF", -1},
    {"0xFFFFFFFF", -1},
    {"0XFFFFFFFF", -1},
    {"0xffffffff", -1},
    {"0x80000000", INT32_MIN},
    {"-0x80000000", INT32_MIN},
    {"0x7FFFFFFF", 2147483647},
    {"0x100000000", std::nullopt},  // nine significant digits
    {"0x000000001", 1},             // leading zeros do not count
    {"0x0000000000000000FFFFFFFF", -1},
    {"-0x10", -16},
    {"+$1F", 31},
    {"$aB", 0xAB},
    {"0x1G", std::nullopt},
    {"0x", std::nullopt},
    {"$", std::nullopt},
    {"x", std::nullopt},
    {"0x-1", std::nullopt},
    {"$ 1", std::nullopt},
    {"", std::nullopt},
    {" ", std::nullopt},
    {"-", std::nullopt},
    {"+-1", std::nullopt},
    {"--1", std::nullopt},
    {"- 1", std::nullopt},
    {"12 ", std::nullopt},
    {"1 2", std::nullopt},
    {"\t12", std::nullopt},  // only the space character may lead
    {"12a", std::nullopt},
    {"1.0", std::nullopt},
    {"1e3", std::nullopt},
    {"0b101", std::nullopt},
    {std::string("1\0", 2), std::nullopt},
};

}  // namespace

TEST(IntegerText, ParsesOrRejectsEachForm) {
    for (const IntegerCase& c : kIntegerCases) {
        EXPECT_EQ(TryParseInteger(c.text), c.expected) << "text '" << c.text << "'";
        // The explicit length keeps the embedded NUL of the last row in the QString as well.
        const QString text =
            QString::fromLatin1(c.text.data(), static_cast<qsizetype>(c.text.size()));
        if (c.expected) {
            EXPECT_EQ(StrToInt(text), *c.expected) << "text '" << c.text << "'";
        } else {
            EXPECT_THROW(StrToInt(text), ConversionError) << "text '" << c.text << "'";
        }
    }
}

TEST(IntegerText, ConversionErrorQuotesTheText) {
    for (const QString& text :
         {QStringLiteral("0x1G"), QStringLiteral(""), QStringLiteral("12 ")}) {
        try {
            StrToInt(text);
            ADD_FAILURE() << "no error for '" << text.toStdString() << "'";
        } catch (const ConversionError& e) {
            EXPECT_EQ(e.message(), QLatin1Char('\'') + text + "' is not a valid integer value");
            EXPECT_EQ(std::string(e.what()), e.message().toStdString());
        }
    }
}

TEST(IntegerText, NonAsciiDigitsAreRejected) {
    // Full-width and Arabic-Indic digits are digits to Unicode but not to the program.
    EXPECT_THROW(StrToInt(QString::fromUtf8("\xEF\xBC\x91\xEF\xBC\x92")), ConversionError);
    EXPECT_THROW(StrToInt(QString::fromUtf8("\xD9\xA1")), ConversionError);
}

namespace {

// One real-number row: the text, the decimal separator to use, and the expected double or nullopt.
struct RealCase {
    std::string text;
    char separator;
    std::optional<double> expected;
};

// Only the given separator counts as a decimal point, and an exponent needs digits after e, with
// an optional sign. Underflow gives 0.0, but anything past the double range is rejected. Spaces
// may surround the number, as " -2.5E-1 " shows, whereas an integer may not end in a space. A tab
// is rejected, and so are "inf", "nan" and hex forms.
const RealCase kRealCases[] = {
    {"5", '.', 5.0},
    {"5.", '.', 5.0},
    {".5", '.', 0.5},
    {"-.5", '.', -0.5},
    {"+2.25", '.', 2.25},
    {"1e3", '.', 1000.0},
    {"1E+3", '.', 1000.0},
    {" -2.5E-1 ", '.', -0.25},
    {"   44.1", '.', 44.1},
    {"0.1", '.', 0.1},  // must be the correctly rounded double
    {"1,5", ',', 1.5},
    {"1.5", ',', std::nullopt},
    {"1,5", '.', std::nullopt},
    {"1e-400", '.', 0.0},  // underflow is zero, not an error
    {"1e400", '.', std::nullopt},
    {"-1e400", '.', std::nullopt},
    {"1e-99999999999999999999", '.', 0.0},
    {"1.7976931348623157e308", '.', 1.7976931348623157e308},
    {"1.8e308", '.', std::nullopt},
    {".", '.', std::nullopt},
    {"-", '.', std::nullopt},
    {"e5", '.', std::nullopt},
    {".e5", '.', std::nullopt},
    {"1e", '.', std::nullopt},
    {"1e+", '.', std::nullopt},
    {"1e 3", '.', std::nullopt},
    {"1 .5", '.', std::nullopt},
    {"- 1", '.', std::nullopt},
    {"+-1", '.', std::nullopt},
    {"1.5.2", '.', std::nullopt},
    {"abc", '.', std::nullopt},
    {"inf", '.', std::nullopt},
    {"nan", '.', std::nullopt},
    {"0x10", '.', std::nullopt},
    {"\t1", '.', std::nullopt},
    {"", '.', std::nullopt},
    {"   ", '.', std::nullopt},
};

}  // namespace

TEST(RealText, ParsesOrRejectsEachForm) {
    for (const RealCase& c : kRealCases) {
        const auto parsed = TryParseReal(c.text, c.separator);
        EXPECT_EQ(parsed, c.expected) << "text '" << c.text << "' separator " << c.separator;
        const QString text =
            QString::fromLatin1(c.text.data(), static_cast<qsizetype>(c.text.size()));
        if (c.expected) {
            // Exact equality is intended: "0.1" must give the correctly rounded double, not a near
            // value.
            EXPECT_EQ(StrToFloat(text, QLatin1Char(c.separator)), *c.expected) << c.text;
        } else {
            EXPECT_THROW(StrToFloat(text, QLatin1Char(c.separator)), ConversionError) << c.text;
        }
    }
}

// Equality cannot tell -0.0 from 0.0, so the sign bit is checked directly.
TEST(RealText, NegativeZeroKeepsItsSign) {
    const auto parsed = TryParseReal("-0", '.');
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(std::signbit(*parsed));
}

TEST(RealText, NonAsciiSeparatorIsHonoured) {
    // A separator outside Latin-1 must work, and once it is chosen '.' no longer counts as a
    // decimal point.
    const QChar arabicSeparator(0x066B);
    EXPECT_EQ(
        StrToFloat(QStringLiteral("1") + arabicSeparator + QStringLiteral("5"), arabicSeparator),
        1.5);
    EXPECT_THROW(StrToFloat(QStringLiteral("1.5"), arabicSeparator), ConversionError);
}

TEST(RealText, ConversionErrorQuotesTheText) {
    try {
        StrToFloat(QStringLiteral("abc"), QLatin1Char('.'));
        ADD_FAILURE() << "no error";
    } catch (const ConversionError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("'abc' is not a valid floating point value"));
    }
}

// Values that round to FLT_MAX are kept. From firstOverflow, the midpoint between FLT_MAX (2^128 -
// 2^104) and 2^128, any magnitude throws an overflow. Tiny values underflow to a signed zero
// without an error.
TEST(SingleFloat, RoundsInRangeAndReportsOverflow) {
    constexpr double fltMax = 3.4028234663852886e38;
    constexpr double firstOverflow = 3.4028235677973366e38;  // 2^128 - 2^103
    const struct {
        double value;
        float expected;
    } cases[] = {
        {-45.0, -45.0f},
        {0.1, 0.1f},
        {1e-50, 0.0f},  // underflow is no error
        {-1e-50, -0.0f},
        {fltMax, 3.4028234663852886e38f},
        {std::nextafter(firstOverflow, 0.0), 3.4028234663852886e38f},  // still rounds down to the largest
        {-std::nextafter(firstOverflow, 0.0), -3.4028234663852886e38f},
    };
    for (const auto& c : cases) {
        const float x = DoubleToSingle(c.value);
        EXPECT_EQ(x, c.expected) << c.value;
        // -0.0f equals 0.0f, so the sign bit is compared separately.
        EXPECT_EQ(std::signbit(x), std::signbit(c.expected)) << c.value;
    }
    for (const double value : {firstOverflow, -firstOverflow, 1e39, -1e39, 1.7976931348623157e308}) {
        try {
            DoubleToSingle(value);
            ADD_FAILURE() << value << " gave no error";
        } catch (const FloatingPointError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Floating point overflow")) << value;
        }
    }
    EXPECT_THROW(DoubleToSingle(std::nan("")), FloatingPointError);
}

// IntToHex works on the low 32 bits: -1 shows eight F digits, and 0x123456789 loses its top digit.
// minDigits pads with zeros but never shortens the text.
TEST(HexText, PadsButNeverCuts) {
    const struct {
        int64_t value;
        int minDigits;
        const char* expected;
    } cases[] = {
        {5, 2, "05"},
        {0, 2, "00"},
        {0x12, 4, "0012"},
        {0x1FF, 2, "1FF"},
        {0xAB, 2, "AB"},
        {-1, 2, "FFFFFFFF"},
        {-32483, 4, "FFFF811D"},
        {0x1'2345'6789LL, 2, "23456789"},  // low 32 bits only
        {0xABCDEF, 0, "ABCDEF"},
        {7, 1, "7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IntToHex(c.value, c.minDigits), QLatin1String(c.expected)) << c.value;
}

TEST(DecimalText, PlainDigitsWithSign) {
    EXPECT_EQ(IntToStr(0), QStringLiteral("0"));
    EXPECT_EQ(IntToStr(-62), QStringLiteral("-62"));
    EXPECT_EQ(IntToStr(1234567), QStringLiteral("1234567"));
    EXPECT_EQ(IntToStr(INT32_MIN), QStringLiteral("-2147483648"));
}

// One decimal, with halves away from zero: 0.25 gives 0.3 and -0.25 gives -0.3. A result that
// rounds to zero has no minus sign, as -0.04 and -0.0 show.
TEST(DbText, OneDecimalNoNegativeZero) {
    const struct {
        double value;
        const char* expected;
    } cases[] = {
        {-70.0, "-70.0"}, {-10.5, "-10.5"}, {0.0, "0.0"},    {-0.0, "0.0"},     {6.0, "6.0"},
        {-0.04, "0.0"},   {0.25, "0.3"},    {-0.25, "-0.3"}, {123.45, "123.5"}, {-0.5, "-0.5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDb(c.value, QLatin1Char('.')), QLatin1String(c.expected)) << c.value;
    // The separator argument replaces the decimal point in the output.
    EXPECT_EQ(FormatDb(-10.5, QLatin1Char(',')), QStringLiteral("-10,5"));
}

TEST(AsciiCase, OnlyLettersAToZChange) {
    EXPECT_EQ(LowerCaseAscii(QStringLiteral("SlEeP-[Z]@")), QStringLiteral("sleep-[z]@"));
    // Characters outside ASCII stay as they are, while the ASCII letter after them still folds.
    EXPECT_EQ(LowerCaseAscii(QString::fromUtf8("\xC3\x84"
                                               "B")),
              QString::fromUtf8("\xC3\x84"
                                "b"));
    EXPECT_TRUE(EqualsIgnoringAsciiCase("SLEEP", "sleep"));
    EXPECT_TRUE(EqualsIgnoringAsciiCase("sLeEp", "sleep"));
    EXPECT_FALSE(EqualsIgnoringAsciiCase("sleeps", "sleep"));
    EXPECT_FALSE(EqualsIgnoringAsciiCase("slee", "sleep"));
    // '@' + 32 is '`', and '[' + 32 is '{': only A-Z may be folded.
    EXPECT_FALSE(EqualsIgnoringAsciiCase("@", "`"));
    EXPECT_FALSE(EqualsIgnoringAsciiCase("[", "{"));
}
