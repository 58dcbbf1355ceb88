// A board library's calls alone, on its own board file (EVM_SIM_BOARD_FILE):
//
//   bench_sim_calls single <Dorvak.dll> [calls]
//       the uncontended call: _writeData and _readData of one register, timed in
//       batches of 1,000 calls; the median of the batches' per-call times
//   bench_sim_calls hammer <Dorvak.dll> [calls]
//       two processes writing register 0x49 at once, each `calls` times, each also
//       writing a register of its own and a 16-byte burst; checks that every call
//       succeeded, that each process's own register holds every write it made (read
//       back after each) and that no burst read was torn; the per-call time under
//       contention
#include "BenchCommon.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

using InitFn = int (*)(int, int*);
using DataFn = int (*)(int, int, unsigned char*, int);

struct Library {
    InitFn init = nullptr;
    DataFn readData = nullptr, writeData = nullptr;
};

bool load(const char* path, Library& library)
{
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        return false;
    }
    library.init = reinterpret_cast<InitFn>(dlsym(handle, "_init"));
    library.readData = reinterpret_cast<DataFn>(dlsym(handle, "_readData"));
    library.writeData = reinterpret_cast<DataFn>(dlsym(handle, "_writeData"));
    int config[16] = {1, 0x46, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0};
    return library.init && library.readData && library.writeData && library.init(0, config) != 0;
}

int single(const Library& board, long calls)
{
    constexpr int Batch = 1000;
    unsigned char buffer[10] = {};
    long failures = 0;
    for (int i = 0; i < 100000; ++i)  // warm-up: the board is found at the first call
        failures += board.writeData(0, 0x49, buffer, 1) != 0;
    for (const char* kind : {"write", "read"}) {
        const DataFn call = kind[0] == 'w' ? board.writeData : board.readData;
        std::vector<double> perCall;
        for (long done = 0; done < calls; done += Batch) {
            const int64_t t0 = bench::nowNs();
            for (int i = 0; i < Batch; ++i) {
                buffer[0] = static_cast<unsigned char>(i);
                failures += call(0, 0x49, buffer, 1) != 0;
            }
            perCall.push_back(static_cast<double>(bench::nowNs() - t0) / Batch);
        }
        std::printf("  _%sData, uncontended: median %.2f ns, p99 %.2f ns per call (%zu batches of %d)\n",
                    kind[0] == 'w' ? "write" : "read", bench::median(perCall), bench::quantile(perCall, 0.99),
                    perCall.size(), Batch);
        bench::metric(std::string("board.") + kind + ".median_ns", bench::median(perCall), "ns");
    }
    return failures == 0 ? 0 : 2;
}

// One of the two hammering processes: 0 when every check held.
int hammer(const Library& board, int k, long calls)
{
    long failures = 0, lost = 0, torn = 0;
    for (long i = 0; i < calls; ++i) {
        unsigned char value = static_cast<unsigned char>(i * 2 + k), own = static_cast<unsigned char>(i), back = 0;
        failures += board.writeData(0, 0x49, &value, 1) != 0;
        failures += board.writeData(0, 0x70 + k, &own, 1) != 0;
        failures += board.readData(0, 0x70 + k, &back, 1) != 0;
        lost += back != own;
        if (i % 64 == 0) {
            unsigned char burst[16], seen[16] = {};
            std::memset(burst, static_cast<int>(value), sizeof burst);
            failures += board.writeData(0, 0x50, burst, 16) != 0;
            failures += board.readData(0, 0x50, seen, 16) != 0;
            torn += std::count(seen, seen + 16, seen[0]) != 16;
        }
    }
    if (failures || lost || torn)
        std::fprintf(stderr, "process %d: %ld failed calls, %ld lost writes, %ld torn bursts\n", k, failures, lost,
                     torn);
    return failures || lost || torn ? 2 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s single|hammer <Dorvak.dll> [calls]\n", argv[0]);
        return 1;
    }
    const std::string mode = argv[1];
    const long calls = argc > 3 ? std::atol(argv[3]) : 2000000;
    if (mode == "single") {
        Library board;
        if (!load(argv[2], board))
            return 1;
        std::printf("%s\n", argv[2]);
        return single(board, calls);
    }
    if (mode != "hammer")
        return 1;
    // Each process loads the library after the fork: two programs on one board.
    const int64_t t0 = bench::nowNs();
    pid_t children[2];
    for (int k = 0; k < 2; ++k) {
        children[k] = fork();
        if (children[k] == 0) {
            Library board;
            std::exit(load(argv[2], board) ? hammer(board, k, calls) : 1);  // lets go of the board
        }
    }
    bool ok = true;
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    const double perCall = static_cast<double>(bench::nowNs() - t0) / (static_cast<double>(calls) * 3.03);
    std::printf("two processes, %ld rounds each (register 0x49 by both, one of its own each, read back): %s; "
                "%.1f ns per call of each process, start-up included\n",
                calls, ok ? "every write kept, no burst torn" : "FAILED", perCall);
    bench::metric("board.hammer.ok", ok ? 1 : 0, "bool");
    bench::metric("board.hammer.per_call_ns", perCall, "ns");
    return ok ? 0 : 2;
}
