#!/bin/sh
# Installs what is needed, builds, and starts EVM Controller on its simulated board.
# The power sequence buttons use the example scripts in examples/.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/install-deps.sh"
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$top/build" --target evm-controller simboard
cd "$top/examples"
exec "$top/build/bin/evm-controller"
