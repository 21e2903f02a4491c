#!/usr/bin/env python3
"""memory_bench.py — does the program's memory stay flat over a long run?

Starts the built program on the current display, lets it draw for MINUTES
(20 by default), and every INTERVAL seconds samples its resident memory
(VmRSS, RssAnon, RssFile), its threads and its open descriptors from /proc.
At the end it prints the samples, the growth over the second half of the
run (the goal: under 2 %), and the mappings of /proc/PID/smaps whose
resident size changed most between the end of the warm-up (the first
sample at or after WARMUP seconds) and the end, so that whatever grows
shows where it lives (a named library, the main heap, or an anonymous
mapping such as a thread's allocator heap). It then ends the program with
SIGTERM and checks it exits with status 0.

    tests/with-display.sh python3 bench/memory_bench.py BUILD/src/gl-vo \
        [--minutes M] [--interval S] [--warmup S]

Extra environment for the program can be given with --env NAME=VALUE
(for example GLIBC_TUNABLES=..., to compare allocator settings).
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import time


def status_kib(pid):
    """VmRSS, RssAnon, RssFile and VmHWM of a process, in KiB."""
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "RssAnon", "RssFile", "VmHWM", "Threads"):
                values[key] = int(rest.split()[0])
    return values


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def mappings(pid):
    """Resident KiB per mapping, keyed by (start, name); anonymous mappings
    are named by their size, since their address is all that tells them
    apart."""
    result = {}
    current = None
    header = re.compile(r"([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)")
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            m = header.match(line)
            if m:
                start, end = int(m[1], 16), int(m[2], 16)
                name = m[4] or f"[anonymous {(end - start) >> 20} MiB]"
                current = (start, f"{name} {m[3]}")
                continue
            if line.startswith("Rss:") and current is not None:
                result[current] = int(line.split()[1])
    return result


def grown(before, after, count=8):
    """The mappings whose resident size changed most, as text lines."""
    keys = set(before) | set(after)
    changes = sorted(((after.get(k, 0) - before.get(k, 0), k) for k in keys), key=lambda c: -abs(c[0]))
    lines = []
    for delta, (start, name) in changes[:count]:
        if delta == 0:
            break
        lines.append(f"  {delta / 1024:+8.1f} MiB  {start:012x} {name}"
                     f"  ({before.get((start, name), 0) / 1024:.1f} -> {after.get((start, name), 0) / 1024:.1f} MiB)")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--minutes", type=float, default=20.0)
    parser.add_argument("--interval", type=float, default=10.0)
    parser.add_argument("--warmup", type=float, default=120.0,
                        help="seconds after which the mappings are first noted (default 120)")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE")
    args = parser.parse_args()
    if "DISPLAY" not in os.environ and "WAYLAND_DISPLAY" not in os.environ:
        parser.error("no display (run it under tests/with-display.sh)")

    env = dict(os.environ)
    for item in args.env:
        name, _, value = item.partition("=")
        env[name] = value
    duration = args.minutes * 60
    program = subprocess.Popen([args.program], env=env)
    start = time.monotonic()
    samples = []  # (seconds, status, fds)
    warm_maps = None
    print(f"memory_bench: {args.program}, {args.minutes:g} min, a sample every {args.interval:g} s"
          + (f", with {' '.join(args.env)}" if args.env else ""), flush=True)
    print(f"  {'s':>6} {'VmRSS':>9} {'RssAnon':>9} {'RssFile':>9} {'threads':>7} {'fds':>4}  (MiB)", flush=True)
    try:
        next_at = start + min(args.interval, 2.0)  # the first sample at 2 s, as the README's figure
        while True:
            now = time.monotonic()
            if program.poll() is not None:
                print(f"memory_bench: the program ended by itself (status {program.returncode})")
                return 1
            if now >= next_at:
                elapsed = now - start
                values = status_kib(program.pid)
                samples.append((elapsed, values, descriptors(program.pid)))
                print(f"  {elapsed:6.0f} {values['VmRSS'] / 1024:9.1f} {values['RssAnon'] / 1024:9.1f}"
                      f" {values['RssFile'] / 1024:9.1f} {values['Threads']:7d} {samples[-1][2]:4d}", flush=True)
                if warm_maps is None and elapsed >= args.warmup:
                    warm_maps = (elapsed, mappings(program.pid))
                if elapsed >= duration:
                    break
                # Then every interval from the start.
                next_at = start + args.interval * (int(elapsed / args.interval) + 1)
            time.sleep(max(0.0, min(0.5, next_at - time.monotonic())))
        end_maps = mappings(program.pid)
    finally:
        if program.poll() is None:
            program.send_signal(signal.SIGTERM)
        try:
            status = program.wait(timeout=30)
        except subprocess.TimeoutExpired:
            program.kill()
            status = program.wait()

    first = samples[0]
    half = min(samples, key=lambda s: abs(s[0] - samples[-1][0] / 2))
    last = samples[-1]
    peak = max(s[1]["VmRSS"] for s in samples)

    def mib(sample, key="VmRSS"):
        return sample[1][key] / 1024

    growth = 100.0 * (mib(last) - mib(half)) / mib(half)
    print()
    print(f"VmRSS at {first[0]:.0f} s {mib(first):.1f} MiB, at {half[0]:.0f} s {mib(half):.1f} MiB,"
          f" at {last[0]:.0f} s {mib(last):.1f} MiB; peak {peak / 1024:.1f} MiB, VmHWM {last[1]['VmHWM'] / 1024:.1f} MiB")
    print(f"RssAnon {mib(half, 'RssAnon'):.1f} -> {mib(last, 'RssAnon'):.1f} MiB,"
          f" RssFile {mib(half, 'RssFile'):.1f} -> {mib(last, 'RssFile'):.1f} MiB over the second half")
    print(f"threads {first[1]['Threads']} -> {last[1]['Threads']}, descriptors {first[2]} -> {last[2]}")
    print(f"growth over the second half: {growth:+.2f} % (goal: under 2 %)")
    if warm_maps is not None:
        print(f"mappings that changed most from {warm_maps[0]:.0f} s to {last[0]:.0f} s:")
        for line in grown(warm_maps[1], end_maps) or ["  none"]:
            print(line)
    print(f"exit status {status} after SIGTERM" + ("" if status == 0 else " (expected 0)"))
    return 0 if status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
