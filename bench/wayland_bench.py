#!/usr/bin/env python3
"""Frame rates, hidden windows and quits on a Wayland session, and on X11
under a window manager, side by side in one run.

In one headless sway session with XWayland: the program as a native Wayland
client (the default there) and through XWayland (QT_QPA_PLATFORM=xcb), each
for a few rounds, the rate while shown; natively also hidden in the
scratchpad (no frame callbacks): its CPU and frames while hidden, how soon
frames come again once shown, and the time from a quit while hidden
(SIGTERM, and the compositor's close) to the exit, against SIGTERM while
shown. Where DISPLAY names an X server with a window manager (run it under
tests/with-display.sh, Xvfb with openbox), the same for X11 with the window
minimised (iconified by the window manager) and the close request sent by
wmctrl. The load average is printed with each figure: the machine may be
shared. With --busy N, N spinning processes load the machine during a
second set of rate rounds.

    PYTHONPATH=tests/support tests/with-display.sh python3 bench/wayland_bench.py BUILD/src/gl-vo BUILD/bench/libswap_counter.so
        [--seconds S] [--hidden-seconds S] [--rounds N] [--busy N]
"""
import argparse
import multiprocessing
import os
import signal
import statistics
import struct
import subprocess
import sys
import time

from harness import sway as S
from harness.sway import e2e
from harness.procfs import schedstat_ns, thread_names

REFRESH = 60.0  # the headless output's rate
SETTLE = 0.5  # after hiding, before the hidden figures (the toolkit gives up on frame callbacks after 100 ms)


class Counter:
    """The swap counter's file: swaps so far, and the time of the last."""

    def __init__(self, folder, owner=None):
        self.path = os.path.join(folder, f"swaps-{time.monotonic_ns()}")
        with open(self.path, "wb") as f:
            f.write(b"\0" * 16)
        if owner is not None:
            os.chown(self.path, *owner)

    def read(self):
        with open(self.path, "rb") as f:
            return struct.unpack("=QQ", f.read(16))


def cpu_ns(pid):
    """CPU time of all the process's threads so far (schedstat, ns)."""
    return sum(schedstat_ns(pid, tid) or 0 for tid in thread_names(pid))


def load():
    return os.getloadavg()[0]


def measure(counter, pid, seconds):
    """(frames a second, cores busy) over `seconds`."""
    n0, _ = counter.read()
    c0, t0 = cpu_ns(pid), time.monotonic()
    time.sleep(seconds)
    n1, _ = counter.read()
    c1, t1 = cpu_ns(pid), time.monotonic()
    return (n1 - n0) / (t1 - t0), (c1 - c0) / 1e9 / (t1 - t0)


def resume_ms(counter, show):
    """From the show command to the next frame's swap, in ms."""
    n0, _ = counter.read()
    started = time.monotonic_ns()
    show()
    deadline = time.monotonic() + 5
    while counter.read()[0] == n0 and time.monotonic() < deadline:
        time.sleep(0.0005)
    n1, last = counter.read()
    return (last - started) / 1e6 if n1 > n0 else None


def quit_ms(program, how):
    started = time.monotonic()
    how()
    # Polled every millisecond (a wait with a timeout sleeps longer).
    while program.process.poll() is None and time.monotonic() - started < 10:
        time.sleep(0.001)
    took = (time.monotonic() - started) * 1000
    status = program.process.poll()
    assert status == 0, f"status {status}"
    return took


class Platform:
    """How to start, hide, show and close the program on one window system."""

    def __init__(self, name, start, hide=None, show=None, close=None):
        self.name, self.start, self.hide, self.show, self.close = name, start, hide, show, close


def sway_platform(sway, exe, probe, native):
    def start():
        counter = Counter(sway.dir, (sway.uid, sway.gid))
        env = {"LD_PRELOAD": probe, "SWAP_COUNTER_FILE": counter.path}
        if not native:
            env["QT_QPA_PLATFORM"] = "xcb"
        program = S.Program(sway, exe, env=env)
        shell = program.window()["shell"]
        assert shell == ("xdg_shell" if native else "xwayland"), shell
        return program, counter

    def hide(program):
        sway.command(f"[pid={program.pid}] move scratchpad")
        e2e.wait_until(lambda: not program.window()["visible"], "the window hidden")

    def show(program):
        sway.command(f"[pid={program.pid}] scratchpad show")

    def close(program):
        sway.command(f"[pid={program.pid}] kill")

    if native:
        return Platform("native Wayland (sway)", start, hide, show, close)
    return Platform("XWayland (sway)", start)


def window_manager():
    """The name the X display's window manager gives itself."""
    check = e2e.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False).split()
    if not check or not check[-1].startswith("0x"):
        return "no window manager"
    name = e2e.run(["xprop", "-id", check[-1], "_NET_WM_NAME"], check=False)
    return name.split("=", 1)[1].strip().strip('"') if "=" in name else "a window manager"


def x11_platform(exe, probe, folder):
    def start():
        counter = Counter(folder)
        program = e2e.Program(exe, env={"LD_PRELOAD": probe, "SWAP_COUNTER_FILE": counter.path})
        return program, counter

    def hide(program):
        e2e.run(["xdotool", "windowminimize", str(program.window)])
        e2e.wait_until(lambda: "Iconic" in e2e.xprop(program.window, "WM_STATE"), "WM_STATE Iconic")

    def show(program):
        e2e.run(["xdotool", "windowactivate", str(program.window)], check=False)

    def close(program):
        e2e.run(["wmctrl", "-i", "-c", hex(program.window)])

    return Platform(f"X11 ({window_manager()})", start, hide, show, close)


def one_round(platform, seconds, hidden_seconds, road, results):
    """Shown: rate and CPU; then, where it can be hidden, hidden CPU and
    frames, the resume, hidden again and the quit by `road`."""
    program, counter = platform.start()
    r = results.setdefault(platform.name, {})
    try:
        time.sleep(1.0)  # past the start
        fps, cores = measure(counter, program.pid, seconds)
        r.setdefault("fps", []).append(fps)
        r.setdefault("cores", []).append(cores)
        r.setdefault("load", []).append(load())
        if platform.hide is None:
            r.setdefault("quit shown", []).append(quit_ms(program, lambda: program.signal(signal.SIGTERM)))
            return
        platform.hide(program)
        time.sleep(SETTLE)
        hidden_fps, hidden_cores = measure(counter, program.pid, hidden_seconds)
        r.setdefault("hidden fps", []).append(hidden_fps)
        r.setdefault("hidden cores", []).append(hidden_cores)
        r.setdefault("hidden load", []).append(load())
        r.setdefault("resume", []).append(resume_ms(counter, lambda: platform.show(program)))
        platform.hide(program)
        time.sleep(SETTLE)
        how = (lambda: os.kill(program.pid, signal.SIGTERM)) if road == "SIGTERM" else (lambda: platform.close(program))
        r.setdefault(f"quit hidden, {road}", []).append(quit_ms(program, how))
    finally:
        program.stop()


def quit_shown_round(platform, results):
    program, _ = platform.start()
    try:
        time.sleep(1.0)
        took = quit_ms(program, lambda: os.kill(program.pid, signal.SIGTERM))
        results.setdefault(platform.name, {}).setdefault("quit shown", []).append(took)
    finally:
        program.stop()


def spin():
    os.nice(5)
    while True:
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("probe")
    parser.add_argument("--seconds", type=float, default=4)
    parser.add_argument("--hidden-seconds", type=float, default=5)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--busy", type=int, default=0)
    args = parser.parse_args()
    args.probe = os.path.abspath(args.probe)
    results, loaded = {}, {}
    x11_folder = None
    with S.Sway(xwayland=True) as sway:
        native = sway_platform(sway, args.exe, args.probe, True)
        xwayland = sway_platform(sway, args.exe, args.probe, False)
        platforms = [native, xwayland]
        if os.environ.get("DISPLAY"):
            x11_folder = sway.dir  # any folder of ours
            platforms.append(x11_platform(args.exe, args.probe, x11_folder))
        for n in range(args.rounds):
            road = "SIGTERM" if n % 2 == 0 else "close"
            for platform in platforms:
                one_round(platform, args.seconds, args.hidden_seconds, road, results)
                if platform.hide is not None:
                    quit_shown_round(platform, results)
        if args.busy:
            spinners = [multiprocessing.Process(target=spin, daemon=True) for _ in range(args.busy)]
            for p in spinners:
                p.start()
            try:
                time.sleep(2)  # the load average follows slowly
                for _ in range(args.rounds):
                    for platform in (native, xwayland):
                        program, counter = platform.start()
                        try:
                            time.sleep(1.0)
                            fps, _ = measure(counter, program.pid, args.seconds)
                            loaded.setdefault(platform.name, []).append((fps, load()))
                        finally:
                            program.stop()
            finally:
                for p in spinners:
                    p.kill()

    def show(values, unit, digits=1):
        values = [v for v in values if v is not None]
        if not values:
            return "none"
        return (f"median {statistics.median(values):.{digits}f} {unit} ("
                + ", ".join(f"{v:.{digits}f}" for v in values) + ")")

    def span(values):
        return f"load average {min(values):.1f}-{max(values):.1f}"

    print(f"{os.cpu_count()} CPUs; load average now {load():.1f}")
    for name, r in results.items():
        print(f"== {name}")
        print(f"  shown:              {show(r['fps'], 'fps')}, {show(r['cores'], 'cores', 3)}, {span(r['load'])}")
        if "hidden fps" in r:
            print(f"  hidden:             {show(r['hidden fps'], 'fps', 2)}, {show(r['hidden cores'], 'cores', 4)}"
                  f" (goal <= 0.01), {span(r['hidden load'])}")
            print(f"  frames again after: {show(r['resume'], 'ms')} (goal <= one refresh, {1000 / REFRESH:.1f} ms"
                  " at 60 Hz)")
        for key in sorted(k for k in r if k.startswith("quit")):
            print(f"  {key + ':':19} {show(r[key], 'ms')}")
    nat = statistics.median(results[native.name]["fps"])
    xw = statistics.median(results[xwayland.name]["fps"])
    bar = min(REFRESH, xw)
    print(f"native / min({REFRESH:.0f}, XWayland): {nat / bar:.3f} (goal >= 0.95, i.e. >= {0.95 * bar:.1f} fps)")
    if loaded:
        print(f"== with {args.busy} busy processes")
        for name, samples in loaded.items():
            print(f"  {name}: {show([f for f, _ in samples], 'fps')}, {span([l for _, l in samples])}")
        nat = statistics.median(f for f, _ in loaded[native.name])
        xw = statistics.median(f for f, _ in loaded[xwayland.name])
        bar = min(REFRESH, xw)
        print(f"  native / min({REFRESH:.0f}, XWayland): {nat / bar:.3f} (goal >= 0.95, i.e. >= {0.95 * bar:.1f} fps)")


if __name__ == "__main__":
    main()
