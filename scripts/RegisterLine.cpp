/*
 * Formats a register write as one line of upper-case hex, such as "0x49, 0x80". RegisterLine
 * builds it through AppendRegisterLine and converts the bytes to a QString, so both forms spell it
 * alike.
 */
#include "scripts/RegisterLine.h"

namespace evm {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// At least two upper-case digits of the value taken as unsigned 32-bit.
void AppendHex(std::string& out, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    char digits[8];
    int count = 0;
    do {
        digits[count++] = kHexDigits[v & 0xF];
        v >>= 4;
    } while (v != 0);
    // A value below 16 yields one digit, so a zero is added: 5 becomes "05".
    if (count < 2) digits[count++] = '0';
    while (count > 0) out.push_back(digits[--count]);
}

}  // namespace

QString RegisterLine(int32_t address, int32_t value) {
    std::string line;
    AppendRegisterLine(line, address, value);
    return QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
}

void AppendRegisterLine(std::string& out, int32_t address, int32_t value) {
    out.append("0x", 2);
    AppendHex(out, address);
    out.append(", 0x", 4);
    AppendHex(out, value);
}

}  // namespace evm
