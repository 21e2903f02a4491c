#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the unit,
# display, end-to-end, fault, stress and package tests of the normal build
# (Release, as users install it; the package test builds the .deb apart
# with dpkg-buildpackage), then the same
# suite (but the package) under ThreadSanitizer and under AddressSanitizer
# with UndefinedBehaviorSanitizer. Any sanitizer report fails the run.
#   scripts/test.sh [--quick]   --quick: the normal build only
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

quick=0
[ "${1:-}" = "--quick" ] && quick=1
top=$PWD
jobs=$(nproc)
failed=()

run_suite() {  # run_suite DIR CTEST-ARGS -- CMAKE-ARGS...
  local dir=$1
  shift
  local ctest_args=()
  while [ "$1" != "--" ]; do ctest_args+=("$1"); shift; done
  shift
  echo "== $dir: configure and build"
  cmake -S . -B "$dir" -G Ninja -DWERROR=ON -DBUILD_TESTING=ON -DKITS_ASSERTS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== $dir: tests"
  (cd "$dir" && ctest --output-on-failure --no-tests=error -j "$jobs" --timeout 900 "${ctest_args[@]}") || failed+=("$dir")
}

run_suite build -- -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=ON

if [ "$quick" = 0 ]; then
  # Mesa's software rasterizer hands work to its own threads through futexes
  # the sanitizer cannot see; under the sanitizer it draws in the calling
  # thread instead (LP_NUM_THREADS=0), which keeps the program's threads real.
  # The end-to-end tests' waits stretch (E2E_SLOW) for the slower builds.
  export E2E_SLOW=6
  LP_NUM_THREADS=0 \
  TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 ignore_noninstrumented_modules=1 suppressions=$top/tests/tsan.supp" \
    run_suite build-tsan -LE package -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=thread -DBUILD_BENCHMARKS=OFF

  # Mesa unloads its driver when the display closes, before the leak check;
  # memory the driver still points to would then look leaked. Keeping it
  # loaded (preloaded) leaves that memory reachable, as it is.
  dri=$(ls /usr/lib/*/dri/swrast_dri.so 2>/dev/null | head -n1)
  LD_PRELOAD="$dri" \
  ASAN_OPTIONS="halt_on_error=1 detect_leaks=1 detect_stack_use_after_return=1 verify_asan_link_order=0" \
  LSAN_OPTIONS="suppressions=$top/tests/lsan.supp print_suppressions=0" \
  UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" \
    run_suite build-asan -LE package -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=address -DBUILD_BENCHMARKS=OFF
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED suites: ${failed[*]}"
  exit 1
fi
echo "All suites passed."
