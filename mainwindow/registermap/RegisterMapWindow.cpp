/*
 * Builds the "Register map" window: a tree over RegisterMapModel, seen through RegisterMapFilter,
 * whose value cells are edited by ValueDelegate, and a comparison pane that lists the
 * FieldDifferences between the session's image and another set of values (a board read or a CSV
 * file). Edits and applied differences go through RegisterMapTools, so each becomes an undo step.
 * The window listens to the session's registerChanged and to the undo stack's indexChanged, and
 * shows the comparison again after either. m_comparison, m_other and m_otherCaption keep the
 * comparison so it can be rebuilt. m_shown keeps the rows in the same order as the list's
 * top-level items, which followComparison and applySelected rely on.
 */
#include "mainwindow/registermap/RegisterMapWindow.h"

#include "core/RegisterFiles.h"
#include "core/ScriptRunner.h"
#include "mainwindow/EventRules.h"
#include "mainwindow/ModalUi.h"
#include "mainwindow/registermap/RegisterMapModel.h"
#include "mainwindow/registermap/RegisterMapTools.h"
#include "mainwindow/registermap/RegisterUndo.h"
#include "text/NumberText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QTimer>
#include <QTreeWidget>
#include <QUndoStack>
#include <QVBoxLayout>
#include <algorithm>

namespace {

using Kind = RegisterMapModel::Row::Kind;

// The four list-like types. The delegate offers a combo box for each of them instead of a spin
// box.
bool isListType(evm::FieldType type)
{
    return type == evm::FieldType::List || type == evm::FieldType::Radio || type == evm::FieldType::CodedList ||
           type == evm::FieldType::SplitList;
}

// A register whose read may change the chip: one of its fields is read from the board.
bool isVolatile(int address)
{
    // Every field laid over the address is looked up by its id. A field with no FieldInfo is
    // skipped, so it cannot make the register volatile.
    for (const evm::RegisterField* row : evm::FieldsOf(address)) {
        const evm::FieldInfo* f = evm::FindFieldById(QString::fromLatin1(row->id));
        if (f && f->readsBoard)
            return true;
    }
    return false;
}

// A null field stands for a whole register and is shown as hex of width 2. With a field, the
// codec's text follows in parentheses, as in "3 (text)". An empty text leaves the bare number.
QString describe(const evm::FieldInfo* field, int value)
{
    if (!field)
        return QStringLiteral("0x") + evm::IntToHex(value, 2);
    const QString text = evm::FieldCodec::text(*field, value);
    return text.isEmpty() ? QString::number(value) : QStringLiteral("%1 (%2)").arg(value).arg(text);
}

// Edits a value in place: a list for list fields and the receiver's fields, a number otherwise.
class ValueDelegate : public QStyledItemDelegate {
public:
    // `keys` is the object whose eventFilter sees the editors' events (the window passes itself).
    // The model and the filter are only referred to, not owned.
    ValueDelegate(RegisterMapModel* model, RegisterMapFilter* filter, QObject* keys, QObject* parent)
        : QStyledItemDelegate(parent), m_model(model), m_filter(filter), m_keys(keys)
    {
    }

    // The filter goes on the editor and on every child it has at creation, such as a spin box's
    // inner line edit. The window's eventFilter then sees their ShortcutOverride events.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QWidget* editor = makeEditor(parent, option, index);
        // An edit being typed in keeps the undo keys: the register stack does not take them.
        editor->installEventFilter(m_keys);
        for (QWidget* inner : editor->findChildren<QWidget*>())
            inner->installEventFilter(m_keys);
        return editor;
    }

    QWidget* makeEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
    {
        // `index` belongs to the filter, so it is mapped to the source model before the row is
        // looked up.
        const RegisterMapModel::Row& row = m_model->rowAt(m_filter->mapToSource(index));
        if (row.kind == Kind::ReceiverField || (row.kind == Kind::Field && isListType(row.field->type))) {
            auto* list = new QComboBox(parent);
            if (row.kind == Kind::ReceiverField) {
                for (const auto& [tag, text] : row.receiver->items)
                    list->addItem(text, tag);
            } else {
                // The item data is the codec's value for that item, not its position. This lets
                // setEditorData find the stored EditRole value with findData.
                for (int i = 0; i < row.field->layout->items.size(); ++i)
                    list->addItem(row.field->layout->items[i], evm::FieldCodec::valueOfItem(*row.field, i));
            }
            // A choice is an edit at once.
            connect(list, &QComboBox::activated, this, [this, list] {
                // createEditor is const while commitData and closeEditor are not, hence the cast.
                // activated fires only on the user's choice, so loading the editor's data does not
                // commit anything.
                auto* self = const_cast<ValueDelegate*>(this);
                emit self->commitData(list);
                emit self->closeEditor(list);
            });
            return list;
        }
        auto* number = new QSpinBox(parent);
        // Registers get 0xFF. A field's maximum is its mask shifted down to bit 0: mask 0x38 with
        // firstBit 3 gives 7. Coefficient pairs go up to 0xFFFF.
        int maximum = 0xFF;
        if (row.kind == Kind::Field) {
            maximum = row.field->type == evm::FieldType::CoefficientPair ? 0xFFFF
                                                                          : (row.field->layout->mask() >> row.field->layout->firstBit);
        }
        number->setRange(0, maximum);
        // Registers and coefficient pairs are typed and shown in hex with a "0x" prefix. Other
        // fields are shown in decimal.
        if (row.kind == Kind::Register || (row.kind == Kind::Field && row.field->type == evm::FieldType::CoefficientPair)) {
            number->setDisplayIntegerBase(16);
            number->setPrefix(QStringLiteral("0x"));
        }
        return number;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        const int value = index.data(Qt::EditRole).toInt();
        if (auto* list = qobject_cast<QComboBox*>(editor))
            list->setCurrentIndex(list->findData(value));
        else if (auto* number = qobject_cast<QSpinBox*>(editor))
            number->setValue(value);
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        if (auto* list = qobject_cast<QComboBox*>(editor)) {
            if (list->currentIndex() >= 0)
                model->setData(index, list->currentData(), Qt::EditRole);
        } else if (auto* number = qobject_cast<QSpinBox*>(editor)) {
            // Takes in text that was typed but not yet accepted, so the last keystrokes are not
            // lost when the editor closes.
            number->interpretText();
            model->setData(index, number->value(), Qt::EditRole);
        }
    }

private:
    RegisterMapModel* m_model;
    RegisterMapFilter* m_filter;
    QObject* m_keys;
};

}  // namespace

std::vector<FieldDifference> FieldDifferences(const evm::RegisterReader& image, const evm::RegisterValues& other)
{
    std::vector<FieldDifference> out;
    // `other` seen as a full register set: its value cut to 8 bits where it has the address, the
    // image's value elsewhere. A field only partly covered by `other` thus takes its other bits
    // from the image. For example, 0x1F5 at an address reads as 0xF5.
    const evm::RegisterReader theirs = [&](int address) {
        const auto at = other.values.find(address);
        return at != other.values.end() ? at->second & 0xFF : image(address);
    };
    for (const evm::FieldInfo& f : evm::AllFields()) {
        if (f.readsBoard)
            continue;
        std::vector<int> feeds = f.registers;
        // A partner's registers count too, so a paired field is compared even when `other` holds
        // only its partner's register.
        if (f.partner)
            feeds.insert(feeds.end(), f.partner->registers.begin(), f.partner->registers.end());
        // A field none of whose registers appear in `other` would compare equal anyway, so it is
        // skipped.
        if (std::none_of(feeds.begin(), feeds.end(), [&](int a) { return other.values.count(a) > 0; }))
            continue;
        const int mine = evm::FieldCodec::value(f, image);
        const int them = evm::FieldCodec::value(f, theirs);
        if (mine != them)
            out.push_back({&f, f.reg(), mine, them});
    }
    for (const auto& [address, value] : other.values) {
        // Only registers inside the image that have no fields, and whose 8-bit value differs, are
        // listed as whole registers.
        if (evm::BoardSession::inImage(address) && evm::FieldsOf(address).empty() && image(address) != (value & 0xFF))
            out.push_back({nullptr, address, image(address), value & 0xFF});
    }
    // Sorted by address, then by first bit. A whole register counts as bit 0, so it sorts ahead of
    // fields at the same address. The sort is stable, so equal keys keep the order in which they
    // were found.
    std::stable_sort(out.begin(), out.end(), [](const FieldDifference& a, const FieldDifference& b) {
        const int bitA = a.field ? a.field->layout->firstBit : 0;
        const int bitB = b.field ? b.field->layout->firstBit : 0;
        return a.address != b.address ? a.address < b.address : bitA < bitB;
    });
    return out;
}

RegisterMapWindow::RegisterMapWindow(RegisterMapTools& tools, QWidget* parent)
    : QWidget(parent, Qt::Window), m_tools(&tools)
{
    setObjectName(QStringLiteral("RegisterMapWindow"));
    setWindowTitle(QStringLiteral("Register map"));
    // Closing only hides the window: the tools keep their pointer to it, and its comparison
    // survives being shown again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(820, 560);

    const RegisterToolsHost& host = tools.host();
    m_model = new RegisterMapModel(*host.session, host.receiverFields, this);
    m_filter = new RegisterMapFilter(this);
    m_filter->setSourceModel(m_model);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("searchEdit"));
    m_search->setPlaceholderText(QStringLiteral("Search: field id, name, register or item"));
    m_search->setClearButtonEnabled(true);
    auto* readAllButton = new QPushButton(QStringLiteral("Read all"), this);
    readAllButton->setObjectName(QStringLiteral("readAllButton"));
    m_volatile = new QCheckBox(QStringLiteral("Volatile too"), this);
    m_volatile->setObjectName(QStringLiteral("volatileCheck"));
    m_volatile->setToolTip(QStringLiteral("Also read the status registers, whose read may change the chip"));
    auto* compareButton = new QPushButton(QStringLiteral("Compare with file..."), this);
    compareButton->setObjectName(QStringLiteral("compareButton"));
    auto* saveButton = new QPushButton(QStringLiteral("Save snapshot..."), this);
    saveButton->setObjectName(QStringLiteral("saveSnapshotButton"));

    auto* bar = new QHBoxLayout;
    bar->addWidget(m_search, 1);
    bar->addWidget(readAllButton);
    bar->addWidget(m_volatile);
    bar->addWidget(compareButton);
    bar->addWidget(saveButton);

    m_tree = new QTreeView(this);
    m_tree->setObjectName(QStringLiteral("registerTree"));
    m_tree->setModel(m_filter);
    m_tree->setUniformRowHeights(true);
    m_tree->setAlternatingRowColors(true);
    m_tree->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::SelectedClicked);
    // The window is both the delegate's key filter and its parent.
    m_tree->setItemDelegateForColumn(RegisterMapModel::ValueColumn, new ValueDelegate(m_model, m_filter, this, this));
    m_tree->header()->resizeSection(RegisterMapModel::IdColumn, 150);
    m_tree->header()->resizeSection(RegisterMapModel::BitsColumn, 50);
    m_tree->header()->resizeSection(RegisterMapModel::NameColumn, 330);
    m_tree->header()->resizeSection(RegisterMapModel::ValueColumn, 70);

    auto* lower = new QWidget(this);
    auto* lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    m_differenceCaption = new QLabel(lower);
    m_differenceCaption->setObjectName(QStringLiteral("differenceCaption"));
    m_differences = new QTreeWidget(lower);
    m_differences->setObjectName(QStringLiteral("differenceList"));
    m_differences->setRootIsDecorated(false);
    m_differences->setHeaderLabels({QStringLiteral("Field"), QStringLiteral("Register"), QStringLiteral("Name"),
                                    QStringLiteral("Image"), QStringLiteral("Other")});
    m_differences->header()->resizeSection(0, 130);
    m_differences->header()->resizeSection(1, 60);
    m_differences->header()->resizeSection(2, 300);
    m_apply = new QPushButton(QStringLiteral("Apply selected"), lower);
    m_apply->setObjectName(QStringLiteral("applySelectedButton"));
    m_apply->setEnabled(false);
    auto* applyRow = new QHBoxLayout;
    applyRow->addWidget(m_differenceCaption, 1);
    applyRow->addWidget(m_apply);
    lowerLayout->addLayout(applyRow);
    lowerLayout->addWidget(m_differences);
    // The comparison pane stays hidden until the first showDifferences makes it visible.
    lower->setVisible(false);

    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(m_tree);
    split->addWidget(lower);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(split, 1);

    // The search box's undo keys are redirected in eventFilter.
    m_search->installEventFilter(this);
    // Every image change may touch the comparison. The old value the signal carries is not needed.
    connect(host.session, &evm::BoardSession::registerChanged, this,
            [this](int address, int, int newValue, evm::ChangeOrigin origin) { boardChanged(address, newValue, origin); });
    // An undo or a redo changes the image, so the comparison is shown again.
    connect(&tools.undo().stack(), &QUndoStack::indexChanged, this, [this] { followComparison(); });
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_filter->setSearchText(text);
        // An empty search collapses the tree. Any other search expands it all, so the matches
        // below collapsed registers can be seen.
        if (text.trimmed().isEmpty())
            m_tree->collapseAll();
        else
            m_tree->expandAll();
    });
    connect(readAllButton, &QPushButton::clicked, this, EventRules::guarded([this] { readAll(); }));
    connect(compareButton, &QPushButton::clicked, this, EventRules::guarded([this] { compareWithFile(); }));
    connect(saveButton, &QPushButton::clicked, this, EventRules::guarded([this] { saveSnapshot(); }));
    connect(m_apply, &QPushButton::clicked, this, EventRules::guarded([this] { applySelected(); }));
    // An edit in place is the user's own: each runs as a handler of the window.
    connect(m_model, &RegisterMapModel::fieldEdited, this, [this](const evm::FieldInfo* field, int value) {
        // The guarded wrapper is built and called at once, so the edit runs as it would from a
        // handler of the window.
        EventRules::guarded([this, field, value] { m_tools->writeField(*field, value); })();
    });
    connect(m_model, &RegisterMapModel::registerEdited, this, [this](int address, int value) {
        EventRules::guarded([this, address, value] { m_tools->writeRegister(address, value); })();
    });
    connect(m_model, &RegisterMapModel::receiverFieldEdited, this, [this](evm::ReceiverField field, int tag) {
        EventRules::guarded([this, field, tag] {
            // The host may leave this empty, in which case a receiver edit does nothing.
            if (m_tools->host().chooseReceiverItem)
                m_tools->host().chooseReceiverItem(field, tag);
        })();
    });
}

void RegisterMapWindow::showDifferences(const std::vector<FieldDifference>& differences, const QString& caption,
                                        bool applicable)
{
    // m_shown is kept in the same order as the list items, so row i of the list is m_shown[i].
    m_shown = differences;
    m_differences->clear();
    // The last column names the other side: "File" for a file comparison, "Board" after Read all.
    m_differences->headerItem()->setText(4, applicable ? QStringLiteral("File") : QStringLiteral("Board"));
    for (const FieldDifference& d : differences) {
        auto* item = new QTreeWidgetItem(m_differences);
        item->setText(0, d.field ? d.field->id : QStringLiteral("0x") + evm::IntToHex(d.address, 2));
        item->setText(1, QStringLiteral("0x") + evm::IntToHex(d.address, 2));
        item->setText(2, d.field ? d.field->name() : QStringLiteral("whole register"));
        item->setText(3, describe(d.field, d.imageValue));
        item->setText(4, describe(d.field, d.otherValue));
        // Only a file comparison gets check boxes, so only its rows can be ticked and applied.
        if (applicable)
            item->setCheckState(0, Qt::Unchecked);
    }
    m_differenceCaption->setText(differences.empty() ? caption + QStringLiteral(": no differences")
                                                     : caption + QStringLiteral(": %1 difference(s)").arg(differences.size()));
    // The apply button is hidden for board comparisons. It is disabled when there is nothing to
    // apply.
    m_apply->setVisible(applicable);
    m_apply->setEnabled(applicable && !differences.empty());
    // The list's parent is the lower pane, which was hidden at construction.
    m_differences->parentWidget()->setVisible(true);
}

namespace {

// Holds back the session's error boxes while it lives (one box tells them all
// afterwards); history lines still reach the window.
class HeldErrorBoxes : public evm::SessionEvents {
public:
    // The session's event handler is swapped for this object while it lives. The destructor puts
    // the window's handler back, even when that handler is null. Copying is deleted so the handler
    // is restored only once.
    HeldErrorBoxes(evm::BoardSession& session, evm::SessionEvents* window) : m_session(session), m_window(window)
    {
        session.setEvents(this);
    }
    ~HeldErrorBoxes() override { m_session.setEvents(m_window); }
    HeldErrorBoxes(const HeldErrorBoxes&) = delete;
    HeldErrorBoxes& operator=(const HeldErrorBoxes&) = delete;
    // Each communication error is dropped here. readAll reports all the failed reads in a single
    // message afterwards.
    void communicationError(const QString&) override {}
    void historyLine(int32_t address, int32_t value) override
    {
        if (m_window)
            m_window->historyLine(address, value);
    }

private:
    evm::BoardSession& m_session;
    evm::SessionEvents* m_window;
};

}  // namespace

// Reads every snapshot register from the board, leaving out volatile ones unless "Volatile too" is
// ticked. It then compares the image with the board and offers to take the board's values into the
// image. The error boxes are held back only within the inner scope, so the summary message and the
// question come after the handler is restored.
void RegisterMapWindow::readAll()
{
    evm::BoardSession& session = *m_tools->host().session;
    const bool withVolatile = m_volatile->isChecked();
    evm::RegisterValues board;
    std::vector<evm::BoardCallError> failures;
    {
        const HeldErrorBoxes held(session, m_tools->host().events);
        std::vector<int32_t> addresses;
        for (int address = evm::FirstSnapshotRegister; address <= evm::LastSnapshotRegister; ++address)
            if (withVolatile || !isVolatile(address))
                addresses.push_back(address);
        // As batches where the library takes them; on past a failure, as one read at a time.
        const std::vector<evm::RegisterRead> reads = session.readEach(addresses);
        // reads[i] is taken as the result for addresses[i].
        for (size_t i = 0; i < reads.size(); ++i) {
            const int address = addresses[i];
            const evm::RegisterRead& read = reads[i];
            // A register that was not read is neither compared nor taken over.
            if (!read) {
                failures.push_back(read.error());
                continue;
            }
            const int value = read.value();
            // A volatile register's value is only shown in the tree. It never enters `board`, so
            // it is neither compared nor taken over.
            if (isVolatile(address)) {
                m_model->showBoardRead(address, value);
                continue;
            }
            // The image keeps only its register's mask.
            board.set(address, value & session.mask(address));
        }
    }
    if (!failures.empty()) {
        QStringList named;
        for (const evm::BoardCallError& e : failures)
            named << QStringLiteral("0x%1 (%2)").arg(evm::IntToHex(e.address, 2), e.codeText());
        m_tools->host().modal->message(
            this, QStringLiteral("Read all"),
            QStringLiteral("%1 register(s) could not be read: %2.\nThey are neither compared nor taken over.")
                .arg(failures.size())
                .arg(named.join(QStringLiteral(", "))),
            ModalUi::Icon::Error);
    }
    // Addresses outside the image read as 0.
    const evm::RegisterReader image = [&session](int address) {
        return evm::BoardSession::inImage(address) ? session.image(address) : 0;
    };
    m_comparison = Comparison::Board;
    m_other = board;
    m_otherCaption = QStringLiteral("Board against image");
    const std::vector<FieldDifference> differences = FieldDifferences(image, board);
    showDifferences(differences, m_otherCaption, false);
    if (differences.empty())
        return;
    const QString question =
        QStringLiteral("The board differs from the image in %1 field(s).\nTake the board's values into the image?")
            .arg(differences.size());
    // Answering no leaves the comparison shown and the image unchanged.
    if (!m_tools->host().modal->askYesNo(this, QStringLiteral("Read all"), question))
        return;
    // Taking the board's values is one step to undo (an undo writes the image's values back to the board).
    RegisterUndo& undo = m_tools->undo();
    // endAction on both sides of the setImage calls keeps the takeover apart from the edits before
    // and after it.
    undo.endAction();
    {
        const evm::ChangeOriginScope origin(session, evm::ChangeOrigin::Map);
        // While this is set, boardChanged does not count these image changes as writes to the
        // board side; m_other already holds those values.
        m_takingOver = true;
        for (const auto& [address, value] : board.values)
            session.setImage(address, static_cast<uint8_t>(value));
        m_takingOver = false;
        if (m_tools->host().followImage)
            m_tools->host().followImage(true);
    }
    undo.endAction();
    // Shows what is left after the takeover, under the same caption.
    showDifferences(FieldDifferences(image, board), m_otherCaption, false);
}

void RegisterMapWindow::boardChanged(int address, int newValue, evm::ChangeOrigin origin)
{
    // Nothing is tracked before the first comparison.
    if (m_comparison == Comparison::None)
        return;
    const evm::BoardSession& session = *m_tools->host().session;
    // A write that reached the board changes the board side of a Read all comparison.
    const bool written = !m_takingOver && !session.writesSuppressed() && origin != evm::ChangeOrigin::RefreshRead;
    // Only a Read all comparison tracks writes, and only at addresses it read. An image change
    // does not count as a write while taking over, while writes are held back, or when it comes
    // from a refresh read.
    if (m_comparison == Comparison::Board && written && m_other.values.count(address))
        m_other.set(address, newValue);
    if (m_followQueued)
        return;
    // Any number of changes in one pass of the event loop lead to a single followComparison. The
    // flag stays set until the timer fires. With `this` as context, the timer does not run once
    // the window is gone.
    m_followQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_followQueued = false;
        followComparison();
    });
}

void RegisterMapWindow::followComparison()
{
    if (m_comparison == Comparison::None)
        return;
    const evm::BoardSession& session = *m_tools->host().session;
    const evm::RegisterReader image = [&session](int address) {
        return evm::BoardSession::inImage(address) ? session.image(address) : 0;
    };
    const bool applicable = m_comparison == Comparison::File;
    // The user's ticks stay on the differences that are still there.
    std::vector<std::pair<const evm::FieldInfo*, int>> ticked;
    // Ticks are remembered by (field, address), since the row positions may change. The loop is
    // bounded by both the list and m_shown.
    for (int i = 0; i < m_differences->topLevelItemCount() && i < static_cast<int>(m_shown.size()); ++i) {
        if (m_differences->topLevelItem(i)->checkState(0) == Qt::Checked)
            ticked.emplace_back(m_shown[i].field, m_shown[i].address);
    }
    showDifferences(FieldDifferences(image, m_other), m_otherCaption, applicable);
    // Only file comparisons have ticks. showDifferences has just cleared them all, so a row is
    // ticked again only if its pair is still listed.
    for (int i = 0; applicable && i < static_cast<int>(m_shown.size()); ++i) {
        if (std::find(ticked.begin(), ticked.end(), std::make_pair(m_shown[i].field, m_shown[i].address)) !=
            ticked.end())
            m_differences->topLevelItem(i)->setCheckState(0, Qt::Checked);
    }
}

bool RegisterMapWindow::isUndoKey(const QEvent* event) const
{
    // Only ShortcutOverride counts, the event in which a widget can claim a key before shortcuts
    // fire. The key is compared with the undo and redo actions' current shortcuts.
    if (event->type() != QEvent::ShortcutOverride)
        return false;
    const QKeySequence pressed(static_cast<const QKeyEvent*>(event)->keyCombination());
    return pressed == m_tools->undoAction()->shortcut() || pressed == m_tools->redoAction()->shortcut();
}

bool RegisterMapWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (!isUndoKey(event))
        return QWidget::eventFilter(watched, event);
    // Returning true keeps the line edit from seeing the event, and the ignored override lets the
    // register stack's shortcut fire instead of the text's own undo.
    if (watched == m_search) {
        // Not the search text's own undo: the shortcut of the register stack acts.
        event->ignore();
        return true;
    }
    // A cell editor: the key is the editor's.
    event->accept();
    return true;
}

void RegisterMapWindow::compareWithFile()
{
    const QString path = m_tools->host().modal->openFileName(this, QStringLiteral("CSV (*.csv);;All Files (*)"),
                                                             QStringLiteral("csv"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return;
    const evm::ScriptWrites file = evm::ReadScriptWrites(path);
    // Any end other than Finished shows the reader's message, and nothing is compared.
    if (file.stop.end != evm::ScriptEnd::Finished) {
        m_tools->host().modal->message(this, QStringLiteral("Compare with file"), file.stop.message,
                                       ModalUi::Icon::Error);
        return;
    }
    // The caption names only the file's name, not its folder.
    compareWith(file.writes, QStringLiteral("\"%1\" against image").arg(QFileInfo(path).fileName()));
}

void RegisterMapWindow::compareWith(const evm::RegisterValues& other, const QString& caption)
{
    // The comparison is stored before it is shown, so followComparison can rebuild it later.
    m_comparison = Comparison::File;
    const evm::BoardSession& session = *m_tools->host().session;
    const evm::RegisterReader image = [&session](int address) {
        return evm::BoardSession::inImage(address) ? session.image(address) : 0;
    };
    m_otherCaption = caption;
    m_other = other;
    showDifferences(FieldDifferences(image, other), caption, true);
}

void RegisterMapWindow::applySelected()
{
    std::vector<RegisterMapTools::MapWrite> writes;
    // Ticked rows are collected in list order, which is register order from FieldDifferences. A
    // null field makes a whole-register write.
    for (int i = 0; i < m_differences->topLevelItemCount() && i < static_cast<int>(m_shown.size()); ++i) {
        if (m_differences->topLevelItem(i)->checkState(0) != Qt::Checked)
            continue;
        const FieldDifference& d = m_shown[i];
        writes.push_back({d.field, d.address, d.otherValue});
    }
    if (writes.empty())
        return;
    // All the writes form one undo step. A failed write stops the rest, and the recomputed list
    // below still shows what was not applied.
    m_tools->writeAll(std::move(writes));
    // What is left to apply: the differences against the image as the writes left it.
    compareWith(m_other, m_otherCaption);
}

void RegisterMapWindow::saveSnapshot()
{
    // Does nothing when the host gives no snapshot handler.
    if (m_tools->host().saveSnapshot)
        m_tools->host().saveSnapshot();
}
