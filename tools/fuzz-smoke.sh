#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UBSan in a build
# folder of their own, and runs each for a bounded time on a copy of its seed
# corpus (the repository's corpus is never written). Fails on any crash, leak,
# timeout, out-of-memory or sanitizer report. Each run is held to a memory limit
# (resident and per allocation), and the script target takes inputs of up to
# 1 MB, with a long line among its seeds, so memory that grows with line length
# shows as a failure.
#
#   tools/fuzz-smoke.sh [build-folder]      default: <repo>/build-fuzz
#   FUZZ_SECONDS=3600 tools/fuzz-smoke.sh   longer runs (default 15 s per target)
#   FUZZ_JOBS=N                             targets run side by side (default:
#                                           EVM_TEST_JOBS, else the cores)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-fuzz}
seconds=${FUZZ_SECONDS:-15}
jobs=${FUZZ_JOBS:-${EVM_TEST_JOBS:-$(nproc 2>/dev/null || echo 2)}}
targets=(fuzz_integer_text fuzz_real_text fuzz_comma_text fuzz_script_file fuzz_notch_calculator
  fuzz_slider_edit fuzz_codec_fields fuzz_file_saving fuzz_server_frames fuzz_client_reply
  fuzz_scpi_parser)
rss_limit_mb=1024
malloc_limit_mb=256

# Longest input per target: whole script files are large, typed texts short.
max_len_of() {
  case "$1" in
    fuzz_script_file) echo 1048576 ;;
    fuzz_comma_text) echo 65536 ;;
    fuzz_scpi_parser) echo 65536 ;;
    *) echo 4096 ;;
  esac
}
start=$(date +%s)

# The compilers are given to CMake directly as well, since CC/CXX only count the
# first time a folder is configured.
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DEVM_FUZZ=ON -DEVM_SANITIZE=ON -DEVM_TESTS=OFF -DEVM_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

# Any sanitizer report is a failure, even one that did not end the process.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

# run_target NAME: one bounded run; its verdict line goes to <run>/result.
run_target() {
  local target=$1 run="$build/fuzz-run/$1" max_len status=0 log runs cov corpus artifacts line
  rm -rf "$run"
  mkdir -p "$run/artifacts"
  cp -R "$top/fuzz/corpus/$target" "$run/corpus"
  max_len=$(max_len_of "$target")
  if [ "$max_len" -ge 1048576 ]; then
    # Long lines are made here rather than kept in the repository: one of commas,
    # one without any break, one of blanks before two quoted fields. A few hundred
    # kilobytes each keeps runs quick; the fuzzer may grow them up to max_len.
    head -c 200000 /dev/zero | tr '\0' ',' >"$run/corpus/long_commas"
    head -c 300000 /dev/zero | tr '\0' '7' >"$run/corpus/long_no_break"
    { head -c 200000 /dev/zero | tr '\0' ' '; printf '"0x40","1"\r\nsleep, 1\n'; } >"$run/corpus/long_blanks"
  fi
  log="$run/fuzz.log"
  "$build/bin/$target" "$run/corpus" -max_total_time="$seconds" -timeout=5 -max_len="$max_len" \
    -rss_limit_mb="$rss_limit_mb" -malloc_limit_mb="$malloc_limit_mb" \
    -artifact_prefix="$run/artifacts/" -print_final_stats=1 >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
  corpus=$(find "$run/corpus" -type f | wc -l)
  artifacts=$(find "$run/artifacts" -type f | wc -l)
  if [ "$status" -ne 0 ] || [ "$artifacts" -ne 0 ] ||
     grep -qE 'ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:|property failed' "$log"; then
    line="FAIL $target: exit $status, artifacts in $run/artifacts, log $log"
  else
    line="ok   $target: ${runs:-?} runs in ${seconds}s, cov ${cov:-?}, corpus $corpus files"
  fi
  echo "$line" >"$run/result"
  echo "$line"
}

# Each run is one process on one core, so up to $jobs run side by side; every
# target still gets its whole time.
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$target" &
  running=$((running + 1))
done
wait

failed=0
summary=()
for target in "${targets[@]}"; do
  result="$build/fuzz-run/$target/result"
  line=$(cat "$result" 2>/dev/null || echo "FAIL $target: no result")
  case "$line" in
    ok*) ;;
    *)
      failed=1
      echo "---- $target (last lines of $build/fuzz-run/$target/fuzz.log)"
      tail -n 40 "$build/fuzz-run/$target/fuzz.log" 2>/dev/null
      ;;
  esac
  summary+=("$line")
done

echo "== fuzz smoke summary ($(($(date +%s) - start))s)"
printf '%s\n' "${summary[@]}"
exit "$failed"
