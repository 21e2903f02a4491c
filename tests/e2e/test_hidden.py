#!/usr/bin/env python3
# A window nobody can see draws nothing: minimised by the window manager
# (WM_STATE Iconic), on another workspace (unmapped by openbox, or left
# mapped with its _NET_WM_DESKTOP another than the current one, as KWin
# does), or unmapped, or shaded or hidden while left mapped (_NET_WM_STATE),
# the program presents no frame and draws none; shown again, its frames come
# again and the animation goes on from where it stood. A window on screen
# draws whatever properties say otherwise when no live window manager wrote
# them: a desktop number no desktop has, or what a killed manager left. While minimised, every road out
# (the window manager's close request, SIGTERM, SIGINT) still ends it with
# status 0 and no output.
# Frames are counted from outside: the GL tap logs every
# buffer swap and every frame's angles.
#   test_hidden.py PATH-TO-gl-vo PATH-TO-gl_tap-library
import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
from harness import e2e  # noqa: E402

HANG_GUARD = 5.0  # seconds; a program still running then has hung
# A hidden program is quiet once no frame has come for this long (a frame
# in progress when the window went away may still end).
QUIET = 0.5
# How long a quiet program is watched to draw nothing.
WATCH = 2.0


def wm_state(program):
    return e2e.xprop(program.window, "WM_STATE")


def viewable(program):
    return (e2e.window_info(program.window) or {}).get("viewable")


def minimise(program):
    e2e.run(["xdotool", "windowminimize", str(program.window)])
    e2e.wait_until(lambda: "Iconic" in wm_state(program), "WM_STATE Iconic")


def restore(program):
    e2e.run(["xdotool", "windowactivate", str(program.window)], check=False)
    e2e.wait_until(lambda: "Normal" in wm_state(program), "WM_STATE Normal")


def other_workspace(program):
    e2e.run(["wmctrl", "-n", "2"])
    e2e.wait_until(lambda: e2e.run(["wmctrl", "-d"]).count("\n") >= 2, "a second workspace")
    e2e.run(["wmctrl", "-s", "1"])
    e2e.wait_until(lambda: not viewable(program), "the window not viewable on the other workspace")


def first_workspace(program):
    e2e.run(["wmctrl", "-s", "0"])
    e2e.wait_until(lambda: viewable(program), "the window viewable again")


def unmap(program):
    e2e.run(["xdotool", "windowunmap", str(program.window)])
    e2e.wait_until(lambda: not viewable(program), "the window unmapped")


def map_again(program):
    e2e.run(["xdotool", "windowmap", str(program.window)])
    e2e.wait_until(lambda: viewable(program), "the window mapped again")


def set_desktop(number):
    def change(program):
        # As a window manager that keeps the windows of other desktops
        # mapped (KWin) says where a window is: the window stays viewable.
        e2e.run(["xprop", "-id", str(program.window), "-f", "_NET_WM_DESKTOP", "32c", "-set", "_NET_WM_DESKTOP",
                 str(number)])
        e2e.wait_until(lambda: e2e.xprop(program.window, "_NET_WM_DESKTOP").endswith(f"= {number}"),
                       f"_NET_WM_DESKTOP {number}")
        assert viewable(program), "the window is no longer viewable"
    return change


def set_state(*states):
    def change(program):
        # As a window manager that keeps a shaded window mapped (fluxbox)
        # says that nothing of it shows: the window stays viewable.
        if states:
            e2e.run(["xprop", "-id", str(program.window), "-f", "_NET_WM_STATE", "32a", "-set", "_NET_WM_STATE",
                     ",".join(states)])
        else:
            e2e.run(["xprop", "-id", str(program.window), "-remove", "_NET_WM_STATE"])
        e2e.wait_until(lambda: all(state in e2e.xprop(program.window, "_NET_WM_STATE") for state in states),
                       f"_NET_WM_STATE {states}")
        assert viewable(program), "the window is no longer viewable"
    return change


HIDINGS = [
    # (name, hide, show)
    ("minimised by the window manager", minimise, restore),
    ("on another workspace", other_workspace, first_workspace),
    ("unmapped", unmap, map_again),
    ("on another desktop, still mapped", set_desktop(1), set_desktop(0)),
    ("shaded, still mapped", set_state("_NET_WM_STATE_SHADED"), set_state()),
    ("hidden by the window manager, still mapped", set_state("_NET_WM_STATE_HIDDEN"), set_state()),
]


def live_check_window():
    """The window a running manager names on the root (EWMH's supporting
    check window, which names itself too), or None when none does."""
    named = re.search(r"window id # (0x[0-9a-f]+)",
                      e2e.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False))
    if named is None:
        return None
    itself = subprocess.run(["xprop", "-id", named.group(1), "_NET_SUPPORTING_WM_CHECK"], timeout=10,
                            capture_output=True, text=True, check=False)
    if itself.returncode != 0 or named.group(1) not in itself.stdout:
        return None
    return named.group(1)


class WindowManager:
    """An openbox of the test's own, which takes the screen over from the
    one there (ICCCM's replace) and is ended by the test."""

    def __init__(self, program=None):
        before = live_check_window()
        self.process = subprocess.Popen(["env", "-u", "LD_PRELOAD", "openbox", "--sm-disable", "--replace"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        e2e.on_expiry(self.kill)

        # A manager that was killed leaves its check window's id on the
        # root, and the server may hand the new manager the same client
        # slot, so its check window can have that very id: it is the
        # window's being alive that tells, not its id.
        def owns():
            now = live_check_window()
            return now is not None and now != before
        e2e.wait_until(owns, "the window manager to own the screen", timeout=20)
        if program is not None:
            root = int(re.search(r"Window id: (0x[0-9a-f]+)", e2e.run(["xwininfo", "-root"])).group(1), 16)
            e2e.wait_until(lambda: e2e.tree(program.window)[0] != root, "the window in the manager's frame",
                           timeout=20)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


def desktop_then_manager_killed(program):
    """On the second desktop (openbox unmaps it), then the window manager
    is killed: the server maps the window back, and the properties the
    manager wrote (_NET_WM_DESKTOP 1, _NET_CURRENT_DESKTOP 0) stay behind."""
    manager = WindowManager(program)
    e2e.run(["wmctrl", "-n", "2"])
    e2e.wait_until(lambda: e2e.run(["wmctrl", "-d"]).count("\n") >= 2, "a second workspace")
    e2e.run(["wmctrl", "-i", "-r", hex(program.window), "-t", "1"])
    e2e.wait_until(lambda: not viewable(program), "the window on the second desktop")
    wait_quiet(program)
    manager.kill()
    e2e.wait_until(lambda: viewable(program), "the window mapped back by the server", timeout=10)
    assert e2e.xprop(program.window, "_NET_WM_DESKTOP").endswith("= 1"), "_NET_WM_DESKTOP is not left at 1"


def manager_again(program):
    # Once the program has gone (a new manager would honour the window's
    # _NET_WM_DESKTOP and put it on the second desktop again): the next
    # case has a window manager.
    program.stop()
    WindowManager()


# Windows on screen whose properties say otherwise, each written by
# someone other than the manager that owns the screen now: they draw.
# (name, what is done to the shown window, what follows once it has drawn)
STILL_SHOWN = [
    ("_NET_WM_DESKTOP 999 written by another client", set_desktop(999), None),
    ("on the second desktop, then the window manager killed", desktop_then_manager_killed, manager_again),
]


def wait_quiet(program):
    """Waits until no frame has been presented for QUIET seconds; returns the
    number of swaps and of frames drawn then."""
    def quiet():
        swaps = program.swaps()
        return bool(swaps) and time.monotonic() - swaps[-1] > QUIET * e2e.SLOW
    e2e.wait_until(quiet, "the frames to stop while the window is hidden", timeout=10)
    return len(program.swaps()), len(program.frames())


def wait_frames(program, since, what):
    e2e.wait_until(lambda: len(program.swaps()) >= since + 3, what, timeout=10)


class Hidden(unittest.TestCase):
    def setUp(self):
        self.program = None

    def tearDown(self):
        if self.program is not None:
            self.program.stop()
        # The next case starts on the first workspace.
        e2e.run(["wmctrl", "-s", "0"], check=False)

    def start(self):
        self.program = e2e.Program()
        wait_frames(self.program, 0, "the first frames")
        return self.program

    def test_no_frames_while_hidden_and_frames_again_once_shown(self):
        for name, hide, show in HIDINGS:
            with self.subTest(hidden=name):
                program = self.start()
                hide(program)
                swaps, frames = wait_quiet(program)
                time.sleep(WATCH)
                self.assertEqual(len(program.swaps()), swaps, f"{name}: frames presented while hidden")
                self.assertEqual(len(program.frames()), frames, f"{name}: frames drawn while hidden")
                show(program)
                wait_frames(program, swaps, f"{name}: frames again once shown")
                # Hidden frames were not drawn: every frame, also the first
                # after the window came back, turns the grid one step on
                # from the one before it (2 degrees about X and Y).
                drawn = program.frames()
                for before, after in zip(drawn, drawn[1:]):
                    self.assertEqual((e2e.spin_between(before[0], after[0]), e2e.spin_between(before[1], after[1]),
                                      e2e.spin_between(before[2], after[2])), (1.0, 1.0, 0.0),
                                     f"{name}: frame {after} does not follow {before}")
                program.stop()
                self.program = None

    def test_frames_while_on_screen_whatever_is_left_behind(self):
        for name, change, after in STILL_SHOWN:
            with self.subTest(shown=name):
                program = self.start()
                try:
                    change(program)
                    since = len(program.swaps())
                    wait_frames(program, since, f"{name}: frames while on screen")
                finally:
                    if after is not None:
                        after(program)
                program.stop()
                self.program = None

    def test_each_road_out_while_minimised(self):
        roads = [
            ("close request (wmctrl -c)", lambda p: e2e.run(["wmctrl", "-i", "-c", hex(p.window)])),
            ("SIGTERM", lambda p: os.kill(p.pid, signal.SIGTERM)),
            ("SIGINT", lambda p: os.kill(p.pid, signal.SIGINT)),
        ]
        for road, request in roads:
            with self.subTest(road=road):
                program = self.start()
                minimise(program)
                wait_quiet(program)
                since = time.monotonic()
                request(program)
                status = program.wait_exit(HANG_GUARD)
                e2e.log(f"{road}, minimised: exit status {status} after {time.monotonic() - since:.3f} s")
                self.assertIsNotNone(status, f"{road}: still running after {HANG_GUARD} s")
                self.assertEqual(status, 0, f"{road}: exit status")
                self.assertEqual(program.output(), ("", ""), f"{road}: the program prints nothing")
                program.stop()
                self.program = None


if __name__ == "__main__":
    e2e.arguments()
    e2e.watchdog(200)
    unittest.main(verbosity=2)
