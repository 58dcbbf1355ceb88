/*
 * Gives a group box of radio buttons an item index: collectButtons numbers its direct child radio
 * buttons 0, 1, 2 as ids in an exclusive QButtonGroup, itemIndex reads the checked id, and
 * setItemIndex checks or clears buttons. The flag set during setItemIndex keeps the group's toggle
 * signal from emitting clicked, so a program change emits at most once, from setItemIndex itself.
 * GroupRadioMenuItems separately makes exclusive action groups of checkable menu items, per menu
 * and per GroupIndex.
 */
#include "mainwindow/RadioGroup.h"

#include <QAction>
#include <QActionGroup>
#include <QButtonGroup>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>

RadioGroup::RadioGroup(QWidget* parent) : QGroupBox(parent), m_group(new QButtonGroup(this)) {}

void RadioGroup::collectButtons()
{
    for (QRadioButton* button : findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly)) {
        if (m_buttons.contains(button))
            continue;
        // Each id equals the button's position in the list, so checkedId and button(index) agree.
        m_group->addButton(button, static_cast<int>(m_buttons.size()));
        m_buttons.append(button);
    }
    // A user's choice of another button; program changes are reported by setItemIndex.
    connect(m_group, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        // A change fires once for the unchecked button and once for the checked one; only the
        // checked one emits.
        if (checked && !m_settingFromProgram)
            emit clicked(this);
    });
}

int RadioGroup::itemIndex() const { return m_group->checkedId(); }

int RadioGroup::count() const { return static_cast<int>(m_buttons.size()); }

QRadioButton* RadioGroup::button(int index) const
{
    return index >= 0 && index < m_buttons.size() ? m_buttons[index] : nullptr;
}

void RadioGroup::setItemIndex(int index)
{
    const int before = itemIndex();
    m_settingFromProgram = true;
    // An index out of range, -1 included, clears the selection and never emits.
    if (index >= 0 && index < count()) {
        m_buttons[index]->setChecked(true);
    } else if (QAbstractButton* checked = m_group->checkedButton()) {
        // No button selected: an exclusive group cannot uncheck its last button.
        m_group->setExclusive(false);
        checked->setChecked(false);
        m_group->setExclusive(true);
    }
    m_settingFromProgram = false;
    // Example: setting 1 while button 1 is checked emits nothing.
    if (index >= 0 && index < count() && index != before)
        emit clicked(this);
}

void GroupRadioMenuItems(QMenuBar* menuBar)
{
    for (QMenu* menu : menuBar->findChildren<QMenu*>()) {
        // Groups are keyed per menu, so one GroupIndex in two menus makes two groups.
        QMap<int, QActionGroup*> groups;
        for (QAction* item : menu->actions()) {
            const QVariant index = item->property("GroupIndex");
            if (!item->isCheckable() || !index.isValid())
                continue;
            QActionGroup*& group = groups[index.toInt()];
            if (!group) {
                // Exclusive: the checked item stays checked when clicked, and triggers.
                group = new QActionGroup(menu);
                group->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
            }
            group->addAction(item);
        }
    }
}
