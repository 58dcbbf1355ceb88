#!/bin/sh
# Chooses the board the program talks to: the simulated one, the hardware one, or
# the remote one (the board an evm-boardd serves; see docs/board-server.md).
# The program loads Dorvak.dll from its own folder; the build puts the simulated
# board there, the hardware board in the hardware/ subfolder and the remote board
# in remote/. Switching copies
# the chosen one into place; the simulated one is kept in simulated/ meanwhile,
# so switching back needs no rebuild.
#
#   tools/use-board.sh sim|hardware|remote|status [folder]
#
# folder: where the program and its Dorvak.dll are, build/bin by default (for an
# installed program, its private library folder).
set -eu

usage() {
    echo "usage: $0 sim|hardware|remote|status [folder]   (folder: the program's, default build/bin)" >&2
    exit 2
}

[ $# -ge 1 ] && [ $# -le 2 ] || usage
choice=$1
top=$(cd "$(dirname "$0")/.." && pwd)
folder=${2:-$top/build/bin}
case $choice in sim | hardware | remote | status) ;; *) usage ;; esac
if [ ! -d "$folder" ]; then
    echo "$0: no folder $folder (build first, or name the program's folder)" >&2
    exit 1
fi

active=$folder/Dorvak.dll
hardware=$folder/hardware/Dorvak.dll
remote=$folder/remote/Dorvak.dll
saved=$folder/simulated/Dorvak.dll

# Each library carries a name only it has: the simulated board its test controls,
# the hardware board the prefix of its messages.
is_simulated() { [ -f "$1" ] && grep -q simtest_reset "$1"; }
is_hardware() { [ -f "$1" ] && grep -q "Linux hardware board" "$1"; }
is_remote() { [ -f "$1" ] && grep -q "EVM remote board library" "$1"; }

# Replaces the file in one step, so the program never sees half a library.
put() {
    cp "$1" "$active.new"
    mv -f "$active.new" "$active"
}

case $choice in
status)
    if is_simulated "$active"; then
        echo "simulated board: $active"
    elif is_hardware "$active"; then
        echo "hardware board: $active"
    elif is_remote "$active"; then
        echo "remote board (through evm-boardd): $active"
    elif [ -f "$active" ]; then
        echo "unknown board library: $active"
    else
        echo "no board library: $active"
    fi
    ;;
hardware | remote)
    if [ "$choice" = hardware ]; then chosen=$hardware; else chosen=$remote; fi
    if [ ! -f "$chosen" ]; then
        echo "$0: no $choice board library at $chosen" >&2
        exit 1
    fi
    if is_simulated "$active"; then
        mkdir -p "$folder/simulated"
        cp -p "$active" "$saved"
    fi
    put "$chosen"
    echo "$choice board in use: $active"
    if [ "$choice" = remote ]; then
        # The server beside the program would find the remote library there now.
        echo "start the server with: $folder/evm-boardd --lib $saved"
    fi
    ;;
sim)
    if is_simulated "$active"; then
        echo "simulated board in use: $active"
        exit 0
    fi
    if [ ! -f "$saved" ]; then
        echo "$0: no simulated board kept at $saved;" >&2
        echo "remove $active and rebuild it: cmake --build build --target simboard" >&2
        exit 1
    fi
    put "$saved"
    echo "simulated board in use: $active"
    ;;
esac
