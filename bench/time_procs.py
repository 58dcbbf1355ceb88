#!/usr/bin/env python3
"""Whole-process start-up timing: runs the baseline and the program's probe
alternately (warm-up runs first, not counted), each to its end, and reports the
median wall time from spawn to the process's end, and the median resident
memory each printed at its exit point ("PROBE ready=1 vmrss_kb=N ...").

Each process gets BENCH_T0_NS (CLOCK_MONOTONIC just before spawning) so that it
can stamp when main() began and when it reached its exit point; the phases
(spawn to main, main to exit point, exit point to process end) are reported
for attribution. Commands are run without a shell.

usage: time_procs.py <runs> <warmup> <name>=<command> <name>=<command> ...
       (a command may start with VAR=value words, put in its environment)
"""
import os
import re
import shlex
import statistics
import subprocess
import sys
import time

PROBE = re.compile(r"PROBE ready=(\d) vmrss_kb=(\d+) vmhwm_kb=(\d+) main_at_ms=([-\d.]+) exit_at_ms=([-\d.]+) rss_anon_kb=(\d+) rss_file_kb=(\d+) rss_shmem_kb=(\d+)")


def parse(command):
    words = shlex.split(command)
    env = dict(os.environ)
    while words and re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", words[0]):
        key, value = words.pop(0).split("=", 1)
        env[key] = value
    return words, env


def run_once(words, env):
    env["BENCH_T0_NS"] = str(time.monotonic_ns())
    t0 = time.perf_counter()
    done = subprocess.run(words, env=env, capture_output=True, text=True, timeout=60)
    elapsed = (time.perf_counter() - t0) * 1e3
    match = PROBE.search(done.stdout)
    if done.returncode != 0 or not match or match.group(1) != "1":
        sys.exit(f"{words!r} failed (exit {done.returncode}):\n{done.stdout}{done.stderr}")
    main_at, exit_at = float(match.group(4)), float(match.group(5))
    return {"ms": elapsed, "rss": int(match.group(2)), "hwm": int(match.group(3)),
            "anon": int(match.group(6)), "file": int(match.group(7)), "shmem": int(match.group(8)),
            "pre_main": main_at, "in_main": exit_at - main_at, "after_exit_point": elapsed - exit_at}


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    runs, warmup = int(sys.argv[1]), int(sys.argv[2])
    commands = [(name, *parse(command)) for name, command in (arg.split("=", 1) for arg in sys.argv[3:])]
    results = {name: [] for name, _, _ in commands}
    for i in range(warmup + runs):
        for name, words, env in commands:
            result = run_once(words, env)
            if i >= warmup:
                results[name].append(result)
    for name, _, _ in commands:
        med = {key: statistics.median(r[key] for r in results[name]) for key in results[name][0]}
        t = [r["ms"] for r in results[name]]
        print(f"{name}: {runs} runs (after {warmup} warm-up), wall time median {med['ms']:.1f} ms "
              f"(min {min(t):.1f}, max {max(t):.1f}); phases (medians): spawn to main {med['pre_main']:.1f} ms, "
              f"main to exit point {med['in_main']:.1f} ms, exit point to end {med['after_exit_point']:.1f} ms; "
              f"VmRSS at exit point {med['rss']:.0f} kB (anonymous {med['anon']:.0f}, files {med['file']:.0f}, "
              f"shared memory {med['shmem']:.0f}; VmHWM {med['hwm']:.0f} kB)")
        print(f"  all wall times, sorted: {' '.join(f'{x:.1f}' for x in sorted(t))}")
        print(f"METRIC startup.runs {runs:d} count")
        print(f"METRIC startup.{name}.median_ms {med['ms']:.6g} ms")
        print(f"METRIC startup.{name}.min_ms {min(t):.6g} ms")
        print(f"METRIC startup.{name}.pre_main_ms {med['pre_main']:.6g} ms")
        print(f"METRIC startup.{name}.in_main_ms {med['in_main']:.6g} ms")
        print(f"METRIC startup.{name}.after_exit_point_ms {med['after_exit_point']:.6g} ms")
        print(f"METRIC memory.{name}.rss_kb {med['rss']:.6g} kB")
        print(f"METRIC memory.{name}.hwm_kb {med['hwm']:.6g} kB")
        print(f"METRIC memory.{name}.anon_kb {med['anon']:.6g} kB")
        print(f"METRIC memory.{name}.file_kb {med['file']:.6g} kB")


if __name__ == "__main__":
    main()
