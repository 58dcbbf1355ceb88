#!/usr/bin/env python3
"""The Python module against its references, on the simulated board.

read: evm.Board.read per call against a raw ctypes call of the same library's
      _readData (same register, same process, the library opened by each in turn);
      median over repeats of N calls each. Goal: <= 1.5x.
run:  Board.run over a 1,000,000-line register script against `evmctl run` of the
      same script as a whole process (its start-up included, as a user sees it);
      median of the repeats, alternately. Goal: within 1.2x.

usage: PYTHONPATH=<build>/python python_bench.py <bin dir> [script.csv] [reads] [repeats]
The script is generated (fixed seed) when not given. Prints readable lines and
METRIC lines. Set EVM_SIM_BOARD_FILE to keep the user's board out of it."""
import ctypes
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

import evm

# bench/run.sh sets "null." for runs on the null board.
PREFIX = os.environ.get("BENCH_METRIC_PREFIX", "")


def metric(name, value, unit):
    print("METRIC %s%s %.6g %s" % (PREFIX, name, value, unit))


def ctypes_reads(lib_path, n):
    lib = ctypes.CDLL(lib_path)
    config = (ctypes.c_int * 16)(1, 0x46, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0)
    if lib._init(0, config) == 0:
        sys.exit("_init found no board")
    read = lib._readData
    buffer = (ctypes.c_ubyte * 1)()
    t0 = time.perf_counter()
    for _ in range(n):
        read(0, 0x40, buffer, 1)
    elapsed = time.perf_counter() - t0
    lib._close()
    return elapsed / n * 1e9


def module_reads(lib_path, n):
    with evm.Board(lib=lib_path) as b:
        read = b.read
        t0 = time.perf_counter()
        for _ in range(n):
            read(0x40)
        return (time.perf_counter() - t0) / n * 1e9


def make_script(path, lines):
    rng = random.Random(20261212)
    with open(path, "wb") as f:
        f.write(b"".join(b"0x%02X, 0x%02X\r\n" % (rng.randint(0x40, 0x7C), rng.randint(0, 255)) for _ in range(lines)))


def main():
    bin_dir = sys.argv[1]
    # BENCH_LIB: the board library (the null board for the module's own cost); default the simulated board.
    lib = os.environ.get("BENCH_LIB") or os.path.join(bin_dir, "Dorvak.dll")
    script = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] else None
    reads = int(sys.argv[3]) if len(sys.argv) > 3 else 200000
    repeats = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    folder = tempfile.mkdtemp(prefix="evm-pybench-")
    os.environ.setdefault("EVM_SIM_BOARD_FILE", os.path.join(folder, "simboard"))
    if not script:
        script = os.path.join(folder, "script.csv")
        make_script(script, 1000000)

    raw, mod = [], []
    for _ in range(repeats):
        raw.append(ctypes_reads(lib, reads))
        mod.append(module_reads(lib, reads))
    r, m = statistics.median(raw), statistics.median(mod)
    print("read per call: Board.read %.0f ns, ctypes _readData %.0f ns: %.2fx" % (m, r, m / r))
    metric("python.read.per_call_ns", m, "ns")
    metric("python.read.ctypes_per_call_ns", r, "ns")
    metric("python.read.ratio", m / r, "x")

    runs, cli = [], []
    for _ in range(repeats):
        with evm.Board(lib=lib) as b:
            t0 = time.perf_counter()
            result = b.run(script)
            runs.append(time.perf_counter() - t0)
        t0 = time.perf_counter()
        done = subprocess.run([os.path.join(bin_dir, "evmctl"), "--lib", lib, "run", script], capture_output=True)
        cli.append(time.perf_counter() - t0)
        if done.returncode != 0:
            sys.exit("evmctl run failed: %s" % done.stderr.decode())
    lines = result["line_count"]
    r, c = statistics.median(runs), statistics.median(cli)
    print("run %d lines: Board.run %.3f s, evmctl run %.3f s: %.2fx" % (lines, r, c, r / c))
    metric("python.run.seconds", r, "s")
    metric("python.run.evmctl_seconds", c, "s")
    metric("python.run.ratio", r / c, "x")


if __name__ == "__main__":
    main()
