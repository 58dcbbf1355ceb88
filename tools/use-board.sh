#!/bin/sh
# Swaps the board library beside the program in a build folder: the simulated one,
# the hardware one or the remote one (the board an evm-boardd serves; see
# docs/board-server.md). The program loads Dorvak.dll from its own folder; the build
# puts the simulated board there, the hardware board in hardware/ and the remote
# board in remote/. Switching copies the chosen one into place; the simulated one is
# kept in simulated/ meanwhile, so switching back needs no rebuild.
#
# Choosing a board needs no swap: evm-controller --board hardware, evmctl --lib
# hardware, EVM_BOARD_LIBRARY=hardware or ~/.config/evm-controller/board.conf. An
# installed program's folder is refused: its files belong to the package.
#
#   tools/use-board.sh sim|hardware|remote|status [folder]
#
# folder: where the program and its Dorvak.dll are, build/bin by default.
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

# An installed program: the package (or cmake --install) owns these files.
folder=$(cd "$folder" && pwd)
if [ -d "$(dirname "$(dirname "$folder")")/share/evm-controller" ] ||
   { command -v dpkg-query >/dev/null && dpkg-query -S "$folder" >/dev/null 2>&1; }; then
    if [ "$choice" != status ]; then
        echo "$0: $folder is an installed program's folder; its files are not swapped." >&2
        echo "Choose the board instead: evm-controller --board $choice, or EVM_BOARD_LIBRARY=$choice" >&2
        echo "(or EVM_BOARD_LIBRARY=$choice in ~/.config/evm-controller/board.conf)." >&2
        exit 1
    fi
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
