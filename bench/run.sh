#!/usr/bin/env bash
# Builds the program and the benchmarks in Release (in build-bench/, beside the
# other build folders) and runs every benchmark side by side on this machine,
# then prints each figure with its goal, the ratio it is judged by and met /
# missed. Results: build-bench/bench-results/ (log.txt, metrics.txt, summary.md).
#
# Knobs (environment): BENCH_BUILD_DIR, BENCH_RUNS (start-up runs, 20),
# BENCH_LINES (script and history lines, 1000000), BENCH_TURN1_LINES (history
# lines with an event-loop turn after every write, 20000), BENCH_HISTORY_REPEATS
# (processes per history scenario, 3), BENCH_SKIP_BUILD=1, BENCH_PARTS=boards (only
# the board, script, evmctl and Python parts, each on the simulated and the null board).
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD_DIR:-$ROOT/build-bench}
RUNS=${BENCH_RUNS:-20}
LINES=${BENCH_LINES:-1000000}
TURN1_LINES=${BENCH_TURN1_LINES:-20000}
HISTORY_REPEATS=${BENCH_HISTORY_REPEATS:-3}
OUT=$BUILD/bench-results
BIN=$BUILD/bin
# The simulated board keeps its registers in a file shared by the user's programs;
# the benchmarks get one of their own so they never change the user's board.
mkdir -p "$OUT"
export EVM_SIM_BOARD_FILE=${EVM_SIM_BOARD_FILE:-$OUT/simboard}

need() {
    command -v "$1" >/dev/null 2>&1 || { echo "bench/run.sh needs $1 (apt-get install $2)" >&2; exit 1; }
}
need cmake cmake
need ninja ninja-build
need python3 python3
need lscpu util-linux
HAVE_HYPERFINE=0
if command -v hyperfine >/dev/null 2>&1; then
    HAVE_HYPERFINE=1
else
    echo "note: hyperfine not found (apt-get install hyperfine); start-up is timed by bench/time_procs.py alone"
fi

if [ "${BENCH_SKIP_BUILD:-0}" != 1 ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DEVM_BENCH=ON -DEVM_TESTS=OFF >/dev/null || exit 1
    ninja -C "$BUILD" || exit 1
fi

mkdir -p "$OUT" "$BUILD/bench-data"
: >"$OUT/log.txt"
: >"$OUT/metrics.txt"
export QT_QPA_PLATFORM=offscreen
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT

{
    echo "machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores, $(free -g | awk '/^Mem:/ {print $2}') GiB"
    echo "system:  $(uname -sr), Qt $(dpkg-query -W -f '${Version}' libqt6core6 2>/dev/null || echo '?'), $(c++ --version | head -1)"
    echo "load:    $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) at $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "build:   $BUILD ($(sed -n "s/^CMAKE_BUILD_TYPE:STRING=//p" "$BUILD/CMakeCache.txt")), QT_QPA_PLATFORM=$QT_QPA_PLATFORM"
} | tee -a "$OUT/log.txt"

FAILED=0
# Runs one benchmark: readable lines to the screen and the log, METRIC lines to metrics.txt.
bench() {
    local title=$1
    shift
    echo
    echo "== $title" | tee -a "$OUT/log.txt"
    echo "\$ $*" | sed "s|$ROOT/||g" | tee -a "$OUT/log.txt"
    local tmp
    tmp=$(mktemp)
    "$@" >"$tmp" 2> >(grep -v 'XDG_RUNTIME_DIR\|QStandardPaths' >&2)
    local rc=$?
    cat "$tmp" >>"$OUT/log.txt"
    grep '^METRIC ' "$tmp" >>"$OUT/metrics.txt"
    grep -v '^METRIC ' "$tmp"
    rm -f "$tmp"
    if [ $rc -ne 0 ]; then
        echo "!! failed with exit code $rc" | tee -a "$OUT/log.txt"
        FAILED=1
    fi
}

# 1 and 5: start-up and resident memory at Ready, against the minimal Qt program.
if [ "${BENCH_PARTS:-all}" != boards ]; then
bench "start-up and memory: $RUNS runs each, alternating" \
    python3 "$ROOT/bench/time_procs.py" "$RUNS" 3 minimal="$BIN/bench_minimal_qt" \
    label="$BIN/bench_minimal_qt --label" program="$BIN/bench_startup_probe"
if [ $HAVE_HYPERFINE = 1 ]; then
    echo
    echo "== start-up cross-check: hyperfine -N --warmup 3 --runs $RUNS" | tee -a "$OUT/log.txt"
    hyperfine -N --warmup 3 --runs "$RUNS" --export-json "$OUT/hyperfine.json" \
        "$BIN/bench_minimal_qt" "$BIN/bench_startup_probe" >>"$OUT/log.txt" 2>&1 || FAILED=1
    python3 - "$OUT/hyperfine.json" <<'PY' | tee -a "$OUT/log.txt" | tee -a "$OUT/metrics.txt" | sed 's/^METRIC /  /'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
for name, r in zip(("minimal", "program"), results):
    print(f"METRIC startup.hyperfine.{name}_ms {r['median'] * 1e3:.6g} ms")
PY
fi
fi

# 2: the boards' calls alone; then the script runner, the C++ floor, the Python
# reference, evmctl and the Python module, each on the simulated board and on the
# null board (bin/null/Dorvak.dll, entry points that return at once), whose figures
# are the program's own cost (metrics prefixed "null.").
NULL_LIB=$BIN/null/Dorvak.dll
bench "board: the simulated board's call, uncontended" "$BIN/bench_sim_calls" single "$BIN/Dorvak.dll" 2000000
bench "board: the null board's call (the floor of any call)" \
    env BENCH_METRIC_PREFIX=null. "$BIN/bench_sim_calls" single "$NULL_LIB" 2000000
bench "board: two processes hammering one register of the simulated board" \
    "$BIN/bench_sim_calls" hammer "$BIN/Dorvak.dll" 1000000
SCRIPT=$BUILD/bench-data/script_$LINES.csv
"$BIN/bench_gen_script" "$SCRIPT" "$LINES" 12345 || exit 1
# The window's runner on the two boards in turn (three processes each, alternately),
# so that a change in the machine's load weighs on both alike.
for round in 1 2 3; do
    bench "script (simulated board, $round/3): ScriptController::run" \
        env BENCH_BOARD_LIBRARY="$BIN/Dorvak.dll" "$BIN/bench_window" script "$SCRIPT" 2
    bench "script (null board, $round/3): ScriptController::run" \
        env BENCH_METRIC_PREFIX=null. BENCH_BOARD_LIBRARY="$NULL_LIB" "$BIN/bench_window" script "$SCRIPT" 2
done
for board in sim null; do
    if [ $board = sim ]; then LIB=$BIN/Dorvak.dll PREFIX=; else LIB=$NULL_LIB PREFIX=null.; fi
    on="env BENCH_METRIC_PREFIX=$PREFIX BENCH_LIB=$LIB BENCH_BOARD_LIBRARY=$LIB"
    bench "script ($board board): C++ loop calling _writeData" $on "$BIN/bench_direct_write" "$LIB" "$SCRIPT" 20
    bench "script ($board board): Python ctypes loop" $on python3 "$ROOT/bench/ctypes_loop.py" "$LIB" "$SCRIPT" 3
    bench "evmctl ($board board): dump against the C++ floor and Python ctypes; run against the program's runner" \
        $on python3 "$ROOT/bench/evmctl_bench.py" "$BIN" "$SCRIPT" 40 5
    if [ -d "$BUILD/python" ] && ls "$BUILD/python"/evm*.so >/dev/null 2>&1; then
        bench "python ($board board): Board.read against ctypes _readData; Board.run against evmctl run" \
            $on PYTHONPATH="$BUILD/python" /usr/bin/python3 "$ROOT/bench/python_bench.py" "$BIN" "$SCRIPT" 200000 5
    fi
done
if [ "${BENCH_PARTS:-all}" = boards ]; then
    echo
    echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) at $(date -u '+%H:%M UTC')" | tee -a "$OUT/log.txt"
    echo "== summary" | tee -a "$OUT/log.txt"
    python3 "$ROOT/bench/summarize.py" "$OUT/metrics.txt" --markdown "$OUT/summary.md" | tee -a "$OUT/log.txt"
    exit $FAILED
fi

# The board server: one call's round trip on the Unix socket and loopback TCP,
# evmctl dump and a 100,000-line script, through evm-boardd against in-process.
SERVER_SCRIPT=$BUILD/bench-data/script_100000.csv
"$BIN/bench_gen_script" "$SERVER_SCRIPT" 100000 12345 || exit 1
bench "board server: round trip, evmctl dump and run, through evm-boardd against in-process" \
    python3 "$ROOT/bench/server_bench.py" "$BIN" "$SERVER_SCRIPT" 40 3
bench "start-up against this window's own baseline (form shown, no board, bindings or refresh): $RUNS runs each" \
    python3 "$ROOT/bench/time_procs.py" "$RUNS" 3 form_baseline="$BIN/bench_form_baseline" program_vs_form="$BIN/bench_startup_probe"
bench "refresh: RefreshControls, 200 runs per case" "$BIN/bench_window" refresh 200
bench "register map: opening, one change against RefreshControls" "$BIN/bench_register_map" 200

# 4: history, with the event loop given a turn at three rates; each run in a
# process of its own, $HISTORY_REPEATS times (the summary takes the median).
for run in $(seq "$HISTORY_REPEATS"); do
    bench "history ($run/$HISTORY_REPEATS): $LINES writes, event-loop turn after the last" \
        "$BIN/bench_window" history "$LINES" 0
    bench "history ($run/$HISTORY_REPEATS): $LINES writes, event-loop turn every 100 writes" \
        "$BIN/bench_window" history "$LINES" 100
    bench "history ($run/$HISTORY_REPEATS): $TURN1_LINES writes, event-loop turn after every write" \
        "$BIN/bench_window" history "$TURN1_LINES" 1
done

# For attribution: the history memo alone, batch size and undo stack varied.
for args in "1024 1" "1024 0" "256 0"; do
    set -- $args
    bench "attribution: QPlainTextEdit alone, $LINES lines in batches of $1, undo $([ "$2" = 1 ] && echo on || echo off)" \
        "$BIN/bench_memo_append" "$LINES" "$1" "$2"
done

echo
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) at $(date -u '+%H:%M UTC')" | tee -a "$OUT/log.txt"
echo "== summary" | tee -a "$OUT/log.txt"
python3 "$ROOT/bench/summarize.py" "$OUT/metrics.txt" --markdown "$OUT/summary.md" | tee -a "$OUT/log.txt"
echo "(log: $OUT/log.txt, table: $OUT/summary.md)"
exit $FAILED
