/*
 * Tests the text of one register write: the address and the value in hex with a 0x prefix and at
 * least two digits. RegisterLine returns that text, and AppendRegisterLine adds the same text to a
 * std::string. A negative value shows as its 32-bit pattern, so -1 becomes 0xFFFFFFFF.
 */
#include "scripts/RegisterLine.h"

#include <gtest/gtest.h>

#include <string>

using namespace evm;

TEST(RegisterLine, HexWithAtLeastTwoDigits) {
    const struct {
        int32_t address, value;
        const char* line;
    } cases[] = {
        {0x49, 0x80, "0x49, 0x80"},     {0x40, 5, "0x40, 0x05"},
        {0x40, 0x1FF, "0x40, 0x1FF"},   {0x00, 0x00, "0x00, 0x00"},
        {0x7E, -1, "0x7E, 0xFFFFFFFF"}, {0x12345, 0xAB, "0x12345, 0xAB"},
    };
    std::string bulk;
    std::string expectedBulk;
    for (const auto& c : cases) {
        EXPECT_EQ(RegisterLine(c.address, c.value), QLatin1String(c.line));
        AppendRegisterLine(bulk, c.address, c.value);
        bulk += '\n';
        expectedBulk += c.line;
        expectedBulk += '\n';
    }
    // The bulk form appends without disturbing what is already there.
    EXPECT_EQ(bulk, expectedBulk);
}
