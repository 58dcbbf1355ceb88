#!/bin/sh
# Installs the build into a temporary prefix and starts the installed program
# offscreen through its launcher: from an unrelated folder (it must stay there) and
# the way the desktop entry does (it must move to the user's script folder, made
# once with the example scripts). Each start must reach the simulated board, seen
# on standard error as the status "Ready". Nothing installed may name the build folder.
#
#   installed_program.sh <build-folder>
set -eu
build=$(cd "$1" && pwd)
tmp=$(mktemp -d)
# The program's simulated board in this test's own folder, never the user's.
EVM_SIM_BOARD_FILE=$tmp/simboard
export EVM_SIM_BOARD_FILE
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

for file in bin/evm-controller lib/evm-controller/evm-controller lib/evm-controller/Dorvak.dll \
  share/evm-controller/examples/power_on.csv share/evm-controller/examples/power_off.csv \
  share/applications/org.example.EvmController.desktop share/icons/hicolor/scalable/apps/evm-controller.svg \
  share/metainfo/org.example.EvmController.metainfo.xml; do
  [ -e "$prefix/$file" ] || fail "$file is not installed"
done
[ -x "$prefix/bin/evm-controller" ] || fail "the launcher is not executable"
# The parts built only on request go where the program and the README expect them.
if [ -e "$build/bin/hardware/Dorvak.dll" ]; then
  [ -f "$prefix/lib/evm-controller/hardware/Dorvak.dll" ] || fail "the hardware board library is not installed"
fi
if [ -e "$build/bin/evmctl" ]; then
  # A link, so that evmctl's own folder, read through /proc/self/exe, is the private one.
  [ -L "$prefix/bin/evmctl" ] || fail "bin/evmctl is not a link"
  [ "$(readlink -f "$prefix/bin/evmctl")" = "$(readlink -f "$prefix/lib/evm-controller/evmctl")" ] ||
    fail "bin/evmctl does not lead to the private folder"
  [ -x "$prefix/lib/evm-controller/evmctl" ] || fail "evmctl is not installed"
fi
if [ -d "$build/python" ]; then
  # The Python module, where the system's Python looks under the prefix, finds the
  # board library in the program's folder; from an unrelated folder.
  module_dir=$(dirname "$(find "$prefix/lib" -name 'evm.cpython-*.so' | head -n 1)")
  [ -f "$module_dir/evm.pyi" ] || fail "the Python module or its stub is not installed"
  library=$(cd "$tmp" && PYTHONPATH=$module_dir /usr/bin/python3 -c 'import evm
with evm.Board() as b: print(b.info["library"])') || fail "the installed Python module did not open the board"
  [ "$library" = "$prefix/lib/evm-controller/Dorvak.dll" ] || fail "the installed Python module loaded $library"
fi

# The build folder must not appear in any installed file, binaries included.
if found=$(grep -rlF "$build" "$prefix"); then
  fail "installed files refer to the build folder $build: $found"
fi
find "$prefix" -type f >"$tmp/files"
while IFS= read -r file; do
  if [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ]; then
    if readelf -d "$file" | grep -E 'RPATH|RUNPATH'; then
      fail "$file carries a library search path"
    fi
  fi
done <"$tmp/files"

# An option the launcher does not know is refused with its usage.
if "$prefix/bin/evm-controller" --bogus 2>"$tmp/usage"; then
  fail "the launcher accepted an unknown option"
fi
grep -q '^usage: evm-controller' "$tmp/usage" || fail "the launcher printed no usage"
# A board that names nothing is refused with its reason, before the program starts.
status=0
"$prefix/bin/evm-controller" --board hardwre 2>"$tmp/board" || status=$?
[ "$status" -eq 2 ] || fail "the launcher took --board hardwre (exit $status)"
grep -q "unknown board 'hardwre'" "$tmp/board" || fail "the launcher did not say why: $(cat "$tmp/board")"
[ "$("$prefix/bin/evm-controller" --version)" = "$("$prefix/lib/evm-controller/evm-controller" --version)" ] ||
  fail "the launcher's --version is not the program's"

# Starts the launcher in folder $1 with the launcher arguments that follow, waits
# until the program reports its status (a generous limit only guards against a
# hang), and leaves the program running with its process id in $pid.
start_until_status() {
  folder=$1
  shift
  fifo=$tmp/stderr.fifo
  log=$tmp/stderr.log
  rm -f "$fifo" "$log"
  mkfifo "$fifo"
  # Each exec keeps the process id: subshell -> env -> launcher -> program. The
  # program outlives the reader below, so a late line must not kill it by SIGPIPE.
  (trap '' PIPE && cd "$folder" && exec env QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES='evm.board.info=true' \
    "$prefix/bin/evm-controller" "$@") >/dev/null 2>"$fifo" &
  pid=$!
  status=0
  # shellcheck disable=SC2016 # the inner shell expands its own arguments
  timeout 120 sh -c '
    exec <"$1"
    while IFS= read -r line; do
      printf "%s\n" "$line" >>"$2"
      case $line in
      *"Status: Ready"*) exit 0 ;;
      *"Status: "*) exit 1 ;;
      esac
    done
    exit 1' sh "$fifo" "$log" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "---- standard error of the program:" >&2
    cat "$log" >&2 || true
    fail "the installed program started in $folder did not report \"Ready\""
  fi
}

stop_program() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}

# From a terminal: the program runs in the folder it was started from.
mkdir -p "$tmp/work"
start_until_status "$tmp/work"
[ "$(readlink "/proc/$pid/cwd")" = "$tmp/work" ] || fail "the launcher changed the working folder"
stop_program
[ -z "$(ls -A "$tmp/work")" ] || fail "the program left files in the working folder"

# From the desktop entry: the user's script folder, made with the example scripts.
mkdir -p "$tmp/home"
scripts=$tmp/home/.local/share/evm-controller
HOME=$tmp/home
export HOME
unset XDG_DATA_HOME || true
start_until_status "$tmp/work" --desktop
[ "$(readlink "/proc/$pid/cwd")" = "$scripts" ] || fail "the desktop start did not run in $scripts"
stop_program
for name in power_on.csv power_off.csv; do
  cmp -s "$prefix/share/evm-controller/examples/$name" "$scripts/$name" || fail "$name was not copied to $scripts"
done

# The user's own choice stays: an edited script is kept, a removed one stays removed.
echo '0x40, 0x00' >"$scripts/power_on.csv"
rm "$scripts/power_off.csv"
XDG_DATA_HOME=$tmp/home/.local/share
export XDG_DATA_HOME
start_until_status "$tmp/work" --desktop
[ "$(readlink "/proc/$pid/cwd")" = "$scripts" ] || fail "the desktop start did not follow XDG_DATA_HOME"
stop_program
[ "$(cat "$scripts/power_on.csv")" = '0x40, 0x00' ] || fail "the user's power_on.csv was overwritten"
[ ! -e "$scripts/power_off.csv" ] || fail "a removed power_off.csv came back"

# The installed board server hosts the board beside it; the installed evmctl
# reaches it through the installed remote board library.
if [ -e "$build/bin/evm-boardd" ]; then
  [ -L "$prefix/bin/evm-boardd" ] || fail "bin/evm-boardd is not a link"
  [ -f "$prefix/lib/systemd/user/evm-boardd.service" ] || fail "the systemd unit is not installed"
  grep -qx "ExecStart=$prefix/lib/evm-controller/evm-boardd" "$prefix/lib/systemd/user/evm-boardd.service" ||
    fail "the systemd unit does not start the installed server"
  mkfifo "$tmp/boardd.fifo"
  (trap '' PIPE && exec "$prefix/bin/evm-boardd" --socket "$tmp/board.sock") >"$tmp/boardd.fifo" 2>"$tmp/boardd.err" &
  pid=$!
  read -r ready <"$tmp/boardd.fifo" || true
  [ "$ready" = "listening on unix:$tmp/board.sock" ] || { cat "$tmp/boardd.err" >&2; fail "the installed server did not start"; }
  out=$(EVM_BOARD_SERVER=unix:$tmp/board.sock "$prefix/bin/evmctl" --lib "$prefix/lib/evm-controller/remote/Dorvak.dll" read 0x40) ||
    fail "evmctl did not read through the installed server"
  [ "$out" = "0x40, 0x33" ] || fail "evmctl read $out through the installed server"
  grep -q "hosting $prefix/lib/evm-controller/Dorvak.dll" "$tmp/boardd.err" || fail "the server did not host the board beside it"
  stop_program
fi
# The installed SCPI instrument answers on a free loopback port, on the board beside it.
if [ -e "$build/bin/evm-scpid" ]; then
  [ -L "$prefix/bin/evm-scpid" ] || fail "bin/evm-scpid is not a link"
  [ -f "$prefix/share/man/man1/evm-scpid.1.gz" ] || fail "evm-scpid has no manual page"
  grep -qx "ExecStart=$prefix/lib/evm-controller/evm-scpid" "$prefix/lib/systemd/user/evm-scpid.service" ||
    fail "the systemd unit does not start the installed instrument"
  mkfifo "$tmp/scpid.fifo"
  (trap '' PIPE && exec "$prefix/bin/evm-scpid" --listen 127.0.0.1:0) >"$tmp/scpid.fifo" 2>"$tmp/scpid.err" &
  pid=$!
  read -r ready <"$tmp/scpid.fifo" || true
  case $ready in
  "listening on tcp:127.0.0.1:"*) ;;
  *) cat "$tmp/scpid.err" >&2; fail "the installed instrument did not start" ;;
  esac
  out=$(python3 -c 'import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(b"*IDN?;REG? #H40\n")
answer = b""
while not answer.endswith(b"\n"):
    answer += s.recv(256)
print(answer.decode().strip())' "${ready##*:}") || fail "no answer from the installed instrument"
  case $out in
  "EVM Controller,VRX2231 EVM,0,"*";51") ;;
  *) fail "the installed instrument answered $out" ;;
  esac
  stop_program
fi
echo "ok: installed program found its board from $tmp/work and from $scripts"
