#!/usr/bin/env python3
"""Frame rates on a Wayland session: in one headless sway session with
XWayland, the program as a native Wayland client (the default there) and
through XWayland (QT_QPA_PLATFORM=xcb), each for a few rounds; the native
rate while the window is hidden in the scratchpad (no frame callbacks); and
the time from SIGTERM to the program's exit: hidden, shown, and through
XWayland.

    python3 bench/wayland_bench.py BUILD/src/gl-vo BUILD/bench/libswap_counter.so
        [--seconds S] [--rounds N]
"""
import argparse
import os
import signal
import statistics
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "wayland"))
import sway as S  # noqa: E402


class Counter:
    def __init__(self, sway):
        self.path = os.path.join(sway.dir, "swaps")
        with open(self.path, "wb") as f:
            f.write(b"\0" * 16)
        os.chown(self.path, sway.uid, sway.gid)

    def read(self):
        with open(self.path, "rb") as f:
            return struct.unpack("=QQ", f.read(16))


def rate(counter, seconds):
    n0, _ = counter.read()
    t0 = time.monotonic()
    time.sleep(seconds)
    n1, _ = counter.read()
    return (n1 - n0) / (time.monotonic() - t0)


def run(sway, exe, probe, env, seconds, hidden=False):
    """(shell, frame rate shown, frame rate hidden, SIGTERM to exit in ms)."""
    counter = Counter(sway)
    program = S.Program(sway, exe, env=dict(env, LD_PRELOAD=probe, SWAP_COUNTER_FILE=counter.path))
    try:
        time.sleep(1.0)  # past the start
        shell = program.window()["shell"]
        visible = rate(counter, seconds)
        hidden_rate = None
        if hidden:
            sway.command(f"[pid={program.pid}] move scratchpad")
            time.sleep(0.5)
            hidden_rate = rate(counter, seconds)
        started = time.monotonic()
        program.signal(signal.SIGTERM)
        # Polled every millisecond (a wait with a timeout sleeps longer).
        while program.process.poll() is None and time.monotonic() - started < 10:
            time.sleep(0.001)
        quit_ms = (time.monotonic() - started) * 1000
        status = program.process.poll()
        assert status == 0, f"status {status}"
        return shell, visible, hidden_rate, quit_ms
    finally:
        program.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("probe")
    parser.add_argument("--seconds", type=float, default=4)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    args.probe = os.path.abspath(args.probe)
    native, xwayland, hidden, quits, quits_shown, quits_x = [], [], [], [], [], []
    with S.Sway(xwayland=True) as sway:
        for _ in range(args.rounds):
            shell, fps, hidden_fps, quit_ms = run(sway, args.exe, args.probe, {}, args.seconds, hidden=True)
            assert shell == "xdg_shell", shell
            native.append(fps)
            hidden.append(hidden_fps)
            quits.append(quit_ms)
            shell, fps, _, quit_ms = run(sway, args.exe, args.probe, {}, args.seconds)
            native.append(fps)
            quits_shown.append(quit_ms)
            shell, fps, _, quit_ms = run(sway, args.exe, args.probe, {"QT_QPA_PLATFORM": "xcb"}, args.seconds)
            assert shell == "xwayland", shell
            xwayland.append(fps)
            quits_x.append(quit_ms)

    def show(values, unit):
        return f"median {statistics.median(values):.1f} {unit} (" + ", ".join(f"{v:.1f}" for v in values) + ")"
    print(f"native Wayland (xdg_shell): {show(native, 'fps')}")
    print(f"through XWayland:           {show(xwayland, 'fps')}")
    target = 0.9 * min(60.0, statistics.median(xwayland))
    print(f"native / min(60, XWayland): {statistics.median(native) / min(60.0, statistics.median(xwayland)):.2f}"
          f" (target >= 0.9, i.e. >= {target:.1f} fps)")
    print(f"native, hidden:             {show(hidden, 'fps')}")
    print(f"SIGTERM to exit, hidden:    {show(quits, 'ms')}")
    print(f"SIGTERM to exit, shown:     {show(quits_shown, 'ms')}")
    print(f"SIGTERM to exit, XWayland:  {show(quits_x, 'ms')}")


if __name__ == "__main__":
    main()
