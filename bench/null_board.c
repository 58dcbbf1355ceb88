/* The null board: the four entry points of a board library, each returning at
 * once (a board is found, every transfer succeeds, reads leave the buffer as it
 * is). Benchmarks load it in place of the simulated board, so the program's own
 * cost per call shows whatever a board costs. Linked like the simulated board
 * (no start files, a no-op initialiser), since it exports `_init`. */
#define EXPORT __attribute__((visibility("default")))

void nullboard_on_load(void) {}

EXPORT int _init(int handle, int* config)
{
    (void)handle;
    (void)config;
    return 1;
}

EXPORT int _close(void) { return 0; }

EXPORT int _readData(int device, int reg, unsigned char* buffer, int count)
{
    (void)device;
    (void)reg;
    (void)buffer;
    (void)count;
    return 0;
}

EXPORT int _writeData(int device, int reg, unsigned char* buffer, int count)
{
    (void)device;
    (void)reg;
    (void)buffer;
    (void)count;
    return 0;
}
