/*
 * Finds the menu bar's menu whose text is exactly "&Tools", or makes one named Tools1. A new menu
 * goes before "&Help" when that menu exists, so every feature that adds items shares one Tools
 * menu.
 */
#include "mainwindow/registermap/ToolsMenu.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

QMenu* ToolsMenu(QMenuBar* menuBar)
{
    const QString title = QStringLiteral("&Tools");
    QAction* help = nullptr;
    for (QAction* action : menuBar->actions()) {
        if (action->menu() && action->text() == title)
            return action->menu();
        if (action->menu() && action->text() == QStringLiteral("&Help"))
            help = action;
    }
    auto* menu = new QMenu(title, menuBar);
    menu->setObjectName(QStringLiteral("Tools1"));
    if (help)
        menuBar->insertMenu(help, menu);
    else
        menuBar->addMenu(menu);
    return menu;
}
