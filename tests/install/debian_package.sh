#!/bin/sh
# Builds the Debian package from the build folder and checks what it asks for and
# what it holds: the Qt 6 run-time libraries and the fonts, nothing from the test
# toolchain, and only the program's own files.
#
#   debian_package.sh <build-folder>
set -eu
build=$(cd "$1" && pwd)
for tool in cpack dpkg-deb dpkg-shlibdeps file; do
  command -v "$tool" >/dev/null ||
    { echo "FAIL: $tool is missing; tools/install-deps.sh test installs it" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cpack -G DEB -B "$tmp" --config "$build/CPackConfig.cmake" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log" >&2; fail "cpack did not build the package"; }
set -- "$tmp"/*.deb
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  fail "expected one package, found: $*"
fi
deb=$1
dpkg-deb --info "$deb"

depends=$(dpkg-deb --field "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//')
for needed in libc6 libqt6core6 libqt6gui6 libqt6widgets6 fonts-liberation; do
  printf '%s\n' "$depends" | grep -qx "$needed" || fail "the package does not depend on $needed"
done
for depend in $depends; do
  case $depend in
  *gtest* | *gmock* | *benchmark* | clang* | libclang* | libasan* | libubsan* | *-dev | libqt6test6 | xvfb | xauth | python3*)
    fail "the package depends on the test toolchain: $depend" ;;
  esac
done

# Every file belongs to the program; no test, benchmark or fuzz executable slips in.
dpkg-deb --contents "$deb" | awk '{print $6}' | grep -v '/$' >"$tmp/files"
while IFS= read -r path; do
  case $path in
  ./usr/bin/evm-controller | ./usr/bin/evmctl | ./usr/lib/evm-controller/evm-controller | \
    ./usr/lib/evm-controller/evmctl | ./usr/lib/evm-controller/Dorvak.dll | \
    ./usr/lib/evm-controller/hardware/Dorvak.dll | \
    ./usr/share/evm-controller/examples/power_on.csv | ./usr/share/evm-controller/examples/power_off.csv | \
    ./usr/share/applications/org.example.EvmController.desktop | \
    ./usr/share/icons/hicolor/scalable/apps/evm-controller.svg | \
    ./usr/share/metainfo/org.example.EvmController.metainfo.xml | \
    ./usr/lib/python3*/dist-packages/evm.cpython-*.so | ./usr/lib/python3*/dist-packages/evm.pyi) ;;
  *) fail "the package holds a file that is not the program's: $path" ;;
  esac
done <"$tmp/files"
for needed in ./usr/bin/evm-controller ./usr/lib/evm-controller/evm-controller ./usr/lib/evm-controller/Dorvak.dll; do
  grep -qx "$needed" "$tmp/files" || fail "the package lacks $needed"
done
echo "ok: $(basename "$deb") depends on: $(printf '%s\n' "$depends" | tr '\n' ' ')"
