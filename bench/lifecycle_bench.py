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

  tests/with-display.sh python3 bench/lifecycle_bench.py BUILD/src/gl-vo
      [--runs N] [--probe BUILD/bench/libswap_probe.so] [--settle S]
      [--cpu-seconds S] [--rss-at S] [--threads]

Exit status: 0 when every run completed (goals missed or not), 1 when a run
failed (no first frame, no exit, a non-zero exit status), 2 on bad usage.
"""
import argparse
import mmap
import os
import re
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time

# The probe file's layout (see swap_probe.c).
H_MAGIC, H_CAPACITY, H_COUNT, H_SLOT_COUNT, H_WATCH_NS = 0, 1, 2, 3, 4
H_FIRST_FRAME_NS, H_FIRST_FRAME_IX, H_DELETE_NS, H_WATCH_ERROR = 5, 6, 7, 8
H_FINI_NS, H_JOIN_NS, H_JOINED_NS = 9, 10, 11
H_SLOTS, MAX_SLOTS = 16, 12
H_WORDS = H_SLOTS + 4 * MAX_SLOTS
MAGIC = 0x3242525050415753
HOW = {0: "not seen", 1: "event", 2: "poll", 3: "already viewable", 4: "destroyed"}

GOAL_START_MS = 250.0
GOAL_CLOSE_SLACK_MS = 50.0
GOAL_MAIN_CPU = 2.0

CLK_TCK = os.sysconf("SC_CLK_TCK")
PAGE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024


class RunFailed(Exception):
    pass


def ms(ns):
    return ns / 1e6


# --- the probe file -----------------------------------------------------------


class Probe:
    """The file swap_probe writes into, mapped read-only."""

    def __init__(self, path):
        self.path = path
        self.map = None

    def open(self):
        if self.map is not None:
            return True
        try:
            with open(self.path, "rb") as f:
                size = os.fstat(f.fileno()).st_size
                if size < H_WORDS * 8:
                    return False
                self.map = mmap.mmap(f.fileno(), size, prot=mmap.PROT_READ)
        except OSError:
            return False
        return self.word(H_MAGIC) == MAGIC

    def word(self, i):
        return struct.unpack_from("<Q", self.map, 8 * i)[0]

    def slots(self):
        n = min(self.word(H_SLOT_COUNT), MAX_SLOTS)
        return [struct.unpack_from("<4Q", self.map, 8 * (H_SLOTS + 4 * i)) for i in range(n)]

    def swaps(self):
        """(entry, return, drawable) of every stored swap."""
        n = min(self.word(H_COUNT), self.word(H_CAPACITY))
        words = struct.unpack_from("<%dQ" % (3 * n), self.map, 8 * H_WORDS)
        return [words[3 * i : 3 * i + 3] for i in range(n)]

    def close(self):
        if self.map is not None:
            self.map.close()
            self.map = None


# --- /proc --------------------------------------------------------------------


def stat_ticks(path):
    """utime + stime of /proc/.../stat, in clock ticks; None if it is gone."""
    try:
        with open(path) as f:
            text = f.read()
    except OSError:
        return None
    fields = text[text.rindex(")") + 2 :].split()
    return int(fields[11]) + int(fields[12])  # fields 14 and 15 of stat(5)


def schedstat_ns(pid, tid):
    try:
        with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


def thread_names(pid):
    names = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return names
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                names[int(tid)] = f.read().strip()
        except OSError:
            pass
    return names


def cores_busy_ticks(cores):
    """Busy and total ticks, summed over the given CPUs, from /proc/stat."""
    busy = total = 0
    with open("/proc/stat") as f:
        for line in f:
            m = re.match(r"^cpu(\d+) (.*)", line)
            if m and int(m[1]) in cores:
                v = [int(x) for x in m[2].split()]
                idle = v[3] + v[4]  # idle, iowait
                total += sum(v[:8])
                busy += sum(v[:8]) - idle
    return busy, total


def cpu_sample(pid):
    """Per thread (ticks, ns), the whole process's ticks, the allowed CPUs'
    busy ticks, and the time."""
    threads = {}
    for tid, name in thread_names(pid).items():
        ticks = stat_ticks(f"/proc/{pid}/task/{tid}/stat")
        if ticks is not None:
            threads[tid] = (name, ticks, schedstat_ns(pid, tid))
    return {"when": time.monotonic_ns(), "threads": threads, "process": stat_ticks(f"/proc/{pid}/stat"),
            "cores": cores_busy_ticks(os.sched_getaffinity(0))}


def cpu_percent(a, b, tid=None):
    """% of one core between two samples: (from ticks, from schedstat)."""
    wall = (b["when"] - a["when"]) / 1e9
    if tid is None:
        return 100.0 * (b["process"] - a["process"]) / CLK_TCK / wall, None
    if tid not in a["threads"] or tid not in b["threads"]:
        return None, None
    _, ticks_a, ns_a = a["threads"][tid]
    _, ticks_b, ns_b = b["threads"][tid]
    by_ticks = 100.0 * (ticks_b - ticks_a) / CLK_TCK / wall
    by_ns = 100.0 * (ns_b - ns_a) / 1e9 / wall if ns_a is not None and ns_b is not None else None
    return by_ticks, by_ns


def memory(pid, probe_path):
    """VmRSS and VmHWM in KiB, and what the probe's own mapping adds to RSS."""
    result = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM", "RssAnon", "RssFile", "RssShmem"):
                result[key] = int(value.split()[0])
    probe_kib, inside = 0, False
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                    inside = line.rstrip().endswith(probe_path)
                elif inside and line.startswith("Rss:"):
                    probe_kib += int(line.split()[1])
    except OSError:
        pass
    result["probe"] = probe_kib
    return result


# --- one run ------------------------------------------------------------------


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


def run_once(args, probe_lib, workdir, index):
    probe_path = os.path.join(workdir, f"probe-{index}.bin")
    err_path = os.path.join(workdir, f"stderr-{index}.txt")
    env = dict(os.environ)
    env["SWAP_PROBE_FILE"] = probe_path
    env["LD_PRELOAD"] = probe_lib + (" " + env["LD_PRELOAD"] if env.get("LD_PRELOAD") else "")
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
        if proc.poll() is None:
            proc.send_signal(signal.SIGKILL)
            proc.wait()
        os.close(pidfd)
        probe.close()


# --- report -------------------------------------------------------------------


def fmt(value, unit, digits=1):
    return "n/a" if value is None else f"{value:.{digits}f}{unit}"


def run_line(i, r):
    cpu_main, cpu_main_ns = r["main_cpu"]
    parts = [
        f"run {i + 1:2d}:",
        f"first frame {fmt(r['start_ms'], ' ms')} (CPU {fmt(r.get('start_cpu_ms'), ' ms', 0)},",
        f"map {fmt(r.get('viewable_ms'), ' ms')} by {r.get('viewable_how', '?')},"
        f" first swap {fmt(r.get('first_swap_ms'), ' ms')}, {r['swaps_before_map']} before the map)",
        f"close {fmt(r['close_ms'], ' ms')}",
        f"(delivered {fmt(r.get('delivery_ms'), '')}, relayed {fmt(r.get('relay_ms'), '')},"
        f" last frame {fmt(r.get('last_frame_ms'), '')}, teardown {fmt(r.get('teardown_ms'), '')},"
        f" kernel {fmt(r.get('kernel_ms'), '')})",
        f"frame {fmt(r['frame_ms'], ' ms', 2)}",
        f"main {fmt(cpu_main, '%', 2)}/{fmt(cpu_main_ns, '%', 2)}",
        f"draw {fmt(r['draw_cpu'][0], '%')}",
        f"proc {fmt(r['proc_cpu'], '%')}",
        f"RSS {r['mem']['VmRSS'] / 1024:.1f} MiB",
        f"cores busy {fmt(r.get('cores_busy'), '%', 0)}",
    ]
    return " ".join(parts)


def summary(label, values, unit, goal=None, digits=1, worst=max):
    values = [v for v in values if v is not None]
    if not values:
        return f"{label}: n/a"
    text = f"{label}: median {statistics.median(values):.{digits}f} {unit}, worst {worst(values):.{digits}f} {unit}"
    if goal is not None:
        met = worst(values) <= goal[0] if worst is max else True
        text += f" (goal <= {goal[1]}{'' if met else '; MISSED'})"
    return text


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

    frame = statistics.median([r["frame_ms"] for r in results if r["frame_ms"] is not None] or [0.0])
    close_goal = frame + GOAL_CLOSE_SLACK_MS
    main_ticks = [r["main_cpu"][0] for r in results]
    main_ns = [r["main_cpu"][1] for r in results]
    print()
    print(f"summary over {len(results)} runs ({failures} failed), {cpus} CPUs:")
    print(summary("start to first frame", [r["start_ms"] for r in results], "ms",
                  (GOAL_START_MS, f"{GOAL_START_MS:.0f} ms")))
    print("  " + summary("CPU used by then (all threads)", [r.get("start_cpu_ms") for r in results], "ms", digits=0))
    print("  " + summary("start to the first glXMakeCurrent", [r.get("make_current_ms") for r in results], "ms"))
    print("  " + summary("start to GL window viewable", [r.get("viewable_ms") for r in results], "ms"))
    print("  " + summary("start to first swap (any)", [r.get("first_swap_ms") for r in results], "ms"))
    print(summary("frame time (median swap interval)", [r["frame_ms"] for r in results], "ms", digits=2))
    print("  " + summary("frames per second", [r["fps"] for r in results], "fps", worst=min))
    print(summary("close to exit", [r["close_ms"] for r in results], "ms",
                  (close_goal, f"one frame + {GOAL_CLOSE_SLACK_MS:.0f} ms = {close_goal:.1f} ms")))
    print("  " + summary("close request to WM_DELETE_WINDOW read", [r.get("delivery_ms") for r in results], "ms"))
    print("  " + summary("WM_DELETE_WINDOW read to exit", [r.get("after_delete_ms") for r in results], "ms"))
    print("    " + summary("relayed until the render thread is joined", [r.get("relay_ms") for r in results],
                            "ms"))
    print("    " + summary("the frame in flight, until that join returns", [r.get("last_frame_ms") for r in results],
                            "ms"))
    print("    " + summary("then to the destructors done", [r.get("teardown_ms") for r in results], "ms"))
    print("    " + summary("then to the exit seen (kernel)", [r.get("kernel_ms") for r in results], "ms"))
    print(summary("main thread CPU (stat ticks)", main_ticks, "%", (GOAL_MAIN_CPU, f"{GOAL_MAIN_CPU:.0f} %"),
                  digits=2))
    print("  " + summary("main thread CPU (schedstat)", main_ns, "%", digits=2))
    print("  " + summary("drawThread CPU", [r["draw_cpu"][0] for r in results], "%"))
    print("  " + summary("whole process CPU", [r["proc_cpu"] for r in results], "%"))
    print("  " + summary(f"allowed CPUs busy, all processes (of {cpus})", [r.get("cores_busy") for r in results],
                         "%"))
    print(summary("VmRSS after ~%g s" % args.rss_at, [r["mem"]["VmRSS"] / 1024 for r in results], "MiB"))
    print(summary("VmHWM after ~%g s" % args.rss_at, [r["mem"]["VmHWM"] / 1024 for r in results], "MiB"))
    for key, label in (("RssAnon", "anonymous"), ("RssFile", "file-backed"), ("RssShmem", "shared memory")):
        print("  " + summary(f"VmRSS {label}", [r["mem"].get(key, 0) / 1024 for r in results], "MiB"))
    print("  " + summary("of which the probe's mapping", [r["mem"]["probe"] for r in results], "KiB", digits=0))
    if args.threads:
        print("threads' CPU, % of one core (median over runs):")
        groups = sorted({g for r in results for g in r["threads"]})
        for g in groups:
            print(f"  {g:18s} {statistics.median([r['threads'].get(g, 0.0) for r in results]):6.2f}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
