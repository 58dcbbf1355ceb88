#pragma once
// The register map as a tree a view can show: every codec register of the image
// (0x40..0x7E) with its fields, and the receiver's two control words with theirs.
// It follows the session's change signals and repaints only the rows whose value
// changed. Edits do not change the model: they are handed to the owner (the
// register map window), which writes them through the window's usual path.
#include "codec/ReceiverWords.h"
#include "core/BoardSession.h"
#include "core/Fields.h"

#include <QAbstractItemModel>
#include <QSortFilterProxyModel>
#include <optional>
#include <utility>
#include <vector>

// A receiver field as the window's menu offers it: its title and its items (tag, text).
struct ReceiverFieldView {
    evm::ReceiverField field = evm::ReceiverField::PllSck;
    QString name;
    std::vector<std::pair<int, QString>> items;
};

class RegisterMapModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { IdColumn, BitsColumn, NameColumn, ValueColumn, TextColumn, ColumnCount };

    // What a row stands for.
    struct Row {
        enum class Kind { Register, Field, ReceiverWord, ReceiverField } kind = Kind::Register;
        int address = 0;                     // the register or the receiver's sub-address
        const evm::FieldInfo* field = nullptr;
        const ReceiverFieldView* receiver = nullptr;
        int value = 0;                       // as last shown
        bool known = true;                   // a volatile field shows a value only once read
    };

    RegisterMapModel(evm::BoardSession& session, std::vector<ReceiverFieldView> receiverFields,
                     QObject* parent = nullptr);

    // The row behind an index of this model (not of a proxy).
    const Row& rowAt(const QModelIndex& index) const;
    // The index of a register's row, or of a field's row (by id).
    QModelIndex registerIndex(int address, int column = IdColumn) const;
    QModelIndex fieldIndex(const QString& id, int column = IdColumn) const;
    // Whether the row matches a search text: field id or control name, name,
    // register address ("4A", "0x4A") or one of its item texts; case ignored.
    bool matches(const QModelIndex& index, const QString& needle) const;
    // The values a read of volatile registers brought (status bits).
    void showBoardRead(int address, int registerValue);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

signals:
    // The user edited a value in place.
    void fieldEdited(const evm::FieldInfo* field, int value);
    void registerEdited(int address, int value);
    void receiverFieldEdited(evm::ReceiverField field, int tag);

private:
    struct Top {
        Row row;
        std::vector<Row> children;
    };
    int currentValue(const Row& row) const;
    QString valueText(const Row& row) const;
    QString itemText(const Row& row) const;
    void registerChanged(int address);
    void receiverWordChanged(int subAddress);
    void refreshRow(int top, int child);
    void emitValueChanged(int row, const QModelIndex& parentIndex);

    evm::BoardSession* m_session;
    std::vector<ReceiverFieldView> m_receiverFields;
    std::vector<Top> m_tops;
    // For each image register, the field rows (top, child) whose value it feeds.
    std::vector<std::vector<std::pair<int, int>>> m_readers;
};

// Filters the map by a search text; a matching register shows all its fields,
// a matching field shows its register.
class RegisterMapFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit RegisterMapFilter(QObject* parent = nullptr);
    void setSearchText(const QString& text);
    QString searchText() const { return m_needle; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    QString m_needle;
};
