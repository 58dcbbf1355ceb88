// Random use of the whole window: many user actions drawn from a fixed seed, with
// the register image, the slider guard, the write flags, the history and every
// message box checked after each action.
//
// Replay: EVM_RANDOM_SEED=<seed> EVM_RANDOM_ACTIONS=<count> (decimal or 0x hex);
// EVM_RANDOM_VERBOSE=1 prints every action as it runs.
#include "mainwindow/ImageButton.h"
#include "mainwindow/RadioGroup.h"
#include "scripts/ScriptParser.h"
#include "mainwindow/ScriptProgressDialog.h"
#include "support/FormFixture.h"
#include "support/UserActions.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Seed used when EVM_RANDOM_SEED is unset, empty or not wholly a number; it is printed at the
// start and in any failure report, so a run can be replayed exactly.
constexpr uint32_t DefaultSeed = 0x2231EB1Du;
// Also the threshold for the end-of-run coverage expectations: they are checked only when at least
// this many actions ran, so a short replay does not fail them.
constexpr uint32_t DefaultActions = 20000;
// The memo is emptied this often (by a click on "Clear"), so it never grows without end.
constexpr uint32_t ClearHistoryEvery = 250;
// Queued work (the batched history append) gets its turn this often.
constexpr uint32_t ProcessEventsEvery = 64;
// How many earlier action descriptions a failure report lists; older ones are popped from the
// front of the deque.
constexpr size_t RecentActionsKept = 25;

// Base 0 lets strtoul take decimal, 0x hex or a leading-0 octal text, e.g. "0x10" gives 16. Unset,
// empty or trailing characters ("12abc") give the fallback.
uint32_t envNumber(const char* name, uint32_t fallback)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 0);
    // end points at the first unparsed character, so only a text consumed to its terminating NUL
    // is taken; the result is cut to 32 bits by the cast.
    return (end && *end == '\0') ? static_cast<uint32_t>(value) : fallback;
}

// Upper-case hex with a 0x prefix and no padding, e.g. 42 gives "0x2A"; sixteen bytes hold "0x",
// up to eight digits and the NUL.
std::string hex(uint32_t value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", value);
    return buffer;
}

// What a script line or a typed text looks like in a report: control characters escaped.
std::string printable(const QString& text)
{
    std::string out;
    // Only CR, LF and tab are escaped, so a whole script with its line breaks prints on one report
    // line; every other character passes through unchanged.
    for (const QChar c : text) {
        if (c == QLatin1Char('\r'))
            out += "\\r";
        else if (c == QLatin1Char('\n'))
            out += "\\n";
        else if (c == QLatin1Char('\t'))
            out += "\\t";
        else
            out += QString(c).toStdString();
    }
    return out;
}

// The communication error text a failed library call must raise.
QString communicationError(const SimCall& call)
{
    // The result code as upper-case hex, padded to at least four digits: 0x12 gives "0012", while
    // 0x10000 keeps all five digits and -1 becomes "FFFFFFFF" through the unsigned cast.
    QString code = QString::number(static_cast<uint32_t>(call.result), 16).toUpper();
    if (code.size() < 4)
        code = code.rightJustified(4, QLatin1Char('0'));
    // Reads give RDERR plus the code; every other kind gives WRERR plus the code, with a trailing
    // C for device 6. A device-0 write failing with 0x33 gives "Communication error: WRERR0033".
    if (call.kind == SIM_CALL_READ)
        return QStringLiteral("Communication error: RDERR") + code;
    return QStringLiteral("Communication error: WRERR") + code + (call.device == 6 ? QStringLiteral("C") : QString());
}

// Per codec register 0x40..0x7E, what the trace says of its last write since bring-up; only
// Written registers are compared between board and image.
enum class RegisterState { NotWritten, Written, LastWriteFailed };

// Tells checkAfter which rules apply: a Script may raise script file errors and must add no
// history lines, and a ClearHistory must leave the memo empty.
enum class ActionKind { Plain, Script, ClearHistory };

}  // namespace

class RandomUse : public ReadyForm {
protected:
    // Seed, action count and verbosity come from the environment; seeding rng here makes the same
    // seed and count draw the same sequence of choices and actions.
    void SetUp() override
    {
        ReadyForm::SetUp();
        // The temporary directory holds every script file the run writes, so it must exist before
        // any action.
        ASSERT_TRUE(dir.isValid());
        seed = envNumber("EVM_RANDOM_SEED", DefaultSeed);
        actions = envNumber("EVM_RANDOM_ACTIONS", DefaultActions);
        verbose = envNumber("EVM_RANDOM_VERBOSE", 0) != 0;
        rng.seed(seed);
        // Every register starts NotWritten; only device-0 writes seen in a later trace move it to
        // another state.
        regState.fill(RegisterState::NotWritten);
        // Snapshot of the masks right after bring-up; checkAfter reports any register whose mask
        // later differs from it.
        std::copy(form->session().masks().begin(), form->session().masks().end(), masksAfterBringUp.begin());
    }

    // ---- random choices ----

    int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }
    // True for p of the 100 equally likely draws 0..99, e.g. percent(70) holds for draws 0 to 69;
    // perMille does the same per thousand.
    bool percent(int p) { return uniform(0, 99) < p; }
    bool perMille(int p) { return uniform(0, 999) < p; }
    // Uniform choice of one element; items must be non-empty, since an empty vector would ask
    // uniform for the range 0..-1.
    template <typename T>
    const T& pickFrom(const std::vector<T>& items)
    {
        return items[static_cast<size_t>(uniform(0, static_cast<int>(items.size()) - 1))];
    }

    // QString::number gives lower-case digits; they are left-padded with zeros to minDigits and
    // upper-cased 70% of the time. Padding never cuts, so 0x1FF with minDigits 1 stays "1ff" or
    // "1FF".
    QString hexDigits(uint32_t value, int minDigits)
    {
        QString digits = QString::number(value, 16).rightJustified(minDigits, QLatin1Char('0'));
        return percent(70) ? digits.toUpper() : digits;
    }

    // An integer in one of the forms the integer text accepts.
    QString integerText(int64_t value)
    {
        // Negative values always get a minus; non-negative ones get an explicit plus one time in
        // ten.
        const QString sign = value < 0 ? QStringLiteral("-") : (percent(10) ? QStringLiteral("+") : QString());
        // Magnitude taken in 64 bits, so negating INT_MIN (-2147483648) does not overflow; e.g. -5
        // gives 5.
        const uint64_t magnitude = value < 0 ? static_cast<uint64_t>(-value) : static_cast<uint64_t>(value);
        // Two leading spaces in 8% of texts, to exercise leading whitespace.
        const QString spaces = percent(8) ? QStringLiteral("  ") : QString();
        // Five equally likely forms, with decimal taking two of them: plain decimal, 0x hex of one
        // or two minimum digits, another hex prefix, or eight-digit two's complement.
        switch (uniform(0, 4)) {
        case 0:
        case 1:
            return spaces + sign + QString::number(magnitude);
        case 2:
            return spaces + sign + QStringLiteral("0x") + hexDigits(static_cast<uint32_t>(magnitude), uniform(1, 2));
        case 3: {
            static const std::vector<QString> prefixes = {"$", "x", "X", "0X"};
            return spaces + sign + pickFrom(prefixes) + hexDigits(static_cast<uint32_t>(magnitude), 1);
        }
        // This form carries neither sign nor spaces; the unsigned cast turns -1 into "0xFFFFFFFF"
        // and 255 into "0x000000FF".
        default:
            // Eight hex digits are a 32-bit two's complement number: FFFFFFFF is -1.
            return QStringLiteral("0x") + hexDigits(static_cast<uint32_t>(value), 8);
        }
    }

    // Texts that are no number at all, or numbers that do not fit.
    QString garbageText()
    {
        // Fixed texts include the empty and blank, bare prefixes, doubled signs, fractions,
        // exponents, commas, and numbers one past either end of the 32-bit signed range.
        static const std::vector<QString> fixed = {
            "",          " ",          "abc",         "1x",          "0x",         "$",         "--1",
            "+-2",       "0x1G",       "12 ",         "1.5",         "1e3",        "0x123456789", "99999999999",
            "2147483648", "-2147483649", "0xFFFFFFFFF", "x-1",       "++1",        "- 1",       ",",
            "sleep",     "0x 12",      "1,5",         ".",           "e5",         "-",         "$-1"};
        // Otherwise a random 1-to-6 character string over digits, hex letters, prefixes, signs and
        // separators, which may happen to spell a valid number.
        if (percent(70))
            return pickFrom(fixed);
        static const QString alphabet = QStringLiteral("0123456789abcdefxXgG$+-. ,;");
        QString text;
        const int length = uniform(1, 6);
        for (int i = 0; i < length; ++i)
            text += alphabet[uniform(0, static_cast<int>(alphabet.size()) - 1)];
        return text;
    }

    // A floating-point number as typed, sometimes in forms beyond the ordinary.
    QString realText(double low, double high)
    {
        // Extremes of the double range, a subnormal, a value beyond range, signed zero, padded
        // text, nan and inf, and shortened decimals such as ".5" and "5.".
        static const std::vector<QString> exotic = {"1e308", "-1e308", "1e-320", "1e400", "-0", " 3 ", "nan",
                                                    "inf",   "0.0",    ".5",     "5.",    "1E2", "-1e-3", "+7"};
        // Split of the draw: 60% a uniform value in [low, high), 10% "0", 15% an exotic text and
        // 15% garbage.
        const int r = uniform(0, 99);
        if (r < 60) {
            const double x = std::uniform_real_distribution<double>(low, high)(rng);
            // Fixed notation with 0 to 3 decimals, e.g. 12.3456 with one decimal gives "12.3".
            return QString::number(x, 'f', uniform(0, 3));
        }
        if (r < 70)
            return QStringLiteral("0");
        if (r < 85)
            return pickFrom(exotic);
        return garbageText();
    }

    // 76% of addresses fall in 0x40..0x7E, the registers regState tracks; 14% are boundary or
    // extreme values just outside it such as 0x3F and 0x7F; 10% are garbage.
    QString addressText()
    {
        const int r = uniform(0, 99);
        if (r < 76)
            return integerText(uniform(0x40, 0x7E));
        if (r < 90) {
            static const std::vector<int64_t> outside = {0, 1, 0x3F, 0x7F, 0x80, 0xE8, 0xFF, 0x100, -1, -0x40,
                                                         INT_MAX, INT_MIN};
            return integerText(pickFrom(outside));
        }
        return garbageText();
    }

    // 80% a byte 0..255, 10% wider or negative values, 10% garbage.
    QString dataText()
    {
        const int r = uniform(0, 99);
        if (r < 80)
            return integerText(uniform(0, 255));
        if (r < 90) {
            static const std::vector<int64_t> large = {256, 0x1FF, 0xFFFF, -1, -128, INT_MIN, INT_MAX, 0x12345678};
            return integerText(pickFrom(large));
        }
        return garbageText();
    }

    // Text for a slider's edit: 40% an integer in -80..80, 25% a real in -90..20, 15% one of the
    // listed far values, 20% garbage.
    QString trackEditText()
    {
        const int r = uniform(0, 99);
        if (r < 40)
            return integerText(uniform(-80, 80));
        if (r < 65)
            return realText(-90.0, 20.0);
        if (r < 80) {
            static const std::vector<int64_t> far = {-1000, 1000, INT_MAX, INT_MIN, 63, -62, 42, 0x10};
            return integerText(pickFrom(far));
        }
        return garbageText();
    }

    // Coefficient text: 45% a four-digit 0x word, 20% a signed 16-bit decimal, 15% values beyond
    // 16 bits or negative, 20% garbage.
    QString coefficientText()
    {
        const int r = uniform(0, 99);
        if (r < 45)
            return QStringLiteral("0x") + hexDigits(static_cast<uint32_t>(uniform(0, 0xFFFF)), 4);
        if (r < 65)
            return integerText(uniform(-32768, 32767));
        if (r < 80) {
            static const std::vector<int64_t> wide = {0x12345, -1, INT_MIN, INT_MAX, 65536, -32769};
            return integerText(pickFrom(wide));
        }
        return garbageText();
    }

    // Script line mix: 65% a register write, 17% a sleep, 18% a line from the invalid list.
    QString scriptLine()
    {
        const int r = uniform(0, 99);
        if (r < 65) {
            int address = uniform(0x40, 0x7E);
            // In 8% of writes the address is swapped for one outside 0x40..0x7E, including 0 and
            // -1.
            if (percent(8)) {
                static const std::vector<int> outside = {0x3F, 0x7F, 0xFF, 0, -1};
                address = pickFrom(outside);
            }
            const int value = uniform(0, 255);
            // The unsigned cast makes -1 print as FFFFFFFF in the hex forms, while case 1 prints
            // the address as decimal "-1".
            const QString a = QString::number(static_cast<uint32_t>(address), 16).toUpper();
            const QString v = QString::number(value, 16).toUpper();
            // Six spellings of one write. For address 0x45 and value 7: case 0 gives "0x45, 0x07",
            // case 1 "69,7", case 2 "$45 $7", and the last one lower-case with a tab and padding
            // spaces.
            switch (uniform(0, 5)) {
            case 0:
                return QStringLiteral("0x%1, 0x%2").arg(a.rightJustified(2, QLatin1Char('0')), v.rightJustified(2, QLatin1Char('0')));
            case 1:
                return QStringLiteral("%1,%2").arg(address).arg(value);
            case 2:
                return QStringLiteral("$%1 $%2").arg(a, v);
            case 3:
                return QStringLiteral("\"0x%1\",\"0x%2\"").arg(a, v);
            case 4:
                return QStringLiteral("0x%1, 0x%2, anything").arg(a, v);
            default:
                return QStringLiteral("  0x%1\t0x%2 ").arg(a.toLower(), v.toLower());
            }
        }
        if (r < 82) {
            static const std::vector<QString> forms = {"sleep, %1", "SLEEP %1", "Sleep,%1", "sleep, %1, anything"};
            // Sleep counts run from -20 to 20, so negative and zero waits occur as well.
            return pickFrom(forms).arg(uniform(-20, 20));
        }
        // Lines such as a header, a missing field, non-hex digits, values past a byte, blank text,
        // an unbalanced quote and an extra field with no comma.
        static const std::vector<QString> invalid = {
            "Address, Data", "0x40",      "sleep",     "sleep, x", "0x40, 0x100", "0x40, -1",  "zz, 0x100",
            "0x40, 0x1G",    "",          "   ",       "\"0x40, 0x12", "0x4G, 1",   ",",         "0x40,",
            "sleep,",        "0x40, 256", "0x40 0x12 0x13"};
        return pickFrom(invalid);
    }

    // Writes 0 to 6 lines with one line-break style per file; half the non-empty files end with a
    // break, and zero lines gives an empty file. Every script reuses the same path, truncated.
    QString writeScript()
    {
        static const std::vector<QString> breaks = {"\r\n", "\n", "\r"};
        const QString lineBreak = pickFrom(breaks);
        QString text;
        const int lines = uniform(0, 6);
        for (int i = 0; i < lines; ++i) {
            if (i > 0)
                text += lineBreak;
            text += scriptLine();
        }
        if (lines > 0 && percent(50))
            text += lineBreak;
        const QString path = dir.filePath(QStringLiteral("random.csv"));
        QFile file(path);
        // Throws rather than letting a stale file from an earlier action run as this one.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error("cannot write the script file");
        // Every generated character is ASCII, so the Latin-1 bytes equal the text.
        file.write(text.toLatin1());
        file.close();
        // The script's text goes into the action's record so a failure report shows exactly what
        // ran.
        describe("script \"" + printable(text) + "\"");
        return path;
    }

    // ---- the record of what happened ----

    void describe(const std::string& text)
    {
        // Parts of one action are joined with "; ", so a record can hold forced board results
        // followed by the action itself.
        if (!current.empty())
            current += "; ";
        current += text;
    }
    static std::string name(const QObject* object) { return object->objectName().toStdString(); }

    // Where a control lives: the page of the tab control that holds it.
    QWidget* pageOf(QWidget* control) const
    {
        // Walks up the parent chain until a widget is itself a page of PageControl1; returns
        // nullptr for a control on no page.
        for (QWidget* w = control; w; w = w->parentWidget()) {
            if (ui->PageControl1->indexOf(w) >= 0)
                return w;
        }
        return nullptr;
    }
    bool onVisiblePage(QWidget* control) const
    {
        // False both for a control on no page and for one whose page's tab is hidden.
        QWidget* page = pageOf(control);
        return page && ui->PageControl1->isTabVisible(ui->PageControl1->indexOf(page));
    }

    // ---- the actions ----

    void forceBoardTrouble()
    {
        // Codes chosen to exercise communicationError's formatting: short ones get zero-padded,
        // while -1 and values wider than 16 bits keep all their digits.
        static const std::vector<int> codes = {0x12, 0x33, 0x0105, 0xFFFF, -1, 0x7FFFFFFF, 0x10000};
        // In 2% of actions the next 1 to 4 read or write results are forced, writes 70% of the
        // time.
        if (percent(2)) {
            const int kind = percent(70) ? SIM_CALL_WRITE : SIM_CALL_READ;
            const int code = pickFrom(codes);
            const int times = uniform(1, 4);
            board().forceResult(kind, code, times);
            describe(std::string("force ") + (kind == SIM_CALL_WRITE ? "write" : "read") + " result " +
                     hex(static_cast<uint32_t>(code)) + " x" + std::to_string(times));
        }
        // The bus change ignores what _init and _close return; a failed _init leaves the
        // board closed, so every transfer fails until the next bus change.
        if (perMille(1)) {
            // One per thousand actions forces the next init result, half the time 0 and half 0x99.
            const int result = percent(50) ? 0 : 0x99;
            board().forceResult(SIM_CALL_INIT, result, 1);
            describe("force init result " + hex(static_cast<uint32_t>(result)));
        }
        if (perMille(2)) {
            board().forceResult(SIM_CALL_CLOSE, 7, 1);
            describe("force close result 0x7");
        }
        // One action in 200 toggles the status bits between flapping and steady; statusFlapping
        // keeps the state so the record says which way it went.
        if (perMille(5)) {
            statusFlapping = !statusFlapping;
            board().setStatusFlapping(statusFlapping);
            describe(statusFlapping ? "status bits flap" : "status bits steady");
        }
    }

    // Draws r in 0..99 and subtracts each branch's weight in turn; the first subtraction going
    // negative picks that branch. The weights add up to 99, leaving 1% for imgClear. E.g. r = 40:
    // 24 after the check boxes, 10 after the lists, 5 after the radios, -5 at the slider, which is
    // then set.
    ActionKind randomAction()
    {
        int r = uniform(0, 99);
        if ((r -= 16) < 0) {
            // Picks among rows 0 to 47 of CheckTable.
            const CheckBinding& row = form->CheckTable[uniform(0, 47)];
            describe("click " + name(row.Box));
            asHandler([&] { row.Box->click(); });
        } else if ((r -= 14) < 0) {
            // Every list with a change handler: the table's but cbBitLen, and the four of their own.
            std::vector<QComboBox*> lists;
            // Every ComboTable list except cbBitLen, plus four lists outside the table.
            for (const ComboBinding& row : form->ComboTable)
                if (row.Box != ui->cbBitLen)
                    lists.push_back(row.Box);
            for (QComboBox* list : {ui->cbCMS, ui->cbHPF, ui->cbPG1, ui->cbPG2})
                lists.push_back(list);
            QComboBox* list = pickFrom(lists);
            const int index = uniform(0, list->count() - 1);
            describe("choose " + name(list) + " item " + std::to_string(index));
            asHandler([&] { chooseItem(list, index); });
        } else if ((r -= 5) < 0) {
            // Picks between RadioTable rows 0 and 1, then any button of that group.
            RadioGroup* group = form->RadioTable[uniform(0, 1)].Group;
            const int index = uniform(0, group->count() - 1);
            describe("click " + name(group) + " button " + std::to_string(index));
            asHandler([&] { group->button(index)->click(); });
        } else if ((r -= 10) < 0) {
            const TrackBinding& row = form->TrackTable[uniform(0, 10)];
            // Positions reach up to three past either end of the range; QSlider clamps setValue to
            // its range, so the ends are hit more often.
            const int position = uniform(row.Track->minimum() - 3, row.Track->maximum() + 3);
            describe("set " + name(row.Track) + " to " + std::to_string(position));
            asHandler([&] { row.Track->setValue(position); });
        } else if ((r -= 6) < 0) {
            // Only sliders on a page whose tab is visible; the page is made current before the
            // keys, so they go to a slider the user could reach.
            std::vector<QSlider*> reachable;
            for (const TrackBinding& row : form->TrackTable)
                if (onVisiblePage(row.Track))
                    reachable.push_back(row.Track);
            // reachable comes from whichever pages are visible at this moment.
            QSlider* track = pickFrom(reachable);
            static const std::vector<std::pair<Qt::Key, const char*>> keys = {
                {Qt::Key_Left, "Left"}, {Qt::Key_Right, "Right"},       {Qt::Key_Up, "Up"},   {Qt::Key_Down, "Down"},
                {Qt::Key_PageUp, "PageUp"}, {Qt::Key_PageDown, "PageDown"}, {Qt::Key_Home, "Home"}, {Qt::Key_End, "End"}};
            const auto& key = pickFrom(keys);
            const int presses = uniform(1, 3);
            describe("keys " + std::string(key.second) + " x" + std::to_string(presses) + " on " + name(track));
            asHandler([&] {
                ui->PageControl1->setCurrentWidget(pageOf(track));
                for (int i = 0; i < presses; ++i)
                    QTest::keyClick(track, key.first);
            });
        } else if ((r -= 10) < 0) {
            const TrackBinding& row = form->TrackTable[uniform(0, 10)];
            const QString text = trackEditText();
            describe("type \"" + printable(text) + "\" + Enter in " + name(row.Edit));
            asHandler([&] { typeAndEnter(row.Edit, text); });
        } else if ((r -= 12) < 0) {
            directAccess();
        } else if ((r -= 6) < 0) {
            // The script is written and described first; then 17 of 20 runs go straight through
            // run(), 2 go through File > Open, and 1 runs a path this code never writes. All three
            // return Script.
            const QString path = writeScript();
            const int how = uniform(0, 19);
            if (how < 17) {
                asHandler([&] { form->scripts().run(path); });
            } else if (how < 19) {
                describe("through File > Open script");
                // The path sits in modal.fileNames only while Open1 is triggered and is removed
                // afterwards, so no later action finds it there.
                modal.fileNames.push_back(path);
                asHandler([&] { ui->Open1->trigger(); });
                modal.fileNames.clear();
            } else {
                describe("but run a missing file");
                asHandler([&] { form->scripts().run(dir.filePath(QStringLiteral("missing.csv"))); });
            }
            return ActionKind::Script;
        } else if ((r -= 3) < 0) {
            describe("click cToneControl");
            asHandler([&] { ui->cToneControl->click(); });
        } else if ((r -= 4) < 0) {
            // Half the time a status read, otherwise a click on one of the six listed status check
            // boxes.
            if (percent(50)) {
                describe("click btnStatusRead");
                asHandler([&] { ui->btnStatusRead->click(); });
            } else {
                const std::vector<QCheckBox*> boxes = {ui->rbHPDP, ui->rdSTHC, ui->rdSTHL,
                                                              ui->rdSTHR, ui->rdSTSL, ui->rdSTSR};
                QCheckBox* box = pickFrom(boxes);
                describe("click " + name(box));
                asHandler([&] { box->click(); });
            }
        } else if ((r -= 4) < 0) {
            // One filter's two coefficient edits and its Update button; the texts are set directly
            // 60% of the time and typed over a selection otherwise, then Update is clicked.
            const bool first = percent(50);
            QLineEdit* a1 = first ? ui->NF1A1 : ui->NF2A1;
            QLineEdit* a2 = first ? ui->NF1A2 : ui->NF2A2;
            QPushButton* update = first ? ui->bNFilter1 : ui->bNFilter2;
            const QString t1 = coefficientText();
            const QString t2 = coefficientText();
            describe("a1 \"" + printable(t1) + "\" a2 \"" + printable(t2) + "\", click " + name(update));
            asHandler([&] {
                if (percent(60)) {
                    a1->setText(t1);
                    a2->setText(t2);
                } else {
                    a1->selectAll();
                    QTest::keyClicks(a1, t1);
                    a2->selectAll();
                    QTest::keyClicks(a2, t2);
                }
                update->click();
            });
        } else if ((r -= 4) < 0) {
            // Calculator inputs as text, fc in 0..30, fb in 0..5 and Fs in 0..100, though realText
            // may also give exotic or garbage texts; then one of the two apply buttons.
            const QString f0 = realText(0.0, 30.0);
            const QString fb = realText(0.0, 5.0);
            const QString fs = realText(0.0, 100.0);
            QPushButton* apply = percent(50) ? ui->btnCalc1 : ui->btnCalc2;
            describe("fc \"" + printable(f0) + "\" fb \"" + printable(fb) + "\" Fs \"" + printable(fs) + "\", click " +
                     name(apply));
            asHandler([&] {
                ui->edF0->setText(f0);
                ui->edFb->setText(fb);
                ui->edFs->setText(fs);
                apply->click();
            });
        } else if ((r -= 2) < 0) {
            // Switches the bus, between IIC1 and SPI1.
            QAction* item = percent(50) ? ui->IIC1 : ui->SPI1;
            describe("trigger " + name(item));
            asHandler([&] { item->trigger(); });
        } else if ((r -= 3) < 0) {
            const std::vector<QAction*> items = {
                ui->N256fs1,     ui->N384fs1,    ui->N512fs1,       ui->N512fs2,         ui->N112896MHz1,
                ui->N12288MHz1,  ui->N169344MHz1, ui->N225792MHz1,  ui->N24576MHz1,      ui->N338688MHz1,
                ui->NoXtal,      ui->N111,       ui->N121,          ui->LeftJustified1,  ui->IIS1,
                ui->RightJustified1};
            QAction* item = pickFrom(items);
            describe("trigger " + name(item));
            asHandler([&] { item->trigger(); });
        } else {
            // The 1% left over clears the memo; returning ClearHistory makes checkAfter expect an
            // empty history.
            describe("mouse click imgClear");
            asHandler([&] { QTest::mouseClick(ui->imgClear, Qt::LeftButton); });
            return ActionKind::ClearHistory;
        }
        return ActionKind::Plain;
    }

    void directAccess()
    {
        // Both texts are drawn once, then used by whichever of the six ways below is chosen.
        const QString address = addressText();
        const QString data = dataText();
        // Six ways: write and read through directAccess(), Enter in either edit, and mouse clicks
        // on the read and write images.
        switch (uniform(0, 5)) {
        case 0:
            describe("address \"" + printable(address) + "\" data \"" + printable(data) + "\", WriteClick");
            asHandler([&] {
                ui->RDA_reg->setText(address);
                ui->RDA_data->setText(data);
                form->directAccess().write();
            });
            break;
        case 1:
            describe("address \"" + printable(address) + "\", ReadClick");
            asHandler([&] {
                ui->RDA_reg->setText(address);
                form->directAccess().read();
            });
            break;
        case 2:
            describe("type \"" + printable(address) + "\" + Enter in RDA_reg");
            asHandler([&] { typeAndEnter(ui->RDA_reg, address); });
            break;
        case 3:
            // The record includes the address edit's current text, since this way leaves that edit
            // as the earlier actions set it.
            describe("type \"" + printable(data) + "\" + Enter in RDA_data (address \"" +
                     printable(ui->RDA_reg->text()) + "\")");
            asHandler([&] { typeAndEnter(ui->RDA_data, data); });
            break;
        case 4:
            describe("address \"" + printable(address) + "\", mouse click imgRead");
            asHandler([&] {
                ui->RDA_reg->setText(address);
                QTest::mouseClick(ui->imgRead, Qt::LeftButton);
            });
            break;
        default:
            describe("address \"" + printable(address) + "\" data \"" + printable(data) + "\", mouse click imgWrite");
            asHandler([&] {
                ui->RDA_reg->setText(address);
                ui->RDA_data->setText(data);
                QTest::mouseClick(ui->imgWrite, Qt::LeftButton);
            });
            break;
        }
    }

    // ---- the checks ----

    // Checks everything after one action; returns what is wrong, empty when all holds.
    std::string checkAfter(ActionKind kind)
    {
        // Problems pile up as lines in one string, so a single action can report several failures
        // at once.
        std::ostringstream problems;

        // The board's record of this action, then dropped so it never grows long.
        const std::vector<SimCall> calls = board().trace();
        // Clearing after the copy means each check sees only this action's calls, and the trace
        // never grows long.
        board().clearTrace();
        QStringList expectedCommunicationErrors;
        std::vector<std::pair<int, int>> codecWrites;
        for (const SimCall& call : calls) {
            // Any failed read or write, on any device, expects one communication error, in the
            // order the calls were made.
            if ((call.kind == SIM_CALL_READ || call.kind == SIM_CALL_WRITE) && call.result != 0)
                expectedCommunicationErrors << communicationError(call);
            // Only device-0 writes are codec writes for the history and register checks.
            if (call.kind != SIM_CALL_WRITE || call.device != 0)
                continue;
            codecWrites.emplace_back(call.reg, call.bytes[0]);
            // Every write here is made with a board present and writes not suppressed
            // (checked below); a failed one leaves the board behind the image.
            if (call.reg >= 0x40 && call.reg <= 0x7E)
                regState[static_cast<size_t>(call.reg - 0x40)] =
                    call.result == 0 ? RegisterState::Written : RegisterState::LastWriteFailed;
        }

        // Flags: a board is present, writes go out, and history logging is on between actions;
        // the slider guard is set whenever no slider handler runs.
        if (form->session().handle() == 0)
            problems << "DeviceHandle is 0\n";
        // Besides a present handle, writes must not be suppressed and history logging must be
        // exactly 1 once an action ends.
        if (form->session().writesSuppressed() != 0)
            problems << "SuppressWrites is " << int(form->session().writesSuppressed()) << "\n";
        if (form->session().logsHistory() != 1)
            problems << "LogHistory is " << int(form->session().logsHistory()) << "\n";
        if (!form->binder().slidersIdle())
            problems << "the slider guard is still set\n";
        if (form->scriptProgress()->isVisible())
            problems << "the script progress window is still shown\n";
        for (size_t i = 0; i < masksAfterBringUp.size(); ++i)
            if (form->session().mask(0x40 + static_cast<int>(i)) != masksAfterBringUp[i])
                problems << "RegMask of " << hex(0x40 + static_cast<uint32_t>(i)) << " changed\n";

        // The image is the last value written, masked. Exceptions, where the board
        // legitimately holds something else:
        //  - a register never written since bring-up is not compared: its image is the
        //    start-up read (0x4D with its status bits whole) or 0 (0x69..0x7E);
        //  - a register whose last write failed: the image holds what was meant, the
        //    board what it had; it is compared again after its next good write;
        //  - 0x4D: the board keeps its status bits (7, 4-0) whatever is written, and only
        //    bits 6-5 follow a write; the mask 0x60 keeps exactly those;
        //  - 0x60: the board clears the update bits 5-4 at once; the mask 0xCF drops them.
        // The masks themselves are checked above, so "board AND mask" compares exactly
        // the bits a write can set.
        for (size_t i = 0; i < regState.size(); ++i) {
            // NotWritten and LastWriteFailed registers are skipped; a failed one returns to the
            // comparison after its next good write.
            if (regState[i] != RegisterState::Written)
                continue;
            // Records that the register was compared at least once, for the count checked at the
            // end of the run.
            everCompared[i] = true;
            const int reg = 0x40 + static_cast<int>(i);
            const int onBoard = board().peek(0, reg);
            // Only the bits the mask keeps are compared, so board-owned bits such as 0x4D's status
            // bits never raise a difference.
            if ((onBoard & form->session().mask(0x40 + static_cast<int>(i))) != form->session().image(0x40 + static_cast<int>(i)))
                problems << "register " << hex(reg) << ": board " << hex(onBoard) << " AND mask "
                         << hex(form->session().mask(0x40 + static_cast<int>(i))) << " != image " << hex(form->session().image(0x40 + static_cast<int>(i))) << "\n";
        }

        // Message boxes: each failed library call raises exactly its communication
        // error, in call order; otherwise only conversion and floating-point errors,
        // and script errors from a script run.
        static const QRegularExpression conversion(
            QStringLiteral("\\A'.*' is not a valid (integer|floating point) value\\z"),
            QRegularExpression::DotMatchesEverythingOption);
        // Floating-point error texts are matched exactly; conversion errors only by the regular
        // expression above.
        static const QStringList floatingPoint = {QStringLiteral("Invalid floating point operation"),
                                                  QStringLiteral("Floating point overflow"),
                                                  QStringLiteral("Floating point division by zero")};
        // Collected in display order, to be compared with the failed calls' errors as a list.
        QStringList communicationErrors;
        // Each box is classed as a communication error (no icon), a conversion or floating-point
        // error (Error icon), or, only for a script action, a script file error; each is counted
        // into seen, and anything else is a problem.
        for (const RecordedMessage& m : modal.messages) {
            if (m.caption == ApplicationTitle && m.icon == ModalUi::Icon::None &&
                m.text.startsWith(QStringLiteral("Communication error: ")))
                communicationErrors << m.text, ++seen.communication;
            else if (m.caption == ApplicationTitle && m.icon == ModalUi::Icon::Error &&
                     (conversion.match(m.text).hasMatch() || floatingPoint.contains(m.text)))
                ++(floatingPoint.contains(m.text) ? seen.floatingPoint : seen.conversion);
            else if (kind == ActionKind::Script && m.caption == QStringLiteral("Script file error") &&
                     m.icon == ModalUi::Icon::Error && !m.text.isEmpty())
                ++seen.script;
            else
                problems << "unexpected message box: caption \"" << m.caption.toStdString() << "\" icon "
                         << int(m.icon) << " text \"" << printable(m.text) << "\"\n";
        }
        // Lists must match in text, order and count: a device-0 write failing twice with 0x12 must
        // show "Communication error: WRERR0012" twice, in sequence.
        if (communicationErrors != expectedCommunicationErrors)
            problems << "communication errors shown [" << communicationErrors.join(" | ").toStdString()
                     << "], failed calls want [" << expectedCommunicationErrors.join(" | ").toStdString() << "]\n";
        // No action may ask the user a question.
        if (!modal.questions.isEmpty())
            problems << "a question was asked\n";
        // Emptied so the next action's check sees only its own boxes.
        modal.clear();

        // The history: every line a register line; the values that fit a byte read back
        // as script writes; larger values (a direct write) only keep the format.
        form->history().flush();
        // The memo's text split into lines; a final empty piece left by a trailing newline is
        // dropped.
        QStringList lines = ui->Memo1->toPlainText().split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        // Accepts only "0x" plus 2 to 8 upper-case hex digits, a comma and a space, and the same
        // again.
        static const QRegularExpression registerLine(QStringLiteral("\\A0x([0-9A-F]{2,8}), 0x([0-9A-F]{2,8})\\z"));
        // One entry per line, matched or not, so parsed[i] always describes lines[i].
        std::vector<std::pair<uint32_t, uint32_t>> parsed;
        parsed.reserve(static_cast<size_t>(lines.size()));
        for (const QString& line : lines) {
            const QRegularExpressionMatch match = registerLine.match(line);
            if (!match.hasMatch()) {
                problems << "history line \"" << printable(line) << "\" is no register line\n";
                parsed.emplace_back(0, 0);
                continue;
            }
            const uint32_t address = match.captured(1).toUInt(nullptr, 16);
            const uint32_t value = match.captured(2).toUInt(nullptr, 16);
            parsed.emplace_back(address, value);
            // Values above a byte only keep the format; the script round trip applies to byte
            // values.
            if (value > 255)
                continue;
            // A byte-sized line must parse as a Write of the same address and value, e.g. "0x61,
            // 0x1D" as address 0x61 and value 0x1D.
            const evm::ScriptLine asScript = evm::ParseScriptLine(line.toStdString());
            if (asScript.kind != evm::ScriptLineKind::Write || asScript.address != static_cast<int32_t>(address) ||
                asScript.value != static_cast<int32_t>(value))
                problems << "history line \"" << line.toStdString() << "\" does not run as the same write\n";
        }

        // The lines this action added: one per codec write, in order, with the address
        // as passed and the value whole (its low byte is what was sent). A script adds none.
        if (kind == ActionKind::ClearHistory) {
            // After a Clear, scheduled or random, the memo must be empty whatever writes the click
            // caused.
            if (!lines.isEmpty())
                problems << "the history is not empty after Clear\n";
        } else if (lines.size() < historyLinesBefore) {
            // Outside a Clear the memo only grows; fewer lines than before means lines were lost.
            problems << "the history lost lines: " << historyLinesBefore << " before, " << lines.size() << " after\n";
        } else {
            // A script must add no lines; any other action adds one line per codec write.
            const size_t added = static_cast<size_t>(lines.size() - historyLinesBefore);
            const size_t wanted = kind == ActionKind::Script ? 0 : codecWrites.size();
            if (added != wanted) {
                problems << "the history gained " << added << " lines for " << codecWrites.size() << " codec writes"
                         << (kind == ActionKind::Script ? " of a script" : "") << "\n";
            } else {
                // The k-th new line must name the k-th write's register, and its value's low byte
                // must equal the byte sent, so a line "0x60, 0x1FF" matches a sent 0xFF.
                for (size_t k = 0; k < added; ++k) {
                    const auto& line = parsed[static_cast<size_t>(historyLinesBefore) + k];
                    if (static_cast<int32_t>(line.first) != codecWrites[k].first ||
                        static_cast<int>(line.second & 0xFF) != codecWrites[k].second)
                        problems << "history line \"" << lines[historyLinesBefore + static_cast<qsizetype>(k)].toStdString()
                                 << "\" does not match the write of " << hex(static_cast<uint32_t>(codecWrites[k].first))
                                 << ", " << hex(static_cast<uint32_t>(codecWrites[k].second)) << "\n";
                }
            }
        }
        // This action's line count becomes the baseline for the next check.
        historyLinesBefore = lines.size();
        return problems.str();
    }

    // The replay count is index + 1 so a replay stops right after the failing action; recent lists
    // only actions whose checks passed.
    void report(uint32_t index, const std::string& problems)
    {
        std::ostringstream text;
        text << "random use failed at action #" << index << " with seed " << hex(seed) << "\n"
             << "replay: EVM_RANDOM_SEED=" << hex(seed) << " EVM_RANDOM_ACTIONS=" << index + 1 << "\n"
             << "action: " << current << "\n"
             << problems << "recent actions, oldest first:\n";
        for (const std::string& past : recent)
            text << "  " << past << "\n";
        // A non-fatal failure; the test body returns right after calling report.
        ADD_FAILURE() << text.str();
    }

    QTemporaryDir dir;
    std::mt19937 rng;
    uint32_t seed = DefaultSeed;
    uint32_t actions = DefaultActions;
    bool verbose = false;
    bool statusFlapping = false;
    std::string current;
    std::deque<std::string> recent;
    // 63 entries cover registers 0x40 to 0x7E (0x7E - 0x40 + 1); index i stands for register 0x40
    // + i.
    std::array<RegisterState, 63> regState{};
    std::array<uint8_t, 63> masksAfterBringUp{};
    std::array<bool, 63> everCompared{};
    // Memo line count after the previous check, used to find the lines this action added.
    qsizetype historyLinesBefore = 0;
    // How many message boxes of each kind appeared over the whole run, for the coverage
    // expectations.
    struct {
        int communication = 0, conversion = 0, floatingPoint = 0, script = 0;
    } seen;
};

TEST_F(RandomUse, InvariantsHoldAfterEveryRandomUserAction)
{
    std::printf("random use: seed %s, %u actions\n", hex(seed).c_str(), actions);
    // The checks rely on a board being present and on the bring-up masks of 0x4D and 0x60 that
    // checkAfter's comparison comment explains.
    ASSERT_NE(form->session().handle(), 0);
    ASSERT_EQ(form->session().mask(0x4D), 0x60);
    ASSERT_EQ(form->session().mask(0x60), 0xCF);
    ASSERT_EQ(form->session().mask(0x55), 0x7F);
    ASSERT_TRUE(historyLines().isEmpty());

    int scripts = 0;
    for (uint32_t index = 0; index < actions; ++index) {
        current.clear();
        ActionKind kind;
        // Every 250th action (250, 500, ...) is a Clear that draws no random numbers and forces no
        // board trouble.
        if (index > 0 && index % ClearHistoryEvery == 0) {
            describe("click imgClear (scheduled)");
            asHandler([&] { QTest::mouseClick(ui->imgClear, Qt::LeftButton); });
            kind = ActionKind::ClearHistory;
        } else {
            // Forced results are queued before the action so they hit this action's calls.
            forceBoardTrouble();
            kind = randomAction();
        }
        if (verbose)
            std::printf("#%u %s\n", index, current.c_str());
        scripts += kind == ActionKind::Script;
        // Checked after every action, so a failure is caught at the action that caused it.
        const std::string problems = checkAfter(kind);
        // The run stops at the first failure, since later actions would start from a broken state.
        if (!problems.empty()) {
            report(index, problems);
            return;
        }
        recent.push_back("#" + std::to_string(index) + " " + current);
        if (recent.size() > RecentActionsKept)
            recent.pop_front();
        // True at indices 63, 127, 191 and so on: every 64th action lets queued work such as the
        // batched history append run.
        if (index % ProcessEventsEvery == ProcessEventsEvery - 1)
            QCoreApplication::processEvents();
    }
    // The run must have reached the paths it is meant to exercise (with the default
    // count; a short replay may stop before some of them).
    if (actions >= DefaultActions) {
        // Expectations that the run reached scripts and every kind of message box; only with the
        // full count.
        EXPECT_GT(scripts, 0);
        EXPECT_GT(seen.communication, 0);
        EXPECT_GT(seen.conversion, 0);
        EXPECT_GT(seen.floatingPoint, 0);
        EXPECT_GT(seen.script, 0);
    }
    int compared = 0;
    for (bool c : everCompared)
        compared += c;
    if (actions >= DefaultActions) {
        // More than 40 of the 63 registers must have been compared at least once.
        EXPECT_GT(compared, 40) << "most codec registers were written and compared";
    }
    // A summary is printed whether or not the expectations held, for judging the run's coverage.
    std::printf("random use: %d scripts; message boxes: %d communication, %d conversion, %d floating-point, "
                "%d script; %d registers compared\n",
                scripts, seen.communication, seen.conversion, seen.floatingPoint, seen.script, compared);
}
