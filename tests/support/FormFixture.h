#pragma once
// A main window with its companions on the simulated board, recording every
// dialog. `bringUp()` shows the window, which brings the board up.
#include "app/EvmApplication.h"
#include "app/splash.h"
#include "mainwindow/Main.h"
#include "mainwindow/about.h"
#include "mainwindow/scrProg.h"
#include "support/RecordingModalUi.h"
#include "support/SimBoard.h"
#include "ui_Main.h"
#include "ui_splash.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

class FormFixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Shows the window: the board bring-up runs.
    void bringUp();
    // Image of a codec register.
    int image(int reg) const { return form->Board.image(reg); }
    void setImage(int reg, int value) { form->Board.setImage(reg, static_cast<uint8_t>(value)); }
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
    TForm1* form = nullptr;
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
        form->bClearHistryClick();
        modal.clear();
    }
};

// (register, value) pairs for readable expectations.
using Writes = std::vector<std::pair<int, int>>;
