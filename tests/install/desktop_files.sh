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
appstreamcli validate --no-net --pedantic "$packaging/org.example.EvmController.metainfo.xml"
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
appstreamcli validate-tree --no-net --pedantic "$tmp/prefix"
grep -qx 'Icon=evm-controller' "$tmp/prefix/share/applications/org.example.EvmController.desktop"
[ -f "$tmp/prefix/share/icons/hicolor/scalable/apps/evm-controller.svg" ]
echo "ok: desktop entry and metadata validate"
