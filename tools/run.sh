#!/bin/sh
# Installs what building and running need, builds the whole product (the program,
# the simulated board, evmctl, the hardware board library and, where their sources
# are, the remote board library, the board server and the Python module; not the
# tests) and starts the program in examples/, whose power scripts make the power
# buttons live. A second run rebuilds only what changed.
#
#   tools/run.sh [--board sim|hardware|remote|FILE]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
case "${1-}" in
"") ;;
--board)
  [ $# -eq 2 ] || { echo "usage: $0 [--board sim|hardware|remote|FILE]" >&2; exit 2; }
  # The program reads the choice from EVM_BOARD_LIBRARY; a file is made absolute,
  # since the program starts in examples/.
  case $2 in
  sim | hardware | remote | /*) EVM_BOARD_LIBRARY=$2 ;;
  *) EVM_BOARD_LIBRARY=$(pwd)/$2 ;;
  esac
  export EVM_BOARD_LIBRARY
  ;;
*)
  echo "usage: $0 [--board sim|hardware|remote|FILE]" >&2
  exit 2
  ;;
esac
"$top/tools/install-deps.sh" run
# A fresh folder is configured without the tests, whose toolchain is not installed
# here; a folder the test command configured keeps its tests.
tests=""
[ -f "$top/build/CMakeCache.txt" ] || tests="-DEVM_TESTS=OFF"
# shellcheck disable=SC2086
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $tests >/dev/null
cmake --build "$top/build" --target product
built=""
for part in evm-controller Dorvak.dll evmctl hardware/Dorvak.dll remote/Dorvak.dll evm-boardd evm-scpid; do
  [ -e "$top/build/bin/$part" ] && built="$built $part"
done
echo "built in build/bin:$built"
cd "$top/examples"
exec "$top/build/bin/evm-controller"
