/* The simulated evaluation board: a codec register file (device 0) and the
 * receiver's two control words (device 6), behind the four entry points of the
 * board-access library. It is the program's default board, so a user without
 * hardware sees a living board. */
#include "SimBoardControl.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

static unsigned char codec[CODEC_COUNT];
static unsigned int receiverWords[2] = {0x1000, 0x0002}; /* 0xE8, 0xE9 */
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

static void resetBoard(void)
{
    memcpy(codec, resetValues, sizeof codec);
    receiverWords[0] = 0x1000;
    receiverWords[1] = 0x0002;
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
        resetBoard();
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
        if (result == 0 && device == 0) {
            for (int i = 0; i < count; ++i) {
                int index = reg - CODEC_FIRST + i;
                if (reg + i == STATUS_REG && statusFlapping)
                    codec[index] ^= STATUS_BITS;
                buffer[i] = codec[index];
            }
        } else if (result == 0) {
            unsigned int word = receiverWords[reg - 0xE8];
            buffer[0] = (unsigned char)(word >> 8);
            buffer[1] = (unsigned char)word;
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
        if (result == 0 && device == 0) {
            for (int i = 0; i < count; ++i) {
                int index = reg - CODEC_FIRST + i;
                unsigned char value = buffer[i];
                if (reg + i == STATUS_REG)
                    value = (unsigned char)((codec[index] & STATUS_BITS) | (value & ~STATUS_BITS));
                else if (reg + i == NOTCH_REG)
                    value &= (unsigned char)~NOTCH_UPDATE_BITS; /* update bits clear themselves */
                codec[index] = value;
            }
        } else if (result == 0) {
            receiverWords[reg - 0xE8] = ((unsigned int)buffer[0] << 8) | buffer[1];
        }
    }
    if (call)
        call->result = result;
    traceToFile('W', device, reg, count, buffer, result);
    return result;
}

/* ---- test-only controls ---- */

EXPORT void simtest_reset(void) { resetBoard(); }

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
    if (device == 0 && reg >= CODEC_FIRST && reg <= CODEC_LAST)
        codec[reg - CODEC_FIRST] = (unsigned char)value;
    else if (device == 6 && (reg == 0xE8 || reg == 0xE9))
        receiverWords[reg - 0xE8] = (unsigned int)value & 0xFFFF;
}

EXPORT int simtest_peek(int device, int reg)
{
    ensureInitialised();
    if (device == 0 && reg >= CODEC_FIRST && reg <= CODEC_LAST)
        return codec[reg - CODEC_FIRST];
    if (device == 6 && (reg == 0xE8 || reg == 0xE9))
        return (int)receiverWords[reg - 0xE8];
    return -1;
}

EXPORT void simtest_set_status_flapping(int flapping)
{
    ensureInitialised();
    statusFlapping = flapping;
}
