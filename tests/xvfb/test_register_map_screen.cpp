// On a real X server: the register map window is painted on screen as it paints
// itself while a search filters it, and the Tools shortcuts act in the main
// window and the map window, but not in a text edit that keeps its own Ctrl+Z.
// With EVM_REGISTER_MAP_PNG set, the screen grab is saved there (the README's picture).
#include "mainwindow/registermap/RegisterMapModel.h"
#include "mainwindow/registermap/RegisterMapTools.h"
#include "mainwindow/registermap/RegisterMapWindow.h"
#include "support/FormFixture.h"
#include "support/XInput.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QTreeView>

namespace {

QImage onScreen(QWidget* window)
{
    const QPoint origin = window->mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, origin.x(), origin.y(), window->width(), window->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

int differingPixels(QWidget* window)
{
    const QImage screen = onScreen(window);
    const QImage own = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (screen.size() != own.size())
        return -1;
    int count = 0;
    for (int y = 0; y < own.height(); ++y)
        for (int x = 0; x < own.width(); ++x)
            count += screen.pixel(x, y) != own.pixel(x, y);
    return count;
}

bool becomesVisibleAsPainted(QWidget* window)
{
    const QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        if (differingPixels(window) == 0)
            return true;
        QTest::qWait(20);
    }
    return false;
}

}  // namespace

class RegisterMapScreen : public ReadyForm {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run through run-under-xvfb.sh";
        ReadyForm::SetUp();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
        tools = form->findChild<RegisterMapTools*>(QStringLiteral("RegisterTools"));
        ASSERT_NE(tools, nullptr);
    }
    RegisterMapTools* tools = nullptr;
};

TEST_F(RegisterMapScreen, ShortcutsOpenTheMapAndUndoWhereNoEditClaimsTheKey)
{
    XKeyboard keyboard;
    ASSERT_TRUE(keyboard.ready()) << "XTest is not available";
    KeyReleases m(Qt::Key_M), z(Qt::Key_Z), escape(Qt::Key_Escape);
    auto type = [&](std::initializer_list<unsigned long> modifiers, unsigned long key) {
        for (unsigned long k : modifiers)
            keyboard.key(k, true);
        keyboard.key(key, true);
        keyboard.key(key, false);
        for (unsigned long k : modifiers)
            keyboard.key(k, false);
        keyboard.send();
    };
    form->activateWindow();
    ASSERT_TRUE(HasTheKeyboard(form, keyboard));
    type({XKeyboard::ControlL}, 'm');
    ASSERT_TRUE(m.waitFor(1));
    RegisterMapWindow* map = tools->mapWindow();
    ASSERT_NE(map, nullptr) << "Ctrl+M in the main window opens the map";
    ASSERT_TRUE(HasTheKeyboard(map, keyboard));
    ASSERT_TRUE(map->searchEdit()->hasFocus()) << "the search box has the keyboard when the window opens";

    const bool before = ui->cHMUL->isChecked();
    ui->cHMUL->click();
    QCoreApplication::processEvents();
    tools->undo().endAction();
    // The first Ctrl+Z, in the search box, is the register undo.
    type({XKeyboard::ControlL}, XKeyboard::Z);
    ASSERT_TRUE(z.waitFor(1));
    EXPECT_EQ(ui->cHMUL->isChecked(), before);
    type({XKeyboard::ControlL, XKeyboard::ShiftL}, XKeyboard::Z);
    ASSERT_TRUE(z.waitFor(2));
    EXPECT_EQ(ui->cHMUL->isChecked(), !before);
    // Elsewhere in the map window too.
    map->tree()->setFocus();
    type({XKeyboard::ControlL}, XKeyboard::Z);
    ASSERT_TRUE(z.waitFor(3));
    EXPECT_EQ(ui->cHMUL->isChecked(), before);
    type({XKeyboard::ControlL, XKeyboard::ShiftL}, XKeyboard::Z);
    ASSERT_TRUE(z.waitFor(4));
    EXPECT_EQ(ui->cHMUL->isChecked(), !before);

    // An edit being typed in keeps the keys.
    map->searchEdit()->setText(QStringLiteral("HPL"));
    const QModelIndex cell = map->filter()->mapFromSource(map->model()->fieldIndex("HPL", RegisterMapModel::ValueColumn));
    ASSERT_TRUE(cell.isValid());
    map->tree()->setCurrentIndex(cell);
    map->tree()->edit(cell);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        QWidget* f = QApplication::focusWidget();
        return f && map->tree()->viewport()->isAncestorOf(f);
    }));
    type({XKeyboard::ControlL}, XKeyboard::Z);
    ASSERT_TRUE(z.waitFor(5));
    EXPECT_EQ(ui->cHMUL->isChecked(), !before);
    type({}, XKeyboard::Escape);
    ASSERT_TRUE(escape.waitFor(1));
}

TEST_F(RegisterMapScreen, MapWindowWithASearchIsOnScreenAsItPaintsItself)
{
    RegisterMapWindow* map = tools->showMap();
    map->resize(860, 520);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(map));
    QTest::keyClicks(map->searchEdit(), QStringLiteral("Headphone"));
    // Rows shown: only registers with a matching field, each with its matching fields.
    RegisterMapFilter* filter = map->filter();
    ASSERT_GT(filter->rowCount(), 0);
    for (int r = 0; r < filter->rowCount(); ++r) {
        const QModelIndex top = filter->index(r, 0);
        EXPECT_GT(filter->rowCount(top), 0) << top.data().toString().toStdString();
        EXPECT_TRUE(map->tree()->isExpanded(top));
    }
    map->tree()->setCurrentIndex(filter->index(0, RegisterMapModel::ValueColumn, filter->index(0, 0)));
    EXPECT_TRUE(becomesVisibleAsPainted(map)) << "the screen shows the map window as it paints itself";
    const QImage shot = onScreen(map);
    // Not a blank window: the tree's text is on screen.
    int dark = 0;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2)
            dark += qGray(shot.pixel(x, y)) < 96;
    EXPECT_GT(dark, 500);
    const QByteArray path = qgetenv("EVM_REGISTER_MAP_PNG");
    if (!path.isEmpty()) {
        EXPECT_TRUE(shot.save(QString::fromLocal8Bit(path)));
    }
}
