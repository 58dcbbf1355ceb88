/* The simulated evaluation board: a codec register file (device 0) and the
 * receiver's two control words (device 6), behind the four entry points of the
 * board-access library. It is the program's default board, so a user without
 * hardware sees a living board.
 *
 * Like a real board it is one board for every process of the user: the
 * registers and receiver words live in a small file, mapped into each process
 * and locked (flock) for the length of each call, so `evmctl write` in one
 * process is what the window reads in another.
 *
 *   EVM_SIM_BOARD_FILE=PATH  the board file; set but empty: a board of this
 *                            process's own, nothing shared
 *   otherwise                $XDG_RUNTIME_DIR/evm-controller/simboard, or without
 *                            a runtime folder $TMPDIR (else /tmp)/evm-controller-UID/simboard;
 *                            the folder is created with mode 0700 and refused
 *                            when it is not a folder of the user's alone
 * Deleting the file resets the board: the next call of any process creates it
 * afresh with the reset values. The file (host byte order, 88 bytes):
 *   0  magic "EVMSIMBD"   8  version 1 (u32)   12  size 88 (u32)
 *   16 registers 0x40..0x7E (63 bytes, one spare)   80  receiver words 0xE8, 0xE9 (2 x u32)
 * A file with another magic, version or size is reset, never read as registers.
 * When the file cannot be used at all, the process keeps a board of its own and
 * says so once on standard error. */
#define _GNU_SOURCE /* O_CLOEXEC, O_NOFOLLOW, mkstemp */
#include "SimBoardControl.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

enum { CODEC_FIRST = 0x40, CODEC_LAST = 0x7E, CODEC_COUNT = CODEC_LAST - CODEC_FIRST + 1 };
enum { STATUS_REG = 0x4D, STATUS_BITS = 0x9F, NOTCH_REG = 0x60, NOTCH_UPDATE_BITS = 0x30 };
enum { MAX_TRANSFER = 16, BOARD_HANDLE = 0x2231 };

/* Power-on contents: every gain at 0 dB, tone bands centred, a headphone plugged in. */
static const unsigned char resetValues[CODEC_COUNT] = {
    /* 0x40 */ 0x33, 0x33, 0x33, 0x33, 0x3F, 0x3F, 0x20, 0x00,
    /* 0x48 */ 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x0C,
    /* 0x50 */ 0x0C, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    /* 0x58 */ 0x00, 0x77, 0x00, 0x00, 0x0F, 0x0F, 0x0F, 0x00,
    /* 0x60 */ 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    /* 0x68 */ 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    /* 0x70 */ 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    /* 0x78 */ 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

enum { RECEIVER_WORD_E8 = 0x1000, RECEIVER_WORD_E9 = 0x0002, BOARD_FILE_VERSION = 1 };
static const char boardMagic[8] = {'E', 'V', 'M', 'S', 'I', 'M', 'B', 'D'};

/* What the board file holds; also the layout of a process's own board. */
typedef struct BoardState {
    char magic[8];
    uint32_t version;
    uint32_t size;
    unsigned char codec[CODEC_COUNT + 1]; /* one spare byte keeps the words aligned */
    uint32_t receiverWords[2];            /* 0xE8, 0xE9 */
} BoardState;

_Static_assert(sizeof(BoardState) == 88, "the board file's layout is fixed");

/* The board this process uses: the mapped file, or its own when no file can be used. */
static pthread_mutex_t boardMutex = PTHREAD_MUTEX_INITIALIZER;
static BoardState ownState;
static BoardState* board;
static int boardFd = -1;
static dev_t boardDevice;
static ino_t boardInode;
static char boardPath[PATH_MAX];
static int boardAttached;   /* the location was decided */
static int boardShared;     /* board points into a mapped file */
static int boardIsDefault;  /* the location is the default one, so it must be the user's alone */

static int opened;
static int noBoard;
static int statusFlapping;
static int initialised;

static int entryCalls; /* counted even with the trace off */
static int traceEnabled;
static SimCall* trace;
static int traceCount;
static int traceCapacity;

static int forcedResult[5];
static int forcedTimes[5];

/* Test-only, for tests that run a program as a separate process and so cannot
 * call the simtest_* controls: SIMBOARD_TEST_TRACE_FILE names a file that every
 * entry-point call is appended to, one line each ("W device reg count byte0
 * result"); SIMBOARD_TEST_NO_BOARD=1 makes _init find no board;
 * SIMBOARD_TEST_FAIL_WRITES=N and SIMBOARD_TEST_FAIL_READS=N make the first N
 * writes or reads fail with SIM_ERR_ADDRESS. Unset, the board is as always. */
static const char* testTraceFile;

static void applyTestEnvironment(void)
{
    testTraceFile = getenv("SIMBOARD_TEST_TRACE_FILE");
    const char* value = getenv("SIMBOARD_TEST_NO_BOARD");
    if (value && strcmp(value, "1") == 0)
        noBoard = 1;
    value = getenv("SIMBOARD_TEST_FAIL_WRITES");
    if (value) {
        forcedResult[SIM_CALL_WRITE] = SIM_ERR_ADDRESS;
        forcedTimes[SIM_CALL_WRITE] = atoi(value);
    }
    value = getenv("SIMBOARD_TEST_FAIL_READS");
    if (value) {
        forcedResult[SIM_CALL_READ] = SIM_ERR_ADDRESS;
        forcedTimes[SIM_CALL_READ] = atoi(value);
    }
}

static void traceToFile(char kind, int device, int reg, int count, const unsigned char* buffer, int result)
{
    if (!testTraceFile)
        return;
    FILE* file = fopen(testTraceFile, "a");
    if (!file)
        return;
    fprintf(file, "%c %d 0x%02X %d 0x%02X %d\n", kind, device, (unsigned)reg, count,
            buffer && count > 0 ? buffer[0] : 0, result);
    fclose(file);
}

static void fillReset(BoardState* state)
{
    memset(state, 0, sizeof *state);
    memcpy(state->magic, boardMagic, sizeof boardMagic);
    state->version = BOARD_FILE_VERSION;
    state->size = sizeof *state;
    memcpy(state->codec, resetValues, sizeof resetValues);
    state->receiverWords[0] = RECEIVER_WORD_E8;
    state->receiverWords[1] = RECEIVER_WORD_E9;
}

static int validState(const BoardState* state)
{
    return memcmp(state->magic, boardMagic, sizeof boardMagic) == 0 && state->version == BOARD_FILE_VERSION &&
           state->size == sizeof *state;
}

/* ---- the board file ---- */

static void detachFile(void)
{
    if (boardShared && board != &ownState)
        munmap(board, sizeof *board);
    if (boardFd >= 0)
        close(boardFd);
    boardFd = -1;
    boardShared = 0;
    board = &ownState;
}

/* The file cannot be used: this process goes on with a board of its own, from
 * what the file last held. Said once. */
static void useOwnBoard(const char* why)
{
    static int told;
    BoardState last;
    struct stat held;
    /* Read only when whole: a mapping past the file's end would fault. */
    int haveLast = boardShared && fstat(boardFd, &held) == 0 && held.st_size == (off_t)sizeof *board &&
                   validState(board);
    if (haveLast)
        last = *board;
    detachFile();
    if (haveLast)
        ownState = last;
    else
        fillReset(&ownState);
    if (!told && why) {
        told = 1;
        fprintf(stderr,
                "Dorvak.dll (simulated board): cannot use the board file %s: %s; this program keeps a board of "
                "its own, unseen by other programs\n",
                boardPath[0] ? boardPath : "(none)", why);
    }
}

/* A folder of the user's alone: ours, a folder (not a link), nobody else may enter. */
static int privateFolder(const char* path, char* why, size_t whySize)
{
    if (mkdir(path, 0700) != 0 && errno != EEXIST) {
        snprintf(why, whySize, "cannot create the folder %s (%s)", path, strerror(errno));
        return 0;
    }
    struct stat info;
    if (lstat(path, &info) != 0) {
        snprintf(why, whySize, "cannot examine the folder %s (%s)", path, strerror(errno));
        return 0;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
        snprintf(why, whySize, "%s is not a folder of this user's alone (owner, mode 0700)", path);
        return 0;
    }
    return 1;
}

/* Decides the file's path; 0 with the reason when there is no usable location,
 * and 0 with an empty reason when the user asked for a board of this process's own. */
static int locateBoardFile(char* why, size_t whySize)
{
    why[0] = '\0';
    const char* chosen = getenv("EVM_SIM_BOARD_FILE");
    if (chosen) {
        if (chosen[0] == '\0')
            return 0;
        if (snprintf(boardPath, sizeof boardPath, "%s", chosen) >= (int)sizeof boardPath) {
            snprintf(why, whySize, "the path is too long");
            return 0;
        }
        return 1;
    }
    boardIsDefault = 1;
    char folder[PATH_MAX];
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    int fits;
    if (runtime && runtime[0] == '/') {
        fits = snprintf(folder, sizeof folder, "%s/evm-controller", runtime) < (int)sizeof folder;
    } else {
        const char* temporary = getenv("TMPDIR");
        if (!temporary || temporary[0] != '/')
            temporary = "/tmp";
        fits = snprintf(folder, sizeof folder, "%s/evm-controller-%lu", temporary, (unsigned long)geteuid()) <
               (int)sizeof folder;
    }
    if (!fits || snprintf(boardPath, sizeof boardPath, "%s/simboard", folder) >= (int)sizeof boardPath) {
        snprintf(boardPath, sizeof boardPath, "%s", "the default board file");
        snprintf(why, whySize, "the path is too long");
        return 0;
    }
    return privateFolder(folder, why, whySize);
}

/* Creates the file with the reset values unless it exists: written aside, then
 * linked into place, so a second first user finds a whole file or makes none. */
static int createBoardFile(char* why, size_t whySize)
{
    char aside[PATH_MAX + 16];
    snprintf(aside, sizeof aside, "%s.XXXXXX", boardPath);
    int fd = mkstemp(aside);
    if (fd < 0) {
        snprintf(why, whySize, "cannot create it (%s)", strerror(errno));
        return 0;
    }
    BoardState fresh;
    fillReset(&fresh);
    int ok = write(fd, &fresh, sizeof fresh) == (ssize_t)sizeof fresh;
    int error = ok ? 0 : (errno ? errno : EIO);
    close(fd);
    if (ok && link(aside, boardPath) != 0 && errno != EEXIST) {
        ok = 0;
        error = errno;
    }
    unlink(aside);
    if (!ok)
        snprintf(why, whySize, "cannot create it (%s)", strerror(error));
    return ok;
}

/* Opens and maps the file at boardPath, creating it when missing. */
static int mapBoardFile(char* why, size_t whySize)
{
    const int flags = O_RDWR | O_CLOEXEC | (boardIsDefault ? O_NOFOLLOW : 0);
    int fd = -1;
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        fd = open(boardPath, flags);
        if (fd < 0 && errno != ENOENT) {
            snprintf(why, whySize, "cannot open it (%s)", strerror(errno));
            return 0;
        }
        if (fd < 0 && !createBoardFile(why, whySize))
            return 0;
    }
    if (fd < 0) {
        snprintf(why, whySize, "it keeps vanishing");
        return 0;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        snprintf(why, whySize, "it is not a regular file");
        close(fd);
        return 0;
    }
    if (boardIsDefault && info.st_uid != geteuid()) {
        snprintf(why, whySize, "it belongs to another user");
        close(fd);
        return 0;
    }
    /* Short or foreign: made a board file with the reset values, under the lock,
     * before it is mapped, so no process reads past its end. */
    if (flock(fd, LOCK_EX) != 0) {
        snprintf(why, whySize, "cannot lock it (%s)", strerror(errno));
        close(fd);
        return 0;
    }
    BoardState current;
    ssize_t got = pread(fd, &current, sizeof current, 0);
    if (got != (ssize_t)sizeof current || !validState(&current) || fstat(fd, &info) != 0 ||
        info.st_size != (off_t)sizeof current) {
        BoardState fresh;
        fillReset(&fresh);
        if (ftruncate(fd, sizeof fresh) != 0 || pwrite(fd, &fresh, sizeof fresh, 0) != (ssize_t)sizeof fresh) {
            snprintf(why, whySize, "cannot reset it (%s)", strerror(errno));
            flock(fd, LOCK_UN);
            close(fd);
            return 0;
        }
    }
    void* mapped = mmap(NULL, sizeof(BoardState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    flock(fd, LOCK_UN);
    if (mapped == MAP_FAILED) {
        snprintf(why, whySize, "cannot map it (%s)", strerror(errno));
        close(fd);
        return 0;
    }
    board = mapped;
    boardFd = fd;
    boardShared = 1;
    boardDevice = info.st_dev;
    boardInode = info.st_ino;
    return 1;
}

/* Takes the board for one call: the process's mutex (threads share the lock
 * of the file), then the file lock. A file deleted or replaced meanwhile is
 * followed, so deleting it resets the board for every process at its next
 * call; one truncated or overwritten by a stranger is reset. */
static BoardState* lockBoard(void)
{
    pthread_mutex_lock(&boardMutex);
    char why[PATH_MAX + 160];
    if (!boardAttached) {
        boardAttached = 1;
        board = &ownState;
        fillReset(&ownState);
        if (!locateBoardFile(why, sizeof why) || !mapBoardFile(why, sizeof why))
            useOwnBoard(why[0] ? why : NULL);
    }
    for (int attempt = 0; boardShared; ++attempt) {
        if (flock(boardFd, LOCK_EX) != 0) {
            snprintf(why, sizeof why, "cannot lock it (%s)", strerror(errno));
            useOwnBoard(why);
            break;
        }
        struct stat named, held;
        const int same = stat(boardPath, &named) == 0 && named.st_dev == boardDevice && named.st_ino == boardInode;
        if (same && fstat(boardFd, &held) == 0 && held.st_size == (off_t)sizeof *board && validState(board))
            break;
        if (same) {
            /* Ours but damaged: back to the reset values, in place. */
            BoardState fresh;
            fillReset(&fresh);
            if (ftruncate(boardFd, sizeof fresh) == 0 && pwrite(boardFd, &fresh, sizeof fresh, 0) == sizeof fresh)
                break;
        }
        flock(boardFd, LOCK_UN);
        munmap(board, sizeof *board);
        close(boardFd);
        boardFd = -1;
        boardShared = 0;
        board = &ownState;
        if (attempt >= 3 || !mapBoardFile(why, sizeof why)) {
            useOwnBoard(attempt >= 3 ? "it keeps changing" : why);
            break;
        }
    }
    return board;
}

static void unlockBoard(void)
{
    if (boardShared)
        flock(boardFd, LOCK_UN);
    pthread_mutex_unlock(&boardMutex);
}

static void resetRegisters(void)
{
    BoardState* state = lockBoard();
    memcpy(state->codec, resetValues, sizeof resetValues);
    state->receiverWords[0] = RECEIVER_WORD_E8;
    state->receiverWords[1] = RECEIVER_WORD_E9;
    unlockBoard();
}

/* What each process has of its own: open or not, the trace, the test controls. */
static void resetProcessState(void)
{
    opened = 0;
    noBoard = 0;
    statusFlapping = 0;
    traceEnabled = 0;
    traceCount = 0;
    entryCalls = 0;
    memset(forcedResult, 0, sizeof forcedResult);
    memset(forcedTimes, 0, sizeof forcedTimes);
    initialised = 1;
}

static void ensureInitialised(void)
{
    if (!initialised) {
        resetProcessState();
        applyTestEnvironment();
    }
}

/* Runs at load time in place of the C runtime's _init, which the entry point of
 * the same name replaces. Loading must not call any entry point. */
void simboard_on_load(void) {}

/* A process that loads and unloads the board many times (the tests) gets the
 * trace's memory back each time. */
__attribute__((destructor)) static void simboard_on_unload(void)
{
    free(trace);
    trace = NULL;
    traceCount = 0;
    traceCapacity = 0;
    detachFile();
}

static SimCall* record(int kind)
{
    entryCalls++;
    if (!traceEnabled)
        return NULL;
    if (traceCount == traceCapacity) {
        int capacity = traceCapacity ? traceCapacity * 2 : 256;
        SimCall* grown = realloc(trace, (size_t)capacity * sizeof *grown);
        if (!grown)
            return NULL;
        trace = grown;
        traceCapacity = capacity;
    }
    SimCall* call = &trace[traceCount++];
    memset(call, 0, sizeof *call);
    call->kind = kind;
    return call;
}

static void recordBytes(SimCall* call, const unsigned char* buffer, int count)
{
    if (!call || !buffer)
        return;
    call->hasBuffer = 1;
    int n = count < 0 ? 0 : (count > MAX_TRANSFER ? MAX_TRANSFER : count);
    memcpy(call->bytes, buffer, (size_t)n);
}

static int takeForced(int kind, int* result)
{
    if (forcedTimes[kind] <= 0)
        return 0;
    forcedTimes[kind]--;
    *result = forcedResult[kind];
    return 1;
}

EXPORT int _init(int handle, int* config)
{
    ensureInitialised();
    SimCall* call = record(SIM_CALL_INIT);
    int result;
    if (!takeForced(SIM_CALL_INIT, &result)) {
        /* Bus mode 1 (I2C) or 3 (SPI); anything else finds no board. */
        if (noBoard || !config || (config[0] != 1 && config[0] != 3))
            result = 0;
        else
            result = BOARD_HANDLE;
        opened = result != 0;
    }
    if (call) {
        call->handle = handle;
        if (config)
            memcpy(call->config, config, sizeof call->config);
        call->result = result;
    }
    traceToFile('I', 0, 0, 0, NULL, result);
    return result;
}

EXPORT int _close(void)
{
    ensureInitialised();
    SimCall* call = record(SIM_CALL_CLOSE);
    int result;
    if (!takeForced(SIM_CALL_CLOSE, &result)) {
        opened = 0;
        result = 0;
    }
    if (call)
        call->result = result;
    traceToFile('C', 0, 0, 0, NULL, result);
    return result;
}

static int checkTransfer(int device, int reg, const unsigned char* buffer, int count)
{
    if (!opened)
        return SIM_ERR_NO_BOARD;
    if (!buffer)
        return SIM_ERR_BUFFER;
    if (device == 0) {
        if (count < 1 || count > MAX_TRANSFER)
            return SIM_ERR_COUNT;
        if (reg < CODEC_FIRST || reg > CODEC_LAST || reg + count - 1 > CODEC_LAST)
            return SIM_ERR_ADDRESS;
        return 0;
    }
    if (device == 6) {
        if (count != 2)
            return SIM_ERR_COUNT;
        if (reg != 0xE8 && reg != 0xE9)
            return SIM_ERR_ADDRESS;
        return 0;
    }
    return SIM_ERR_DEVICE;
}

EXPORT int _readData(int device, int reg, unsigned char* buffer, int count)
{
    ensureInitialised();
    SimCall* call = record(SIM_CALL_READ);
    int result;
    if (!takeForced(SIM_CALL_READ, &result)) {
        result = checkTransfer(device, reg, buffer, count);
        if (result == 0) {
            BoardState* state = lockBoard();
            if (device == 0) {
                for (int i = 0; i < count; ++i) {
                    int index = reg - CODEC_FIRST + i;
                    if (reg + i == STATUS_REG && statusFlapping)
                        state->codec[index] ^= STATUS_BITS;
                    buffer[i] = state->codec[index];
                }
            } else {
                uint32_t word = state->receiverWords[reg - 0xE8];
                buffer[0] = (unsigned char)(word >> 8);
                buffer[1] = (unsigned char)word;
            }
            unlockBoard();
        }
    }
    if (call) {
        call->device = device;
        call->reg = reg;
        call->count = count;
        call->result = result;
        recordBytes(call, buffer, count);
    }
    traceToFile('R', device, reg, count, buffer, result);
    return result;
}

EXPORT int _writeData(int device, int reg, unsigned char* buffer, int count)
{
    ensureInitialised();
    SimCall* call = record(SIM_CALL_WRITE);
    if (call) {
        call->device = device;
        call->reg = reg;
        call->count = count;
        recordBytes(call, buffer, count);
    }
    int result;
    if (!takeForced(SIM_CALL_WRITE, &result)) {
        result = checkTransfer(device, reg, buffer, count);
        if (result == 0) {
            BoardState* state = lockBoard();
            if (device == 0) {
                for (int i = 0; i < count; ++i) {
                    int index = reg - CODEC_FIRST + i;
                    unsigned char value = buffer[i];
                    if (reg + i == STATUS_REG)
                        value = (unsigned char)((state->codec[index] & STATUS_BITS) | (value & ~STATUS_BITS));
                    else if (reg + i == NOTCH_REG)
                        value &= (unsigned char)~NOTCH_UPDATE_BITS; /* update bits clear themselves */
                    state->codec[index] = value;
                }
            } else {
                state->receiverWords[reg - 0xE8] = ((uint32_t)buffer[0] << 8) | buffer[1];
            }
            unlockBoard();
        }
    }
    if (call)
        call->result = result;
    traceToFile('W', device, reg, count, buffer, result);
    return result;
}

/* ---- test-only controls ---- */

/* The registers too: they are the board's, shared with every process on the file. */
EXPORT void simtest_reset(void)
{
    resetProcessState();
    resetRegisters();
}

EXPORT const char* simtest_board_file(void)
{
    ensureInitialised();
    lockBoard();
    const char* path = boardShared ? boardPath : "";
    unlockBoard();
    return path;
}

EXPORT void simtest_trace_enable(int enabled)
{
    ensureInitialised();
    traceEnabled = enabled;
}

EXPORT int simtest_entry_calls(void) { return entryCalls; }

EXPORT void simtest_trace_clear(void) { traceCount = 0; }

EXPORT int simtest_trace_count(void) { return traceCount; }

EXPORT int simtest_trace_get(int index, SimCall* call)
{
    if (index < 0 || index >= traceCount || !call)
        return 0;
    *call = trace[index];
    return 1;
}

EXPORT void simtest_force_result(int kind, int result, int times)
{
    ensureInitialised();
    if (kind < SIM_CALL_INIT || kind > SIM_CALL_WRITE)
        return;
    forcedResult[kind] = result;
    forcedTimes[kind] = times;
}

EXPORT void simtest_set_no_board(int value)
{
    ensureInitialised();
    noBoard = value;
}

EXPORT void simtest_poke(int device, int reg, int value)
{
    ensureInitialised();
    BoardState* state = lockBoard();
    if (device == 0 && reg >= CODEC_FIRST && reg <= CODEC_LAST)
        state->codec[reg - CODEC_FIRST] = (unsigned char)value;
    else if (device == 6 && (reg == 0xE8 || reg == 0xE9))
        state->receiverWords[reg - 0xE8] = (uint32_t)value & 0xFFFF;
    unlockBoard();
}

EXPORT int simtest_peek(int device, int reg)
{
    ensureInitialised();
    int value = -1;
    BoardState* state = lockBoard();
    if (device == 0 && reg >= CODEC_FIRST && reg <= CODEC_LAST)
        value = state->codec[reg - CODEC_FIRST];
    else if (device == 6 && (reg == 0xE8 || reg == 0xE9))
        value = (int)state->receiverWords[reg - 0xE8];
    unlockBoard();
    return value;
}

EXPORT void simtest_set_status_flapping(int flapping)
{
    ensureInitialised();
    statusFlapping = flapping;
}
