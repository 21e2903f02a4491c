#!/usr/bin/env python3
"""The window under rough handling while the render thread runs:
- closed during its first frame (the close request sent the moment the
  window exists, before it has drawn);
- resized many times quickly, down to tiny sizes and back;
- minimised and restored, again and again.
Each time the program must keep running where it should and end with
status 0 when asked.
    test_window.py PATH-TO-gl-vo
"""
import random
import subprocess
import sys
import time

from harness import e2e
from harness.e2e import run, wait_until


def find_window(process):
    for line in run(["xdotool", "search", "--name", f"^{e2e.TITLE}$"], check=False).split():
        if e2e.xprop(int(line), "_NET_WM_PID").endswith(f"= {process.pid}"):
            return int(line)
    return None


def close_during_first_frame(exe, road):
    process = subprocess.Popen([exe], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        window = wait_until(lambda: find_window(process), "the window", timeout=15, interval=0.005)
        if road == "close box":
            # The window manager takes close requests for windows it manages:
            # as soon as it is mapped.
            wait_until(lambda: (e2e.window_info(window) or {}).get("viewable"), "the window mapped",
                       timeout=15, interval=0.005)
            run(["wmctrl", "-i", "-c", hex(window)], check=False)
        else:
            process.terminate()
        status = process.wait(timeout=10 * e2e.SLOW)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        raise AssertionError(f"{road} at the first frame: the program hangs")
    err = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    assert status == 0, f"{road} at the first frame: exit status {status}, said {err!r}"


def resize_storm(program, rounds):
    sizes = [(1, 1), (2, 30), (30, 2), (411, 411), (800, 600), (5, 5), (120, 40), (411, 411)]
    rng = random.Random(7)
    for _ in range(rounds):
        sizes.append((rng.randint(1, 900), rng.randint(1, 700)))
    for width, height in sizes:
        run(["xdotool", "windowsize", str(program.window), str(width), str(height)], check=False)
    run(["xdotool", "windowsize", "--sync", str(program.window), "411", "411"], check=False)
    assert program.alive(), "the program ended while being resized"


def minimise_and_restore(program, rounds):
    for _ in range(rounds):
        run(["xdotool", "windowminimize", "--sync", str(program.window)], check=False)
        time.sleep(0.05)
        run(["xdotool", "windowmap", "--sync", str(program.window)], check=False)
        run(["xdotool", "windowactivate", str(program.window)], check=False)
        time.sleep(0.05)
    assert program.alive(), "the program ended while minimised and restored"


def still_animating(program):
    # The render thread still draws: the view's picture changes.
    first = e2e.screenshot(program.gl_area())
    wait_until(lambda: e2e.screenshot(program.gl_area()).data != first.data, "the picture to change", timeout=10)


def quits_with_zero(program):
    run(["wmctrl", "-i", "-c", hex(program.window)], check=False)
    status = program.wait_exit(10)
    assert status == 0, f"exit status {status}"
    program.stop()


def main():
    e2e.watchdog(600)
    exe = sys.argv[1]
    for road in ("close box", "SIGTERM"):
        for _ in range(5):
            close_during_first_frame(exe, road)
    e2e.log("closed during the first frame: every run ended with status 0")

    program = e2e.Program(exe)
    try:
        resize_storm(program, 60)
        wait_until(lambda: program.content().width == 411 and program.content().height == 411,
                   "the window back at 411 x 411")
        still_animating(program)
        e2e.log("resized quickly down to 1 x 1 and back: still animating")
        minimise_and_restore(program, 15)
        still_animating(program)
        e2e.log("minimised and restored: still animating")
        quits_with_zero(program)
    finally:
        program.stop()


if __name__ == "__main__":
    main()
