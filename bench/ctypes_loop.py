#!/usr/bin/env python3
"""The script runner's Python reference: the same Dorvak.dll, loaded through
ctypes, _init called first, then _writeData for every line of the same script.

Two loops, each repeated and the median reported:
  script  reads the file, splits each line at the comma, converts both numbers
          and calls _writeData: the same work as the program's script runner
  bare    calls _writeData over (register, value) pairs prepared before the
          clock starts: the cost of a ctypes call alone

usage: ctypes_loop.py <Dorvak.dll> <script.csv> [repeats]
"""
import ctypes
import os
import statistics
import sys
import time

# bench/run.sh sets "null." for runs on the null board.
PREFIX = os.environ.get("BENCH_METRIC_PREFIX", "")


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 1
    lib = ctypes.CDLL(sys.argv[1])
    path = sys.argv[2]
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 3

    config = (ctypes.c_int * 16)(1, 0x46, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0)
    if lib._init(0, config) == 0:
        print("_init found no board", file=sys.stderr)
        return 1
    write = lib._writeData
    buffer = (ctypes.c_ubyte * 10)()

    script_runs, script_cpu = [], []
    lines = 0
    for _ in range(repeats):
        failures = 0
        c0 = time.thread_time()
        t0 = time.perf_counter()
        with open(path, "rb") as f:
            text = f.read().decode("latin-1")
        for line in text.splitlines():
            reg_text, value_text = line.split(",")
            buffer[0] = int(value_text, 16)
            failures += write(0, int(reg_text, 16), buffer, 1) != 0
        t1 = time.perf_counter()
        c1 = time.thread_time()
        lines = len(text.splitlines())
        if failures:
            print(f"{failures} failed calls", file=sys.stderr)
            return 2
        script_runs.append((t1 - t0) / lines * 1e9)
        script_cpu.append((c1 - c0) / lines * 1e9)

    pairs = []
    with open(path, "rb") as f:
        for line in f.read().decode("latin-1").splitlines():
            reg_text, value_text = line.split(",")
            pairs.append((int(reg_text, 16), int(value_text, 16)))
    bare_runs = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        for reg, value in pairs:
            buffer[0] = value
            write(0, reg, buffer, 1)
        t1 = time.perf_counter()
        bare_runs.append((t1 - t0) / len(pairs) * 1e9)

    print(f"Python {sys.version.split()[0]} ctypes loop over {lines} lines x {repeats} runs")
    print(f"  read + parse + _writeData: median {statistics.median(script_runs):.1f} ns/line")
    print(f"  _writeData alone:          median {statistics.median(bare_runs):.1f} ns/line")
    print(f"METRIC {PREFIX}script.python_script.per_line_ns {statistics.median(script_runs):.6g} ns")
    print(f"METRIC {PREFIX}script.python_script.cpu_per_line_ns {statistics.median(script_cpu):.6g} ns")
    print(f"METRIC {PREFIX}script.python_bare.per_line_ns {statistics.median(bare_runs):.6g} ns")
    return 0


if __name__ == "__main__":
    sys.exit(main())
