#pragma once
// A broken property must stop the fuzzer with the input saved, like a crash does;
// assert() would vanish in builds with NDEBUG.
#include <cstdio>
#include <cstdlib>

#define EVM_FUZZ_CHECK(condition, what)                                                                      \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "%s:%d: property failed: %s (%s)\n", __FILE__, __LINE__, #condition, what); \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)
