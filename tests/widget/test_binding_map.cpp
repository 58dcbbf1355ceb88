// Every bound control against its field, written out here by hand from the
// register layout, so that a slip in the window's binding data (a bit moved by
// one, a list on the wrong register, a slider on its neighbour) shows up even
// where the image and the board agree on the wrong field.
#include "codec/Gain.h"
#include "mainwindow/Prop.h"
#include "mainwindow/RadioGroup.h"
#include "support/FormFixture.h"
#include "support/UserActions.h"
#include "text/NumberText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSet>
#include <QSlider>

namespace {

// The kind decides how a control shows its field and how a user change is expected to be written.
enum class Kind { Check, List, Radio, Volume, Offset, Tone };

// One control bound to `width` bits of register `reg`, starting at bit `firstBit`.
struct Field {
    const char* control;
    int reg;
    int firstBit;
    int width;
    Kind kind;
    int items = 0;            // lists: number of items
    const char* edit = nullptr;  // sliders: the companion edit
    // Slider position 0 stands for code `offset`; only 63 and 12 occur, and they choose the range
    // in `ends`.
    int offset = 0;           // offset sliders
};

// clang-format off
const Field Fields[] = {
    // Check boxes
    {"cHMUL", 0x40, 6, 1, Kind::Check}, {"cHMUR", 0x41, 6, 1, Kind::Check},
    {"cSMUL", 0x42, 6, 1, Kind::Check}, {"cSMUR", 0x43, 6, 1, Kind::Check},
    {"cPMUL", 0x44, 6, 1, Kind::Check}, {"cPMUR", 0x45, 6, 1, Kind::Check},
    {"cSPSE", 0x47, 4, 1, Kind::Check},
    {"cPMXL", 0x48, 0, 1, Kind::Check}, {"cPMXR", 0x48, 1, 1, Kind::Check},
    {"cPSPL", 0x49, 0, 1, Kind::Check}, {"cPSPR", 0x49, 1, 1, Kind::Check},
    {"cPHPL", 0x49, 2, 1, Kind::Check}, {"cPHPR", 0x49, 3, 1, Kind::Check},
    {"cPHPC", 0x49, 4, 1, Kind::Check}, {"cPDAL", 0x49, 5, 1, Kind::Check},
    {"cPDAR", 0x49, 6, 1, Kind::Check}, {"cPBIS", 0x49, 7, 1, Kind::Check},
    {"cPCOM", 0x4A, 0, 1, Kind::Check},
    {"cSDSL", 0x4B, 0, 1, Kind::Check}, {"cSDSR", 0x4B, 1, 1, Kind::Check},
    {"cSDHL", 0x4B, 2, 1, Kind::Check}, {"cSDHR", 0x4B, 3, 1, Kind::Check},
    {"cSDHC", 0x4B, 4, 1, Kind::Check}, {"cHPDE", 0x4B, 6, 1, Kind::Check},
    {"cRMUR", 0x51, 4, 1, Kind::Check}, {"cRMUL", 0x51, 5, 1, Kind::Check},
    {"cPADL", 0x52, 0, 1, Kind::Check}, {"cPADR", 0x52, 1, 1, Kind::Check},
    {"cPMCB", 0x52, 2, 1, Kind::Check}, {"cPADS", 0x52, 3, 1, Kind::Check},
    {"cPAIL", 0x52, 4, 1, Kind::Check}, {"cPAIR", 0x52, 5, 1, Kind::Check},
    {"cEnableALC", 0x53, 7, 1, Kind::Check}, {"cLoopBack", 0x56, 3, 1, Kind::Check},
    {"cMXL0", 0x58, 0, 1, Kind::Check}, {"cMXL1", 0x58, 1, 1, Kind::Check},
    {"cMXL2", 0x58, 2, 1, Kind::Check}, {"cMXR0", 0x58, 4, 1, Kind::Check},
    {"cMXR1", 0x58, 5, 1, Kind::Check}, {"cMXR2", 0x58, 6, 1, Kind::Check},
    {"cGR20L", 0x5A, 0, 1, Kind::Check}, {"cGR20R", 0x5A, 1, 1, Kind::Check},
    {"cLPAE", 0x5C, 7, 1, Kind::Check}, {"c3DEN", 0x5F, 6, 1, Kind::Check},
    {"cNEN1", 0x60, 6, 1, Kind::Check}, {"cNEN2", 0x60, 7, 1, Kind::Check},
    {"cEnableALC_DAC", 0x4E, 7, 1, Kind::Check}, {"cHPCC", 0x7D, 7, 1, Kind::Check},
    // Drop-down lists
    {"cbOVER", 0x46, 0, 1, Kind::List, 2}, {"cbSPX", 0x46, 2, 2, Kind::List, 4},
    {"cbPFM", 0x46, 4, 2, Kind::List, 4}, {"cbDEM", 0x46, 6, 2, Kind::List, 4},
    {"cbDFQ", 0x47, 0, 2, Kind::List, 4}, {"cbSPS", 0x47, 2, 2, Kind::List, 3},
    {"cbSPKS", 0x4A, 1, 1, Kind::List, 2}, {"cbHPS", 0x4A, 2, 2, Kind::List, 3},
    {"cbHPDP", 0x4B, 7, 1, Kind::List, 2},
    {"cbRLSL", 0x4C, 0, 1, Kind::List, 2}, {"cbRLSR", 0x4C, 1, 1, Kind::List, 2},
    {"cbRLHL", 0x4C, 2, 1, Kind::List, 2}, {"cbRLHR", 0x4C, 3, 1, Kind::List, 2},
    {"cbRLHC", 0x4C, 4, 1, Kind::List, 2},
    {"cbRFM", 0x51, 0, 2, Kind::List, 4}, {"cbDSMC", 0x51, 2, 1, Kind::List, 2},
    {"cbGainLevel", 0x53, 0, 2, Kind::List, 4}, {"cbCompression", 0x53, 2, 2, Kind::List, 3},
    {"cbAttack", 0x53, 4, 1, Kind::List, 2}, {"cbRecovery", 0x53, 5, 1, Kind::List, 2},
    {"cbMasterSlave", 0x54, 2, 1, Kind::List, 2}, {"cbNPR", 0x55, 0, 6, Kind::List, 64},
    {"cbZeroX", 0x56, 0, 1, Kind::List, 2}, {"cbMSR", 0x56, 4, 3, Kind::List, 8},
    {"cbMBST", 0x56, 7, 1, Kind::List, 2},
    {"cbMUX1", 0x57, 0, 2, Kind::List, 3}, {"cbMUX2", 0x57, 4, 2, Kind::List, 3},
    {"cbGML", 0x59, 0, 3, Kind::List, 8}, {"cbGMR", 0x59, 4, 3, Kind::List, 8},
    {"cbCMT", 0x5A, 4, 2, Kind::List, 4},
    {"cb3DP", 0x5F, 0, 4, Kind::List, 11}, {"cb3FL0", 0x5F, 4, 1, Kind::List, 2},
    {"cbMXEN", 0x60, 0, 1, Kind::List, 2},
    {"cbGainLevelDAC", 0x4E, 0, 2, Kind::List, 4}, {"cbCompressionDAC", 0x4E, 2, 2, Kind::List, 3},
    {"cbAttackDAC", 0x4E, 4, 1, Kind::List, 2}, {"cbRecoveryDAC", 0x4E, 5, 1, Kind::List, 2},
    {"cbBitLen", 0x54, 0, 2, Kind::List, 3},
    // Radio groups
    {"rgD2S", 0x57, 7, 1, Kind::Radio}, {"rgSDAS", 0x5F, 7, 1, Kind::Radio},
    // Sliders
    {"HPLTrack", 0x40, 0, 6, Kind::Volume, 0, "HPLEdit"}, {"HPRTrack", 0x41, 0, 6, Kind::Volume, 0, "HPREdit"},
    {"SPLTrack", 0x42, 0, 6, Kind::Volume, 0, "SPLEdit"}, {"SPRTrack", 0x43, 0, 6, Kind::Volume, 0, "SPREdit"},
    {"ATPLTrack", 0x44, 0, 6, Kind::Offset, 0, "ATPLEdit", 63},
    {"ATPRTrack", 0x45, 0, 6, Kind::Offset, 0, "ATPREdit", 63},
    {"PG3TrackBar", 0x4F, 0, 6, Kind::Offset, 0, "PG3Edit", 12},
    {"PG4TrackBar", 0x50, 0, 6, Kind::Offset, 0, "PG4Edit", 12},
    {"BassTrack", 0x5C, 0, 5, Kind::Tone, 0, "BassEdit"}, {"MidTrack", 0x5D, 0, 5, Kind::Tone, 0, "MidEdit"},
    {"TrebleTrack", 0x5E, 0, 5, Kind::Tone, 0, "TrebleEdit"},
};
// clang-format on

int fieldMask(const Field& f) { return ((1 << f.width) - 1) << f.firstBit; }
// Sliders are the kinds that have a companion edit and write the whole register rather than just
// their field.
bool isSlider(const Field& f) { return f.kind == Kind::Volume || f.kind == Kind::Offset || f.kind == Kind::Tone; }

// The two ends of what the control can show, as field values (slider: register codes).
std::pair<int, int> ends(const Field& f)
{
    // These ends are what each test drives the control to, so both extremes of every field are
    // covered.
    switch (f.kind) {
    case Kind::Check:
    case Kind::Radio: return {0, 1};
    case Kind::List: return {0, f.items - 1};
    case Kind::Volume: return {0, 63};
    // Offset 63 gives codes 1..63 (positions -62..0); offset 12 gives codes 0..42 (positions
    // -12..30).
    case Kind::Offset: return f.offset == 63 ? std::pair{1, 63} : std::pair{0, 42};
    // Tone codes 3..27 are positions -12..12 around code 15.
    case Kind::Tone: return {3, 27};
    }
    // Reached only by a value outside the enumerators.
    return {0, 0};
}

// Slider position of a code the slider can reach.
int positionOf(const Field& f, int code)
{
    // The inverse of the mapping `shown` applies to slider values; for example PG4TrackBar code 0
    // is position -12.
    switch (f.kind) {
    case Kind::Volume: return code;
    case Kind::Offset: return code - f.offset;
    case Kind::Tone: return code - 15;
    default: return code;
    }
}

// Bits of the register a slider's write keeps from the image; the rest of the
// register outside the code goes out as 0.
int sliderKeeps(const Field& f) { return f.kind == Kind::Tone ? 0xE0 : 0x40; }

}  // namespace

// Reads and drives controls by object name, converting between field values and what each control
// holds.
class BindingMap : public ReadyForm {
protected:
    template <typename T>
    T* control(const char* name)
    {
        // A missing control is recorded as a test failure and the null pointer is returned to the
        // caller.
        T* c = form->findChild<T*>(QString::fromLatin1(name));
        if (!c)
            ADD_FAILURE() << "no control " << name;
        return c;
    }

    // The field value the control shows.
    int shown(const Field& f)
    {
        switch (f.kind) {
        case Kind::Check: return control<QCheckBox>(f.control)->isChecked() ? 1 : 0;
        case Kind::List: return control<QComboBox>(f.control)->currentIndex();
        case Kind::Radio: return control<RadioGroup>(f.control)->itemIndex();
        default: {
            const int p = control<QSlider>(f.control)->value();
            // Maps the slider position back to a register code: a volume position is the code, an
            // offset adds `offset`, a tone adds 15.
            return f.kind == Kind::Volume ? p : f.kind == Kind::Offset ? p + f.offset : p + 15;
        }
        }
    }

    // Only the end codes reach this: volume code 0 shows -70 dB and 63 shows 6 dB; a tone shows
    // its position negated (code 27, position 12, text "-12"); an offset shows its position
    // (ATPLTrack code 63, text "0").
    QString editTextFor(const Field& f, int code)
    {
        const int p = positionOf(f, code);
        if (f.kind == Kind::Volume)
            return evm::FormatDb(code == 0 ? -70.0 : 6.0);
        return QString::number(f.kind == Kind::Tone ? -p : p);
    }

    // The user's change of the control to field value `value`.
    void userSets(const Field& f, int value)
    {
        switch (f.kind) {
        case Kind::Check: {
            QCheckBox* box = control<QCheckBox>(f.control);
            // The box must start opposite to `value`, so that one click moves it there.
            ASSERT_NE(box->isChecked(), value != 0);
            box->click();
            break;
        }
        case Kind::List: chooseItem(control<QComboBox>(f.control), value); break;
        case Kind::Radio: control<RadioGroup>(f.control)->button(value)->click(); break;
        // Setting the value moves the slider as a user drag would, which is expected to send the
        // write.
        default: control<QSlider>(f.control)->setValue(positionOf(f, value)); break;
        }
    }
};

TEST_F(BindingMap, TableHoldsEveryBoundControlOfTheWindow)
{
    QSet<QString> listed;
    for (const Field& f : Fields)
        listed.insert(QString::fromLatin1(f.control));
    // The set is smaller than the table only when a name repeats.
    EXPECT_EQ(listed.size(), std::size(Fields)) << "a control listed twice";
    QSet<QString> bound;
    for (const CheckBinding& row : form->CheckTable)
        bound.insert(row.Box->objectName());
    for (const ComboBinding& row : form->ComboTable)
        bound.insert(row.Box->objectName());
    for (const RadioBinding& row : form->RadioTable)
        bound.insert(row.Group->objectName());
    for (const TrackBinding& row : form->TrackTable)
        bound.insert(row.Track->objectName());
    // Equal sets mean every bound control is listed and the table names no control the window does
    // not bind.
    EXPECT_EQ(bound, listed);
}

TEST_F(BindingMap, EachControlShowsItsOwnFieldAloneAndAmongAllOtherBits)
{
    for (const Field& f : Fields) {
        for (int value : {ends(f).first, ends(f).second}) {
            // With the other bits set as well, a control that read bits outside its field would
            // show the wrong value.
            for (bool othersSet : {false, true}) {
                SCOPED_TRACE(testing::Message() << f.control << " value " << value << (othersSet ? " others set" : " alone"));
                // Start from the other end, so the refresh has to move the control.
                const int other = value == ends(f).first ? ends(f).second : ends(f).first;
                // The other bits are clear in this first image, so only the field decides what the
                // control shows.
                setImage(f.reg, other << f.firstBit);
                RefreshControls();
                EXPECT_EQ(shown(f), other);
                // For example cbSPX (register 0x46, bits 2-3) at value 3 with others set gives (3
                // << 2) | (0xFF & ~0x0C) = 0xFF.
                const int image = (value << f.firstBit) | (othersSet ? (0xFF & ~fieldMask(f)) : 0);
                setImage(f.reg, image);
                RefreshControls();
                EXPECT_EQ(shown(f), value);
                if (isSlider(f)) {
                    EXPECT_EQ(control<QLineEdit>(f.edit)->text(), editTextFor(f, value));
                }
            }
        }
    }
}

TEST_F(BindingMap, AUserChangeWritesOnlyItsRegisterWithOnlyItsFieldChanged)
{
    for (const Field& f : Fields) {
        // cbBitLen is left out of the write check only.
        if (QLatin1String(f.control) == QLatin1String("cbBitLen"))
            continue;  // disabled, with no handler of its own
        // 0xA5 and 0x5A are complements, so each bit outside the field is tried both as 0 and as
        // 1.
        for (int background : {0xA5, 0x5A}) {
            const auto [from, to] = ends(f);
            SCOPED_TRACE(testing::Message() << f.control << " over 0x" << std::hex << background);
            // For cbSPX over 0xA5 from 0: (0xA5 & ~0x0C) | 0 = 0xA1.
            const int before = (background & ~fieldMask(f)) | (from << f.firstBit);
            setImage(f.reg, before);
            RefreshControls();
            // Setting the image again undoes anything the refresh wrote back, so `expected` starts
            // from `before`.
            setImage(f.reg, before);  // whatever the refresh wrote back
            EXPECT_EQ(shown(f), from);
            board().clearTrace();
            userSets(f, to);
            // A slider keeps only `sliderKeeps` bits: BassTrack over 0xA5 from 3 to 27 is (0xA3 &
            // 0xE0) | 27 = 0xBB; HPLTrack over 0x5A from 0 to 63 is (0x40 & 0x40) | 63 = 0x7F.
            // Other kinds change only their field: cbSPX over 0xA5 to 3 is 0xA1 | 0x0C = 0xAD.
            const int expected = isSlider(f) ? (before & sliderKeeps(f)) | to
                                             : (before & ~fieldMask(f)) | (to << f.firstBit);
            // Exactly one write, to the field's own register.
            EXPECT_EQ(writes(), Writes({{f.reg, expected}}));
        }
    }
}

TEST_F(BindingMap, EachStatusBoxShowsItsOwnBitOfTheStatusRegister)
{
    const struct {
        const char* box;
        int bit;
    } boxes[] = {{"rbHPDP", 7}, {"rdSTHC", 4}, {"rdSTHL", 2}, {"rdSTHR", 3}, {"rdSTSL", 0}, {"rdSTSR", 1}};
    for (int bit = 0; bit < 8; ++bit) {
        SCOPED_TRACE(testing::Message() << "bit " << bit);
        board().poke(0, 0x4D, 1 << bit);
        // The read button loads register 0x4D into the boxes.
        ui->btnStatusRead->click();
        for (const auto& b : boxes)
            EXPECT_EQ(control<QCheckBox>(b.box)->isChecked(), b.bit == bit) << b.box;
        // A click on a box shows its bit of a fresh read, whatever the click made of it.
        board().poke(0, 0x4D, 0xFF & ~(1 << bit));
        for (const auto& b : boxes) {
            control<QCheckBox>(b.box)->click();
            EXPECT_EQ(control<QCheckBox>(b.box)->isChecked(), b.bit != bit) << b.box;
        }
    }
}
