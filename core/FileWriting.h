#pragma once
// Writing files the user named: saves that keep what the target is, and appends
// that never rewrite what is already there.
#include <QByteArray>
#include <QString>
#include <optional>

namespace evm {

// Saves `contents` as the file at `path`, following symbolic links. Returns the
// message for the user when it fails ("Cannot create file "PATH". REASON").
// - A missing file, or a regular file with one link, is replaced whole: the
//   contents go to a file beside it that is renamed over it, so a failed save
//   leaves the old file as it was. The replacement keeps the old file's mode,
//   owner and group; where they cannot be given to it (a file of another owner,
//   written by someone other than root) the file is written in place instead.
// - A regular file with several links, a FIFO or a device is written in place:
//   opened for writing, never renamed over, so every link, node and reader stays.
// - A folder, a socket or a file the user may not write is refused.
// Where the folder forbids a file beside the target, the target is written in place.
std::optional<QString> SaveFileAtomically(const QString& path, const QByteArray& contents);

// A file opened for appending only (O_APPEND, created when missing): it is never
// read, truncated or renamed. Each append is one write, so appenders in several
// processes interleave whole appends and lose none.
class AppendOnlyFile {
public:
    explicit AppendOnlyFile(const QString& path);
    ~AppendOnlyFile();
    AppendOnlyFile(const AppendOnlyFile&) = delete;
    AppendOnlyFile& operator=(const AppendOnlyFile&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    bool append(const QByteArray& bytes);
    // Puts what was appended on the disk (a no-op for FIFOs and devices).
    bool flush();
    // The same without any report, for a last flush from another thread while
    // the owning one is stuck elsewhere.
    void flushBeforeExit() const noexcept;
    // Flushes and closes; a failure to do either is reported like a failed append.
    bool close();
    // "Cannot append to file "PATH". REASON" for the first failure; empty when none.
    const QString& errorText() const { return m_error; }

private:
    bool failed(int error);

    QString m_path;
    int m_fd = -1;
    bool m_regular = true;
    QString m_error;
};

// Appends `contents` to `path` (created when missing) in one write. Returns the
// message for the user when it fails.
std::optional<QString> AppendFileAtomically(const QString& path, const QByteArray& contents);

}  // namespace evm
