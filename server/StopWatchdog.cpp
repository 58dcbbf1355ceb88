/*
 * Starts a watcher thread in the constructor that waits until a stop signal is pending on the
 * signalfd or the eventfd is written, then gives the server the grace time to call `finished()`.
 * When that does not come in time, it logs the board call in progress, removes the server's own
 * sockets and calls `_exit`. The destructor calls `finished()` so the thread returns, then joins
 * it.
 */
#include "server/StopWatchdog.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>

#include "server/ServerLog.h"

namespace evm {

StopWatchdog::StopWatchdog(int signalFd, std::vector<Listener> listeners, std::function<std::string()> describeCall,
                           int graceMs)
    : m_signalFd(signalFd),
      m_wakeFd(eventfd(0, EFD_CLOEXEC)),
      m_listeners(std::move(listeners)),
      m_describeCall(std::move(describeCall)),
      m_graceMs(graceMs),
      m_thread([this] { watch(); })
{
}

StopWatchdog::~StopWatchdog()
{
    // Without `finished()` first, the join could wait for ever on the thread's poll.
    finished();
    m_thread.join();
    ::close(m_wakeFd);
}

void StopWatchdog::stopping()
{
    // Adds one to the eventfd counter, which makes it readable and wakes the watcher's poll.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void StopWatchdog::finished()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finished = true;
    }
    m_done.notify_all();
    stopping();
}

void StopWatchdog::watch()
{
    // The signal is only looked at, never read: the loop reads it when it can.
    pollfd fds[2] = {{m_signalFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    // Retries when poll fails, such as on an interrupted call.
    while (::poll(fds, 2, -1) < 0) {
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate also covers a `finished()` that came before the wait began and any spurious
    // wake-up.
    if (m_done.wait_for(lock, std::chrono::milliseconds(m_graceMs), [this] { return m_finished; })) return;
    const std::string call = m_describeCall();
    if (call.empty())
        qCWarning(lcServer).noquote()
            << QStringLiteral("stopping: not done within %1 ms; ended at once").arg(m_graceMs);
    else
        qCWarning(lcServer).noquote()
            << QStringLiteral(
                   "stopping: the board library's %1 has not returned within %2 ms; the call is abandoned "
                   "and the board is not closed")
                   .arg(QString::fromStdString(call))
                   .arg(m_graceMs);
    // `RemoveOwnSocket` removes only sockets still the ones this server made.
    for (const Listener& listener : m_listeners) RemoveOwnSocket(listener);
    // The main thread is inside the library: no destructors, no exit handlers.
    ::_exit(0);
}

}  // namespace evm
