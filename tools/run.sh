#!/bin/sh
# Installs what building and running need, builds the program and its simulated
# board, and starts it in examples/, whose power scripts make the power buttons live.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/install-deps.sh" run
# A fresh folder is configured without the tests, whose toolchain is not installed
# here; a folder the test command configured keeps its tests.
tests=""
[ -f "$top/build/CMakeCache.txt" ] || tests="-DEVM_TESTS=OFF"
# shellcheck disable=SC2086
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $tests >/dev/null
cmake --build "$top/build" --target evm-controller simboard
cd "$top/examples"
exec "$top/build/bin/evm-controller"
