// The floor of `evmctl dump`: a plain C++ program that loads the same library,
// calls _init, reads registers 0x40..0x7C once each, calls _close and writes the
// same snapshot file. Nothing else: no Qt, no checks beyond the calls' results.
// With --sync the file is also synced to disk before it is closed, as evmctl's
// whole-or-nothing save does, for attribution.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

using InitFn = int (*)(int, int*);
using CloseFn = int (*)();
using DataFn = int (*)(int, int, unsigned char*, int);

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <Dorvak.dll> <out.csv> [--sync]\n", argv[0]);
        return 1;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return 1;
    auto init = reinterpret_cast<InitFn>(dlsym(lib, "_init"));
    auto close = reinterpret_cast<CloseFn>(dlsym(lib, "_close"));
    auto readData = reinterpret_cast<DataFn>(dlsym(lib, "_readData"));
    if (!init || !close || !readData)
        return 1;
    int config[16] = {1, 0x46, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0};
    if (init(0, config) == 0)
        return 1;
    char text[61 * 16];
    int length = 0;
    for (int reg = 0x40; reg <= 0x7C; ++reg) {
        unsigned char buffer[10] = {};
        readData(0, reg, buffer, 1);
        length += std::snprintf(text + length, sizeof text - length, "0x%02X, 0x%02X\r\n", reg, buffer[0]);
    }
    close();
    FILE* out = std::fopen(argv[2], "wb");
    if (!out || std::fwrite(text, 1, length, out) != static_cast<size_t>(length))
        return 1;
    if (argc > 3 && std::fflush(out) == 0 && fdatasync(fileno(out)) != 0)
        return 1;
    if (std::fclose(out) != 0)
        return 1;
    return 0;
}
