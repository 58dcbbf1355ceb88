// Fields by id and the one codec that turns a field's value into register
// writes and back, for every kind, with the writes the window's controls make.
#include "core/FieldAccess.h"
#include "core/FieldModel.h"
#include "core/Fields.h"
#include "text/EvmError.h"
#include "text/NumberText.h"

#include <QFile>
#include <QSet>
#include <gtest/gtest.h>
#include <map>

using namespace evm;

namespace {

// Looks a field up by id or by any alias, in any letter case, and throws rather than returning
// null, so a misspelled id in a case table fails that test instead of dereferencing a null
// pointer.
const FieldInfo& field(const char* id)
{
    const FieldInfo* f = FindFieldById(QString::fromLatin1(id));
    if (!f)
        throw std::runtime_error(std::string("no field ") + id);
    return *f;
}

using Image = std::map<int, int>;
// Copies the image into the lambda, so the reader stays valid after the map goes away. An address
// the image does not list reads as 0, so an empty image stands for a board whose registers are all
// zero.
RegisterReader reader(const Image& image)
{
    return [image](int address) {
        const auto at = image.find(address);
        return at == image.end() ? 0 : at->second;
    };
}

using Writes = std::vector<RegisterWrite>;

}  // namespace

// Checks that every name, whether id or alias, picks out exactly one field once lower-cased, and
// that lookup finds that field both exactly and in lower case. It also checks that the fields'
// registers add up to the register map's rows.
TEST(Fields, EveryMapRowBelongsToOneFieldWithAUniqueIdAndAliases)
{
    QSet<QString> names;
    size_t rows = 0;
    for (const FieldInfo& f : AllFields()) {
        EXPECT_FALSE(f.id.isEmpty());
        EXPECT_TRUE(f.id == f.id.toUpper()) << f.id.toStdString();
        // The id is tried together with its aliases, so an alias that repeats another field's id
        // is caught just like a repeated alias.
        for (const QString& name : QStringList(f.id) + f.aliases) {
            EXPECT_FALSE(names.contains(name.toLower())) << name.toStdString() << " names two fields";
            names.insert(name.toLower());
            EXPECT_EQ(FindFieldById(name), &f);
            EXPECT_EQ(FindFieldById(name.toLower()), &f);
        }
        // A split list adds one row fewer than the registers it lists, and every other field adds
        // one row per register. The sum must then equal the map's row count.
        rows += f.registers.size() - (f.type == FieldType::SplitList ? 1 : 0);
    }
    EXPECT_EQ(rows, RegisterMap().size());
    EXPECT_EQ(AllFields().size(), RegisterMap().size() - 4);  // four coefficients of two bytes each
    EXPECT_EQ(FindFieldById(QStringLiteral("nothing")), nullptr);
}

// Window control names such as cHMUL or hpledit resolve as aliases to the mnemonic id. rbHPDP and
// cbHPDP share a suffix but name different fields: a status bit and a list.
TEST(Fields, IdsAreTheMnemonicsOrClearNamesAndControlsStayAliases)
{
    const struct {
        const char* name;
        const char* id;
        FieldType type;
    } cases[] = {
        {"cHMUL", "HMUL", FieldType::Bit},          {"cbNPR", "NPR", FieldType::List},
        {"rgD2S", "D2S", FieldType::Radio},         {"HPLTrack", "HPL", FieldType::GainSlider},
        {"hpledit", "HPL", FieldType::GainSlider},  {"ATPLTrack", "ATPL", FieldType::OffsetSlider},
        {"BassEdit", "BASS", FieldType::ToneSlider}, {"cbCMS", "CMS", FieldType::CodedList},
        {"cbPG2", "PG2", FieldType::SplitList},     {"NF2A1", "NF2A1", FieldType::CoefficientPair},
        {"rdSTHL", "STHL", FieldType::StatusBit},   {"rbHPDP", "HP_INSERTED", FieldType::StatusBit},
        {"cbHPDP", "HPDP", FieldType::List},        {"bNFilter1", "NF1_UPDATE", FieldType::UpdateBit},
        {"cEnableALC_DAC", "ALC_PLAY", FieldType::Bit}, {"alc_rec_exp", "ALC_REC_EXP", FieldType::List},
    };
    for (const auto& c : cases) {
        const FieldInfo& f = field(c.name);
        EXPECT_EQ(f.id, QString::fromLatin1(c.id)) << c.name;
        EXPECT_EQ(f.type, c.type) << c.name;
        // In these cases only status bits are marked as reading the board.
        EXPECT_EQ(f.readsBoard, c.type == FieldType::StatusBit) << c.name;
    }
    // A coefficient lists its low-byte register first: NF1A2 is 0x63 then 0x64. The write cases
    // below depend on this order.
    EXPECT_EQ(field("NF1A2").registers, std::vector<int>({0x63, 0x64}));
    EXPECT_EQ(field("PG1").registers, std::vector<int>({0x7C, 0x5A}));
    EXPECT_EQ(field("PG1").partner, &field("PG2"));
}

// The writes of each kind, from the window's handler cases.
TEST(FieldCodec, WritesForEveryKind)
{
    // Each case gives the board's bytes before the write and the code written, and expects only
    // the bytes that change, in order. Traced examples: HMUL clears bit 6 of 0x40, so 0xFF becomes
    // 0xBF. HPL writes 51 (0x33) over 0xC0, keeping bit 6 and dropping bit 7, which gives 0x73.
    // TREBLE ORs 27 (0x1B) into 0xE0, giving 0xFB. The coefficient 0x7ABCD keeps only 0xABCD,
    // written low byte 0xCD first. PG2's write replaces all of 0x5A, so 0x30 becomes 0x02.
    const struct {
        const char* what;
        const char* id;
        Image image;
        int value;
        Writes expected;
    } cases[] = {
        {"check on keeps the rest", "PBIS", {{0x49, 0x05}}, 1, {{0x49, 0x85}}},
        {"check off", "HMUL", {{0x40, 0xFF}}, 0, {{0x40, 0xBF}}},
        {"list at bit 0", "OVER", {{0x46, 0xFE}}, 1, {{0x46, 0xFF}}},
        {"list ending at bit 7", "DEM", {{0x46, 0x3F}}, 2, {{0x46, 0xBF}}},
        {"list in the middle", "MSR", {{0x56, 0xFF}}, 0, {{0x56, 0x8F}}},
        {"radio", "SDAS", {{0x5F, 0x12}}, 1, {{0x5F, 0x92}}},
        {"volume with mute and bit 7", "HPL", {{0x40, 0xC0}}, 51, {{0x40, 0x73}}},
        {"offset slider, ATP -62", "ATPL", {{0x44, 0x00}}, 1, {{0x44, 0x01}}},
        {"offset slider, PG3 30", "PG3", {{0x4F, 0x00}}, 42, {{0x4F, 0x2A}}},
        {"tone keeps bits 7-5", "TREBLE", {{0x5E, 0xE0}}, 27, {{0x5E, 0xFB}}},
        {"HP COM source", "CMS", {{0x4A, 0x8F}}, 4, {{0x4A, 0xCF}}},
        {"HP COM off", "CMS", {{0x4A, 0xCF}}, 0, {{0x4A, 0x8F}}},
        {"high pass disable", "HPF", {{0x51, 0x12}}, 3, {{0x51, 0xD2}}},
        {"PG2 +20dB rewrites both registers", "PG2", {{0x5A, 0x30}, {0x7C, 0x00}}, 2, {{0x7C, 0x00}, {0x5A, 0x02}}},
        {"PG1 +12dB keeps PG2", "PG1", {{0x5A, 0x02}, {0x7C, 0x00}}, 1, {{0x7C, 0x01}, {0x5A, 0x02}}},
        {"coefficient, low byte first", "NF1A1", {}, 0x1234, {{0x61, 0x34}, {0x62, 0x12}}},
        {"coefficient keeps 16 bits", "NF2A2", {}, 0x7ABCD, {{0x67, 0xCD}, {0x68, 0xAB}}},
        {"update bit", "NF2_UPDATE", {{0x60, 0x41}}, 1, {{0x60, 0x61}}},
        {"status bits are read-only", "STSL", {{0x4D, 0x00}}, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The reader supplies the current bytes, so each write is a read-modify-write of the whole
        // register.
        EXPECT_EQ(FieldCodec::writes(field(c.id), c.value, reader(c.image)), c.expected);
    }
}

// Reads a code from the image, then checks its display text and, for sliders, its slider position
// and edit text. HPL reads only bits 5-0 of 0x90, giving 0x10. BASS code 3 shows 12 but sits at
// position -12. A list code with no item of its own, such as HPS 3 or PG1 3, shows as empty text.
TEST(FieldCodec, ValuesTextsAndSliderPositions)
{
    const struct {
        const char* id;
        Image image;
        int value;
        const char* text;
        int position;  // sliders
        const char* edit;
    } cases[] = {
        {"PBIS", {{0x49, 0x80}}, 1, "on", 0, nullptr},
        {"SPX", {{0x46, 0x0C}}, 3, "+18dB", 0, nullptr},
        {"HPS", {{0x4A, 0x0C}}, 3, "", 0, nullptr},
        {"D2S", {{0x57, 0x80}}, 1, "Differential", 0, nullptr},
        {"HPL", {{0x40, 0x90}}, 0x10, "-24.0 dB", 16, "-24.0"},
        {"ATPL", {{0x44, 0x40}}, 0, "-63", -63, "-63"},
        {"PG4", {{0x50, 0x3F}}, 0x3F, "51", 51, "51"},
        {"BASS", {{0x5C, 0x83}}, 3, "12", -12, "12"},
        {"MID", {{0x5D, 0x00}}, 0, "off", 0, "0"},
        {"CMS", {{0x4A, 0x40}}, 4, "Inverted HPOR", 0, nullptr},
        {"CMS", {{0x4A, 0x30}}, 3, "", 0, nullptr},
        {"PG2", {{0x5A, 0x02}, {0x7C, 0x00}}, 2, "+20dB", 0, nullptr},
        {"PG1", {{0x5A, 0x03}, {0x7C, 0x01}}, 3, "", 0, nullptr},
        {"NF1A2", {{0x63, 0x0F}, {0x64, 0xA0}}, 0xA00F, "0xA00F", 0, nullptr},
        {"HP_INSERTED", {{0x4D, 0x80}}, 1, "on", 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const FieldInfo& f = field(c.id);
        const int value = FieldCodec::value(f, reader(c.image));
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(FieldCodec::text(f, value), QString::fromUtf8(c.text));
        if (c.edit) {
            EXPECT_EQ(FieldCodec::sliderPosition(f, value), c.position);
            QString edit = FieldCodec::editText(f, value);
            // The edit text uses the regional decimal separator, so it is changed to a point
            // before the locale-free comparison.
            edit.replace(RegionalDecimalSeparator(), QLatin1Char('.'));
            EXPECT_EQ(edit, QString::fromLatin1(c.edit));
        }
    }
}

// Each slider position maps to a code and back to the same position. Positions whose code falls
// outside the field's bits are skipped, and for tone sliders so are positions outside -14..16.
TEST(FieldCodec, SliderPositionsAndItemsRoundTrip)
{
    for (const char* id : {"HPL", "SPR", "ATPR", "PG3", "BASS", "MID", "TREBLE"}) {
        const FieldInfo& f = field(id);
        for (int position = -63; position <= 63; ++position) {
            const int value = FieldCodec::valueAtSliderPosition(f, position);
            const bool tone = f.type == FieldType::ToneSlider;
            if (value < 0 || value > f.layout->mask() || (tone && (position < -14 || position > 16)))
                continue;
            EXPECT_EQ(FieldCodec::sliderPosition(f, value), position) << id;
        }
    }
    const FieldInfo& hpf = field("HPF");
    // Each of HPF's three items round-trips. Code 2 belongs to no item, so it maps to -1.
    for (int item = 0; item < 3; ++item)
        EXPECT_EQ(FieldCodec::item(hpf, FieldCodec::valueOfItem(hpf, item)), item);
    EXPECT_EQ(FieldCodec::valueOfItem(hpf, 5), 0);  // no such item: the field cleared
    EXPECT_EQ(FieldCodec::item(hpf, 2), -1);
    // Every write of a plain field reads back the value written.
    for (const FieldInfo& f : AllFields()) {
        if (f.type != FieldType::Bit && f.type != FieldType::List && f.type != FieldType::Radio)
            continue;
        // Every code that fits the field's width is written over a register seeded with 0xA5,
        // whose ones and zeros sit on both sides of most fields. The code must read back, and
        // every bit outside the field's mask must keep its seed value.
        for (int value = 0; value < (1 << f.layout->width); ++value) {
            Image image;
            for (const RegisterWrite& w : FieldCodec::writes(f, value, reader({{f.reg(), 0xA5}})))
                image[w.address] = w.value;
            EXPECT_EQ(FieldCodec::value(f, reader(image)), value) << f.id.toStdString();
            EXPECT_EQ(image[f.reg()] & ~f.layout->mask() & 0xFF, 0xA5 & ~f.layout->mask() & 0xFF) << f.id.toStdString();
        }
    }
}

// Parses the markdown table in docs/field-ids.md. A row split on '|' gives 7 cells, the first and
// last empty, and the header row, whose id cell says id, is skipped. The row's id, aliases, type
// name and 0xNN register list must match the field. The final counts show that every field appears
// exactly once.
TEST(Fields, TheIdListForPeopleMatchesTheFields)
{
    QFile doc(QStringLiteral(EVM_TEST_DATA_DIR "/../../docs/field-ids.md"));
    ASSERT_TRUE(doc.open(QIODevice::ReadOnly));
    QStringList listed;
    for (const QString& line : QString::fromUtf8(doc.readAll()).split(QLatin1Char('\n'))) {
        const QStringList cells = line.split(QLatin1Char('|'));
        if (cells.size() != 7 || !line.startsWith(QLatin1String("| ")) || cells[1].trimmed() == QLatin1String("id"))
            continue;
        const FieldInfo* f = FindFieldById(cells[1].trimmed());
        ASSERT_NE(f, nullptr) << line.toStdString();
        EXPECT_EQ(f->id, cells[1].trimmed());
        EXPECT_EQ(f->aliases.join(QStringLiteral(", ")), cells[2].trimmed()) << line.toStdString();
        EXPECT_EQ(FieldTypeName(f->type), cells[3].trimmed()) << line.toStdString();
        QStringList registers;
        for (int r : f->registers)
            registers << QStringLiteral("0x") + IntToHex(r, 2);
        EXPECT_EQ(registers.join(QStringLiteral(", ")), cells[4].trimmed()) << line.toStdString();
        listed << f->id;
    }
    EXPECT_EQ(listed.size(), static_cast<qsizetype>(AllFields().size()));
    EXPECT_EQ(listed.size(), QSet<QString>(listed.begin(), listed.end()).size());
}

// For each register of every field that has two, a fresh session and model are built. The test
// sets the lowest bit of that register that changes the field's value, and expects exactly one
// valueChanged carrying the new value.
TEST(FieldModel, AFieldOfTwoRegistersFollowsEachOfThem)
{
    // A coefficient's high byte and a split list's second register move the value
    // as much as the first register does; a view must hear both.
    QSet<FieldType> kinds;
    for (const FieldInfo& f : AllFields()) {
        if (f.registers.size() < 2)
            continue;
        for (int address : f.registers) {
            SCOPED_TRACE((f.id + QStringLiteral(" register 0x") + IntToHex(address, 2)).toStdString());
            BoardSession session;
            FieldModel model(session, f);
            std::vector<int> heard;
            QObject::connect(&model, &FieldModel::valueChanged, [&](int now, int, ChangeOrigin) { heard.push_back(now); });
            // The first bit of this register that moves the field (the image is all 0).
            int bit = 0, expected = 0;
            // When a bit moves the field, ++bit still runs before the condition stops the loop, so
            // the bit found is bit - 1. For a coefficient's high byte, bit 0 gives 0x100 and the
            // loop leaves bit at 1.
            for (; bit < 8 && expected == 0; ++bit)
                expected = FieldCodec::value(f, reader({{address, 1 << bit}}));
            ASSERT_NE(expected, 0);
            session.setImage(address, static_cast<uint8_t>(1 << (bit - 1)));
            EXPECT_EQ(heard, std::vector<int>{expected});
            EXPECT_EQ(model.value(), expected);
            kinds.insert(f.type);
        }
    }
    // Only coefficient pairs and split lists have two registers, and both kinds must have been
    // exercised.
    EXPECT_EQ(kinds, (QSet<FieldType>{FieldType::CoefficientPair, FieldType::SplitList}));
}

// A plain number is a code and must fit the field's bits. A dB text must fall within the slider's
// dB range, and the message gives both ranges. ATPL -62dB is code 1, and PG3 30dB is code 42, the
// top of -12..30 dB.
TEST(FieldValues, OutOfRangeIsRefusedNamingTheRange)
{
    // One past the bits a field has would spill into its neighbour; a slider's dB
    // below its least code (the attenuator stops at code 1) is not a code of it.
    const struct {
        const char* id;
        const char* text;
        int value;            // when taken
        const char* refused;  // the message when refused
    } cases[] = {
        {"HMUL", "1", 1, nullptr},
        {"HMUL", "2", 0, "field HMUL: '2' is out of range (0..1)"},
        {"HPL", "63", 63, nullptr},
        {"HPL", "64", 0, "field HPL: '64' is out of range (0..63, or -70..6 dB)"},
        {"BASS", "32", 0, "field BASS: '32' is out of range (0..31, or -12..12 dB, or off)"},
        {"PG1", "2", 2, nullptr},
        {"PG1", "3", 0, "field PG1: '3' is out of range (0..2)"},
        {"NF1A1", "0xFFFF", 0xFFFF, nullptr},
        {"NF1A1", "0x10000", 0, "field NF1A1: '0x10000' is out of range (0..65535)"},
        {"HPL", "-1", 0, "field HPL: '-1' is out of range (0..63, or -70..6 dB)"},
        {"ATPL", "-62dB", 1, nullptr},
        {"ATPL", "-63dB", 0, "field ATPL: '-63dB' is out of range (0..63, or -62..0 dB)"},
        {"BASS", "-13dB", 0, "field BASS: '-13dB' is out of range (0..31, or -12..12 dB, or off)"},
        {"PG3", "30dB", 42, nullptr},
        {"PG3", "30.5dB", 0, "field PG3: '30.5dB' is out of range (0..63, or -12..30 dB)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + "=" + c.text);
        if (!c.refused) {
            EXPECT_EQ(ParseFieldValue(field(c.id), QString::fromLatin1(c.text)).value, c.value);
            continue;
        }
        // A refused value must throw EvmError with exactly the expected message; if it returns
        // instead, the case fails as taken.
        try {
            ParseFieldValue(field(c.id), QString::fromLatin1(c.text));
            ADD_FAILURE() << "taken";
        } catch (const EvmError& e) {
            EXPECT_EQ(e.message().toStdString(), c.refused);
        }
    }
}

TEST(FieldValues, DbBetweenCodesGoesToTheCodeOfTheWindowsRule)
{
    // Offset and tone sliders take the nearest whole step; the volume sliders
    // take the code of the dB edit's own formula, which truncates.
    const struct {
        const char* id;
        const char* text;
        int code;
    } cases[] = {
        {"PG3", "10.6dB", 23},  // 11 dB, not 10
        {"PG3", "10.4dB", 22},
        {"PG3", "10.5 dB", 23},
        {"PG3", "-11.6dB", 0},  // -12 dB
        {"ATPL", "-0.6dB", 62},
        {"ATPL", "-61.5dB", 1},
        {"BASS", "2.6dB", 12},  // +3 dB
        {"TREBLE", "-2.6dB", 18},
        {"HPL", "-10.9dB", 30},
        {"HPL", "-11.4dB", 29},
        {"HPL", "-43.9dB", 7},
        {"HPL", "5.9dB", 63},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + "=" + c.text);
        const FieldValueChoice choice = ParseFieldValue(field(c.id), QString::fromLatin1(c.text));
        EXPECT_EQ(choice.value, c.code);
        // The parse note must name the chosen code, so the rounding is visible to whoever typed
        // the value.
        EXPECT_TRUE(choice.note.contains(QStringLiteral("-> code %1 (").arg(c.code))) << choice.note.toStdString();
    }
}
