/*
 * Runs one script on its own thread through BoardAccess::runScript. Failures and the final stop
 * are stored under m_mutex, and a byte written to a non-blocking pipe announces each one. The
 * serving loop polls wakeFd and then calls collect, which drains the pipe, takes the stored news,
 * and joins the thread once the end has arrived. stop sets the flag, wakes a pause in progress and
 * joins.
 */
#include "instrument/ProgramRunner.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace evm {

ProgramRunner::ProgramRunner(BoardAccess& board) : m_board(board)
{
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        m_wake[0] = m_wake[1] = -1;
}

ProgramRunner::~ProgramRunner()
{
    stop();
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void ProgramRunner::signal()
{
    const char byte = 1;
    // A full pipe already says there is news.
    while (::write(m_wake[1], &byte, 1) < 0 && errno == EINTR) {}
}

bool ProgramRunner::start(int owner, const QString& path)
{
    if (running())
        return false;
    // A run that ended before its news was collected still has a joinable thread, and it must be
    // joined before m_thread is reassigned.
    if (m_thread.joinable())
        m_thread.join();
    m_stop = false;
    m_owner = owner;
    {
        // Clears any failures or end left from an earlier run so they are not reported for this
        // one.
        const std::lock_guard<std::mutex> guard(m_mutex);
        m_failures.clear();
        m_ended.reset();
    }
    m_thread = std::thread([this, path] { run(path); });
    return true;
}

void ProgramRunner::run(QString path)
{
    ProgramStop stop;
    try {
        const ScriptResult result = m_board.runScript(
            path, [this] { return m_stop.load(); },
            [this](int milliseconds) {
                std::unique_lock<std::mutex> guard(m_mutex);
                // A negative pause is no pause; a stop ends the wait at once.
                const auto until =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
                // wait_until returns the predicate's value. A stop therefore makes the pause
                // return false, and a timeout makes it return true.
                return !m_stopped.wait_until(guard, until, [this] { return m_stop.load(); });
            },
            [this](const BoardFailure& failure) {
                {
                    const std::lock_guard<std::mutex> guard(m_mutex);
                    m_failures.push_back(failure);
                }
                signal();
            });
        // A user stop is reported as "stopped". Finished leaves both line and message empty, and
        // every other end passes its message through.
        if (result.stop.end == ScriptEnd::UserStopped)
            stop = {result.stop.line, QStringLiteral("stopped")};
        else if (result.stop.end != ScriptEnd::Finished)
            stop = {result.stop.line, result.stop.message};
    } catch (const std::exception& e) {
        // Nothing may leave the thread; the run ends with the reason.
        stop = {0, QStringLiteral("the run failed: %1").arg(QString::fromLocal8Bit(e.what()))};
    }
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        m_ended = stop;
    }
    signal();
}

ProgramRunner::News ProgramRunner::collect()
{
    char bytes[64];
    // Draining the pipe before reading the state means any byte written afterwards stands for news
    // not yet taken.
    while (::read(m_wake[0], bytes, sizeof bytes) > 0) {}
    News news;
    news.owner = m_owner;
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        news.failures.swap(m_failures);
        news.ended = m_ended;
        m_ended.reset();
    }
    if (news.ended) {
        if (m_thread.joinable())
            m_thread.join();
        // The owner is cleared only after the join, so running() turns false once the thread is
        // gone.
        m_owner = 0;
    }
    return news;
}

void ProgramRunner::waitForNews() const
{
    pollfd fd{m_wake[0], POLLIN, 0};
    while (::poll(&fd, 1, -1) < 0 && errno == EINTR) {}
}

void ProgramRunner::stop()
{
    if (!m_thread.joinable())
        return;
    {
        // The flag is set under the mutex so the pause's predicate cannot miss the notify that
        // follows.
        const std::lock_guard<std::mutex> guard(m_mutex);
        m_stop = true;
    }
    m_stopped.notify_all();
    m_thread.join();
}

}  // namespace evm
