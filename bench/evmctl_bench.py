#!/usr/bin/env python3
"""evmctl against its references, as whole processes on the simulated board.

dump: `evmctl dump -o FILE` against the C++ floor (bench_dump_floor) and the
Python ctypes program (dump_ctypes.py), run alternately; median wall time from
spawn to exit. Every output file is checked to be the same snapshot.

run: `evmctl run SCRIPT` over the generated script, per line, with the start-up
taken out by a run over a one-line script; against the program's own runner
(bench_window script, its METRIC script.runscript.per_line_ns).

usage: evmctl_bench.py <bin dir> <script.csv> [dump runs] [run repeats]
Prints readable lines and METRIC lines."""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

# bench/run.sh sets "null." for runs on the null board.
PREFIX = os.environ.get("BENCH_METRIC_PREFIX", "")


def timed(cmd, env=None):
    t0 = time.perf_counter()
    done = subprocess.run(cmd, capture_output=True, env=env)
    elapsed = time.perf_counter() - t0
    if done.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (done.returncode, " ".join(cmd), done.stderr.decode()))
    return elapsed, done.stdout.decode()


def metric(name, value, unit):
    print("METRIC %s%s %.6g %s" % (PREFIX, name, value, unit))


def main():
    bin_dir, script = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 30
    repeats = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    # BENCH_LIB: the board library (the null board for the program's own cost); default the simulated board.
    lib = os.environ.get("BENCH_LIB") or os.path.join(bin_dir, "Dorvak.dll")
    tmp = tempfile.mkdtemp()
    outs = {k: os.path.join(tmp, k + ".csv") for k in ("evmctl", "floor", "python", "floor_sync")}
    commands = {
        "evmctl": [os.path.join(bin_dir, "evmctl"), "--lib", lib, "dump", "-o", outs["evmctl"]],
        "floor": [os.path.join(bin_dir, "bench_dump_floor"), lib, outs["floor"]],
        "python": [sys.executable, os.path.join(os.path.dirname(__file__), "dump_ctypes.py"), lib, outs["python"]],
        # Attribution: the floor that also syncs its file to disk, as evmctl's save does,
        # evmctl writing to standard output (no file, no sync), and a process that only loads Qt Core,
        # which evmctl cannot do without.
        "floor_sync": [os.path.join(bin_dir, "bench_dump_floor"), lib, outs["floor_sync"], "--sync"],
        "evmctl_stdout": [os.path.join(bin_dir, "evmctl"), "--lib", lib, "dump"],
        "qtcore": [os.path.join(bin_dir, "bench_qtcore_floor")],
    }
    times = {k: [] for k in commands}
    for _ in range(3):  # warm-up
        for cmd in commands.values():
            timed(cmd)
    for _ in range(runs):
        for name, cmd in commands.items():
            times[name].append(timed(cmd)[0] * 1e3)
    contents = {k: open(p, "rb").read() for k, p in outs.items()}
    if len(set(contents.values())) != 1 or contents["evmctl"].count(b"\r\n") != 61:
        sys.exit("the dumps differ")
    med = {k: statistics.median(v) for k, v in times.items()}
    print("dump, median of %d runs: evmctl %.2f ms, C++ floor %.2f ms, Python ctypes %.2f ms, "
          "Qt Core loaded and nothing done %.2f ms" % (runs, med["evmctl"], med["floor"], med["python"], med["qtcore"]))
    print("  evmctl / floor = %.2fx (goal <= 1.5x); Python / evmctl = %.2fx (goal >= 5x)" %
          (med["evmctl"] / med["floor"], med["python"] / med["evmctl"]))
    for k, v in med.items():
        metric("evmctl.dump.%s_ms" % k, v, "ms")
    metric("evmctl.dump.vs_floor", med["evmctl"] / med["floor"], "x")
    metric("evmctl.dump.python_vs_evmctl", med["python"] / med["evmctl"], "x")
    print("  attribution: floor with the file synced %.2f ms (evmctl / it = %.2fx); evmctl dump to standard "
          "output %.2f ms (/ floor = %.2fx); evmctl / Qt Core alone = %.2fx" %
          (med["floor_sync"], med["evmctl"] / med["floor_sync"], med["evmctl_stdout"],
           med["evmctl_stdout"] / med["floor"], med["evmctl"] / med["qtcore"]))
    metric("evmctl.dump.vs_floor_sync", med["evmctl"] / med["floor_sync"], "x")
    metric("evmctl.dump.stdout_vs_floor", med["evmctl_stdout"] / med["floor"], "x")
    metric("evmctl.dump.vs_qtcore_floor", med["evmctl"] / med["qtcore"], "x")

    one = os.path.join(tmp, "one.csv")
    with open(one, "w") as f:
        f.write("0x49, 0x80\r\n")
    with open(script, "rb") as f:
        lines = sum(1 for _ in f)
    evmctl = os.path.join(bin_dir, "evmctl")
    full, empty, program = [], [], []
    for _ in range(repeats):
        full.append(timed([evmctl, "--lib", lib, "run", script])[0])
        empty.append(timed([evmctl, "--lib", lib, "run", one])[0])
        out = timed([os.path.join(bin_dir, "bench_window"), "script", script, "1"],
                    dict(os.environ, QT_QPA_PLATFORM="offscreen", BENCH_BOARD_LIBRARY=lib))[1]
        program.append(float(re.search(r"METRIC \S*script.runscript.per_line_ns ([\d.e+-]+)", out).group(1)))
    per_line = (statistics.median(full) - statistics.median(empty)) / lines * 1e9
    own = statistics.median(program)
    print("run, %d lines, median of %d: evmctl %.1f ns per line (start-up %.1f ms taken out), "
          "the program's runner %.1f ns per line: %.2fx (goal <= 1.2x)" %
          (lines, repeats, per_line, statistics.median(empty) * 1e3, own, per_line / own))
    metric("evmctl.run.per_line_ns", per_line, "ns")
    metric("evmctl.run.program_per_line_ns", own, "ns")
    metric("evmctl.run.vs_program", per_line / own, "x")


if __name__ == "__main__":
    main()
