#!/usr/bin/env python3
"""lifecycle_bench — the program's start-up, close, idle CPU and memory.

Runs the built program N times on the current display (with a window
manager: tests/with-display.sh), the GL tap preloaded with SWAP_PROBE_FILE,
and prints each run's figures, then their median and worst:

  1. start to first frame: from the spawn to the first buffer swap that
     starts after the GL window became viewable (the program draws before
     its window is mapped; those swaps do not count); split at the first
     glXMakeCurrent, the map and the first swap, with the CPU used by then.
  2. close to exit: from the close request (wmctrl -i -c: the window
     manager sends WM_DELETE_WINDOW) to the exit (pidfd readable); split
     into delivery, the relay to the window's thread until it joins the
     render thread, the frame in flight, the teardown up to the libraries'
     destructors and the kernel's part; against one frame (the median swap
     interval) + 50 ms.
  3. CPU of the main thread (tid == pid) over a few seconds of animation,
     % of one core, from utime + stime (clock ticks) and schedstat (ns);
     drawThread and the process for context; "allowed CPUs busy" counts
     every process on the CPUs this harness may use: near 100 % with the
     program below its usual share means something else competed.
  4. resident memory (VmRSS, VmHWM) after ~2 s of animation.

The tap writes CLOCK_MONOTONIC times into its file, mapped shared, which
this harness reads; time.monotonic_ns() is the same clock.

Options add to the runs (--runs 0 leaves them out): --start N, N rounds
of the start and the close side by side with the plainest program that
draws the same frames (BUILD/bench/reference_frames --until-closed) and
with each --against PROGRAM (another build, e.g. the one before a change),
in turns, with their ratios and 95 % intervals (lifecycle/start.py);
--memory M, one long
run of M minutes with its memory, threads and descriptors sampled
(lifecycle/memory.py); --wayland, the frame rates, hidden windows and quits
natively and through XWayland in one headless sway session, and on this
X display (lifecycle/wayland.py).

  PYTHONPATH=tests/support tests/with-display.sh python3 bench/lifecycle_bench.py
      BUILD/src/gl-vo [--runs N] [--settle S] [--cpu-seconds S] [--rss-at S]
      [--threads] [--memory M [--interval S] [--memory-warmup S]]
      [--start N [--against PROGRAM]... [--reference PATH] [--start-settle S]]
      [--wayland [--rounds N] [--seconds S] [--hidden-seconds S] [--busy N]]
      [--env NAME=VALUE] [--tap BUILD/tests/support/gl_tap/libgl_tap.so]

The parts: lifecycle/tap.py (the tap's files), lifecycle/measure.py (CPU
and memory samples), lifecycle/run.py (one run), lifecycle/report.py (the
lines printed); harness.procfs reads /proc.

Exit status: 0 when every run completed (goals missed or not), 1 when a run
failed (no first frame, no exit, a non-zero exit status), 2 on bad usage.
"""
import argparse
import os
import shutil
import sys
import tempfile
import time

from lifecycle import memory, start, tap, wayland
from lifecycle.report import print_summary, run_line
from lifecycle.run import RunFailed, run_once


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("program", help="the built program, e.g. build/src/gl-vo")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--tap", help="the GL tap library (default: the one in the program's build tree)")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="extra environment for every run of the program")
    parser.add_argument("--settle", type=float, default=1.0, help="seconds after the first frame before the CPU span")
    parser.add_argument("--cpu-seconds", type=float, default=3.0, help="length of the CPU span")
    parser.add_argument("--rss-at", type=float, default=2.0, help="seconds after the first frame to read memory")
    parser.add_argument("--timeout", type=float, default=15.0, help="watchdog for each wait, seconds")
    parser.add_argument("--threads", action="store_true", help="print every thread's CPU (median over runs)")
    parser.add_argument("--memory", type=float, metavar="MINUTES", help="one long run of the memory")
    parser.add_argument("--interval", type=float, default=10.0, help="the long run's sampling, seconds")
    parser.add_argument("--memory-warmup", type=float, default=120.0,
                        help="seconds after which the long run's mappings are first noted")
    parser.add_argument("--start", type=int, default=0, metavar="N",
                        help="N rounds of the start and close side by side with the reference")
    parser.add_argument("--against", action="append", default=[], metavar="PROGRAM",
                        help="another build of the program in the side-by-side rounds")
    parser.add_argument("--reference", help="default: BUILD/bench/reference_frames")
    parser.add_argument("--start-settle", type=float, default=0.5,
                        help="seconds drawn after the first frame before the close, side by side")
    parser.add_argument("--wayland", action="store_true", help="the Wayland and X11 timings")
    parser.add_argument("--rounds", type=int, default=3, help="the Wayland timings' rounds")
    parser.add_argument("--seconds", type=float, default=4.0, help="the Wayland rates' span")
    parser.add_argument("--hidden-seconds", type=float, default=5.0, help="the span while hidden")
    parser.add_argument("--busy", type=int, default=0, help="spinning processes for the Wayland rates under load")
    args = parser.parse_args()
    if args.runs < 0 or args.cpu_seconds <= 0 or args.settle < 0 or args.timeout <= 0:
        parser.error("--runs must be >= 0, --cpu-seconds and --timeout > 0, --settle >= 0")
    if not args.settle <= args.rss_at <= args.settle + args.cpu_seconds:
        parser.error("--rss-at must fall within the CPU span (--settle .. --settle + --cpu-seconds)")
    if not (os.path.isfile(args.program) and os.access(args.program, os.X_OK)):
        parser.error(f"{args.program}: not an executable file")
    args.program = os.path.abspath(args.program)
    args.tap = tap.find(args.program, args.tap)
    args.extra_env = dict(item.partition("=")[::2] for item in args.env)
    env = {**os.environ, **args.extra_env}
    args.reference = os.path.abspath(args.reference or os.path.join(
        os.path.dirname(os.path.dirname(args.program)), "bench", "reference_frames"))
    if (args.runs or args.memory or args.start) and not os.environ.get("DISPLAY"):
        parser.error("DISPLAY is not set (run through tests/with-display.sh)")
    if args.start and not os.access(args.reference, os.X_OK):
        parser.error(f"{args.reference}: not an executable file (build the benchmarks, or pass --reference)")
    if (args.runs or args.start) and shutil.which("wmctrl") is None:
        parser.error("wmctrl is not installed")

    failures = 0
    if args.runs:
        cpus = len(os.sched_getaffinity(0))
        print(f"lifecycle_bench: {args.program}, {args.runs} runs, {cpus} CPUs allowed, "
              f"CPU span {args.cpu_seconds:g} s from {args.settle:g} s after the first frame, "
              f"memory at {args.rss_at:g} s" + (f", with {' '.join(args.env)}" if args.env else ""))
        results = []
        with tempfile.TemporaryDirectory(prefix="lifecycle-") as workdir:
            for i in range(args.runs):
                try:
                    r = run_once(args, env, workdir, i)
                except RunFailed as e:
                    failures += 1
                    print(f"run {i + 1:2d}: FAILED: {e}", flush=True)
                    continue
                results.append(r)
                print(run_line(i, r), flush=True)
                time.sleep(0.2)
        if results:
            print_summary(results, failures, cpus, args)
        else:
            print("no run completed")
    if args.start:
        failures += start.side_by_side(args, env)
    if args.memory and not memory.long_run(args, env):
        failures += 1
    if args.wayland:
        wayland.timings(args)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
