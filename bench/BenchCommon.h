#pragma once
// Small helpers shared by the benchmark executables: clocks, resident memory,
// order statistics and the one-line result format that bench/summarize.py reads.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace bench {

inline int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// This thread's CPU time: unlike the clock, it does not count the time the thread
// waited for a core, so it stays meaningful on a machine that others load.
inline int64_t threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"), or -1.
inline long statusKb(const char* field)
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
            kb = std::strtol(line + n + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return kb;
}

inline long vmRssKb() { return statusKb("VmRSS"); }

// Milliseconds since BENCH_T0_NS (CLOCK_MONOTONIC, set by the timing harness just
// before it starts the process), or -1 without it.
inline double msSinceSpawn()
{
    const char* t0 = std::getenv("BENCH_T0_NS");
    if (!t0 || !*t0)
        return -1;
    return static_cast<double>(nowNs() - std::strtoll(t0, nullptr, 10)) / 1e6;
}

// Order statistic of a copy: q in [0, 1], nearest rank.
template <typename T>
T quantile(std::vector<T> values, double q)
{
    if (values.empty())
        return T{};
    std::sort(values.begin(), values.end());
    const size_t rank = std::min(values.size() - 1, static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5));
    return values[rank];
}

template <typename T>
T median(const std::vector<T>& values)
{
    return quantile(values, 0.5);
}

// One figure for the summary: "METRIC <name> <value> <unit>"; the name is prefixed
// with BENCH_METRIC_PREFIX (bench/run.sh sets "null." for runs on the null board).
inline void metric(const std::string& name, double value, const char* unit)
{
    const char* prefix = std::getenv("BENCH_METRIC_PREFIX");
    std::printf("METRIC %s%s %.6g %s\n", prefix ? prefix : "", name.c_str(), value, unit);
    std::fflush(stdout);
}

}  // namespace bench
