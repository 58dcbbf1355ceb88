#!/bin/sh
# The board switch on a folder of stand-in libraries: there and back, kept copies,
# and the refusals; then, when given, on the built libraries themselves.
#   use_board_test.sh use-board.sh [simulated-library hardware-library]
set -u
script=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
check() {
    # check "what" command...
    what=$1
    shift
    if "$@"; then :; else
        echo "FAILED: $what" >&2
        failures=$((failures + 1))
    fi
}
run() { sh "$script" "$@" >"$dir/out" 2>&1; }

mkdir -p "$dir/bin/hardware"
printf 'ELF simtest_reset sim\n' >"$dir/sim.dll"
printf 'ELF Dorvak.dll (Linux hardware board): hw\n' >"$dir/hw.dll"
cp "$dir/sim.dll" "$dir/bin/Dorvak.dll"
cp "$dir/hw.dll" "$dir/bin/hardware/Dorvak.dll"

check "status on the simulated board" run status "$dir/bin"
check "status names it" grep -q "^simulated board" "$dir/out"
check "switch to hardware" run hardware "$dir/bin"
check "hardware library in place" cmp -s "$dir/bin/Dorvak.dll" "$dir/hw.dll"
check "simulated library kept" cmp -s "$dir/bin/simulated/Dorvak.dll" "$dir/sim.dll"
check "status after the switch" run status "$dir/bin"
check "status names hardware" grep -q "^hardware board" "$dir/out"
check "switch to hardware again" run hardware "$dir/bin"
check "kept copy not overwritten" cmp -s "$dir/bin/simulated/Dorvak.dll" "$dir/sim.dll"
check "switch back" run sim "$dir/bin"
check "simulated library back in place" cmp -s "$dir/bin/Dorvak.dll" "$dir/sim.dll"
check "switch back again" run sim "$dir/bin"
check "still simulated" cmp -s "$dir/bin/Dorvak.dll" "$dir/sim.dll"

mkdir -p "$dir/bin/remote"
printf 'ELF Dorvak.dll (EVM remote board library): remote\n' >"$dir/remote.dll"
cp "$dir/remote.dll" "$dir/bin/remote/Dorvak.dll"
check "switch to remote" run remote "$dir/bin"
check "remote library in place" cmp -s "$dir/bin/Dorvak.dll" "$dir/remote.dll"
check "status after the switch to remote" run status "$dir/bin"
check "status names remote" grep -q "^remote board" "$dir/out"
check "back from remote" run sim "$dir/bin"
check "simulated library back after remote" cmp -s "$dir/bin/Dorvak.dll" "$dir/sim.dll"

check "unknown choice refused" sh -c '! sh "$0" both "$1" 2>/dev/null' "$script" "$dir/bin"
check "missing folder refused" sh -c '! sh "$0" hardware "$1" 2>/dev/null' "$script" "$dir/none"
rm "$dir/bin/hardware/Dorvak.dll"
check "missing hardware library refused" sh -c '! sh "$0" hardware "$1" 2>/dev/null' "$script" "$dir/bin"
check "simulated board left in place" cmp -s "$dir/bin/Dorvak.dll" "$dir/sim.dll"

# An installed program's folder is never changed; its status is still told.
mkdir -p "$dir/prefix/lib/evm-controller/hardware" "$dir/prefix/share/evm-controller/examples"
cp "$dir/sim.dll" "$dir/prefix/lib/evm-controller/Dorvak.dll"
cp "$dir/hw.dll" "$dir/prefix/lib/evm-controller/hardware/Dorvak.dll"
check "installed folder refused" sh -c '! sh "$0" hardware "$1" 2>"$2"' "$script" "$dir/prefix/lib/evm-controller" "$dir/err"
check "refusal names the way to choose" grep -q -- "--board hardware" "$dir/err"
check "installed folder unchanged" cmp -s "$dir/prefix/lib/evm-controller/Dorvak.dll" "$dir/sim.dll"
check "nothing kept in an installed folder" test ! -e "$dir/prefix/lib/evm-controller/simulated"
check "status of an installed folder" run status "$dir/prefix/lib/evm-controller"

if [ $# -eq 3 ]; then
    mkdir -p "$dir/real/hardware"
    cp "$2" "$dir/real/Dorvak.dll"
    cp "$3" "$dir/real/hardware/Dorvak.dll"
    check "built simulated board recognised" run status "$dir/real"
    check "status names the built simulated board" grep -q "^simulated board" "$dir/out"
    check "switch the built libraries" run hardware "$dir/real"
    check "status after switching the built libraries" run status "$dir/real"
    check "status names the built hardware board" grep -q "^hardware board" "$dir/out"
    check "switch the built libraries back" run sim "$dir/real"
    check "built simulated board back" cmp -s "$dir/real/Dorvak.dll" "$2"
fi

[ "$failures" -eq 0 ] && echo "use-board: all checks passed"
exit "$failures"
