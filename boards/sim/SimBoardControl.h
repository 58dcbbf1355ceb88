/* Test-only controls of the simulated board. Nothing in the program calls these;
 * tests resolve them by name from the loaded library. */
#ifndef SIM_BOARD_CONTROL_H
#define SIM_BOARD_CONTROL_H

#ifdef __cplusplus
extern "C" {
#endif

enum SimCallKind { SIM_CALL_INIT = 1, SIM_CALL_CLOSE = 2, SIM_CALL_READ = 3, SIM_CALL_WRITE = 4 };

/* One traced call with every argument, and the buffer bytes: as passed in for a
 * write, as returned for a read. */
typedef struct SimCall {
    int kind;
    int device;       /* read/write */
    int reg;          /* read/write */
    int count;        /* read/write */
    int handle;       /* init */
    int config[16];   /* init: the whole block */
    int hasBuffer;    /* the buffer pointer was not null */
    unsigned char bytes[16]; /* first min(count, 16) buffer bytes */
    int result;
} SimCall;

/* Error codes of impossible requests. */
enum {
    SIM_ERR_DEVICE = 0x0101,   /* unknown device number */
    SIM_ERR_ADDRESS = 0x0102,  /* register outside the device's map */
    SIM_ERR_COUNT = 0x0103,    /* byte count out of range */
    SIM_ERR_BUFFER = 0x0104,   /* null buffer */
    SIM_ERR_NO_BOARD = 0x0105  /* not opened, or no board found */
};

typedef void (*SimTestResetFn)(void);
typedef void (*SimTestTraceEnableFn)(int enabled);
typedef int (*SimTestEntryCallsFn)(void);
typedef void (*SimTestTraceClearFn)(void);
typedef int (*SimTestTraceCountFn)(void);
typedef int (*SimTestTraceGetFn)(int index, SimCall* call);
typedef void (*SimTestForceResultFn)(int kind, int result, int times);
typedef void (*SimTestSetNoBoardFn)(int noBoard);
typedef void (*SimTestPokeFn)(int device, int reg, int value);
typedef int (*SimTestPeekFn)(int device, int reg);
typedef void (*SimTestSetStatusFlappingFn)(int flapping);
typedef const char* (*SimTestBoardFileFn)(void);
typedef void (*SimTestLockBoardFn)(void);
typedef void (*SimTestUnlockBoardFn)(void);

/* Names of the exported test-only functions:
 *   simtest_reset            registers to reset values (in the shared board file too), trace
 *                            cleared and off, nothing forced
 *   simtest_trace_enable     start/stop recording calls
 *   simtest_entry_calls      calls of the four entry points since load or reset, traced or not
 *   simtest_trace_clear      drop what was recorded
 *   simtest_trace_count      number of recorded calls
 *   simtest_trace_get        copy of call `index`; 0 when out of range
 *   simtest_force_result     the next `times` calls of `kind` return `result` without effect
 *   simtest_set_no_board     _init finds no board (returns 0)
 *   simtest_poke / simtest_peek  a register's content, status bits included (no lock taken)
 *   simtest_set_status_flapping  register 0x4D status bits invert at every read
 *   simtest_board_file       the board file this process uses; "" for a board of its own
 *   simtest_lock_board       take the board's mutex (shared with every process on the board
 *                            file) and keep it, as a process inside a transfer of several
 *                            registers does (one register's call needs no lock)
 *   simtest_unlock_board     give it back
 * Everything but the registers is this process's own. */

#ifdef __cplusplus
}
#endif

#endif
