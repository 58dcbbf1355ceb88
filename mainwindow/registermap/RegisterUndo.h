#pragma once
// Undo and redo of register changes, whatever made them: a control, the register
// map, direct access, the receiver menu, a script. It listens to the session's
// change signals and gathers changes into steps:
//  - the changes of one turn of the event loop are one step (one handler);
//  - a script run is one step, from the moment its progress window shows until it hides;
//  - consecutive steps of the same origin on the same registers merge while the
//    user's gesture goes on (a slider drag, a key held down): a mouse button or
//    key release (not an auto-repeat) ends a gesture.
// Changes made while the session's writes are suppressed (the start-up refresh,
// the controls following the image) never reached the board and are no step.
// Undo writes the previous values through the window's usual write path with
// origin Undo, each register whose value changes once, in the step's order, and
// nothing else: the history logs those lines, then the controls follow the image
// without writing. Redo writes the new values the same way. A failed write stops
// the replay there (its box is the one the session shows): the step stays where
// it was on the stack, and a later undo or redo writes only what is still to change.
#include "codec/ReceiverWords.h"
#include "core/BoardSession.h"

#include <QObject>
#include <QPointer>
#include <QUndoStack>
#include <array>
#include <functional>
#include <vector>

class QUndoCommand;

// One register or receiver word that changed within a step.
struct RegisterChange {
    bool receiverWord = false;  // a receiver control word (address is its sub-address)
    int address = 0;
    int oldValue = 0;
    int newValue = 0;
    bool operator==(const RegisterChange&) const = default;
};

// How a step's values reach the board again.
struct RegisterReplay {
    // A codec register through the window's write path.
    std::function<evm::BoardStatus(int address, int value)> writeRegister;
    // A receiver word, set as the receiver menu sets it.
    std::function<evm::BoardStatus(int subAddress, int word)> writeReceiverWord;
    // The value a register or receiver word has now (what the board was last given).
    std::function<int(bool receiverWord, int address)> current;
    // After a step's writes: the window's controls follow the image without writing.
    std::function<void()> followImage;
    // After a failed write: the image goes back to `value`, what the board still holds.
    std::function<void(int address, int value)> keepImage;
};

class RegisterUndo : public QObject, private evm::ImageListener {
    Q_OBJECT
public:
    static constexpr int StepLimit = 1000;

    RegisterUndo(evm::BoardSession& session, RegisterReplay replay, QObject* parent = nullptr);
    ~RegisterUndo() override;

    QUndoStack& stack() { return m_stack; }
    // Ends the step being gathered now (the user's action is over).
    void endStep();
    // Ends the step and the user's gesture: the next change is a step of its own.
    void endAction()
    {
        endStep();
        m_gestureEnded = true;
    }
    // The window a script run shows while it runs (asked each time a window shows
    // or hides, since it may be made later): its showing and hiding bound a run.
    void setScriptWindow(std::function<QWidget*()> window) { m_scriptWindow = std::move(window); }
    bool scriptRunning() const { return m_scriptRunning; }

    bool canUndo() const;
    bool canRedo() const;
    // Each gives false when a write failed and the step stayed where it was.
    bool undo();
    bool redo();
    // Forgets every step (the board behind them changed: a bus change).
    void clear();

signals:
    // Undo or redo became possible or impossible (also while a script runs).
    void availabilityChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Pending {
        std::vector<RegisterChange> changes;
        // Where each register's change is in `changes`, plus one (0: none yet), by
        // kind and address, so that each of a script's many writes finds its
        // register at once. Addresses beyond the table are looked for in `changes`.
        static constexpr int IndexedAddresses = 256;
        std::array<uint32_t, 2 * IndexedAddresses> at{};
        evm::ChangeOrigin origin = evm::ChangeOrigin::Control;
        bool afterGestureEnd = true;
    };
    void record(bool receiverWord, int address, int oldValue, int newValue, evm::ChangeOrigin origin);
    void endOfTurn();
    void setScriptRunning(bool running);
    bool replay(bool back);

    void imageChanged(int address, int oldValue, int newValue, evm::ChangeOrigin origin) override
    {
        record(false, address, oldValue, newValue, origin);
    }

    QPointer<evm::BoardSession> m_session;
    RegisterReplay m_replay;
    QUndoStack m_stack;
    Pending m_pending;
    bool m_open = false;
    bool m_turnCheckQueued = false;
    bool m_gestureEnded = true;
    bool m_scriptRunning = false;
    std::function<QWidget*()> m_scriptWindow;
};
