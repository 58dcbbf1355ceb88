#pragma once
// A captioned group of radio buttons offering one item index (-1 for none).
// The click signal follows the radio group rule: a user's choice of another
// button, or a program change to another index in range; nothing else.
#include <QGroupBox>
#include <QList>

class QButtonGroup;
class QMenuBar;
class QRadioButton;

// Makes the checkable items of each submenu that share a "GroupIndex" property
// one exclusive radio group, drawn with radio marks. A click on the checked item
// keeps its mark and still triggers the item, so its handler runs again.
void GroupRadioMenuItems(QMenuBar* menuBar);

class RadioGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit RadioGroup(QWidget* parent = nullptr);

    // Takes the radio buttons placed inside the group, in creation order, as its
    // items. Called once after the form is set up.
    void collectButtons();

    int itemIndex() const;
    void setItemIndex(int index);
    int count() const;
    QRadioButton* button(int index) const;

signals:
    void clicked(RadioGroup* sender);

private:
    QButtonGroup* m_group;
    QList<QRadioButton*> m_buttons;
    bool m_settingFromProgram = false;
};
