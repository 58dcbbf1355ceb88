/*
 * Points standard error at an unlinked temporary file from construction until finish, which
 * restores the saved descriptor, keeps up to about 64 KiB of the captured text and writes all of
 * it back to the real standard error. The destructor calls finish, so the capture ends even when
 * nobody asks for the text.
 */
#include "core/StandardErrorCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace evm {

StandardErrorCapture::StandardErrorCapture()
{
    const char* folder = std::getenv("TMPDIR");
    std::string pattern = std::string(folder && folder[0] == '/' ? folder : "/tmp") + "/evm-stderr-XXXXXX";
    m_file = mkostemp(pattern.data(), O_CLOEXEC);
    if (m_file < 0) return;
    unlink(pattern.c_str());
    // Flushing first keeps text buffered before the capture out of the file.
    std::fflush(stderr);
    // The saved copy is numbered 3 or above, never 0, 1 or 2.
    m_saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (m_saved < 0 || dup2(m_file, STDERR_FILENO) < 0) {
        if (m_saved >= 0) close(m_saved);
        m_saved = -1;
        close(m_file);
        m_file = -1;
    }
}

StandardErrorCapture::~StandardErrorCapture()
{
    finish();
}

std::string StandardErrorCapture::finish()
{
    if (m_file < 0) return m_text;
    std::fflush(stderr);
    dup2(m_saved, STDERR_FILENO);
    close(m_saved);
    m_saved = -1;
    char buffer[4096];
    off_t offset = 0;
    // pread reads from offset 0 whatever file position the library's writes left.
    for (ssize_t n; (n = pread(m_file, buffer, sizeof buffer, offset)) > 0; offset += n) {
        // Bounded: a library that floods standard error still has all of it passed on.
        if (m_text.size() < 64 * 1024) m_text.append(buffer, static_cast<size_t>(n));
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(STDERR_FILENO, buffer + done, static_cast<size_t>(n - done));
            if (w <= 0) break;
            done += w;
        }
    }
    close(m_file);
    m_file = -1;
    return m_text;
}

}  // namespace evm
