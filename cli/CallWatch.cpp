#include "cli/CallWatch.h"

#include "cli/CommandSupport.h"
#include "cli/Commands.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace evmctl {

namespace {

void writeAllTo(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    size_t left = static_cast<size_t>(bytes.size());
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        left -= static_cast<size_t>(n);
    }
}

// Milliseconds until `deadline`, rounded up so a wait never ends early.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline)
{
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

bool RunPause(int32_t milliseconds, const std::function<bool(int32_t milliseconds)>& wait)
{
    if (milliseconds <= 0)
        return true;
    return wait(milliseconds);
}

CallWatch::CallWatch(const Settings& settings) : m_settings(settings)
{
    if (!m_settings.catchSignals && m_settings.timeoutMs <= 0)
        return;  // nothing to watch: no thread at all
    if (m_settings.catchSignals) {
        // Blocked before the thread starts, so every thread has them blocked and
        // they wait in the signal descriptor for the watch to read.
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        m_signalFd = ::signalfd(-1, &stops, SFD_CLOEXEC);
        if (m_signalFd >= 0)
            pthread_sigmask(SIG_BLOCK, &stops, nullptr);
        m_stopFd = ::eventfd(0, EFD_CLOEXEC);
    }
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_thread = std::thread([this] { watch(); });
}

CallWatch::~CallWatch()
{
    if (m_thread.joinable()) {
        m_quit = true;
        wake();
        m_thread.join();
    }
    // SIGINT and SIGTERM stay blocked: one that comes now, after the run has
    // stopped or ended, would otherwise end the process by its default action
    // instead of letting it exit with the run's own code.
    for (int fd : {m_signalFd, m_wakeFd, m_stopFd})
        if (fd >= 0)
            ::close(fd);
}

void CallWatch::wake()
{
    if (m_wakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }
}

void CallWatch::setPlace(const QString& place)
{
    const std::lock_guard lock(m_mutex);
    m_place = place;
    m_runFile.clear();
}

void CallWatch::setRunPlace(const QString& file, uint64_t line)
{
    const std::lock_guard lock(m_mutex);
    m_place.clear();
    m_runFile = file;
    m_runLine = line;
}

QString CallWatch::placeText() const
{
    return m_runFile.isEmpty() ? m_place : QStringLiteral("%1:%2: ").arg(m_runFile).arg(m_runLine);
}

QString CallWatch::whatText() const
{
    return m_writeAddress >= 0 ? QStringLiteral("write of %1").arg(hex2(m_writeAddress)) : m_what;
}

void CallWatch::armed()
{
    m_armed = true;
    if (m_settings.timeoutMs > 0)
        m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_settings.timeoutMs);
}

void CallWatch::arm(const QString& what)
{
    {
        const std::lock_guard lock(m_mutex);
        m_what = what;
        m_writeAddress = -1;
        armed();
    }
    if (m_settings.timeoutMs > 0)
        wake();
}

void CallWatch::armWrite(int32_t address)
{
    {
        const std::lock_guard lock(m_mutex);
        m_writeAddress = address;
        armed();
    }
    if (m_settings.timeoutMs > 0)
        wake();
}

void CallWatch::disarm()
{
    const std::lock_guard lock(m_mutex);
    m_armed = false;
}

bool CallWatch::pause(int32_t milliseconds)
{
    return RunPause(milliseconds, [this](int32_t ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (m_stop)
                return false;
            const int left = millisecondsUntil(deadline);
            if (left == 0)
                return true;
            if (m_stopFd < 0) {
                const timespec step{left / 1000, static_cast<long>(left % 1000) * 1'000'000};
                ::nanosleep(&step, nullptr);
                continue;
            }
            pollfd stop{m_stopFd, POLLIN, 0};
            if (::poll(&stop, 1, left) > 0)
                return false;
        }
    });
}

void CallWatch::endNow(int code, const QString& message)
{
    // The mutex stays held: the stuck thread, should its call return now, waits
    // in disarm() until the process is gone instead of going on with the run.
    if (m_history)
        m_history->flushBeforeExit();
    writeAllTo(STDERR_FILENO, message.toLocal8Bit() + '\n');
    if (m_settings.json)
        writeAllTo(STDOUT_FILENO, ErrorDocument(code, message));
    ::_exit(code);
}

void CallWatch::watch()
{
    while (!m_quit) {
        int timeout = -1;
        {
            const std::lock_guard lock(m_mutex);
            if (m_armed && m_settings.timeoutMs > 0)
                timeout = millisecondsUntil(m_deadline);
        }
        pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {m_signalFd, POLLIN, 0}};
        const int n = ::poll(fds, m_signalFd >= 0 ? 2 : 1, timeout);
        if (n < 0 && errno != EINTR)
            return;
        if (n > 0 && (fds[0].revents & POLLIN)) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t r = ::read(m_wakeFd, &count, sizeof count);
        }
        if (n > 0 && m_signalFd >= 0 && (fds[1].revents & POLLIN)) {
            signalfd_siginfo info{};
            if (::read(m_signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                std::unique_lock lock(m_mutex);
                // A second request while the first found no line end to stop at:
                // a call that does not return, or a write that blocks.
                if (m_stop) {
                    const QString place = placeText();
                    endNow(Stopped, place.isEmpty() ? QStringLiteral("evmctl: stopped") : place + QStringLiteral("stopped"));
                }
                m_stop = true;
                if (m_stopFd >= 0) {
                    const uint64_t one = 1;
                    [[maybe_unused]] const ssize_t w = ::write(m_stopFd, &one, sizeof one);
                }
            }
        }
        std::unique_lock lock(m_mutex);
        if (m_armed && m_settings.timeoutMs > 0 && millisecondsUntil(m_deadline) == 0) {
            const QString what = QStringLiteral("%1 did not return within %2 ms").arg(whatText()).arg(m_settings.timeoutMs);
            const QString place = placeText();
            endNow(CommunicationError, place.isEmpty() ? QStringLiteral("evmctl: ") + what : place + what);
        }
    }
}

}  // namespace evmctl
