// One board call's round trip: `_readData` of codec register 0x40, timed call by
// call, through whichever board library is named: the simulated board in-process,
// or the remote board library (EVM_BOARD_SERVER picks the Unix socket or TCP).
//   bench_server_roundtrip <library> <label> [calls]
#include "BenchCommon.h"

#include <dlfcn.h>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <library> <label> [calls]\n", argv[0]);
        return 2;
    }
    const long calls = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 20000;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    using Init = int (*)(int, int*);
    using Data = int (*)(int, int, unsigned char*, int);
    auto init = reinterpret_cast<Init>(dlsym(library, "_init"));
    auto readData = reinterpret_cast<Data>(dlsym(library, "_readData"));
    int config[16] = {1, 0x46, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0};
    if (!init || !readData || init(0, config) == 0) {
        std::fprintf(stderr, "no board through %s\n", argv[1]);
        return 1;
    }
    unsigned char buffer[10] = {};
    for (int i = 0; i < 2000; ++i)  // warm-up: connection, caches, frequency
        readData(0, 0x40, buffer, 1);
    std::vector<double> us;
    us.reserve(static_cast<size_t>(calls));
    int failures = 0;
    for (long i = 0; i < calls; ++i) {
        const int64_t t0 = bench::nowNs();
        failures += readData(0, 0x40, buffer, 1) != 0;
        us.push_back(static_cast<double>(bench::nowNs() - t0) / 1e3);
    }
    const std::string label = argv[2];
    std::printf("%s: %ld calls, median %.2f us, p90 %.2f us, p99 %.2f us, max %.1f us, failed %d\n", label.c_str(),
                calls, bench::median(us), bench::quantile(us, 0.9), bench::quantile(us, 0.99),
                bench::quantile(us, 1.0), failures);
    bench::metric("server.roundtrip." + label + ".median_us", bench::median(us), "us");
    bench::metric("server.roundtrip." + label + ".p99_us", bench::quantile(us, 0.99), "us");
    return failures ? 1 : 0;
}
