#!/bin/sh
# Installs the test toolchain, builds everything and runs every test through ctest
# (the installed program, the desktop files and the Debian package included):
# once in an ordinary build, once with AddressSanitizer and UndefinedBehaviorSanitizer
# (any report fails), then a short run of every fuzz target.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/install-deps.sh" test
jobs=$(nproc 2>/dev/null || echo 2)

echo "== build and test"
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEVM_TESTS=ON
cmake --build "$top/build" -j "$jobs"
ctest --test-dir "$top/build" --output-on-failure -j "$jobs"

echo "== build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S "$top" -B "$top/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DEVM_SANITIZE=ON -DEVM_TESTS=ON
cmake --build "$top/build-asan" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$top/tests/lsan-suppressions.txt UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir "$top/build-asan" --output-on-failure -j "$jobs"

if [ -x "$top/tools/fuzz-smoke.sh" ]; then
  echo "== fuzz smoke run"
  "$top/tools/fuzz-smoke.sh" "$top/build-fuzz"
fi
