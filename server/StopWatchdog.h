#pragma once
// A stop must not wait for the hosted library: the loop takes SIGTERM/SIGINT/SIGHUP
// between calls, but a call that hangs would hold it for ever. This thread sees the
// same signals (the signalfd) and, when the server has not finished its stop within
// the grace time, logs which call is abandoned, removes the server's own sockets and
// ends the process at once.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/BoardServer.h"

namespace evm {

class StopWatchdog {
public:
    // `describeCall` says which board call is running ("" for none), from this thread.
    StopWatchdog(int signalFd, std::vector<Listener> listeners, std::function<std::string()> describeCall,
                 int graceMs = 500);
    // Call finished() first: the destructor ends the thread.
    ~StopWatchdog();
    StopWatchdog(const StopWatchdog&) = delete;
    StopWatchdog& operator=(const StopWatchdog&) = delete;

    // The loop took a stop signal (or ended otherwise): the stop has begun, and
    // must finish within the grace time.
    void stopping();
    // The stop is done (the board closed): nothing is abandoned.
    void finished();

private:
    void watch();

    int m_signalFd;
    int m_wakeFd;
    std::vector<Listener> m_listeners;
    std::function<std::string()> m_describeCall;
    int m_graceMs;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

}  // namespace evm
