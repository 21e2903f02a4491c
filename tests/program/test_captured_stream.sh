#!/usr/bin/env bash
# test_captured_stream.sh PROGRAM GL-TAP-LIBRARY CHECKER
# Runs the built program on the current display with the GL tap preloaded,
# waits until it has kept the vertices of the program's first three frames,
# asks the program to quit (SIGTERM, the road of File > Quit) and checks the
# vertices with the checker. Fails if the program draws no three frames
# within a minute or does not exit with status 0.
set -u
program=$1
library=$2
checker=$3
dir=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT

GL_CAPTURE_FILE="$dir/cubes" GL_CAPTURE_CUBES=3000 LD_PRELOAD="$library${LD_PRELOAD:+:$LD_PRELOAD}" "$program" &
pid=$!
for _ in $(seq 600); do
  [ -e "$dir/cubes" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -e "$dir/cubes" ]; then
  echo "FAIL: the program drew no three frames"
  exit 1
fi
kill -TERM "$pid"
wait "$pid"
status=$?
pid=
if [ "$status" -ne 0 ]; then
  echo "FAIL: the program exited with status $status"
  exit 1
fi
"$checker" "$dir/cubes"
