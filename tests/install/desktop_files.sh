#!/bin/sh
# The desktop entry and the AppStream metadata validate, alone and as installed
# (the installed tree must hold the desktop entry and icon the metadata names).
#
#   desktop_files.sh <build-folder>
set -eu
build=$(cd "$1" && pwd)
packaging=$(cd "$(dirname "$0")/../../packaging" && pwd)
for tool in desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null ||
    { echo "FAIL: $tool is missing; tools/install-deps.sh test installs it" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

desktop-file-validate "$packaging/org.example.EvmController.desktop"
# The two start actions, as standard desktop actions the validator has checked.
desktop=$packaging/org.example.EvmController.desktop
grep -qx 'Actions=hardware;remote;' "$desktop" || { echo "FAIL: the entry lists no start actions" >&2; exit 1; }
for board in hardware remote; do
  # The action's group: its name and its command, up to the next group.
  group=$(sed -n "/^\[Desktop Action $board\]\$/,/^\[/p" "$desktop")
  printf '%s\n' "$group" | grep -qx "Name=Start on $board board" ||
    { echo "FAIL: no action \"Start on $board board\"" >&2; exit 1; }
  printf '%s\n' "$group" | grep -qx "Exec=evm-controller --desktop --board $board" ||
    { echo "FAIL: the $board action does not start the $board board" >&2; exit 1; }
done
appstreamcli validate --no-net --pedantic "$packaging/org.example.EvmController.metainfo.xml"
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
appstreamcli validate-tree --no-net --pedantic "$tmp/prefix"
grep -qx 'Icon=evm-controller' "$tmp/prefix/share/applications/org.example.EvmController.desktop"
[ -f "$tmp/prefix/share/icons/hicolor/scalable/apps/evm-controller.svg" ]
echo "ok: desktop entry and metadata validate"
