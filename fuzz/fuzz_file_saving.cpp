// Saves and appends in a random order on a file with a hard link and a symbolic
// link to it, in a folder of its own: whatever the order, every name shows the
// last save plus the appends since, the links stay links, the mode stays as set,
// and no temporary file is left behind.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <sys/stat.h>
#include <unistd.h>

#include "core/FileWriting.h"
#include "fuzz/FuzzCheck.h"

namespace {

// Qt paths are turned into local file-system bytes for the POSIX calls.
QByteArray Name(const QString& path) { return QFile::encodeName(path); }

// Opening follows a symbolic link, and a file that cannot be opened counts as a broken property.
QByteArray Contents(const QString& path)
{
    QFile f(path);
    EVM_FUZZ_CHECK(f.open(QIODevice::ReadOnly), "a saved file cannot be read");
    return f.readAll();
}

// Hands out the fuzzer's bytes in order; past the end, byte() gives 0 and bytes() gives fewer or
// none, so a short input still runs its steps.
class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_at >= m_size; }
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    QByteArray bytes(size_t n)
    {
        // The inner min keeps `m_size - m_at` from wrapping.
        n = std::min(n, m_size - std::min(m_at, m_size));
        QByteArray out(reinterpret_cast<const char*>(m_data + m_at), static_cast<qsizetype>(n));
        m_at += n;
        return out;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Runs once per process and silences the evm logging categories.
    static const bool quiet = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("evm.*=false"));
        return true;
    }();
    (void)quiet;
    QTemporaryDir dir;
    EVM_FUZZ_CHECK(dir.isValid(), "no temporary folder");
    const QString file = dir.filePath(QStringLiteral("history.csv"));
    const QString hard = dir.filePath(QStringLiteral("hard.csv"));
    const QString soft = dir.filePath(QStringLiteral("soft.csv"));
    QByteArray expected;
    // The model the real files are checked against after each step.
    bool exists = false, hardLinked = false, softLinked = false;
    mode_t mode = 0;

    Input in(data, size);
    for (int step = 0; step < 32 && !in.empty(); ++step) {
        const uint8_t op = in.byte();
        const QString names[] = {file, hard, soft};
        // Before the file exists, every step targets it; afterwards (op >> 4) % 3 picks one of the
        // three names.
        const QString& target = exists ? names[(op >> 4) % 3] : file;
        const bool reachable = target == file || (target == hard && hardLinked) || (target == soft && softLinked);
        switch (op % 5) {
        case 0:  // save
        case 1:  // append
        {
            if (!reachable)
                break;  // a new name would be a second file, outside the model
            // A length byte comes first, then up to that many payload bytes (0 to 255).
            const QByteArray payload = in.bytes(in.byte());
            const bool save = op % 5 == 0;
            const std::optional<QString> error =
                save ? evm::SaveFileAtomically(target, payload) : evm::AppendFileAtomically(target, payload);
            EVM_FUZZ_CHECK(!error, "a save or append in a private folder failed");
            // The mode is taken when the file is first created; every later check compares against
            // it.
            if (!exists) {
                exists = true;
                struct stat st {};
                ::stat(Name(file).constData(), &st);
                mode = st.st_mode & 07777;
            }
            expected = save ? payload : expected + payload;
            break;
        }
        case 2:  // a hard link
            if (exists && !hardLinked)
                hardLinked = ::link(Name(file).constData(), Name(hard).constData()) == 0;
            break;
        case 3:  // a symbolic link
            if (exists && !softLinked)
                softLinked = ::symlink("history.csv", Name(soft).constData()) == 0;
            break;
        case 4:  // another mode, always writable by its owner
            if (exists) {
                // ORing in 0600 keeps the owner able to read and write; masking with 0777 drops
                // the special bits, so byte 0x05 gives mode 0605.
                mode = static_cast<mode_t>((in.byte() | 0600) & 0777);
                ::chmod(Name(file).constData(), mode);
            }
            break;
        }
        if (!exists)
            continue;
        EVM_FUZZ_CHECK(Contents(file) == expected, "the file does not hold what was saved and appended");
        struct stat st {};
        EVM_FUZZ_CHECK(::stat(Name(file).constData(), &st) == 0 && S_ISREG(st.st_mode), "the file is gone");
        EVM_FUZZ_CHECK((st.st_mode & 07777) == mode, "the mode changed");
        if (hardLinked) {
            // A link count of 2 shows the save kept the same file rather than putting a new one
            // under the name.
            EVM_FUZZ_CHECK(st.st_nlink == 2, "a hard link was broken");
            EVM_FUZZ_CHECK(Contents(hard) == expected, "the hard link shows other contents");
        }
        if (softLinked) {
            struct stat link {};
            // lstat inspects the link itself, not the file it points to.
            EVM_FUZZ_CHECK(::lstat(Name(soft).constData(), &link) == 0 && S_ISLNK(link.st_mode),
                           "the symbolic link was replaced");
            EVM_FUZZ_CHECK(Contents(soft) == expected, "the symbolic link shows other contents");
        }
        // Any entry beyond the names the model made is a leftover temporary file.
        const int entries = 1 + (hardLinked ? 1 : 0) + (softLinked ? 1 : 0);
        EVM_FUZZ_CHECK(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                               .size() == entries,
                       "a temporary file was left behind");
    }
    return 0;
}
