#pragma once
// The codec's register map as data: every field of registers 0x40..0x7E that the
// program shows, with its bits, the name a person sees, the control that shows it
// and, for lists, the item texts. The window's binding tables and the command
// line both read this one map.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace evm {

enum class FieldKind {
    Check,      // one bit, a check box of the check table
    List,       // item index = field value, a list of the list table
    Radio,      // one bit, item index = bit value, a radio group of the radio table
    Slider,     // a code, a track bar of the slider table (see offset)
    CodedList,  // item i stands for codes[i] (one-hot and skipped codes)
    SplitList,  // item index = 2 * bit `highBit` of `highRegister` + this bit
    Status,     // a read-only status bit with its own box
    Bits,       // a plain field with no bound control (coefficient bytes, update bits)
};

struct RegisterField {
    const char* id = "";  // the field's short id (see Fields.h); shared by a coefficient's two bytes
    int reg = 0;
    int firstBit = 0;
    int width = 1;
    FieldKind kind = FieldKind::Bits;
    const char* control = "";  // object name of the control that shows it
    const char* where = "";    // page › group
    const char* label = "";    // caption or row label
    int row = -1;              // row in its binding table, the control's Tag
    const char* companion = nullptr;  // a slider's edit
    int offset = 0;            // slider: 0 volume, > 0 offset, < 0 tone
    QStringList items;         // lists and radio groups, in item order
    std::vector<int> codes;    // CodedList: the code of each item
    int highRegister = 0;      // SplitList
    int highBit = 0;

    int mask() const { return ((1 << width) - 1) << firstBit; }
    int valueIn(int registerValue) const { return (registerValue >> firstBit) & ((1 << width) - 1); }
    // "Playback › Headphone gain control › L-ch (HPL)"
    QString name() const;
    // "7" or "5-0"
    QString bitsText() const;
};

// The start-up read of the image: registers StartUpReadFirst..StartUpReadLast,
// up to the last notch coefficient byte.
inline constexpr int StartUpReadFirst = 0x40;
inline constexpr int StartUpReadLast = 0x68;
// The bits of `address` the image keeps before and during the start-up read.
int InitialImageMask(int address);
// ... and after it (the status bits are read once at start-up, then never kept).
int ImageMaskAfterStartUp(int address);

// Every field, registers ascending, fields within a register by first bit.
const std::vector<RegisterField>& RegisterMap();
// The field shown by the control named `control`; null when there is none.
const RegisterField* FindField(const QString& control);
// The fields of one register.
std::vector<const RegisterField*> FieldsOf(int reg);

// What a field's control shows for a register value: the item text of a list,
// "on"/"off" for a bit, the slider's edit text for a code. `highRegisterValue`
// is the other register of a split list, when known. Empty when the value has no item.
QString FieldValueText(const RegisterField& field, int registerValue,
                       std::optional<int> highRegisterValue = std::nullopt);
// The field's value as the control sees it (a split list's whole item index when
// the other register is known).
int FieldValue(const RegisterField& field, int registerValue, std::optional<int> highRegisterValue = std::nullopt);

// A coded list's register value for the user's choice of `item`: the image with
// the field replaced by that item's code. An item the list does not have clears
// the field.
int CodedListRegisterValue(const RegisterField& field, int image, int item);

// The two split lists write both their registers whole, from both lists' item
// indices alone: the low bits' register first, then the high bits' register.
struct SplitListWrites {
    int lowRegister = 0;
    int lowValue = 0;
    int highRegister = 0;
    int highValue = 0;
};
SplitListWrites SplitListRegisterValues(const RegisterField& first, int firstItem, const RegisterField& second,
                                        int secondItem);

}  // namespace evm
