#!/bin/sh
# Starts EVM Controller from its private folder. The program finds power_on.csv
# and power_off.csv in its working folder, so from a terminal it starts in yours.
# The desktop entry passes --desktop: the program then starts in the user's own
# script folder, ${XDG_DATA_HOME:-~/.local/share}/evm-controller, which is made
# once, with copies of the example power scripts, the first time it is missing.
set -eu
self=$(readlink -f "$0")
prefix=$(dirname "$(dirname "$self")")
program="$prefix/lib/evm-controller/evm-controller"

case "${1-}" in
"") ;;
--desktop)
  folder="${XDG_DATA_HOME:-${HOME:?HOME is not set}/.local/share}/evm-controller"
  if [ ! -d "$folder" ]; then
    mkdir -p "$folder"
    cp "$prefix/share/evm-controller/examples/power_on.csv" \
       "$prefix/share/evm-controller/examples/power_off.csv" "$folder/"
  fi
  cd "$folder"
  ;;
*)
  echo "usage: evm-controller [--desktop]" >&2
  echo "  Starts EVM Controller in the current folder, where it finds power_on.csv and power_off.csv." >&2
  echo "  --desktop starts it in ${XDG_DATA_HOME:-~/.local/share}/evm-controller instead." >&2
  exit 2
  ;;
esac
exec "$program"
