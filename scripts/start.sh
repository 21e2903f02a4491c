#!/usr/bin/env bash
# Installs what is missing, builds the program in build-run/ (a build folder
# of its own: the tests' folders are scripts/test.sh's) and starts it.
# Each step says one line; what a step prints is shown only if it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
dir=build-run
log=$(mktemp)
trap 'rm -f "$log"' EXIT

step() {  # step WHAT COMMAND...
  echo "start.sh: $1"
  shift
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "start.sh: that step failed; its output is above" >&2
    exit 1
  fi
}

mapfile -t missing < <(missing_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}")
if [ ${#missing[@]} -gt 0 ]; then
  step "installing ${#missing[@]} Debian packages (a few minutes the first time)" \
    need_packages "${missing[@]}"
fi
step "configuring $dir/" \
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DBUILD_BENCHMARKS=OFF
step "building $dir/ (a minute or two the first time)" cmake --build "$dir"
echo "start.sh: starting $dir/src/gl-vo"
rm -f "$log"
trap - EXIT
exec "$dir/src/gl-vo"
