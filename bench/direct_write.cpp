// The floor of the script runner: the same script's (register, value) pairs
// passed to the simulated board's _writeData in a tight loop, through dlopen of
// the same Dorvak.dll the program loads, after its _init. The file is parsed
// before the clock starts; only the calls are timed. Repeated, median reported.
#include "BenchCommon.h"

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using InitFn = int (*)(int, int*);
using DataFn = int (*)(int, int, unsigned char*, int);

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <Dorvak.dll> <script.csv> [repeats]\n", argv[0]);
        return 1;
    }
    // Twenty repeats unless given; the median over them is reported.
    const int repeats = argc > 3 ? std::atoi(argv[3]) : 20;
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here and not inside
    // the timed loop.
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    auto init = reinterpret_cast<InitFn>(dlsym(lib, "_init"));
    auto writeData = reinterpret_cast<DataFn>(dlsym(lib, "_writeData"));
    if (!init || !writeData) {
        std::fprintf(stderr, "entry point missing\n");
        return 1;
    }
    int config[16] = {1, 0x46, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0};
    // The config array goes to _init unchanged; a return of 0 means no board was found and ends
    // the program with 1.
    if (init(0, config) == 0) {
        std::fprintf(stderr, "_init found no board\n");
        return 1;
    }

    std::vector<int> regs, values;
    {
        std::ifstream in(argv[2], std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            unsigned r = 0, v = 0;
            // Whitespace in the format matches any amount, none included, so both "40,1F" and "40
            // , 1F" parse. Lines without two hex numbers, such as headers or blank lines, are
            // skipped.
            if (std::sscanf(line.c_str(), "%x , %x", &r, &v) == 2) {
                regs.push_back(static_cast<int>(r));
                values.push_back(static_cast<int>(v));
            }
        }
    }
    const size_t n = regs.size();
    // A file with no parsable line ends with 1, which also keeps the per-line divisions below off
    // zero.
    if (n == 0) {
        std::fprintf(stderr, "no lines in %s\n", argv[2]);
        return 1;
    }

    std::vector<double> perLine, cpuPerLine;
    long failures = 0;
    for (int r = 0; r < repeats; ++r) {
        // Only byte 0 is set before each call, and the length passed is 1.
        unsigned char buffer[10] = {};
        const int64_t c0 = bench::threadCpuNs();
        const int64_t t0 = bench::nowNs();
        for (size_t i = 0; i < n; ++i) {
            buffer[0] = static_cast<unsigned char>(values[i]);
            // A nonzero return counts as a failure, but the loop goes on; any failure over all
            // repeats makes the exit code 2.
            failures += writeData(0, regs[i], buffer, 1) != 0;
        }
        const int64_t t1 = bench::nowNs();
        perLine.push_back(static_cast<double>(t1 - t0) / static_cast<double>(n));
        cpuPerLine.push_back(static_cast<double>(bench::threadCpuNs() - c0) / static_cast<double>(n));
    }
    std::printf("direct _writeData loop: %zu lines x %d repeats, %ld failed calls\n", n, repeats, failures);
    std::printf("  per call: median %.2f ns, min %.2f ns\n", bench::median(perLine),
                *std::min_element(perLine.begin(), perLine.end()));
    bench::metric("script.direct_cpp.per_line_ns", bench::median(perLine), "ns");
    bench::metric("script.direct_cpp.cpu_per_line_ns", bench::median(cpuPerLine), "ns");
    return failures == 0 ? 0 : 2;
}
