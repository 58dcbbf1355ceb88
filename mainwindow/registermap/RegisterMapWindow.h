#pragma once
// The "Register map" window: every codec register and the receiver's words with
// their fields, live; a search box; edits in place; "Read all" against the board;
// "Compare with file..." with "Apply selected"; "Save snapshot...".
#include "core/BoardSession.h"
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

protected:
    // The search box lets the register stack have Ctrl+Z and Ctrl+Shift+Z; an open
    // cell editor keeps them (an edit being typed in).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showDifferences(const std::vector<FieldDifference>& differences, const QString& caption, bool applicable);
    // The comparison shown again against the image as it is now (after an undo, a redo, an apply).
    void followComparison();
    void boardChanged(int address, int newValue, evm::ChangeOrigin origin);
    // An undo or redo key that the window's register stack takes, whatever widget has the keyboard.
    bool isUndoKey(const QEvent* event) const;
    // What the comparison pane shows: nothing yet, the board (Read all), or a file.
    enum class Comparison { None, Board, File };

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
    Comparison m_comparison = Comparison::None;
    // The file's values, or the board's as last read and written since.
    evm::RegisterValues m_other;
    QString m_otherCaption;
    bool m_takingOver = false;
    bool m_followQueued = false;
};
