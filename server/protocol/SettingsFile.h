/* A small settings file (a token) read safely: opened without blocking, so a
 * FIFO or a device never holds the reader, and taken only when it is a regular
 * file of at most EVM_SETTINGS_FILE_MAX bytes. Plain C: the remote board library,
 * loaded into any host, uses it as well as evm-boardd. */
#ifndef EVM_SETTINGS_FILE_H
#define EVM_SETTINGS_FILE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { EVM_SETTINGS_FILE_MAX = 64 * 1024 };

/* Reads the whole of `path` into `out` (`capacity` bytes; EVM_SETTINGS_FILE_MAX
 * holds any file that is taken). Returns 0 with `*length` set, or -1 with one line
 * in `why` naming the path: missing or unreadable, a folder, not a regular file
 * (a FIFO, a device, a socket), or larger than the bound. Links are followed: the
 * file they end at is what is checked. */
int evm_read_settings_file(const char* path, char* out, size_t capacity, size_t* length, char* why, size_t whySize);

#ifdef __cplusplus
}
#endif

#endif
