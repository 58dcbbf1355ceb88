#pragma once
// The "Register map" window: every codec register and the receiver's words with
// their fields, live; a search box; edits in place; "Read all" against the board;
// "Compare with file..." with "Apply selected"; "Save snapshot...".
#include "core/Fields.h"
#include "core/RegisterValues.h"

#include <QString>
#include <QWidget>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;
class QTreeWidget;
class RegisterMapFilter;
class RegisterMapModel;
class RegisterMapTools;

// One difference between the image and another set of register values: a field,
// or a whole register where no field covers it.
struct FieldDifference {
    const evm::FieldInfo* field = nullptr;
    int address = 0;
    int imageValue = 0;
    int otherValue = 0;
};

// The fields (and the registers without fields) whose value in `other` differs
// from the image's. Registers `other` lacks count as the image's; fields read from
// the board (status) are left out.
std::vector<FieldDifference> FieldDifferences(const evm::RegisterReader& image, const evm::RegisterValues& other);

class RegisterMapWindow : public QWidget {
    Q_OBJECT
public:
    RegisterMapWindow(RegisterMapTools& tools, QWidget* parent = nullptr);

    RegisterMapModel* model() const { return m_model; }
    RegisterMapFilter* filter() const { return m_filter; }
    QTreeView* tree() const { return m_tree; }
    QLineEdit* searchEdit() const { return m_search; }
    QTreeWidget* differenceList() const { return m_differences; }
    QPushButton* applyButton() const { return m_apply; }
    QCheckBox* volatileCheck() const { return m_volatile; }

    // The buttons' actions.
    void readAll();
    void compareWithFile();
    void compareWith(const evm::RegisterValues& other, const QString& caption);
    void applySelected();
    void saveSnapshot();

private:
    void showDifferences(const std::vector<FieldDifference>& differences, const QString& caption, bool applicable);

    RegisterMapTools* m_tools;
    RegisterMapModel* m_model;
    RegisterMapFilter* m_filter;
    QTreeView* m_tree;
    QLineEdit* m_search;
    QCheckBox* m_volatile;
    QLabel* m_differenceCaption;
    QTreeWidget* m_differences;
    QPushButton* m_apply;
    std::vector<FieldDifference> m_shown;
    evm::RegisterValues m_other;
    QString m_otherCaption;
};
