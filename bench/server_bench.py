#!/usr/bin/env python3
"""The board server against in-process calls, side by side in one run.

Starts its own evm-boardd (simulated board, a Unix socket in a temporary folder
and a free loopback TCP port) and measures:
  round trip: one _readData through the remote library on the Unix socket and on
    loopback TCP, against the simulated board called in-process (median, p99);
  evmctl dump: whole processes, in-process board against the server, alternately;
  evmctl run over a script of <lines> lines (default 100,000), both ways.
The server is ended by its pid.

usage: server_bench.py <bin dir> <script.csv> [dump runs] [run repeats] [calls]
Prints readable lines and METRIC lines."""
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time


def metric(name, value, unit):
    print("METRIC %s %.6g %s" % (name, value, unit))


def timed(cmd, env):
    t0 = time.perf_counter()
    done = subprocess.run(cmd, capture_output=True, env=env)
    elapsed = time.perf_counter() - t0
    if done.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (done.returncode, " ".join(cmd), done.stderr.decode()))
    return elapsed, done.stdout


def main():
    bin_dir, script = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 40
    repeats = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    calls = sys.argv[5] if len(sys.argv) > 5 else "20000"
    sim = os.path.join(bin_dir, "Dorvak.dll")
    remote = os.path.join(bin_dir, "remote", "Dorvak.dll")
    evmctl = os.path.join(bin_dir, "evmctl")
    tmp = tempfile.mkdtemp()
    server = subprocess.Popen([os.path.join(bin_dir, "evm-boardd"), "--lib", sim, "--socket",
                               os.path.join(tmp, "board.sock"), "--listen", "127.0.0.1:0"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        addresses = [server.stdout.readline().split()[-1] for _ in range(2)]
        unix = next(a for a in addresses if a.startswith("unix:"))
        tcp = next(a for a in addresses if a.startswith("tcp:"))
        env = dict(os.environ)
        via = {"unix": dict(env, EVM_BOARD_SERVER=unix), "tcp": dict(env, EVM_BOARD_SERVER=tcp)}

        roundtrip = os.path.join(bin_dir, "bench_server_roundtrip")
        for label, lib, e in (("inprocess", sim, env), ("unix", remote, via["unix"]), ("tcp", remote, via["tcp"])):
            out = timed([roundtrip, lib, label, calls], e)[1].decode()
            sys.stdout.write(out)

        dumps = {"inprocess": ([evmctl, "dump"], env), "server": ([evmctl, "--lib", remote, "dump"], via["unix"])}
        times = {k: [] for k in dumps}
        outputs = {}
        for i in range(3 + runs):
            for name, (cmd, e) in dumps.items():
                elapsed, out = timed(cmd, e)
                outputs[name] = out
                if i >= 3:
                    times[name].append(elapsed * 1e3)
        if outputs["inprocess"] != outputs["server"]:
            sys.exit("the dumps differ")
        med = {k: statistics.median(v) for k, v in times.items()}
        print("evmctl dump, median of %d processes: in-process %.2f ms, through the server %.2f ms: %.2fx (goal <= 3x)"
              % (runs, med["inprocess"], med["server"], med["server"] / med["inprocess"]))
        metric("server.dump.inprocess_ms", med["inprocess"], "ms")
        metric("server.dump.server_ms", med["server"], "ms")
        metric("server.dump.ratio", med["server"] / med["inprocess"], "x")

        with open(script, "rb") as f:
            lines = sum(1 for _ in f)
        runs_of = {"inprocess": ([evmctl, "run", script], env),
                   "server": ([evmctl, "--lib", remote, "run", script], via["unix"]),
                   "server_tcp": ([evmctl, "--lib", remote, "run", script], via["tcp"])}
        run_times = {k: [] for k in runs_of}
        for _ in range(repeats):
            for name, (cmd, e) in runs_of.items():
                run_times[name].append(timed(cmd, e)[0] * 1e3)
        med = {k: statistics.median(v) for k, v in run_times.items()}
        print("evmctl run, %d lines, median of %d: in-process %.1f ms, through the server %.1f ms (Unix socket): "
              "%.1fx (goal <= 3x), %.1f ms (TCP): %.1fx; per line through the server %.1f us"
              % (lines, repeats, med["inprocess"], med["server"], med["server"] / med["inprocess"],
                 med["server_tcp"], med["server_tcp"] / med["inprocess"],
                 (med["server"] - med["inprocess"]) / lines * 1e3))
        metric("server.script.inprocess_ms", med["inprocess"], "ms")
        metric("server.script.server_ms", med["server"], "ms")
        metric("server.script.server_tcp_ms", med["server_tcp"], "ms")
        metric("server.script.ratio", med["server"] / med["inprocess"], "x")
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait()


if __name__ == "__main__":
    main()
