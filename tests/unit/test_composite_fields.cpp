// The fields whose encoding is not a plain bit field, as the register map gives them.
#include "core/RegisterMap.h"

#include <gtest/gtest.h>

using namespace evm;

namespace {
// Looks up the register map's field by its control name and returns it by reference.
const RegisterField& field(const char* control) { return *FindField(QString::fromLatin1(control)); }
}  // namespace

TEST(CompositeFields, CmsSetsOneBitOfItsFieldAndKeepsTheRest) {
    const struct {
        int image, item, expected;
    } cases[] = {
        {0x8F, 3, 0xCF}, {0x8F, 0, 0x8F}, {0x7F, 1, 0x1F}, {0x7F, 2, 0x2F}, {0x00, 3, 0x40},
        {0xFF, -1, 0x8F},  // no item clears the field, as "OFF" does
    };
    // The field is bits 6..4: items 1, 2 and 3 set bits 4, 5 and 6, and item 0 leaves all three
    // clear. For example, 0x8F with item 3 becomes 0xCF: bits 6..4 turn to 100, and bit 7 and bits
    // 3..0 are kept.
    for (const auto& c : cases)
        EXPECT_EQ(CodedListRegisterValue(field("cbCMS"), c.image, c.item), c.expected) << c.image << " item " << c.item;
}

TEST(CompositeFields, HpfDisableIsCodeThree) {
    const struct {
        int image, item, expected;
    } cases[] = {
        {0x12, 2, 0xD2}, {0x12, 1, 0x52}, {0x12, 0, 0x12}, {0xD2, 0, 0x12}, {0xD2, 1, 0x52},
    };
    // The field is bits 7..6: items 0, 1 and 2 write codes 0, 1 and 3, and bits 5..0 are kept. For
    // example, 0x12 with item 2 gives 0xD2, and 0xD2 with item 0 gives back 0x12.
    for (const auto& c : cases)
        EXPECT_EQ(CodedListRegisterValue(field("cbHPF"), c.image, c.item), c.expected) << c.image << " item " << c.item;
}

TEST(CompositeFields, PgItemsSplitOverTwoRegistersAndBack) {
    const RegisterField& pg1 = field("cbPG1");
    const RegisterField& pg2 = field("cbPG2");
    // Item 1 of PG1 and item 2 of PG2 go to two registers, with 0x7C as the low one and 0x5A as
    // the high one.
    const SplitListWrites w = SplitListRegisterValues(pg1, 1, pg2, 2);
    EXPECT_EQ(w.lowRegister, 0x7C);
    EXPECT_EQ(w.lowValue, 0x01);
    EXPECT_EQ(w.highRegister, 0x5A);
    EXPECT_EQ(w.highValue, 0x02);

    // Every item pair must write only bits 1..0 of each register and read back through FieldValue
    // as the items given.
    for (int item1 = 0; item1 <= 2; ++item1) {
        for (int item2 = 0; item2 <= 2; ++item2) {
            const SplitListWrites v = SplitListRegisterValues(pg1, item1, pg2, item2);
            EXPECT_EQ(v.lowValue & ~0x03, 0);
            EXPECT_EQ(v.highValue & ~0x03, 0);
            EXPECT_EQ(FieldValue(pg1, v.lowValue, v.highValue), item1);
            EXPECT_EQ(FieldValue(pg2, v.lowValue, v.highValue), item2);
        }
    }
}

TEST(CompositeFields, PgItemIndexIgnoresOtherBits) {
    // (image of 0x5A, image of 0x7C) -> items of PG1 and PG2
    const struct {
        int high, low, pg1, pg2;
    } cases[] = {{0x03, 0x01, 3, 2}, {0x31, 0xFC, 2, 0}};  // 3: both bits set, no item
    for (const auto& c : cases) {
        EXPECT_EQ(FieldValue(field("cbPG1"), c.low, c.high), c.pg1);
        EXPECT_EQ(FieldValue(field("cbPG2"), c.low, c.high), c.pg2);
    }
}
