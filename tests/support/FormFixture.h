#pragma once
// A main window with its splash window on the simulated board, recording every
// dialog. `bringUp()` shows the window, which brings the board up.
#include "mainwindow/AboutDialog.h"
#include "mainwindow/EvmApplication.h"
#include "mainwindow/FieldBinder.h"
#include "mainwindow/HistoryPanel.h"
#include "mainwindow/DirectAccessPanel.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/ScriptController.h"
#include "mainwindow/ScriptProgressDialog.h"
#include "mainwindow/SplashWindow.h"
#include "support/RecordingModalUi.h"
#include "support/SimBoard.h"
#include "ui_Main.h"
#include "ui_splash.h"

#include <QPointer>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSlider;
class RadioGroup;

// The bound controls of each kind as the tests walk them, in the binder's order.
struct CheckBinding {
    QCheckBox* Box;
};
struct ComboBinding {
    QComboBox* Box;
};
struct RadioBinding {
    RadioGroup* Group;
};
struct TrackBinding {
    QSlider* Track;
    QLineEdit* Edit;
};

// The main window with its binder's controls listed by kind.
class TestWindow : public MainWindow {
public:
    explicit TestWindow(ModalUi* modal, SplashWindow* splash = nullptr);

    std::vector<CheckBinding> CheckTable;
    std::vector<ComboBinding> ComboTable;
    std::vector<RadioBinding> RadioTable;
    std::vector<TrackBinding> TrackTable;
};

class FormFixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Shows the window: the board bring-up runs.
    void bringUp();
    // Image of a codec register.
    int image(int reg) const { return form->session().image(reg); }
    void setImage(int reg, int value) { form->session().setImage(reg, static_cast<uint8_t>(value)); }
    QStringList historyLines() const;
    // Codec writes since the trace was last cleared, as (register, byte).
    std::vector<std::pair<int, int>> writes() const { return board().codecWrites(); }
    static SimBoard& board() { return SimBoard::instance(); }
    // Runs `action` the way an event handler runs: what it throws is shown as an error box.
    template <typename Action>
    void asHandler(Action&& action)
    {
        EvmApplication::guarded(std::forward<Action>(action));
    }

    RecordingModalUi modal;
    // A closed splash window deletes itself.
    QPointer<SplashWindow> splash;
    TestWindow* form = nullptr;
    Ui::TForm1* ui = nullptr;
};

// A window brought up on the simulated board, with the trace, the history and
// the recorded dialogs of the bring-up cleared.
class ReadyForm : public FormFixture {
protected:
    void SetUp() override
    {
        FormFixture::SetUp();
        bringUp();
        board().clearTrace();
        form->history().clear();
        modal.clear();
    }
};

// (register, value) pairs for readable expectations.
using Writes = std::vector<std::pair<int, int>>;
