"""One long run of the program, not preloaded: its resident memory, threads
and descriptors sampled from /proc, the growth over the second half (the
goal: under 2 %), and the mappings (/proc/PID/smaps) whose resident size
changed most from the end of the warm-up to the end, so that whatever grows
shows where it lives. It ends by SIGTERM, which must give status 0."""
import os
import re
import signal
import subprocess
import time

from harness.procfs import status_kib

HEADER = re.compile(r"([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)")


def mappings(pid):
    """Resident KiB per mapping, keyed by (start, name); anonymous mappings
    are named by their size, since their address is all that tells them
    apart."""
    result, current = {}, None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            m = HEADER.match(line)
            if m:
                start, end = int(m[1], 16), int(m[2], 16)
                current = (start, f"{m[4] or f'[anonymous {(end - start) >> 20} MiB]'} {m[3]}")
            elif line.startswith("Rss:") and current is not None:
                result[current] = int(line.split()[1])
    return result


def grown(before, after, count=8):
    """The mappings whose resident size changed most, as text lines."""
    changes = sorted(((after.get(k, 0) - before.get(k, 0), k) for k in set(before) | set(after)),
                     key=lambda c: -abs(c[0]))
    return [f"  {delta / 1024:+8.1f} MiB  {start:012x} {name}  ({before.get((start, name), 0) / 1024:.1f} ->"
            f" {after.get((start, name), 0) / 1024:.1f} MiB)" for delta, (start, name) in changes[:count] if delta]


def long_run(args, env):
    """The run and its lines; True if the program lasted and exited with 0."""
    duration = args.memory * 60
    print(f"\nmemory over a long run: {args.program}, {args.memory:g} min, a sample every {args.interval:g} s",
          flush=True)
    print(f"  {'s':>6} {'VmRSS':>9} {'RssAnon':>9} {'RssFile':>9} {'threads':>7} {'fds':>4}  (MiB)", flush=True)
    program = subprocess.Popen([args.program], env=env, stdin=subprocess.DEVNULL)
    start = time.monotonic()
    samples, warm_maps = [], None  # (seconds, status, descriptors)
    try:
        next_at = start + min(args.interval, 2.0)  # the first sample at 2 s, as the start-up runs read it
        while True:
            if program.poll() is not None:
                print(f"the program ended by itself (status {program.returncode})")
                return False
            if time.monotonic() >= next_at:
                elapsed = time.monotonic() - start
                values = status_kib(program.pid, ("VmRSS", "RssAnon", "RssFile", "VmHWM", "Threads"))
                samples.append((elapsed, values, len(os.listdir(f"/proc/{program.pid}/fd"))))
                print(f"  {elapsed:6.0f} {values['VmRSS'] / 1024:9.1f} {values['RssAnon'] / 1024:9.1f}"
                      f" {values['RssFile'] / 1024:9.1f} {values['Threads']:7d} {samples[-1][2]:4d}", flush=True)
                if warm_maps is None and elapsed >= args.memory_warmup:
                    warm_maps = (elapsed, mappings(program.pid))
                if elapsed >= duration:
                    break
                next_at = start + args.interval * (int(elapsed / args.interval) + 1)  # every interval from the start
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

    first, last = samples[0], samples[-1]
    half = min(samples, key=lambda s: abs(s[0] - last[0] / 2))

    def mib(sample, key="VmRSS"):
        return sample[1][key] / 1024

    print(f"VmRSS at {first[0]:.0f} s {mib(first):.1f} MiB, at {half[0]:.0f} s {mib(half):.1f} MiB, at {last[0]:.0f} s"
          f" {mib(last):.1f} MiB; peak {max(mib(s) for s in samples):.1f} MiB, VmHWM {mib(last, 'VmHWM'):.1f} MiB")
    print(f"RssAnon {mib(half, 'RssAnon'):.1f} -> {mib(last, 'RssAnon'):.1f} MiB,"
          f" RssFile {mib(half, 'RssFile'):.1f} -> {mib(last, 'RssFile'):.1f} MiB over the second half")
    print(f"threads {first[1]['Threads']} -> {last[1]['Threads']}, descriptors {first[2]} -> {last[2]}")
    print(f"growth over the second half: {100.0 * (mib(last) - mib(half)) / mib(half):+.2f} % (goal: under 2 %)")
    if warm_maps is not None:
        print(f"mappings that changed most from {warm_maps[0]:.0f} s to {last[0]:.0f} s:")
        print("\n".join(grown(warm_maps[1], end_maps) or ["  none"]))
    print(f"exit status {status} after SIGTERM" + ("" if status == 0 else " (expected 0)"))
    return status == 0
