// Expected properties of every named control of the main window, as designed,
// checked against a freshly created window (creation handler run, window never
// shown, so no board bring-up). The tables below are the design written out by
// hand; they are deliberately not derived from the form or the window code.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "mainwindow/ImageButton.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/PageControl.h"
#include "mainwindow/RadioGroup.h"
#include "support/RecordingModalUi.h"

// Readable failure messages for positions and rectangles.
void PrintTo(const QPoint& p, std::ostream* os) { *os << "(" << p.x() << ", " << p.y() << ")"; }
// Googletest uses a matching PrintTo when an assertion fails, so a mismatched QRect reads as x, y;
// width x height instead of a byte dump.
void PrintTo(const QRect& r, std::ostream* os) {
    *os << "(" << r.x() << ", " << r.y() << "; " << r.width() << " x " << r.height() << ")";
}

namespace {

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

std::string str(const QString& s) { return s.toStdString(); }

// Copies the item texts in display order into std::string, so a list compares with a table row
// through EXPECT_EQ and prints readably on a mismatch.
std::vector<std::string> comboItems(const QComboBox* box) {
    std::vector<std::string> out;
    for (int i = 0; i < box->count(); ++i)
        out.push_back(str(box->itemText(i)));
    return out;
}

// "000000" .. "111111": every six-bit value, ascending.
std::vector<std::string> sixBitBinaryStrings() {
    // Bits are emitted from 5 down to 0, most significant first: v = 5 gives "000101". The 64
    // strings are the expected items of cbNPR.
    std::vector<std::string> out;
    for (int v = 0; v < 64; ++v) {
        std::string s;
        for (int bit = 5; bit >= 0; --bit)
            s += ((v >> bit) & 1) ? '1' : '0';
        out.push_back(s);
    }
    return out;
}

// The integer Tag of a widget or action; a control without the property has Tag 0.
int tagOf(const QObject* obj) {
    // property() returns an invalid QVariant when the object has no such property, and that is
    // taken as Tag 0. A table Tag of 0 therefore also passes for a control that has no Tag at all.
    const QVariant v = obj->property("Tag");
    if (!v.isValid())
        return 0;
    bool ok = false;
    // A Tag that does not convert records a non-fatal failure and returns the 0 that toInt gives
    // on failure, so the caller's comparison usually fails as well.
    const int tag = v.toInt(&ok);
    EXPECT_TRUE(ok) << "Tag of " << str(obj->objectName()) << " is not an integer";
    return tag;
}

// Finds a control by name and kind. On a miss, says whether the name is absent
// or belongs to a control of another kind, so the report is useful.
template <class T>
T* findControl(QWidget& form, const char* name, const char* kind) {
    // findChild searches all descendants, not only direct children. Returning nullptr after
    // reporting lets each caller skip the row and go on with the rest of its table.
    const QString objectName = QString::fromLatin1(name);
    T* found = form.findChild<T*>(objectName);
    if (!found) {
        // This untyped lookup serves only the message, telling a control of the wrong class apart
        // from a name that is missing.
        QObject* any = form.findChild<QObject*>(objectName);
        if (any)
            ADD_FAILURE() << name << " should be a " << kind << " but is a "
                          << any->metaObject()->className();
        else
            ADD_FAILURE() << name << " (" << kind << ") does not exist";
        return nullptr;
    }
    // Names must be unique among widgets; a duplicate is reported, but the first match found is
    // still checked. Non-widget objects such as actions are not counted here.
    const auto sameName = form.findChildren<QWidget*>(objectName);
    EXPECT_LE(sameName.size(), 1) << "more than one widget is named " << name;
    return found;
}

QWidget* pageOf(QWidget& form, const char* pageName) {
    // A null page name means the control lives outside the pages; a name that matches nothing also
    // gives nullptr.
    if (!pageName)
        return nullptr;
    return form.findChild<QWidget*>(QString::fromLatin1(pageName));
}

// Where the control sits: on the named page (and inside the named group when one
// is given), or, without a page, on the window outside the page control.
// Shown means visible relative to the page that holds it, since pages with
// hidden tabs are themselves never shown; hidden means the control itself or
// one of its parent groups is hidden.
void checkPlacement(QWidget& form, QWidget* w, const char* pageName, const char* groupName,
                    bool shown) {
    // Visibility is measured relative to this reference: the form by default, or the page when one
    // is named and found.
    QWidget* reference = &form;
    if (pageName) {
        // A missing page is reported here, and the visibility check then falls back to the form as
        // its reference.
        QWidget* page = pageOf(form, pageName);
        if (!page) {
            ADD_FAILURE() << "page " << pageName << " does not exist";
        } else {
            EXPECT_TRUE(page->isAncestorOf(w)) << "should be on page " << pageName;
            reference = page;
        }
    } else {
        // Without a page, the only placement rule is not being inside the page control; if the
        // page control itself is missing, that rule is skipped.
        auto* pages = form.findChild<QTabWidget*>("PageControl1");
        if (pages) {
            EXPECT_FALSE(pages->isAncestorOf(w)) << "should be outside the page control";
        }
    }
    if (groupName) {
        // The group is looked up by name anywhere in the form. Only ancestry is checked, so the
        // control may sit deeper than as a direct child of the group.
        auto* group = form.findChild<QGroupBox*>(QString::fromLatin1(groupName));
        if (!group)
            ADD_FAILURE() << "group " << groupName << " does not exist";
        else
            EXPECT_TRUE(group->isAncestorOf(w)) << "should be inside group " << groupName;
    }
    // isVisibleTo is false when the widget, or any ancestor up to the reference, has been hidden
    // explicitly; this is how a hidden parent group makes its controls count as hidden.
    if (shown)
        EXPECT_TRUE(w->isVisibleTo(reference)) << "should be shown";
    else
        EXPECT_FALSE(w->isVisibleTo(reference)) << "should be hidden";
}

// ---------------------------------------------------------------------------
// Pages
// ---------------------------------------------------------------------------

struct PageRow {
    // Object name of the page widget, looked up with findChild.
    const char* name;
    // The tab caption exactly as tabText returns it.
    const char* tabCaption;
    // Whether the tab is visible on the bar; a page with a hidden tab still exists and keeps its
    // index.
    bool tabShown;
};

// Rows are in page-control order, so a row's position is its page index. TabSheet9 is index 3, and
// the hidden tabs TabSheet3, TabSheet7 and TabSheet8 are indices 2, 8 and 9.
const PageRow kPages[] = {
    {"TabSheet1", "Power Up/Down", true},
    {"TabSheet2", "Record", true},
    {"TabSheet3", "Playback", false},
    {"TabSheet9", "ALC", true},
    {"TabSheet4", "Signal Processing 1", true},
    {"TabSheet10", "Signal Processing 2", true},
    {"TabSheet5", "Analog Path", true},
    {"TabSheet6", "Audio Interface", true},
    {"TabSheet7", "Status detect", false},
    {"TabSheet8", "Digital Amp", false},
};
// Ten rows, the number of pages the page control must hold.
constexpr int kPageCount = sizeof(kPages) / sizeof(kPages[0]);

// Gives {0, 1, 3, 4, 5, 6, 7}; std::set keeps them ascending, so loops over shown tabs visit them
// in index order.
std::set<int> shownTabIndices() {
    std::set<int> out;
    for (int i = 0; i < kPageCount; ++i)
        if (kPages[i].tabShown)
            out.insert(i);
    return out;
}

// ---------------------------------------------------------------------------
// Group boxes
// ---------------------------------------------------------------------------

struct GroupRow {
    // Object name of the QGroupBox.
    const char* name;
    const char* title;  // "" for a group headed by a check box instead of a caption
    const char* page;   // nullptr: a side panel placed on the window itself
    QRect geometry;     // within the page (or the window's client area); null: not given
    // Expected visibility relative to the page, or to the window for side panels.
    bool shown;
};

// The geometry is the group's rectangle in its parent's coordinates. Rows with a null QRect, the
// analog mixer groups, are checked only for title, page and visibility.
const GroupRow kGroups[] = {
    {"GroupBox1", "Power up/down for each module", "TabSheet1", QRect(24, 5, 401, 140), true},
    {"GroupBox27", "Power on/off sequence", "TabSheet1", QRect(24, 312, 297, 65), true},
    {"GroupBox2", "Gain control for ADC input", "TabSheet2", QRect(24, 16, 273, 105), true},
    {"GroupBox24", "Digital mute (ATR)", "TabSheet2", QRect(312, 16, 113, 105), true},
    {"GroupBox3", "Headphone gain control", "TabSheet3", QRect(24, 8, 401, 145), true},
    {"GroupBox4", "Speaker gain control", "TabSheet3", QRect(24, 160, 401, 105), true},
    {"GroupBox5", "Digital attenuation (ATP)", "TabSheet3", QRect(24, 272, 401, 105), true},
    {"ADC_ALC", "", "TabSheet9", QRect(24, 16, 401, 105), true},
    {"DAC_ALC", "", "TabSheet9", QRect(24, 144, 401, 105), false},
    {"GroupBox29", "Output", "TabSheet4", QRect(16, 8, 129, 52), true},
    {"GroupBox20", "", "TabSheet4", QRect(16, 64, 409, 121), true},
    {"GroupBox7", "", "TabSheet4", QRect(16, 192, 409, 57), true},
    {"GroupBox8", "", "TabSheet4", QRect(16, 256, 209, 57), true},
    {"GroupBox9", "", "TabSheet4", QRect(16, 320, 209, 57), true},
    {"GroupBox28", "Filter calculator", "TabSheet4", QRect(232, 256, 193, 121), true},
    {"GroupBox10", "Analog input", "TabSheet5", QRect(24, 16, 401, 73), true},
    {"GroupBox11", "Analog Mixer", "TabSheet5", QRect(), false},
    {"GroupBox12", "L-ch (MXL)", "TabSheet5", QRect(), false},
    {"GroupBox13", "R-ch (MXR)", "TabSheet5", QRect(), false},
    {"GroupBox6", "Audio interface setting 1", "TabSheet6", QRect(24, 16, 401, 113), true},
    {"GroupBox26", "Audio interface setting 2", "TabSheet6", QRect(24, 152, 401, 105), true},
    {"GroupBox14", "", "TabSheet7", QRect(40, 8, 353, 49), true},
    {"GroupBox15", "", "TabSheet7", QRect(40, 64, 353, 49), true},
    {"GroupBox16", "", "TabSheet7", QRect(40, 120, 353, 49), true},
    {"GroupBox17", "", "TabSheet7", QRect(40, 176, 353, 49), true},
    {"GroupBox18", "", "TabSheet7", QRect(40, 232, 353, 49), true},
    {"GroupBox19", "", "TabSheet7", QRect(40, 288, 353, 49), true},
    {"GroupBox23", "Register setting history", nullptr, QRect(496, 32, 217, 337), true},
    {"GroupBox25", "Register direct access", nullptr, QRect(496, 376, 217, 65), true},
};

// ---------------------------------------------------------------------------
// Check boxes: the 48 bound boxes (Tag = row), then the ones with handlers of
// their own (tone switch and the six status boxes, whose Tags are bit masks).
// ---------------------------------------------------------------------------

struct CheckRow {
    // Object name, expected to be unique among the window's widgets.
    const char* name;
    // Expected Tag: the row index for bound boxes, or a bit mask of 0x4D for status boxes.
    int tag;
    // Caption as text() returns it, with any "&" mnemonic included.
    const char* caption;
    const char* hint;  // "" for no hint
    // Page that must contain the box.
    const char* page;
    const char* group;  // nullptr where the box heads its group or sits on the page
    // Visibility relative to the page.
    bool shown;
    // Checked state right after creation.
    bool checked;
};

// Tag equals the row's position, 0 to 47, which the table check asserts before any control is
// looked at; the hint names the register and bit the box stands for.
const CheckRow kBoundCheckBoxes[] = {
    {"cHMUL", 0, "Mute", "Reg#40H, Bit6", "TabSheet3", "GroupBox3", true, false},
    {"cHMUR", 1, "Mute", "Reg#41H, Bit6", "TabSheet3", "GroupBox3", true, false},
    {"cSMUL", 2, "Mute", "Reg#42H, Bit6", "TabSheet3", "GroupBox4", true, false},
    {"cSMUR", 3, "Mute", "Reg#43H, Bit6", "TabSheet3", "GroupBox4", true, false},
    {"cPMUL", 4, "Mute", "Reg#44H, Bit6", "TabSheet3", "GroupBox5", true, false},
    {"cPMUR", 5, "Mute", "Reg#45H, Bit6", "TabSheet3", "GroupBox5", true, false},
    {"cSPSE", 6, "Use Spectrum Spreading", "Reg#47H, Bit4", "TabSheet8", nullptr, true, false},
    {"cPMXL", 7, "Mixer L-ch (MXL)", "Reg#48H, Bit0", "TabSheet1", "GroupBox1", false, false},
    {"cPMXR", 8, "Mixer R-ch (MXR)", "Reg#48H, Bit1", "TabSheet1", "GroupBox1", false, false},
    {"cPSPL", 9, "Speaker out L-ch (SPL)", "Reg#49H, Bit0", "TabSheet1", "GroupBox1", false, false},
    {"cPSPR", 10, "Speaker out R-ch (SPR)", "Reg#49H, Bit1", "TabSheet1", "GroupBox1", false, false},
    {"cPHPL", 11, "HP/Line out L-ch (HPL)", "Reg#49H, Bit2", "TabSheet1", "GroupBox1", false, false},
    {"cPHPR", 12, "HP/Line out R-ch (HPR)", "Reg#49H, Bit3", "TabSheet1", "GroupBox1", false, false},
    {"cPHPC", 13, "HPCOM/MONO(HPC)", "Reg#49H, Bit4", "TabSheet1", "GroupBox1", false, false},
    {"cPDAL", 14, "DAC L-ch (DAL)", "Reg#49H, Bit5", "TabSheet1", "GroupBox1", false, false},
    {"cPDAR", 15, "DAC R-ch (DAR)", "Reg#49H, Bit6", "TabSheet1", "GroupBox1", false, false},
    {"cPBIS", 16, "Analog bias", "Reg#49H, Bit7", "TabSheet1", "GroupBox1", true, false},
    {"cPCOM", 17, "Vcom", "Reg#4AH, Bit0", "TabSheet1", "GroupBox1", true, false},
    {"cSDSL", 18, "Speaker thermal protection (L-ch)", "Reg#4BH, Bit0", "TabSheet7", nullptr, true, false},
    {"cSDSR", 19, "Speaker thermal protection (R-ch)", "Reg#4BH, Bit1", "TabSheet7", nullptr, true, false},
    {"cSDHL", 20, "HP short detection (L-ch)", "Reg#4BH, Bit2", "TabSheet7", nullptr, true, false},
    {"cSDHR", 21, "HP short detection (R-ch)", "Reg#4BH, Bit3", "TabSheet7", nullptr, true, false},
    {"cSDHC", 22, "HP COM short detection", "Reg#4BH, Bit4", "TabSheet7", nullptr, true, false},
    {"cHPDE", 23, "HP insertion detection", "Reg#4BH, Bit6", "TabSheet7", nullptr, true, false},
    {"cRMUR", 24, "R-ch", "Reg#51H, Bit4", "TabSheet2", "GroupBox24", true, false},
    {"cRMUL", 25, "L-ch", "Reg#51H, Bit5", "TabSheet2", "GroupBox24", true, false},
    {"cPADL", 26, "ADC L-ch (ADL)", "Reg#52H, Bit0", "TabSheet1", "GroupBox1", true, false},
    {"cPADR", 27, "ADC R-ch (ADR)", "Reg#52H, Bit1", "TabSheet1", "GroupBox1", true, false},
    {"cPMCB", 28, "Mic Bias (MCB)", "Reg#52H, Bit2", "TabSheet1", "GroupBox1", true, false},
    {"cPADS", 29, "Diff amp (D2S)", "Reg#52H, Bit3", "TabSheet1", "GroupBox1", true, false},
    {"cPAIL", 30, "Gain AMP L-ch (PG1, PG5)", "Reg#52H, Bit4", "TabSheet1", "GroupBox1", true, false},
    {"cPAIR", 31, "Gain AMP R-ch (PG2, PG6)", "Reg#52H, Bit5", "TabSheet1", "GroupBox1", true, false},
    {"cEnableALC", 32, "Auto Level Control (Record)", "Reg#53H, Bit7", "TabSheet9", nullptr, true, false},
    {"cLoopBack", 33, "Digital loop back (ADC to DAC)", "Reg#56H, Bit3", "TabSheet6", nullptr, false, false},
    {"cMXL0", 34, "DAC L-ch (SW2)", "Reg#58H, Bit0", "TabSheet5", "GroupBox12", false, false},
    {"cMXL1", 35, "Analog in L-ch (SW1)", "Reg#58H, Bit1", "TabSheet5", "GroupBox12", false, false},
    {"cMXL2", 36, "Analog in R-ch (SW3)", "Reg#58H, Bit2", "TabSheet5", "GroupBox12", false, false},
    {"cMXR0", 37, "DAC R-ch (SW5)", "Reg#58H, Bit4", "TabSheet5", "GroupBox13", false, false},
    {"cMXR1", 38, "Analog in R-ch (SW4)", "Reg#58H, Bit5", "TabSheet5", "GroupBox13", false, false},
    {"cMXR2", 39, "Analog in L-ch (SW6)", "Reg#58H, Bit6", "TabSheet5", "GroupBox13", false, false},
    {"cGR20L", 40, "+20dB for analog in (PG1)", "Reg#5AH, Bit0", "TabSheet5", nullptr, false, false},
    {"cGR20R", 41, "+20dB for analog in (PG2)", "Reg#5AH, Bit1", "TabSheet5", nullptr, false, false},
    {"cLPAE", 42, "Pre-gain adjustment for bass boost", "Reg#5CH, Bit7", "TabSheet4", "GroupBox20", true, false},
    {"c3DEN", 43, "3&D effect", "Reg#5FH, Bit6", "TabSheet4", nullptr, true, false},
    {"cNEN1", 44, "Notch Filter &1 coefficient", "Reg#60H, Bit6", "TabSheet4", nullptr, true, false},
    {"cNEN2", 45, "Notch Filter &2 coefficient", "Reg#60H, Bit7", "TabSheet4", nullptr, true, false},
    {"cEnableALC_DAC", 46, "Auto Level Control (Playback)", "Reg#4EH, Bit7", "TabSheet9", nullptr, false, false},
    {"cHPCC", 47, "Connect cummy DAC to HPC", "", "TabSheet3", nullptr, false, false},
};

// The status boxes' Tags match their hints: rbHPDP is 128 (bit 7 of 0x4D), rdSTHC is 16 (bit 4)
// and rdSTSL is 1 (bit 0). Only the tone switch starts checked, and its Tag is 0.
const CheckRow kOtherCheckBoxes[] = {
    {"cToneControl", 0, "Tone control", "No register", "TabSheet4", nullptr, true, true},
    {"rbHPDP", 128, "Status", "Reg#4DH, Bit7", "TabSheet7", "GroupBox14", true, false},
    {"rdSTHC", 16, "Status", "Reg#4DH, Bit4", "TabSheet7", "GroupBox15", true, false},
    {"rdSTHL", 4, "Status", "Reg#4DH, Bit2", "TabSheet7", "GroupBox16", true, false},
    {"rdSTHR", 8, "Status", "Reg#4DH, Bit3", "TabSheet7", "GroupBox17", true, false},
    {"rdSTSL", 1, "Status", "Reg#4DH, Bit0", "TabSheet7", "GroupBox18", true, false},
    {"rdSTSR", 2, "Status", "Reg#4DH, Bit1", "TabSheet7", "GroupBox19", true, false},
};

// ---------------------------------------------------------------------------
// Drop-down lists: the 38 bound lists (Tag = row), then the four lists with
// handlers of their own.
// ---------------------------------------------------------------------------

struct ListRow {
    // Object name of the QComboBox.
    const char* name;
    // Expected Tag, which is the row index for bound lists.
    int tag;
    // Item texts in order; the list must hold exactly these.
    std::vector<std::string> items;
    // currentIndex expected right after creation.
    int initialItem;
    // Tool tip text, compared exactly.
    const char* hint;
    const char* page;
    // Group that must contain the list; nullptr places no group constraint.
    const char* group;
    // Visibility relative to the page.
    bool shown;
    // Enabled state after creation.
    bool enabled;
};

// Item lists shared by several rows; each row that names one gets its own copy of the vector.
const std::vector<std::string> kHoldRelease = {"Hold", "Release"};
const std::vector<std::string> kAudioFormats = {"IIS", "Right Justified", "Left Justified", "DSP"};
const std::vector<std::string> kExpansion = {"0 dB", "+6dB", "+14 dB", "+24 dB"};
const std::vector<std::string> kCompression = {"-2 dB", "-6dB", "-12 dB"};
const std::vector<std::string> kAttack = {"1 ms", "2 ms"};
const std::vector<std::string> kRecovery = {"3.4 s", "13.6 s"};
// Eight mixer gains in 3 dB steps, from -21 dB at index 0 up to 0 dB at index 7.
const std::vector<std::string> kPgMixGains = {"-21 dB", "-18 dB", "-15 dB", "-12 dB",
                                              "-9 dB",  "-6 dB",  "-3 dB",  "0 dB"};
const std::vector<std::string> kPgGains = {"0 dB", "+12dB", "+20dB"};

// Built once, on first call, as a function-local static. By then sixBitBinaryStrings can run and
// the shared vectors above, defined earlier in this file, are already initialized.
const std::vector<ListRow>& boundLists() {
    // Only cbBitLen is disabled. Only cbPFM and cbRFM (item 2) and cbBitLen (item 1) start away
    // from item 0.
    static const std::vector<ListRow> rows = {
        {"cbOVER", 0, {"128fs", "192fs, 256fs, 384fs"}, 0, "Reg#46H, Bit0", "TabSheet10", nullptr, false, true},
        {"cbSPX", 1, {"0dB", "+6dB", "+12dB", "+18dB"}, 0, "Reg#46H, Bit3-2", "TabSheet3", "GroupBox5", true, true},
        {"cbPFM", 2, kAudioFormats, 2, "Reg#46H, Bit5-4", "TabSheet6", "GroupBox6", false, true},
        {"cbDEM", 3, {"OFF", "32kHz", "44.1kHz", "48kHz"}, 0, "Reg#46H, Bit7-6", "TabSheet10", nullptr, false, true},
        {"cbDFQ", 4, {"1.5MHz", "2.25MHz", "2.65MHz", "3.00MHz"}, 0, "Reg#47H, Bit1-0", "TabSheet8", nullptr, true, true},
        {"cbSPS", 5, {"Low", "Mid", "High"}, 0, "Reg#47H, Bit3-2", "TabSheet8", nullptr, true, true},
        {"cbSPKS", 6, {"Stereo", "Mono"}, 0, "Reg#4AH, Bit1", "TabSheet3", "GroupBox4", true, true},
        {"cbHPS", 7, {"Stereo", "Mono (Single-ended out)", "Mono (Differential out)"}, 0, "Reg#4AH, Bit3-2",
         "TabSheet3", "GroupBox3", true, true},
        {"cbHPDP", 8, {"Non invert", "Invert"}, 0, "Reg#4BH, Bit7", "TabSheet7", "GroupBox14", true, true},
        {"cbRLSL", 9, kHoldRelease, 0, "Reg#4CH, Bit0", "TabSheet7", "GroupBox18", true, true},
        {"cbRLSR", 10, kHoldRelease, 0, "Reg#4CH, Bit1", "TabSheet7", "GroupBox19", true, true},
        {"cbRLHL", 11, kHoldRelease, 0, "Reg#4CH, Bit2", "TabSheet7", "GroupBox16", false, true},
        {"cbRLHR", 12, kHoldRelease, 0, "Reg#4CH, Bit3", "TabSheet7", "GroupBox17", false, true},
        {"cbRLHC", 13, kHoldRelease, 0, "Reg#4CH, Bit4", "TabSheet7", "GroupBox15", false, true},
        {"cbRFM", 14, kAudioFormats, 2, "Reg#51H, Bit1-0", "TabSheet6", "GroupBox6", true, true},
        {"cbDSMC", 15, {"Wait (10 ms at 48 kHz)", "No wait"}, 0, "Reg#51H, Bit2", "TabSheet2", nullptr, true, true},
        {"cbGainLevel", 16, kExpansion, 0, "Reg#53H, Bit1-0", "TabSheet9", "ADC_ALC", true, true},
        {"cbCompression", 17, kCompression, 0, "Reg#53H, Bit3-2", "TabSheet9", "ADC_ALC", true, true},
        {"cbAttack", 18, kAttack, 0, "Reg#53H, Bit4", "TabSheet9", "ADC_ALC", true, true},
        {"cbRecovery", 19, kRecovery, 0, "Reg#53H, Bit5", "TabSheet9", "ADC_ALC", true, true},
        {"cbMasterSlave", 20, {"Slave", "Master"}, 0, "Reg#54H, Bit2", "TabSheet6", "GroupBox6", true, true},
        {"cbNPR", 21, sixBitBinaryStrings(), 0, "Reg#55H, Bit5-0", "TabSheet6", "GroupBox26", true, true},
        {"cbZeroX", 22, {"Disable", "Enable"}, 0, "Reg#56H, Bit0", "TabSheet10", nullptr, true, true},
        {"cbMSR", 23, {"000", "001", "010", "011", "100", "101", "110", "111"}, 0, "Reg#56H, Bit6-4", "TabSheet6",
         "GroupBox26", true, true},
        {"cbMBST", 24, {"Normal", "Burst"}, 0, "Reg#56H, Bit7", "TabSheet6", "GroupBox26", true, true},
        {"cbMUX1", 25, {"Disconnected", "AIN1L", "AIN2L"}, 0, "Reg#57H, Bit1-0", "TabSheet5", "GroupBox10", true,
         true},
        {"cbMUX2", 26, {"Disconnected", "AIN1R", "AIN2R"}, 0, "Reg#57H, Bit5-4", "TabSheet5", "GroupBox10", true,
         true},
        {"cbGML", 27, kPgMixGains, 0, "Reg#59H, Bit2-0", "TabSheet5", nullptr, false, true},
        {"cbGMR", 28, kPgMixGains, 0, "Reg#59H, Bit6-4", "TabSheet5", nullptr, false, true},
        {"cbCMT", 29, {"Normal", "Slow", "Fast", "Fstest"}, 0, "Reg#5AH, Bit5-4", "TabSheet1", "GroupBox1", false,
         true},
        {"cb3DP", 30, {"0%", "10%", "20%", "30%", "40%", "50%", "60%", "70%", "80%", "90%", "100%"}, 0,
         "Reg#5FH, Bit3-0", "TabSheet4", "GroupBox7", true, true},
        {"cb3FL0", 31, {"Narrow", "Wide"}, 0, "Reg#5FH, Bit4", "TabSheet4", "GroupBox7", true, true},
        {"cbMXEN", 32, {"Stereo", "Mono"}, 0, "Reg#60H, Bit0", "TabSheet4", "GroupBox29", true, true},
        {"cbGainLevelDAC", 33, kExpansion, 0, "Reg#4EH, Bit1-0", "TabSheet9", "DAC_ALC", false, true},
        {"cbCompressionDAC", 34, kCompression, 0, "Reg#4EH, Bit3-2", "TabSheet9", "DAC_ALC", false, true},
        {"cbAttackDAC", 35, kAttack, 0, "Reg#4EH, Bit4", "TabSheet9", "DAC_ALC", false, true},
        {"cbRecoveryDAC", 36, kRecovery, 0, "Reg#4EH, Bit5", "TabSheet9", "DAC_ALC", false, true},
        {"cbBitLen", 37, {"20 bit", "16 bit", "24 bit"}, 1, "Reg#54H, Bit1-0", "TabSheet6", "GroupBox6", true, false},
    };
    return rows;
}

// These lists have handlers of their own, so their Tags are not row indices. cbCMS and cbHPF carry
// 0, while cbPG1 and cbPG2 carry 27 and 28, the same values as cbGML and cbGMR in the bound table.
const std::vector<ListRow>& otherLists() {
    static const std::vector<ListRow> rows = {
        {"cbCMS", 0, {"OFF", "Mono", "Inverted HPOL", "Inverted HPOR"}, 0, "Reg#4AH, Bit6-4", "TabSheet3",
         "GroupBox3", true, true},
        {"cbHPF", 0, {"fc = 4Hz @48kHz", "fc = 240Hz @48kHz", "Disable"}, 0, "Reg#51H, Bit7-6", "TabSheet10",
         nullptr, true, true},
        {"cbPG1", 27, kPgGains, 0, "Reg#5AH, Bit0 & 7CH, Bit0", "TabSheet5", nullptr, true, true},
        {"cbPG2", 28, kPgGains, 0, "Reg#5AH, Bit1 & 7CH, Bit1", "TabSheet5", nullptr, true, true},
    };
    return rows;
}

// ---------------------------------------------------------------------------
// Radio groups (Tag = row)
// ---------------------------------------------------------------------------

struct RadioRow {
    const char* name;
    int tag;
    // Expected group title.
    const char* caption;
    // Texts of the radio buttons in order, starting with button(0).
    std::vector<std::string> items;
    const char* hint;
    const char* page;
    // Visibility relative to the page.
    bool shown;
};

// Two groups; each must start with item 0 selected and be enabled.
const std::vector<RadioRow>& radioGroups() {
    static const std::vector<RadioRow> rows = {
        {"rgD2S", 0, "D2S select -> AIN1 type select (MUX3, MUX4)", {"Single-ended", "Differential"},
         "Reg#57H, Bit7", "TabSheet5", true},
        {"rgSDAS", 1, "Source", {"Digital input (DAC)", "Digital output (ADC)"}, "Reg#5FH, Bit7", "TabSheet4",
         false},
    };
    return rows;
}

// ---------------------------------------------------------------------------
// Gain sliders and their edits (Tag = row, on both)
// ---------------------------------------------------------------------------

struct TrackRow {
    // Object name of the QSlider.
    const char* track;
    // Name of the edit paired with the slider; the edit carries the same Tag.
    const char* edit;
    int tag;
    int minimum;
    int maximum;
    int tickInterval;
    Qt::Orientation orientation;
    QSlider::TickPosition ticks;
    // The edit's text after creation, compared as given. It is independent of the slider's value,
    // which must be 0.
    const char* editText;
    const char* hint;
    const char* page;
    const char* group;
};

// Short aliases keep each kTracks row on one line.
constexpr auto H = Qt::Horizontal;
constexpr auto V = Qt::Vertical;
constexpr auto Above = QSlider::TicksAbove;
constexpr auto Both = QSlider::TicksBothSides;

// Tags run 0 to 10, one per slider-and-edit pair. The three tone sliders are vertical with ticks
// on both sides and run from -12 to 12; the attenuation sliders run from -62 to 0 with ticks every
// 2.
const TrackRow kTracks[] = {
    {"HPLTrack", "HPLEdit", 0, 0, 63, 4, H, Above, "-70", "Reg#40H, Bit5-0", "TabSheet3", "GroupBox3"},
    {"HPRTrack", "HPREdit", 1, 0, 63, 4, H, Above, "-70", "Reg#41H, Bit5-0", "TabSheet3", "GroupBox3"},
    {"SPLTrack", "SPLEdit", 2, 0, 63, 4, H, Above, "0", "Reg#42H, Bit5-0", "TabSheet3", "GroupBox4"},
    {"SPRTrack", "SPREdit", 3, 0, 63, 4, H, Above, "0", "Reg#43H, Bit5-0", "TabSheet3", "GroupBox4"},
    {"ATPLTrack", "ATPLEdit", 4, -62, 0, 2, H, Above, "0", "Reg#44H, Bit5-0", "TabSheet3", "GroupBox5"},
    {"ATPRTrack", "ATPREdit", 5, -62, 0, 2, H, Above, "0", "Reg#45H, Bit5-0", "TabSheet3", "GroupBox5"},
    {"PG3TrackBar", "PG3Edit", 6, -12, 30, 3, H, Above, "0", "Reg#4FH, Bit5-0", "TabSheet2", "GroupBox2"},
    {"PG4TrackBar", "PG4Edit", 7, -12, 30, 3, H, Above, "0", "Reg#50H, Bit5-0", "TabSheet2", "GroupBox2"},
    {"BassTrack", "BassEdit", 8, -12, 12, 3, V, Both, "0", "Reg#5CH, Bit4-0", "TabSheet4", "GroupBox20"},
    {"MidTrack", "MidEdit", 9, -12, 12, 3, V, Both, "0", "Reg#5DH, Bit4-0", "TabSheet4", "GroupBox20"},
    {"TrebleTrack", "TrebleEdit", 10, -12, 12, 3, V, Both, "0", "Reg#5EH, Bit4-0", "TabSheet4", "GroupBox20"},
};

// ---------------------------------------------------------------------------
// Other edits and push buttons
// ---------------------------------------------------------------------------

struct EditRow {
    // Object name of the QLineEdit.
    const char* name;
    // Text after creation.
    const char* text;
    const char* hint;  // nullptr: no particular hint
    const char* page;  // nullptr: side panel
    // Group the edit must sit in; both direct-access edits name GroupBox25.
    const char* group;
    QRect geometry;    // null: not checked
};

// Only the two direct-access edits give a geometry, which is then checked with their group box as
// direct parent.
const EditRow kEdits[] = {
    {"NF1A1", "0x0000", "Reg#61H-62H", "TabSheet4", "GroupBox8", QRect()},
    {"NF1A2", "0x0000", "Reg#63H-64H", "TabSheet4", "GroupBox8", QRect()},
    {"NF2A1", "0x0000", "Reg#65H-66H", "TabSheet4", "GroupBox9", QRect()},
    {"NF2A2", "0x0000", "Reg#67H-68H", "TabSheet4", "GroupBox9", QRect()},
    {"edF0", "0.4", "Center frequency", "TabSheet4", "GroupBox28", QRect()},
    {"edFb", "0.1", "Band width", "TabSheet4", "GroupBox28", QRect()},
    {"edFs", "44.1", "Sampling frequency", "TabSheet4", "GroupBox28", QRect()},
    {"RDA_reg", "0x40", nullptr, nullptr, "GroupBox25", QRect(16, 32, 33, 23)},
    {"RDA_data", "0x00", nullptr, nullptr, "GroupBox25", QRect(56, 32, 33, 23)},
};

struct ButtonRow {
    // Object name of the QPushButton.
    const char* name;
    // Button text as text() returns it.
    const char* caption;
    // Tool tip, compared exactly.
    const char* hint;
    const char* page;
    // Group that must contain the button, or nullptr for none.
    const char* group;
};

// Every button must exist, be enabled and be shown on its page.
const ButtonRow kButtons[] = {
    {"bNFilter1", "Update", "Reg#60H, Bit4", "TabSheet4", "GroupBox8"},
    {"bNFilter2", "Update", "Reg#60H, Bit5", "TabSheet4", "GroupBox9"},
    {"btnCalc1", "Apply to filter 1",
     "Press here to copy the result into the Notch filter 1 parameter edit box", "TabSheet4", "GroupBox28"},
    {"btnCalc2", "Apply to filter 2",
     "Press here to copy the result into the Notch filter 2 parameter edit box", "TabSheet4", "GroupBox28"},
    {"btnStatusRead", "Status read", "Reg#4DH", "TabSheet7", nullptr},
};

// ---------------------------------------------------------------------------
// Image buttons (Tag = index into the button geometry)
// ---------------------------------------------------------------------------

struct ImageRow {
    // Object name of the ImageButton.
    const char* name;
    // Expected Tag, following row order from 0 to 6.
    int tag;
    const char* parent;  // nullptr: the window's client area
    // Page that holds the parent, or nullptr for a button outside the page control.
    const char* page;
    // Position in the parent's coordinates while the button is at rest.
    QPoint rest;
    // Button width; every button is 24 pixels high.
    int width;
    // Width of the bitmap, which may exceed the button's: imgSave is 79 wide with an 80-column
    // bitmap.
    int bitmapWidth;
    const char* presenceFile;  // enabled exactly when this file exists at creation; nullptr: always enabled
};

// Only imgPON and imgPOFF have their enabled state tied to a file; all others must be enabled.
const ImageRow kImages[] = {
    {"imgPON", 0, "GroupBox27", "TabSheet1", QPoint(27, 25), 111, 111, "power_on.csv"},
    {"imgPOFF", 1, "GroupBox27", "TabSheet1", QPoint(163, 25), 111, 111, "power_off.csv"},
    {"imgSave", 2, "GroupBox23", nullptr, QPoint(28, 298), 79, 80, nullptr},
    {"imgClear", 3, "GroupBox23", nullptr, QPoint(116, 298), 79, 80, nullptr},
    {"imgRead", 4, "GroupBox25", nullptr, QPoint(96, 32), 53, 53, nullptr},
    {"imgWrite", 5, "GroupBox25", nullptr, QPoint(152, 32), 53, 53, nullptr},
    {"imgExit", 6, nullptr, nullptr, QPoint(600, 460), 111, 111, nullptr},
};

// ---------------------------------------------------------------------------
// Main menu
// ---------------------------------------------------------------------------

enum class Item { Command, Radio, Submenu, Separator };

// Default member initializers let a row give only kind, name and caption, leaving group 0,
// unchecked and tag -1 for commands, separators and submenus.
struct MenuEntry {
    // The kind decides which checks the entry gets.
    Item kind;
    const char* name;     // the QAction's name, or the submenu's QMenu name
    const char* caption;  // text with its "&" mnemonic, or the submenu's title
    int group = 0;        // radio items: group number
    bool checked = false; // radio items: checked at start
    int tag = -1;         // receiver items: field value; -1 not checked
};

// One menu and its items, found by the QMenu's object name.
struct MenuRow {
    // The QMenu's object name.
    const char* name;
    const char* title;
    // Entries in menu order, separators included.
    std::vector<MenuEntry> entries;
};

// Each submenu appears twice: as a Submenu entry in its parent's row, and as a row of its own,
// found by name, where its items are checked.
const std::vector<MenuRow>& menus() {
    static const std::vector<MenuRow> rows = {
        {"File1",
         "&File",
         {{Item::Command, "Open1", "&Open script"},
          {Item::Command, "SaveRegisterDump", "&Save register snapshot"},
          {Item::Separator, "N1", "-"},
          {Item::Command, "Exit1", "Exit"}}},
        {"Settings1", "&Setting", {{Item::Submenu, "Interface1", "&Interface"}, {Item::Submenu, "CCB1", "LC&89052T"}}},
        {"Interface1",
         "&Interface",
         {{Item::Radio, "IIC1", "II&C", 1, true}, {Item::Radio, "SPI1", "&SPI", 1, false}}},
        {"CCB1",
         "LC&89052T",
         {{Item::Submenu, "PLLSCK1", "PLL SCK"},
          {Item::Submenu, "XIN1", "XIN SCK"},
          {Item::Submenu, "CKOUTDiv1", "CK OUT Div."},
          {Item::Separator, "N2", "-"},
          {Item::Submenu, "Format1", "Format"}}},
        {"PLLSCK1",
         "PLL SCK",
         {{Item::Radio, "N256fs1", "256fs", 1, true, 0},
          {Item::Radio, "N384fs1", "384fs", 1, false, 1},
          {Item::Radio, "N512fs1", "512fs", 1, false, 2},
          {Item::Radio, "N512fs2", "512fs/2", 1, false, 3}}},
        {"XIN1",
         "XIN SCK",
         {{Item::Radio, "N112896MHz1", "11.2896MHz", 2, false, 0},
          {Item::Radio, "N12288MHz1", "12.288MHz", 2, true, 1},
          {Item::Radio, "N169344MHz1", "16.9344MHz", 2, false, 2},
          {Item::Radio, "N225792MHz1", "22.5792MHz", 2, false, 1},
          {Item::Radio, "N24576MHz1", "24.576MHz", 2, false, 2},
          {Item::Radio, "N338688MHz1", "33.8688MHz", 2, false, 2},
          {Item::Radio, "NoXtal", "No X'tal", 2, false, 8}}},
        {"CKOUTDiv1",
         "CK OUT Div.",
         {{Item::Radio, "N111", "1/1", 3, true, 0}, {Item::Radio, "N121", "1/2", 3, false, 1}}},
        {"Format1",
         "Format",
         {{Item::Radio, "LeftJustified1", "Left-Justified", 4, true, 0},
          {Item::Radio, "IIS1", "IIS", 4, false, 1},
          {Item::Radio, "RightJustified1", "Right-Justified", 4, false, 4}}},
        {"About1", "&Help", {{Item::Command, "About2", "&About"}}},
    };
    return rows;
}

// The order the menus must have on the menu bar. Tools1 has no row in menus(), so only its
// existence and its place are checked, not its items.
const char* const kTopLevelMenus[] = {"File1", "Settings1", "Tools1", "About1"};

// ---------------------------------------------------------------------------
// Fixture: a freshly created window, never shown.
// ---------------------------------------------------------------------------

class FormProperties : public ::testing::Test {
protected:
    // Declared before form, so it is constructed before the window receives its address and is
    // destroyed after the window.
    RecordingModalUi modal;
    // A new window for each test, never shown, so only its creation has run.
    MainWindow form{&modal};

    // nullptr when no QTabWidget has that name; callers assert on the result.
    QTabWidget* pageControl() { return form.findChild<QTabWidget*>("PageControl1"); }
};

// ---------------------------------------------------------------------------
// The window and its page control
// ---------------------------------------------------------------------------

TEST_F(FormProperties, WindowCaptionIsEvmController) {
    EXPECT_EQ(str(form.windowTitle()), "EVM Controller");
}

TEST_F(FormProperties, PageControlHoldsTheTenPagesInOrderWithThreeTabsHidden) {
    // The page control must be a direct child of the central widget, so its geometry is in
    // client-area coordinates.
    QTabWidget* pages = findControl<QTabWidget>(form, "PageControl1", "QTabWidget");
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(pages->parentWidget(), form.centralWidget());
    EXPECT_EQ(pages->geometry(), QRect(24, 36, 458, 453));
    // ASSERT so that widget(i) below never indexes past a page control with fewer pages.
    ASSERT_EQ(pages->count(), kPageCount);
    for (int i = 0; i < kPageCount; ++i) {
        SCOPED_TRACE(kPages[i].name);
        QWidget* page = pages->widget(i);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(str(page->objectName()), kPages[i].name) << "page at index " << i;
        EXPECT_EQ(str(pages->tabText(i)), kPages[i].tabCaption);
        // A tab that is not visible is hidden on the bar while its page stays at the same index.
        EXPECT_EQ(pages->isTabVisible(i), kPages[i].tabShown);
    }
    EXPECT_EQ(pages->currentIndex(), 0) << "the first page is active at start";
}

// Presses a key on `target` repeatedly and returns the page index after each press.
std::vector<int> pressRepeatedly(QTabWidget* pages, QWidget* target, Qt::Key key,
                                 Qt::KeyboardModifiers modifiers, int times) {
    // One entry per press: the index after it, even when the key changed nothing.
    std::vector<int> visited;
    for (int i = 0; i < times; ++i) {
        QTest::keyClick(target, key, modifiers);
        visited.push_back(pages->currentIndex());
    }
    return visited;
}

TEST_F(FormProperties, HiddenTabsCannotBeReachedWithTheKeyboard) {
    QTabWidget* pages = pageControl();
    ASSERT_NE(pages, nullptr);
    ASSERT_EQ(pages->count(), kPageCount);
    const std::set<int> shown = shownTabIndices();

    // Ctrl+Tab cycles forward through the shown tabs only, wrapping round.
    pages->setCurrentIndex(0);
    // Fourteen presses make two rounds over the seven shown tabs. From 0 the next tab is 1, then
    // 3, skipping hidden 2; after 7 it wraps to 0, skipping hidden 8 and 9.
    const std::vector<int> forward = pressRepeatedly(pages, pages, Qt::Key_Tab, Qt::ControlModifier, 14);
    const std::vector<int> expectedForward = {1, 3, 4, 5, 6, 7, 0, 1, 3, 4, 5, 6, 7, 0};
    EXPECT_EQ(forward, expectedForward) << "Ctrl+Tab";

    // Ctrl+Shift+Tab cycles backward through the shown tabs only.
    pages->setCurrentIndex(0);
    // With Shift held, Tab arrives as Key_Backtab, which is how Ctrl+Shift+Tab is delivered.
    const std::vector<int> backward =
        pressRepeatedly(pages, pages, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 14);
    // The same round backwards: from 0 it goes to 7, down through 3, over hidden 2 to 1, and then
    // 0.
    const std::vector<int> expectedBackward = {7, 6, 5, 4, 3, 1, 0, 7, 6, 5, 4, 3, 1, 0};
    EXPECT_EQ(backward, expectedBackward) << "Ctrl+Shift+Tab";

    // Arrow keys on the tab bar step over hidden tabs and stop at the ends.
    QTabBar* bar = pages->tabBar();
    ASSERT_NE(bar, nullptr);
    pages->setCurrentIndex(0);
    // Six presses reach 7; the three extra presses stay there, because arrows do not wrap and 8
    // and 9 are hidden.
    const std::vector<int> right = pressRepeatedly(pages, bar, Qt::Key_Right, Qt::NoModifier, 9);
    const std::vector<int> expectedRight = {1, 3, 4, 5, 6, 7, 7, 7, 7};
    EXPECT_EQ(right, expectedRight) << "Right arrow";
    // Starting from 7, where the right arrows left it, six presses reach 0 and three more stay
    // there.
    const std::vector<int> left = pressRepeatedly(pages, bar, Qt::Key_Left, Qt::NoModifier, 9);
    const std::vector<int> expectedLeft = {6, 5, 4, 3, 1, 0, 0, 0, 0};
    EXPECT_EQ(left, expectedLeft) << "Left arrow";

    // Other page keys and the mouse wheel never land on a hidden tab either.
    pages->setCurrentIndex(0);
    // Twelve rounds are more than the ten pages; each key must land on a shown tab every time.
    for (int i = 0; i < 12; ++i) {
        QTest::keyClick(pages, Qt::Key_PageDown, Qt::ControlModifier);
        EXPECT_TRUE(shown.count(pages->currentIndex())) << "Ctrl+PageDown reached page " << pages->currentIndex();
        QTest::keyClick(bar, Qt::Key_End);
        EXPECT_TRUE(shown.count(pages->currentIndex())) << "End reached page " << pages->currentIndex();
        QTest::keyClick(bar, Qt::Key_Home);
        EXPECT_TRUE(shown.count(pages->currentIndex())) << "Home reached page " << pages->currentIndex();
    }
    // -120 and 120 are one wheel notch each in Qt's angle-delta units; each direction starts from
    // the other end of the shown range, index 0 or 7.
    for (int delta : {-120, 120}) {
        pages->setCurrentIndex(delta < 0 ? 0 : 7);
        for (int i = 0; i < 12; ++i) {
            const QPointF at(2, 2);
            // The event carries only a vertical angle delta, with no pixel delta, at a point
            // inside the bar, and is delivered straight to the bar.
            QWheelEvent wheel(at, bar->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(bar, &wheel);
            EXPECT_TRUE(shown.count(pages->currentIndex())) << "wheel reached page " << pages->currentIndex();
        }
    }
}

// The window is never shown, so the page control has not laid out its tab bar
// yet; a resize event at its designed size lays it out as on screen.
void layOutTabBar(QTabWidget* pages) {
    // Old and new size are both the current size. sendEvent delivers the event synchronously, so
    // the bar is laid out when this returns.
    QResizeEvent resize(pages->size(), pages->size());
    QApplication::sendEvent(pages, &resize);
}

// Where a tab is drawn and takes clicks: the page control wraps its tabs onto
// rows, so its own bar says where each tab is.
QRect drawnTabRect(QTabBar* bar, int index) {
    // qobject_cast gives nullptr for a plain QTabBar, in which case the bar's own tabRect is used.
    if (auto* rows = qobject_cast<MultiRowTabBar*>(bar))
        return rows->rowTabRect(index);
    return bar->tabRect(index);
}

// The tab under a point of the bar, as the user sees it.
int shownTabAt(QTabBar* bar, const std::set<int>& shown, const QPoint& p) {
    // Only shown tabs are tried, in ascending order, so the first rectangle containing p wins and
    // a hidden tab is never reported; -1 means no shown tab is at p.
    for (int i : shown)
        if (drawnTabRect(bar, i).contains(p))
            return i;
    return -1;
}

TEST_F(FormProperties, HiddenTabsCannotBeReachedWithTheMouse) {
    QTabWidget* pages = pageControl();
    ASSERT_NE(pages, nullptr);
    ASSERT_EQ(pages->count(), kPageCount);
    QTabBar* bar = pages->tabBar();
    ASSERT_NE(bar, nullptr);
    // Without this, the tab rectangles are not laid out and every check below would see them
    // empty.
    layOutTabBar(pages);
    const std::set<int> shown = shownTabIndices();

    // A hidden tab takes no place on the bar.
    for (int i = 0; i < kPageCount; ++i) {
        if (!shown.count(i)) {
            // An empty rectangle takes no space on the bar and no clicks.
            EXPECT_TRUE(drawnTabRect(bar, i).isEmpty()) << "hidden tab " << i << " has a place on the bar";
        }
    }

    // Clicking a shown tab selects it.
    for (int i : shown) {
        // Each click starts from another shown tab (1 for tab 0, 0 otherwise), so the click has to
        // change the index.
        pages->setCurrentIndex(i == 0 ? 1 : 0);
        const QRect r = drawnTabRect(bar, i);
        // ASSERT stops here, because clicking the centre of an empty rectangle would prove
        // nothing.
        ASSERT_FALSE(r.isEmpty()) << "tab " << i << " has no place on the bar";
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, r.center());
        EXPECT_EQ(pages->currentIndex(), i) << "click on the tab of page " << i;
    }

    // A click anywhere on the bar, and beyond its ends, selects the tab under the
    // pointer, or, where no tab is shown, changes nothing; a hidden page is never
    // selected. Every row of tabs is scanned.
    pages->setCurrentIndex(0);
    // The scan reaches 8 pixels before the bar and 120 past it, over the bar's full height. Rows
    // step 4 pixels from just below the top and columns step 5 pixels, so each row of tabs is
    // crossed.
    const QRect scan = bar->rect().adjusted(-8, 0, 120, 0);
    for (int y = scan.top() + 1; y < scan.bottom(); y += 4) {
        for (int x = scan.left(); x <= scan.right(); x += 5) {
            const QPoint p(x, y);
            const int under = shownTabAt(bar, shown, p);
            const int before = pages->currentIndex();
            QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, p);
            const int after = pages->currentIndex();
            // ASSERT ends the check at the first hidden page selected, rather than reporting every
            // later click.
            ASSERT_TRUE(shown.count(after)) << "click at (" << x << ", " << y << ") selected hidden page " << after;
            // Where no shown tab lies under the pointer, the click must leave the current page as
            // it was.
            if (under >= 0)
                EXPECT_EQ(after, under) << "click at (" << x << ", " << y << ")";
            else
                EXPECT_EQ(after, before) << "click at (" << x << ", " << y << ") where no tab is shown";
        }
    }
}

TEST_F(FormProperties, TabsThatDoNotFitWrapOntoRowsAndShowWhole) {
    QTabWidget* pages = pageControl();
    ASSERT_NE(pages, nullptr);
    QTabBar* bar = pages->tabBar();
    layOutTabBar(pages);
    const std::set<int> shown = shownTabIndices();
    // This sums the caption widths alone, without tab padding. Exceeding the page control's width
    // shows the tabs cannot fit on one row, so the wrapping layout is the one being checked.
    int needed = 0;
    for (int i : shown)
        needed += bar->fontMetrics().horizontalAdvance(pages->tabText(i));
    ASSERT_GT(needed, pages->width()) << "the captions of the seven tabs alone are wider than the page control";
    // The bar spans the page control, as tall as its rows need.
    const QRect barArea(0, 0, pages->width(), bar->sizeHint().height());
    std::set<int> tops;
    for (int i : shown) {
        const QRect r = drawnTabRect(bar, i);
        SCOPED_TRACE(str(pages->tabText(i)));
        EXPECT_TRUE(barArea.contains(r)) << "the whole tab lies on the bar";
        // A tab at least as wide as its caption shows that caption uncut.
        EXPECT_GE(r.width(), bar->fontMetrics().horizontalAdvance(pages->tabText(i))) << "its caption is not cut";
        // Every pair of shown tabs is compared, each pair in both orders.
        for (int j : shown)
            if (j != i) {
                EXPECT_FALSE(r.intersects(drawnTabRect(bar, j))) << "overlaps " << str(pages->tabText(j));
            }
        // Distinct tops count the rows; at least two are required.
        tops.insert(r.top());
    }
    EXPECT_GE(tops.size(), 2u) << "tabs on several rows";
    // The row of the current tab lies next to the pages.
    for (int i : shown) {
        // Making a tab current moves its row to the edge next to the pages, the bottom of the bar
        // area. QRect::bottom is top + height - 1 on both sides of the comparison.
        pages->setCurrentIndex(i);
        EXPECT_EQ(drawnTabRect(bar, i).bottom(), barArea.bottom()) << str(pages->tabText(i));
    }
}

// ---------------------------------------------------------------------------
// Group boxes and side panels
// ---------------------------------------------------------------------------

TEST_F(FormProperties, GroupBoxesHaveTheirCaptionsPlacesAndVisibility) {
    for (const GroupRow& row : kGroups) {
        SCOPED_TRACE(row.name);
        QGroupBox* group = findControl<QGroupBox>(form, row.name, "QGroupBox");
        if (!group)
            continue;
        // An empty title is expected for groups headed by a check box.
        EXPECT_EQ(str(group->title()), row.title);
        checkPlacement(form, group, row.page, nullptr, row.shown);
        // Rows without a geometry skip both the parent check and the geometry check.
        if (!row.geometry.isNull()) {
            // A side panel's parent must be the central widget, so its geometry is in client-area
            // coordinates.
            QWidget* expectedParent = row.page ? pageOf(form, row.page) : form.centralWidget();
            EXPECT_EQ(group->parentWidget(), expectedParent) << "placed directly on its page or the window";
            EXPECT_EQ(group->geometry(), row.geometry);
        }
    }
    // The analog mixer's two channel groups sit inside the mixer group.
    auto* mixer = form.findChild<QGroupBox*>("GroupBox11");
    auto* left = form.findChild<QGroupBox*>("GroupBox12");
    auto* right = form.findChild<QGroupBox*>("GroupBox13");
    if (mixer && left && right) {
        EXPECT_TRUE(mixer->isAncestorOf(left));
        EXPECT_TRUE(mixer->isAncestorOf(right));
    }
}

TEST_F(FormProperties, HistoryPanelBannerAndStatusBar) {
    auto* memo = findControl<QPlainTextEdit>(form, "Memo1", "QPlainTextEdit");
    if (memo) {
        checkPlacement(form, memo, nullptr, "GroupBox23", true);
        // A direct parent, so the geometry below is in the group's coordinates.
        EXPECT_EQ(memo->parentWidget(), form.findChild<QGroupBox*>("GroupBox23"));
        EXPECT_EQ(memo->geometry(), QRect(24, 24, 169, 265));
        EXPECT_FALSE(memo->isReadOnly()) << "the user can edit the history";
        // Any policy except always-off lets a long history scroll.
        EXPECT_NE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        EXPECT_TRUE(memo->toPlainText().isEmpty());
    }

    auto* banner = findControl<QLabel>(form, "Image1", "QLabel");
    if (banner) {
        // The banner must be a picture only; the cast rejects an ImageButton under this name.
        EXPECT_EQ(qobject_cast<ImageButton*>(banner), nullptr) << "the banner is a plain picture";
        EXPECT_EQ(banner->parentWidget(), form.centralWidget());
        EXPECT_EQ(banner->geometry(), QRect(24, 8, 333, 20));
    }

    auto* status = findControl<QStatusBar>(form, "StatusBar1", "QStatusBar");
    if (status) {
        // QMainWindow::statusBar creates a bar when none is set, so equality shows that the named
        // bar is the one installed.
        EXPECT_EQ(form.statusBar(), status);
        // Creation alone leaves no message; the window is never shown, so bring-up never runs.
        EXPECT_TRUE(status->currentMessage().isEmpty()) << "empty until bring-up";
    }
}

// ---------------------------------------------------------------------------
// Bound controls and the other controls of the pages
// ---------------------------------------------------------------------------

void checkCheckBoxes(QWidget& form, const CheckRow* rows, size_t count) {
    // Takes a pointer and a count so both C arrays of rows can share it. Every box must be
    // two-state and enabled; the rows have no field for either.
    for (size_t i = 0; i < count; ++i) {
        const CheckRow& row = rows[i];
        SCOPED_TRACE(row.name);
        QCheckBox* box = findControl<QCheckBox>(form, row.name, "QCheckBox");
        if (!box)
            continue;
        EXPECT_EQ(str(box->text()), row.caption);
        // An empty hint in the row requires an empty tool tip.
        EXPECT_EQ(str(box->toolTip()), row.hint);
        EXPECT_EQ(tagOf(box), row.tag);
        EXPECT_EQ(box->isChecked(), row.checked);
        EXPECT_FALSE(box->isTristate());
        EXPECT_TRUE(box->isEnabled());
        checkPlacement(form, box, row.page, row.group, row.shown);
    }
}

TEST_F(FormProperties, BoundCheckBoxesMatchTheirTable) {
    // Forty-eight bound boxes, with Tags 0 to 47.
    constexpr size_t count = sizeof(kBoundCheckBoxes) / sizeof(kBoundCheckBoxes[0]);
    ASSERT_EQ(count, 48u);
    // This is asserted before any control is looked at; otherwise a row out of place would show up
    // as wrong Tags on controls that are correct.
    for (size_t i = 0; i < count; ++i)
        ASSERT_EQ(kBoundCheckBoxes[i].tag, int(i)) << "table row of " << kBoundCheckBoxes[i].name;
    checkCheckBoxes(form, kBoundCheckBoxes, count);
}

TEST_F(FormProperties, ToneSwitchAndStatusBoxes) {
    // The same checks on the tone switch and status boxes, without the row-index rule, since their
    // Tags are masks.
    checkCheckBoxes(form, kOtherCheckBoxes, sizeof(kOtherCheckBoxes) / sizeof(kOtherCheckBoxes[0]));
}

void checkLists(QWidget& form, const std::vector<ListRow>& rows) {
    for (const ListRow& row : rows) {
        SCOPED_TRACE(row.name);
        QComboBox* box = findControl<QComboBox>(form, row.name, "QComboBox");
        if (!box)
            continue;
        // Every list must be non-editable, so only its own items can be chosen.
        EXPECT_FALSE(box->isEditable()) << "accepts only its items";
        // Items are compared as a whole vector, so count, order and text must all match.
        EXPECT_EQ(comboItems(box), row.items);
        EXPECT_EQ(box->currentIndex(), row.initialItem);
        EXPECT_EQ(str(box->toolTip()), row.hint);
        EXPECT_EQ(tagOf(box), row.tag);
        EXPECT_EQ(box->isEnabled(), row.enabled);
        checkPlacement(form, box, row.page, row.group, row.shown);
    }
}

TEST_F(FormProperties, BoundListsMatchTheirTable) {
    const auto& rows = boundLists();
    // 38 rows, with Tags 0 to 37.
    ASSERT_EQ(rows.size(), 38u);
    for (size_t i = 0; i < rows.size(); ++i)
        ASSERT_EQ(rows[i].tag, int(i)) << "table row of " << rows[i].name;
    checkLists(form, rows);
}

// No row-index check here, because these Tags do not follow row order.
TEST_F(FormProperties, CompositeListsMatchTheirTable) { checkLists(form, otherLists()); }

TEST_F(FormProperties, RadioGroupsMatchTheirTable) {
    const auto& rows = radioGroups();
    ASSERT_EQ(rows.size(), 2u);
    for (const RadioRow& row : rows) {
        SCOPED_TRACE(row.name);
        RadioGroup* group = findControl<RadioGroup>(form, row.name, "RadioGroup");
        if (!group)
            continue;
        EXPECT_EQ(str(group->title()), row.caption);
        std::vector<std::string> items;
        for (int i = 0; i < group->count(); ++i) {
            // A null button is reported and left out of the item list, which then also fails the
            // comparison with the table.
            QRadioButton* button = group->button(i);
            EXPECT_NE(button, nullptr) << "item " << i;
            if (button)
                items.push_back(str(button->text()));
        }
        EXPECT_EQ(items, row.items);
        // itemIndex is expected to be 0 for both groups after creation.
        EXPECT_EQ(group->itemIndex(), 0) << "item 0 selected as designed";
        EXPECT_EQ(str(group->toolTip()), row.hint);
        EXPECT_EQ(tagOf(group), row.tag);
        EXPECT_TRUE(group->isEnabled());
        checkPlacement(form, group, row.page, nullptr, row.shown);
    }
}

TEST_F(FormProperties, GainSlidersAndTheirEditsMatchTheirTable) {
    constexpr size_t count = sizeof(kTracks) / sizeof(kTracks[0]);
    ASSERT_EQ(count, 11u);
    for (const TrackRow& row : kTracks) {
        SCOPED_TRACE(row.track);
        QSlider* slider = findControl<QSlider>(form, row.track, "QSlider");
        if (slider) {
            EXPECT_EQ(slider->minimum(), row.minimum);
            EXPECT_EQ(slider->maximum(), row.maximum);
            // Every slider starts at 0, including those whose range does not begin at 0.
            EXPECT_EQ(slider->value(), 0) << "no position set at design time";
            EXPECT_EQ(slider->tickInterval(), row.tickInterval);
            EXPECT_EQ(slider->orientation(), row.orientation);
            EXPECT_EQ(slider->tickPosition(), row.ticks);
            EXPECT_EQ(slider->singleStep(), 1) << "one step per arrow key";
            EXPECT_EQ(slider->pageStep(), 2) << "two steps per page key";
            // Qt draws a vertical slider with its minimum at the bottom unless its
            // appearance is inverted; the tone sliders have Min at the top.
            if (row.orientation == Qt::Vertical)
                EXPECT_TRUE(slider->invertedAppearance()) << "minimum at the top";
            else
                EXPECT_FALSE(slider->invertedAppearance()) << "minimum at the left";
            EXPECT_EQ(str(slider->toolTip()), row.hint);
            EXPECT_EQ(tagOf(slider), row.tag);
            EXPECT_TRUE(slider->isEnabled());
            // Sliders and their edits are always expected to be shown.
            checkPlacement(form, slider, row.page, row.group, true);
        }
        // The slider's trace is still in effect, so an edit failure names both the slider and the
        // edit.
        SCOPED_TRACE(row.edit);
        QLineEdit* edit = findControl<QLineEdit>(form, row.edit, "QLineEdit");
        if (edit) {
            // The edit's starting text comes from the row, not from the slider's value.
            EXPECT_EQ(str(edit->text()), row.editText);
            EXPECT_EQ(str(edit->toolTip()), row.hint);
            EXPECT_EQ(tagOf(edit), row.tag);
            EXPECT_TRUE(edit->isEnabled());
            EXPECT_FALSE(edit->isReadOnly());
            checkPlacement(form, edit, row.page, row.group, true);
        }
    }
}

TEST_F(FormProperties, NotchCalculatorAndDirectAccessEdits) {
    for (const EditRow& row : kEdits) {
        SCOPED_TRACE(row.name);
        QLineEdit* edit = findControl<QLineEdit>(form, row.name, "QLineEdit");
        if (!edit)
            continue;
        EXPECT_EQ(str(edit->text()), row.text);
        // Rows without a hint leave the tool tip unchecked.
        if (row.hint) {
            EXPECT_EQ(str(edit->toolTip()), row.hint);
        }
        EXPECT_TRUE(edit->isEnabled());
        EXPECT_FALSE(edit->isReadOnly());
        checkPlacement(form, edit, row.page, row.group, true);
        // The direct parent must be the named group, so the geometry is in that group's
        // coordinates.
        if (!row.geometry.isNull()) {
            EXPECT_EQ(edit->parentWidget(), form.findChild<QGroupBox*>(QString::fromLatin1(row.group)));
            EXPECT_EQ(edit->geometry(), row.geometry);
        }
    }
}

TEST_F(FormProperties, PushButtonsMatchTheirTable) {
    for (const ButtonRow& row : kButtons) {
        SCOPED_TRACE(row.name);
        QPushButton* button = findControl<QPushButton>(form, row.name, "QPushButton");
        if (!button)
            continue;
        EXPECT_EQ(str(button->text()), row.caption);
        EXPECT_EQ(str(button->toolTip()), row.hint);
        EXPECT_TRUE(button->isEnabled());
        checkPlacement(form, button, row.page, row.group, true);
    }
}

TEST_F(FormProperties, ImageButtonsRestAtTheirPlaces) {
    for (const ImageRow& row : kImages) {
        SCOPED_TRACE(row.name);
        ImageButton* image = findControl<ImageButton>(form, row.name, "ImageButton");
        if (!image)
            continue;
        EXPECT_EQ(tagOf(image), row.tag);
        // A named parent is a group box found anywhere in the form; without a name, the parent
        // must be the client area.
        QWidget* expectedParent =
            row.parent ? form.findChild<QGroupBox*>(QString::fromLatin1(row.parent)) : form.centralWidget();
        // A missing parent is reported, but the other checks still run, and the parent comparison
        // then fails as well.
        EXPECT_NE(expectedParent, nullptr);
        EXPECT_EQ(image->parentWidget(), expectedParent) << "parent should be "
                                                         << (row.parent ? row.parent : "the client area");
        EXPECT_EQ(image->pos(), row.rest);
        EXPECT_EQ(image->width(), row.width);
        EXPECT_EQ(image->height(), 24);
        // The bitmap is drawn unscaled and clipped: 25 rows high, one more than the button.
        EXPECT_FALSE(image->hasScaledContents());
        const QPixmap bitmap = image->pixmap();
        EXPECT_FALSE(bitmap.isNull()) << "has a bitmap";
        if (!bitmap.isNull()) {
            EXPECT_EQ(bitmap.width(), row.bitmapWidth);
            EXPECT_EQ(bitmap.height(), 25);
        }
        // The name is relative, so QFile::exists looks in the process's current working directory;
        // the expectation follows whether the file is there when the check runs.
        const bool enabled = row.presenceFile ? QFile::exists(QString::fromLatin1(row.presenceFile)) : true;
        EXPECT_EQ(image->isEnabled(), enabled);
        // row.parent doubles as the group that must contain the button; imgExit has neither a page
        // nor a group.
        checkPlacement(form, image, row.page, row.parent, true);
    }
}

// ---------------------------------------------------------------------------
// Main menu
// ---------------------------------------------------------------------------

TEST_F(FormProperties, MenuBarHoldsFileSettingAndHelpInOrder) {
    QMenuBar* bar = form.menuBar();
    ASSERT_NE(bar, nullptr);
    std::vector<QAction*> expected;
    for (const char* name : kTopLevelMenus) {
        // menuAction is the QAction through which a menu appears on the bar.
        QMenu* menu = form.findChild<QMenu*>(QString::fromLatin1(name));
        EXPECT_NE(menu, nullptr) << name << " (QMenu) does not exist";
        // A missing menu puts nullptr in its place, so that position still fails instead of
        // shifting the later menus.
        expected.push_back(menu ? menu->menuAction() : nullptr);
    }
    const QList<QAction*> actual = bar->actions();
    // ASSERT keeps the index loop within both lists.
    ASSERT_EQ(actual.size(), qsizetype(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(actual[qsizetype(i)], expected[i]) << "top-level menu " << i << " should be " << kTopLevelMenus[i];
}

TEST_F(FormProperties, MenusHoldTheirItemsInOrder) {
    for (const MenuRow& row : menus()) {
        SCOPED_TRACE(row.name);
        QMenu* menu = form.findChild<QMenu*>(QString::fromLatin1(row.name));
        if (!menu) {
            ADD_FAILURE() << row.name << " (QMenu) does not exist";
            continue;
        }
        EXPECT_EQ(str(menu->title()), row.title);
        const QList<QAction*> actions = menu->actions();
        // A count mismatch is reported, and the common prefix is still checked item by item.
        EXPECT_EQ(actions.size(), qsizetype(row.entries.size())) << "number of items";
        const qsizetype n = std::min(actions.size(), qsizetype(row.entries.size()));
        for (qsizetype i = 0; i < n; ++i) {
            const MenuEntry& entry = row.entries[size_t(i)];
            SCOPED_TRACE(entry.name);
            QAction* action = actions[i];
            // Every item, separators and submenus included, must be enabled and have no shortcut.
            EXPECT_TRUE(action->isEnabled());
            EXPECT_TRUE(action->shortcut().isEmpty()) << "no shortcut keys";
            switch (entry.kind) {
            case Item::Separator:
                // Separator entries are checked only for being separators; their name and caption
                // are not compared.
                EXPECT_TRUE(action->isSeparator()) << "item " << i << " should be a separator";
                break;
            case Item::Submenu: {
                // The submenu is found by its own name; the item must be that menu's menuAction,
                // not a separate action with the same text.
                QMenu* sub = form.findChild<QMenu*>(QString::fromLatin1(entry.name));
                EXPECT_NE(sub, nullptr) << entry.name << " (QMenu) does not exist";
                if (sub) {
                    EXPECT_EQ(action, sub->menuAction()) << "item " << i << " should open " << entry.name;
                    EXPECT_EQ(str(sub->title()), entry.caption);
                }
                break;
            }
            case Item::Command:
            case Item::Radio: {
                EXPECT_FALSE(action->isSeparator());
                EXPECT_EQ(str(action->objectName()), entry.name) << "item " << i;
                EXPECT_EQ(str(action->text()), entry.caption);
                // The name must find this very action among all of the window's children.
                EXPECT_EQ(form.findChild<QAction*>(QString::fromLatin1(entry.name)), action);
                if (entry.kind == Item::Command) {
                    EXPECT_FALSE(action->isCheckable());
                    EXPECT_EQ(action->menu(), nullptr);
                } else {
                    EXPECT_TRUE(action->isCheckable());
                    EXPECT_EQ(action->isChecked(), entry.checked) << "checked at start";
                    // Radio items carry their group number in the GroupIndex property; a missing
                    // property reads as 0 after the failure is reported.
                    const QVariant group = action->property("GroupIndex");
                    EXPECT_TRUE(group.isValid()) << "radio item without GroupIndex";
                    EXPECT_EQ(group.toInt(), entry.group);
                }
                // A Tag of -1 means the entry's Tag is not compared; commands and the Interface
                // items use it.
                if (entry.tag >= 0) {
                    EXPECT_EQ(tagOf(action), entry.tag);
                }
                break;
            }
            }
        }
    }
}

}  // namespace
