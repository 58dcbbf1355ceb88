#include "codec/CompositeFields.h"

#include <gtest/gtest.h>

using namespace evm;

TEST(CompositeFields, CmsSetsOneBitOfItsFieldAndKeepsTheRest) {
    const struct {
        int image, item, expected;
    } cases[] = {
        {0x8F, 3, 0xCF}, {0x8F, 0, 0x8F}, {0x7F, 1, 0x1F}, {0x7F, 2, 0x2F}, {0x00, 3, 0x40},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CmsRegisterValue(c.image, c.item), c.expected) << c.image << " item " << c.item;
}

TEST(CompositeFields, HpfDisableIsCodeThree) {
    const struct {
        int image, item, expected;
    } cases[] = {
        {0x12, 2, 0xD2}, {0x12, 1, 0x52}, {0x12, 0, 0x12}, {0xD2, 0, 0x12}, {0xD2, 1, 0x52},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HpfRegisterValue(c.image, c.item), c.expected) << c.image << " item " << c.item;
}

TEST(CompositeFields, PgItemsSplitOverTwoRegistersAndBack) {
    const PgRegisterValues values = PgRegisters(1, 2);
    EXPECT_EQ(values.reg7C, 0x01);
    EXPECT_EQ(values.reg5A, 0x02);

    for (int pg1 = 0; pg1 <= 2; ++pg1) {
        for (int pg2 = 0; pg2 <= 2; ++pg2) {
            const PgRegisterValues v = PgRegisters(pg1, pg2);
            EXPECT_EQ(v.reg7C & ~0x03, 0);
            EXPECT_EQ(v.reg5A & ~0x03, 0);
            EXPECT_EQ(PgItemIndex(v.reg5A, v.reg7C, 0), pg1);
            EXPECT_EQ(PgItemIndex(v.reg5A, v.reg7C, 1), pg2);
        }
    }
}

TEST(CompositeFields, PgItemIndexIgnoresOtherBits) {
    EXPECT_EQ(PgItemIndex(0x03, 0x01, 0), 3);  // both bits: no item
    EXPECT_EQ(PgItemIndex(0x03, 0x01, 1), 2);
    EXPECT_EQ(PgItemIndex(0x31, 0xFC, 0), 2);
    EXPECT_EQ(PgItemIndex(0x31, 0xFC, 1), 0);
}
