#!/usr/bin/env python3
"""lifecycle_bench — the program's start-up, close, idle CPU and memory.

Runs the built program N times on the current display (a window manager
must be running: use tests/with-display.sh) and prints, for each figure,
the median and the worst over the runs:

  1. start to first frame: from the moment this harness spawns the process
     to the first buffer swap that starts after the GL window became
     viewable. The program draws into its window before the window is
     mapped; swaps before that do not count.
  2. close to exit: from the close request (wmctrl -i -c, which has the
     window manager send WM_DELETE_WINDOW) to the process's exit (pidfd
     readable, then waitpid); with the frame time measured from the swap
     intervals, so that "one frame + 50 ms" is a number.
  3. CPU of the main thread (tid == pid) over a few seconds of steady
     animation, as % of one core, from utime + stime in
     /proc/PID/task/PID/stat (clock ticks); schedstat (nanoseconds) as a
     finer cross-check. The render thread ("drawThread") and the whole
     process for context.
  4. resident memory (VmRSS, VmHWM) after ~2 s of animation.

How the swaps and the map are seen: the program runs unchanged with
bench/swap_probe.c preloaded (LD_PRELOAD). It stands in for glXSwapBuffers
and notes CLOCK_MONOTONIC at each call, learns the GL drawables at
glXMakeCurrent and watches them from its own X connection (VisibilityNotify,
and the map state asked for every 2 ms) to note when each became viewable,
and notes when the toolkit reads WM_DELETE_WINDOW, when the first thread
join after it starts and ends (the window's thread joining the render
thread) and when its own destructor runs at exit. It writes into a file
mapped shared, which this harness reads. time.monotonic_ns() is the same
clock (CLOCK_MONOTONIC), so its times and ours compare directly.

Under each figure the summary splits it where the probe allows: start-up
into the first glXMakeCurrent, the map and the first swap (with the CPU the
process had used by then); the close into delivery (wmctrl and the window
manager), the relay to the window's thread, the frame in flight, the
teardown up to the libraries' destructors, and the kernel's part. "Allowed
CPUs busy" is how busy the CPUs this harness may run on were over the CPU
span, counting every process on the machine: near 100 % with the program
well below its usual share means something else was competing.

  PYTHONPATH=tests/support tests/with-display.sh python3 bench/lifecycle_bench.py BUILD/src/gl-vo
      [--runs N] [--probe BUILD/bench/libswap_probe.so] [--settle S]
      [--cpu-seconds S] [--rss-at S] [--threads]

The parts: lifecycle/probe.py (the probe's file), lifecycle/measure.py (CPU
and memory samples), lifecycle/run.py (one run), lifecycle/report.py (the
lines printed); the tests' harness (tests/support/harness/procfs.py) reads /proc. This file parses the
command line and runs the runs.

Exit status: 0 when every run completed (goals missed or not), 1 when a run
failed (no first frame, no exit, a non-zero exit status), 2 on bad usage.
"""
import argparse
import os
import shutil
import sys
import tempfile
import time

from lifecycle.report import print_summary, run_line
from lifecycle.run import RunFailed, run_once


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("program", help="the built program, e.g. build/src/gl-vo")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--probe", help="swap_probe library (default: BUILD/bench/libswap_probe.so)")
    parser.add_argument("--settle", type=float, default=1.0, help="seconds after the first frame before the CPU span")
    parser.add_argument("--cpu-seconds", type=float, default=3.0, help="length of the CPU span")
    parser.add_argument("--rss-at", type=float, default=2.0, help="seconds after the first frame to read memory")
    parser.add_argument("--timeout", type=float, default=15.0, help="watchdog for each wait, seconds")
    parser.add_argument("--threads", action="store_true", help="print every thread's CPU (median over runs)")
    args = parser.parse_args()
    if args.runs < 1 or args.cpu_seconds <= 0 or args.settle < 0 or args.timeout <= 0:
        parser.error("--runs must be >= 1, --cpu-seconds and --timeout > 0, --settle >= 0")
    if not args.settle <= args.rss_at <= args.settle + args.cpu_seconds:
        parser.error("--rss-at must fall within the CPU span (--settle .. --settle + --cpu-seconds)")
    if not (os.path.isfile(args.program) and os.access(args.program, os.X_OK)):
        parser.error(f"{args.program}: not an executable file")
    args.program = os.path.abspath(args.program)
    probe_lib = args.probe or os.path.join(os.path.dirname(os.path.dirname(args.program)), "bench",
                                           "libswap_probe.so")
    probe_lib = os.path.abspath(probe_lib)
    if not os.path.isfile(probe_lib):
        parser.error(f"{probe_lib}: no such file (build the swap_probe target, or pass --probe)")
    if not os.environ.get("DISPLAY"):
        parser.error("DISPLAY is not set (run through tests/with-display.sh)")
    if shutil.which("wmctrl") is None:
        parser.error("wmctrl is not installed")

    cpus = len(os.sched_getaffinity(0))
    print(f"lifecycle_bench: {args.program}, {args.runs} runs, {cpus} CPUs allowed, "
          f"CPU span {args.cpu_seconds:g} s from {args.settle:g} s after the first frame, "
          f"memory at {args.rss_at:g} s")
    results, failures = [], 0
    with tempfile.TemporaryDirectory(prefix="lifecycle-") as workdir:
        for i in range(args.runs):
            try:
                r = run_once(args, probe_lib, workdir, i)
            except RunFailed as e:
                failures += 1
                print(f"run {i + 1:2d}: FAILED: {e}", flush=True)
                continue
            results.append(r)
            print(run_line(i, r), flush=True)
            time.sleep(0.2)
    if not results:
        print("no run completed")
        return 1

    print_summary(results, failures, cpus, args)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
