/*
 * Builds the fixed table of every register field the controls edit, using a few builders that each
 * start from a one-bit check and then change its kind, width, items or extra links. buildMap gives
 * each field a short id derived from its control name and sorts the table by register and first
 * bit. RegisterMap builds the table once, and FindField and FieldsOf return pointers into that
 * same vector, so those pointers stay valid for the program's life. The remaining functions turn a
 * register value into a field's value or text, turn a chosen item back into register bits, and say
 * which bits a register's image keeps.
 */
#include "core/RegisterMap.h"

#include "codec/Gain.h"
#include "text/NumberText.h"

#include <QHash>
#include <algorithm>
#include <cstring>

namespace evm {

namespace {

// Splits on '|' only, so "128fs|192fs, 256fs, 384fs" gives two items and the commas stay inside
// the second.
QStringList items(const char* joined) { return QString::fromUtf8(joined).split(QLatin1Char('|')); }

// Every value of `digits` bits as zero-padded binary text, in numeric order: 3 digits give the 8
// items "000" to "111", and 6 digits give 64.
QStringList binaryItems(int digits)
{
    QStringList out;
    for (int i = 0; i < (1 << digits); ++i)
        out << QStringLiteral("%1").arg(i, digits, 2, QLatin1Char('0'));
    return out;
}

// The base every other builder starts from: a one-bit Check field at `bit` of `reg`. The callers
// then overwrite the kind, the width and their own extras.
RegisterField check(int row, const char* control, int reg, int bit, const char* where, const char* caption)
{
    RegisterField f;
    f.reg = reg;
    f.firstBit = bit;
    f.width = 1;
    f.kind = FieldKind::Check;
    f.control = control;
    f.where = where;
    f.label = caption;
    f.row = row;
    return f;
}

// FieldValueText shows item i for value i, so the texts must follow the bit patterns in order;
// `row` is the field's line in the list table.
RegisterField list(int row, const char* control, int reg, int firstBit, int width, const char* where,
                   const char* label, QStringList texts)
{
    RegisterField f = check(row, control, reg, firstBit, where, label);
    f.kind = FieldKind::List;
    f.width = width;
    f.items = std::move(texts);
    return f;
}

// A one-bit field whose captions come from `texts`; FieldValueText picks the caption by the bit's
// value.
RegisterField radio(int row, const char* control, int reg, int bit, const char* where, const char* caption,
                    const char* texts)
{
    RegisterField f = check(row, control, reg, bit, where, caption);
    f.kind = FieldKind::Radio;
    f.items = items(texts);
    return f;
}

RegisterField slider(int row, const char* control, const char* edit, int reg, int offset, const char* where,
                     const char* label)
{
    // Sliders always start at bit 0. Negative offsets (the tone bands) take 5 bits and the others
    // take 6, so ATPLTrack covers bits 0-5 of 0x44. `edit` names the companion control, and
    // `offset` selects how FieldValueText prints the value.
    RegisterField f = check(row, control, reg, 0, where, label);
    f.kind = FieldKind::Slider;
    f.width = offset < 0 ? 5 : 6;
    f.companion = edit;
    f.offset = offset;
    return f;
}

RegisterField coded(const char* control, int reg, int firstBit, int width, const char* where, const char* label,
                    const char* texts, std::vector<int> codes)
{
    // Row -1 keeps the field out of the tables. `codes` maps each item to the bit pattern it
    // stands for, so item i means codes[i], not i.
    RegisterField f = list(-1, control, reg, firstBit, width, where, label, items(texts));
    f.kind = FieldKind::CodedList;
    f.codes = std::move(codes);
    return f;
}

RegisterField split(const char* control, int bit, const char* label)
{
    // Split fields keep their low bit in 0x7C and their high bit at the same position in 0x5A.
    // That 0x5A bit is also the cGR20L or cGR20R check in the table.
    RegisterField f = list(-1, control, 0x7C, bit, 1, "Analog Path", label, items("0 dB|+12dB|+20dB"));
    f.kind = FieldKind::SplitList;
    f.highRegister = 0x5A;
    f.highBit = bit;
    return f;
}

RegisterField status(const char* control, int bit, const char* row)
{
    // Every status bit lives in 0x4D, whose image keeps none of them after start-up (see
    // ImageMaskRules).
    RegisterField f = check(-1, control, 0x4D, bit, "Status detect", row);
    f.kind = FieldKind::Status;
    return f;
}

RegisterField bits(int reg, int firstBit, int width, const char* control, const char* where, const char* label)
{
    // Raw bit groups, shown as hex; the notch coefficient bytes take all 8 bits of their
    // registers.
    RegisterField f = check(-1, control, reg, firstBit, where, label);
    f.kind = FieldKind::Bits;
    f.width = width;
    return f;
}

// A field's short id is the chip's mnemonic the control's name carries after its
// kind prefix (cHMUL -> HMUL, cbNPR -> NPR, rgD2S -> D2S); the fields whose names
// carry no mnemonic get a clear name here.
const char* idOf(const char* control)
{
    // Control names without a usable mnemonic, mapped to readable ids; this table is checked
    // before the prefix rule, so it can override it.
    static const struct {
        const char* control;
        const char* id;
    } named[] = {
        {"cEnableALC", "ALC_REC"},           {"cEnableALC_DAC", "ALC_PLAY"},
        {"cbGainLevel", "ALC_REC_EXP"},      {"cbGainLevelDAC", "ALC_PLAY_EXP"},
        {"cbCompression", "ALC_REC_COMP"},   {"cbCompressionDAC", "ALC_PLAY_COMP"},
        {"cbAttack", "ALC_REC_ATTACK"},      {"cbAttackDAC", "ALC_PLAY_ATTACK"},
        {"cbRecovery", "ALC_REC_RECOVERY"},  {"cbRecoveryDAC", "ALC_PLAY_RECOVERY"},
        {"cLoopBack", "LOOPBACK"},           {"cbMasterSlave", "MASTER"},
        {"cbZeroX", "ZERO_CROSS"},           {"cbBitLen", "BIT_LENGTH"},
        {"HPLTrack", "HPL"},                 {"HPRTrack", "HPR"},
        {"SPLTrack", "SPL"},                 {"SPRTrack", "SPR"},
        {"ATPLTrack", "ATPL"},               {"ATPRTrack", "ATPR"},
        {"PG3TrackBar", "PG3"},              {"PG4TrackBar", "PG4"},
        {"BassTrack", "BASS"},               {"MidTrack", "MID"},
        {"TrebleTrack", "TREBLE"},           {"rbHPDP", "HP_INSERTED"},
        {"bNFilter1", "NF1_UPDATE"},         {"bNFilter2", "NF2_UPDATE"},
        {"NF1A1", "NF1A1"},                  {"NF1A2", "NF1A2"},
        {"NF2A1", "NF2A1"},                  {"NF2A2", "NF2A2"},
    };
    for (const auto& n : named) {
        if (std::strcmp(n.control, control) == 0)
            return n.id;
    }
    // "cb" is tried before "c", so cbNPR gives NPR rather than bNPR, and rdSTSL gives STSL. A name
    // with none of these prefixes and no table entry is returned unchanged. The result points into
    // `control` or a literal, so it lives as long as the control string does.
    for (const char* prefix : {"cb", "rg", "rd", "c"}) {
        if (std::strncmp(control, prefix, std::strlen(prefix)) == 0)
            return control + std::strlen(prefix);
    }
    return control;
}

std::vector<RegisterField> buildMap()
{
    // Group paths shared by many fields, joined with the same › separator that RegisterField::name
    // uses.
    const char* hp = "Playback › Headphone gain control";
    const char* sp = "Playback › Speaker gain control";
    const char* atp = "Playback › Digital attenuation (ATP)";
    const char* power = "Power Up/Down › Power up/down for each module";
    const char* alcAdc = "ALC › Auto Level Control (Record)";
    const char* alcDac = "ALC › Auto Level Control (Playback)";
    const char* aif1 = "Audio Interface › Audio interface setting 1";
    const char* aif2 = "Audio Interface › Audio interface setting 2";
    const char* mixL = "Analog Path › Analog Mixer › L-ch (MXL)";
    const char* mixR = "Analog Path › Analog Mixer › R-ch (MXR)";
    const char* tone = "Signal Processing 1 › Tone control";
    const char* effect3d = "Signal Processing 1 › 3D effect";
    // Captions shared by the one-bit recovery lists: value 0 shows Hold.
    const char* recovery = "Hold|Release";
    const char* expansion = "0 dB|+6dB|+14 dB|+24 dB";
    const char* compression = "-2 dB|-6dB|-12 dB";
    // Eight captions for the three-bit PG5 and PG6 fields, with value 0 first.
    const char* pgGains = "-21 dB|-18 dB|-15 dB|-12 dB|-9 dB|-6 dB|-3 dB|0 dB";

    // Each section's row numbers follow that section's own table; the order of the vector itself
    // is replaced by the sort below.
    std::vector<RegisterField> m = {
        // The check table, row by row.
        check(0, "cHMUL", 0x40, 6, hp, "L-ch (HPL) Mute"),
        check(1, "cHMUR", 0x41, 6, hp, "R-ch (HPR) Mute"),
        check(2, "cSMUL", 0x42, 6, sp, "L-ch (SPL) Mute"),
        check(3, "cSMUR", 0x43, 6, sp, "R-ch (SPR) Mute"),
        check(4, "cPMUL", 0x44, 6, atp, "L-ch Mute"),
        check(5, "cPMUR", 0x45, 6, atp, "R-ch Mute"),
        check(6, "cSPSE", 0x47, 4, "Digital Amp", "Use Spectrum Spreading"),
        check(7, "cPMXL", 0x48, 0, power, "Mixer L-ch (MXL)"),
        check(8, "cPMXR", 0x48, 1, power, "Mixer R-ch (MXR)"),
        check(9, "cPSPL", 0x49, 0, power, "Speaker out L-ch (SPL)"),
        check(10, "cPSPR", 0x49, 1, power, "Speaker out R-ch (SPR)"),
        check(11, "cPHPL", 0x49, 2, power, "HP/Line out L-ch (HPL)"),
        check(12, "cPHPR", 0x49, 3, power, "HP/Line out R-ch (HPR)"),
        check(13, "cPHPC", 0x49, 4, power, "HPCOM/MONO(HPC)"),
        check(14, "cPDAL", 0x49, 5, power, "DAC L-ch (DAL)"),
        check(15, "cPDAR", 0x49, 6, power, "DAC R-ch (DAR)"),
        check(16, "cPBIS", 0x49, 7, power, "Analog bias"),
        check(17, "cPCOM", 0x4A, 0, power, "Vcom"),
        check(18, "cSDSL", 0x4B, 0, "Status detect", "Speaker thermal protection (L-ch)"),
        check(19, "cSDSR", 0x4B, 1, "Status detect", "Speaker thermal protection (R-ch)"),
        check(20, "cSDHL", 0x4B, 2, "Status detect", "HP short detection (L-ch)"),
        check(21, "cSDHR", 0x4B, 3, "Status detect", "HP short detection (R-ch)"),
        check(22, "cSDHC", 0x4B, 4, "Status detect", "HP COM short detection"),
        check(23, "cHPDE", 0x4B, 6, "Status detect", "HP insertion detection"),
        check(24, "cRMUR", 0x51, 4, "Record › Digital mute (ATR)", "R-ch"),
        check(25, "cRMUL", 0x51, 5, "Record › Digital mute (ATR)", "L-ch"),
        check(26, "cPADL", 0x52, 0, power, "ADC L-ch (ADL)"),
        check(27, "cPADR", 0x52, 1, power, "ADC R-ch (ADR)"),
        check(28, "cPMCB", 0x52, 2, power, "Mic Bias (MCB)"),
        check(29, "cPADS", 0x52, 3, power, "Diff amp (D2S)"),
        check(30, "cPAIL", 0x52, 4, power, "Gain AMP L-ch (PG1, PG5)"),
        check(31, "cPAIR", 0x52, 5, power, "Gain AMP R-ch (PG2, PG6)"),
        check(32, "cEnableALC", 0x53, 7, "ALC", "Auto Level Control (Record)"),
        check(33, "cLoopBack", 0x56, 3, "Audio Interface", "Digital loop back (ADC to DAC)"),
        check(34, "cMXL0", 0x58, 0, mixL, "DAC L-ch (SW2)"),
        check(35, "cMXL1", 0x58, 1, mixL, "Analog in L-ch (SW1)"),
        check(36, "cMXL2", 0x58, 2, mixL, "Analog in R-ch (SW3)"),
        check(37, "cMXR0", 0x58, 4, mixR, "DAC R-ch (SW5)"),
        check(38, "cMXR1", 0x58, 5, mixR, "Analog in R-ch (SW4)"),
        check(39, "cMXR2", 0x58, 6, mixR, "Analog in L-ch (SW6)"),
        check(40, "cGR20L", 0x5A, 0, "Analog Path", "+20dB for analog in (PG1)"),
        check(41, "cGR20R", 0x5A, 1, "Analog Path", "+20dB for analog in (PG2)"),
        check(42, "cLPAE", 0x5C, 7, tone, "Pre-gain adjustment for bass boost"),
        check(43, "c3DEN", 0x5F, 6, "Signal Processing 1", "3D effect"),
        check(44, "cNEN1", 0x60, 6, "Signal Processing 1", "Notch Filter 1 coefficient"),
        check(45, "cNEN2", 0x60, 7, "Signal Processing 1", "Notch Filter 2 coefficient"),
        check(46, "cEnableALC_DAC", 0x4E, 7, "ALC", "Auto Level Control (Playback)"),
        check(47, "cHPCC", 0x7D, 7, "Playback", "Connect cummy DAC to HPC"),

        // The list table, row by row.
        list(0, "cbOVER", 0x46, 0, 1, "Signal Processing 2", "DAC over sampling control",
             items("128fs|192fs, 256fs, 384fs")),
        list(1, "cbSPX", 0x46, 2, 2, atp, "Digital boost", items("0dB|+6dB|+12dB|+18dB")),
        list(2, "cbPFM", 0x46, 4, 2, aif1, "DAC", items("IIS|Right Justified|Left Justified|DSP")),
        list(3, "cbDEM", 0x46, 6, 2, "Signal Processing 2", "De-emphasis filter", items("OFF|32kHz|44.1kHz|48kHz")),
        list(4, "cbDFQ", 0x47, 0, 2, "Digital Amp", "Switching frequency", items("1.5MHz|2.25MHz|2.65MHz|3.00MHz")),
        list(5, "cbSPS", 0x47, 2, 2, "Digital Amp", "Spectrum Spreading control", items("Low|Mid|High")),
        list(6, "cbSPKS", 0x4A, 1, 1, sp, "Output configuration", items("Stereo|Mono")),
        list(7, "cbHPS", 0x4A, 2, 2, hp, "Output configuration",
             items("Stereo|Mono (Single-ended out)|Mono (Differential out)")),
        list(8, "cbHPDP", 0x4B, 7, 1, "Status detect › HP insertion detection", "Headphone detection",
             items("Non invert|Invert")),
        list(9, "cbRLSL", 0x4C, 0, 1, "Status detect › Speaker thermal protection (L-ch)",
             "Thermal protection recovery", items(recovery)),
        list(10, "cbRLSR", 0x4C, 1, 1, "Status detect › Speaker thermal protection (R-ch)",
             "Thermal protection recovery", items(recovery)),
        list(11, "cbRLHL", 0x4C, 2, 1, "Status detect › HP short detection (L-ch)", "Short detection recovery",
             items(recovery)),
        list(12, "cbRLHR", 0x4C, 3, 1, "Status detect › HP short detection (R-ch)", "Short detection recovery",
             items(recovery)),
        list(13, "cbRLHC", 0x4C, 4, 1, "Status detect › HP COM short detection", "Short detection recovery",
             items(recovery)),
        list(14, "cbRFM", 0x51, 0, 2, aif1, "ADC", items("IIS|Right Justified|Left Justified|DSP")),
        list(15, "cbDSMC", 0x51, 2, 1, "Record", "Digital out mute control", items("Wait (10 ms at 48 kHz)|No wait")),
        list(16, "cbGainLevel", 0x53, 0, 2, alcAdc, "Expansion", items(expansion)),
        list(17, "cbCompression", 0x53, 2, 2, alcAdc, "Compression", items(compression)),
        list(18, "cbAttack", 0x53, 4, 1, alcAdc, "Attack time", items("1 ms|2 ms")),
        list(19, "cbRecovery", 0x53, 5, 1, alcAdc, "Recovery time", items("3.4 s|13.6 s")),
        list(20, "cbMasterSlave", 0x54, 2, 1, aif1, "Master/Slave", items("Slave|Master")),
        list(21, "cbNPR", 0x55, 0, 6, aif2, "NPR", binaryItems(6)),
        list(22, "cbZeroX", 0x56, 0, 1, "Signal Processing 2", "Zero cross control", items("Disable|Enable")),
        list(23, "cbMSR", 0x56, 4, 3, aif2, "MSR", binaryItems(3)),
        list(24, "cbMBST", 0x56, 7, 1, aif2, "BCK", items("Normal|Burst")),
        list(25, "cbMUX1", 0x57, 0, 2, "Analog Path › Analog input", "MUX1", items("Disconnected|AIN1L|AIN2L")),
        list(26, "cbMUX2", 0x57, 4, 2, "Analog Path › Analog input", "MUX2", items("Disconnected|AIN1R|AIN2R")),
        list(27, "cbGML", 0x59, 0, 3, "Analog Path", "PG5 Gain", items(pgGains)),
        list(28, "cbGMR", 0x59, 4, 3, "Analog Path", "PG6 Gain", items(pgGains)),
        list(29, "cbCMT", 0x5A, 4, 2, power, "Vcom ramp up/down control", items("Normal|Slow|Fast|Fstest")),
        list(30, "cb3DP", 0x5F, 0, 4, effect3d, "Efficiency",
             items("0%|10%|20%|30%|40%|50%|60%|70%|80%|90%|100%")),
        list(31, "cb3FL0", 0x5F, 4, 1, effect3d, "Effect type", items("Narrow|Wide")),
        list(32, "cbMXEN", 0x60, 0, 1, "Signal Processing 1 › Output", "Output", items("Stereo|Mono")),
        list(33, "cbGainLevelDAC", 0x4E, 0, 2, alcDac, "Expansion", items(expansion)),
        list(34, "cbCompressionDAC", 0x4E, 2, 2, alcDac, "Compression", items(compression)),
        list(35, "cbAttackDAC", 0x4E, 4, 1, alcDac, "Attack time", items("1 ms|2 ms")),
        list(36, "cbRecoveryDAC", 0x4E, 5, 1, alcDac, "Recovery time", items("3.4 s|13.6 s")),
        list(37, "cbBitLen", 0x54, 0, 2, aif1, "Bit length", items("20 bit|16 bit|24 bit")),

        // The radio table.
        radio(0, "rgD2S", 0x57, 7, "Analog Path", "D2S select -> AIN1 type select (MUX3, MUX4)",
              "Single-ended|Differential"),
        radio(1, "rgSDAS", 0x5F, 7, "Signal Processing 1", "Source", "Digital input (DAC)|Digital output (ADC)"),

        // The slider table.
        slider(0, "HPLTrack", "HPLEdit", 0x40, 0, hp, "L-ch (HPL)"),
        slider(1, "HPRTrack", "HPREdit", 0x41, 0, hp, "R-ch (HPR)"),
        slider(2, "SPLTrack", "SPLEdit", 0x42, 0, sp, "L-ch (SPL)"),
        slider(3, "SPRTrack", "SPREdit", 0x43, 0, sp, "R-ch (SPR)"),
        slider(4, "ATPLTrack", "ATPLEdit", 0x44, 63, atp, "L-ch"),
        slider(5, "ATPRTrack", "ATPREdit", 0x45, 63, atp, "R-ch"),
        slider(6, "PG3TrackBar", "PG3Edit", 0x4F, 12, "Record › Gain control for ADC input", "L-ch (PG3)"),
        slider(7, "PG4TrackBar", "PG4Edit", 0x50, 12, "Record › Gain control for ADC input", "R-ch (PG4)"),
        slider(8, "BassTrack", "BassEdit", 0x5C, -15, tone, "Bass"),
        slider(9, "MidTrack", "MidEdit", 0x5D, -15, tone, "Mid"),
        slider(10, "TrebleTrack", "TrebleEdit", 0x5E, -15, tone, "Treble"),

        // Fields with handlers of their own.
        coded("cbCMS", 0x4A, 4, 3, hp, "HP COM/MONO source select", "OFF|Mono|Inverted HPOL|Inverted HPOR",
              {0, 1, 2, 4}),
        coded("cbHPF", 0x51, 6, 2, "Signal Processing 2", "High Pass Filter",
              "fc = 4Hz @48kHz|fc = 240Hz @48kHz|Disable", {0, 1, 3}),
        split("cbPG1", 0, "PG1 Gain"),
        split("cbPG2", 1, "PG2 Gain"),
        status("rdSTSL", 0, "Speaker thermal protection (L-ch) › Status"),
        status("rdSTSR", 1, "Speaker thermal protection (R-ch) › Status"),
        status("rdSTHL", 2, "HP short detection (L-ch) › Status"),
        status("rdSTHR", 3, "HP short detection (R-ch) › Status"),
        status("rdSTHC", 4, "HP COM short detection › Status"),
        status("rbHPDP", 7, "HP insertion detection › Status"),

        // Notch filters: the coefficient bytes and the update bits their buttons set.
        bits(0x60, 4, 1, "bNFilter1", "Signal Processing 1 › Notch Filter 1", "Coefficient update"),
        bits(0x60, 5, 1, "bNFilter2", "Signal Processing 1 › Notch Filter 2", "Coefficient update"),
        bits(0x61, 0, 8, "NF1A1", "Signal Processing 1 › Notch Filter 1", "A1 low byte"),
        bits(0x62, 0, 8, "NF1A1", "Signal Processing 1 › Notch Filter 1", "A1 high byte"),
        bits(0x63, 0, 8, "NF1A2", "Signal Processing 1 › Notch Filter 1", "A2 low byte"),
        bits(0x64, 0, 8, "NF1A2", "Signal Processing 1 › Notch Filter 1", "A2 high byte"),
        bits(0x65, 0, 8, "NF2A1", "Signal Processing 1 › Notch Filter 2", "A1 low byte"),
        bits(0x66, 0, 8, "NF2A1", "Signal Processing 1 › Notch Filter 2", "A1 high byte"),
        bits(0x67, 0, 8, "NF2A2", "Signal Processing 1 › Notch Filter 2", "A2 low byte"),
        bits(0x68, 0, 8, "NF2A2", "Signal Processing 1 › Notch Filter 2", "A2 high byte"),
    };
    // Ids come from the control names, so fields sharing a control, such as the two NF1A1 bytes,
    // share an id too.
    for (RegisterField& f : m)
        f.id = idOf(f.control);
    // Orders by register, then by lowest bit, and is stable so tied fields keep their table order.
    // Afterwards NF1A1's 0x61 byte precedes its 0x62 byte, which makes 0x61 the field FindField
    // returns for NF1A1.
    std::stable_sort(m.begin(), m.end(), [](const RegisterField& a, const RegisterField& b) {
        return a.reg != b.reg ? a.reg < b.reg : a.firstBit < b.firstBit;
    });
    return m;
}

// Registers whose image keeps fewer than all eight bits.
struct ImageMaskRule {
    int address;
    int initial;         // before and during the start-up read
    int afterStartUp;
};
// 0x4D keeps all bits until start-up ends, then only bits 5 and 6, dropping every status bit (0-4
// and 7). 0x55 drops bit 7, which lies above NPR's six bits. 0x60 drops bits 4 and 5, the two
// coefficient-update bits.
constexpr ImageMaskRule ImageMaskRules[] = {
    {0x4D, 0xFF, 0x60},  // the status bits: read once at start-up, never kept
    {0x55, 0x7F, 0x7F},  // bit 7 is not stored
    {0x60, 0xCF, 0xCF},  // the notch update bits clear themselves
};

}  // namespace

// An address with no rule keeps all eight bits; the lookup is a linear scan over the three rules.
int InitialImageMask(int address)
{
    for (const ImageMaskRule& r : ImageMaskRules) {
        if (r.address == address)
            return r.initial;
    }
    return 0xFF;
}

// The same scan over the second column: only 0x4D changes, from 0xFF to 0x60, once start-up is
// over.
int ImageMaskAfterStartUp(int address)
{
    for (const ImageMaskRule& r : ImageMaskRules) {
        if (r.address == address)
            return r.afterStartUp;
    }
    return 0xFF;
}

QString RegisterField::name() const
{
    // For example "Playback › Headphone gain control › L-ch (HPL) Mute".
    return QString::fromUtf8(where) + QStringLiteral(" › ") + QString::fromUtf8(label);
}

QString RegisterField::bitsText() const
{
    // Highest bit first: firstBit 4 with width 3 gives "6-4", and a one-bit field gives just its
    // bit, such as "7".
    const int high = firstBit + width - 1;
    return high == firstBit ? QString::number(firstBit) : QStringLiteral("%1-%2").arg(high).arg(firstBit);
}

const std::vector<RegisterField>& RegisterMap()
{
    // Built on the first call and then shared, so every pointer into it stays valid.
    static const std::vector<RegisterField> map = buildMap();
    return map;
}

const RegisterField* FindField(const QString& control)
{
    // Built once from the sorted map and keyed by control name, so each control resolves to its
    // lowest register and bit.
    static const QHash<QString, const RegisterField*> byName = [] {
        QHash<QString, const RegisterField*> out;
        for (const RegisterField& f : RegisterMap()) {
            // Several coefficient bytes share one edit; the first one answers.
            if (!out.contains(QLatin1String(f.control)))
                out.insert(QString::fromLatin1(f.control), &f);
        }
        return out;
    }();
    // An unknown control name gives nullptr.
    return byName.value(control, nullptr);
}

std::vector<const RegisterField*> FieldsOf(int reg)
{
    std::vector<const RegisterField*> out;
    // A linear scan; results come in firstBit order because the map is sorted.
    for (const RegisterField& f : RegisterMap()) {
        if (f.reg == reg)
            out.push_back(&f);
    }
    return out;
}

int FieldValue(const RegisterField& field, int registerValue, std::optional<int> highRegisterValue)
{
    const int value = field.valueIn(registerValue);
    // For a split list the 0x5A bit is the high bit of the item index, so low 1 and high 1 give 3.
    // Without the high register value only the low bit is returned.
    if (field.kind == FieldKind::SplitList && highRegisterValue)
        return 2 * ((*highRegisterValue >> field.highBit) & 1) + value;
    return value;
}

QString FieldValueText(const RegisterField& field, int registerValue, std::optional<int> highRegisterValue)
{
    const int value = FieldValue(field, registerValue, highRegisterValue);
    switch (field.kind) {
    case FieldKind::Check:
    // Any nonzero value reads "on".
    case FieldKind::Status: return value ? QStringLiteral("on") : QStringLiteral("off");
    case FieldKind::List:
    // A value past the items gives empty text, such as value 3 on cbHPS, whose two bits have only
    // three items.
    case FieldKind::Radio: return value < field.items.size() ? field.items[value] : QString();
    case FieldKind::CodedList: {
        // Looks the value up among the codes: on cbCMS the value 4 is found at index 3 and shows
        // "Inverted HPOR", while 3 matches no code and gives empty text.
        const auto at = std::find(field.codes.begin(), field.codes.end(), value);
        return at == field.codes.end() ? QString() : field.items[at - field.codes.begin()];
    }
    case FieldKind::SplitList:
        // Without the high register the value is only half known, so nothing is shown; a combined
        // 3 is past the three items and is also empty.
        return highRegisterValue && value < field.items.size() ? field.items[value] : QString();
    case FieldKind::Slider:
        // Offset 0 marks the headphone and speaker codes, which pass through GainCodeToDb and
        // FormatDb with '.' as the decimal point and then get " dB" appended.
        if (field.offset == 0)
            return FormatDb(GainCodeToDb(value), QLatin1Char('.')) + QStringLiteral(" dB");
        // Positive offsets are subtracted: ATP's offset 63 shows code 63 as 0, and PG3's offset 12
        // shows code 20 as 8.
        if (field.offset > 0)
            return IntToStr(value - field.offset);
        // A tone code of 0 is the band switched off; the edit shows the negated position.
        return value == 0 ? QStringLiteral("off") : IntToStr(15 - value);
    // Two hex digits are requested after the "0x".
    case FieldKind::Bits: return QStringLiteral("0x") + IntToHex(value, 2);
    }
    return QString();
}

int CodedListRegisterValue(const RegisterField& field, int image, int item)
{
    // An item outside the codes writes code 0; for cbHPF, item 2 picks code 3.
    const int code = item >= 0 && item < static_cast<int>(field.codes.size()) ? field.codes[item] : 0;
    // Only the field's bits change: the rest of `image` is kept and the code is shifted into
    // place, so cbHPF's code 3 at bit 6 becomes 0xC0.
    return (image & ~field.mask()) | (code << field.firstBit);
}

SplitListWrites SplitListRegisterValues(const RegisterField& first, int firstItem, const RegisterField& second,
                                        int secondItem)
{
    SplitListWrites w;
    // Both register addresses come from `first`; `second` is taken to share them, as cbPG1 and
    // cbPG2 do.
    w.lowRegister = first.reg;
    w.highRegister = first.highRegister;
    // Each item's low bit goes to 0x7C: first item 2 and second item 1 give (0<<0)|(1<<1) = 2.
    w.lowValue = ((firstItem & 1) << first.firstBit) | ((secondItem & 1) << second.firstBit);
    // Each item's high bit goes to 0x5A: the same items give (1<<0)|(0<<1) = 1. Only these bits
    // are set; every other bit of both values is zero and is not merged with an image.
    w.highValue = (((firstItem >> 1) & 1) << first.highBit) | (((secondItem >> 1) & 1) << second.highBit);
    return w;
}

}  // namespace evm
