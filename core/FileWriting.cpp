#include "core/FileWriting.h"

#include "text/Diagnostics.h"

#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace evm {

namespace {

QString cannotCreate(const QString& path, const QString& reason)
{
    return QStringLiteral("Cannot create file \"%1\". %2").arg(path, reason);
}

// Turns SIGPIPE into EPIPE for the writes made while it lives, so a FIFO whose
// reader went away is a failed write and not the end of the program.
class PipeSignalHeld {
public:
    PipeSignalHeld()
    {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_set, &m_old);
        sigset_t pending;
        m_wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
    ~PipeSignalHeld()
    {
        const int saved = errno;
        sigset_t pending;
        if (!m_wasPending && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            const timespec now{};
            sigtimedwait(&m_set, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
        errno = saved;
    }
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

private:
    sigset_t m_set;
    sigset_t m_old;
    bool m_wasPending = false;
};

// Writes everything or sets errno.
bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Writes `contents` into the file at `name` as it is, opened for writing: a
// regular file is cut to the new length afterwards, anything else only written.
// Returns errno of the failure, 0 when it went through.
int writeInPlace(const QByteArray& name, const QByteArray& contents, bool create)
{
    const int fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (create ? O_CREAT : 0), 0666);
    if (fd < 0)
        return errno;
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (S_ISREG(st.st_mode)) {
        if (!writeAll(fd, contents.constData(), static_cast<size_t>(contents.size())) ||
            ::ftruncate(fd, contents.size()) != 0 || ::fsync(fd) != 0)
            error = errno;
    } else {
        PipeSignalHeld held;
        if (!writeAll(fd, contents.constData(), static_cast<size_t>(contents.size())))
            error = errno;
    }
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    return error;
}

// Whether a file beside the target could not be made for a reason that writing
// the target itself may not share (the folder's permissions, a name too long).
bool folderForbidsTemporary(int error)
{
    return error == EACCES || error == EPERM || error == EROFS || error == ENAMETOOLONG;
}

struct Replaced {
    int error = 0;             // errno of the failure, 0 when replaced
    bool writeInPlace = false; // the replacement could not be made like the old file
};

// Writes `contents` to a new file beside `target` and renames it over. With `old`,
// the new file gets its mode, owner and group first, or nothing is replaced.
Replaced replace(const QByteArray& target, const struct stat* old, const QByteArray& contents)
{
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = target + '.' + QByteArray::number(QRandomGenerator::system()->generate64() % 2176782336u, 36);
        // An old file's contents are nobody else's business until its mode is on the copy.
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, old ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return {errno, old != nullptr && folderForbidsTemporary(errno)};

    auto abandon = [&](int error, bool inPlace) {
        ::close(fd);
        ::unlink(temporary.constData());
        return Replaced{error, inPlace};
    };
    if (old) {
        // The owner first: a change of owner clears the set-id bits the mode then restores.
        if ((old->st_uid != ::geteuid() || old->st_gid != ::getegid()) &&
            ::fchown(fd, old->st_uid, old->st_gid) != 0)
            return abandon(0, true);
        if (::fchmod(fd, old->st_mode & 07777) != 0)
            return abandon(0, true);
    }
    if (!writeAll(fd, contents.constData(), static_cast<size_t>(contents.size())) || ::fsync(fd) != 0)
        return abandon(errno, false);
    if (::close(fd) != 0 && errno != EINTR) {
        const int error = errno;
        ::unlink(temporary.constData());
        return {error, false};
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return {error, false};
    }
    return {};
}

}  // namespace

std::optional<QString> SaveFileAtomically(const QString& path, const QByteArray& contents)
{
    const QByteArray name = QFile::encodeName(path);
    auto failure = [&](const QString& reason) -> std::optional<QString> {
        const QString message = cannotCreate(path, reason);
        qCWarning(lcFile).noquote() << message;
        return message;
    };
    if (name.isEmpty())
        return failure(qt_error_string(ENOENT));

    int error = 0;
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) {
        if (errno != ENOENT)
            return failure(qt_error_string(errno));
        struct stat link {};
        if (::lstat(name.constData(), &link) == 0) {
            // A symbolic link to nothing yet: its target is made through it.
            error = writeInPlace(name, contents, true);
        } else {
            error = replace(name, nullptr, contents).error;
        }
    } else if (S_ISDIR(st.st_mode)) {
        // The toolkit's own words, as the window has always shown them.
        return failure(QStringLiteral("Filename refers to a directory"));
    } else if (::access(name.constData(), W_OK) != 0 && errno == EACCES) {
        // A rename would get past a file its owner made read-only; a save must not.
        return failure(QStringLiteral("Existing file %1 is not writable").arg(path));
    } else if (S_ISSOCK(st.st_mode)) {
        return failure(QStringLiteral("It is a socket; only a file can be saved."));
    } else if (!S_ISREG(st.st_mode) || st.st_nlink > 1) {
        // Renaming over a device, a FIFO or one of several links would replace
        // the node or split the links; what they lead to is written instead.
        error = writeInPlace(name, contents, false);
    } else {
        // The rename must replace the file a link leads to, not the link.
        char resolved[PATH_MAX];
        if (!::realpath(name.constData(), resolved))
            return failure(qt_error_string(errno));
        const QByteArray target(resolved);
        const Replaced replaced = replace(target, &st, contents);
        error = replaced.writeInPlace ? writeInPlace(target, contents, false) : replaced.error;
    }
    if (error != 0)
        return failure(qt_error_string(error));
    qCInfo(lcFile).noquote() << QStringLiteral("saved \"%1\" (%2 bytes)").arg(path).arg(contents.size());
    return std::nullopt;
}

AppendOnlyFile::AppendOnlyFile(const QString& path) : m_path(path)
{
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty()) {
        failed(ENOENT);
        return;
    }
    m_fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (m_fd < 0) {
        failed(errno);
        return;
    }
    struct stat st {};
    m_regular = ::fstat(m_fd, &st) != 0 || S_ISREG(st.st_mode);
}

AppendOnlyFile::~AppendOnlyFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool AppendOnlyFile::failed(int error)
{
    if (m_error.isEmpty()) {
        m_error = QStringLiteral("Cannot append to file \"%1\". %2").arg(m_path, qt_error_string(error));
        qCWarning(lcFile).noquote() << m_error;
    }
    return false;
}

bool AppendOnlyFile::append(const QByteArray& bytes)
{
    if (m_fd < 0)
        return false;
    std::optional<PipeSignalHeld> held;
    if (!m_regular)
        held.emplace();
    if (!writeAll(m_fd, bytes.constData(), static_cast<size_t>(bytes.size())))
        return failed(errno);
    return true;
}

bool AppendOnlyFile::flush()
{
    if (m_fd < 0)
        return false;
    // FIFOs and devices cannot be synced, and need not be.
    if (m_regular && ::fsync(m_fd) != 0)
        return failed(errno);
    return true;
}

void AppendOnlyFile::flushBeforeExit() const noexcept
{
    if (m_fd >= 0 && m_regular)
        ::fsync(m_fd);
}

bool AppendOnlyFile::close()
{
    if (m_fd < 0)
        return false;
    const bool flushed = flush();
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR)
        return failed(errno);
    return flushed;
}

std::optional<QString> AppendFileAtomically(const QString& path, const QByteArray& contents)
{
    AppendOnlyFile file(path);
    if (!file.append(contents) || !file.close())
        return file.errorText();
    qCInfo(lcFile).noquote() << QStringLiteral("appended to \"%1\" (%2 bytes)").arg(path).arg(contents.size());
    return std::nullopt;
}

}  // namespace evm
