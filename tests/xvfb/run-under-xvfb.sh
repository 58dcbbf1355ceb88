#!/bin/sh
# Runs one test program on a virtual X server of its own, so that what it checks
# is what a person would see on a real display.
# The display: the first free one of EVM_XVFB_DISPLAYS (numbers, e.g. "95,96"), the
# one variable every test that starts an X server follows; unset, any free one.
# Without Xvfb the test is skipped (exit code 77).
set -u
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "Xvfb is not installed (tools/install-deps.sh installs it): test skipped"
  exit 77
fi
dir=$(mktemp -d)
xvfb=""
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null; rm -rf "$dir"' EXIT
trap 'exit 1' INT TERM
display=""
# Xvfb writes the display number it took once it accepts clients, and exits when
# the number asked for is taken: then the next one is tried.
for number in $(echo "${EVM_XVFB_DISPLAYS:-any}" | tr ',' ' '); do
  [ "$number" = any ] && number="" || number=":$number"
  rm -f "$dir/display"
  mkfifo "$dir/display"
  # shellcheck disable=SC2086
  Xvfb $number -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  xvfb=$!
  read -r display <"$dir/display" || true
  [ -n "$display" ] && break
  wait "$xvfb" 2>/dev/null
  xvfb=""
done
if [ -z "$display" ]; then
  echo "Xvfb did not start:"
  cat "$dir/xvfb.log"
  exit 1
fi
DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$@"
