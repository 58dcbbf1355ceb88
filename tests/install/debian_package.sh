#!/bin/sh
# Builds the Debian package from the build folder and checks what it asks for and
# what it holds: the Qt 6 run-time libraries and the fonts, nothing from the test
# toolchain, and only the program's own files, with Debian's documentation files.
# lintian must find no error and no warning but those the package overrides.
# Then the package is installed into a private root (never the machine's own):
# choosing the hardware board through the launcher and the settings file changes no
# installed file (dpkg -V), and a purge leaves nothing behind.
#
#   debian_package.sh <build-folder>
set -eu
build=$(cd "$1" && pwd)
for tool in cpack dpkg dpkg-deb dpkg-shlibdeps file lintian; do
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
  *gtest* | *gmock* | *benchmark* | clang* | libclang* | libasan* | libubsan* | *-dev | libqt6test6 | xvfb | xauth | python3-*)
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
    ./usr/bin/evm-boardd | ./usr/lib/evm-controller/evm-boardd | ./usr/lib/evm-controller/remote/Dorvak.dll | \
    ./usr/lib/systemd/user/evm-boardd.service | ./usr/lib/systemd/user/evm-boardd.socket | \
    ./usr/bin/evm-scpid | ./usr/lib/evm-controller/evm-scpid | ./usr/lib/systemd/user/evm-scpid.service | \
    ./usr/share/man/man1/evm-scpid.1.gz | ./usr/share/doc/evm-controller/scpi.md | \
    ./usr/share/doc/evm-controller/scpi_station.py | \
    ./usr/share/evm-controller/examples/power_on.csv | ./usr/share/evm-controller/examples/power_off.csv | \
    ./usr/share/applications/org.example.EvmController.desktop | \
    ./usr/share/icons/hicolor/scalable/apps/evm-controller.svg | \
    ./usr/share/metainfo/org.example.EvmController.metainfo.xml | \
    ./usr/share/doc/evm-controller/copyright | ./usr/share/doc/evm-controller/changelog.gz | \
    ./usr/share/doc/evm-controller/hardware.md | ./usr/share/lintian/overrides/evm-controller | \
    ./usr/share/man/man1/evm-controller.1.gz | ./usr/share/man/man1/evmctl.1.gz | \
    ./usr/share/man/man1/evm-boardd.1.gz | ./usr/bin/evm-boardd | ./usr/lib/evm-controller/remote/Dorvak.dll | \
    ./usr/lib/python3*/dist-packages/evm.cpython-*.so | ./usr/lib/python3*/dist-packages/evm.pyi) ;;
  *) fail "the package holds a file that is not the program's: $path" ;;
  esac
done <"$tmp/files"
for needed in ./usr/bin/evm-controller ./usr/lib/evm-controller/evm-controller ./usr/lib/evm-controller/Dorvak.dll \
  ./usr/share/doc/evm-controller/copyright ./usr/share/doc/evm-controller/changelog.gz \
  ./usr/share/man/man1/evm-controller.1.gz; do
  grep -qx "$needed" "$tmp/files" || fail "the package lacks $needed"
done
# Every program on the PATH has its manual page.
for program in $(sed -n 's|^\./usr/bin/||p' "$tmp/files"); do
  grep -qx "./usr/share/man/man1/$program.1.gz" "$tmp/files" || fail "$program has no manual page"
done

# The changelog's newest entry is this version, and the copyright file is machine-readable.
version=$(dpkg-deb --field "$deb" Version)
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/evm-controller/changelog.gz | gzip -dc >"$tmp/changelog"
head -n 1 "$tmp/changelog" | grep -q "^evm-controller ($version) " ||
  fail "the changelog's newest entry is not version $version: $(head -n 1 "$tmp/changelog")"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/evm-controller/copyright >"$tmp/copyright"
head -n 1 "$tmp/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"

# lintian: no error, and no warning the package does not override with its reason.
lintian --fail-on error,warning --display-level '>=warning' "$deb" >"$tmp/lintian.log" 2>&1 ||
  { cat "$tmp/lintian.log" >&2; fail "lintian found errors or warnings"; }
cat "$tmp/lintian.log"

# Installed into a private root: dpkg keeps its own database there.
root=$tmp/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
dpkg --root="$root" --force-depends --force-not-root --force-script-chrootless -i "$deb" >"$tmp/dpkg.log" 2>&1 ||
  { cat "$tmp/dpkg.log" >&2; fail "the package did not install into $root"; }

# Choosing hardware: once by the launcher's option, once by the settings file
# alone, both without a device node. Each must reach the hardware library
# (its reason names the node) and change no installed file.
home=$tmp/home
mkdir -p "$home/.config/evm-controller" "$tmp/work"
node=/nonexistent-evm-package-test/i2c-7
printf 'EVM_BOARD_LIBRARY=hardware\nEVM_I2C_DEVICE=%s\n' "$node" >"$home/.config/evm-controller/board.conf"
status=0
(cd "$tmp/work" && env -u EVM_BOARD_LIBRARY -u EVM_I2C_DEVICE -u XDG_CONFIG_HOME HOME="$home" \
  "$root/usr/bin/evmctl" read 0x40) >/dev/null 2>"$tmp/evmctl.err" || status=$?
[ "$status" -eq 4 ] && grep -q "$node" "$tmp/evmctl.err" ||
  { cat "$tmp/evmctl.err" >&2; fail "evmctl did not use the hardware board of the settings file (exit $status)"; }
[ "$("$root/usr/bin/evm-controller" --version)" = "evm-controller $version" ] || fail "evm-controller --version"
[ "$("$root/usr/bin/evmctl" --version)" = "evmctl $version" ] || fail "evmctl --version"
# The window on the hardware board by the launcher's option: its status says no
# board, and the hardware library says why. Its standard error is read through a
# fifo up to the status line (a generous limit only guards against a hang).
mkfifo "$tmp/window.fifo"
(trap '' PIPE && cd "$tmp/work" && exec env -u EVM_BOARD_LIBRARY HOME="$home" EVM_I2C_DEVICE="$node" \
  QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES='evm.board.info=true' "$root/usr/bin/evm-controller" --board hardware) \
  >/dev/null 2>"$tmp/window.fifo" &
window=$!
# shellcheck disable=SC2016 # the inner shell expands its own arguments
timeout 120 sh -c 'exec <"$1"; while IFS= read -r line; do printf "%s\n" "$line" >>"$2"; case $line in
  *"Status: "*) exit 0 ;; esac; done; exit 1' sh "$tmp/window.fifo" "$tmp/window.err" || true
kill "$window" 2>/dev/null || true
wait "$window" 2>/dev/null || true
grep -q "Status: No EVM was found" "$tmp/window.err" && grep -q "$node" "$tmp/window.err" ||
  { cat "$tmp/window.err" >&2; fail "evm-controller --board hardware did not start on the hardware board"; }
dpkg --root="$root" -V evm-controller >"$tmp/verify.log" 2>&1 || true
[ ! -s "$tmp/verify.log" ] || { cat "$tmp/verify.log" >&2; fail "choosing the hardware board changed installed files"; }

# A purge leaves nothing of the package behind.
dpkg --root="$root" --force-depends --force-not-root --force-script-chrootless --purge evm-controller \
  >"$tmp/purge.log" 2>&1 || { cat "$tmp/purge.log" >&2; fail "the package did not purge"; }
if grep -i 'not empty' "$tmp/purge.log"; then fail "the purge left folders behind"; fi
left=$(cd "$root" && find . -mindepth 1 ! -path './var' ! -path './var/lib' ! -path './var/lib/dpkg' \
  ! -path './var/lib/dpkg/*')
[ -z "$left" ] || fail "the purge left files behind: $left"
echo "ok: $(basename "$deb") passes lintian, stays unchanged after choosing hardware, purges clean; depends on: $(printf '%s\n' "$depends" | tr '\n' ' ')"
