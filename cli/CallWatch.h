#pragma once
// Keeps evmctl answerable while the board library has the thread: a call that
// does not return within the time-out, or a second Ctrl+C while one is stuck,
// ends the process at once with the history safe and the reason named. The first
// SIGINT or SIGTERM only asks the run to stop at its next line.
#include "core/FileWriting.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace evmctl {

// Waits out a script pause of `milliseconds` with `wait`, which returns false when
// the wait was cut short. A pause of zero or less waits not at all, as in the
// window. Returns whether the pause ran its course.
bool RunPause(int32_t milliseconds, const std::function<bool(int32_t milliseconds)>& wait);

class CallWatch {
public:
    struct Settings {
        int timeoutMs = 0;          // 0: calls may take as long as they take
        bool catchSignals = false;  // SIGINT and SIGTERM ask for a stop instead of ending the process
        bool json = false;          // an ending at once also prints the error document
    };
    explicit CallWatch(const Settings& settings);
    ~CallWatch();
    CallWatch(const CallWatch&) = delete;
    CallWatch& operator=(const CallWatch&) = delete;

    // Flushed before the process ends at once.
    void setHistory(const evm::AppendOnlyFile* history) { m_history = history; }
    // Where the run is, for the messages: "FILE:LINE: " or empty.
    void setPlace(const QString& place);
    // The same as a file and a 1-based line, made into words only for a message:
    // a script's every line sets it.
    void setRunPlace(const QString& file, uint64_t line);
    // A board call starts ("read of 0x4A", "opening the board") and ends.
    void arm(const QString& what);
    // A script line's write of `address` ("write of 0x4A", made into words only for a message).
    void armWrite(int32_t address);
    void disarm();
    // Whether a signal asked for a stop.
    bool stopRequested() const { return m_stop.load(); }
    // A script pause, cut short by a stop request.
    bool pause(int32_t milliseconds);

private:
    void watch();
    [[noreturn]] void endNow(int code, const QString& message);
    void wake();
    void armed();  // the deadline from now; called with the mutex held
    QString placeText() const;
    QString whatText() const;

    Settings m_settings;
    const evm::AppendOnlyFile* m_history = nullptr;
    int m_signalFd = -1;
    int m_wakeFd = -1;
    int m_stopFd = -1;
    std::thread m_thread;

    std::mutex m_mutex;  // guards what follows
    bool m_armed = false;
    QString m_what;
    int32_t m_writeAddress = -1;  // armWrite's, instead of m_what
    QString m_place;
    QString m_runFile;  // setRunPlace's, instead of m_place
    uint64_t m_runLine = 0;
    std::chrono::steady_clock::time_point m_deadline;

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_quit{false};
};

}  // namespace evmctl
