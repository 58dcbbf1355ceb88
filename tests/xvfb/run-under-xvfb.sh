#!/bin/sh
# Runs one test program on a virtual X server of its own, so that what it checks
# is what a person would see on a real display.
# The display number: EVM_XVFB_DISPLAY when set, else the first free one (Xvfb picks it).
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
if [ -n "${EVM_XVFB_DISPLAY:-}" ]; then
  Xvfb ":$EVM_XVFB_DISPLAY" -screen 0 1024x768x24 -nolisten tcp -noreset >"$dir/xvfb.log" 2>&1 &
  xvfb=$!
  # Ready once its socket is there (about ten seconds at most).
  n=0
  while [ ! -S "/tmp/.X11-unix/X$EVM_XVFB_DISPLAY" ] && [ $n -lt 200 ] && kill -0 "$xvfb" 2>/dev/null; do
    sleep 0.05
    n=$((n + 1))
  done
  [ -S "/tmp/.X11-unix/X$EVM_XVFB_DISPLAY" ] && display=$EVM_XVFB_DISPLAY
else
  # Xvfb writes the display number it took once it accepts clients.
  mkfifo "$dir/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  xvfb=$!
  read -r display <"$dir/display" || true
fi
if [ -z "$display" ]; then
  echo "Xvfb did not start:"
  cat "$dir/xvfb.log"
  exit 1
fi
DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$@"
