#!/usr/bin/env python3
"""fps_bench — the frame rate of the program against the plainest program
that draws the same frames (reference_frames), on the same display, each
after a warm-up, as they ship: nobody starts them with an allocator setting.

Each round runs, in an order that turns round by round so that a drift in
the machine's load favours none: the program as a user starts it, the
reference, and the reference with the C library's allocator tuned to keep
its freed pages (GLIBC_TUNABLES=glibc.malloc.top_pad=67108864: with
software GL its large buffers are otherwise given back and faulted in again
every frame, at random; platform/app/Allocator.cpp sets this for the
program). The summary gives the medians and the goals: the program at
least as fast as the tuned reference, its slowest round at least 0.8 of
its fastest. The program's frames are counted by the GL tap, preloaded
with SWAP_COUNTER_FILE; its threads' CPU comes from /proc (utime + stime;
the main thread's also from schedstat); it ends by SIGTERM, which must give
status 0. No process but the tuned reference sees GLIBC_TUNABLES.

    PYTHONPATH=tests/support tests/with-display.sh python3 bench/fps_bench.py BUILD/src/gl-vo
        [--seconds S] [--warmup W] [--rounds N] [--view-only] [--reference PATH] [--tap PATH]

Exit status: 0 when every run completed (goals met or not), 1 when one
failed, 2 on bad usage, 3 when the whole run hung.
"""
import argparse
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from harness.procfs import CLK_TCK
from lifecycle import tap
from lifecycle.measure import cpu_sample
from lifecycle.run import RunFailed

TUNED = "glibc.malloc.top_pad=67108864"
LABELS = ("view                       ", "reference                  ", "reference, tuned allocator ")
REFERENCE_LINE = re.compile(r"reference ([\d.]+) fps \((\d+) frames in ([\d.]+) s, process CPU ([\d.]+) s,"
                            r" thread CPU ([\d.]+) s, minor faults (\d+)\)")


def environment(**changes):
    env = {k: v for k, v in os.environ.items() if k != "GLIBC_TUNABLES"}
    env.update(changes)
    return env


def minor_faults(pid):
    with open(f"/proc/{pid}/stat") as f:
        text = f.read()
    return int(text[text.rindex(")") + 2 :].split()[7])  # field 10 of stat(5)


def run_view(args, folder):
    """One run of the program: its frames and threads' CPU over the span."""
    counter = tap.Counter(folder)
    env = environment(**tap.preload(args.tap, SWAP_COUNTER_FILE=counter.path))
    proc = subprocess.Popen([args.program], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 20
        while counter.read()[0] == 0:
            if proc.poll() is not None:
                raise RunFailed(f"the program ended with status {proc.returncode} before its first frame")
            if time.monotonic() > deadline:
                raise RunFailed(f"the program presented no frame within 20 s (is {args.tap} preloaded?)")
            time.sleep(0.005)
        time.sleep(args.warmup)
        a, faults, swaps = cpu_sample(proc.pid), minor_faults(proc.pid), counter.read()[0]
        t0 = time.monotonic()
        time.sleep(args.seconds)
        frames, elapsed = counter.read()[0] - swaps, time.monotonic() - t0
        b, faults = cpu_sample(proc.pid), minor_faults(proc.pid) - faults
        if proc.pid not in a["threads"] or proc.pid not in b["threads"]:
            raise RunFailed(f"the program ended during the measured span (status {proc.wait()})")
        cpu = dict.fromkeys(("main", "draw", "calc", "driver", "other"), 0.0)
        for tid, (name, ticks, _) in b["threads"].items():
            named = {"drawThread": "draw", "calcThread": "calc"}.get(name)
            group = "main" if tid == proc.pid else named or ("driver" if name.startswith("llvmpipe") else "other")
            cpu[group] += (ticks - a["threads"].get(tid, (name, 0, 0))[1]) / CLK_TCK
        main_run = (b["threads"][proc.pid][2] - a["threads"][proc.pid][2]) / 1e9
        proc.send_signal(signal.SIGTERM)
        status = proc.wait(timeout=20)
        if status != 0:
            raise RunFailed(f"the program ended with status {status} after SIGTERM")
        if not any(name == "drawThread" for name, _, _ in b["threads"].values()):
            raise RunFailed("the program's thread drawThread was not found")
        if frames == 0:
            raise RunFailed("the program presented no frame during the measured span")
    except subprocess.TimeoutExpired:
        raise RunFailed("the program did not end within 20 s of SIGTERM")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        os.unlink(counter.path)
    return {"fps": frames / elapsed, "frames": frames, "elapsed": elapsed, "thread_cpu": cpu["draw"],
            "cpu": sum(cpu.values()), "faults": faults, "groups": cpu, "main_run": main_run}


def run_reference(args, tuned):
    """One run of the reference, as shipped or tuned: its one line's figures."""
    env = environment(**({"GLIBC_TUNABLES": TUNED} if tuned else {}))
    try:
        done = subprocess.run([args.reference, "--seconds", str(args.seconds), "--warmup", str(args.warmup)],
                              env=env, stdout=subprocess.PIPE, text=True, timeout=args.warmup + args.seconds + 30)
    except subprocess.TimeoutExpired:
        raise RunFailed("the reference did not finish in time")
    m = REFERENCE_LINE.search(done.stdout)
    if done.returncode != 0 or m is None:
        raise RunFailed(f"the reference failed (status {done.returncode}): {done.stdout}")
    fps, frames, elapsed, cpu, thread_cpu, faults = (float(g) for g in m.groups())
    return {"fps": fps, "frames": int(frames), "elapsed": elapsed, "cpu": cpu, "thread_cpu": thread_cpu,
            "faults": int(faults)}


def report(n, kind, r):
    pct, ms = (lambda cpu: 100.0 * cpu / r["elapsed"]), (lambda cpu: 1000.0 * cpu / r["frames"])
    print(f"round {n}  {LABELS[kind]} {r['fps']:7.1f} fps  ({r['frames']} frames in {r['elapsed']:.3f} s)")
    if kind == 0:
        g = r["groups"]
        print(f"         CPU, % of one core: main {pct(g['main']):.1f}, drawThread {pct(g['draw']):.1f}"
              f" ({ms(g['draw']):.2f} ms a frame), calcThread {pct(g['calc']):.1f},\n"
              f"         GL driver threads {pct(g['driver']):.1f}, other {pct(g['other']):.1f};"
              f" process {pct(r['cpu']):.1f} ({ms(r['cpu']):.2f} ms a frame);"
              f" {r['faults'] / r['frames']:.0f} minor faults a frame")
    else:
        print(f"         CPU, % of one core: drawing thread {pct(r['thread_cpu']):.1f} ({ms(r['thread_cpu']):.2f} ms"
              f" a frame); process {pct(r['cpu']):.1f} ({ms(r['cpu']):.2f} ms a frame);"
              f" {r['faults'] / r['frames']:.0f} minor faults a frame")
    sys.stdout.flush()


def steadiness(rates):
    return min(rates) / max(rates)


def series(label, runs):
    rates = [r["fps"] for r in runs]
    ms = statistics.median(1000.0 * r["thread_cpu"] / r["frames"] for r in runs)
    print(f"{label:34s} median {statistics.median(rates):6.1f} fps (rounds: {' '.join(f'{f:.1f}' for f in rates)}),"
          f" slowest/fastest {steadiness(rates):.2f}, drawing thread {ms:.2f} ms a frame")
    return statistics.median(rates), ms


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("program", help="the built program, e.g. build/src/gl-vo")
    parser.add_argument("--seconds", type=float, default=4.0)
    parser.add_argument("--warmup", type=float, default=1.0)
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--view-only", action="store_true", help="the program alone, no reference")
    parser.add_argument("--reference", help="default: BUILD/bench/reference_frames")
    parser.add_argument("--tap", help="the GL tap library (default: the one in the program's build tree)")
    args = parser.parse_args()
    if args.seconds <= 0 or args.warmup < 0 or args.rounds < 1:
        parser.error("--seconds must be > 0, --warmup >= 0 and --rounds >= 1")
    args.program = os.path.abspath(args.program)
    args.tap = tap.find(args.program, args.tap)
    args.reference = args.reference or os.path.join(os.path.dirname(os.path.dirname(args.program)), "bench",
                                                    "reference_frames")
    with open("/proc/loadavg") as f:
        load = f.read().strip()
    others = "" if args.view_only else ", the reference and the reference with a tuned allocator in turn"
    print(f"fps_bench: {args.rounds} round(s) of the view ({args.program}){others}, each {args.warmup:.1f} s warm-up +"
          f" {args.seconds:.1f} s measured, each a process of its own; load average {load}")
    print(f"fps_bench: the view and the reference as shipped run without GLIBC_TUNABLES; the tuned one with"
          f" GLIBC_TUNABLES={TUNED}", flush=True)

    # A hang anywhere ends the run instead of stalling it.
    budget = args.rounds * (3 * (args.warmup + args.seconds) + 90)
    timer = threading.Timer(budget, lambda: (print(f"fps_bench: still running after {budget:.0f} s; giving up",
                                                   file=sys.stderr, flush=True), os._exit(3)))
    timer.daemon = True
    timer.start()

    runs, ratios, kinds = ([], [], []), [], 1 if args.view_only else 3
    with tempfile.TemporaryDirectory(prefix="fps_bench-") as folder:
        for n in range(1, args.rounds + 1):
            # The order turns with each round: view, reference, tuned; then
            # reference, tuned, view; and so on.
            for i in range(kinds):
                kind = (i + n - 1) % kinds
                try:
                    r = run_view(args, folder) if kind == 0 else run_reference(args, kind == 2)
                except RunFailed as e:
                    print(f"fps_bench: {e}", file=sys.stderr)
                    return 1
                report(n, kind, r)
                runs[kind].append(r)
            if not args.view_only:
                ratios.append(runs[0][-1]["fps"] / runs[2][-1]["fps"])
                print(f"round {n}  view / tuned reference     {ratios[-1]:7.2f}")

    print()
    view_fps, view_ms = series("view (the program as shipped)", runs[0])
    if not args.view_only:
        reference_fps, _ = series("reference as shipped", runs[1])
        tuned_fps, tuned_ms = series("reference with the tuned allocator", runs[2])
        ratio = view_fps / tuned_fps
        print(f"view / tuned reference: {ratio:.3f} (medians; {statistics.median(ratios):.3f} the median of the"
              f" rounds' ratios), goal >= 1.00: {'met' if ratio >= 1.0 else 'missed'}")
        print(f"view / reference as shipped: {view_fps / reference_fps:.2f} (medians)")
        print(f"drawing thread CPU a frame, view / tuned reference: {view_ms / tuned_ms:.2f} (medians)")
    steady = steadiness([r["fps"] for r in runs[0]])
    print(f"view steadiness, slowest round / fastest: {steady:.2f}, goal >= 0.80:"
          f" {'met' if steady >= 0.8 else 'missed'}")
    main_cpu = sum(r["groups"]["main"] for r in runs[0])
    measured = sum(r["elapsed"] for r in runs[0])
    print(f"main thread CPU {100.0 * main_cpu / measured:.2f} % of one core while drawThread runs flat out"
          f" (utime+stime {main_cpu:.2f} s in {measured:.1f} s; schedstat {sum(r['main_run'] for r in runs[0]):.4f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
