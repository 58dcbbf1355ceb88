// The register tools: the "&Tools" menu, the register map window (decoding, live
// rows, search, edits in place, read-all, compare and apply) and undo/redo of
// every source of register changes, each checked by the board calls it makes.
#include "core/FieldModel.h"
#include "mainwindow/registermap/RegisterMapModel.h"
#include "mainwindow/registermap/RegisterMapTools.h"
#include "mainwindow/registermap/RegisterMapWindow.h"
#include "mainwindow/registermap/ToolsMenu.h"
#include "core/Fields.h"
#include "mainwindow/Prop.h"
#include "support/FormFixture.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <functional>

namespace {

// Runs the pending events, so queued signals, deferred repaints and deferred ends of actions take
// effect before the next check.
void turn() { QCoreApplication::processEvents(); }

}  // namespace

// Looks the tools object up by its object name. It then settles start-up and clears the undo
// stack, the board trace and the history, so every test starts with no step and no recorded call.
class RegisterTools : public ReadyForm {
protected:
    void SetUp() override
    {
        ReadyForm::SetUp();
        tools = form->findChild<RegisterMapTools*>(QStringLiteral("RegisterTools"));
        ASSERT_NE(tools, nullptr);
        turn();
        // The open step is closed before the stack is cleared, so whatever start-up put into it is
        // thrown away with the stack and does not join the first step made afterwards.
        tools->undo().endAction();
        tools->undo().stack().clear();
        board().clearTrace();
        form->history().clear();
    }
    RegisterMapWindow* map()
    {
        // The window is reached through showMap on every call. The events that follow let it show
        // and lay itself out before its model is used.
        RegisterMapWindow* w = tools->showMap();
        turn();
        return w;
    }
    RegisterMapModel& model() { return *map()->model(); }
    // Gives the display text of one cell in a field's row, looked up by the field id.
    QString shown(const QString& id, int column)
    {
        return model().fieldIndex(id, column).data().toString();
    }
    QString writeFile(const QByteArray& contents)
    {
        // Each call writes a new numbered file (file1.csv, file2.csv, …) in the temporary folder,
        // so files made within one case never overwrite each other. The path is returned for a
        // file dialog answer or for a script run.
        const QString path = dir.filePath(QStringLiteral("file%1.csv").arg(++files));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(contents);
        return path;
    }
    // Ends the current step as the end of a user's action does.
    void endAction()
    {
        turn();
        tools->undo().endAction();
    }
    void undo()
    {
        // The trace is cleared before triggering the action, so writes() afterwards lists only the
        // calls that the undo itself made.
        board().clearTrace();
        tools->undoAction()->trigger();
        turn();
    }
    void redo()
    {
        // The same applies here: the trace holds only the redo's own calls.
        board().clearTrace();
        tools->redoAction()->trigger();
        turn();
    }

    RegisterMapTools* tools = nullptr;
    QTemporaryDir dir;
    int files = 0;
};

TEST_F(RegisterTools, ToolsMenuStandsBeforeHelpWithItsItemsAndShortcuts)
{
    QMenuBar* bar = form->menuBar();
    QStringList titles;
    for (QAction* a : bar->actions())
        titles << a->text();
    // Tools has to sit between Setting and Help in the menu bar.
    EXPECT_EQ(titles, (QStringList{"&File", "&Setting", "&Tools", "&Help"}));
    // This finds the Tools menu that already exists; the size check below shows that asking for it
    // again adds no fifth menu.
    QMenu* tools = ToolsMenu(bar);
    EXPECT_EQ(tools->objectName(), "Tools1");
    EXPECT_EQ(bar->actions().size(), 4) << "a second request finds the same menu";
    QStringList items, keys;
    for (QAction* a : tools->actions()) {
        items << a->text();
        keys << a->shortcut().toString();
    }
    EXPECT_EQ(items, (QStringList{"Register &map...", "&Undo register change", "&Redo register change"}));
    EXPECT_EQ(keys, (QStringList{"Ctrl+M", "Ctrl+Z", "Ctrl+Shift+Z"}));
}

TEST_F(RegisterTools, MapWindowIsNonModalAndResizable)
{
    RegisterMapWindow* w = map();
    EXPECT_EQ(w->windowTitle(), "Register map");
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->isModal());
    EXPECT_NE(w->minimumSize(), w->maximumSize());
    // There are 65 top-level rows: 63 for the image registers and 2 for the receiver words.
    EXPECT_EQ(model().rowCount(), 63 + 2) << "registers 0x40..0x7E and the receiver's two words";
}

TEST_F(RegisterTools, FieldsAreDecodedFromTheImage)
{
    // Worked decode: 0x4A is 0100 1010. Bit 6 is set, so HMUL is on, and bits 5-0 are 0x0A, giving
    // HPL 10. Likewise 0x40 gives CMS bits 6-4 = 4, and 0xC0 gives HPF bits 7-6 = 3.
    setImage(0x40, 0x4A);  // HMUL on, HPL code 10
    setImage(0x4A, 0x40);  // CMS code 4
    setImage(0x51, 0xC0);  // HPF code 3
    setImage(0x7C, 0x01);  // PG1 low bit
    setImage(0x5A, 0x00);
    // NF1A1 spans two registers: 0x61 holds the low byte and 0x62 the high byte. It is shown as
    // 0x1234 in hex rather than in decimal.
    setImage(0x61, 0x34);  // NF1A1 low byte
    setImage(0x62, 0x12);
    const struct {
        const char* id;
        const char* bits;
        const char* value;
        const char* text;
    } rows[] = {
        {"HMUL", "6", "", "on"},
        {"HPL", "5-0", "10", ""},
        {"CMS", "6-4", "4", "Inverted HPOR"},
        {"HPF", "7-6", "3", "Disable"},
        {"PG1", "0", "1", "+12dB"},
        {"NF1A1", "15-0", "0x1234", ""},
        {"PLL SCK", "6-5", "0", "256fs"},
        {"XIN SCK", "15-12", "1", "12.288MHz"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.id);
        EXPECT_EQ(shown(r.id, RegisterMapModel::BitsColumn), r.bits);
        EXPECT_EQ(shown(r.id, RegisterMapModel::ValueColumn), r.value);
        // An empty text means that the meaning column is not checked for that row.
        if (*r.text) {
            EXPECT_EQ(shown(r.id, RegisterMapModel::TextColumn), r.text);
        }
    }
    // A one-bit switch like HMUL shows an empty value text and reports its state through the
    // check-state role.
    EXPECT_EQ(model().fieldIndex("HMUL", RegisterMapModel::ValueColumn).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_TRUE(shown("HPL", RegisterMapModel::TextColumn).endsWith(" dB"));
    EXPECT_EQ(model().registerIndex(0x4A, RegisterMapModel::ValueColumn).data().toString(), "0x40");
    EXPECT_EQ(shown("STSL", RegisterMapModel::ValueColumn), "") << "a status bit shows a value only once read";
}

TEST_F(RegisterTools, OnlyTheRowsThatChangedRepaint)
{
    RegisterMapModel& m = model();
    // Flipping bit 2 of 0x49 alone must emit four single-cell signals: first the register row's
    // cells, then the PHPL field row's cells.
    QSignalSpy spy(&m, &QAbstractItemModel::dataChanged);
    setImage(0x49, image(0x49) ^ 0x04);  // PHPL alone
    ASSERT_EQ(spy.size(), 4) << "value and meaning of the register's row and of the field's";
    const QModelIndex reg = spy[0][0].value<QModelIndex>();
    const QModelIndex field = spy[2][0].value<QModelIndex>();
    for (const auto& args : spy)
        EXPECT_EQ(args[0].value<QModelIndex>(), args[1].value<QModelIndex>()) << "one cell at a time";
    EXPECT_EQ(reg.row(), m.registerIndex(0x49).row());
    EXPECT_FALSE(reg.parent().isValid());
    EXPECT_EQ(field.parent(), m.registerIndex(0x49));
    EXPECT_EQ(m.rowAt(field).field->id, "PHPL");
    spy.clear();
    // Bit 0 of 0x5A belongs both to GR20L and to the high bit of PG1, which is split across 0x7C
    // and 0x5A. Both field rows must repaint, and only those two.
    setImage(0x5A, image(0x5A) ^ 0x01);  // GR20L and PG1's high bit
    QStringList ids;
    for (const auto& args : spy) {
        const QModelIndex i = args[0].value<QModelIndex>();
        if (i.parent().isValid() && i.column() == RegisterMapModel::ValueColumn)
            ids << m.rowAt(i).field->id;
    }
    EXPECT_EQ(ids, (QStringList{"GR20L", "PG1"}));
}

TEST_F(RegisterTools, SearchFiltersByIdNameAddressAndItemText)
{
    RegisterMapWindow* w = map();
    RegisterMapFilter* f = w->filter();
    // Walks the filter's two levels and collects the first-column text of each visible field row.
    auto visible = [f] {
        QStringList out;
        for (int r = 0; r < f->rowCount(); ++r) {
            const QModelIndex top = f->index(r, 0);
            for (int c = 0; c < f->rowCount(top); ++c)
                out << f->index(c, 0, top).data().toString();
        }
        return out;
    };
    const struct {
        const char* search;
        QStringList fields;
    } cases[] = {
        {"hmul", {"HMUL"}},
        {"cbCMS", {"CMS"}},
        {"0x4A", {"PCOM", "SPKS", "HPS", "CMS"}},
        {"4a", {"PCOM", "SPKS", "HPS", "CMS"}},
        {"Inverted HPOR", {"CMS"}},
        {"Spectrum Spreading", {"SPS", "SPSE"}},
        {"No X'tal", {"XIN SCK"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search);
        w->searchEdit()->setText(QString::fromUtf8(c.search));
        EXPECT_EQ(visible(), c.fields);
    }
    w->searchEdit()->clear();
    // Clearing the search brings back all 65 top-level rows.
    EXPECT_EQ(f->rowCount(), 65);
}

TEST_F(RegisterTools, EditInPlaceWritesOnceAndTheControlsFollowWithoutWriting)
{
    RegisterMapModel& m = model();
    ui->cHMUL->setChecked(false);
    const int before = image(0x40);
    board().clearTrace();
    form->history().clear();
    ASSERT_FALSE(ui->cHMUL->isChecked());
    // A map edit sets bit 6 of 0x40 through a single write. The check box then follows without
    // sending a write of its own.
    m.setData(m.fieldIndex("HMUL", RegisterMapModel::ValueColumn), Qt::Checked, Qt::CheckStateRole);
    EXPECT_EQ(writes(), (Writes{{0x40, before | 0x40}}));
    EXPECT_TRUE(ui->cHMUL->isChecked());
    EXPECT_EQ(historyLines().size(), 1);
    EXPECT_TRUE(board().calls(SIM_CALL_READ).empty()) << "an edit is made from the image";

    board().clearTrace();
    m.setData(m.fieldIndex("CMS", RegisterMapModel::ValueColumn), 2, Qt::EditRole);
    // Only CMS bits 6-4 change: they are cleared and 2 is put in as 0x20. For example, 0x4A
    // holding 0x40 becomes 0x20.
    EXPECT_EQ(writes(), (Writes{{0x4A, (image(0x4A) & ~0x70) | 0x20}}));
    EXPECT_EQ(ui->cbCMS->currentText(), "Inverted HPOL");

    // The next write fails, and the map edit then leaves the image at its old byte.
    board().forceResult(SIM_CALL_WRITE, 0x21, 1);
    const int before4A = image(0x4A);
    m.setData(m.fieldIndex("SPKS", RegisterMapModel::ValueColumn), 1, Qt::EditRole);
    ASSERT_EQ(modal.messages.size(), 1);
    EXPECT_EQ(modal.messages[0].text, "Communication error: WRERR0021");
    EXPECT_EQ(image(0x4A), before4A) << "the image keeps what the board holds";
}

TEST_F(RegisterTools, SeveralFieldsOfARegisterAreOneWriteAndAFailedWriteStopsTheRest)
{
    setImage(0x4A, 0x00);
    setImage(0x5B, 0x00);
    // The step is closed and the stack cleared, so the setImage calls above leave nothing to undo.
    endAction();
    tools->undo().stack().clear();
    board().clearTrace();
    const evm::FieldInfo* cms = evm::FindFieldById("CMS");
    const evm::FieldInfo* hps = evm::FindFieldById("HPS");
    ASSERT_TRUE(cms && hps);
    // Each entry holds a field, a register and a value. A null field sets the whole register; a
    // field puts the value into its own bits. The two fields of 0x4A merge into one write, and the
    // writes go out by register, 0x4A before 0x5B, whatever the list order.
    EXPECT_TRUE(tools->writeAll({{nullptr, 0x5B, 0x12}, {cms, 0x4A, 4}, {hps, 0x4A, 1}}));
    const int both = image(0x4A);
    EXPECT_EQ(both & 0x70, 0x40);
    EXPECT_EQ(writes(), (Writes{{0x4A, both}, {0x5B, 0x12}})) << "one write a register, in register order";

    board().clearTrace();
    // The first write (0x4A) fails, so writeAll returns false and never sends 0x5B. Neither image
    // byte changes.
    board().forceResult(SIM_CALL_WRITE, 0x12, 1);
    EXPECT_FALSE(tools->writeAll({{cms, 0x4A, 1}, {nullptr, 0x5B, 0x34}}));
    EXPECT_EQ(writes().size(), 1u) << "nothing is written after the failed write";
    EXPECT_EQ(image(0x4A), both);
    EXPECT_EQ(image(0x5B), 0x12);
    EXPECT_EQ(modal.messageTexts(), QStringList{"Communication error: WRERR0012"});
}

TEST_F(RegisterTools, AFieldEditSendsItsRegisterMaskedAsTheImageKeepsIt)
{
    // The bits the image does not keep (bit 7 of 0x55, the notch update bits of 0x60)
    // go out clear whatever the board holds in them, as from the field's own control.
    const struct {
        const char* id;
        int reg, onBoard, inImage, value, sent;
    } cases[] = {
        {"NPR", 0x55, 0xFF, 0x40, 5, 0x45},
        {"MXEN", 0x60, 0xF0, 0xC0, 1, 0xC1},
    };
    RegisterMapModel& m = model();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // The board and the image are made to differ on purpose, so the byte sent shows where it
        // was built from. NPR: 0x40 with 5 put in gives 0x45, and the board's 0xFF plays no part.
        // MXEN: 0xC0 | 1 gives 0xC1.
        board().poke(0, c.reg, c.onBoard);
        setImage(c.reg, c.inImage);
        board().clearTrace();
        m.setData(m.fieldIndex(c.id, RegisterMapModel::ValueColumn), c.value, Qt::EditRole);
        ASSERT_FALSE(writes().empty());
        for (const auto& w : writes())
            EXPECT_EQ(w, (std::pair<int, int>{c.reg, c.sent})) << "the controls that follow send the same";
        EXPECT_EQ(image(c.reg), c.sent);
    }
}

TEST_F(RegisterTools, AViewHearsAReadOfTheBoardAsARefreshReadAndAMapEditAsTheMap)
{
    // Undo, the recorder and views go by the origin: a read is no control change.
    evm::FieldModel status(form->session(), *evm::FindFieldById(QStringLiteral("STHL")));
    evm::FieldModel npr(form->session(), *evm::FindFieldById(QStringLiteral("NPR")));
    std::vector<std::string> heard;  // the origins' names
    for (evm::FieldModel* f : {&status, &npr})
        QObject::connect(f, &evm::FieldModel::valueChanged,
                         [&](int, int, evm::ChangeOrigin o) { heard.push_back(evm::ChangeOriginName(o).toStdString()); });
    // Clearing 0x55 makes the board's 0x03 in the read-all case differ from the image, so NPR
    // hears exactly one change.
    setImage(0x55, 0x00);
    const struct {
        const char* what;
        std::function<void()> act;
        const char* origin;
    } cases[] = {
        {"a status bit read",
         [&] {
             board().poke(0, 0x4D, 0x04);
             status.readFromBoard();
         },
         "refresh read"},
        {"read all takes the board's values",
         [&] {
             board().poke(0, 0x55, 0x03);
             modal.yesNoAnswers.push_back(true);
             map()->readAll();
         },
         // Taken over into the image as one undoable step of the map's.
         "map"},
        {"an edit in the map", [&] { model().setData(model().fieldIndex("NPR", RegisterMapModel::ValueColumn), 9); },
         "map"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        heard.clear();
        c.act();
        // Each action must produce exactly one notification across both fields, with the origin
        // expected for it.
        EXPECT_EQ(heard, std::vector<std::string>{c.origin});
    }
}

TEST_F(RegisterTools, CompareWithFileAndApplySelectedInRegisterOrder)
{
    setImage(0x40, 0x00);
    setImage(0x4A, 0x00);
    setImage(0x5B, 0x00);
    form->refreshControls();
    endAction();
    tools->undo().stack().clear();
    board().clearTrace();
    RegisterMapWindow* w = map();
    // The file lists registers out of order. After comparing, one row is shown for each field that
    // differs: HPL and HMUL from 0x40, then CMS from 0x4A. Register 0x5B has no named field and is
    // shown by its address. Column 3 holds the current value and column 4 the file's value.
    modal.fileNames.push_back(writeFile("0x5B, 0x12\r\n0x4A, 0x40\r\n0x40, 0x4A\r\n"));
    w->compareWithFile();
    QTreeWidget* list = w->differenceList();
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        rows << list->topLevelItem(i)->text(0) + " " + list->topLevelItem(i)->text(3) + " -> " +
                    list->topLevelItem(i)->text(4);
    ASSERT_EQ(rows.size(), 4) << rows.join(", ").toStdString();
    EXPECT_TRUE(rows[0].startsWith("HPL 0 (")) << rows[0].toStdString();
    EXPECT_EQ(rows[1], "HMUL 0 (off) -> 1 (on)");
    EXPECT_EQ(rows[2], "CMS 0 (OFF) -> 4 (Inverted HPOR)");
    EXPECT_EQ(rows[3], "0x5B 0x00 -> 0x12");
    EXPECT_TRUE(writes().empty()) << "comparing writes nothing";

    // The rows are checked in reverse, but applying still writes 0x4A before 0x5B. Applied rows
    // leave the list.
    list->topLevelItem(3)->setCheckState(0, Qt::Checked);
    list->topLevelItem(2)->setCheckState(0, Qt::Checked);
    w->applySelected();
    EXPECT_EQ(writes(), (Writes{{0x4A, 0x40}, {0x5B, 0x12}}));
    EXPECT_EQ(ui->cbCMS->currentText(), "Inverted HPOR");
    EXPECT_EQ(list->topLevelItemCount(), 2) << "what is left to apply";
    endAction();
    EXPECT_EQ(tools->undo().stack().count(), 1) << "one Apply selected is one step";
    undo();
    // Undo writes back the old bytes in the reverse order of the apply.
    EXPECT_EQ(writes(), (Writes{{0x5B, 0x00}, {0x4A, 0x00}}));
}

TEST_F(RegisterTools, ACompareFileThatStopsIsReported)
{
    RegisterMapWindow* w = map();
    // The second line cannot be read, so the whole compare is reported in a message box and lists
    // nothing, even though the first line was valid.
    modal.fileNames.push_back(writeFile("0x40, 0x01\r\nnonsense\r\n"));
    w->compareWithFile();
    ASSERT_EQ(modal.messages.size(), 1);
    EXPECT_EQ(modal.messages[0].caption, "Compare with file");
    EXPECT_EQ(w->differenceList()->topLevelItemCount(), 0);
}

TEST_F(RegisterTools, ReadAllSkipsVolatileRegistersUnlessAskedAndTakesTheBoardsValues)
{
    RegisterMapWindow* w = map();
    setImage(0x49, 0x00);
    endAction();
    tools->undo().stack().clear();
    board().poke(0, 0x49, 0x04);  // PHPL on the board only
    board().clearTrace();
    modal.yesNoAnswers.push_back(true);
    // Three of the 63 registers are skipped, so 60 are read. The single question is answered yes,
    // so the board's 0x04 is taken into the image and the PHPL box follows, while nothing is
    // written or logged.
    w->readAll();
    std::vector<int> read;
    for (const SimCall& c : board().calls(SIM_CALL_READ))
        read.push_back(c.reg);
    EXPECT_EQ(read.size(), 60u);
    EXPECT_EQ(std::count(read.begin(), read.end(), 0x4D), 0) << "the status register is read only when asked";
    ASSERT_EQ(modal.questions.size(), 1);
    EXPECT_EQ(image(0x49), 0x04);
    EXPECT_TRUE(ui->cPHPL->isChecked());
    EXPECT_EQ(w->differenceList()->topLevelItemCount(), 0);
    EXPECT_TRUE(writes().empty()) << "taking the board's values writes nothing";
    EXPECT_TRUE(historyLines().isEmpty());

    board().clearTrace();
    board().poke(0, 0x4D, 0x01);
    // Ticking the volatile box adds the status register: 61 reads, and STSL then shows the value
    // just read. No answer is queued for this run.
    w->volatileCheck()->setChecked(true);
    w->readAll();
    EXPECT_EQ(board().calls(SIM_CALL_READ).size(), 61u);
    EXPECT_EQ(w->model()->fieldIndex("STSL", RegisterMapModel::TextColumn).data().toString(), "on");
    EXPECT_EQ(tools->undo().stack().count(), 1) << "the take-over is one step; a read without one is none";
}

TEST_F(RegisterTools, ReadAllWithFailedReadsSaysSoOnceAndNeitherComparesNorTakesThemOver)
{
    RegisterMapWindow* w = map();
    setImage(0x40, 0x4A);
    setImage(0x41, 0x11);
    setImage(0x49, 0x00);
    endAction();
    tools->undo().stack().clear();
    board().poke(0, 0x41, 0x22);  // differs, but its read fails
    board().poke(0, 0x49, 0x04);  // differs and is read
    board().clearTrace();
    // The next three reads fail, which are those of 0x40, 0x41 and 0x42. One message lists them
    // all.
    board().forceResult(SIM_CALL_READ, 0x102, 3);  // 0x40, 0x41 and 0x42
    modal.yesNoAnswers.push_back(true);
    w->readAll();
    ASSERT_EQ(modal.messages.size(), 1) << modal.messageTexts().join(" | ").toStdString();
    EXPECT_EQ(modal.messages[0].caption, "Read all");
    EXPECT_EQ(modal.messages[0].text, "3 register(s) could not be read: 0x40 (RDERR0102), 0x41 (RDERR0102), "
                                      "0x42 (RDERR0102).\nThey are neither compared nor taken over.");
    ASSERT_EQ(modal.questions.size(), 1);
    // Only 0x49 is counted as a difference; 0x41 differs on the board but was not read, so it does
    // not count.
    EXPECT_TRUE(modal.questions[0].text.contains("differs from the image in 1 field(s)"))
        << modal.questions[0].text.toStdString();
    EXPECT_EQ(image(0x40), 0x4A) << "an unread register keeps its image";
    EXPECT_EQ(image(0x41), 0x11);
    EXPECT_EQ(image(0x49), 0x04);
    EXPECT_TRUE(writes().empty());

    // The window's own boxes are back afterwards.
    modal.clear();
    // A later single read reports its own failure again, in the usual communication error box.
    board().forceResult(SIM_CALL_READ, 0x102, 1);
    ui->RDA_reg->setText("0x49");
    form->directAccess().read();
    EXPECT_EQ(modal.messageTexts(), QStringList{"Communication error: RDERR0102"});

    // Nothing read at all: nothing compared, nothing asked.
    modal.clear();
    // Every read fails, so there is nothing to compare and no question is asked. The forced
    // failures are switched off again right after the run.
    board().forceResult(SIM_CALL_READ, 0x102, 1000);
    w->readAll();
    board().forceResult(SIM_CALL_READ, 0, 0);
    ASSERT_EQ(modal.messages.size(), 1);
    EXPECT_TRUE(modal.messages[0].text.startsWith("60 register(s) could not be read: 0x40 (RDERR0102), "));
    EXPECT_TRUE(modal.questions.isEmpty());
    EXPECT_EQ(w->differenceList()->topLevelItemCount(), 0);
    EXPECT_TRUE(writes().empty());
}

TEST_F(RegisterTools, ATakeOverIsOneStepThatUndoWritesBack)
{
    RegisterMapWindow* w = map();
    setImage(0x49, 0x00);
    setImage(0x5B, 0x00);
    endAction();
    tools->undo().stack().clear();
    board().poke(0, 0x49, 0x04);
    board().poke(0, 0x5B, 0x12);
    board().clearTrace();
    modal.yesNoAnswers.push_back(true);
    // Taking over writes nothing, and it becomes one undo step once the action ends.
    w->readAll();
    EXPECT_TRUE(writes().empty());
    endAction();
    ASSERT_EQ(tools->undo().stack().count(), 1);
    EXPECT_TRUE(tools->undoAction()->isEnabled());
    undo();
    // Undo writes the old bytes back in reverse register order; redo then writes the board's
    // values in register order.
    EXPECT_EQ(writes(), (Writes{{0x5B, 0x00}, {0x49, 0x00}}));
    EXPECT_FALSE(ui->cPHPL->isChecked());
    EXPECT_EQ(w->differenceList()->topLevelItemCount(), 0) << "the board follows the image it was given back";
    redo();
    EXPECT_EQ(writes(), (Writes{{0x49, 0x04}, {0x5B, 0x12}}));
    EXPECT_TRUE(ui->cPHPL->isChecked());
}

// ---- undo and redo of each source ----

TEST_F(RegisterTools, UndoAndRedoACheckBoxClickWriteTheRegisterOnce)
{
    const int before = image(0x40);
    // A click changes bit 6 of 0x40 through the check box's own handler.
    ui->cHMUL->click();
    const int after = image(0x40);
    ASSERT_NE(before, after);
    endAction();
    form->history().clear();
    undo();
    EXPECT_EQ(writes(), (Writes{{0x40, before}}));
    EXPECT_EQ(board().trace().size(), 1u) << "no read, no other call";
    EXPECT_EQ(ui->cHMUL->isChecked(), (before & 0x40) != 0);
    // History lines print the byte as two upper-case hex digits; for example, a before value of
    // 0x0A logs as 0x40, 0x0A.
    const QString line = QStringLiteral("0x40, 0x") + QStringLiteral("%1").arg(before, 2, 16, QLatin1Char('0')).toUpper();
    EXPECT_EQ(historyLines(), QStringList{line}) << "undo logs its one write";
    redo();
    EXPECT_EQ(writes(), (Writes{{0x40, after}}));
    EXPECT_EQ(board().peek(0, 0x40), after);
    // After the redo the history holds two lines: one from the undo and one from the redo.
    EXPECT_EQ(historyLines().size(), 2);
    EXPECT_FALSE(tools->redoAction()->isEnabled());
    EXPECT_TRUE(tools->undoAction()->isEnabled());
}

TEST_F(RegisterTools, OneSliderDragIsOneStepUndoneWithOneWrite)
{
    ui->HPLTrack->setValue(0);
    endAction();
    tools->undo().stack().clear();
    const int before = image(0x40);
    // Four value changes with events between them form a single step. The mouse release below ends
    // the drag, and undo then needs only one write.
    for (int p : {5, 10, 20, 30}) {
        ui->HPLTrack->setValue(p);
        turn();
    }
    QTest::mouseRelease(form, Qt::LeftButton);  // the drag ends
    turn();
    const int after = image(0x40);
    EXPECT_EQ(tools->undo().stack().count(), 1);
    undo();
    EXPECT_EQ(writes(), (Writes{{0x40, before}}));
    EXPECT_EQ(ui->HPLTrack->value(), 0);
    EXPECT_EQ(board().peek(0, 0x40), before);
    redo();
    EXPECT_EQ(writes(), (Writes{{0x40, after}}));
    EXPECT_EQ(ui->HPLTrack->value(), 30);
}

TEST_F(RegisterTools, UndoAMapEditAndADirectWrite)
{
    const int before49 = image(0x49);
    ui->RDA_reg->setText("0x49");
    // Every bit of 0x49 is flipped through the direct-access boxes, so the write is sure to change
    // it.
    ui->RDA_data->setText(QStringLiteral("0x%1").arg(before49 ^ 0xFF, 2, 16, QLatin1Char('0')));
    form->directAccess().write();
    endAction();
    const int after49 = image(0x49);
    const int cmsShown = ui->cbCMS->currentIndex();
    const int before4A = image(0x4A);
    // The second step is a map edit of CMS. Undo works through the steps newest first.
    map()->model()->setData(map()->model()->fieldIndex("CMS", RegisterMapModel::ValueColumn), 1, Qt::EditRole);
    endAction();
    EXPECT_EQ(tools->undo().stack().count(), 2);
    const int after4A = image(0x4A);
    ASSERT_NE(after4A, before4A);
    undo();
    EXPECT_EQ(writes(), (Writes{{0x4A, before4A}}));
    EXPECT_EQ(ui->cbCMS->currentIndex(), 1) << "undo leaves the coded lists as the user set them";
    undo();
    EXPECT_EQ(writes(), (Writes{{0x49, before49}}));
    EXPECT_EQ(board().peek(0, 0x49), before49);
    EXPECT_EQ(ui->cPHPL->isChecked(), (before49 & 0x04) != 0);
    redo();
    redo();
    EXPECT_EQ(writes(), (Writes{{0x4A, after4A}}));
    EXPECT_EQ(image(0x49), after49);
    (void)cmsShown;
}

TEST_F(RegisterTools, UndoAReceiverMenuChoice)
{
    // The menu choice writes the receiver word at 0xE8 on device 6. Undo sends 0x1000 back, high
    // byte first, and moves the check mark to N256fs1.
    ui->N384fs1->trigger();
    endAction();
    undo();
    const auto calls = board().calls(SIM_CALL_WRITE);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].device, 6);
    EXPECT_EQ(calls[0].reg, 0xE8);
    EXPECT_EQ(calls[0].bytes[0], 0x10);
    EXPECT_EQ(calls[0].bytes[1], 0x00);
    EXPECT_TRUE(ui->N256fs1->isChecked());
    redo();
    ASSERT_EQ(board().calls(SIM_CALL_WRITE).size(), 1u);
    // Redo sends the chosen word again, and its low byte is 0x20.
    EXPECT_EQ(board().calls(SIM_CALL_WRITE)[0].bytes[1], 0x20);
    EXPECT_TRUE(ui->N384fs1->isChecked());
}

TEST_F(RegisterTools, AScriptRunIsOneStepAndUndoIsOffWhileItRuns)
{
    setImage(0x5B, 0x01);
    setImage(0x69, 0x02);
    setImage(0x6A, 0x03);
    endAction();
    tools->undo().stack().clear();
    bool undoDuringRun = true;
    // The hook runs while the script sleeps, so it sees the undo action's state in the middle of
    // the run.
    modal.onSleep = [&](QWidget*, int) {
        turn();
        undoDuringRun = tools->undoAction()->isEnabled();
        return true;
    };
    // Register 0x5B is written twice in the script. Undo writes each register's value from before
    // the run exactly once, in reverse of the order in which they were first touched (0x6A, 0x69,
    // 0x5B). Redo writes their final values in first-touch order, with 0x5B as 0x44.
    form->scripts().run(writeFile("0x5B, 0x11\r\nsleep, 10\r\n0x69, 0x22\r\n0x6A, 0x33\r\n0x5B, 0x44\r\n"));
    endAction();
    EXPECT_FALSE(undoDuringRun);
    EXPECT_EQ(tools->undo().stack().count(), 1);
    EXPECT_TRUE(tools->undoAction()->isEnabled());
    form->history().clear();
    undo();
    EXPECT_EQ(writes(), (Writes{{0x6A, 0x03}, {0x69, 0x02}, {0x5B, 0x01}}));
    EXPECT_EQ(historyLines(), (QStringList{"0x6A, 0x03", "0x69, 0x02", "0x5B, 0x01"}));
    redo();
    EXPECT_EQ(writes(), (Writes{{0x5B, 0x44}, {0x69, 0x22}, {0x6A, 0x33}}));
    // The history holds three lines from the undo and three from the redo.
    EXPECT_EQ(historyLines().size(), 6);
}

TEST_F(RegisterTools, AFailedWriteStopsAnUndoWhichGoesOnWhereItStoppedNextTime)
{
    setImage(0x5B, 0x01);
    setImage(0x69, 0x02);
    setImage(0x6A, 0x03);
    endAction();
    tools->undo().stack().clear();
    form->scripts().run(writeFile("0x5B, 0x44\r\n0x69, 0x22\r\n0x6A, 0x33\r\n"));
    endAction();
    ASSERT_EQ(tools->undo().stack().count(), 1);
    // The write after the first one the undo makes fails.
    bool armed = false;
    // The first write of the undo (0x6A) emits registerChanged with the Undo origin. The handler
    // then forces the next write, to 0x69, to fail, and it does so only once.
    const auto arm = QObject::connect(&form->session(), &evm::BoardSession::registerChanged, form,
                                      [&](int, int, int, evm::ChangeOrigin origin) {
                                          if (origin == evm::ChangeOrigin::Undo && !armed) {
                                              armed = true;
                                              board().forceResult(SIM_CALL_WRITE, 0x12, 1);
                                          }
                                      });
    modal.clear();
    undo();
    QObject::disconnect(arm);
    // The failed write to 0x69 still shows up in the trace, and 0x5B is never tried.
    EXPECT_EQ(writes(), (Writes{{0x6A, 0x03}, {0x69, 0x02}})) << "the replay stops at the failed write";
    EXPECT_EQ(modal.messageTexts(), QStringList{"Communication error: WRERR0012"}) << "said once";
    EXPECT_EQ(image(0x6A), 0x03);
    EXPECT_EQ(image(0x69), 0x22) << "the image keeps what the board holds";
    EXPECT_EQ(image(0x5B), 0x44);
    EXPECT_EQ(tools->undo().stack().index(), 1) << "the step is still to be undone";
    EXPECT_TRUE(tools->undoAction()->isEnabled());
    EXPECT_FALSE(tools->redoAction()->isEnabled());
    // A second undo only writes what is still left: 0x69 and 0x5B. It also completes the step.
    undo();
    EXPECT_EQ(writes(), (Writes{{0x69, 0x02}, {0x5B, 0x01}})) << "only what is still to change";
    EXPECT_EQ(tools->undo().stack().index(), 0);
    redo();
    EXPECT_EQ(writes(), (Writes{{0x5B, 0x44}, {0x69, 0x22}, {0x6A, 0x33}}));
}

TEST_F(RegisterTools, UndoLeavesTheReceiverMarksAndTheCodedListsAsTheUserSetThem)
{
    // Two items of the XIN menu send the same value: the one chosen keeps its mark.
    QAction* chosen = nullptr;
    QAction* twin = nullptr;
    // The items are matched with the ampersand removed, so their shortcut markers do not stop the
    // match.
    for (QAction* item : ui->XIN1->actions()) {
        if (item->text().remove('&') == "12.288MHz")
            chosen = item;
        if (item->text().remove('&') == "22.5792MHz")
            twin = item;
    }
    ASSERT_TRUE(chosen && twin);
    chosen->trigger();
    ui->cbHPF->setCurrentIndex(1);
    ui->cbCMS->setCurrentIndex(2);
    endAction();
    tools->undo().stack().clear();
    ASSERT_TRUE(chosen->isChecked());
    const int hpf = ui->cbHPF->currentIndex();
    const int cms = ui->cbCMS->currentIndex();
    ui->cHMUL->click();
    endAction();
    // The step undone and redone only touches HMUL. The XIN mark and the two coded lists must stay
    // as set, even though chosen and twin send the same value.
    undo();
    redo();
    undo();
    EXPECT_TRUE(chosen->isChecked());
    EXPECT_FALSE(twin->isChecked());
    EXPECT_EQ(ui->cbHPF->currentIndex(), hpf);
    EXPECT_EQ(ui->cbCMS->currentIndex(), cms);
}

TEST_F(RegisterTools, TheComparePaneFollowsTheBoardAfterUndoRedoAndApply)
{
    setImage(0x4A, 0x00);
    setImage(0x5B, 0x00);
    endAction();
    tools->undo().stack().clear();
    RegisterMapWindow* w = map();
    modal.fileNames.push_back(writeFile("0x4A, 0x40\r\n0x5B, 0x12\r\n"));
    w->compareWithFile();
    QTreeWidget* list = w->differenceList();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    list->topLevelItem(0)->setCheckState(0, Qt::Checked);
    // Applying the first row leaves one difference. Undoing brings the row back, and redoing
    // removes it again.
    w->applySelected();
    EXPECT_EQ(list->topLevelItemCount(), 1) << "what is left to apply";
    endAction();
    undo();
    EXPECT_EQ(writes(), (Writes{{0x4A, 0x00}}));
    EXPECT_EQ(list->topLevelItemCount(), 2) << "the undone difference is back";
    redo();
    EXPECT_EQ(list->topLevelItemCount(), 1);
    EXPECT_TRUE(w->findChild<QLabel*>("differenceCaption")->text().endsWith(": 1 difference(s)"));
}

TEST_F(RegisterTools, UndoKeysActOnTheRegisterStackInTheSearchBoxButNotInAnOpenCellEditor)
{
    RegisterMapWindow* w = map();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    const bool before = ui->cHMUL->isChecked();
    ui->cHMUL->click();
    endAction();
    w->searchEdit()->setFocus();
    w->searchEdit()->setText("HPL");
    // With focus in the search box, Ctrl+Z undoes the register step and leaves the line edit's own
    // text as it was.
    QTest::keyClick(w->searchEdit(), Qt::Key_Z, Qt::ControlModifier);
    turn();
    EXPECT_EQ(ui->cHMUL->isChecked(), before) << "the first Ctrl+Z in the search box is the register undo";
    EXPECT_EQ(w->searchEdit()->text(), "HPL");
    QTest::keyClick(w->searchEdit(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    turn();
    EXPECT_EQ(ui->cHMUL->isChecked(), !before);

    // An edit being typed in keeps its keys.
    const QModelIndex cell = w->filter()->mapFromSource(w->model()->fieldIndex("HPL", RegisterMapModel::ValueColumn));
    ASSERT_TRUE(cell.isValid());
    // An open cell editor keeps Ctrl+Z for itself: neither the check box nor the board changes,
    // and Escape closes the editor without committing.
    w->tree()->setCurrentIndex(cell);
    w->tree()->edit(cell);
    turn();
    QWidget* editor = QApplication::focusWidget();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(w->tree()->viewport()->isAncestorOf(editor));
    board().clearTrace();
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    turn();
    EXPECT_EQ(ui->cHMUL->isChecked(), !before);
    EXPECT_TRUE(writes().empty());
    QTest::keyClick(editor, Qt::Key_Escape);
    turn();
}

TEST_F(RegisterTools, AnEditCommittedAfterTheBoardWasShutDownWritesNothing)
{
    RegisterMapWindow* w = map();
    // Once the window is closed, a direct write returns false, and neither a map edit nor an undo
    // reaches the board.
    form->close();
    board().clearTrace();
    EXPECT_FALSE(tools->writeRegister(0x5B, 0x12));
    w->model()->setData(w->model()->fieldIndex("HPL", RegisterMapModel::ValueColumn), 3, Qt::EditRole);
    tools->undo().undo();
    EXPECT_TRUE(board().trace().empty());
}

// ---- what is no step ----

class StartedTools : public ReadyForm {
protected:
    // Unlike RegisterTools, this fixture leaves the stack untouched, so a test can see exactly
    // what start-up left in it.
    void SetUp() override
    {
        ReadyForm::SetUp();
        tools = form->findChild<RegisterMapTools*>(QStringLiteral("RegisterTools"));
        ASSERT_NE(tools, nullptr);
        turn();
    }
    RegisterMapTools* tools = nullptr;
};

// Builds its windows itself, so each board fill is in place before start-up reads it.
class StartUpTools : public FormFixture {};

TEST_F(StartUpTools, NothingIsAStepRightAfterStartUpWhateverTheBoardHolds)
{
    // Board contents the controls show exactly, and ones they cannot (their
    // handlers then store other values in the image during the start-up refresh).
    for (const int fill : {-1, 0xFF, 0x55, 0xAA}) {
        SCOPED_TRACE(fill);
        // Each pass closes and deletes the previous window before resetting the board, so every
        // start-up runs against a fresh board.
        if (form) {
            form->close();
            delete form;
            form = nullptr;
        }
        board().reset();
        board().traceOn();
        for (int reg = 0x40; fill >= 0 && reg <= 0x7E; ++reg)
            board().poke(0, reg, fill);
        form = new TestWindow(&modal);
        ui = form->ui;
        form->setBoardLibraryFolder(QStringLiteral(EVM_BIN_DIR));
        bringUp();
        ASSERT_TRUE(modal.messages.isEmpty()) << modal.messageTexts().join(" | ").toStdString();
        turn();
        auto* tools = form->findChild<RegisterMapTools*>(QStringLiteral("RegisterTools"));
        ASSERT_NE(tools, nullptr);
        EXPECT_EQ(tools->undo().stack().count(), 0);
        EXPECT_FALSE(tools->undoAction()->isEnabled());
    }
}

TEST_F(StartedTools, NothingIsUndoneRightAfterStartUp)
{
    EXPECT_FALSE(tools->undoAction()->isEnabled());
    EXPECT_FALSE(tools->redoAction()->isEnabled());
    EXPECT_EQ(tools->undo().stack().count(), 0);
    board().clearTrace();
    // The stack is empty, so neither the shortcut nor a direct undo call sends anything.
    QTest::keyClick(form, Qt::Key_Z, Qt::ControlModifier);
    tools->undo().undo();
    turn();
    EXPECT_TRUE(writes().empty());
}

TEST_F(StartedTools, ABusChangeAndAReadAllWithoutTakeOverLeaveNothingToUndo)
{
    ui->cHMUL->click();
    turn();
    ASSERT_TRUE(tools->undoAction()->isEnabled());
    // Switching the bus wipes the earlier steps. Switching back does not bring them back.
    ui->SPI1->trigger();
    turn();
    EXPECT_FALSE(tools->undoAction()->isEnabled()) << "the steps before a bus change are not the new board's";
    ui->IIC1->trigger();
    turn();
    EXPECT_FALSE(tools->undoAction()->isEnabled());

    board().poke(0, 0x5B, image(0x5B) ^ 0x01);
    // The read-all question is answered no, so nothing is taken over and no step is made.
    modal.yesNoAnswers.push_back(false);
    tools->showMap()->readAll();
    turn();
    EXPECT_EQ(modal.questions.size(), 1);
    EXPECT_FALSE(tools->undoAction()->isEnabled());
}

TEST_F(RegisterTools, TheStackIsBounded)
{
    EXPECT_EQ(tools->undo().stack().undoLimit(), 1000);
    // Each pass changes 0x5B and ends the action, which gives more than 1000 steps; the stack
    // keeps only the newest 1000.
    for (int i = 0; i < 1005; ++i) {
        setImage(0x5B, i & 0xFF);
        tools->undo().endAction();
    }
    EXPECT_EQ(tools->undo().stack().count(), 1000);
}
