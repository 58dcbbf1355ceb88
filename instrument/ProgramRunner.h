#pragma once
// The program (a register script) of one client at a time, on a thread of its
// own, so its pauses never hold up the other clients: the board is handed to
// them between lines. The serving loop learns of failures and of the end through
// a descriptor it polls.
#include "instrument/BoardAccess.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace evm {

struct ProgramStop {
    uint64_t line = 0;  // 1-based; 0 when the run went through or never began
    QString message;    // empty when the run went through
};

class ProgramRunner {
public:
    explicit ProgramRunner(BoardAccess& board);
    ~ProgramRunner();
    ProgramRunner(const ProgramRunner&) = delete;
    ProgramRunner& operator=(const ProgramRunner&) = delete;

    // Readable when there is news for collect().
    int wakeFd() const { return m_wake[0]; }

    // Runs the script file for `owner`; false when a program is already running.
    bool start(int owner, const QString& path);
    // Ends the running program before its next line or in its pause, and waits for it.
    void stop();
    bool running() const { return m_owner != 0; }
    int owner() const { return m_owner; }

    struct News {
        int owner = 0;
        std::vector<BoardFailure> failures;  // of the run, in order
        std::optional<ProgramStop> ended;    // set once the run is over
    };
    // What happened since the last call; the thread is joined once the run is over.
    News collect();
    // Blocks until there is news (for callers without a poll loop of their own).
    void waitForNews() const;

private:
    void run(QString path);
    void signal();

    BoardAccess& m_board;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    int m_owner = 0;  // the serving thread's view: 0 when none runs
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;  // guards what follows and the pause's wait
    std::condition_variable m_stopped;
    std::vector<BoardFailure> m_failures;
    std::optional<ProgramStop> m_ended;
};

}  // namespace evm
