/* See SettingsFile.h. */
#define _GNU_SOURCE
#include "SettingsFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Gives the refusal message its wording for a node that is neither a folder nor a regular file. */
static const char* kindOf(mode_t mode)
{
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

/* *length is zeroed at once, so it reads 0 after every failure. */
int evm_read_settings_file(const char* path, char* out, size_t capacity, size_t* length, char* why, size_t whySize)
{
    *length = 0;
    /* O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. */
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        snprintf(why, whySize, "cannot read %s: %s", path, strerror(errno));
        return -1;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        snprintf(why, whySize, "cannot read %s: %s", path, strerror(errno));
        close(fd);
        return -1;
    }
    /* Only a regular file passes; a folder gets its own wording in the message. */
    if (S_ISDIR(info.st_mode) || !S_ISREG(info.st_mode)) {
        snprintf(why, whySize, "%s is %s, not a regular file", path,
                 S_ISDIR(info.st_mode) ? "a folder" : kindOf(info.st_mode));
        close(fd);
        return -1;
    }
    /* The bound is the smaller of capacity and EVM_SETTINGS_FILE_MAX: a capacity of 100 gives a
       limit of 100. */
    const size_t limit = capacity < EVM_SETTINGS_FILE_MAX ? capacity : EVM_SETTINGS_FILE_MAX;
    /* A first refusal from the size fstat reports; the read loop enforces the same bound again. */
    if (info.st_size < 0 || (unsigned long long)info.st_size > limit) {
        snprintf(why, whySize, "%s is larger than %zu bytes", path, limit);
        close(fd);
        return -1;
    }
    /* The file may grow after fstat: read no further than the bound, and one byte
     * more is one too many. */
    size_t have = 0;
    for (;;) {
        char extra;
        /* Once limit bytes are in, the next read goes into a scratch byte: data there means the
           file is too large, while 0 means it ended exactly at the limit. */
        char* at = have < limit ? out + have : &extra;
        const size_t room = have < limit ? limit - have : 1;
        const ssize_t n = read(fd, at, room);
        /* An interrupted read is retried without changing have. */
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            snprintf(why, whySize, "cannot read %s: %s", path, strerror(errno));
            close(fd);
            return -1;
        }
        if (n == 0) break;
        if (have >= limit) {
            snprintf(why, whySize, "%s is larger than %zu bytes", path, limit);
            close(fd);
            return -1;
        }
        have += (size_t)n;
    }
    /* The data is not terminated; *length is the only measure of it. */
    close(fd);
    *length = have;
    return 0;
}
