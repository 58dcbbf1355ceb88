// The register map as data: every binding table row once, fields that never
// overlap, and what each kind of field shows for a value.
#include "core/RegisterMap.h"

#include <gtest/gtest.h>
#include <map>
#include <set>

using evm::FieldKind;

// For each kind, the rows seen must be distinct and number exactly `count`, with the smallest 0
// and the largest count - 1, so together they cover 0 to count - 1 with no gaps. For Check, the
// rows are 0 to 47.
TEST(RegisterMap, HoldsEachBindingTableRowExactlyOnce)
{
    // How many binding table rows each kind must fill. Kinds not listed here, such as CodedList,
    // are not counted by this test.
    const std::map<FieldKind, int> rows = {
        {FieldKind::Check, 48}, {FieldKind::List, 38}, {FieldKind::Radio, 2}, {FieldKind::Slider, 11}};
    for (const auto& [kind, count] : rows) {
        std::set<int> seen;
        for (const evm::RegisterField& f : evm::RegisterMap()) {
            if (f.kind == kind) {
                // The insert fails on a repeated row, and the message names the control that holds
                // it.
                EXPECT_TRUE(seen.insert(f.row).second) << f.control << " repeats row " << f.row;
            }
        }
        EXPECT_EQ(seen.size(), static_cast<size_t>(count));
        EXPECT_EQ(*seen.begin(), 0);
        EXPECT_EQ(*seen.rbegin(), count - 1);
    }
}

TEST(RegisterMap, FieldsOfARegisterNeverShareABitAndStayInTheImage)
{
    // Each register maps to the union of the bit masks of the fields checked so far, so a later
    // field that claims an earlier bit shows up as a non-zero AND.
    std::map<int, int> used;
    for (const evm::RegisterField& f : evm::RegisterMap()) {
        SCOPED_TRACE(f.control);
        // Every field must lie in the image range, 0x40 to 0x7E.
        EXPECT_GE(f.reg, 0x40);
        EXPECT_LE(f.reg, 0x7E);
        // A field must end inside its byte: a field at bit 7 of width 1 reaches exactly 8.
        EXPECT_LE(f.firstBit + f.width, 8);
        EXPECT_EQ(used[f.reg] & f.mask(), 0) << "overlaps another field of register " << f.reg;
        used[f.reg] |= f.mask();
        if (f.kind == FieldKind::List) {
            // A List field of width w can hold only 1 << w values, so a 2-bit field allows at most
            // 4 items.
            EXPECT_LE(f.items.size(), 1 << f.width) << "more items than the field has values";
        }
        if (f.kind == FieldKind::CodedList) {
            // Each item of a CodedList pairs with one entry of its code table, so the two sizes
            // must match.
            EXPECT_EQ(f.items.size(), static_cast<qsizetype>(f.codes.size()));
        }
    }
}

TEST(RegisterMap, FindsFieldsByControlAndByRegister)
{
    // The lookup is by control name; cPBIS is bit 7 of register 0x49.
    const evm::RegisterField* pbis = evm::FindField(QStringLiteral("cPBIS"));
    ASSERT_NE(pbis, nullptr);
    EXPECT_EQ(pbis->reg, 0x49);
    EXPECT_EQ(pbis->firstBit, 7);
    // The name joins the path parts with the › separator.
    EXPECT_EQ(pbis->name(), QStringLiteral("Power Up/Down › Power up/down for each module › Analog bias"));
    // An unknown control gives nullptr rather than throwing.
    EXPECT_EQ(evm::FindField(QStringLiteral("nothing")), nullptr);
    // Register 0x49 carries eight fields, while 0x7E, though inside the image, carries none.
    EXPECT_EQ(evm::FieldsOf(0x49).size(), 8u);
    EXPECT_EQ(evm::FieldsOf(0x7E).size(), 0u);
}

TEST(RegisterMap, ShowsEachKindOfValueAsItsControlDoes)
{
    // An empty `text` means the value shows no item. `high` is the optional second value that the
    // two gain fields take.
    struct Case {
        const char* control;
        int value;
        std::optional<int> high;
        const char* text;
    };
    // Only bit 7 decides cPBIS, so 0x80 shows "on" and 0x7F shows "off". For cbCMS, 0x30 sets two
    // bits of a one-hot field and so matches no item. The same value can show as text, as a bit
    // string, as a number or as hex, depending on the field's kind.
    const Case cases[] = {
        {"cPBIS", 0x80, {}, "on"},
        {"cPBIS", 0x7F, {}, "off"},
        {"cbNPR", 0x3F, {}, "111111"},
        {"cbSPS", 0x0C, {}, ""},  // code 3 has no item
        {"cbMasterSlave", 0x04, {}, "Master"},
        {"rgD2S", 0x80, {}, "Differential"},
        {"cbCMS", 0x40, {}, "Inverted HPOR"},
        {"cbCMS", 0x30, {}, ""},  // two bits of a one-hot field
        {"cbHPF", 0xC0, {}, "Disable"},
        {"cbHPF", 0x80, {}, ""},
        {"cbPG1", 0x00, 0x01, "+20dB"},
        {"cbPG2", 0x02, 0x00, "+12dB"},
        {"cbPG1", 0x01, 0x01, ""},  // index 3 has no item
        {"HPLTrack", 51, {}, "0.0 dB"},
        {"HPLTrack", 0xC0, {}, "-70.0 dB"},
        {"ATPLTrack", 1, {}, "-62"},
        {"PG3TrackBar", 42, {}, "30"},
        {"BassTrack", 3, {}, "12"},
        {"BassTrack", 0xE0, {}, "off"},
        {"rbHPDP", 0x80, {}, "on"},
        {"NF1A1", 0x5A, {}, "0x5A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.control << " " << c.value);
        const evm::RegisterField* f = evm::FindField(QString::fromLatin1(c.control));
        ASSERT_NE(f, nullptr);
        // The whole register byte is passed, not the field's extracted bits, so the function must
        // pick out its own bits.
        EXPECT_EQ(evm::FieldValueText(*f, c.value, c.high), QString::fromUtf8(c.text));
    }
}
