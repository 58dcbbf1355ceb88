#pragma once
// Number texts as the user types them and as the program shows them.
#include <QChar>
#include <QString>
#include <cstdint>
#include <optional>
#include <string_view>

namespace evm {

// Integer text: leading spaces, one optional sign, then decimal digits or a
// hexadecimal number after "$", "x", "X", "0x" or "0X" (at most eight significant
// digits, read as 32-bit two's complement). Nothing may follow the digits.
// Returns nothing for any other text; never throws.
std::optional<int32_t> TryParseInteger(std::string_view text) noexcept;
// The same, throwing ConversionError "'<text>' is not a valid integer value".
int32_t StrToInt(const QString& text);

// Real text: spaces around, optional sign, digits with an optional fraction after
// `decimalSeparator`, optional exponent. Returns nothing for any other text.
std::optional<double> TryParseReal(std::string_view text, char decimalSeparator) noexcept;
// The same with the separator of the regional settings, throwing ConversionError
// "'<text>' is not a valid floating point value".
double StrToFloat(const QString& text);
double StrToFloat(const QString& text, QChar decimalSeparator);

// The value as a 32-bit float, rounded to nearest. A value whose rounding leaves
// the float range throws FloatingPointError "Floating point overflow", and a NaN
// "Invalid floating point operation"; the conversion itself is never undefined.
float DoubleToSingle(double value);

// The decimal separator of the user's regional settings ('.' where none is set).
QChar RegionalDecimalSeparator();

// Upper-case hexadecimal of the value taken as unsigned 32-bit, zero-padded to
// `minDigits`, never cut: a larger value shows more digits, a negative one eight.
QString IntToHex(int64_t value, int minDigits);
// Plain decimal with a leading '-' when negative.
QString IntToStr(int64_t value);
// The "0.0" format: one decimal, regional separator.
QString FormatDb(double value);
QString FormatDb(double value, QChar decimalSeparator);
// Lower-cases the letters A-Z only.
QString LowerCaseAscii(const QString& text);
bool EqualsIgnoringAsciiCase(std::string_view text, std::string_view lowerWord) noexcept;

}  // namespace evm
