#!/usr/bin/env bash
# Runs a command on a private X display: Xvfb with a window manager
# (openbox), both ended afterwards, and the tests' own fonts (the DejaVu
# faces of the set-up's packages only, whatever else is installed:
# support/harness/fonts.py). The command's exit status is kept.
#   tests/with-display.sh [--no-wm] COMMAND [ARGS...]
set -u
wm=1
if [ "${1:-}" = "--no-wm" ]; then wm=0; shift; fi

dir=$(mktemp -d)
cleanup() {
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT

# Every program started from here on finds only the tests' fonts.
if ! FONTCONFIG_FILE=$(python3 "$(dirname "$0")/support/harness/fonts.py" "$dir"); then
  echo "with-display: cannot write the tests' font set-up" >&2
  exit 1
fi
export FONTCONFIG_FILE

# Xvfb picks a free display number and writes it to the pipe.
exec 3> "$dir/display"
env -u LD_PRELOAD Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$dir/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
# Bounded generously: a busy machine may be slow to start it.
for _ in $(seq 600); do
  [ -s "$dir/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.05
done
if [ ! -s "$dir/display" ]; then
  echo "with-display: Xvfb did not start" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$dir/display")"
unset WAYLAND_DISPLAY

if [ "$wm" = 1 ]; then
  env -u LD_PRELOAD openbox --sm-disable >"$dir/wm.log" 2>&1 &
  wm_pid=$!
  # Wait until the window manager owns the screen; tests that place,
  # close or activate windows need it.
  owned=0
  for _ in $(seq 600); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then owned=1; break; fi
    kill -0 "$wm_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ "$owned" = 0 ]; then
    echo "with-display: the window manager did not start" >&2
    cat "$dir/wm.log" >&2
    exit 1
  fi
fi

"$@"
