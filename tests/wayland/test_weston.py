#!/usr/bin/env python3
"""The program on weston's X11 backend (weston as a window on the test's X
display), started as the first client of a fresh weston, as a user starts
it there: the view shows on weston's X11 window from the first frames on,
with nothing else making weston draw anew (no pointer, no key, no
screenshot through weston). Two fresh westons in turn. In the first, the
About alert (opened through its menu item's accessible action): weston
draws no frames for its clients, and the alert has none of the frame Qt
draws for them, whose minimise and maximise buttons an alert cannot have.

Observed from outside: the frames drawn (the GL tap), the
accessibility tree, and the X display's screen (weston's window on it),
where the view's clear grey must show, not only the window's plain colour,
and where Qt's frame's maximise button shows once, on the main window.

    test_weston.py PATH-TO-gl-vo PATH-TO-gl_tap-library     (on an X display)
"""
import collections
import os
import shutil
import subprocess
import sys
import tempfile
import time

from harness import sway as S
from harness.sway import e2e, log, wait_until
from harness import a11y

ROUNDS = 2
FRAMES = 30
GREY_SAMPLES = 500  # of the screen's samples, the view (some 400 x 390 pixels) gives about 3,000


def grey_samples():
    shot = e2e.screenshot()
    counts = collections.Counter(shot.pixel(x, y) for y in range(0, shot.height, 7) for x in range(0, shot.width, 7))
    return counts[S.GL_CLEAR]


def maximise_buttons(shot):
    """Where Qt's frame for Wayland windows (its "bradient" decoration)
    has drawn a maximise button: an 11 x 9 outline with a doubled top line,
    in the title's colour on the title bar's light grey."""
    width, data = shot.width, shot.data

    def dark(x, y):
        i = (y * width + x) * 3
        return max(data[i], data[i + 1], data[i + 2]) < 200

    def light(x, y):
        i = (y * width + x) * 3
        return min(data[i], data[i + 1], data[i + 2]) > 200
    found = []
    for y in range(1, shot.height - 9):
        x = 1
        while x < width - 12:
            if not dark(x, y):
                x += 1
                continue
            end = x
            while end < width and dark(end, y):
                end += 1
            if end - x == 11 and light(x - 1, y) and light(end, y) \
                    and all(dark(x + i, y + 1) and dark(x + i, y + 8) for i in range(11)) \
                    and all(dark(x, y + r) and dark(x + 10, y + r) for r in range(2, 8)) \
                    and all(light(x + c, y + r) for r in range(2, 8) for c in range(2, 9)):
                found.append((x, y))
            x = end
    return found


def check_alert_frame(program, gl):
    where = e2e.Geometry(0, 0, 800, 700)
    # The main window's own, before the alert: the one Qt's frame may have.
    main = maximise_buttons(e2e.screenshot(where))
    assert len(main) == 1, f"Qt's frame's maximise button on the main window: found {main}"
    app = a11y.Application(program.pid)
    app.do(a11y.menu_item_path("File", "About"), "Press")
    alert = wait_until(lambda: app.tree().find("alert"), "the alert to open")
    # Frames drawn since: weston has drawn anew, the alert with them.
    frames = len(gl.read())
    wait_until(lambda: len(gl.read()) >= frames + FRAMES, f"{FRAMES} frames with the alert open")
    for _ in range(3):
        # Any other than the main window's is the alert's (the alert may
        # also hide the main window's).
        others = [b for b in maximise_buttons(e2e.screenshot(where)) if b not in main]
        assert not others, f"a maximise button on the alert, at {others} (the main window's at {main[0]})"
        time.sleep(0.2)
    log(f"the alert is open; Qt's frame's maximise button only on the main window, at {main[0]}")
    app.do([("alert", alert.name), ("push button", "fine")], "Press")
    wait_until(lambda: app.tree().find("alert") is None, "the alert to close")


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


def one_round(exe, gl_tap, round_):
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
                    LD_PRELOAD=":".join(p for p in (os.environ.get("LD_PRELOAD"), os.path.abspath(gl_tap)) if p))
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
        if round_ == 0:
            check_alert_frame(program, gl)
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


def main(exe, gl_tap):
    S.watchdog(200)
    S.require_tools("weston")
    if not os.environ.get("DISPLAY"):
        S.skip("no X display for weston's X11 backend")
    bus = a11y.Bus()  # the programs started from now on publish their trees on it
    try:
        for round_ in range(ROUNDS):
            one_round(exe, gl_tap, round_)
            time.sleep(0.2)
    finally:
        bus.stop()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
