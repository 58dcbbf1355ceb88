#pragma once
// The main window: a view over the core's board session. It owns the session,
// brings the board up when first shown, and hands its controls to the field
// binder and the panels, each of which owns the handlers of its part of the form:
//
//   FieldBinder            check boxes, lists, radio groups and sliders bound to map fields
//   CompositeFieldsPanel   coded and split lists
//   ToneControl            the tone switch
//   StatusPanel            the status read-back boxes
//   NotchPanel             notch coefficients and their calculator
//   DirectAccessPanel      bus selection and the direct register panel
//   ReceiverMenu           the receiver's clock and format items
//   HistoryPanel           the history memo and its file
//   ScriptController       scripts, power buttons, register snapshot, progress window
#include "core/BoardChoice.h"
#include "core/BoardSession.h"

#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <memory>
#include <utility>

class QLabel;
class AboutDialog;
class BoardNotices;
class CompositeFieldsPanel;
class DirectAccessPanel;
class FieldBinder;
class HistoryPanel;
class ImageButton;
class ModalUi;
class NotchPanel;
class ReceiverMenu;
class ScriptController;
class ScriptProgressDialog;
class SplashWindow;
class StatusPanel;
class ToneControl;

namespace Ui {
class TForm1;
}

class MainWindow : public QMainWindow, private evm::SessionEvents {
    Q_OBJECT
public:
    // `modal` answers every dialog; null means the real widgets. `splash` is the
    // window that shows the bring-up, when there is one.
    explicit MainWindow(ModalUi* modal = nullptr, SplashWindow* splash = nullptr, QWidget* parent = nullptr);
    ~MainWindow() override;

    Ui::TForm1* ui;
    ModalUi& modal() { return *m_modal; }
    evm::BoardSession& session() { return m_session; }
    const evm::BoardSession& session() const { return m_session; }

    // Where the board library is looked for first; the executable's folder by default.
    QString boardLibraryFolder() const { return m_boardLibraryFolder; }
    void setBoardLibraryFolder(const QString& folder) { m_boardLibraryFolder = folder; }
    // The user's choice of board library, when the program was given one; none by default.
    const evm::BoardChoice& chosenBoard() const { return m_chosenBoard; }
    void setChosenBoard(evm::BoardChoice choice) { m_chosenBoard = std::move(choice); }

    // Sets every control that shows a field from the session's image. Controls
    // whose shown state changes run their handlers, which write their registers;
    // lists never write here. Called after bring-up, a direct write and a script
    // run: a refresh on every image change would run handlers in the middle of a
    // script or a write, which the window never did.
    void refreshControls();
    // The window's handler of the session's reports (its boxes and history lines),
    // for a tool that holds the boxes back for a while and gives them back.
    evm::SessionEvents* sessionEvents() { return this; }

    FieldBinder& binder() { return *m_binder; }
    HistoryPanel& history() { return *m_history; }
    ScriptController& scripts() { return *m_scripts; }
    // What other programs write to the board, shown without writing back.
    BoardNotices& notices() { return *m_notices; }
    DirectAccessPanel& directAccess() { return *m_directAccess; }
    // The About box and the script progress window, made on first use.
    AboutDialog* aboutDialog();
    ScriptProgressDialog* scriptProgress();

    // The status bar's one panel of simple text.
    QString statusText() const;
    void setStatusText(const QString& text);

    // The image buttons: their place at rest (they sink by a pixel while pressed)
    // and the faces of the two power buttons, live and greyed.
    int ButtonLeft[7] = {};
    int ButtonTop[7] = {};
    ImageButton* ButtonImage[7] = {};
    QPixmap ImageList1[4];

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void bringUp();
    void placeImageButtons();
    void setPowerButtons();
    void imageButtonDown(ImageButton* sender);
    void imageButtonUp(ImageButton* sender);
    // What the session reports: error boxes and history lines.
    void communicationError(const QString& text) override;
    void historyLine(int32_t address, int32_t value) override;

    evm::BoardSession m_session{this};
    QString m_boardLibraryFolder;
    evm::BoardChoice m_chosenBoard;
    std::unique_ptr<ModalUi> m_ownModal;
    ModalUi* m_modal;
    QPointer<SplashWindow> m_splash;
    // The register map's tools watch the application's events; they go first when
    // the window goes, before it is half torn down.
    QPointer<QObject> m_registerTools;
    AboutDialog* m_about = nullptr;
    QLabel* m_statusText = nullptr;
    FieldBinder* m_binder = nullptr;
    CompositeFieldsPanel* m_compositeFields = nullptr;
    ToneControl* m_tone = nullptr;
    StatusPanel* m_status = nullptr;
    NotchPanel* m_notch = nullptr;
    DirectAccessPanel* m_directAccess = nullptr;
    ReceiverMenu* m_receiverMenu = nullptr;
    HistoryPanel* m_history = nullptr;
    ScriptController* m_scripts = nullptr;
    BoardNotices* m_notices = nullptr;
    bool m_shown = false;
    bool m_closed = false;
};
