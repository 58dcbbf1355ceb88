/*
 * Hands the board to callers one at a time. Each public call takes the fair lock, reopens the
 * board if the last try found none, runs one session operation, and turns a BoardCallError into a
 * BoardFailure. runScript is the exception: it keeps the lock only while a script line runs, gives
 * it back between lines and during pauses, and takes it again through the same queue as everyone
 * else. Failed writes inside a script reach the run's `failed` callback through the session's
 * communicationError signal and m_runFailed. The constructor makes that connection and the
 * destructor breaks it.
 */
#include "instrument/BoardAccess.h"

#include "text/NumberText.h"

#include <QThread>

namespace evm {

BoardAccess::BoardAccess(BoardSession& session) : m_session(session)
{
    // A program's failed writes are the only failures not in a call's result: the
    // run goes on past them. Without a context object the slot runs directly, in
    // the thread that holds the lock.
    m_signal = QObject::connect(
        &session, &BoardSession::communicationError,
        [this](const QString& text, int device, int address, int code) {
            // m_runFailed is set only while a script run holds the lock. Outside a run the signal
            // is ignored here, because ordinary calls already return their failure. The receiver
            // device, or a message starting with the WR prefix, counts as a write; anything else
            // counts as a read.
            if (m_runFailed)
                m_runFailed(failureOf({device == ReceiverDevice || text.startsWith(QLatin1String("Communication error: WR"))
                                           ? BoardOperation::Write
                                           : BoardOperation::Read,
                                       device, address, code, text}));
        });
}

BoardAccess::~BoardAccess() { QObject::disconnect(m_signal); }

BoardFailure BoardAccess::failureOf(const BoardCallError& error)
{
    // missing is false: the board answered, but the call failed.
    return BoardFailure{false, error.address, error.code, error.describe()};
}

std::optional<BoardFailure> BoardAccess::requireBoard()
{
    // An open session needs no work, so nearly every call takes this path.
    if (m_session.isOpen())
        return std::nullopt;
    // With no library there is nothing to open, so the failure is "missing" with a zero address
    // and code.
    if (!m_session.isLoaded())
        return BoardFailure{true, 0, 0, QStringLiteral("no board library is loaded")};
    // The board may have come since the last try (a cable, the board server).
    if (!m_session.open()) {
        // The message names the loaded library path, and adds the session's init report when that
        // is not empty.
        QString reason = QStringLiteral("No EVM was found (%1)").arg(m_session.loadedPath());
        if (!m_session.initReport().isEmpty())
            reason += QStringLiteral(": ") + m_session.initReport();
        return BoardFailure{true, 0, 0, reason};
    }
    // Writes are allowed again only after an open has succeeded.
    m_session.setWritesSuppressed(false);
    return std::nullopt;
}

template <typename T, typename Call>
BoardAnswer<T> BoardAccess::call(Call&& body)
{
    // The lock covers both the board check and the body, so no other caller can close or use the
    // board between them.
    const std::lock_guard<FairLock> hold(m_lock);
    if (std::optional<BoardFailure> missing = requireBoard())
        return *missing;
    // The body returns either a value or a failure; BoardAnswer converts implicitly from both.
    return body();
}

BoardAnswer<uint8_t> BoardAccess::readRegister(int address)
{
    return call<uint8_t>([&]() -> BoardAnswer<uint8_t> {
        const RegisterRead read = m_session.readRegister(address);
        if (!read)
            return failureOf(read.error());
        return read.value();
    });
}

BoardAnswer<Done> BoardAccess::writeRegister(int address, int value)
{
    // A single write goes through the batch path, so it gets the same lock and board check.
    return writeRegisters({{address, value}});
}

BoardAnswer<Done> BoardAccess::writeRegisters(const std::vector<RegisterWrite>& writes)
{
    return call<Done>([&]() -> BoardAnswer<Done> {
        // Writes already sent stay on the board. For writes A, B, C where B fails, A remains
        // written and C is never sent.
        for (const RegisterWrite& w : writes)
            if (const BoardStatus status = m_session.writeRegister(w.address, w.value); !status)
                return failureOf(status.error());
        return Done{};
    });
}

BoardAnswer<std::vector<uint8_t>> BoardAccess::readRegisters(int first, int last)
{
    return call<std::vector<uint8_t>>([&]() -> BoardAnswer<std::vector<uint8_t>> {
        std::vector<uint8_t> values;
        // The range is inclusive. If first > last the answer is an empty vector that counts as ok.
        // A failed read throws away the values already read.
        for (int address = first; address <= last; ++address) {
            const RegisterRead read = m_session.readRegister(address);
            if (!read)
                return failureOf(read.error());
            values.push_back(read.value());
        }
        return values;
    });
}

BoardAnswer<int> BoardAccess::readField(const FieldInfo& field)
{
    return call<int>([&]() -> BoardAnswer<int> {
        const BoardResult<int> read = ReadFieldValue(m_session, field);
        if (!read)
            return failureOf(read.error());
        return read.value();
    });
}

BoardAnswer<Done> BoardAccess::writeFields(const std::vector<FieldAssignment>& assignments)
{
    return call<Done>([&]() -> BoardAnswer<Done> {
        const FieldWrites written = WriteFields(m_session, assignments);
        if (!written.ok())
            return failureOf(*written.error);
        return Done{};
    });
}

BoardAnswer<Done> BoardAccess::setReceiverField(const ReceiverFieldInfo& field, int value)
{
    return call<Done>([&]() -> BoardAnswer<Done> {
        if (const BoardStatus status = m_session.setReceiverField(field.field, value); !status)
            return failureOf(status.error());
        return Done{};
    });
}

uint16_t BoardAccess::receiverWord(int subAddress)
{
    const std::lock_guard<FairLock> hold(m_lock);
    // Any sub-address other than the clock's returns the format word. This call never checks for
    // the board, so it answers even when none is open.
    return subAddress == ReceiverClockSubAddress ? m_session.receiverClockWord() : m_session.receiverFormatWord();
}

Bus BoardAccess::bus()
{
    const std::lock_guard<FairLock> hold(m_lock);
    // Like receiverWord, this only reads the session's setting and does not require a board.
    return m_session.bus();
}

BoardAnswer<Done> BoardAccess::setBus(Bus bus)
{
    return call<Done>([&] {
        m_session.setBus(bus);
        return Done{};
    });
}

ScriptResult BoardAccess::runScript(const QString& path, const std::function<bool()>& stopRequested,
                                    const std::function<bool(int milliseconds)>& pause,
                                    const std::function<void(const BoardFailure&)>& failed)
{
    // A unique_lock is needed because the run releases and retakes the lock many times. Its
    // destructor releases it when the function returns.
    std::unique_lock<FairLock> hold(m_lock);
    // While the run holds the lock it hears its failed writes and goes on.
    auto own = [&] { m_runFailed = failed; };
    auto giveBack = [&] {
        m_runFailed = nullptr;
        hold.unlock();
    };
    if (std::optional<BoardFailure> missing = requireBoard()) {
        ScriptResult result;
        result.stop = {ScriptEnd::Stopped, missing->message, path, 0};
        return result;
    }
    own();
    ScriptCallbacks callbacks;
    callbacks.progress = [&](uint64_t index) {
        // Index 0 is the first line and the lock is already held. Every later line gives the lock
        // back and takes a new FairLock ticket, so it waits behind every client already queued.
        if (index > 0) {  // between lines the others get their turn
            giveBack();
            hold.lock();
            own();
        }
        // The stop request is checked only after the lock is back, right before the line would
        // run.
        return !stopRequested();
    };
    callbacks.pause = [&](int32_t milliseconds) {
        // The lock is released for the whole pause so clients can use the board. It is retaken,
        // and the callback restored, before the script goes on.
        giveBack();
        const bool completed = pause(milliseconds);
        hold.lock();
        own();
        return completed;
    };
    ScriptResult result = RunScriptFile(m_session, path, callbacks);
    // Clearing the callback while the lock is still held means no later signal can reach this
    // run's `failed`.
    m_runFailed = nullptr;
    return result;
}

}  // namespace evm
