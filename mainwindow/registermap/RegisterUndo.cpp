/*
 * Gathers register and receiver-word changes from the session into steps on a QUndoStack, and
 * writes them back to the board on undo or redo. Each change goes through record(), which opens a
 * pending step when none is open and keeps one entry per register: the first old value and the
 * latest new value. A zero-delay timer closes the step when the event-loop turn ends, unless a
 * script is running; then the progress window's show and hide, seen by an application-wide event
 * filter, bound the step. endStep() drops changes that ended where they began and pushes a
 * RegisterStep, which may merge into the step below it while the user's gesture goes on. replay()
 * writes through the RegisterReplay callbacks and moves the stack's index only when every write
 * succeeded.
 */
#include "mainwindow/registermap/RegisterUndo.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QUndoCommand>
#include <QWidget>
#include <algorithm>

namespace {

// The step's text as the stack shows it: the origin's name from evm::ChangeOriginName followed by
// " change".
QString originText(evm::ChangeOrigin origin)
{
    return QStringLiteral("%1 change").arg(evm::ChangeOriginName(origin));
}

// One step: its changes in the order they were first made.
class RegisterStep : public QUndoCommand {
public:
    // Every step gives this same id, so QUndoStack offers each new step to the step on top for
    // merging. Only RegisterStep objects are pushed on this stack.
    static constexpr int MergeId = 0x52454753;

    RegisterStep(std::vector<RegisterChange> changes, evm::ChangeOrigin origin, bool mayMerge)
        : QUndoCommand(originText(origin)), m_changes(std::move(changes)), m_origin(origin), m_mayMerge(mayMerge)
    {
    }

    int id() const override { return MergeId; }

    bool mergeWith(const QUndoCommand* other) override
    {
        // The cast holds because only RegisterStep objects share this id on this stack. A merge
        // needs a newer step that may merge, the same origin, and no script origin.
        const auto* next = static_cast<const RegisterStep*>(other);
        if (!next->m_mayMerge || next->m_origin != m_origin || m_origin == evm::ChangeOrigin::Script)
            return false;
        // Both steps must list the same registers in the same order. A slider drag that writes
        // only 0x50 merges again and again; a step that touched another register does not.
        if (next->m_changes.size() != m_changes.size())
            return false;
        for (size_t i = 0; i < m_changes.size(); ++i) {
            if (next->m_changes[i].address != m_changes[i].address ||
                next->m_changes[i].receiverWord != m_changes[i].receiverWord)
                return false;
        }
        // The top step keeps its old values and takes the newer step's new values. For example,
        // 0x50 going 10→11 and then 11→12 becomes one step 10→12. QUndoStack deletes the newer
        // step once this returns true.
        for (size_t i = 0; i < m_changes.size(); ++i)
            m_changes[i].newValue = next->m_changes[i].newValue;
        // A gesture that came back where it started changed nothing.
        setObsolete(std::all_of(m_changes.begin(), m_changes.end(),
                                [](const RegisterChange& c) { return c.oldValue == c.newValue; }));
        // When setObsolete was given true, QUndoStack deletes this step as well, so a drag that
        // ends where it began leaves no step.
        return true;
    }

    // The stack's own calls change nothing: the register tools replay a step
    // themselves before they move the stack (the first redo is the change itself).
    void undo() override {}
    // Because of this, m_stack.undo() and m_stack.redo() in replay() only move the stack's index.
    void redo() override {}

    // Read by replay(), which copies the list before it reverses or swaps it.
    const std::vector<RegisterChange>& changes() const { return m_changes; }

private:
    std::vector<RegisterChange> m_changes;
    evm::ChangeOrigin m_origin;
    bool m_mayMerge;
};

}  // namespace

// Codec registers arrive through the image listener and receiver words through a signal; both go
// to record(). The event filter covers the whole application so that every release and the script
// window's show and hide are seen.
RegisterUndo::RegisterUndo(evm::BoardSession& session, RegisterReplay replay, QObject* parent)
    : QObject(parent), m_session(&session), m_replay(std::move(replay))
{
    // Past 1000 steps, QUndoStack drops the oldest.
    m_stack.setUndoLimit(StepLimit);
    // Every write of a script is a change to record: heard directly, not through a signal.
    session.addImageListener(this);
    // For receiver words the address is the sub-address, and the change is marked with
    // receiverWord = true.
    connect(&session, &evm::BoardSession::receiverWordChanged, this,
            [this](int sub, int oldWord, int newWord, evm::ChangeOrigin origin) {
                record(true, sub, oldWord, newWord, origin);
            });
    connect(&m_stack, &QUndoStack::canUndoChanged, this, &RegisterUndo::availabilityChanged);
    connect(&m_stack, &QUndoStack::canRedoChanged, this, &RegisterUndo::availabilityChanged);
    qApp->installEventFilter(this);
}

// m_session is a QPointer: if the session was destroyed first, it is null and there is no listener
// to remove.
RegisterUndo::~RegisterUndo()
{
    if (m_session)
        m_session->removeImageListener(this);
    // The filter was installed on qApp in the constructor, so it is removed from there.
    qApp->removeEventFilter(this);
}

void RegisterUndo::record(bool receiverWord, int address, int oldValue, int newValue, evm::ChangeOrigin origin)
{
    // Replays are not new steps; reads of the board only bring the image up to
    // date; what changes while writes are held back never reached the board.
    if (origin == evm::ChangeOrigin::Undo || origin == evm::ChangeOrigin::RefreshRead || m_session->writesSuppressed())
        return;
    // The first change of a step sets its origin, whatever origin later changes in the same step
    // carry. afterGestureEnd records whether a release came since the previous step opened. The
    // flag is then reset, so the next release is counted for the next step.
    if (!m_open) {
        m_open = true;
        m_pending = Pending{};
        m_pending.origin = origin;
        m_pending.afterGestureEnd = m_gestureEnded;
        m_gestureEnded = false;
    }
    auto& changes = m_pending.changes;
    // Addresses 0..255 have a slot in the table; receiver words use its upper half. For example,
    // receiver sub-address 2 uses at[258]. A slot holds the change's index plus one, so 0 means
    // the register has no change yet.
    const bool indexed = address >= 0 && address < Pending::IndexedAddresses;
    uint32_t* slot = indexed ? &m_pending.at[(receiverWord ? Pending::IndexedAddresses : 0) + address] : nullptr;
    RegisterChange* known = nullptr;
    if (slot) {
        if (*slot != 0)
            known = &changes[*slot - 1];
    } else {
        // Addresses beyond the table are found by a linear search over the step's changes.
        const auto found = std::find_if(changes.begin(), changes.end(), [&](const RegisterChange& c) {
            return c.receiverWord == receiverWord && c.address == address;
        });
        if (found != changes.end())
            known = &*found;
    }
    // A register already in the step keeps its first old value. Writes 5→7 and then 7→9 give one
    // change 5→9.
    if (known) {
        known->newValue = newValue;
    } else {
        changes.push_back({receiverWord, address, oldValue, newValue});
        if (slot)
            *slot = static_cast<uint32_t>(changes.size());
    }
    // Only one timer is queued at a time. singleShot(0) runs after the events already queued, so
    // every change made by one handler lands in the same step.
    if (!m_turnCheckQueued) {
        m_turnCheckQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_turnCheckQueued = false;
            endOfTurn();
        });
    }
}

void RegisterUndo::endOfTurn()
{
    // A script's pauses turn the event loop; its run stays one step.
    if (!m_scriptRunning)
        endStep();
}

void RegisterUndo::endStep()
{
    // With no open step there is nothing to push. undo, redo, clear and setScriptRunning call this
    // before they act.
    if (!m_open)
        return;
    m_open = false;
    Pending step = std::move(m_pending);
    // A moved std::array keeps its contents, so the pending step is reset to clear the index table
    // for the next step.
    m_pending = Pending{};
    // Changes that ended at their old value are dropped, and a step left with no changes is not
    // pushed. A value set and then set back leaves no history.
    step.changes.erase(std::remove_if(step.changes.begin(), step.changes.end(),
                                      [](const RegisterChange& c) { return c.oldValue == c.newValue; }),
                       step.changes.end());
    if (step.changes.empty())
        return;
    // A step opened after a mouse or key release may not merge into the one below. A step opened
    // while the gesture went on may merge.
    m_stack.push(new RegisterStep(std::move(step.changes), step.origin, !step.afterGestureEnd));
}

// The step gathered before the run is closed first, so the run starts a step of its own. At the
// run's end, this call closes the run's step.
void RegisterUndo::setScriptRunning(bool running)
{
    if (running == m_scriptRunning)
        return;
    endStep();
    m_scriptRunning = running;
    emit availabilityChanged();
}

bool RegisterUndo::eventFilter(QObject* watched, QEvent* event)
{
    // The return value is always false, so every event still reaches its target.
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
        // The script window is asked for on each show or hide, because it may not exist yet or may
        // be made later.
        if (m_scriptWindow && watched->isWidgetType() && watched == m_scriptWindow())
            setScriptRunning(event->type() == QEvent::Show);
        break;
    case QEvent::MouseButtonRelease: m_gestureEnded = true; break;
    case QEvent::KeyRelease:
        if (!static_cast<QKeyEvent*>(event)->isAutoRepeat())
            m_gestureEnded = true;
        break;
    default: break;
    }
    return false;
}

// An open step counts as undoable: undo() closes it first, which puts it on the stack.
bool RegisterUndo::canUndo() const { return !m_scriptRunning && (m_open || m_stack.canUndo()); }

// While a step is open, redo is off: closing that step pushes it, and a push discards the redo
// steps.
bool RegisterUndo::canRedo() const { return !m_scriptRunning && !m_open && m_stack.canRedo(); }

bool RegisterUndo::replay(bool back)
{
    // Undo replays the step just below the stack's index; redo replays the step at the index.
    const int at = back ? m_stack.index() - 1 : m_stack.index();
    const auto* step = static_cast<const RegisterStep*>(m_stack.command(at));
    std::vector<RegisterChange> changes = step->changes();
    if (back) {
        // Undo applies the changes in reverse order, with old and new swapped, so each register
        // gets back the value it had before the step.
        std::reverse(changes.begin(), changes.end());
        for (RegisterChange& c : changes)
            std::swap(c.oldValue, c.newValue);
    }
    bool ok = true;
    {
        // Writes made inside this scope carry origin Undo, which record() ignores, so replaying a
        // step does not record a new one.
        const evm::ChangeOriginScope scope(*m_session, evm::ChangeOrigin::Undo);
        for (const RegisterChange& c : changes) {
            // What already has its value (after an earlier replay that stopped) is not written again.
            const int now = m_replay.current(c.receiverWord, c.address);
            if (now == c.newValue)
                continue;
            const evm::BoardStatus status = c.receiverWord ? m_replay.writeReceiverWord(c.address, c.newValue)
                                                           : m_replay.writeRegister(c.address, c.newValue);
            if (!status) {
                // The board kept its value: so does the image, and the replay stops here.
                if (!c.receiverWord && m_replay.keepImage)
                    m_replay.keepImage(c.address, now);
                ok = false;
                break;
            }
        }
        // The controls follow the image even after a failed write, so they show what the board
        // holds.
        if (m_replay.followImage)
            m_replay.followImage();
    }
    // A replay ends any gesture, so the user's next change does not merge into the replayed step.
    m_gestureEnded = true;
    if (!ok)
        return false;
    if (back)
        m_stack.undo();
    else
        m_stack.redo();
    return true;
}

bool RegisterUndo::undo()
{
    // True means nothing failed. With a script running or no board loaded, nothing is done.
    if (m_scriptRunning || !m_session->isLoaded())
        return true;
    // Closing the open step first makes the change just made the one that is undone.
    endStep();
    if (!m_stack.canUndo())
        return true;
    return replay(true);
}

bool RegisterUndo::redo()
{
    if (m_scriptRunning || !m_session->isLoaded())
        return true;
    endStep();
    if (!m_stack.canRedo())
        return true;
    return replay(false);
}

void RegisterUndo::clear()
{
    // The open step is closed before the stack is emptied, so it is forgotten with the rest.
    endStep();
    m_stack.clear();
    emit availabilityChanged();
}
