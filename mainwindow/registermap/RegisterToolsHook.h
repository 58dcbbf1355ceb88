#pragma once
// Gives the main window its register tools ("&Tools" menu, map window, undo and redo).
class RegisterMapTools;
class MainWindow;

RegisterMapTools* InstallRegisterTools(MainWindow& form);
