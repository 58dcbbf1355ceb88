/*
 * Builds the field table once from the register map rows, one FieldInfo per id, and answers
 * lookups by id, alias or register address. FieldCodec does each type's bit arithmetic in one
 * switch per task: value from registers, register writes for a new value, and item, on/off, dB or
 * step texts and slider positions. The table is a function-local static, so the FieldInfo
 * addresses it hands out, partner pointers included, stay valid for the program's life.
 */
#include "core/Fields.h"

#include "codec/Gain.h"
#include "codec/NotchCalculator.h"
#include "text/NumberText.h"

#include <QHash>
#include <algorithm>

namespace evm {

namespace {

// The tone sliders' middle: position = code - ToneCentre.
constexpr int ToneCentre = 15;
// What a volume or offset slider's write keeps of its register: bit 6 alone.
constexpr int SliderKeeps = 0x40;
// What a tone slider's write keeps: bits 7-5.
constexpr int ToneKeeps = 0xE0;

// A slider row's offset sign picks its kind: 0 a gain slider, above 0 an offset slider, below 0 a
// tone slider; a Bits row of width 8 is a coefficient byte, any other an update bit.
FieldType typeOf(const RegisterField& row)
{
    switch (row.kind) {
    case FieldKind::Check: return FieldType::Bit;
    case FieldKind::List: return FieldType::List;
    case FieldKind::Radio: return FieldType::Radio;
    case FieldKind::Slider:
        return row.offset == 0 ? FieldType::GainSlider : row.offset > 0 ? FieldType::OffsetSlider : FieldType::ToneSlider;
    case FieldKind::CodedList: return FieldType::CodedList;
    case FieldKind::SplitList: return FieldType::SplitList;
    case FieldKind::Status: return FieldType::StatusBit;
    case FieldKind::Bits: return row.width == 8 ? FieldType::CoefficientPair : FieldType::UpdateBit;
    }
    return FieldType::Bit;
}

std::vector<FieldInfo> buildFields()
{
    std::vector<FieldInfo> out;
    for (const RegisterField& row : RegisterMap()) {
        const QString id = QString::fromLatin1(row.id);
        // A coefficient's high byte is the second register of the field its low byte opened.
        const auto known = std::find_if(out.begin(), out.end(), [&id](const FieldInfo& f) { return f.id == id; });
        if (known != out.end()) {
            known->registers.push_back(row.reg);
            continue;
        }
        FieldInfo f;
        f.id = id;
        f.type = typeOf(row);
        f.layout = &row;
        f.registers = {row.reg};
        if (f.type == FieldType::SplitList)
            f.registers.push_back(row.highRegister);
        if (QString::fromLatin1(row.control) != id)
            f.aliases << QString::fromLatin1(row.control);
        if (row.companion)
            f.aliases << QString::fromLatin1(row.companion);
        // Status bits alone read the board and refuse writes; every other type is writable.
        f.readsBoard = f.type == FieldType::StatusBit;
        f.writable = f.type != FieldType::StatusBit;
        out.push_back(std::move(f));
    }
    // The split lists pair up by their shared registers.
    for (FieldInfo& a : out) {
        for (const FieldInfo& b : out) {
            if (&a != &b && a.type == FieldType::SplitList && b.type == FieldType::SplitList && a.reg() == b.reg())
                a.partner = &b;
        }
    }
    return out;
}

int bitsOf(const RegisterField& row, int registerValue) { return row.valueIn(registerValue); }

// Clears the field's bits, keeps the rest of the byte and puts the value at firstBit, masked so
// extra high bits drop: mask 0x30, firstBit 4, register 0xFF, value 2 gives 0xCF | 0x20 = 0xEF;
// value 5 gives 0xDF.
int withBits(const RegisterField& row, int registerValue, int value)
{
    return (registerValue & ~row.mask() & 0xFF) | ((value << row.firstBit) & row.mask());
}

}  // namespace

QString FieldTypeName(FieldType type)
{
    switch (type) {
    case FieldType::Bit: return QStringLiteral("bit");
    case FieldType::List: return QStringLiteral("list");
    case FieldType::Radio: return QStringLiteral("radio");
    case FieldType::GainSlider: return QStringLiteral("gain slider");
    case FieldType::OffsetSlider: return QStringLiteral("offset slider");
    case FieldType::ToneSlider: return QStringLiteral("tone slider");
    case FieldType::CodedList: return QStringLiteral("coded list");
    case FieldType::SplitList: return QStringLiteral("split list");
    case FieldType::CoefficientPair: return QStringLiteral("coefficient");
    case FieldType::StatusBit: return QStringLiteral("status");
    case FieldType::UpdateBit: return QStringLiteral("update bit");
    }
    return QString();
}

const std::vector<FieldInfo>& AllFields()
{
    static const std::vector<FieldInfo> fields = buildFields();
    return fields;
}

const FieldInfo* FindFieldById(const QString& idOrControl)
{
    // Built on first call, keyed by lowercased id and aliases; insert replaces, so a key shared by
    // two fields finds the later one.
    static const QHash<QString, const FieldInfo*> byName = [] {
        QHash<QString, const FieldInfo*> out;
        for (const FieldInfo& f : AllFields()) {
            out.insert(f.id.toLower(), &f);
            for (const QString& alias : f.aliases)
                out.insert(alias.toLower(), &f);
        }
        return out;
    }();
    return byName.value(idOrControl.toLower(), nullptr);
}

std::vector<const FieldInfo*> FieldsReading(int address)
{
    std::vector<const FieldInfo*> out;
    for (const FieldInfo& f : AllFields()) {
        // A field also counts as reading its partner's first register.
        const bool reads = std::find(f.registers.begin(), f.registers.end(), address) != f.registers.end() ||
                           (f.partner && f.partner->registers.front() == address);
        if (reads)
            out.push_back(&f);
    }
    return out;
}

int FieldCodec::value(const FieldInfo& field, const RegisterReader& registers)
{
    const RegisterField& row = *field.layout;
    switch (field.type) {
    case FieldType::SplitList: return FieldValue(row, registers(row.reg), registers(row.highRegister));
    // Low byte 0x34 and high byte 0x12 give 0x1234.
    case FieldType::CoefficientPair: return registers(row.reg) | (registers(row.reg + 1) << 8);
    default: return bitsOf(row, registers(row.reg));
    }
}

std::vector<RegisterWrite> FieldCodec::writes(const FieldInfo& field, int value, const RegisterReader& registers)
{
    const RegisterField& row = *field.layout;
    switch (field.type) {
    case FieldType::Bit:
    case FieldType::Radio:
    case FieldType::List:
    // Only the field's bits change; the rest of the register is kept as read.
    case FieldType::CodedList: return {{row.reg, withBits(row, registers(row.reg), value)}};
    case FieldType::GainSlider:
    // Everything but bit 6 is replaced, and the code is masked in place, not shifted by firstBit:
    // with mask 0x3F, register 0xC5 and code 0x20 give 0x40 | 0x20 = 0x60.
    case FieldType::OffsetSlider: return {{row.reg, (registers(row.reg) & SliderKeeps) | (value & row.mask())}};
    // Bits 7-5 are kept: with mask 0x1F, register 0xA3 and code 0x11 give 0xB1.
    case FieldType::ToneSlider: return {{row.reg, (value & row.mask()) | (registers(row.reg) & ToneKeeps)}};
    case FieldType::SplitList: {
        // Both registers are written whole, from the two lists' values alone.
        const int partner = field.partner ? FieldCodec::value(*field.partner, registers) : 0;
        // Without a partner, the partner's value is 0 and the field's own row stands in for the
        // partner's layout.
        const RegisterField& other = field.partner ? *field.partner->layout : row;
        const SplitListWrites w = SplitListRegisterValues(row, value, other, partner);
        return {{w.lowRegister, w.lowValue}, {w.highRegister, w.highValue}};
    }
    // 0x1234 writes 0x34 to reg and 0x12 to reg + 1; bits above 16 are dropped.
    case FieldType::CoefficientPair: return {{row.reg, value & 0xFF}, {row.reg + 1, (value & 0xFF00) >> 8}};
    case FieldType::UpdateBit:
        // Any nonzero value sets every bit of the mask and zero clears them, with the other bits
        // kept.
        return {{row.reg, value ? registers(row.reg) | row.mask() : registers(row.reg) & ~row.mask() & 0xFF}};
    case FieldType::StatusBit: return {};
    }
    return {};
}

QString FieldCodec::text(const FieldInfo& field, int value)
{
    const RegisterField& row = *field.layout;
    switch (field.type) {
    case FieldType::Bit:
    case FieldType::StatusBit:
    case FieldType::UpdateBit: return value ? QStringLiteral("on") : QStringLiteral("off");
    case FieldType::CoefficientPair: return CoefficientTextFromBytes(value & 0xFF, (value >> 8) & 0xFF);
    case FieldType::SplitList: {
        const int i = item(field, value);
        return i >= 0 ? row.items[i] : QString();
    }
    // The value is shifted up by firstBit to its place in the register before FieldValueText reads
    // it.
    default: return FieldValueText(row, value << row.firstBit);
    }
}

QString FieldCodec::editText(const FieldInfo& field, int value)
{
    switch (field.type) {
    case FieldType::GainSlider:
    case FieldType::OffsetSlider:
    case FieldType::ToneSlider: return positionText(field, sliderPosition(field, value));
    default: return text(field, value);
    }
}

QString FieldCodec::positionText(const FieldInfo& field, int position)
{
    switch (field.type) {
    case FieldType::GainSlider: return FormatDb(GainCodeToDb(position));
    case FieldType::OffsetSlider: return IntToStr(position);
    case FieldType::ToneSlider: return IntToStr(-position);
    default: return IntToStr(position);
    }
}

int FieldCodec::sliderPosition(const FieldInfo& field, int value)
{
    switch (field.type) {
    case FieldType::OffsetSlider: return value - field.layout->offset;
    // Code 0, the band off, maps to position 0, as does code 15; code 20 gives 5.
    case FieldType::ToneSlider: return value == 0 ? 0 : value - ToneCentre;
    default: return value;
    }
}

int FieldCodec::valueAtSliderPosition(const FieldInfo& field, int position)
{
    switch (field.type) {
    case FieldType::OffsetSlider: return position + field.layout->offset;
    // Position 0 gives code 15, not the band off; only position -15 gives code 0.
    case FieldType::ToneSlider: return (position + ToneCentre) & field.layout->mask();
    default: return position;
    }
}

int FieldCodec::item(const FieldInfo& field, int value)
{
    const RegisterField& row = *field.layout;
    switch (field.type) {
    case FieldType::CodedList: {
        const auto at = std::find(row.codes.begin(), row.codes.end(), value);
        return at == row.codes.end() ? -1 : static_cast<int>(at - row.codes.begin());
    }
    case FieldType::List:
    case FieldType::Radio:
    case FieldType::SplitList: return value >= 0 && value < row.items.size() ? value : -1;
    default: return value;
    }
}

int FieldCodec::valueOfItem(const FieldInfo& field, int item)
{
    const RegisterField& row = *field.layout;
    if (field.type == FieldType::CodedList)
        return item >= 0 && item < static_cast<int>(row.codes.size()) ? row.codes[item] : 0;
    return item;
}

}  // namespace evm
