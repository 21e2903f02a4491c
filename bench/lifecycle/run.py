"""One run of the program: spawn it with the tap's probe preloaded, wait for its
first frame, sample its CPU and memory while it animates, close it the way
the window manager does, and read what the probe saw."""
import os
import select
import signal
import statistics
import subprocess
import sys
import time

from harness.procfs import CLK_TCK, stat_ticks, thread_names
from lifecycle.measure import cpu_percent, cpu_sample, memory
from lifecycle.tap import (H_CAPACITY, H_COUNT, H_DELETE_NS, H_FINI_NS, H_FIRST_FRAME_IX, H_FIRST_FRAME_NS, H_JOIN_NS,
                           H_JOINED_NS, H_SLOT_COUNT, H_WATCH_ERROR, H_WATCH_NS, HOW, Probe, preload)


class RunFailed(Exception):
    pass


def ms(ns):
    return ns / 1e6


def wait_until(deadline_ns, pidfd):
    """Sleeps until the deadline; raises if the process ends meanwhile."""
    while True:
        left = deadline_ns - time.monotonic_ns()
        if left <= 0:
            return
        if select.select([pidfd], [], [], left / 1e9)[0]:
            raise RunFailed("the program ended by itself")


def find_window(pid, pidfd, timeout_s):
    """The id of the program's top-level window, from wmctrl -lp."""
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        out = subprocess.run(["wmctrl", "-lp"], capture_output=True, text=True, timeout=10).stdout
        for line in out.splitlines():
            fields = line.split()
            if len(fields) >= 3 and fields[2] == str(pid):
                return fields[0]
        if select.select([pidfd], [], [], 0.02)[0]:
            raise RunFailed("the program ended before its window was listed")
    raise RunFailed(f"no window of pid {pid} in wmctrl -lp after {timeout_s} s")


def end_run(proc, pidfd, probe, probe_path=None):
    """Whatever a run left: the program killed if it still runs, its pidfd
    and probe closed, the probe's file removed where given."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGKILL)
        proc.wait()
    os.close(pidfd)
    probe.close()
    if probe_path is not None and os.path.exists(probe_path):
        os.unlink(probe_path)


def run_once(args, env, workdir, index):
    probe_path = os.path.join(workdir, f"probe-{index}.bin")
    err_path = os.path.join(workdir, f"stderr-{index}.txt")
    env = {**env, **preload(args.tap, SWAP_PROBE_FILE=probe_path)}
    probe = Probe(probe_path)
    r = {}
    with open(err_path, "wb") as err:
        spawn_ns = time.monotonic_ns()
        proc = subprocess.Popen([args.program], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=err)
    pidfd = os.pidfd_open(proc.pid)
    try:
        # 1. Wait for the first frame presented (the probe says so).
        deadline = spawn_ns + int(args.timeout * 1e9)
        while not (probe.open() and probe.word(H_FIRST_FRAME_NS) != 0):
            if time.monotonic_ns() > deadline:
                seen = (f" (the probe saw {probe.word(H_COUNT)} swaps, {probe.word(H_SLOT_COUNT)} drawables,"
                        f" watcher error {probe.word(H_WATCH_ERROR)})" if probe.map is not None else
                        " (the probe's file never appeared: is the library preloaded?)")
                raise RunFailed(f"no frame presented within {args.timeout} s{seen}")
            if select.select([pidfd], [], [], 0.005)[0]:
                raise RunFailed("the program ended before its first frame")
        first_ns = probe.word(H_FIRST_FRAME_NS)
        r["start_ms"] = ms(first_ns - spawn_ns)
        # The CPU the process has used so far (all threads; read a few
        # milliseconds after the frame): start-up's work against its wall time.
        ticks = stat_ticks(f"/proc/{proc.pid}/stat")
        r["start_cpu_ms"] = 1000.0 * ticks / CLK_TCK if ticks is not None else None
        window = find_window(proc.pid, pidfd, args.timeout)

        # 3 and 4. Steady animation: CPU over a span, memory in it.
        wait_until(first_ns + int(args.settle * 1e9), pidfd)
        names = thread_names(proc.pid)
        draw = [tid for tid, name in names.items() if name == "drawThread"]
        if not draw:
            raise RunFailed("no thread named drawThread")
        a = cpu_sample(proc.pid)
        wait_until(first_ns + int(args.rss_at * 1e9), pidfd)
        r["mem"] = memory(proc.pid, probe_path)
        wait_until(a["when"] + int(args.cpu_seconds * 1e9), pidfd)
        b = cpu_sample(proc.pid)
        r["main_cpu"] = cpu_percent(a, b, proc.pid)
        r["draw_cpu"] = cpu_percent(a, b, draw[0])
        r["proc_cpu"] = cpu_percent(a, b)[0]
        # How busy the CPUs this harness may use were, in all (the program,
        # the X server, the window manager and anything else on the
        # machine): a sign of load from outside when the figures stray.
        busy, total = (b["cores"][0] - a["cores"][0]), (b["cores"][1] - a["cores"][1])
        r["cores_busy"] = 100.0 * busy / total if total > 0 else None
        r["threads"] = {}
        for tid in b["threads"]:
            name = b["threads"][tid][0]
            group = "llvmpipe-*" if name.startswith("llvmpipe-") else name
            value = cpu_percent(a, b, tid)[0]
            if value is not None:
                r["threads"][group] = r["threads"].get(group, 0.0) + value
        span = (a["when"], b["when"])

        # 2. Close: the window manager's WM_DELETE_WINDOW, then the exit.
        close_ns = time.monotonic_ns()
        closer = subprocess.Popen(["wmctrl", "-i", "-c", window], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        if not select.select([pidfd], [], [], args.timeout)[0]:
            raise RunFailed(f"no exit within {args.timeout} s of the close request")
        exit_ns = time.monotonic_ns()
        closer.wait(timeout=10)
        status = proc.wait(timeout=10)
        r["close_ms"] = ms(exit_ns - close_ns)
        if status != 0:
            raise RunFailed(f"exit status {status}")

        # What the probe saw, now that the program has ended.
        swaps = probe.swaps()
        if probe.word(H_COUNT) > probe.word(H_CAPACITY):
            print(f"  (run {index + 1}: {probe.word(H_COUNT)} swaps, only the first "
                  f"{probe.word(H_CAPACITY)} stored)", file=sys.stderr)
        ix = probe.word(H_FIRST_FRAME_IX)
        drawable = swaps[ix][2] if ix < len(swaps) else None
        slot = next((s for s in probe.slots() if s[0] == drawable), None)
        r["first_swap_ms"] = ms(swaps[0][0] - spawn_ns) if swaps else None
        watch_ns = probe.word(H_WATCH_NS)  # the first glXMakeCurrent on a drawable
        r["make_current_ms"] = ms(watch_ns - spawn_ns) if watch_ns else None
        r["swaps_before_map"] = ix
        if slot is not None:
            r["viewable_ms"] = ms(slot[2] - spawn_ns) if slot[2] else None
            r["viewable_how"] = HOW.get(slot[3], str(slot[3]))
        entries = [s[0] for s in swaps if span[0] <= s[0] <= span[1]]
        gaps = [b_ - a_ for a_, b_ in zip(entries, entries[1:])]
        r["frame_ms"] = ms(statistics.median(gaps)) if gaps else None
        r["fps"] = len(gaps) / ((entries[-1] - entries[0]) / 1e9) if len(gaps) > 0 else None
        delete_ns = probe.word(H_DELETE_NS)
        r["delivery_ms"] = ms(delete_ns - close_ns) if delete_ns else None
        r["after_delete_ms"] = ms(exit_ns - delete_ns) if delete_ns else None
        # The close path in stages: WM_DELETE_WINDOW relayed until the
        # window's thread joins the render thread, the frame in flight until
        # that join returns, the teardown up to the libraries' destructors
        # (the probe's runs near their end), and the rest (mostly the kernel
        # ending the process).
        fini_ns, join_ns, joined_ns = probe.word(H_FINI_NS), probe.word(H_JOIN_NS), probe.word(H_JOINED_NS)
        r["relay_ms"] = ms(join_ns - delete_ns) if delete_ns and join_ns else None
        r["last_frame_ms"] = ms(joined_ns - join_ns) if join_ns and joined_ns else None
        r["teardown_ms"] = ms(fini_ns - joined_ns) if joined_ns and fini_ns else None
        r["kernel_ms"] = ms(exit_ns - fini_ns) if fini_ns else None
        if probe.word(H_WATCH_ERROR) not in (0,):
            r["watch_error"] = probe.word(H_WATCH_ERROR)
        return r
    except RunFailed as e:
        with open(err_path, "rb") as f:
            tail = f.read()[-2000:].decode(errors="replace").strip()
        raise RunFailed(str(e) + (f"; stderr: {tail}" if tail else ""))
    finally:
        end_run(proc, pidfd, probe)
