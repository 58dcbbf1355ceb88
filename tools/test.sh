#!/bin/sh
# Installs the test toolchain, builds everything and runs every test through ctest
# (the installed program, the desktop files and the Debian package included):
# once in an ordinary build, once with AddressSanitizer and UndefinedBehaviorSanitizer
# (any report fails), then a short run of every fuzz target.
#
# Every stage runs even when another failed (one that needs a failed build is
# skipped), and the run ends with a summary of each stage: passed, failed or
# skipped, its time and the processor time (user + system) its commands took. The
# exit code is 1 when any stage failed.
#
#   EVM_XVFB_DISPLAYS=95,96 tools/test.sh    X display numbers the tests may take
#   EVM_TEST_JOBS=N                          parallel jobs (default: the cores)
#
# Nothing is built twice: the ordinary build serves its tests and the installation
# and package tests (which install and package from it); the sanitizer build serves
# its tests (it leaves out the Python module, whose tests run in the ordinary build
# only); the fuzz stage builds only the fuzz targets, which need clang's coverage
# instrumentation, and runs them side by side, one per job. The random-use test,
# which runs its 20,000 seeded actions in the ordinary build, runs 2,000 under the
# sanitizers.
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${EVM_TEST_JOBS:-$(nproc 2>/dev/null || echo 2)}
summary=""
any_failed=0
run_start=$(date +%s)

# The processor time (user + system) of the commands run so far, in seconds: on a
# shared machine it says more about a stage's work than the clock does.
times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT
cpu_so_far() {
  awk 'NR == 2 { for (i = 1; i <= 2; i++) { split($i, t, "m"); sub("s", "", t[2]); s += t[1] * 60 + t[2] }
    printf "%.0f", s }' "$times_file"
}

# stage NAME NEEDS COMMAND...: runs COMMAND unless the stage NEEDS (or "-") failed.
stage() {
  name=$1 needs=$2
  shift 2
  start=$(date +%s)
  times >"$times_file"
  cpu_start=$(cpu_so_far)
  if [ "$needs" != - ] && [ "$(eval echo "\${result_$(echo "$needs" | tr - _):-}")" != passed ]; then
    result=skipped
    echo "== $name: skipped ($needs did not pass)"
  else
    echo "== $name"
    if "$@"; then result=passed; else result=failed; any_failed=1; fi
  fi
  eval "result_$(echo "$name" | tr - _)=$result"
  times >"$times_file"
  summary="$summary$(printf '%-12s %-8s %6ss  %6ss cpu' "$name" "$result" "$(($(date +%s) - start))" \
    "$(($(cpu_so_far) - cpu_start))")
"
}

# ccache, when installed, makes a second run rebuild only what changed.
launcher=""
command -v ccache >/dev/null 2>&1 &&
  launcher="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"

build_ordinary() {
  # shellcheck disable=SC2086
  cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEVM_TESTS=ON $launcher &&
    cmake --build "$top/build" -j "$jobs"
}
test_ordinary() {
  ctest --test-dir "$top/build" --output-on-failure -j "$jobs"
}
build_sanitized() {
  # shellcheck disable=SC2086
  cmake -S "$top" -B "$top/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DEVM_SANITIZE=ON -DEVM_TESTS=ON $launcher &&
    cmake --build "$top/build-asan" -j "$jobs"
}
test_sanitized() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$top/tests/lsan-suppressions.txt \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 EVM_RANDOM_ACTIONS=${EVM_RANDOM_ACTIONS:-2000} \
    ctest --test-dir "$top/build-asan" --output-on-failure -j "$jobs"
}
fuzz() {
  FUZZ_JOBS=${FUZZ_JOBS:-$jobs} "$top/tools/fuzz-smoke.sh" "$top/build-fuzz"
}

stage deps - "$top/tools/install-deps.sh" test
stage build - build_ordinary
stage test build test_ordinary
stage asan-build - build_sanitized
stage asan-test asan-build test_sanitized
if [ -x "$top/tools/fuzz-smoke.sh" ]; then
  stage fuzz - fuzz
fi

echo
echo "== summary ($(($(date +%s) - run_start))s)"
printf '%s' "$summary"
if [ "$any_failed" -ne 0 ]; then
  echo "FAILED: see the output of each failed stage above"
  exit 1
fi
echo "all stages passed"
