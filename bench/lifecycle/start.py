"""The start and the close side by side: the program, the plainest program
that opens a window and draws the same frames (reference_frames
--until-closed: Xlib and GLX, one thread) and any other builds of the
program, each started as a user starts it, in rounds whose order turns,
all with the same GL tap. Each run is timed at the same moments: from the
spawn to the GL window mapped (seen viewable by the tap's watcher), to the
first swap that starts after that (the first frame a user can see), and
from the window manager's close request to the exit, in its stages."""
import os
import random
import select
import statistics
import subprocess
import time

from lifecycle.run import RunFailed, end_run, find_window, ms
from lifecycle.tap import (H_DELETE_NS, H_FINI_NS, H_FIRST_FRAME_IX, H_FIRST_FRAME_NS, H_JOIN_NS, H_JOINED_NS,
                           H_WATCH_NS, Probe, preload)

MOMENTS = (("current_ms", "exec to the GL context current"), ("mapped_ms", "exec to mapped"),
           ("first_ms", "exec to first frame seen"), ("close_ms", "close to exit"))
STAGES = (("delivery_ms", "delivered"), ("relay_ms", "relayed"), ("last_frame_ms", "last frame"),
          ("teardown_ms", "teardown"), ("kernel_ms", "kernel"))


def one_run(command, env, tap, workdir, tag, timeout, settle):
    """Starts `command`, waits for its first frame after the map, lets it
    draw for `settle` seconds and closes it as the window manager does."""
    probe_path = os.path.join(workdir, f"start-{tag}.bin")
    env = {**env, **preload(tap, SWAP_PROBE_FILE=probe_path)}
    probe = Probe(probe_path)
    spawn_ns = time.monotonic_ns()
    proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    pidfd = os.pidfd_open(proc.pid)
    r = {}
    try:
        deadline = spawn_ns + int(timeout * 1e9)
        while not (probe.open() and probe.word(H_FIRST_FRAME_NS) != 0):
            if time.monotonic_ns() > deadline:
                raise RunFailed(f"{command[0]}: no frame after the map within {timeout} s")
            if select.select([pidfd], [], [], 0.002)[0]:
                raise RunFailed(f"{command[0]}: ended before its first frame")
        r["first_ms"] = ms(probe.word(H_FIRST_FRAME_NS) - spawn_ns)
        window = find_window(proc.pid, pidfd, timeout)
        time.sleep(settle)
        close_ns = time.monotonic_ns()
        closer = subprocess.Popen(["wmctrl", "-i", "-c", window], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        if not select.select([pidfd], [], [], timeout)[0]:
            raise RunFailed(f"{command[0]}: no exit within {timeout} s of the close request")
        exit_ns = time.monotonic_ns()
        closer.wait(timeout=10)
        status = proc.wait(timeout=10)
        if status != 0:
            raise RunFailed(f"{command[0]}: exit status {status}")
        r["close_ms"] = ms(exit_ns - close_ns)
        swaps = probe.swaps()
        ix = probe.word(H_FIRST_FRAME_IX)
        drawable = swaps[ix][2] if ix < len(swaps) else None
        slot = next((s for s in probe.slots() if s[0] == drawable), None)
        r["mapped_ms"] = ms(slot[2] - spawn_ns) if slot is not None and slot[2] else None
        r["before_map"] = ix
        watch = probe.word(H_WATCH_NS)  # the first glXMakeCurrent on a drawable
        r["current_ms"] = ms(watch - spawn_ns) if watch else None
        words = {k: probe.word(h) for k, h in (("delete", H_DELETE_NS), ("join", H_JOIN_NS),
                                                ("joined", H_JOINED_NS), ("fini", H_FINI_NS))}
        d, j, jd, f = words["delete"], words["join"], words["joined"], words["fini"]
        r["delivery_ms"] = ms(d - close_ns) if d else None
        r["relay_ms"] = ms(j - d) if d and j else None
        r["last_frame_ms"] = ms(jd - j) if j and jd else None
        r["teardown_ms"] = ms(f - (jd or d)) if f and (jd or d) else None
        r["kernel_ms"] = ms(exit_ns - f) if f else None
        return r
    finally:
        end_run(proc, pidfd, probe, probe_path)


def ratio_interval(a, b, reps=4000):
    """The ratio of the medians of a and b, and its 95 % bootstrap interval
    (each sample drawn again with replacement)."""
    rng = random.Random(1)  # the same draws each run: intervals comparable between runs
    ratios = sorted(statistics.median(rng.choices(a, k=len(a))) / statistics.median(rng.choices(b, k=len(b)))
                    for _ in range(reps))
    return statistics.median(a) / statistics.median(b), ratios[int(0.025 * reps)], ratios[int(0.975 * reps) - 1]


def load():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def side_by_side(args, env):
    """args.start rounds of every contender, in turns; prints each run and
    the medians, spreads and ratios. Returns the number of failed runs."""
    contenders = [("program", [args.program])]
    for i, other in enumerate(args.against):
        contenders.append((f"other {i + 1}", [os.path.abspath(other)]))
    contenders.append(("reference", [args.reference, "--until-closed"]))
    names = " ".join(f"{label}={cmd[0]}" for label, cmd in contenders)
    print(f"start side by side: {args.start} rounds, order turning each round; {names}; "
          f"{args.start_settle:g} s drawn before each close; load average {load():.1f}", flush=True)
    results = {label: [] for label, _ in contenders}
    loads = []
    failures = 0
    import tempfile
    with tempfile.TemporaryDirectory(prefix="start-") as workdir:
        for n in range(args.start):
            loads.append(load())
            for i in range(len(contenders)):
                label, command = contenders[(i + n) % len(contenders)]
                try:
                    r = one_run(command, env, args.tap, workdir, f"{n}-{i}", args.timeout, args.start_settle)
                except RunFailed as e:
                    failures += 1
                    print(f"round {n + 1:2d} {label:9s} FAILED: {e}", flush=True)
                    continue
                results[label].append(r)
                stages = ", ".join(f"{name} {r[k]:.1f}" for k, name in STAGES if r.get(k) is not None)
                mapped = "n/a" if r["mapped_ms"] is None else f"{r['mapped_ms']:.1f}"
                current = "n/a" if r["current_ms"] is None else f"{r['current_ms']:.1f}"
                print(f"round {n + 1:2d} {label:9s} context current {current} ms, mapped {mapped} ms,"
                      f" first frame seen {r['first_ms']:.1f} ms"
                      f" ({r['before_map']} swaps before it), close {r['close_ms']:.1f} ms ({stages})", flush=True)
                time.sleep(0.2)
    print()
    print(f"load average during the rounds: median {statistics.median(loads):.1f}, "
          f"{min(loads):.1f} to {max(loads):.1f}")
    for label, _ in contenders:
        runs = results[label]
        if not runs:
            continue
        parts = []
        for key, name in MOMENTS + STAGES:
            values = [r[key] for r in runs if r.get(key) is not None]
            if values:
                q = statistics.quantiles(values, n=4) if len(values) > 1 else [values[0]] * 3
                parts.append(f"{name} {statistics.median(values):.1f} ({q[0]:.1f}-{q[2]:.1f})")
        print(f"{label:9s} medians (quartiles), ms, {len(runs)} runs: " + "; ".join(parts))
    for label, _ in contenders[:-1]:
        for base in [l for l, _ in contenders if l != label]:
            if not results[label] or not results[base]:
                continue
            for key, name in MOMENTS:
                a = [r[key] for r in results[label] if r.get(key) is not None]
                b = [r[key] for r in results[base] if r.get(key) is not None]
                if a and b:
                    ratio, low, high = ratio_interval(a, b)
                    print(f"{label} / {base}, {name}: {ratio:.3f} (95 % interval {low:.3f}-{high:.3f})")
    return failures
