#pragma once
// What a user does to a control, as the toolkit delivers it.
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <stdexcept>

// A user's choice of item `index` in a drop-down list.
inline void chooseItem(QComboBox* list, int index)
{
    list->setCurrentIndex(index);
    emit list->activated(index);
}

inline void chooseItem(QComboBox* list, const QString& text)
{
    const int index = list->findText(text);
    if (index < 0)
        throw std::runtime_error("no item " + text.toStdString());
    chooseItem(list, index);
}

// Types `text` over the edit's contents and presses Enter.
inline void typeAndEnter(QLineEdit* edit, const QString& text)
{
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}
