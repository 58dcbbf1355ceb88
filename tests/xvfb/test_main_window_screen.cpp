// On a real X server: the main window with its Tools menu opened from the menu bar,
// on screen as they paint themselves. With EVM_MAIN_WINDOW_PNG set, the screen grab
// of the window and its open menu is saved there (the README's picture):
//   EVM_MAIN_WINDOW_PNG=$PWD/docs/main-window.png tests/xvfb/run-under-xvfb.sh build/bin/test_main_window_screen
#include "mainwindow/BoardInfoDialog.h"
#include "support/FormFixture.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTest>

namespace {

QImage onScreen(const QRect& area)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QRect areaOf(QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

// Whether the screen shows the widget as it paints itself, within a few seconds.
bool shownAsPainted(QWidget* w)
{
    const QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        const QImage own = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
        if (onScreen(areaOf(w)) == own)
            return true;
        QTest::qWait(20);
    }
    return false;
}

}  // namespace

class MainWindowScreen : public ReadyForm {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run through run-under-xvfb.sh";
        ReadyForm::SetUp();
        // As the program adds it at start-up.
        AddBoardInformationItem(form);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    }
};

TEST_F(MainWindowScreen, ToolsMenuOpensOnScreenOverTheWindow)
{
    QMenu* tools = nullptr;
    for (QAction* a : form->menuBar()->actions())
        if (a->text() == QStringLiteral("&Tools"))
            tools = a->menu();
    ASSERT_NE(tools, nullptr) << "the menu bar has a Tools menu";
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    // Opened the way a click on its title opens it, so the bar shows it as open.
    form->menuBar()->setActiveAction(tools->menuAction());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tools));
    QStringList items;
    for (QAction* a : tools->actions())
        if (!a->isSeparator())
            items << a->text();
    EXPECT_TRUE(items.contains(QStringLiteral("Board &information..."))) << items.join(", ").toStdString();
    EXPECT_TRUE(items.contains(QStringLiteral("Register &map..."))) << items.join(", ").toStdString();
    EXPECT_TRUE(shownAsPainted(tools)) << "the screen shows the open menu as it paints itself";

    // The window and the menu hanging over it, as a person sees them.
    const QRect area = areaOf(form).united(areaOf(tools));
    const QImage shot = onScreen(area);
    const QByteArray path = qgetenv("EVM_MAIN_WINDOW_PNG");
    if (!path.isEmpty()) {
        EXPECT_TRUE(shot.save(QString::fromLocal8Bit(path)));
    }
    tools->close();
}
