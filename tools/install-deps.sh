#!/bin/sh
# Installs the Debian 12 packages one use of the project needs:
#   tools/install-deps.sh run       building and running the program (tools/run.sh)
#   tools/install-deps.sh package   that, and building the Debian package (tools/package.sh)
#   tools/install-deps.sh test      that, and the whole test toolchain (tools/test.sh);
#                                   also what it does without an argument
# Safe to run again: only what is missing is installed.
set -eu
run="cmake ninja-build g++ qt6-base-dev qt6-base-dev-tools libgl-dev fonts-liberation fontconfig
  pybind11-dev python3-dev"
package="$run dpkg-dev file"
test="$package python3-pytest clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth libxtst6 libxcb1-dev python3 desktop-file-utils appstream lintian python3-scipy
  python3-pyvisa python3-pyvisa-py lxi-tools ccache"
case "${1-}" in
run) packages=$run ;;
package) packages=$package ;;
test | "") packages=$test ;;
*)
  echo "usage: $0 [run|package|test]" >&2
  exit 2
  ;;
esac
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# Another apt (an unattended upgrade at boot, say) holding the lock is waited for,
# up to ten minutes, instead of failing at once.
wait_lock="-o DPkg::Lock::Timeout=600"
# shellcheck disable=SC2086
$SUDO apt-get $wait_lock update -qq
# shellcheck disable=SC2086
$SUDO apt-get $wait_lock install -y -qq --no-install-recommends $missing
