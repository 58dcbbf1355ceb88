/*
 * Parses and formats the program's number texts. TryParseInteger and TryParseReal do the
 * byte-level work on ASCII views and never throw. StrToInt and StrToFloat first turn a QString
 * into bytes, then raise ConversionError when the parse gives nothing. The real parser checks the
 * grammar itself, hands a copy using '.' to std::from_chars, and sorts out-of-range results into
 * overflow or underflow. The formatters take the decimal separator from the current QLocale unless
 * one is passed.
 */
#include "text/NumberText.h"

#include "text/EvmError.h"

#include <QByteArray>
#include <QLocale>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <string>
#include <system_error>

namespace evm {

namespace {

// Gives 0 to 15 for a hex digit of either case and -1 for any other byte, which the caller treats
// as a rejected text.
int HexDigitValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Non-ASCII characters can never be part of a number; they become a byte that no
// parser accepts, so that the UTF-8 bytes of a look-alike digit cannot sneak through.
constexpr char kRejected = '\x7F';

}  // namespace

std::optional<int32_t> TryParseInteger(std::string_view text) noexcept {
    const size_t n = text.size();
    size_t i = 0;
    while (i < n && text[i] == ' ') ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // An empty text, or one of only spaces and a sign, has no digits and fails here.
    if (i >= n) return std::nullopt;

    bool hex = false;
    // A lone '$', 'x' or 'X' starts hex. "0x" needs a following character, so a plain "0" stays
    // decimal.
    if (text[i] == '$' || text[i] == 'x' || text[i] == 'X') {
        hex = true;
        i += 1;
    } else if (text[i] == '0' && i + 1 < n && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // A prefix with nothing after it, such as "$" or "-0x", is rejected.
    if (i >= n) return std::nullopt;

    if (hex) {
        uint32_t value = 0;
        int significant = 0;
        for (; i < n; ++i) {
            const int digit = HexDigitValue(text[i]);
            if (digit < 0) return std::nullopt;
            // Leading zeros do not count toward the eight-digit limit, so "$000000001" parses
            // while "$123456789" fails. Because of this limit the shifts never push a set bit out
            // of the 32 bits.
            if (significant > 0 || digit != 0) {
                if (++significant > 8) return std::nullopt;
            }
            value = (value << 4) | static_cast<uint32_t>(digit);
        }
        // Two's complement throughout: "-80000000" wraps back to INT32_MIN.
        return static_cast<int32_t>(negative ? 0u - value : value);
    }

    // The magnitude is checked against 2^31 after each digit, so the uint64 cannot overflow. Only
    // a negative sign may use the full 2147483648.
    constexpr uint64_t limit = 2147483648u;  // magnitude of INT32_MIN
    uint64_t magnitude = 0;
    for (; i < n; ++i) {
        if (!IsDigit(text[i])) return std::nullopt;
        magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
        if (magnitude > limit) return std::nullopt;
    }
    if (negative) return static_cast<int32_t>(-static_cast<int64_t>(magnitude));
    // "2147483648" without a minus is one past INT32_MAX and fails.
    if (magnitude == limit) return std::nullopt;
    return static_cast<int32_t>(magnitude);
}

int32_t StrToInt(const QString& text) {
    // UTF-8 bytes of non-ASCII characters are all 0x80 or above, so they pass no digit, sign or
    // prefix test and the text is rejected.
    const QByteArray bytes = text.toUtf8();
    if (const auto value = TryParseInteger(std::string_view(bytes.constData(), bytes.size())))
        return *value;
    throw ConversionError(QLatin1Char('\'') + text +
                          QLatin1String("' is not a valid integer value"));
}

std::optional<double> TryParseReal(std::string_view text, char decimalSeparator) noexcept {
    const size_t n = text.size();
    size_t end = n;
    while (end > 0 && text[end - 1] == ' ') --end;
    size_t i = 0;
    while (i < end && text[i] == ' ') ++i;

    bool negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }

    // Validate the grammar and note where the significant digits start, so that an
    // out-of-range result can be told apart as overflow or underflow.
    const size_t intStart = i;
    while (i < end && IsDigit(text[i])) ++i;
    const size_t intEnd = i;
    size_t fracStart = i;
    size_t fracEnd = i;
    bool hasSeparator = false;
    if (i < end && text[i] == decimalSeparator) {
        hasSeparator = true;
        fracStart = ++i;
        while (i < end && IsDigit(text[i])) ++i;
        fracEnd = i;
    }
    // At least one digit is needed on one side of the separator: "5." and ".5" pass, while "." or
    // "-" alone fail.
    if (intEnd == intStart && fracEnd == fracStart) return std::nullopt;

    int64_t exponent = 0;
    // Marks where the exponent begins so that it can be copied as typed, including its 'e' and
    // sign.
    size_t expStart = i;
    if (i < end && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < end && (text[i] == '+' || text[i] == '-')) {
            expNegative = text[i] == '-';
            ++i;
        }
        const size_t expDigits = i;
        while (i < end && IsDigit(text[i])) {
            // The exponent stops growing past 10^8, far outside the double range, so a long
            // exponent cannot overflow. It is used only to decide the direction below, while
            // from_chars reads the full text.
            if (exponent < 100000000) exponent = exponent * 10 + (text[i] - '0');
            ++i;
        }
        if (i == expDigits) return std::nullopt;
        if (expNegative) exponent = -exponent;
    }
    // Anything left over fails the whole text, such as a second separator, a letter or an inner
    // space.
    if (i != end) return std::nullopt;

    // std::from_chars is locale-free and correctly rounded, but wants '.' and no '+'.
    std::string normalized;
    normalized.reserve(end - intStart + 1);
    // The sign is left out and applied at the end, so from_chars sees only digits, '.', and the
    // exponent part.
    normalized.append(text.substr(intStart, intEnd - intStart));
    if (hasSeparator) {
        normalized.push_back('.');
        normalized.append(text.substr(fracStart, fracEnd - fracStart));
    }
    normalized.append(text.substr(expStart, end - expStart));

    double value = 0.0;
    const char* first = normalized.data();
    const char* last = first + normalized.size();
    const auto result = std::from_chars(first, last, value);
    if (result.ec == std::errc::result_out_of_range) {
        // Decimal position of the leading significant digit decides the direction.
        int64_t position = 0;
        bool found = false;
        // Position is one more than the power of ten of the leading nonzero digit: "12.5" gives 2
        // and "0.005" gives -2.
        for (size_t k = intStart; k < intEnd && !found; ++k) {
            if (text[k] != '0') {
                position = static_cast<int64_t>(intEnd - k);
                found = true;
            }
        }
        for (size_t k = fracStart; k < fracEnd && !found; ++k) {
            if (text[k] != '0') {
                position = -static_cast<int64_t>(k - fracStart);
                found = true;
            }
        }
        // A positive sum means the value is at least 1, so the range was left upward. For example
        // "1e400" gives 1+400. Otherwise the value is below the smallest double and becomes 0, as
        // "1e-400" does (1-400).
        if (found && position + exponent > 0) return std::nullopt;  // overflow
        value = 0.0;                                                // underflow
    } else if (result.ec != std::errc() || result.ptr != last || !std::isfinite(value)) {
        return std::nullopt;
    }
    // Negating after the parse gives -0.0 for "-0" and for a negative underflow.
    return negative ? -value : value;
}

double StrToFloat(const QString& text) { return StrToFloat(text, RegionalDecimalSeparator()); }

double StrToFloat(const QString& text, QChar decimalSeparator) {
    // Map the separator, whatever character it is, to '.', and any other '.' to a
    // byte that cannot parse, so only the given separator is accepted.
    std::string bytes;
    bytes.reserve(static_cast<size_t>(text.size()));
    for (const QChar c : text) {
        // Example with ',' as separator: "1,5" becomes "1.5" and parses, while "1.5" becomes '1',
        // 0x7F, '5' and fails. A non-ASCII separator works too, because it is tested before the
        // ASCII check.
        if (c == decimalSeparator)
            bytes.push_back('.');
        else if (c.unicode() < 0x80 && c != QLatin1Char('.'))
            bytes.push_back(static_cast<char>(c.unicode()));
        else
            bytes.push_back(kRejected);
    }
    if (const auto value = TryParseReal(bytes, '.')) return *value;
    throw ConversionError(QLatin1Char('\'') + text +
                          QLatin1String("' is not a valid floating point value"));
}

float DoubleToSingle(double value) {
    if (std::isnan(value))
        throw FloatingPointError(QStringLiteral("Invalid floating point operation"));
    // Above FLT_MAX lies half a float step (2^103) that still rounds down to
    // FLT_MAX; from 2^128 - 2^103 on (ties go to even, which is infinity) it would
    // round to infinity. Converting anything above FLT_MAX is undefined in C++,
    // so that band is mapped by hand.
    constexpr double kFirstOverflow = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103
    const double magnitude = std::fabs(value);
    // Infinities also land here and throw overflow. Testing the magnitude covers both signs.
    if (magnitude >= kFirstOverflow)
        throw FloatingPointError(QStringLiteral("Floating point overflow"));
    if (magnitude > static_cast<double>(FLT_MAX)) return value < 0 ? -FLT_MAX : FLT_MAX;
    return static_cast<float>(value);
}

QChar RegionalDecimalSeparator() {
    const QString point = QLocale().decimalPoint();
    // Only the first QChar of the locale's decimal point text is used.
    return point.isEmpty() ? QLatin1Char('.') : point.front();
}

QString IntToHex(int64_t value, int minDigits) {
    // Only the low 32 bits are kept, so -1 prints as "FFFFFFFF".
    uint32_t v = static_cast<uint32_t>(value);
    char digits[8];
    int count = 0;
    // Digits come out least significant first, at most eight for 32 bits. The do-while writes a
    // single '0' for zero.
    do {
        digits[count++] = kHexDigits[v & 0xF];
        v >>= 4;
    } while (v != 0);
    QString out;
    out.reserve(minDigits > count ? minDigits : count);
    // Padding comes before the digits, which are read back in reverse. For example, 255 with
    // minDigits 4 gives "00FF". A minDigits at or below count adds no padding.
    for (int k = count; k < minDigits; ++k) out.append(QLatin1Char('0'));
    while (count > 0) out.append(QLatin1Char(digits[--count]));
    return out;
}

QString IntToStr(int64_t value) { return QString::number(value); }

QString FormatDb(double value) { return FormatDb(value, RegionalDecimalSeparator()); }

QString FormatDb(double value, QChar decimalSeparator) {
    const double tenths = std::round(value * 10.0);  // halves away from zero
    // Non-finite values, and tenths too large for int64, go through QString::number instead, with
    // '.' swapped for the separator.
    if (!std::isfinite(tenths) || std::fabs(tenths) >= 1e18) {
        QString text = QString::number(value, 'f', 1);
        text.replace(QLatin1Char('.'), decimalSeparator);
        return text;
    }
    const int64_t scaled = static_cast<int64_t>(tenths);
    // Zero prints without a sign even when it came from a small negative value.
    const uint64_t magnitude = scaled < 0 ? 0u - static_cast<uint64_t>(scaled) : scaled;
    QString text;
    if (scaled < 0) text.append(QLatin1Char('-'));
    // Example: -1.25 gives tenths round(-12.5) = -13, so magnitude is 13 and the text is "-1" +
    // separator + "3".
    text.append(QString::number(magnitude / 10));
    text.append(decimalSeparator);
    text.append(QLatin1Char(static_cast<char>('0' + magnitude % 10)));
    return text;
}

QString LowerCaseAscii(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + ('a' - 'A'));
    }
    return out;
}

// Only text is folded. lowerWord is compared as given, so an upper-case letter in it never
// matches. Texts of different lengths are never equal.
bool EqualsIgnoringAsciiCase(std::string_view text, std::string_view lowerWord) noexcept {
    if (text.size() != lowerWord.size()) return false;
    for (size_t k = 0; k < text.size(); ++k) {
        char c = text[k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        if (c != lowerWord[k]) return false;
    }
    return true;
}

}  // namespace evm
