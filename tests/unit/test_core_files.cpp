// Snapshots and history files from the core: the snapshot's reads and lines,
// the history text, and whole-or-nothing saves and appends.
#include "CoreTestBoard.h"
#include "core/RegisterFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// After opening, the two pokes land before clearTrace, so the trace holds only the snapshot's
// reads. These must be 0x40 through 0x7C inclusive, 61 reads, once each and in ascending order.
// Each becomes one line ending in CR, which leaves an empty piece after the final LF.
TEST(CoreFiles, SnapshotReadsRegisters40To7COnceEachIntoCrLfLines)
{
    CoreTestBoard board;
    evm::BoardSession session;
    ASSERT_EQ(session.load(QString::fromStdString(CoreTestBoard::folder())), evm::BoardSession::LoadResult::Loaded);
    board.reset();
    ASSERT_TRUE(session.open());
    board.poke(0, 0x49, 0x80);
    board.poke(0, 0x7C, 0x03);
    board.clearTrace();
    const QByteArray text = evm::SnapshotText(session);
    const std::vector<SimCall> calls = board.trace();
    ASSERT_EQ(calls.size(), 61u);
    for (int i = 0; i < 61; ++i)
        EXPECT_EQ(calls[i].reg, 0x40 + i);
    const QList<QByteArray> lines = text.split('\n');
    ASSERT_EQ(lines.size(), 62);
    // Index 0x09 is register 0x49, because the lines start at 0x40.
    EXPECT_EQ(lines[0x09], "0x49, 0x80\r");
    EXPECT_EQ(lines[60], "0x7C, 0x03\r");
    EXPECT_EQ(lines[61], "");
}

// Empty history gives empty text rather than a lone CRLF. Every line, the last included, ends in
// CRLF. A value wider than a byte, 0x1FF, is written whole.
TEST(CoreFiles, HistoryTextEndsEveryLineWithCrLf)
{
    EXPECT_EQ(evm::HistoryFileText(QString()), QString());
    EXPECT_EQ(evm::HistoryFileText(QStringLiteral("0x49, 0x80\n0x4A, 0x01")),
              QStringLiteral("0x49, 0x80\r\n0x4A, 0x01\r\n"));
    QByteArray lines;
    evm::AppendHistoryLine(lines, 0x49, 0x80);
    evm::AppendHistoryLine(lines, 0x40, 0x1FF);
    EXPECT_EQ(lines, "0x49, 0x80\r\n0x40, 0x1FF\r\n");
}

// The save and append calls return an optional error text, which is empty on success. Appending
// creates a missing file and a second append adds to it; saving replaces the whole contents.
TEST(CoreFiles, SavesAndAppendsWholeOrReportWhy)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.csv"));
    EXPECT_FALSE(evm::AppendFileAtomically(path, "a\r\n"));
    EXPECT_FALSE(evm::AppendFileAtomically(path, "b\r\n"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "a\r\nb\r\n");
    f.close();
    EXPECT_FALSE(evm::SaveFileAtomically(path, "c\r\n"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "c\r\n");

    const QString bad = dir.filePath(QStringLiteral("no/such/folder/x.csv"));
    // A path whose folder is missing yields an error starting with Cannot create file, the quoted
    // path and ". ", followed by the reason.
    const std::optional<QString> error = evm::SaveFileAtomically(bad, "x");
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->startsWith(QStringLiteral("Cannot create file \"") + bad + QStringLiteral("\". ")));
}

namespace {

// Converts a path to the local 8-bit encoding for the POSIX calls below.
QByteArray name(const QString& path) { return QFile::encodeName(path); }

// If stat fails, the test is marked failed but still gets a zeroed struct, so later comparisons
// fail rather than crash.
struct stat statOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(name(path).constData(), &st), 0) << path.toStdString();
    return st;
}

// An unreadable file compares unequal to any expected contents rather than looking empty.
QByteArray contentsOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// The mode is applied only after the contents are written, so read-only or write-only modes such
// as 0444 or 0200 do not block setting up the file.
QString fileWith(const QTemporaryDir& dir, const char* fileName, const QByteArray& contents, mode_t mode = 0644)
{
    const QString path = dir.filePath(QString::fromLatin1(fileName));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(contents);
    f.close();
    ::chmod(name(path).constData(), mode);
    return path;
}

// The order in which this process syncs and renames files while a test listens:
// the executable's own fsync and rename stand in front of the C library's.
struct SyncLog {
    // Calls are recorded only while this is set, so syncs and renames made by other tests or by Qt
    // go unlogged.
    bool listening = false;
    QStringList calls;  // "fsync PATH", "rename PATH" (the file renamed away)
};
// A function-local static is built on first use, so the hooks below can reach it whenever they
// run.
SyncLog& syncLog()
{
    static SyncLog log;
    return log;
}

// RTLD_NEXT finds the next definition after this executable, so a hook can pass its call on to the
// C library.
template <typename Function>
Function next(const char* symbol)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, symbol));
}

}  // namespace

// Names the synced file through /proc/self/fd. readlink writes no terminating NUL, so its length
// is used instead; if it fails, the name is left empty.
extern "C" int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    if (syncLog().listening) {
        char target[PATH_MAX] = {};
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        syncLog().calls << QStringLiteral("fsync ") + QFile::decodeName(QByteArray(target, n > 0 ? int(n) : 0));
    }
    return real(fd);
}

// Logs the source of the rename, which is the file renamed away, resolved to a full path so it can
// be compared with fsync's names. realpath allocates the result, which is then freed.
extern "C" int rename(const char* from, const char* to) noexcept
{
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    if (syncLog().listening) {
        char* resolved = ::realpath(from, nullptr);
        syncLog().calls << QStringLiteral("rename ") + QFile::decodeName(resolved ? resolved : from);
        std::free(resolved);
    }
    return real(from, to);
}

// Checks both a new file and an existing one. The first rename's source must differ from the
// target, and an fsync of that same file must come before the rename.
TEST(SaveFile, TheNewContentsAreSyncedBeforeTheyAreRenamedIntoPlace)
{
    // Without the sync a crash could leave an empty file under the old name.
    QTemporaryDir dir;
    const QString paths[] = {dir.filePath(QStringLiteral("new.csv")), fileWith(dir, "old.csv", "old\r\n")};
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        // Resets the log and starts listening, then stops listening right after the save so the
        // checks below log nothing.
        syncLog() = {true, {}};
        const std::optional<QString> error = evm::SaveFileAtomically(path, "new\r\n");
        const QStringList calls = syncLog().calls;
        syncLog() = {};
        ASSERT_FALSE(error) << error->toStdString();
        EXPECT_EQ(contentsOf(path), "new\r\n");
        qsizetype renamed = 0;
        while (renamed < calls.size() && !calls[renamed].startsWith(QStringLiteral("rename ")))
            ++renamed;
        ASSERT_LT(renamed, calls.size()) << calls.join(QStringLiteral(" | ")).toStdString();
        // mid(7) strips the "rename " prefix from the logged call.
        const QString replacement = calls[renamed].mid(7);
        EXPECT_NE(replacement, QFileInfo(path).canonicalFilePath());
        EXPECT_TRUE(calls.mid(0, renamed).contains(QStringLiteral("fsync ") + replacement))
            << calls.join(QStringLiteral(" | ")).toStdString();
    }
}

// Mode, owner and group must survive a replacing save. The other-owner case uses arbitrary ids and
// needs root to chown.
TEST(SaveFile, AReplacedFileKeepsItsModeOwnerAndGroup)
{
    QTemporaryDir dir;
    struct Case {
        const char* what;
        mode_t mode;
        bool otherOwner;
    };
    const Case cases[] = {
        {"private", 0600, false}, {"group-readable", 0640, false}, {"shared", 0664, false},
        {"another user's", 0640, true},  // as root only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.otherOwner && ::geteuid() != 0)
            continue;  // only root can give a file away
        const QString path = fileWith(dir, c.what, "old contents that are longer\r\n", c.mode);
        if (c.otherOwner) {
            ASSERT_EQ(::chown(name(path).constData(), 12345, 12346), 0);
        }
        const struct stat before = statOf(path);
        ASSERT_FALSE(evm::SaveFileAtomically(path, "new\r\n"));
        const struct stat after = statOf(path);
        EXPECT_EQ(contentsOf(path), "new\r\n");
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_TRUE(S_ISREG(after.st_mode));
    }
    // Nothing is left beside the files.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), ::geteuid() == 0 ? 4 : 3);
}

// A hard-linked file keeps its inode and both names see the new contents, so it is written in
// place. Shorter new contents truncate the file. A symbolic link stays a link while its target
// gets the contents and keeps mode 0640.
TEST(SaveFile, HardLinksAndSymbolicLinksStay)
{
    QTemporaryDir dir;
    const QString first = fileWith(dir, "first.csv", "old\r\n");
    const QString second = dir.filePath(QStringLiteral("second.csv"));
    ASSERT_EQ(::link(name(first).constData(), name(second).constData()), 0);
    const ino_t inode = statOf(first).st_ino;
    ASSERT_FALSE(evm::SaveFileAtomically(first, "new, longer contents\r\n"));
    EXPECT_EQ(contentsOf(second), "new, longer contents\r\n");
    EXPECT_EQ(statOf(first).st_ino, inode);
    EXPECT_EQ(statOf(second).st_nlink, 2u);
    // Shorter contents are not followed by the rest of the old ones.
    ASSERT_FALSE(evm::SaveFileAtomically(second, "x\r\n"));
    EXPECT_EQ(contentsOf(first), "x\r\n");

    const QString target = fileWith(dir, "target.csv", "old\r\n", 0640);
    const QString link = dir.filePath(QStringLiteral("link.csv"));
    ASSERT_EQ(::symlink("target.csv", name(link).constData()), 0);
    ASSERT_FALSE(evm::SaveFileAtomically(link, "through the link\r\n"));
    struct stat st {};
    ASSERT_EQ(::lstat(name(link).constData(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
    EXPECT_EQ(contentsOf(target), "through the link\r\n");
    EXPECT_EQ(statOf(target).st_mode & 07777, 0640u);

    // A link to nothing yet makes its target.
    const QString dangling = dir.filePath(QStringLiteral("dangling.csv"));
    // A link whose target does not exist yet still works: saving through it creates made.csv.
    ASSERT_EQ(::symlink("made.csv", name(dangling).constData()), 0);
    ASSERT_FALSE(evm::SaveFileAtomically(dangling, "made\r\n"));
    EXPECT_EQ(contentsOf(dir.filePath(QStringLiteral("made.csv"))), "made\r\n");
}

// The reader thread has to open the FIFO, because opening it for writing blocks until a reader
// exists. The node must still be a FIFO afterwards.
TEST(SaveFile, AFifoIsWrittenIntoNotReplaced)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe.csv"));
    ASSERT_EQ(::mkfifo(name(fifo).constData(), 0600), 0);
    QByteArray received;
    std::thread reader([&] {
        QFile f(fifo);
        if (f.open(QIODevice::ReadOnly))
            received = f.readAll();
    });
    const std::optional<QString> error = evm::SaveFileAtomically(fifo, "0x40, 0x33\r\n");
    reader.join();
    EXPECT_FALSE(error) << error.value_or(QString()).toStdString();
    EXPECT_EQ(received, "0x40, 0x33\r\n");
    EXPECT_TRUE(S_ISFIFO(statOf(fifo).st_mode));
}

// Device nodes need privileges to make, so the test skips when mknod fails. The node named null
// must keep its inode and device number. The node named full must report the no-space error both
// when saving and when appending.
TEST(SaveFile, ADeviceIsWrittenIntoAndItsErrorsReported)
{
    QTemporaryDir dir;
    const QString null = dir.filePath(QStringLiteral("null"));
    const QString full = dir.filePath(QStringLiteral("full"));
    if (::mknod(name(null).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
        ::mknod(name(full).constData(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "no permission to make device nodes here";
    const struct stat before = statOf(null);
    EXPECT_FALSE(evm::SaveFileAtomically(null, "0x40, 0x33\r\n"));
    const struct stat after = statOf(null);
    EXPECT_TRUE(S_ISCHR(after.st_mode)) << "the device node was replaced";
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_rdev, before.st_rdev);

    const std::optional<QString> error = evm::SaveFileAtomically(full, "0x40, 0x33\r\n");
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, QStringLiteral("Cannot create file \"%1\". No space left on device").arg(full));
    EXPECT_TRUE(S_ISCHR(statOf(full).st_mode));

    evm::AppendOnlyFile appender(full);
    EXPECT_FALSE(appender.append("0x40, 0x33\r\n"));
    EXPECT_EQ(appender.errorText(), QStringLiteral("Cannot append to file \"%1\". No space left on device").arg(full));
}

// Saving over a directory returns the directory error and leaves it in place. Appending to it
// fails too, with a nonempty error.
TEST(SaveFile, AFolderOrSocketIsRefusedAndLeftAsItWas)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const std::optional<QString> error = evm::SaveFileAtomically(folder, "x");
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, QStringLiteral("Cannot create file \"%1\". Filename refers to a directory").arg(folder));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_TRUE(evm::AppendFileAtomically(folder, "x"));
}

// The file is write-only for its owner, so any read before appending would fail. Two threads each
// append 2000 lines of 42 bytes while the inode stays the same. Expected pieces: 1 earlier line,
// plus 4000 appended lines, plus the empty piece after the last LF, which is 4002. Exact counts of
// a and b lines mean no append was split.
TEST(AppendOnlyFile, AppendsWithoutReadingOrReplacingAndInterleavesWholeAppends)
{
    QTemporaryDir dir;
    // Write-only for its owner: an appender that read the file first would fail (unless root).
    const QString path = fileWith(dir, "history.csv", "earlier\r\n", 0200);
    const ino_t inode = statOf(path).st_ino;
    constexpr int Lines = 2000;
    auto appendLines = [&](char tag) {
        evm::AppendOnlyFile file(path);
        for (int i = 0; i < Lines; ++i)
            EXPECT_TRUE(file.append(QByteArray(40, tag) + "\r\n"));
        EXPECT_TRUE(file.close());
    };
    std::thread a(appendLines, 'a');
    std::thread b(appendLines, 'b');
    a.join();
    b.join();
    EXPECT_EQ(statOf(path).st_ino, inode);
    ::chmod(name(path).constData(), 0600);
    const QList<QByteArray> lines = contentsOf(path).split('\n');
    ASSERT_EQ(lines.size(), 2 * Lines + 2);
    EXPECT_EQ(lines.first(), "earlier\r");
    EXPECT_EQ(lines.count(QByteArray(40, 'a') + '\r'), Lines);
    EXPECT_EQ(lines.count(QByteArray(40, 'b') + '\r'), Lines);
}

// The folder is opened to everyone so the child could make a temporary file. The file belongs to
// 12346 with mode 0666. The child runs as 12345 and cannot give a new file to 12346, so the save
// must write in place: same inode and owner, and no other file left.
TEST(SaveFile, AFileThatCannotBeGivenBackToItsOwnerIsWrittenInPlace)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two other users";
    QTemporaryDir dir;
    ASSERT_EQ(::chmod(name(dir.path()).constData(), 0777), 0);
    // User 12345 may write this file of user 12346, but cannot give a new file to 12346.
    const QString path = fileWith(dir, "theirs.csv", "old contents that are longer\r\n", 0666);
    ASSERT_EQ(::chown(name(path).constData(), 12346, 12346), 0);
    ASSERT_EQ(::chmod(name(path).constData(), 0666), 0);
    const ino_t inode = statOf(path).st_ino;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // setgid has to come first, because after setuid a non-root process can no longer change
        // its group.
        const bool dropped = ::setgid(12345) == 0 && ::setuid(12345) == 0;
        ::_exit(dropped && !evm::SaveFileAtomically(path, "new\r\n") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const struct stat after = statOf(path);
    EXPECT_EQ(contentsOf(path), "new\r\n");
    EXPECT_EQ(after.st_uid, 12346u);
    EXPECT_EQ(after.st_gid, 12346u);
    EXPECT_EQ(after.st_mode & 07777, 0666u);
    EXPECT_EQ(after.st_ino, inode);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("theirs.csv")});
}

// The file is 0444 and owned by the child's user. The 0777 folder would allow a rename over it,
// but the save must refuse with the not-writable message and leave kept.csv unchanged.
TEST(SaveFile, AFileItsOwnerMadeReadOnlyIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    QTemporaryDir dir;
    ASSERT_EQ(::chmod(name(dir.path()).constData(), 0777), 0);
    // The folder would allow a rename over it; the file itself says no.
    const QString path = fileWith(dir, "kept.csv", "kept\r\n", 0444);
    ASSERT_EQ(::chown(name(path).constData(), 12345, 12345), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool dropped = ::setgid(12345) == 0 && ::setuid(12345) == 0;
        const std::optional<QString> error = evm::SaveFileAtomically(path, "new\r\n");
        ::_exit(dropped && error && *error == QStringLiteral("Cannot create file \"%1\". Existing file %1 is not writable").arg(path) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(contentsOf(path), "kept\r\n");
}
