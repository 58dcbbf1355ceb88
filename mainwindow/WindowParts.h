#pragma once
// What a panel of the main window works with: the form's widgets, the board
// session, the dialogs, and the window that owns them (the dialogs' owner).
namespace Ui {
class TForm1;
}
namespace evm {
class BoardSession;
}
class ModalUi;
class QWidget;

struct WindowParts {
    Ui::TForm1* ui = nullptr;
    evm::BoardSession* session = nullptr;
    ModalUi* modal = nullptr;
    QWidget* window = nullptr;
};
