#pragma once
// The register tools of the main window: the "Register map" window and the undo
// and redo of register changes, with their items in the "&Tools" menu.
#include "mainwindow/registermap/RegisterMapModel.h"
#include "mainwindow/registermap/RegisterUndo.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class QAction;
class QMenuBar;
class QWidget;
class ModalUi;
class RegisterMapWindow;

// What the tools need of the window they serve.
struct RegisterToolsHost {
    evm::BoardSession* session = nullptr;
    ModalUi* modal = nullptr;
    QWidget* window = nullptr;  // the main window: owner of the map window and of the shortcuts
    QMenuBar* menuBar = nullptr;
    // The window's own register write (board, image, history line, error box).
    std::function<evm::BoardStatus(int address, int value)> writeRegister;
    // The window's controls follow the image without writing anything (their
    // handlers run with the session's writes held back); with `codedLists` the
    // coded lists, which the window's own refresh leaves alone, follow too.
    std::function<void(bool codedLists)> followImage;
    // The window's handler of the session's reports (its boxes and history lines).
    evm::SessionEvents* events = nullptr;
    // The File menu's "Save snapshot" item.
    std::function<void()> saveSnapshot;
    // The receiver's fields as the window's menu offers them; `chooseReceiverItem`
    // picks one as the user would (the menu item's own handler).
    std::vector<ReceiverFieldView> receiverFields;
    std::function<void(evm::ReceiverField field, int tag)> chooseReceiverItem;
    // The window shown while a script runs.
    std::function<QWidget*()> scriptWindow;
};

class RegisterMapTools : public QObject {
    Q_OBJECT
public:
    RegisterMapTools(RegisterToolsHost host, QObject* parent = nullptr);
    ~RegisterMapTools() override;

    QAction* mapAction() const { return m_mapAction; }
    QAction* undoAction() const { return m_undoAction; }
    QAction* redoAction() const { return m_redoAction; }
    RegisterUndo& undo() { return *m_undo; }
    // The map window, made on first use and shown.
    RegisterMapWindow* showMap();
    RegisterMapWindow* mapWindow() const { return m_mapWindow; }

    // Writes as the map does: through the window's path with origin Map, one undo
    // step, each register written once; then the controls follow without writing.
    // Computed from the image; a failed write stops there (its box is the session's
    // one) and nothing after it is written. False when a write failed.
    bool writeField(const evm::FieldInfo& field, int value);
    bool writeRegister(int address, int value);
    // Several at once, in register order, as one step: a field's value, or a
    // whole register where `field` is null.
    struct MapWrite {
        const evm::FieldInfo* field = nullptr;
        int address = 0;
        int value = 0;
    };
    bool writeAll(std::vector<MapWrite> writes);

    const RegisterToolsHost& host() const { return m_host; }

private:
    void updateUndoActions();
    evm::BoardStatus replayReceiverWord(int subAddress, int word);

    RegisterToolsHost m_host;
    std::unique_ptr<RegisterUndo> m_undo;
    QAction* m_mapAction;
    QAction* m_undoAction;
    QAction* m_redoAction;
    QPointer<RegisterMapWindow> m_mapWindow;
};
