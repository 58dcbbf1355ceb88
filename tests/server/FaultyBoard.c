/* A board library that fails the way a bad vendor library does, for the board
 * server's tests: a small codec register file, except that reading register 0x7D
 * crashes (a null pointer write), reading or writing 0x7E hangs and reading 0x7C
 * calls exit(0). The hang ends when the file named by FAULTY_BOARD_RELEASE_FILE
 * appears (never without that variable); the late read then gives 0xA5. */
#define _POSIX_C_SOURCE 200809L
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

enum { EXIT_REG = 0x7C, CRASH_REG = 0x7D, HANG_REG = 0x7E, LATE_VALUE = 0xA5 };

static unsigned char registers[0x40];
static int opened;

void faultyboard_on_load(void) {}

EXPORT int _init(int handle, int* config)
{
    (void)handle;
    (void)config;
    opened = 1;
    return 0x0BAD;
}

EXPORT int _close(void)
{
    opened = 0;
    return 0;
}

static void hang(void)
{
    const char* release = getenv("FAULTY_BOARD_RELEASE_FILE");
    const struct timespec step = {0, 2 * 1000 * 1000};
    while (!release || access(release, F_OK) != 0)
        nanosleep(&step, NULL);
}

EXPORT int _readData(int device, int reg, unsigned char* buffer, int count)
{
    if (device != 0 || reg < 0x40 || reg > 0x7F || count != 1 || !buffer)
        return 0x0E01;
    if (reg == EXIT_REG)
        exit(0);
    if (reg == CRASH_REG) {
        volatile unsigned char* nowhere = NULL;
        *nowhere = 1;
    }
    if (reg == HANG_REG) {
        hang();
        buffer[0] = LATE_VALUE;
        return 0;
    }
    buffer[0] = registers[reg - 0x40];
    return opened ? 0 : 0x0E02;
}

EXPORT int _writeData(int device, int reg, unsigned char* buffer, int count)
{
    if (device != 0 || reg < 0x40 || reg > 0x7F || count != 1 || !buffer)
        return 0x0E01;
    if (reg == HANG_REG)
        hang();
    registers[reg - 0x40] = buffer[0];
    return opened ? 0 : 0x0E02;
}
