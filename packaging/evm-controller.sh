#!/bin/sh
# Starts EVM Controller from its private folder. The program finds power_on.csv
# and power_off.csv in its working folder, so from a terminal it starts in yours.
# The desktop entry passes --desktop: the program then starts in the user's own
# script folder, ${XDG_DATA_HOME:-~/.local/share}/evm-controller, which is made
# once, with copies of the example power scripts, the first time it is missing.
# --board chooses the board library for this start through EVM_BOARD_LIBRARY,
# which the program reads; no installed file is ever changed.
set -eu
self=$(readlink -f "$0")
prefix=$(dirname "$(dirname "$self")")
private="$prefix/lib/evm-controller"
program="$private/evm-controller"

usage() {
  echo "usage: evm-controller [--desktop] [--board sim|hardware|remote|FILE]"
  echo "       evm-controller --version"
  echo "  Starts EVM Controller in the current folder, where it finds power_on.csv and power_off.csv."
  echo "  --desktop starts it in ${XDG_DATA_HOME:-~/.local/share}/evm-controller instead."
  echo "  --board chooses the board: the simulated one, the hardware one, the remote one"
  echo "    (a board server), or a board library file. Without it: EVM_BOARD_LIBRARY, then"
  echo "    EVM_BOARD_LIBRARY in ${XDG_CONFIG_HOME:-~/.config}/evm-controller/board.conf, then the simulated board."
}
fail() {
  echo "evm-controller: $*" >&2
  exit 2
}

desktop=""
board=""
chosen=""
while [ $# -gt 0 ]; do
  case $1 in
  --desktop) desktop=1 ;;
  --board)
    [ $# -ge 2 ] || fail "--board needs sim, hardware, remote or a board library file"
    board=$2
    chosen=1
    shift
    ;;
  --board=*)
    board=${1#--board=}
    chosen=1
    ;;
  --version) exec "$program" --version ;;
  -h | --help)
    usage
    exit 0
    ;;
  *)
    usage >&2
    exit 2
    ;;
  esac
  shift
done

if [ -n "$chosen" ]; then
  case $board in
  sim) library="$private/Dorvak.dll" ;;
  hardware | remote) library="$private/$board/Dorvak.dll" ;;
  "") fail "--board is empty; give sim, hardware, remote or a board library file" ;;
  */*)
    [ -f "$board" ] || fail "no board library file '$board'"
    # Made absolute here: the program may start in another folder.
    case $board in /*) ;; *) board="$PWD/$board" ;; esac
    library=$board
    ;;
  *)
    [ -f "$board" ] || fail "unknown board '$board'; give sim, hardware, remote or a board library file"
    board="$PWD/$board"
    library=$board
    ;;
  esac
  # From a terminal a missing library is said at once; a desktop start goes on, and
  # the program shows "Cannot load DLL" with the reason under Tools > Board information.
  if [ -z "$desktop" ] && [ ! -f "$library" ]; then
    echo "evm-controller: the $board board library is not installed ($library)" >&2
    exit 1
  fi
  EVM_BOARD_LIBRARY=$board
  export EVM_BOARD_LIBRARY
fi

if [ -n "$desktop" ]; then
  folder="${XDG_DATA_HOME:-${HOME:?HOME is not set}/.local/share}/evm-controller"
  if [ ! -d "$folder" ]; then
    mkdir -p "$folder"
    cp "$prefix/share/evm-controller/examples/power_on.csv" \
       "$prefix/share/evm-controller/examples/power_off.csv" "$folder/"
  fi
  cd "$folder"
fi
exec "$program"
