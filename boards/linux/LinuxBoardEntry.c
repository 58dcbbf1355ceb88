/* The four exported entry points of the hardware board, over the real system
 * calls. Everything else is in the core, which tests drive through fakes. */
#define _POSIX_C_SOURCE 200809L /* O_CLOEXEC */
#include "LinuxBoard.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

static int systemOpen(const char* path, int flags) { return open(path, flags); }
static int systemClose(int fd) { return close(fd); }
static int systemIoctl(int fd, unsigned long request, void* argument) { return ioctl(fd, request, argument); }
static const char* systemGetenv(const char* name) { return getenv(name); }
static void systemReport(const char* line) { fprintf(stderr, "%s\n", line); }
static int systemFstat(int fd, struct stat* info) { return fstat(fd, info); }

static const LinuxBoardIo systemIo = {systemOpen, systemClose, systemIoctl, systemGetenv, systemReport, systemFstat};

static LinuxBoard board = {.io = &systemIo, .fd = -1, .closedResult = LB_ERR_NOT_OPEN};

/* Runs at load time in place of the C runtime's _init, which the entry point of
 * the same name replaces. Loading must not call any entry point. */
void linuxboard_on_load(void) {}

EXPORT int _init(int handle, int* config) { return lb_init(&board, handle, config); }

EXPORT int _close(void) { return lb_close(&board); }

EXPORT int _readData(int device, int reg, unsigned char* buffer, int count)
{
    return lb_read(&board, device, reg, buffer, count);
}

EXPORT int _writeData(int device, int reg, unsigned char* buffer, int count)
{
    return lb_write(&board, device, reg, buffer, count);
}
