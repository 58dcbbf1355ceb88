// How the window behaves as a desktop program: dialogs, menus, image buttons,
// disabled looks, slider keys and the wheel, the command line and the
// configuration the toolkit would keep.
#include <QtTest/qtestspontaneevent.h>

#include <QActionGroup>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QProxyStyle>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QStyleOptionMenuItem>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>
#include <functional>
#include <memory>

#include "mainwindow/ImageButton.h"
#include "mainwindow/ModalUi.h"
#include "mainwindow/Prop.h"
#include "support/ChildRun.h"
#include "support/FormFixture.h"
#include "support/UserActions.h"

// The PrintTo overloads sit in Qt's namespace so that googletest finds them by argument-dependent
// lookup when it prints a failed QString or QStringList comparison.
QT_BEGIN_NAMESPACE
// Readable failures.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
// A list prints as its items joined by '|' inside brackets.
inline void PrintTo(const QStringList& list, std::ostream* out)
{
    *out << '[' << list.join("|").toStdString() << ']';
}
QT_END_NAMESPACE

namespace {

// ---- file dialogs, driven as a user would while they are up ----

QFileDialog* openFileDialog()
{
    // Returns the first visible top-level file dialog, or null while none is shown.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) return dialog;
    }
    return nullptr;
}

// Once the dialog is up, `act` runs on it. Whatever `act` leaves open (a
// toolkit warning, the dialog itself) is closed afterwards, so no test blocks.
void whileDialogIsUp(std::function<void(QFileDialog*)> act, int turnsLeft = 100)
{
    // The zero-delay timer queues the lambda for the next turn of the event loop. That turn comes
    // inside the modal call under test, after it has begun waiting. With 100 turns left by
    // default, up to 101 looks are made before the test fails.
    QTimer::singleShot(0, [act, turnsLeft] {
        QFileDialog* dialog = openFileDialog();
        if (!dialog) {
            // Not shown yet: look again at the next turn of the event loop.
            if (turnsLeft > 0)
                whileDialogIsUp(act, turnsLeft - 1);
            else
                ADD_FAILURE() << "no file dialog came up";
            return;
        }
        // This closer is queued before act runs, so it fires only after act returns and the loop
        // turns again. It first rejects any message box the dialog raised and then the dialog. The
        // QPointer lets it do nothing once the dialog object is gone.
        QTimer::singleShot(0, [left = QPointer<QFileDialog>(dialog)] {
            if (!left) return;
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->reject();
            if (left) left->reject();
        });
        act(dialog);
    });
}

void typeName(QFileDialog* dialog, const QString& name)
{
    // The ASSERT returns from this helper only, so the caller's act goes on with the name untyped.
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    edit->setText(name);
}

QStringList filterEntries(QFileDialog* dialog)
{
    QStringList entries;
    // Yields an empty list when the dialog has no type combo.
    if (auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
        for (int i = 0; i < combo->count(); ++i) entries << combo->itemText(i);
    }
    return entries;
}

void chooseFilter(QFileDialog* dialog, int index)
{
    // Each key press moves the combo one step toward the index; for example, from 0 to 1 takes one
    // Down press.
    auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    ASSERT_NE(combo, nullptr);
    // With the keyboard, as a user does, so every notification of a choice is sent.
    while (combo->currentIndex() != index)
        QTest::keyClick(combo, combo->currentIndex() < index ? Qt::Key_Down : Qt::Key_Up);
}

// Names that the dialog's list shows under the chosen filter.
QStringList listedAmong(QFileDialog* dialog, const QStringList& names)
{
    // A name counts as listed when it matches one of the model's name filters. Without a model,
    // nothing is listed.
    auto* model = dialog->findChild<QFileSystemModel*>();
    QStringList listed;
    for (const QString& name : names) {
        if (model && QDir::match(model->nameFilters(), name)) listed << name;
    }
    return listed;
}

// Records dialogs and messages, but shows the real file dialogs.
class RealFileDialogs : public RecordingModalUi {
public:
    // Both overrides go through WidgetModalUi so that the real dialog is shown, while messages are
    // still recorded by the base class.
    QString openFileName(QWidget* owner, const QString& filter, const QString& suffix) override
    {
        return WidgetModalUi().openFileName(owner, filter, suffix);
    }
    QString saveFileName(QWidget* owner, const QString& filter, const QString& suffix) override
    {
        return WidgetModalUi().saveFileName(owner, filter, suffix);
    }
};

}  // namespace

// Three empty files are made in a fresh folder. README has no dot, so it tests what the "All"
// filter lists. dialogs is declared before form, so it exists before the window that holds its
// address and outlives it.
class FileDialogs : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        for (const char* name : {"a.csv", "b.txt", "README"}) {
            QFile file(dir.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
    }
    QTemporaryDir dir;
    const QStringList names{"a.csv", "b.txt", "README"};
    RealFileDialogs dialogs;
    MainWindow form{&dialogs};
};

TEST_F(FileDialogs, OpenAcceptsAnyTypedNameAndTheProgramAnswersAMissingOne)
{
    struct Case {
        const char* typed;
        const char* chosen;
    };
    // A missing name is still accepted by the dialog. A typed name without a suffix gets .csv
    // while the CSV filter is chosen, and notes.txt keeps its own suffix.
    const Case cases[] = {{"missing.csv", "missing.csv"}, {"missing", "missing.csv"}, {"notes.txt", "notes.txt"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        whileDialogIsUp([&](QFileDialog* dialog) {
            dialog->setDirectory(dir.path());
            typeName(dialog, c.typed);
            static_cast<QDialog*>(dialog)->accept();
        });
        EXPECT_EQ(WidgetModalUi().openFileName(&form, "CSV (*.csv);;All Files (*)", "csv"), dir.filePath(c.chosen));
    }

    // File > Open with the real dialog: the program's own check answers.
    whileDialogIsUp([&](QFileDialog* dialog) {
        dialog->setDirectory(dir.path());
        typeName(dialog, "missing.csv");
        static_cast<QDialog*>(dialog)->accept();
    });
    // Through File > Open, the dialog returns the missing path and the program itself answers with
    // one error box.
    form.scripts().openScript();
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0].caption, "Script file error");
    EXPECT_EQ(dialogs.messages[0].text, "File not exist.");
}

TEST_F(FileDialogs, EntriesReadAsTheirNamesAndTheSecondListsEveryFile)
{
    struct Case {
        const char* what;
        std::function<void()> run;
        QStringList entries;
    };
    // The expected entries are the filter texts as the dialog shows them, without their patterns.
    const Case cases[] = {
        {"open", [&] { form.scripts().openScript(); }, {"CSV", "All Files"}},
        {"save snapshot", [&] { form.scripts().saveRegisterSnapshot(); }, {"CSV", "All files"}},
        {"save history", [&] { form.history().save(); }, {"CSV", "All files"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList entries, csvListed, allListed;
        QString csvSuffix, allSuffix = "<unset>";
        whileDialogIsUp([&](QFileDialog* dialog) {
            dialog->setDirectory(dir.path());
            entries = filterEntries(dialog);
            csvListed = listedAmong(dialog, names);
            csvSuffix = dialog->defaultSuffix();
            // Index 1 is the second entry, the one that lists every file.
            chooseFilter(dialog, 1);
            allListed = listedAmong(dialog, names);
            allSuffix = dialog->defaultSuffix();
            dialog->reject();
        });
        // run blocks in the modal dialog until the queued act rejects it; only then are the
        // captured values checked.
        c.run();
        EXPECT_EQ(entries, c.entries);
        EXPECT_EQ(csvListed, QStringList{"a.csv"});
        EXPECT_EQ(allListed, names) << "a name without a dot is listed too";
        EXPECT_EQ(csvSuffix, "csv") << "a typed name gets .csv while CSV is selected";
        EXPECT_EQ(allSuffix, "");
    }
    // Cancelling any of the three dialogs raises no message.
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

// ---- what the toolkit would take from the command line or keep between runs ----

TEST(CommandLine, ToolkitOptionsAreNotObeyed)
{
    // The style sheet would turn every background red if the child obeyed -stylesheet. The child
    // run is expected to report no failure text.
    QTemporaryDir dir;
    QFile sheet(dir.filePath("red.qss"));
    ASSERT_TRUE(sheet.open(QIODevice::WriteOnly));
    sheet.write("* { background: red; }");
    sheet.close();
    EXPECT_EQ(RunChildTests("CommandLineChild.*",
                            {"-reverse", "-style", "windows", "-stylesheet", sheet.fileName(), "-qwindowgeometry",
                             "100x100+5+5", "-platform", "minimal"},
                            QProcessEnvironment::systemEnvironment()),
              QString());
}

// Run by CommandLine.ToolkitOptionsAreNotObeyed.
static const bool commandLineChild = RegisterChildTest("CommandLineChild", "TheApplicationSeesOnlyTheProgramName", [] {
    // Only the program name is left in the argument list, so none of the options given to the
    // child reached the toolkit.
    EXPECT_EQ(QCoreApplication::arguments().size(), 1) << QCoreApplication::arguments().join(' ').toStdString();
    EXPECT_FALSE(QGuiApplication::isRightToLeft());
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    // The child was passed -platform minimal, so a different platform name shows that the option
    // was not taken.
    EXPECT_NE(QGuiApplication::platformName(), "minimal") << "the platform comes from the environment";
});

// Config and home point at fresh folders. The config folder holds a dialog settings file that
// names lastRun as the last visited folder. After the child run, that file must be the only file
// under either folder, and its bytes must be unchanged.
TEST(Configuration, NothingIsKeptForTheNextRun)
{
    QTemporaryDir config;
    QTemporaryDir home;
    QTemporaryDir lastRun;
    // What an earlier run of the toolkit's dialog would have left: not to be read.
    const QByteArray earlier = "[FileDialog]\nlastVisited=" + QUrl::fromLocalFile(lastRun.path()).toEncoded() + "\n";
    QFile left(config.filePath("QtProject.conf"));
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.write(earlier);
    left.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", config.path());
    env.insert("HOME", home.path());
    env.insert("EVM_LAST_RUN_FOLDER", lastRun.path());
    EXPECT_EQ(RunChildTests("ConfigurationChild.*", {}, env), QString());
    // The walk includes hidden files and every subfolder, so a settings file written anywhere
    // below would be found.
    for (const QTemporaryDir* folder : {&config, &home}) {
        QStringList files;
        QDirIterator it(folder->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) files << it.next();
        const QStringList expected = folder == &config ? QStringList{left.fileName()} : QStringList();
        EXPECT_EQ(files, expected) << "nothing is written under " << folder->path().toStdString();
    }
    ASSERT_TRUE(left.open(QIODevice::ReadOnly));
    EXPECT_EQ(left.readAll(), earlier);
}

// Run by Configuration.NothingIsKeptForTheNextRun.
static const bool configurationChild = RegisterChildTest("ConfigurationChild", "TheDialogsAreUsed", [] {
    // The child opens and then saves one file each through the real dialogs. Neither dialog may
    // start in the folder named by the earlier run's settings.
    QTemporaryDir dir;
    QWidget owner;
    for (bool save : {false, true}) {
        whileDialogIsUp([&](QFileDialog* dialog) {
            EXPECT_NE(dialog->directory().absolutePath(), qEnvironmentVariable("EVM_LAST_RUN_FOLDER"))
                << "the folder of an earlier run is not read back";
            dialog->setDirectory(dir.path());
            typeName(dialog, "x.csv");
            static_cast<QDialog*>(dialog)->accept();
        });
        const QString chosen = save ? WidgetModalUi().saveFileName(&owner, "CSV (*.csv);;All files (*)", "csv")
                                    : WidgetModalUi().openFileName(&owner, "CSV (*.csv);;All Files (*)", "csv");
        EXPECT_EQ(chosen, dir.filePath("x.csv"));
    }
});

// ---- power buttons ----

TEST(PowerButtonState, LiveOnlyForARegularFile)
{
    // Each case builds a window in a fresh current folder holding power_on.csv as a file, a
    // folder, nothing, or a link. The power button is live only when the name resolves to a
    // regular file; its image is entry 0 of ImageList1 when live and entry 2 otherwise.
    struct Case {
        const char* what;
        std::function<void()> make;
        bool live;
    };
    const Case cases[] = {
        {"regular file",
         [] {
             QFile f("power_on.csv");
             f.open(QIODevice::WriteOnly);
         },
         true},
        {"folder", [] { QDir().mkdir("power_on.csv"); }, false},
        {"missing", [] {}, false},
        {"link to a file",
         [] {
             QFile f("real");
             f.open(QIODevice::WriteOnly);
             // QFile::link makes a symbolic link here, so the case checks that a link is followed
             // to its target.
             QFile::link("real", "power_on.csv");
         },
         true},
        {"link to a folder",
         [] {
             QDir().mkdir("real");
             QFile::link("real", "power_on.csv");
         },
         false},
    };
    // The window reads power_on.csv from the current folder, so each case switches into its own
    // folder. It switches back before that folder is removed at the end of the iteration.
    const QString previous = QDir::currentPath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        QDir::setCurrent(dir.path());
        c.make();
        RecordingModalUi modal;
        MainWindow form(&modal);
        EXPECT_EQ(form.ui->imgPON->isEnabled(), c.live);
        EXPECT_EQ(form.ui->imgPON->pixmap().toImage(), form.ImageList1[c.live ? 0 : 2].toImage());
        QDir::setCurrent(previous);
    }
}

// ---- radio menu items ----

namespace {

// Records how each menu item is drawn.
class MenuItemRecorder : public QProxyStyle {
public:
    // For every menu item drawn, the item's text is recorded with its check type and checked
    // state; the drawing itself is then left to the proxied style. drawn is mutable because
    // drawControl is const.
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        if (element == CE_MenuItem) {
            const auto* item = static_cast<const QStyleOptionMenuItem*>(option);
            drawn[item->text] = {item->checkType, item->checked};
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
    mutable QMap<QString, std::pair<QStyleOptionMenuItem::CheckType, bool>> drawn;
};

}  // namespace

using RadioMenus = ReadyForm;

TEST_F(RadioMenus, EachGroupIsDrawnWithRadioMarksAndTheCheckedItemStillActs)
{
    struct Case {
        const char* what;
        QMenu* menu;
        QList<QAction*> items;
        int device;  // whose calls a click makes: 6 the receiver, -1 the bus (close and init)
    };
    const Case cases[] = {
        {"Interface", ui->Interface1, {ui->IIC1, ui->SPI1}, -1},
        {"PLL SCK", ui->PLLSCK1, {ui->N256fs1, ui->N384fs1, ui->N512fs1, ui->N512fs2}, 6},
        {"XIN SCK",
         ui->XIN1,
         {ui->N112896MHz1, ui->N12288MHz1, ui->N169344MHz1, ui->N225792MHz1, ui->N24576MHz1, ui->N338688MHz1,
          ui->NoXtal},
         6},
        {"CK OUT Div.", ui->CKOUTDiv1, {ui->N111, ui->N121}, 6},
        {"Format", ui->Format1, {ui->LeftJustified1, ui->IIS1, ui->RightJustified1}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Grabbing the menu renders it off screen, so drawControl runs for each item. The style is
        // reset before the local recorder goes out of scope.
        MenuItemRecorder style;
        c.menu->setStyle(&style);
        c.menu->grab();
        c.menu->setStyle(nullptr);
        for (QAction* item : c.items) {
            ASSERT_TRUE(style.drawn.contains(item->text())) << item->text().toStdString();
            // Exclusive is the radio mark, as opposed to a check box mark or none.
            EXPECT_EQ(style.drawn[item->text()].first, QStyleOptionMenuItem::Exclusive) << item->text().toStdString();
        }

        // The checked item, clicked again: it stays checked and its handler runs.
        QAction* checked = nullptr;
        // If several items were checked, the last one would be taken; exactly one is expected.
        for (QAction* item : c.items)
            if (item->isChecked()) checked = item;
        ASSERT_NE(checked, nullptr);
        board().clearTrace();
        checked->trigger();
        EXPECT_TRUE(checked->isChecked());
        // A receiver item must send exactly one write, to device 6. A bus item must close the
        // board once and initialise it once.
        if (c.device == 6) {
            ASSERT_EQ(board().calls(SIM_CALL_WRITE).size(), 1u);
            EXPECT_EQ(board().calls(SIM_CALL_WRITE)[0].device, 6);
        } else {
            EXPECT_EQ(board().calls(SIM_CALL_CLOSE).size(), 1u);
            EXPECT_EQ(board().calls(SIM_CALL_INIT).size(), 1u);
        }

        // Every item in turn: exactly one mark, on the item clicked.
        for (QAction* item : c.items) {
            item->trigger();
            for (QAction* other : c.items) EXPECT_EQ(other->isChecked(), other == item) << other->text().toStdString();
        }
        // The item checked at the start is triggered again, so later cases see the menus as they
        // were.
        checked->trigger();
    }
}

// ---- image buttons ----

using ImageButtons = ReadyForm;

// The test covers both orders of pressing and releasing left and right. A right press alone gives
// the pressed look but no click. Any sequence that includes a left press and release clicks once,
// whichever button goes first.
TEST_F(ImageButtons, LeftPressIsTrackedOnItsOwnInAChord)
{
    struct Step {
        bool press;
        Qt::MouseButton button;
    };
    struct Case {
        const char* what;
        QList<Step> steps;
        int clicks;
    };
    const Qt::MouseButton L = Qt::LeftButton, R = Qt::RightButton;
    const Case cases[] = {
        {"left click", {{true, L}, {false, L}}, 1},
        {"right click", {{true, R}, {false, R}}, 0},
        {"left down, right down, right up, left up", {{true, L}, {true, R}, {false, R}, {false, L}}, 1},
        {"left down, right down, left up, right up", {{true, L}, {true, R}, {false, L}, {false, R}}, 1},
        {"right down, left down, right up, left up", {{true, R}, {true, L}, {false, R}, {false, L}}, 1},
        {"right down, left down, left up, right up", {{true, R}, {true, L}, {false, L}, {false, R}}, 1},
    };
    ImageButton* button = ui->imgRead;
    const QPoint inside(10, 10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QSignalSpy clicks(button, &ImageButton::clicked);
        bool pressedLookAfterFirstPress = false;
        for (int i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            if (s.press)
                QTest::mousePress(button, s.button, Qt::NoModifier, inside);
            else
                QTest::mouseRelease(button, s.button, Qt::NoModifier, inside);
            // The pressed look moves the button one pixel right and down and makes it one pixel
            // shorter than its rest geometry (96, 32, 53, 24).
            if (i == 0) pressedLookAfterFirstPress = button->geometry() == QRect(97, 33, 53, 23);
        }
        EXPECT_TRUE(pressedLookAfterFirstPress);
        EXPECT_EQ(clicks.count(), c.clicks);
        EXPECT_EQ(button->geometry(), QRect(96, 32, 53, 24)) << "at rest after the last release";
    }
}

// Each disabled button must show the top-left part of its own pixmap, cut to its size. Both images
// are converted to RGB32 so that only their pixels are compared.
TEST_F(ImageButtons, DisabledButtonShowsItsOwnBitmap)
{
    for (ImageButton* button : form->ButtonImage) {
        SCOPED_TRACE(button->objectName().toStdString());
        button->setEnabled(false);
        const QImage shown = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage bitmap = button->pixmap()
                                  .copy(0, 0, button->width(), button->height())
                                  .toImage()
                                  .convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(shown, bitmap);
        // It ignores the mouse.
        QSignalSpy clicks(button, &ImageButton::clicked);
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        EXPECT_EQ(clicks.count(), 0);
        // A click on a disabled button neither signals nor shifts it: it stays at the position
        // from ButtonLeft and ButtonTop for its Tag.
        EXPECT_EQ(button->pos(), QPoint(form->ButtonLeft[button->property("Tag").toInt()],
                                        form->ButtonTop[button->property("Tag").toInt()]));
        button->setEnabled(true);
    }
}

// ---- disabled captions ----

namespace {

// Pixels of the box's caption that stand out from the silver face.
int legibleCaptionPixels(QCheckBox* box)
{
    // The caption rectangle comes from the style. A pixel counts as legible when it is nearly
    // opaque (alpha above 200) and dark (grey at most 150).
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect caption = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
    const QImage image = box->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = caption.top(); y <= caption.bottom(); ++y) {
        for (int x = caption.left(); x <= caption.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 200 && qGray(c.rgb()) <= 150) ++count;
        }
    }
    return count;
}

}  // namespace

using DisabledCaptions = ReadyForm;

TEST_F(DisabledCaptions, StayLegibleOnTheSilverFace)
{
    // Turning tone control off and switching to SPI disables the listed boxes; I2C is restored at
    // the end.
    ui->cToneControl->setChecked(false);
    form->directAccess().useSpi();
    for (QCheckBox* box : {ui->cLPAE, ui->rbHPDP, ui->rdSTHC, ui->rdSTHL, ui->rdSTHR, ui->rdSTSL, ui->rdSTSR}) {
        SCOPED_TRACE(box->objectName().toStdString());
        ASSERT_FALSE(box->isEnabled());
        const QColor text = box->palette().color(QPalette::Disabled, QPalette::WindowText);
        // The disabled text grey must lie at least 48 away from 192. For example, 128 passes with
        // a distance of 64, while 160 fails with a distance of 32.
        EXPECT_GE(std::abs(qGray(text.rgb()) - 192), 48) << "grey " << qGray(text.rgb());
        EXPECT_GE(legibleCaptionPixels(box), 15);
    }
    form->directAccess().useI2c();
}

// ---- slider keys and the wheel ----

using SliderInput = ReadyForm;

// Up, Left and PageUp lower the value, while Down, Right and PageDown raise it; Home and End go
// 100 steps, clamped to the range. Both the press and the release write once, and a press against
// the limit it moves toward still writes.
TEST_F(SliderInput, KeysFollowTheTrackBarConventionAndEachPressWrites)
{
    struct Case {
        Qt::Key key;
        int fromMiddle;  // change of the position from the middle
        bool towardMax;
    };
    const Case cases[] = {
        {Qt::Key_Up, -1, false},  {Qt::Key_Left, -1, false},   {Qt::Key_PageUp, -2, false}, {Qt::Key_Down, 1, true},
        {Qt::Key_Right, 1, true}, {Qt::Key_PageDown, 2, true}, {Qt::Key_Home, -100, false}, {Qt::Key_End, 100, true},
    };
    ui->cToneControl->setChecked(true);
    for (QSlider* slider : {static_cast<QSlider*>(ui->PG4TrackBar), static_cast<QSlider*>(ui->BassTrack)}) {
        // The slider's page is brought up so that the slider can take key events.
        ui->PageControl1->setCurrentWidget(slider == ui->BassTrack ? ui->TabSheet4 : ui->TabSheet2);
        for (const Case& c : cases) {
            // QTest::toString returns a new[] buffer, which the unique_ptr releases.
            const std::unique_ptr<char[]> keyName(QTest::toString(c.key));
            SCOPED_TRACE(slider->objectName().toStdString() + " " + keyName.get());
            const int middle = (slider->minimum() + slider->maximum()) / 2;
            slider->setValue(middle);
            board().clearTrace();
            QTest::keyPress(slider, c.key);
            // For a range of 0 to 10, the middle is 5; Home gives clamp(5 - 100) = 0 and PageDown
            // gives 7.
            const int expected = std::clamp(middle + c.fromMiddle, slider->minimum(), slider->maximum());
            EXPECT_EQ(slider->value(), expected);
            EXPECT_EQ(writes().size(), 1u) << "the press is a notification that writes";
            QTest::keyRelease(slider, c.key);
            EXPECT_EQ(writes().size(), 2u) << "and so is the release";

            // Against the end it moves toward, a press still writes.
            slider->setValue(c.towardMax ? slider->maximum() : slider->minimum());
            board().clearTrace();
            QTest::keyPress(slider, c.key);
            EXPECT_EQ(slider->value(), c.towardMax ? slider->maximum() : slider->minimum());
            EXPECT_EQ(writes().size(), 1u);
            QTest::keyRelease(slider, c.key);
        }
    }
    // A vertical slider shows Min at the top.
    QSlider* tone = ui->BassTrack;
    QStyleOptionSlider option;
    auto handleTop = [&](int value) {
        tone->setValue(value);
        option.initFrom(tone);
        option.orientation = tone->orientation();
        option.minimum = tone->minimum();
        option.maximum = tone->maximum();
        option.sliderPosition = option.sliderValue = value;
        // This sets upsideDown as QSlider does for a left-to-right layout. A vertical slider is
        // upside down unless its appearance is inverted, so a smaller top for the minimum means
        // Min is drawn at the top.
        option.upsideDown = tone->invertedAppearance() == (tone->orientation() == Qt::Horizontal);
        return tone->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, tone).top();
    };
    EXPECT_LT(handleTop(tone->minimum()), handleTop(tone->maximum()));
}

namespace {

// A wheel notch as the window system delivers it, over the control's centre.
void rollWheel(QWidget* control, int notches)
{
    const QPointF centre = QRectF(control->rect()).center();
    // One notch is an angle delta of 120. It is marked spontaneous so that the widget treats it as
    // coming from the window system, and it is sent synchronously.
    QWheelEvent wheel(centre, control->mapToGlobal(centre), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    QApplication::sendEvent(control, &wheel);
}

int positionOf(QWidget* control)
{
    // Any control that is not a slider is taken to be a combo box.
    if (auto* slider = qobject_cast<QSlider*>(control)) return slider->value();
    return static_cast<QComboBox*>(control)->currentIndex();
}

}  // namespace

TEST_F(SliderInput, WheelActsOnlyWithKeyboardFocus)
{
    struct Case {
        QWidget* control;
        QWidget* page;
        int start;
    };
    // cbMUX1 starts at index 1, so a notch either way could move it.
    const Case cases[] = {
        {ui->PG3TrackBar, ui->TabSheet2, 0},
        {ui->BassTrack, ui->TabSheet4, 0},
        {ui->cbMUX1, ui->TabSheet5, 1},
        {ui->cbDSMC, ui->TabSheet2, 0},
    };
    ui->cToneControl->setChecked(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control->objectName().toStdString());
        ui->PageControl1->setCurrentWidget(c.page);
        // The window is made active so that focus can be moved, first to RDA_reg, away from the
        // control.
        QApplication::setActiveWindow(form);
        ui->RDA_reg->setFocus();
        ASSERT_TRUE(ui->RDA_reg->hasFocus());
        if (auto* slider = qobject_cast<QSlider*>(c.control))
            slider->setValue(c.start);
        else
            static_cast<QComboBox*>(c.control)->setCurrentIndex(c.start);
        board().clearTrace();
        // The net roll of +1 would move the control if the wheel acted, so an unchanged position
        // shows it was ignored.
        rollWheel(c.control, -1);
        rollWheel(c.control, 1);
        rollWheel(c.control, 1);
        EXPECT_EQ(positionOf(c.control), c.start) << "without focus the wheel does nothing";
        EXPECT_FALSE(c.control->hasFocus()) << "and gives no focus";
        EXPECT_TRUE(writes().empty());

        c.control->setFocus();
        ASSERT_TRUE(c.control->hasFocus());
        // With focus, a single notch must move the control off its start and write.
        rollWheel(c.control, -1);
        EXPECT_NE(positionOf(c.control), c.start) << "with focus it acts";
        EXPECT_FALSE(writes().empty());
    }
}

// ---- the calculator's texts in a comma locale ----

TEST(CalculatorTexts, ShownWithTheRegionalSeparatorSoTheyConvert)
{
    struct Case {
        QLocale locale;
        const char* f0;
        const char* fb;
        const char* fs;
    };
    // The edit texts must use the locale's decimal separator, and the calculation must convert
    // them without raising a message.
    const Case cases[] = {
        {QLocale(QLocale::German, QLocale::Germany), "0,4", "0,1", "44,1"},
        {QLocale(QLocale::French, QLocale::France), "0,4", "0,1", "44,1"},
        {QLocale::c(), "0.4", "0.1", "44.1"},
        {QLocale(QLocale::English, QLocale::UnitedStates), "0.4", "0.1", "44.1"},
    };
    // A default-constructed QLocale copies the current default, which is restored after the cases.
    const QLocale previous;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        QLocale::setDefault(c.locale);
        RecordingModalUi modal;
        // Errors caught by guarded go to the recording display. The window lives in the inner
        // scope, so it is destroyed before the display is cleared.
        EvmApplication::setErrorDisplay(&modal);
        {
            MainWindow form(&modal);
            EXPECT_EQ(form.ui->edF0->text(), c.f0);
            EXPECT_EQ(form.ui->edFb->text(), c.fb);
            EXPECT_EQ(form.ui->edFs->text(), c.fs);
            EvmApplication::guarded([&] { form.ui->btnCalc1->click(); });
            EXPECT_EQ(modal.messageTexts(), QStringList());
            // The calculated result is shown as hexadecimal text.
            EXPECT_TRUE(form.ui->NF1A1->text().startsWith("0x"));
        }
        EvmApplication::setErrorDisplay(nullptr);
    }
    QLocale::setDefault(previous);
}
