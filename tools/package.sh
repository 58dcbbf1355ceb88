#!/bin/sh
# Builds the Debian package in build-package/ (a release build without tests):
#   tools/package.sh    ->  build-package/evm-controller_<version>_<arch>.deb
# Install it with: sudo apt install ./build-package/evm-controller_*.deb
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-package
"$top/tools/install-deps.sh" package
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DEVM_TESTS=OFF -DEVM_BENCH=OFF \
  -DEVM_FUZZ=OFF -DEVM_SANITIZE=OFF >/dev/null
cmake --build "$build"
(cd "$build" && cpack -G DEB)
ls "$build"/*.deb
