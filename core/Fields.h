#pragma once
// The fields of the codec as objects a person, a view or a program can name.
//
// Every field of the register map has a stable short id (FieldInfo::id), the
// chip's mnemonic where the window shows one ("HMUL", "NPR", "D2S", "CMS"), and a
// clear name otherwise ("ALC_REC", "HPL", "BASS", "HP_INSERTED", "NF1_UPDATE").
// The ids are listed by AllFields() and in docs/field-ids.md. FindFieldById()
// takes the id or the name of the window's control that shows the field (its
// objectName, and a slider's edit too), in any letter case.
//
// FieldCodec turns a field's registers into its value and back, for every kind
// of field, in one place: the window's bindings, evmctl, the Python module and
// the register map view all go through it, so no front end does field bit
// arithmetic of its own. A field's value is its raw value:
//   Bit, Radio, StatusBit, UpdateBit   0 or 1
//   List, SplitList                    the item index
//   CodedList                          the code (item i stands for codes[i])
//   GainSlider, OffsetSlider, ToneSlider   the register's code (see sliderPosition())
//   CoefficientPair                    the 16-bit coefficient (low byte first register)
#include "core/RegisterMap.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace evm {

enum class FieldType {
    Bit,              // one bit, a check box
    List,             // a drop-down list, item index = field value
    Radio,            // one bit, a radio group, item index = bit value
    GainSlider,       // 6-bit volume code shown in dB; the write keeps only bit 6 of the register
    OffsetSlider,     // 6-bit code shown as code - offset; the write keeps only bit 6
    ToneSlider,       // 5-bit code, position code - 15, code 0 = band off; the write keeps bits 7-5
    CodedList,        // item i stands for code codes[i] (one-hot and skipped codes)
    SplitList,        // item = 2 * a bit of a second register + a bit of the first; two lists
                      // share both registers and every write rewrites both whole
    CoefficientPair,  // a notch coefficient: low byte in the first register, high byte in the next
    StatusBit,        // read-only status, read from the board (see FieldInfo::readsBoard)
    UpdateBit,        // a self-clearing bit that starts the chip's action (notch coefficient update)
};

// "bit", "list", "radio", "gain slider", "offset slider", "tone slider", "coded list",
// "split list", "coefficient", "status", "update bit".
QString FieldTypeName(FieldType type);

struct FieldInfo {
    QString id;           // the short id, unique, e.g. "HMUL"
    QStringList aliases;  // the control's objectName (and a slider's edit), e.g. "cHMUL"
    FieldType type = FieldType::Bit;
    // The map's row of the field (of its low byte for a coefficient): register,
    // bits, caption, items, codes, slider offset, a split list's second register.
    const RegisterField* layout = nullptr;
    // Every register the value is made of, the layout's first.
    std::vector<int> registers;
    // A split list's partner: the other list that shares its two registers.
    const FieldInfo* partner = nullptr;
    // The value is read from the board when asked (the image does not keep it),
    // and a read may change the chip's state: views read it only when told to.
    bool readsBoard = false;
    // Whether a value can be written at all (status bits cannot).
    bool writable = true;

    int reg() const { return layout->reg; }
    // "Playback › Headphone gain control › L-ch (HPL)"
    QString name() const { return layout->name(); }
    QString control() const { return QString::fromLatin1(layout->control); }
};

// Every field, in the register map's order (registers ascending).
const std::vector<FieldInfo>& AllFields();
// The field with this id or control name, in any letter case; null when none.
const FieldInfo* FindFieldById(const QString& idOrControl);
// The fields whose value depends on `address`.
std::vector<const FieldInfo*> FieldsReading(int address);

struct RegisterWrite {
    int address = 0;
    int value = 0;
    bool operator==(const RegisterWrite&) const = default;
};

// A register's value as the caller knows it (the session's image, a file's values).
using RegisterReader = std::function<int(int address)>;

class FieldCodec {
public:
    // The field's raw value from its registers.
    static int value(const FieldInfo& field, const RegisterReader& registers);
    // The register writes that give the field `value`, in the order the window
    // makes them, given the registers' current values. Empty for a read-only field.
    // A split list rewrites both its registers whole, with its partner's value as
    // the registers hold it.
    static std::vector<RegisterWrite> writes(const FieldInfo& field, int value, const RegisterReader& registers);

    // What the value reads as: the item text of a list ("" for a value without an
    // item), "on"/"off" for a bit, the dB or step text of a slider ("-24.0 dB",
    // "-12", "off"), the coefficient as the notch edit shows it.
    static QString text(const FieldInfo& field, int value);
    // A slider's edit text for a code, as the window shows it (regional decimal
    // separator for dB; a tone slider shows "0" for the band off).
    static QString editText(const FieldInfo& field, int value);
    // A slider's edit text for a position: the dB of a volume code, the position
    // of an offset slider, the negated position of a tone slider.
    static QString positionText(const FieldInfo& field, int position);

    // A slider's position for a code (unclamped) and the code a position stands for.
    static int sliderPosition(const FieldInfo& field, int value);
    static int valueAtSliderPosition(const FieldInfo& field, int position);

    // A list's item index for a value (-1 when no item has it) and back. For the
    // other kinds the item is the value.
    static int item(const FieldInfo& field, int value);
    static int valueOfItem(const FieldInfo& field, int item);
};

}  // namespace evm
