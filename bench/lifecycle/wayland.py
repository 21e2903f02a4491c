"""Frame rates, hidden windows and quits on Wayland and on X11, side by side.

In one headless sway session with XWayland, the program natively and through
XWayland (QT_QPA_PLATFORM=xcb), and on DISPLAY under its window manager
(tests/with-display.sh: openbox), each for a few rounds: the rate and CPU
shown; where it can be hidden (sway's scratchpad, minimised by the window
manager) its CPU and frames hidden, how soon frames come again once shown,
and a quit while hidden (SIGTERM and the compositor's or window manager's
close in turn) to the exit, against SIGTERM while shown. The tap, preloaded
with SWAP_COUNTER_FILE, counts the frames; each figure comes with the load
average. --busy N: a second set of rates with N spinning processes."""
import collections
import multiprocessing
import os
import signal
import statistics
import time

from harness import e2e, sway as S
from harness.procfs import schedstat_ns, thread_names
from lifecycle.tap import Counter, preload

REFRESH = 60.0  # the headless output's rate
SETTLE = 0.5  # after hiding, before the hidden figures (the toolkit gives up on frame callbacks after 100 ms)


def load():
    return os.getloadavg()[0]


def measure(counter, pid, seconds):
    """(frames a second, cores busy) over `seconds`; the CPU from schedstat."""
    def cpu_ns():
        return sum(schedstat_ns(pid, tid) or 0 for tid in thread_names(pid))

    (n0, _), c0, t0 = counter.read(), cpu_ns(), time.monotonic()
    time.sleep(seconds)
    (n1, _), c1, t1 = counter.read(), cpu_ns(), time.monotonic()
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
    while program.process.poll() is None and time.monotonic() - started < 10:
        time.sleep(0.001)  # polled every millisecond: a wait with a timeout sleeps longer
    status = program.process.poll()
    assert status == 0, f"status {status}"
    return (time.monotonic() - started) * 1000


# How to start, hide, show and close the program on one window system.
Platform = collections.namedtuple("Platform", "name start hide show close", defaults=(None, None, None))


def sway_platform(sway, args, native):
    def start():
        counter = Counter(sway.dir, (sway.uid, sway.gid))
        env = {**args.extra_env, **preload(args.tap, SWAP_COUNTER_FILE=counter.path)}
        if not native:
            env["QT_QPA_PLATFORM"] = "xcb"
        program = S.Program(sway, args.program, env=env)
        shell = program.window()["shell"]
        assert shell == ("xdg_shell" if native else "xwayland"), shell
        return program, counter

    if not native:
        return Platform("XWayland (sway)", start)

    def hide(program):
        sway.command(f"[pid={program.pid}] move scratchpad")
        e2e.wait_until(lambda: not program.window()["visible"], "the window hidden")

    return Platform("native Wayland (sway)", start, hide, lambda p: sway.command(f"[pid={p.pid}] scratchpad show"),
                    lambda p: sway.command(f"[pid={p.pid}] kill"))


def x11_platform(args, folder):
    def start():
        counter = Counter(folder)
        env = {**args.extra_env, **preload(args.tap, SWAP_COUNTER_FILE=counter.path)}
        # No accessibility bus: the figures are those of a start without one.
        return e2e.Program(args.program, env=env, accessible=False), counter

    def hide(program):
        e2e.run(["xdotool", "windowminimize", str(program.window)])
        e2e.wait_until(lambda: "Iconic" in e2e.xprop(program.window, "WM_STATE"), "WM_STATE Iconic")

    check = e2e.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False).split()
    name = e2e.run(["xprop", "-id", check[-1], "_NET_WM_NAME"], check=False) if check[-1:] else ""
    wm = name.split("=", 1)[1].strip().strip('"') if "=" in name else "no window manager"
    return Platform(f"X11 ({wm})", start, hide,
                    lambda p: e2e.run(["xdotool", "windowactivate", str(p.window)], check=False),
                    lambda p: e2e.run(["wmctrl", "-i", "-c", hex(p.window)]))


def one_round(platform, args, road, r):
    """Shown: rate and CPU; then, where it can be hidden, hidden CPU and
    frames, the resume, hidden again and the quit by `road`."""
    program, counter = platform.start()
    try:
        time.sleep(1.0)  # past the start
        fps, cores = measure(counter, program.pid, args.seconds)
        for key, value in (("fps", fps), ("cores", cores), ("load", load())):
            r.setdefault(key, []).append(value)
        if platform.hide is None:
            r.setdefault("quit shown", []).append(quit_ms(program, lambda: program.signal(signal.SIGTERM)))
            return
        platform.hide(program)
        time.sleep(SETTLE)
        fps, cores = measure(counter, program.pid, args.hidden_seconds)
        for key, value in (("hidden fps", fps), ("hidden cores", cores), ("hidden load", load())):
            r.setdefault(key, []).append(value)
        r.setdefault("resume", []).append(resume_ms(counter, lambda: platform.show(program)))
        platform.hide(program)
        time.sleep(SETTLE)
        how = (lambda: os.kill(program.pid, signal.SIGTERM)) if road == "SIGTERM" else (lambda: platform.close(program))
        r.setdefault(f"quit hidden, {road}", []).append(quit_ms(program, how))
    finally:
        program.stop()
    program, _ = platform.start()  # and a quit while shown
    try:
        time.sleep(1.0)
        r.setdefault("quit shown", []).append(quit_ms(program, lambda: os.kill(program.pid, signal.SIGTERM)))
    finally:
        program.stop()


def spin():
    os.nice(5)
    while True:
        pass


def show(values, unit, digits=1):
    values = [v for v in values if v is not None]
    if not values:
        return "none"
    listed = ", ".join(f"{v:.{digits}f}" for v in values)
    return f"median {statistics.median(values):.{digits}f} {unit} ({listed})"


def span(values):
    return f"load average {min(values):.1f}-{max(values):.1f}"


def ratio_line(native, xwayland):
    bar = min(REFRESH, statistics.median(xwayland))
    return (f"native / min({REFRESH:.0f}, XWayland): {statistics.median(native) / bar:.3f}"
            f" (goal >= 0.95, i.e. >= {0.95 * bar:.1f} fps)")


def timings(args):
    """Runs the rounds and prints the figures."""
    results, loaded = {}, {}
    with S.Sway(xwayland=True) as sway:
        native, xwayland = sway_platform(sway, args, True), sway_platform(sway, args, False)
        platforms = [native, xwayland] + ([x11_platform(args, sway.dir)] if os.environ.get("DISPLAY") else [])
        for n in range(args.rounds):
            for platform in platforms:
                one_round(platform, args, "SIGTERM" if n % 2 == 0 else "close", results.setdefault(platform.name, {}))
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
                            loaded.setdefault(platform.name, []).append((measure(counter, program.pid,
                                                                                 args.seconds)[0], load()))
                        finally:
                            program.stop()
            finally:
                for p in spinners:
                    p.kill()

    print(f"\nWayland and X11: {os.cpu_count()} CPUs; load average now {load():.1f}")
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
    print(ratio_line(results[native.name]["fps"], results[xwayland.name]["fps"]))
    if loaded:
        print(f"== with {args.busy} busy processes")
        for name, samples in loaded.items():
            print(f"  {name}: {show([f for f, _ in samples], 'fps')}, {span([l for _, l in samples])}")
        print("  " + ratio_line([f for f, _ in loaded[native.name]], [f for f, _ in loaded[xwayland.name]]))
