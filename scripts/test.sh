#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the unit,
# display, end-to-end, fault, stress and package tests of the normal build
# (Release, as users install it; the package test builds the .deb apart
# with dpkg-buildpackage), then the same suite (but the package) under
# ThreadSanitizer and under AddressSanitizer with UndefinedBehaviorSanitizer.
# Any sanitizer report fails the run. Each suite has a build folder of its
# own: build/, build-tsan/, build-asan/.
#
#   scripts/test.sh [--quick] [--suite normal|tsan|asan] [--test REGEX]
#                   [--label REGEX] [--jobs N]
#     (nothing)       every suite: what CI runs
#     --quick         the normal suite only
#     --suite NAME    that suite only (may be given more than once)
#     --test REGEX    only the tests whose names match (ctest -R), e.g. '^e2e_quit$'
#     --label REGEX   only the tests with a matching label (ctest -L), e.g. '^DISPLAY$'
#     --jobs N        build and test jobs (default: the number of cores)
# A suite's tests run with that suite's environment, so a test re-run this
# way sees what it sees in the full run.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '/^#   scripts/,/^#     --jobs/s/^# \{0,1\}//p' "$0" >&2; exit 2; }
suites=()
select=()
jobs=$(nproc)
while [ $# -gt 0 ]; do
  case $1 in
    --quick) suites+=(normal) ;;
    --suite)
      [ $# -ge 2 ] || usage
      case $2 in normal | tsan | asan) suites+=("$2") ;; *) usage ;; esac
      shift ;;
    --test) [ $# -ge 2 ] || usage; select+=(-R "$2"); shift ;;
    --label) [ $# -ge 2 ] || usage; select+=(-L "$2"); shift ;;
    --jobs) [ $# -ge 2 ] && [ "$2" -gt 0 ] 2>/dev/null || usage; jobs=$2; shift ;;
    *) usage ;;
  esac
  shift
done
[ ${#suites[@]} -gt 0 ] || suites=(normal tsan asan)

. scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

top=$PWD
failed=()
tests_failed=3  # a suite's status when it built and some of its tests failed

run_suite() {  # run_suite DIR CTEST-ARGS -- CMAKE-ARGS...; in a subshell
  local dir=$1
  shift
  local ctest_args=()
  while [ "$1" != "--" ]; do ctest_args+=("$1"); shift; done
  shift
  echo "== $dir: configure and build"
  cmake -S . -B "$dir" -G Ninja -DWERROR=ON -DBUILD_TESTING=ON -DKITS_ASSERTS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== $dir: tests"
  (cd "$dir" && ctest --output-on-failure --no-tests=error -j "$jobs" --timeout 900 \
     "${ctest_args[@]}" "${select[@]}") || exit "$tests_failed"
}

# Each suite runs in a subshell of its own (below), so its surroundings
# leak into no other.
suite_normal() {
  run_suite build -- -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=ON
}
suite_tsan() {
  # Mesa's software rasterizer hands work to its own threads through futexes
  # the sanitizer cannot see; under the sanitizer it draws in the calling
  # thread instead (LP_NUM_THREADS=0), which keeps the program's threads real.
  # The end-to-end tests' waits stretch (E2E_SLOW) for the slower builds.
  export E2E_SLOW=6 LP_NUM_THREADS=0
  export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 ignore_noninstrumented_modules=1 suppressions=$top/tests/tsan.supp"
  run_suite build-tsan -LE package -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=thread -DBUILD_BENCHMARKS=OFF
}
suite_asan() {
  # Mesa unloads its driver when the display closes, before the leak check;
  # memory the driver still points to would then look leaked. Keeping it
  # loaded (preloaded) leaves that memory reachable, as it is.
  export E2E_SLOW=6
  LD_PRELOAD=$(ls /usr/lib/*/dri/swrast_dri.so 2>/dev/null | head -n1)
  export LD_PRELOAD
  export ASAN_OPTIONS="halt_on_error=1 detect_leaks=1 detect_stack_use_after_return=1 verify_asan_link_order=0"
  export LSAN_OPTIONS="suppressions=$top/tests/lsan.supp print_suppressions=0"
  export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1"
  run_suite build-asan -LE package -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=address -DBUILD_BENCHMARKS=OFF
}

for suite in "${suites[@]}"; do
  # A subshell each. Failing tests let the next suite run; a failed build
  # ends the run at once.
  set +e
  (set -e; "suite_$suite")
  status=$?
  set -e
  case $status in
    0) ;;
    "$tests_failed") failed+=("$suite") ;;
    *) echo "FAILED: the $suite suite did not build"; exit "$status" ;;
  esac
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED suites: ${failed[*]}"
  exit 1
fi
echo "All suites passed."
