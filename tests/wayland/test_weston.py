#!/usr/bin/env python3
"""The program on weston's X11 backend (weston as a window on the test's X
display), started as the first client of a fresh weston, as a user starts
it there: the view shows on weston's X11 window from the first frames on,
with nothing else making weston draw anew (no pointer, no key, no
screenshot through weston). Two fresh westons in turn.

Observed from outside: the frames drawn (the gl_angles interposer) and the
X display's screen (weston's window on it), where the view's clear grey
must show, not only the window's plain colour.

    test_weston.py PATH-TO-gl-vo PATH-TO-gl_angles-library     (on an X display)
"""
import collections
import os
import shutil
import subprocess
import sys
import tempfile
import time

import sway as S
from sway import e2e, log, wait_until

ROUNDS = 2
FRAMES = 30
GREY_SAMPLES = 500  # of the screen's samples, the view (some 400 x 390 pixels) gives about 3,000


def grey_samples():
    shot = e2e.screenshot()
    counts = collections.Counter(shot.pixel(x, y) for y in range(0, shot.height, 7) for x in range(0, shot.width, 7))
    return counts[S.GL_CLEAR]


def desktop_drawn():
    """Weston's window (at the screen's top left corner, with no window
    manager) shows its desktop, the same in two looks a moment apart."""
    where = e2e.Geometry(0, 0, 800, 700)
    first = e2e.screenshot(where)
    time.sleep(0.3)
    if e2e.screenshot(where).data != first.data:
        return False
    colour = collections.Counter(first.pixel(x, y) for y in range(0, 700, 9) for x in range(0, 800, 9))
    # Not the bare X screen (black, or the server's black and white weave).
    return colour.most_common(1)[0][0] not in ((0, 0, 0), (255, 255, 255))


def one_round(exe, gl_angles, round_):
    runtime = tempfile.mkdtemp(prefix="gl-vo-weston-")
    os.chmod(runtime, 0o700)
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "WAYLAND_DISPLAY")}
    env["XDG_RUNTIME_DIR"] = runtime
    weston_log = open(os.path.join(runtime, "weston.log"), "w")
    weston = subprocess.Popen(["weston", "--backend=x11-backend.so", "--use-pixman", "--socket=gl-vo-weston",
                               "--width=800", "--height=700", "--idle-time=0"],
                              env=env, cwd=runtime, stdin=subprocess.DEVNULL, stdout=weston_log,
                              stderr=subprocess.STDOUT)
    program = None
    try:
        wait_until(lambda: weston.poll() is None and os.path.exists(os.path.join(runtime, "gl-vo-weston")),
                   "weston to start", timeout=20)
        # weston's desktop drawn and still (its shell has started): the
        # program comes to a weston that has nothing more to draw.
        wait_until(desktop_drawn, "weston's desktop on its window", timeout=20)
        assert grey_samples() < GREY_SAMPLES, "the view's grey on the screen before the program started"
        angles = os.path.join(runtime, "angles")
        penv = dict(env, WAYLAND_DISPLAY="gl-vo-weston", GL_ANGLES_LOG=angles,
                    LD_PRELOAD=":".join(p for p in (os.environ.get("LD_PRELOAD"), os.path.abspath(gl_angles)) if p))
        penv.pop("QT_QPA_PLATFORM", None)
        # Only weston to show on: a program that fell back to X11 would
        # show on the X display itself.
        penv.pop("DISPLAY", None)
        program = e2e.ProgramRun()
        program._start([os.path.abspath(exe)], env=penv, cwd=runtime)
        gl = e2e.GlAngles(angles)
        wait_until(lambda: program.alive() and len(gl.read()) >= FRAMES, f"{FRAMES} frames drawn", timeout=20)
        try:
            seen = wait_until(lambda: (lambda n: n if n >= GREY_SAMPLES else 0)(grey_samples()),
                              "the view on weston's window", timeout=5)
        except AssertionError:
            raise AssertionError(f"round {round_}: {len(gl.read())} frames drawn, but weston's window shows "
                                 f"{grey_samples()} samples of the view's grey (at least {GREY_SAMPLES} wanted)")
        log(f"round {round_}: the view shows ({seen} samples of its grey) after {len(gl.read())} frames")
        assert program.alive(), "the program ended"
    finally:
        if program is not None:
            program.stop()
        weston.terminate()
        try:
            weston.wait(timeout=10)
        except subprocess.TimeoutExpired:
            weston.kill()
            weston.wait(timeout=10)
        weston_log.close()
        shutil.rmtree(runtime, ignore_errors=True)


def main(exe, gl_angles):
    S.watchdog(200)
    S.require_tools("weston")
    if not os.environ.get("DISPLAY"):
        S.skip("no X display for weston's X11 backend")
    for round_ in range(ROUNDS):
        one_round(exe, gl_angles, round_)
        time.sleep(0.2)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
