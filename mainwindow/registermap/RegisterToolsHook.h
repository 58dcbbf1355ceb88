#pragma once
// Gives the main window its register tools ("&Tools" menu, map window, undo and redo).
class QObject;
class MainWindow;

// The tools, a child of `form`; the window deletes them first when it goes, since
// they watch the application's events.
QObject* InstallRegisterTools(MainWindow& form);
