/* The simulated evaluation board: a codec register file (device 0) and the
 * receiver's two control words (device 6), behind the four entry points of the
 * board-access library. It is the program's default board, so a user without
 * hardware sees a living board.
 *
 * Like a real board it is one board for every process of the user, and a call
 * costs what a call into memory costs:
 *
 * - The live board is a System V shared memory segment of the user's (mode
 *   0600), found by a key made from the board file's folder and name. Each
 *   register is an atomic byte in it: a call on one register is a load or a
 *   store, with no lock and no system call. A transfer of several registers
 *   takes the segment's mutex (process-shared and robust), so that bursts are
 *   whole to each other; a process that dies holding it stalls nobody: the next
 *   caller is told (EOWNERDEAD) and carries on.
 * - A segment's size is fixed when it is made; no other process can truncate
 *   it, so whatever happens to the board file, a process reading its board never
 *   faults (a mapped file cut short faults with SIGBUS) and never reads anything
 *   but registers. This is why the file is not what is mapped.
 * - The board file names the board and keeps it between programs: under the
 *   file's lock (flock) a process starting to use the board makes the file when
 *   it is missing, takes the registers from it when the segment is new or
 *   belongs to another file (a new file has a new serial number), and each
 *   process writes the registers back when it lets go of the board. The last
 *   one removes the segment. So deleting the file resets the board: the next
 *   program that starts making it afresh resets it for every program.
 * - A file that is not a board file is never written: an existing non-empty
 *   file that does not start with the magic is refused, named in the message,
 *   and left as it is.
 *
 *   EVM_SIM_BOARD_FILE=PATH  the board file; set but empty: a board of this
 *                            process's own, nothing shared. Its folder may not
 *                            be writable by others unless it is sticky (like
 *                            /tmp); there, and in a folder of another owner,
 *                            links are not followed, and the file must be the user's
 *   otherwise                $XDG_RUNTIME_DIR/evm-controller/simboard, or without
 *                            a runtime folder $TMPDIR (else /tmp)/evm-controller-UID/simboard;
 *                            the folder is created with mode 0700 and refused
 *                            when it is not a folder of the user's alone
 * The file (host byte order, 96 bytes):
 *   0  magic "EVMSIMBD"   8  version 2 (u32)   12  size 96 (u32)   16  serial (u64, new for every new file)
 *   24 registers 0x40..0x7E (63 bytes, one spare)   88  receiver words 0xE8, 0xE9 (2 x u32)
 * A file that starts with the magic but is not this version and size, or is
 * empty, is made afresh with the reset values. When the file cannot be used at
 * all, the process keeps a board of its own and says so once on standard error. */
#define _GNU_SOURCE /* O_CLOEXEC, O_NOFOLLOW, O_PATH, SHM_DEST */
#include "SimBoardControl.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stddef.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/random.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <time.h>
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

enum { RECEIVER_WORD_E8 = 0x1000, RECEIVER_WORD_E9 = 0x0002, BOARD_FILE_VERSION = 2, SEGMENT_VERSION = 1 };
static const char boardMagic[8] = {'E', 'V', 'M', 'S', 'I', 'M', 'B', 'D'};
static const char segmentMagic[8] = {'E', 'V', 'M', 'S', 'I', 'M', 'S', 'G'};

typedef struct Registers {
    unsigned char codec[CODEC_COUNT + 1]; /* one spare byte keeps the words aligned */
    uint32_t receiverWords[2];            /* 0xE8, 0xE9 */
} Registers;

/* What the board file holds. */
typedef struct BoardFile {
    char magic[8];
    uint32_t version;
    uint32_t size;
    uint64_t serial;
    Registers registers;
} BoardFile;

_Static_assert(sizeof(BoardFile) == 96, "the board file's layout is fixed");
_Static_assert(offsetof(BoardFile, registers) == 24, "the board file's layout is fixed");

enum { INITIALISED = -1 }; /* Board.initialiser: 0 fresh, a pid while it makes it, then INITIALISED */

/* The registers as the board holds them: each one an atomic byte (a word for
 * the receiver), so that a call on one register needs neither a lock nor a
 * system call. A transfer of several registers takes the board's mutex, so that
 * bursts are whole to each other. */
typedef struct LiveRegisters {
    _Atomic unsigned char codec[CODEC_COUNT + 1];
    _Atomic uint32_t receiverWords[2];
} LiveRegisters;

_Static_assert(sizeof(LiveRegisters) == sizeof(Registers), "atomic registers are plain bytes and words");

/* The live board: a shared segment, or this process's own. */
typedef struct Board {
    char magic[8];
    uint32_t version;
    uint32_t size;
    _Atomic int32_t initialiser;
    uint32_t owner;
    uint64_t folderDevice, folderInode; /* whose board this is: the file's folder and name */
    char name[NAME_MAX + 1];
    pthread_mutex_t mutex;  /* robust and process-shared in a segment */
    uint64_t fileSerial;    /* the board file the registers belong to */
    LiveRegisters registers;
} Board;

/* The board this process uses; null until its first call. */
static Board* _Atomic current;
static pthread_mutex_t attachMutex = PTHREAD_MUTEX_INITIALIZER;
static Board ownBoard = {.mutex = PTHREAD_MUTEX_INITIALIZER};
static int boardSegment = -1; /* the segment's id while one is attached */
static char boardPath[PATH_MAX];
static int boardIsDefault;
static int holdingLock; /* a test holds the board's mutex (simtest_lock_board) */  /* the location is the default one, so its folder must be the user's alone */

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

static __attribute__((noinline)) void appendTraceLine(char kind, int device, int reg, int count,
                                                     const unsigned char* buffer, int result)
{
    FILE* file = fopen(testTraceFile, "a");
    if (!file)
        return;
    fprintf(file, "%c %d 0x%02X %d 0x%02X %d\n", kind, device, (unsigned)reg, count,
            buffer && count > 0 ? buffer[0] : 0, result);
    fclose(file);
}

/* The tracing of a call costs a test of a flag when it is off: every call pays it. */
static inline void traceToFile(char kind, int device, int reg, int count, const unsigned char* buffer, int result)
{
    if (__builtin_expect(testTraceFile != NULL, 0))
        appendTraceLine(kind, device, reg, count, buffer, result);
}

static void resetRegisters(Registers* registers)
{
    memset(registers, 0, sizeof *registers);
    memcpy(registers->codec, resetValues, sizeof resetValues);
    registers->receiverWords[0] = RECEIVER_WORD_E8;
    registers->receiverWords[1] = RECEIVER_WORD_E9;
}

static void storeRegisters(LiveRegisters* live, const Registers* registers)
{
    for (int i = 0; i < CODEC_COUNT + 1; ++i)
        atomic_store_explicit(&live->codec[i], registers->codec[i], memory_order_relaxed);
    for (int i = 0; i < 2; ++i)
        atomic_store_explicit(&live->receiverWords[i], registers->receiverWords[i], memory_order_relaxed);
    atomic_thread_fence(memory_order_release);
}

static void loadRegisters(Registers* registers, LiveRegisters* live)
{
    atomic_thread_fence(memory_order_acquire);
    for (int i = 0; i < CODEC_COUNT + 1; ++i)
        registers->codec[i] = atomic_load_explicit(&live->codec[i], memory_order_relaxed);
    for (int i = 0; i < 2; ++i)
        registers->receiverWords[i] = atomic_load_explicit(&live->receiverWords[i], memory_order_relaxed);
}

static void resetLiveRegisters(LiveRegisters* live)
{
    Registers fresh;
    resetRegisters(&fresh);
    storeRegisters(live, &fresh);
}

/* Takes a board's mutex. Its holder may have died in a call: the registers are
 * bytes, at worst a burst half written, so the board goes on. */
static void lockMutex(pthread_mutex_t* mutex)
{
    if (pthread_mutex_lock(mutex) == EOWNERDEAD)
        pthread_mutex_consistent(mutex);
}

/* ---- the board file ---- */

/* Where the board file is, opened: its folder (as a descriptor, so that what
 * was checked is what is used) and its name in it. */
typedef struct Location {
    int folder;
    const char* name;
    struct stat folderInfo;
    int shared; /* others may write the folder (sticky), or it is another's: no links, the file must be ours */
} Location;

typedef char Why[PATH_MAX + 200];

/* The default folder, made private when missing; a link or a file there is refused. */
static int privateFolder(const char* path, int create, Why why)
{
    if (create && mkdir(path, 0700) != 0 && errno != EEXIST) {
        snprintf(why, sizeof(Why), "cannot create the folder %s (%s)", path, strerror(errno));
        return 0;
    }
    struct stat info;
    if (lstat(path, &info) != 0) {
        snprintf(why, sizeof(Why), "cannot examine the folder %s (%s)", path, strerror(errno));
        return 0;
    }
    if (!S_ISDIR(info.st_mode)) {
        snprintf(why, sizeof(Why), "%s is not a folder of this user's alone (owner, mode 0700)", path);
        return 0;
    }
    return 1; /* its owner and mode are judged on the folder opened */
}

/* Decides the file's path; 0 with the reason when there is no usable location,
 * and 0 with an empty reason when the user asked for a board of this process's own. */
static int locateBoardFile(Why why)
{
    why[0] = '\0';
    const char* chosen = getenv("EVM_SIM_BOARD_FILE");
    if (chosen) {
        if (chosen[0] == '\0')
            return 0;
        /* A relative path is taken from where the program started, so letting go of
         * the board at the end finds the same file whatever the folder is by then. */
        char here[PATH_MAX] = "";
        if (chosen[0] != '/' && !getcwd(here, sizeof here)) {
            snprintf(why, sizeof(Why), "cannot tell the current folder (%s)", strerror(errno));
            return 0;
        }
        if (snprintf(boardPath, sizeof boardPath, "%s%s%s", here, here[0] ? "/" : "", chosen) >= (int)sizeof boardPath) {
            snprintf(why, sizeof(Why), "the path is too long");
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
        snprintf(why, sizeof(Why), "the path is too long");
        return 0;
    }
    return 1;
}

/* Opens the folder of boardPath and judges it: the default one must be the
 * user's alone; a chosen one may not be writable by others unless it is sticky. */
static int openFolder(Location* location, int create, Why why)
{
    char folder[PATH_MAX];
    const char* slash = strrchr(boardPath, '/');
    if (!slash) {
        snprintf(folder, sizeof folder, ".");
        location->name = boardPath;
    } else {
        size_t length = slash == boardPath ? 1 : (size_t)(slash - boardPath);
        memcpy(folder, boardPath, length);
        folder[length] = '\0';
        location->name = slash + 1;
    }
    if (location->name[0] == '\0' || strcmp(location->name, ".") == 0 || strcmp(location->name, "..") == 0) {
        snprintf(why, sizeof(Why), "it does not name a file");
        return 0;
    }
    if (boardIsDefault && !privateFolder(folder, create, why))
        return 0;
    location->folder = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC | (boardIsDefault ? O_NOFOLLOW : 0));
    if (location->folder < 0 || fstat(location->folder, &location->folderInfo) != 0) {
        snprintf(why, sizeof(Why), "cannot open its folder %s (%s)", folder, strerror(errno));
        if (location->folder >= 0)
            close(location->folder);
        location->folder = -1;
        return 0;
    }
    const struct stat* info = &location->folderInfo;
    const int othersWrite = (info->st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (boardIsDefault && (info->st_uid != geteuid() || (info->st_mode & 077) != 0)) {
        snprintf(why, sizeof(Why), "%s is not a folder of this user's alone (owner, mode 0700)", folder);
    } else if (othersWrite && !(info->st_mode & S_ISVTX)) {
        snprintf(why, sizeof(Why), "its folder %s may be written by others (mode %04o, not sticky)", folder,
                 (unsigned)(info->st_mode & 07777));
    } else {
        location->shared = othersWrite || info->st_uid != geteuid();
        return 1;
    }
    close(location->folder);
    location->folder = -1;
    return 0;
}

static uint64_t newSerial(void)
{
    uint64_t serial = 0;
    if (getrandom(&serial, sizeof serial, 0) != (ssize_t)sizeof serial) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        serial = ((uint64_t)now.tv_sec << 30) ^ (uint64_t)now.tv_nsec ^ ((uint64_t)getpid() << 40);
    }
    return serial | 1; /* never 0: a new segment's serial */
}

static void freshFile(BoardFile* file)
{
    memset(file, 0, sizeof *file);
    memcpy(file->magic, boardMagic, sizeof boardMagic);
    file->version = BOARD_FILE_VERSION;
    file->size = sizeof *file;
    file->serial = newSerial();
    resetRegisters(&file->registers);
}

/* Creates the file with the reset values unless it exists: written aside, then
 * linked into place, so a second first user finds a whole file or makes none. */
static int createBoardFile(const Location* location, Why why)
{
    char aside[64];
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        snprintf(aside, sizeof aside, ".evm-simboard-%016llx", (unsigned long long)newSerial());
        fd = openat(location->folder, aside, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        snprintf(why, sizeof(Why), "cannot create it (%s)", strerror(errno));
        return 0;
    }
    BoardFile fresh;
    freshFile(&fresh);
    int ok = write(fd, &fresh, sizeof fresh) == (ssize_t)sizeof fresh;
    int error = ok ? 0 : (errno ? errno : EIO);
    close(fd);
    if (ok && linkat(location->folder, aside, location->folder, location->name, 0) != 0 && errno != EEXIST) {
        ok = 0;
        error = errno;
    }
    unlinkat(location->folder, aside, 0);
    if (!ok)
        snprintf(why, sizeof(Why), "cannot create it (%s)", strerror(error));
    return ok;
}

/* Opens the board file in its folder, creating it when missing (if asked): a
 * regular file of the user's, never through a link where others may write. */
static int openBoardFile(const Location* location, int create, Why why)
{
    const int flags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (location->shared ? O_NOFOLLOW : 0);
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat info;
        if (fstatat(location->folder, location->name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode) &&
            location->shared) {
            snprintf(why, sizeof(Why), "it is a symbolic link in a folder others may write or own; not followed");
            return -1;
        }
        int fd = openat(location->folder, location->name, flags);
        if (fd < 0 && errno == ELOOP && location->shared) {
            snprintf(why, sizeof(Why), "it is a symbolic link in a folder others may write or own; not followed");
            return -1;
        }
        if (fd < 0 && errno == ENOENT && create) {
            if (!createBoardFile(location, why))
                return -1;
            continue;
        }
        if (fd < 0) {
            snprintf(why, sizeof(Why), "cannot open it (%s)", strerror(errno));
            return -1;
        }
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            snprintf(why, sizeof(Why), "it is not a regular file");
            close(fd);
            return -1;
        }
        if (info.st_uid != geteuid()) {
            snprintf(why, sizeof(Why), "it belongs to another user");
            close(fd);
            return -1;
        }
        return fd;
    }
    snprintf(why, sizeof(Why), "it keeps vanishing");
    return -1;
}

enum FileKind { FILE_BOARD, FILE_EMPTY, FILE_OURS_DAMAGED, FILE_FOREIGN, FILE_UNREADABLE };

/* What the file holds, read under its lock. Ours is what starts with the magic
 * (or a part of it, when cut short); anything else non-empty is someone else's. */
static enum FileKind readBoardFile(int fd, BoardFile* file)
{
    unsigned char bytes[sizeof(BoardFile) + 1];
    ssize_t got = pread(fd, bytes, sizeof bytes, 0);
    if (got < 0)
        return FILE_UNREADABLE;
    if (got == 0)
        return FILE_EMPTY;
    if (memcmp(bytes, boardMagic, (size_t)got < sizeof boardMagic ? (size_t)got : sizeof boardMagic) != 0)
        return FILE_FOREIGN;
    if (got != (ssize_t)sizeof *file)
        return FILE_OURS_DAMAGED;
    memcpy(file, bytes, sizeof *file);
    if (file->version != BOARD_FILE_VERSION || file->size != sizeof *file || file->serial == 0)
        return FILE_OURS_DAMAGED;
    return FILE_BOARD;
}

/* Under the file's lock: the board file's contents, made afresh when it is empty
 * or a damaged board file; 0 (with the reason) for a file of someone else's. */
static int takeBoardFile(int fd, BoardFile* file, Why why)
{
    switch (readBoardFile(fd, file)) {
    case FILE_BOARD:
        return 1;
    case FILE_FOREIGN:
        snprintf(why, sizeof(Why), "it is not a board file (left as it is)");
        return 0;
    case FILE_UNREADABLE:
        snprintf(why, sizeof(Why), "cannot read it (%s)", strerror(errno));
        return 0;
    case FILE_EMPTY:
    case FILE_OURS_DAMAGED:
        break;
    }
    freshFile(file);
    if (ftruncate(fd, sizeof *file) != 0 || pwrite(fd, file, sizeof *file, 0) != (ssize_t)sizeof *file) {
        snprintf(why, sizeof(Why), "cannot reset it (%s)", strerror(errno));
        return 0;
    }
    return 1;
}

/* ---- the shared segment ---- */

static uint64_t hashBytes(uint64_t hash, const void* data, size_t size)
{
    const unsigned char* bytes = data;
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

/* The segment's key: the user, the file's folder and name; a few probes past
 * keys that another program happens to use. */
static key_t segmentKey(const Location* location, int probe)
{
    uint64_t hash = 14695981039346656037ull;
    const uint32_t user = geteuid();
    const uint64_t device = location->folderInfo.st_dev, inode = location->folderInfo.st_ino;
    hash = hashBytes(hash, &user, sizeof user);
    hash = hashBytes(hash, &device, sizeof device);
    hash = hashBytes(hash, &inode, sizeof inode);
    hash = hashBytes(hash, location->name, strlen(location->name));
    hash = hashBytes(hash, &probe, sizeof probe);
    key_t key = (key_t)(uint32_t)(hash ^ (hash >> 32));
    return key == IPC_PRIVATE ? 1 : key;
}

static int segmentIsOurs(int id, struct shmid_ds* info)
{
    return shmctl(id, IPC_STAT, info) == 0 && info->shm_perm.uid == geteuid() && info->shm_perm.cuid == geteuid() &&
           (info->shm_perm.mode & 0777) == 0600 && info->shm_segsz == sizeof(Board);
}

static void initialiseSegment(Board* board, const Location* location)
{
    memcpy(board->magic, segmentMagic, sizeof segmentMagic);
    board->version = SEGMENT_VERSION;
    board->size = sizeof *board;
    board->owner = geteuid();
    board->folderDevice = location->folderInfo.st_dev;
    board->folderInode = location->folderInfo.st_ino;
    snprintf(board->name, sizeof board->name, "%s", location->name);
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&board->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    board->fileSerial = 0;
    resetLiveRegisters(&board->registers);
}

/* A segment is made by whoever finds it fresh; the others wait for it, and take
 * over from a maker that died. 0 when it is not a board segment at all. */
static int readySegment(Board* board, const Location* location)
{
    int32_t state = atomic_load(&board->initialiser);
    for (;;) {
        if (state == INITIALISED)
            break;
        if (state < INITIALISED)
            return 0;
        if (state == 0 || (kill(state, 0) != 0 && errno == ESRCH)) {
            if (atomic_compare_exchange_strong(&board->initialiser, &state, (int32_t)getpid())) {
                initialiseSegment(board, location);
                atomic_store(&board->initialiser, INITIALISED);
                break;
            }
            continue;
        }
        sched_yield();
        state = atomic_load(&board->initialiser);
    }
    return memcmp(board->magic, segmentMagic, sizeof segmentMagic) == 0 && board->version == SEGMENT_VERSION &&
           board->size == sizeof *board && board->owner == geteuid() &&
           board->folderDevice == (uint64_t)location->folderInfo.st_dev &&
           board->folderInode == (uint64_t)location->folderInfo.st_ino &&
           strncmp(board->name, location->name, sizeof board->name) == 0;
}

/* Finds or makes the segment of this board file and brings it to the file's
 * board: a new segment, or one left from another file by that name, takes the
 * file's registers. Called under the file's lock. */
static Board* attachSegment(const Location* location, const BoardFile* file, Why why)
{
    snprintf(why, sizeof(Why), "no shared memory segment of its own could be found");
    for (int probe = 0; probe < 8; ++probe) {
        const key_t key = segmentKey(location, probe);
        for (int attempt = 0; attempt < 4; ++attempt) {
            int id = shmget(key, sizeof(Board), IPC_CREAT | 0600);
            if (id < 0) {
                if (errno == EINVAL || errno == EACCES || errno == EPERM)
                    break; /* another program's key: the next probe */
                snprintf(why, sizeof(Why), "cannot make a shared memory segment (%s)", strerror(errno));
                return NULL;
            }
            struct shmid_ds info;
            if (!segmentIsOurs(id, &info))
                break;
            Board* board = shmat(id, NULL, 0);
            if (board == (void*)-1) {
                if (errno == EIDRM || errno == EINVAL)
                    continue;
                break;
            }
            if (!readySegment(board, location)) {
                shmdt(board);
                break;
            }
            lockMutex(&board->mutex);
            /* The last user removed it meanwhile: it goes with us; find or make the next. */
            if (shmctl(id, IPC_STAT, &info) != 0 || (info.shm_perm.mode & SHM_DEST)) {
                pthread_mutex_unlock(&board->mutex);
                shmdt(board);
                continue;
            }
            if (board->fileSerial != file->serial) {
                storeRegisters(&board->registers, &file->registers);
                board->fileSerial = file->serial;
            }
            pthread_mutex_unlock(&board->mutex);
            boardSegment = id;
            return board;
        }
    }
    return NULL;
}

/* The file cannot be used: this process goes on with a board of its own. Said once. */
static Board* useOwnBoard(const char* why)
{
    static int told;
    resetLiveRegisters(&ownBoard.registers);
    if (!told && why) {
        told = 1;
        fprintf(stderr,
                "Dorvak.dll (simulated board): cannot use the board file %s: %s; this program keeps a board of "
                "its own, unseen by other programs\n",
                boardPath[0] ? boardPath : "(none)", why);
    }
    return &ownBoard;
}

/* The first call of this process (of this load of the library) finds its board. */
static Board* attachBoard(void)
{
    pthread_mutex_lock(&attachMutex);
    Board* board = atomic_load(&current);
    if (!board) {
        Why why;
        Location location = {.folder = -1};
        int fd = -1;
        BoardFile file;
        if (!locateBoardFile(why) || !openFolder(&location, 1, why) || (fd = openBoardFile(&location, 1, why)) < 0) {
            board = useOwnBoard(why[0] ? why : NULL);
        } else if (flock(fd, LOCK_EX) != 0) {
            snprintf(why, sizeof why, "cannot lock it (%s)", strerror(errno));
            board = useOwnBoard(why);
        } else {
            board = takeBoardFile(fd, &file, why) ? attachSegment(&location, &file, why) : NULL;
            flock(fd, LOCK_UN);
            if (!board)
                board = useOwnBoard(why);
        }
        if (fd >= 0)
            close(fd);
        if (location.folder >= 0)
            close(location.folder);
        atomic_store_explicit(&current, board, memory_order_release);
    }
    pthread_mutex_unlock(&attachMutex);
    return board;
}

/* Letting go of the board (the library unloaded, the process ending): the
 * registers go back into the board file if it still is this board's, and the
 * last user removes the segment. Nothing is created, and no other file written. */
static void detachBoard(void)
{
    Board* board = atomic_load(&current);
    atomic_store(&current, NULL);
    if (!board || board == &ownBoard)
        return;
    Why why;
    Location location = {.folder = -1};
    int fd = -1;
    if (openFolder(&location, 0, why))
        fd = openBoardFile(&location, 0, why);
    if (fd >= 0 && flock(fd, LOCK_EX) != 0) {
        close(fd);
        fd = -1;
    }
    lockMutex(&board->mutex);
    BoardFile file;
    Registers registers;
    loadRegisters(&registers, &board->registers);
    if (fd >= 0 && readBoardFile(fd, &file) == FILE_BOARD && file.serial == board->fileSerial &&
        pwrite(fd, &registers, sizeof registers, offsetof(BoardFile, registers)) != (ssize_t)sizeof registers)
        fprintf(stderr, "Dorvak.dll (simulated board): cannot keep the board in %s (%s)\n", boardPath,
                strerror(errno));
    /* The only user left removes it (it goes when we let go of it). */
    struct shmid_ds info;
    if (shmctl(boardSegment, IPC_STAT, &info) == 0 && info.shm_nattch == 1)
        shmctl(boardSegment, IPC_RMID, NULL);
    pthread_mutex_unlock(&board->mutex);
    if (fd >= 0) {
        flock(fd, LOCK_UN);
        close(fd);
    }
    if (location.folder >= 0)
        close(location.folder);
    shmdt(board);
    boardSegment = -1;
}

/* The board for a call: an atomic load, once found. */
static Board* theBoard(void)
{
    Board* board = atomic_load_explicit(&current, memory_order_acquire);
    return board ? board : attachBoard();
}

/* The board with its mutex taken, for a transfer of several registers. */
static Board* lockBoard(void)
{
    Board* board = theBoard();
    lockMutex(&board->mutex);
    return board;
}

static void unlockBoard(Board* board) { pthread_mutex_unlock(&board->mutex); }

/* One codec register, as the chip answers: status bits that flap (a test's
 * choice) invert at every read. */
static unsigned char readCodec(Board* board, int reg)
{
    _Atomic unsigned char* cell = &board->registers.codec[reg - CODEC_FIRST];
    if (reg == STATUS_REG && statusFlapping)
        return (unsigned char)(atomic_fetch_xor_explicit(cell, STATUS_BITS, memory_order_acq_rel) ^ STATUS_BITS);
    return atomic_load_explicit(cell, memory_order_acquire);
}

/* One codec register, as the chip takes it: its status bits are read-only, and
 * the notch update bits clear themselves. */
static void writeCodec(Board* board, int reg, unsigned char value)
{
    _Atomic unsigned char* cell = &board->registers.codec[reg - CODEC_FIRST];
    if (reg == STATUS_REG) {
        unsigned char old = atomic_load_explicit(cell, memory_order_relaxed);
        while (!atomic_compare_exchange_weak_explicit(
            cell, &old, (unsigned char)((old & STATUS_BITS) | (value & ~STATUS_BITS)), memory_order_acq_rel,
            memory_order_relaxed)) {
        }
        return;
    }
    if (reg == NOTCH_REG)
        value &= (unsigned char)~NOTCH_UPDATE_BITS;
    atomic_store_explicit(cell, value, memory_order_release);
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
    detachBoard();
}

static __attribute__((noinline)) SimCall* recordCall(int kind)
{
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

static inline SimCall* record(int kind)
{
    entryCalls++;
    return __builtin_expect(traceEnabled, 0) ? recordCall(kind) : NULL;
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
            Board* board = theBoard();
            if (device == 0 && count == 1) {
                buffer[0] = readCodec(board, reg);
            } else if (device == 0) {
                lockMutex(&board->mutex);
                for (int i = 0; i < count; ++i)
                    buffer[i] = readCodec(board, reg + i);
                unlockBoard(board);
            } else {
                uint32_t word = atomic_load_explicit(&board->registers.receiverWords[reg - 0xE8], memory_order_acquire);
                buffer[0] = (unsigned char)(word >> 8);
                buffer[1] = (unsigned char)word;
            }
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
            Board* board = theBoard();
            if (device == 0 && count == 1) {
                writeCodec(board, reg, buffer[0]);
            } else if (device == 0) {
                lockMutex(&board->mutex);
                for (int i = 0; i < count; ++i)
                    writeCodec(board, reg + i, buffer[i]);
                unlockBoard(board);
            } else {
                atomic_store_explicit(&board->registers.receiverWords[reg - 0xE8],
                                      ((uint32_t)buffer[0] << 8) | buffer[1], memory_order_release);
            }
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
    Board* board = lockBoard();
    resetLiveRegisters(&board->registers);
    unlockBoard(board);
}

EXPORT const char* simtest_board_file(void)
{
    ensureInitialised();
    return theBoard() != &ownBoard ? boardPath : "";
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
    LiveRegisters* live = &theBoard()->registers;
    if (device == 0 && reg >= CODEC_FIRST && reg <= CODEC_LAST)
        atomic_store(&live->codec[reg - CODEC_FIRST], (unsigned char)value);
    else if (device == 6 && (reg == 0xE8 || reg == 0xE9))
        atomic_store(&live->receiverWords[reg - 0xE8], (uint32_t)value & 0xFFFF);
}

EXPORT int simtest_peek(int device, int reg)
{
    ensureInitialised();
    int value = -1;
    LiveRegisters* live = &theBoard()->registers;
    if (device == 0 && reg >= CODEC_FIRST && reg <= CODEC_LAST)
        value = atomic_load(&live->codec[reg - CODEC_FIRST]);
    else if (device == 6 && (reg == 0xE8 || reg == 0xE9))
        value = (int)atomic_load(&live->receiverWords[reg - 0xE8]);
    return value;
}

EXPORT void simtest_set_status_flapping(int flapping)
{
    ensureInitialised();
    statusFlapping = flapping;
}

/* Holds the board's lock until simtest_unlock_board, as a process inside a call
 * does: for tests of a holder that dies or keeps others waiting. */
EXPORT void simtest_lock_board(void)
{
    ensureInitialised();
    if (!holdingLock)
        lockBoard();
    holdingLock = 1;
}

EXPORT void simtest_unlock_board(void)
{
    Board* board = atomic_load(&current);
    if (holdingLock && board)
        unlockBoard(board);
    holdingLock = 0;
}
