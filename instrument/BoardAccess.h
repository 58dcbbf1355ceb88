#pragma once
// The instrument's one way to the board: every read and write of the core goes
// through here and comes back as a value or a failure that names the call, the
// register and the library's code ("read of 0x4A failed: RDERR0102"). The board
// is shared by the clients and the program runner's thread; a fair lock hands it
// to them in turn, one call (or one program line) at a time.
#include "core/BoardSession.h"
#include "core/FieldAccess.h"
#include "core/Fields.h"
#include "core/ScriptRunner.h"

#include <QString>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace evm {

struct BoardFailure {
    bool missing = false;  // no board answered at all (nothing to call)
    int address = 0;
    int code = 0;     // the library's result
    QString message;  // "read of 0x4A failed: RDERR0102", "No EVM was found (PATH)"
};

// A board call's answer as the instrument's commands take it: the value, or the
// failure in the instrument's words (a missing board included).
template <typename T>
class BoardAnswer {
public:
    BoardAnswer(T value) : m_value(std::move(value)) {}                   // NOLINT: a value is an answer
    BoardAnswer(BoardFailure failure) : m_failure(std::move(failure)) {}  // NOLINT
    bool ok() const { return m_value.has_value(); }
    const T& value() const { return *m_value; }
    const BoardFailure& failure() const { return m_failure; }

private:
    std::optional<T> m_value;
    BoardFailure m_failure;
};

struct Done {};

// First come, first served: a thread that gives the board back and asks again
// queues behind those already waiting, so a running program never starves a client.
class FairLock {
public:
    void lock()
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        const uint64_t ticket = m_next++;
        m_turn.wait(guard, [&] { return m_serving == ticket; });
    }
    void unlock()
    {
        {
            const std::lock_guard<std::mutex> guard(m_mutex);
            ++m_serving;
        }
        m_turn.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_turn;
    uint64_t m_next = 0;
    uint64_t m_serving = 0;
};

class BoardAccess {
public:
    // The session is brought up by the caller.
    explicit BoardAccess(BoardSession& session);
    ~BoardAccess();
    BoardAccess(const BoardAccess&) = delete;
    BoardAccess& operator=(const BoardAccess&) = delete;

    BoardAnswer<uint8_t> readRegister(int address);
    BoardAnswer<Done> writeRegister(int address, int value);
    // In order, the board held for all of them; the first failure ends them.
    BoardAnswer<Done> writeRegisters(const std::vector<RegisterWrite>& writes);
    // Registers first..last, one read each.
    BoardAnswer<std::vector<uint8_t>> readRegisters(int first, int last);
    BoardAnswer<int> readField(const FieldInfo& field);
    // Every register read once, then one write per register (nothing written when a read fails).
    BoardAnswer<Done> writeFields(const std::vector<FieldAssignment>& assignments);
    BoardAnswer<Done> setReceiverField(const ReceiverFieldInfo& field, int value);
    // The receiver's words as this process last sent them (they cannot be read back).
    uint16_t receiverWord(int subAddress);
    Bus bus();
    BoardAnswer<Done> setBus(Bus bus);

    // Runs a script file on the board (the program): the board is held for each
    // line and given back between lines and during pauses. `stopRequested` is asked
    // before each line; `pause` waits (false: stopped); `failed` hears each failed
    // call of the run, which goes on as the window's runs do.
    ScriptResult runScript(const QString& path, const std::function<bool()>& stopRequested,
                           const std::function<bool(int milliseconds)>& pause,
                           const std::function<void(const BoardFailure&)>& failed);

private:
    // Opens the board when the last try found none; the failure when it still does not answer.
    std::optional<BoardFailure> requireBoard();
    template <typename T, typename Call>
    BoardAnswer<T> call(Call&& body);
    static BoardFailure failureOf(const BoardCallError& error);

    BoardSession& m_session;
    FairLock m_lock;
    // Set by a running program while it holds the lock: where its failed writes go
    // (a run reports them as it goes on, as the window's runs do).
    std::function<void(const BoardFailure&)> m_runFailed;
    QMetaObject::Connection m_signal;
};

}  // namespace evm
