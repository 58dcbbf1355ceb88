/*
 * Builds a two-level tree for a view: one top row per image register in address order, then one
 * top row per receiver control word, each holding rows for its fields. An index's internal id
 * encodes its depth, 0 for a top row and top+1 for a child, so parent() and rowAt find a row
 * without searching. The constructor also builds m_readers, which maps each image register to the
 * field rows whose value it feeds. A registerChanged then refreshes only the register row and
 * those readers, and refreshRow emits dataChanged only when the recomputed value differs from the
 * one last shown. setData turns edits into signals and never changes a row itself; a row moves
 * only when the session reports the change.
 */
#include "mainwindow/registermap/RegisterMapModel.h"

#include "core/FieldSearch.h"
#include "text/NumberText.h"

#include <algorithm>

namespace {

using Kind = RegisterMapModel::Row::Kind;

QString hexAddress(int address) { return QStringLiteral("0x") + evm::IntToHex(address, 2); }

// "7-5" from a mask of adjacent bits.
QString bitsOfMask(unsigned mask)
{
    // Finds the lowest set bit below 16, then extends upward while bits stay set. Mask 0xE0 gives
    // low 5 and high 7, so the text is "7-5"; mask 0x08 gives "3".
    int low = 0;
    while (low < 16 && !(mask & (1u << low)))
        ++low;
    int high = low;
    while (high + 1 < 16 && (mask & (1u << (high + 1))))
        ++high;
    return high == low ? QString::number(low) : QStringLiteral("%1-%2").arg(high).arg(low);
}

unsigned receiverMask(evm::ReceiverField field)
{
    // The field runs from its shift up to the next bit the word keeps.
    const evm::ReceiverFieldLayout layout = evm::LayoutOf(field);
    // The field's bits are every bit the keep mask leaves out, cut to 16 bits: a keep mask of
    // 0xFF8F gives 0x0070.
    return static_cast<uint16_t>(~layout.keepMask);
}

int receiverValue(evm::ReceiverField field, int word)
{
    const evm::ReceiverFieldLayout layout = evm::LayoutOf(field);
    // With that 0x0070 mask and shift 4, word 0x0035 is masked to 0x0030 and yields 3.
    return static_cast<int>((static_cast<unsigned>(word) & receiverMask(field)) >> layout.shift);
}

}  // namespace

RegisterMapModel::RegisterMapModel(evm::BoardSession& session, std::vector<ReceiverFieldView> receiverFields,
                                   QObject* parent)
    : QAbstractItemModel(parent), m_session(&session), m_receiverFields(std::move(receiverFields)),
      m_readers(evm::ImageRegisterCount)
{
    // Top row i stands for register FirstImageRegister + i. registerChanged, showBoardRead and
    // m_readers all rely on this to get a row by subtraction.
    m_tops.resize(evm::ImageRegisterCount);
    for (int i = 0; i < evm::ImageRegisterCount; ++i) {
        m_tops[i].row.kind = Kind::Register;
        m_tops[i].row.address = evm::FirstImageRegister + i;
    }
    for (const evm::FieldInfo& f : evm::AllFields()) {
        // Each field goes under its own register's top row, so f.reg() must lie within the image
        // range.
        const int top = f.reg() - evm::FirstImageRegister;
        Row row;
        row.kind = Kind::Field;
        row.address = f.reg();
        row.field = &f;
        // A volatile field starts unknown and shows "read when asked" until showBoardRead supplies
        // a value.
        row.known = !f.readsBoard;
        // The index is taken before the push, so it is the new row's position among its register's
        // children.
        const int child = static_cast<int>(m_tops[top].children.size());
        m_tops[top].children.push_back(row);
        // A field's value can depend on several registers and on its partner's registers. Each of
        // them lists the row as a reader, so a change to any one refreshes it.
        std::vector<int> feeds = f.registers;
        if (f.partner)
            feeds.insert(feeds.end(), f.partner->registers.begin(), f.partner->registers.end());
        for (int address : feeds) {
            if (evm::BoardSession::inImage(address)) {
                auto& list = m_readers[address - evm::FirstImageRegister];
                // Skips a pair already listed, so a register named twice in feeds refreshes the
                // row only once.
                if (std::find(list.begin(), list.end(), std::make_pair(top, child)) == list.end())
                    list.emplace_back(top, child);
            }
        }
    }
    // The receiver word rows are appended after the image registers, so their top indices start at
    // ImageRegisterCount. receiverWordChanged searches only from there.
    for (int sub : {evm::ReceiverClockSubAddress, evm::ReceiverFormatSubAddress}) {
        Top t;
        t.row.kind = Kind::ReceiverWord;
        t.row.address = sub;
        // Only the fields whose layout names this sub-address go under this word. Each row keeps a
        // pointer into m_receiverFields, which the shown code does not resize after construction.
        for (const ReceiverFieldView& view : m_receiverFields) {
            if (evm::LayoutOf(view.field).subAddress != sub)
                continue;
            Row row;
            row.kind = Kind::ReceiverField;
            row.address = sub;
            row.receiver = &view;
            t.children.push_back(row);
        }
        m_tops.push_back(std::move(t));
    }
    // Values are filled only once every row exists, because each row is computed on its own from
    // the session.
    for (Top& t : m_tops) {
        t.row.value = currentValue(t.row);
        for (Row& r : t.children)
            r.value = currentValue(r);
    }
    // The signals' old and new values are ignored; each affected row is recomputed from the
    // session instead.
    connect(&session, &evm::BoardSession::registerChanged, this,
            [this](int address, int, int, evm::ChangeOrigin) { registerChanged(address); });
    connect(&session, &evm::BoardSession::receiverWordChanged, this,
            [this](int sub, int, int, evm::ChangeOrigin) { receiverWordChanged(sub); });
}

int RegisterMapModel::currentValue(const Row& row) const
{
    const evm::BoardSession& s = *m_session;
    // Any sub-address other than the clock word's reads the format word.
    auto word = [&s](int sub) {
        return sub == evm::ReceiverClockSubAddress ? s.receiverClockWord() : s.receiverFormatWord();
    };
    switch (row.kind) {
    case Kind::Register: return s.image(row.address);
    case Kind::ReceiverWord: return word(row.address);
    case Kind::ReceiverField: return receiverValue(row.receiver->field, word(row.address));
    case Kind::Field:
        // A volatile field keeps its last shown value, so refreshRow sees no change here and only
        // showBoardRead moves it.
        if (row.field->readsBoard)
            return row.value;
        // Registers outside the image read as 0 when the field is decoded.
        return evm::FieldCodec::value(*row.field, [&s](int address) {
            return evm::BoardSession::inImage(address) ? s.image(address) : 0;
        });
    }
    return 0;
}

void RegisterMapModel::refreshRow(int top, int child)
{
    // A child of -1 means the top row itself.
    Row& row = child < 0 ? m_tops[top].row : m_tops[top].children[child];
    const int now = currentValue(row);
    // An unchanged value emits nothing, so a register write repaints only the rows it actually
    // changed.
    if (now == row.value)
        return;
    row.value = now;
    // A child's index needs its parent, which is the top row in column 0.
    const QModelIndex parentIndex = child < 0 ? QModelIndex() : index(top, 0);
    emitValueChanged(child < 0 ? top : child, parentIndex);
}

void RegisterMapModel::emitValueChanged(int row, const QModelIndex& parentIndex)
{
    // One cell at a time: a view repaints a single changed cell, but its whole viewport for a range.
    emit dataChanged(index(row, ValueColumn, parentIndex), index(row, ValueColumn, parentIndex));
    // The value and meaning columns are the only ones derived from row.value; id, bits and name
    // never change.
    emit dataChanged(index(row, TextColumn, parentIndex), index(row, TextColumn, parentIndex));
}

void RegisterMapModel::registerChanged(int address)
{
    // Registers outside the image have no row to refresh.
    if (!evm::BoardSession::inImage(address))
        return;
    const int top = address - evm::FirstImageRegister;
    refreshRow(top, -1);
    // Readers may sit under other registers, for example a field whose partner reads this
    // register, so each pair carries its own top.
    for (const auto& [t, c] : m_readers[top])
        refreshRow(t, c);
}

void RegisterMapModel::receiverWordChanged(int subAddress)
{
    // Only receiver word rows are scanned; each top whose sub-address matches is refreshed with
    // all its fields.
    for (int top = evm::ImageRegisterCount; top < static_cast<int>(m_tops.size()); ++top) {
        if (m_tops[top].row.address != subAddress)
            continue;
        refreshRow(top, -1);
        for (int c = 0; c < static_cast<int>(m_tops[top].children.size()); ++c)
            refreshRow(top, c);
    }
}

void RegisterMapModel::showBoardRead(int address, int registerValue)
{
    if (!evm::BoardSession::inImage(address))
        return;
    const int top = address - evm::FirstImageRegister;
    // Every child of an image register is a Field row, so row.field is set for each of them.
    for (int c = 0; c < static_cast<int>(m_tops[top].children.size()); ++c) {
        Row& row = m_tops[top].children[c];
        if (!row.field->readsBoard)
            continue;
        // The decoder gets registerValue for whatever address it asks, so the fields are decoded
        // from this one read byte.
        const int now = evm::FieldCodec::value(*row.field, [registerValue](int) { return registerValue; });
        // A field read for the first time always emits, even when its value equals the placeholder
        // 0, because the view must switch from "read when asked" to a value.
        if (row.known && now == row.value)
            continue;
        row.known = true;
        row.value = now;
        emitValueChanged(c, index(top, 0));
    }
}

const RegisterMapModel::Row& RegisterMapModel::rowAt(const QModelIndex& index) const
{
    const quintptr parentTop = index.internalId();
    // Internal id 0 marks a top row; otherwise the id minus one is the parent's top index.
    if (parentTop == 0)
        return m_tops[index.row()].row;
    return m_tops[parentTop - 1].children[index.row()];
}

QModelIndex RegisterMapModel::registerIndex(int address, int column) const
{
    // The first match in top order wins, so image registers are found before receiver words with
    // the same number.
    for (int top = 0; top < static_cast<int>(m_tops.size()); ++top) {
        if (m_tops[top].row.address == address)
            return index(top, column);
    }
    return QModelIndex();
}

QModelIndex RegisterMapModel::fieldIndex(const QString& id, int column) const
{
    for (int top = 0; top < static_cast<int>(m_tops.size()); ++top) {
        const auto& children = m_tops[top].children;
        for (int c = 0; c < static_cast<int>(children.size()); ++c) {
            const Row& r = children[c];
            // Field rows match on the field id and receiver rows on the control name, case
            // ignored. The first match in tree order wins.
            const QString name = r.field ? r.field->id : r.receiver->name;
            if (name.compare(id, Qt::CaseInsensitive) == 0)
                return index(c, column, index(top, 0));
        }
    }
    return QModelIndex();
}

QModelIndex RegisterMapModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column < 0 || column >= ColumnCount || row < 0)
        return QModelIndex();
    if (!parent.isValid())
        return row < static_cast<int>(m_tops.size()) ? createIndex(row, column, quintptr(0)) : QModelIndex();
    // A child's internal id is non-zero, so children never have children and the tree stays two
    // levels deep.
    if (parent.internalId() != 0)
        return QModelIndex();
    const int top = parent.row();
    if (row >= static_cast<int>(m_tops[top].children.size()))
        return QModelIndex();
    // Storing top+1 keeps 0 free to mark top rows.
    return createIndex(row, column, quintptr(top + 1));
}

QModelIndex RegisterMapModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == 0)
        return QModelIndex();
    // The parent is always column 0, the same index that rowCount and index() use for children.
    return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr(0));
}

int RegisterMapModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return static_cast<int>(m_tops.size());
    // Only column 0 of a top row has children, matching the parent index built in refreshRow and
    // fieldIndex.
    if (parent.internalId() != 0 || parent.column() != 0)
        return 0;
    return static_cast<int>(m_tops[parent.row()].children.size());
}

int RegisterMapModel::columnCount(const QModelIndex&) const { return ColumnCount; }

QString RegisterMapModel::itemText(const Row& row) const
{
    switch (row.kind) {
    case Kind::Field: return row.known ? evm::FieldCodec::text(*row.field, row.value) : QStringLiteral("read when asked");
    case Kind::ReceiverField:
        // Shows the text of the item whose tag equals the value, or nothing when no item carries
        // that tag.
        for (const auto& [tag, text] : row.receiver->items) {
            if (tag == row.value)
                return text;
        }
        return QString();
    default: return QString();
    }
}

QString RegisterMapModel::valueText(const Row& row) const
{
    switch (row.kind) {
    // A register's value is shown as two hex digits.
    case Kind::Register: return hexAddress(row.value);
    case Kind::ReceiverWord: return QStringLiteral("0x") + evm::IntToHex(row.value, 4);
    case Kind::Field:
        if (!row.known)
            return QString();
        // A coefficient pair is a 16-bit word, so it gets four hex digits instead of a decimal
        // number.
        if (row.field->type == evm::FieldType::CoefficientPair)
            return QStringLiteral("0x") + evm::IntToHex(row.value, 4);
        return QString::number(row.value);
    case Kind::ReceiverField: return QString::number(row.value);
    }
    return QString();
}

QVariant RegisterMapModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const Row& row = rowAt(index);
    // Writable bit fields are shown as a check box, so their value column returns no display text
    // (see ValueColumn below).
    const bool isBit = row.kind == Kind::Field && row.field->writable &&
                       (row.field->type == evm::FieldType::Bit || row.field->type == evm::FieldType::UpdateBit);
    if (role == Qt::CheckStateRole && index.column() == ValueColumn && isBit)
        return row.value ? Qt::Checked : Qt::Unchecked;
    // The edit role hands an editor the raw integer rather than the shown text.
    if (role == Qt::EditRole && index.column() == ValueColumn)
        return row.value;
    // The tooltip is returned for every column of a volatile field.
    if (role == Qt::ToolTipRole && row.kind == Kind::Field && row.field->readsBoard)
        return QStringLiteral("Volatile: reading it may change the chip; read only when asked");
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (index.column()) {
    case IdColumn:
        switch (row.kind) {
        case Kind::Register:
        case Kind::ReceiverWord: return hexAddress(row.address);
        case Kind::Field: return row.field->id;
        case Kind::ReceiverField: return row.receiver->name;
        }
        break;
    case BitsColumn:
        switch (row.kind) {
        case Kind::Register: return QStringLiteral("7-0");
        case Kind::ReceiverWord: return QStringLiteral("15-0");
        case Kind::Field:
            return row.field->type == evm::FieldType::CoefficientPair ? QStringLiteral("15-0")
                                                                      : row.field->layout->bitsText();
        case Kind::ReceiverField: return bitsOfMask(receiverMask(row.receiver->field));
        }
        break;
    case NameColumn:
        switch (row.kind) {
        case Kind::Register: return QString();
        case Kind::ReceiverWord:
            return row.address == evm::ReceiverClockSubAddress ? QStringLiteral("LC89052T › clock word")
                                                               : QStringLiteral("LC89052T › format word");
        case Kind::Field: return row.field->readsBoard ? row.field->name() + QStringLiteral(" (volatile)") : row.field->name();
        case Kind::ReceiverField: return QStringLiteral("LC89052T › ") + row.receiver->name;
        }
        break;
    case ValueColumn: return isBit ? QVariant() : QVariant(valueText(row));
    case TextColumn: return itemText(row);
    }
    return QVariant();
}

QVariant RegisterMapModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case IdColumn: return QStringLiteral("Register / field");
    case BitsColumn: return QStringLiteral("Bits");
    case NameColumn: return QStringLiteral("Name");
    case ValueColumn: return QStringLiteral("Value");
    case TextColumn: return QStringLiteral("Meaning");
    }
    return QVariant();
}

Qt::ItemFlags RegisterMapModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Only the value column is ever editable or checkable.
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() != ValueColumn)
        return f;
    const Row& row = rowAt(index);
    switch (row.kind) {
    case Kind::Register: return f | Qt::ItemIsEditable;
    // A receiver word itself cannot be edited; its fields can.
    case Kind::ReceiverWord: return f;
    case Kind::ReceiverField: return f | Qt::ItemIsEditable;
    case Kind::Field:
        if (!row.field->writable)
            return f;
        if (row.field->type == evm::FieldType::Bit || row.field->type == evm::FieldType::UpdateBit)
            return f | Qt::ItemIsUserCheckable;
        return f | Qt::ItemIsEditable;
    }
    return f;
}

bool RegisterMapModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() != ValueColumn)
        return false;
    const Row& row = rowAt(index);
    // A check box change is sent as 1 or 0. The row waits for the session to report the write.
    if (role == Qt::CheckStateRole && row.kind == Kind::Field) {
        emit fieldEdited(row.field, value.toInt() == Qt::Checked ? 1 : 0);
        return true;
    }
    if (role != Qt::EditRole)
        return false;
    bool ok = false;
    const int v = value.toInt(&ok);
    // Text that is no integer is refused and no signal is sent.
    if (!ok)
        return false;
    switch (row.kind) {
    // A register takes one byte: an entry of 0x1FF is sent as 0xFF.
    case Kind::Register: emit registerEdited(row.address, v & 0xFF); return true;
    case Kind::Field: emit fieldEdited(row.field, v); return true;
    case Kind::ReceiverField: emit receiverFieldEdited(row.receiver->field, v); return true;
    case Kind::ReceiverWord: return false;
    }
    return false;
}

bool RegisterMapModel::matches(const QModelIndex& index, const QString& needle) const
{
    // An empty search shows every row.
    if (needle.isEmpty())
        return true;
    const Row& row = rowAt(index);
    auto has = [&needle](const QString& text) { return text.contains(needle, Qt::CaseInsensitive); };
    // Register and receiver word rows match only their exact hex address, with or without "0x":
    // "0x4a" finds 0x4A, but "4" finds nothing.
    if (row.kind == Kind::Register || row.kind == Kind::ReceiverWord) {
        const QString hex = evm::IntToHex(row.address, 2);
        QString n = needle.trimmed();
        if (n.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive))
            n = n.mid(2);
        // A needle of just "0x" is empty after the prefix and matches nothing.
        return !n.isEmpty() && hex.compare(n, Qt::CaseInsensitive) == 0;
    }
    if (row.kind == Kind::ReceiverField) {
        QStringList texts{row.receiver->name};
        for (const auto& item : row.receiver->items)
            texts << item.second;
        return evm::SearchFinds(needle, texts);
    }
    const evm::FieldInfo& f = *row.field;
    if (evm::FieldMatchesSearch(f, needle))
        return true;
    // A field also matches on its decoded value text, but only once that value is known.
    return row.known && has(evm::FieldCodec::text(f, row.value));
}

RegisterMapFilter::RegisterMapFilter(QObject* parent) : QSortFilterProxyModel(parent)
{
    // Recursive filtering keeps a register whose field matches. Auto-accepting child rows shows
    // all fields of a register that matches.
    setRecursiveFilteringEnabled(true);
    setAutoAcceptChildRows(true);
}

void RegisterMapFilter::setSearchText(const QString& text)
{
    m_needle = text.trimmed();
    // Re-runs filterAcceptsRow on every row with the new needle.
    invalidateFilter();
}

bool RegisterMapFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    // The cast holds only while the source model is a RegisterMapModel.
    auto* model = static_cast<const RegisterMapModel*>(sourceModel());
    // Matching uses column 0, since a row's match does not depend on the column.
    return model->matches(model->index(sourceRow, 0, sourceParent), m_needle);
}
