// The field binder on forms of the tests' own: a control named after a map field
// is bound to that field and nothing else is needed; and the window's list texts
// are the register map's item texts.
#include "core/BoardSession.h"
#include "core/Fields.h"
#include "mainwindow/FieldBinder.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/RadioGroup.h"
#include "support/RecordingModalUi.h"
#include "support/UserActions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// A session with no board whose writes land in the image only.
class ImageOnlySession : public evm::BoardSession {
public:
    ImageOnlySession()
    {
        resetMasks();
        setHandle(1);  // writes go through the write path, suppressed before the board
        setWritesSuppressed(true);
    }
    ~ImageOnlySession() override { setHandle(0); }
};

class FieldBinderOnATestForm : public testing::Test {
protected:
    template <typename T>
    T* add(const char* name)
    {
        auto* control = new T(&form);
        control->setObjectName(QString::fromLatin1(name));
        return control;
    }

    QWidget form;
    ImageOnlySession session;
};

}  // namespace

// Adding a bound field takes a map row and a control of its name: here, the
// control alone on a form of its own is found, shown and written.
TEST_F(FieldBinderOnATestForm, AControlNamedAfterAMapFieldIsBoundToIt)
{
    QCheckBox* mute = add<QCheckBox>("cSMUR");  // map: 0x43 bit 6
    add<QCheckBox>("notAField");
    FieldBinder binder(&form, &session, FieldBinder::Controls::Optional);
    ASSERT_EQ(binder.size(), 1);
    ASSERT_EQ(binder.checkBoxes().size(), 1u);
    EXPECT_EQ(binder.checkBoxes()[0]->field().id, "SMUR");

    session.setImage(0x43, 0x40 | 0x15);
    binder.refresh();
    EXPECT_TRUE(mute->isChecked());

    QSignalSpy changes(&session, &evm::BoardSession::registerChanged);
    mute->click();
    EXPECT_EQ(session.image(0x43), 0x15) << "the bit alone cleared, through the codec";
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0][0].toInt(), 0x43);
}

TEST_F(FieldBinderOnATestForm, EachKindOfControlShowsAndWritesItsField)
{
    auto* list = add<QComboBox>("cbDFQ");  // 0x47 bits 1-0
    list->addItems({"a", "b", "c", "d"});
    auto* track = add<QSlider>("PG3TrackBar");  // 0x4F, position = code - 12
    track->setRange(-12, 30);
    auto* edit = add<QLineEdit>("PG3Edit");
    auto* group = add<RadioGroup>("rgSDAS");  // 0x5F bit 7
    for (int i = 0; i < 2; ++i)
        new QRadioButton(group);
    FieldBinder binder(&form, &session, FieldBinder::Controls::Optional);
    ASSERT_EQ(binder.size(), 3);

    session.setImage(0x47, 0xF2);
    session.setImage(0x4F, 0x40 | 20);
    session.setImage(0x5F, 0x80);
    binder.refresh();
    EXPECT_EQ(list->currentIndex(), 2);
    EXPECT_EQ(track->value(), 8);
    EXPECT_EQ(edit->text(), "8");
    EXPECT_EQ(group->itemIndex(), 1);

    chooseItem(list, 1);
    EXPECT_EQ(session.image(0x47), (0xF2 & ~0x03 & session.mask(0x47)) | 1);
    track->setValue(-2);
    EXPECT_EQ(session.image(0x4F) & 0x3F, 10);
    EXPECT_EQ(edit->text(), "-2");
    group->button(0)->click();
    EXPECT_EQ(session.image(0x5F) & 0x80, 0);
}

// One source for a list's item texts: what the window shows is what the map says
// (evmctl, the Python module and the map view print the map's texts).
TEST(ListTexts, EveryListAndRadioGroupOfTheWindowShowsItsMapItems)
{
    RecordingModalUi modal;
    MainWindow window(&modal);
    int compared = 0;
    for (const evm::FieldInfo& f : evm::AllFields()) {
        const QStringList& items = f.layout->items;
        if (items.isEmpty())
            continue;
        SCOPED_TRACE(f.control().toStdString());
        QWidget* control = window.findChild<QWidget*>(f.control());
        ASSERT_NE(control, nullptr);
        QStringList shown;
        if (auto* list = qobject_cast<QComboBox*>(control)) {
            for (int i = 0; i < list->count(); ++i)
                shown << list->itemText(i);
        } else if (auto* group = qobject_cast<RadioGroup*>(control)) {
            for (int i = 0; i < group->count(); ++i)
                shown << group->button(i)->text();
        } else {
            ADD_FAILURE() << "items on a control that shows none";
        }
        EXPECT_EQ(shown.join(QLatin1Char('|')).toStdString(), items.join(QLatin1Char('|')).toStdString());
        ++compared;
    }
    EXPECT_GE(compared, 44);  // 38 lists, 2 radio groups, 2 coded lists, 2 split lists
}
