#pragma once
// The "&Tools" menu of a menu bar, shared by every feature that adds an item to it.
class QMenu;
class QMenuBar;

// The menu titled "&Tools"; made and placed before "&Help" (or last) when there is none yet.
QMenu* ToolsMenu(QMenuBar* menuBar);
