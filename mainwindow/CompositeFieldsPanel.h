#pragma once
// The lists whose items are not their field's value: the coded lists (cbCMS,
// cbHPF: one-hot and skipped codes) and the two split lists (cbPG1, cbPG2) that
// share two registers and rewrite both whole on every choice.
#include "mainwindow/WindowParts.h"

#include <QObject>
#include <utility>
#include <vector>

class QComboBox;
namespace evm {
struct FieldInfo;
}

class CompositeFieldsPanel : public QObject {
    Q_OBJECT
public:
    CompositeFieldsPanel(const WindowParts& parts, QObject* parent);
    // The split lists from the image (the coded lists keep what the user chose).
    void refresh();

private:
    void codedListChanged(QComboBox* list);
    void splitListChanged();

    WindowParts m_parts;
    // The split lists with their fields, found once.
    std::vector<std::pair<QComboBox*, const evm::FieldInfo*>> m_splitLists;
};
