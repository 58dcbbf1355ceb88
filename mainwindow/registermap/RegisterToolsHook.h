#pragma once
// Gives the main window its register tools ("&Tools" menu, map window, undo and redo).
class RegisterMapTools;
class TForm1;

RegisterMapTools* InstallRegisterTools(TForm1& form);
