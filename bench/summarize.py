#!/usr/bin/env python3
"""Reads the METRIC lines that the benchmarks printed and prints every judged
figure beside its goal, the ratio it is judged by, and met / missed.

usage: summarize.py <metrics.txt> [--markdown <out.md>]
"""
import statistics
import sys


def load(path):
    """Every value of each metric, in order: a benchmark run several times
    reports the same name once per run."""
    metrics = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 3 and parts[0] == "METRIC":
                metrics.setdefault(parts[1], []).append(float(parts[2]))
    return metrics


def fmt(value, unit):
    text = f"{value:,.0f}" if abs(value) >= 1000 or value == int(value) else f"{value:.3g}"
    return f"{text} {unit}".strip()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    m = load(sys.argv[1])
    rows = []  # (area, figure, value text, goal text, ratio text, verdict)

    def get(key):
        """The median over the runs that reported `key`."""
        values = m.get(key)
        return statistics.median(values) if values else None

    def spread(key):
        """", runs a..b" when `key` was reported by more than one run."""
        values = m.get(key)
        if not values or len(values) < 2:
            return ""
        return f"median of {len(values)} runs; range {fmt(min(values), '')}..{fmt(max(values), '')}"

    def judge(area, figure, value, unit, goal_text, ok, ratio_text=""):
        if value is None:
            rows.append((area, figure, "not measured", goal_text, ratio_text, "not run"))
            return
        rows.append((area, figure, fmt(value, unit), goal_text, ratio_text, "met" if ok else "MISSED"))

    def info(area, figure, value, unit, ratio_text=""):
        if value is not None:
            rows.append((area, figure, fmt(value, unit), "(for attribution)", ratio_text, "-"))

    runs = f"{get('startup.runs'):.0f}" if get("startup.runs") else "?"
    script_lines = f"{get('script.lines'):,.0f}" if get("script.lines") else "?"

    # 1. start-up
    prog, base, label = get("startup.program.median_ms"), get("startup.minimal.median_ms"), get("startup.label.median_ms")
    if prog and base:
        r = prog / base
        judge("start-up", f"process start to Ready and exit, median of {runs} (program)", prog, "ms",
              "ratio <= 1.3", r <= 1.3, f"{r:.2f}x of minimal {base:.1f} ms")
    if prog and label:
        info("start-up", f"baseline with one text label, median of {runs}", label, "ms", f"program {prog / label:.2f}x of it")
    for who in ("minimal", "program"):
        pre, inside, after = (get(f"startup.{who}.{k}") for k in ("pre_main_ms", "in_main_ms", "after_exit_point_ms"))
        if pre is not None:
            info("start-up", f"{who}: spawn to main / main to exit point / exit point to end", inside, "ms",
                 f"{pre:.1f} / {inside:.1f} / {after:.1f} ms")
    if get("startup.hyperfine.program_ms") and get("startup.hyperfine.minimal_ms"):
        hp, hb = get("startup.hyperfine.program_ms"), get("startup.hyperfine.minimal_ms")
        info("start-up", "hyperfine cross-check, median (program)", hp, "ms", f"{hp / hb:.2f}x of minimal {hb:.1f} ms")

    # 2. the board's call, and the script runner on the simulated board and on the null board
    sim_call, null_call = get("board.write.median_ns"), get("null.board.write.median_ns")
    judge("board", "simulated board: _writeData, uncontended, median", sim_call, "ns", "<= 100 ns",
          sim_call is not None and sim_call <= 100,
          f"null board {null_call:.3g} ns: the simulated board adds {sim_call - null_call:.3g} ns"
          if sim_call is not None and null_call is not None else "")
    info("board", "simulated board: _readData, uncontended, median", get("board.read.median_ns"), "ns")
    ok = get("board.hammer.ok")
    judge("board", "two processes hammering one register: every write kept, no burst torn", ok, "",
          "all kept", ok == 1, f"{get('board.hammer.per_call_ns'):.3g} ns a call under contention"
          if get("board.hammer.per_call_ns") is not None else "")
    run, py, bare, direct = (get(k) for k in ("script.runscript.per_line_ns", "script.python_script.per_line_ns",
                                               "script.python_bare.per_line_ns", "script.direct_cpp.per_line_ns"))
    nrun, npy, ndirect = (get("null." + k) for k in ("script.runscript.per_line_ns", "script.python_script.per_line_ns",
                                                     "script.direct_cpp.per_line_ns"))
    judge("script runner", f"RunScript, {script_lines} lines, per line (median of the runs), simulated board", run, "ns",
          "<= 700 ns", run is not None and run <= 700)
    if run and py:
        judge("script runner", "Python ctypes loop, same file: read + parse + _writeData (simulated board)", py, "ns",
              "program >= 10x faster", py / run >= 10, f"program {py / run:.2f}x faster")
    if run and bare:
        info("script runner", "Python ctypes loop, _writeData alone (pairs prepared)", bare, "ns",
             f"program {bare / run:.2f}x faster")
    if run and direct:
        info("script runner", "C++ loop, _writeData alone (simulated board)", direct, "ns",
             f"RunScript {run / direct:.1f}x of it")
    info("script runner", "RunScript on the null board (the program's own cost)", nrun, "ns")
    crun, cpy, cdirect, cnrun, cndirect = (get(k) for k in (
        "script.runscript.cpu_per_line_ns", "script.python_script.cpu_per_line_ns", "script.direct_cpp.cpu_per_line_ns",
        "null.script.runscript.cpu_per_line_ns", "null.script.direct_cpp.cpu_per_line_ns"))
    if crun and cpy:
        info("script runner", "in CPU time (waits for a core left out): RunScript / Python ctypes loop, simulated "
             "board", crun, "ns", f"{cpy:.3g} ns: program {cpy / crun:.2f}x faster")
    if crun and cdirect and cnrun and cndirect:
        info("script runner", "in CPU time: RunScript less the board's call / RunScript on the null board",
             crun - cdirect + cndirect, "ns", f"{cnrun:.3g} ns: {(crun - cdirect + cndirect) / cnrun:.2f}x")
    if run and direct and nrun and ndirect:
        own = (run - direct) - (nrun - ndirect) + nrun
        judge("script runner", "the program's own cost per line on the simulated board (RunScript less the board's "
              "call) / on the null board", own / nrun, "x", "<= 1.5x", own / nrun <= 1.5,
              f"{run - direct + ndirect:.3g} ns against {nrun:.3g} ns")
    if npy and nrun:
        info("script runner", "Python ctypes loop on the null board", npy, "ns", f"program {npy / nrun:.2f}x faster")
    info("script runner", "C++ loop, _writeData alone, null board (the floor)", ndirect, "ns")
    info("script runner", "the program's parser alone (lines, fields, numbers)", get("script.parse_only.per_line_ns"), "ns")
    info("script runner", "  counting the lines (once per run, for the progress bar)", get("script.count_only.per_line_ns"), "ns")
    for prefix, board in (("", "simulated board"), ("null.", "null board")):
        v = get(prefix + "evmctl.run.per_line_ns")
        info("evmctl", f"evmctl run per line, start-up taken out ({board})", v, "ns",
             f"{get(prefix + 'evmctl.run.vs_program'):.2f}x the program's runner" if v is not None else "")
        v = get(prefix + "evmctl.dump.evmctl_ms")
        info("evmctl", f"evmctl dump, whole process ({board})", v, "ms",
             f"{get(prefix + 'evmctl.dump.vs_floor'):.2f}x the C++ floor" if v is not None else "")
        v = get(prefix + "python.read.per_call_ns")
        info("python", f"Board.read per call ({board})", v, "ns",
             f"{get(prefix + 'python.read.ratio'):.2f}x ctypes _readData" if v is not None else "")
        v = get(prefix + "python.run.seconds")
        info("python", f"Board.run, whole script ({board})", v, "s",
             f"{get(prefix + 'python.run.ratio'):.2f}x evmctl run" if v is not None else "")

    # 3. refresh
    for case, text in (("same", "image the controls already show"), ("change", "image that changes every control")):
        for stat in ("median", "max"):
            v = get(f"refresh.{case}.{stat}_us")
            judge("refresh", f"RefreshControls, {text}, {stat} of 200", v, "us", "<= 1000 us", v is not None and v <= 1000)
        info("refresh", f"  the same with the event-loop turn after it, max ({case})", get(f"refresh.{case}.with_turn_max_us"), "us")
    if get("refresh.controls") is not None:
        info("refresh", "bound controls changed by the alternating images", get("refresh.controls_changed"), "",
             f"of {get('refresh.controls'):.0f}")

    # 4. history
    scenarios = [("history.bulk", "one event-loop turn after the last write"),
                 ("history.turn100", "an event-loop turn every 100 writes"),
                 ("history.turn1", "an event-loop turn after every write")]
    for key, text in scenarios:
        lines = get(f"{key}.lines")
        if lines is None:
            continue
        area = f"history ({lines:,.0f} lines, {text})"
        v = get(f"{key}.per_line_us")
        if key == "history.turn1":
            # One repaint of the window per write: what a user's single change costs, not the append path.
            info(area, "per write, its repaint included", v, "us", spread(f"{key}.per_line_us"))
        else:
            judge(area, "amortized per line, flush included", v, "us", "<= 10 us", v is not None and v <= 10,
                  spread(f"{key}.per_line_us"))
        for metric, figure, unit, limit, goal in (
                ("last_vs_first", "last 10% / first 10%", "x", 1.5, "<= 1.5x"),
                ("worst_ms", "worst single write (event-loop turn included)", "ms", 5, "<= 5 ms"),
                ("rss_per_line_bytes", "resident memory growth per line", "bytes", 1024, "<= 1024 bytes")):
            v = get(f"{key}.{metric}")
            judge(area, figure, v, unit, goal, v is not None and v <= limit, spread(f"{key}.{metric}"))
        v = get(f"{key}.memo_lines")
        exact = min(m.get(f"{key}.memo_exact", [0])) == 1 and min(m.get(f"{key}.memo_lines", [0])) == lines
        judge(area, "memo lines at the end, every run (exact text checked)", v, "", f"= {lines:,.0f}", exact)

    # 5. memory
    prss, brss, lrss = get("memory.program.rss_kb"), get("memory.minimal.rss_kb"), get("memory.label.rss_kb")
    if prss and brss:
        judge("memory", f"VmRSS at Ready (exit point), median of {runs} (program)", prss, "kB", "ratio <= 1.3",
              prss / brss <= 1.3, f"{prss / brss:.2f}x of minimal {brss:.0f} kB")
    if prss and lrss:
        info("memory", "baseline with one text label", lrss, "kB", f"program {prss / lrss:.2f}x of it")
    for who in ("minimal", "label", "program"):
        anon, files = get(f"memory.{who}.anon_kb"), get(f"memory.{who}.file_kb")
        if anon is not None:
            info("memory", f"{who}: anonymous / file-backed resident", anon, "kB", f"{anon:,.0f} / {files:,.0f} kB")

    # 6. board server
    for way in ("unix", "tcp"):
        v, base = get(f"server.roundtrip.{way}.median_us"), get("server.roundtrip.inprocess.median_us")
        judge("board server", f"one call's round trip, {way}, median", v, "us", "median <= 40 us",
              v is not None and v <= 40, f"in-process {base:.3g} us" if base is not None else "")
    v = get("server.dump.ratio")
    judge("board server", "evmctl dump through the server / in-process", v, "x", "<= 3x", v is not None and v <= 3)
    v = get("server.script.ratio")
    judge("board server", "evmctl run, 100,000 lines, through the server / in-process", v, "x", "<= 3x",
          v is not None and v <= 3)

    widths = [max(len(str(r[i])) for r in rows + [("area", "figure", "value", "goal", "ratio", "verdict")]) for i in range(6)]
    header = ("area", "figure", "value", "goal", "ratio", "verdict")
    print("  ".join(h.ljust(w) for h, w in zip(header, widths)))
    for r in rows:
        print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)))
    missed = [r for r in rows if r[5] == "MISSED"]
    print(f"\n{sum(1 for r in rows if r[5] == 'met')} goals met, {len(missed)} missed")

    if len(sys.argv) >= 4 and sys.argv[2] == "--markdown":
        with open(sys.argv[3], "w") as out:
            out.write("| area | figure | value | goal | ratio | verdict |\n|---|---|---|---|---|---|\n")
            for r in rows:
                out.write("| " + " | ".join(str(c) for c in r) + " |\n")


if __name__ == "__main__":
    main()
