#!/usr/bin/env python3
# The ways out: File > Quit, the close box (clicked, and asked for by a
# window-manager tool), SIGTERM, SIGINT and SIGHUP (the terminal gone) each
# end the program with status 0; a SIGTERM that arrives while the About alert is open waits for it, for
# longer than a held quit may last. With a GL driver that hangs (every
# buffer swap after the first 30 never returns: the interposer's
# GL_SWAPS_BEFORE_HANG) each road still ends the program, with one line
# naming the driver and status 1; a second and a third signal meanwhile
# change nothing. A quit held by a slow frame while the process is stopped
# (SIGSTOP, as Ctrl-Z does) for longer than the bound, then continued, ends
# as usual: the time it stood still is not the driver's; a driver that hung
# is still cut.
# Each road prints the time from the request to the exit.
# The program runs with no session bus here, as it does where there is none,
# but for the roads through the menus, whose titles and items are found in
# the accessibility tree (on a bus of the test's).
#   test_quit.py PATH-TO-gl-vo PATH-TO-gl_tap-library
import os
import signal
import sys
import time
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
from harness import e2e  # noqa: E402

FILE_MENU, ABOUT, QUIT, FILE_ITEMS = 0, 0, 1, 2
HANG_GUARD = 5.0  # seconds; a program still running then has hung
# How long the program lets a quit wait for a GL driver that does not come
# back (docs/behaviour.md), and a guard well past it.
QUIT_BOUND = 10.0
HELD_GUARD = 60.0
SWAPS_BEFORE_HANG = 30
# A slow driver: each buffer swap takes this long (the tap's GL_SWAP_DELAY_MS).
SWAP_DELAY_MS = 1500
# How long a stopped quit stands still: past the bound.
STOPPED_FOR = QUIT_BOUND + 5


# A quit stopped and continued: (case, the driver, seconds from SIGTERM to
# SIGSTOP, the exit status the program owes). The SIGTERM comes as a swap
# begins, so that the quit waits for the rest of it.
STOPPED_QUITS = [
    ("a slow frame, stopped 50 ms after SIGTERM", {"GL_SWAP_DELAY_MS": str(SWAP_DELAY_MS)}, 0.05, 0),
    ("a slow frame, stopped 300 ms after SIGTERM", {"GL_SWAP_DELAY_MS": str(SWAP_DELAY_MS)}, 0.3, 0),
    ("a hung driver, stopped 300 ms after SIGTERM", {"GL_SWAPS_BEFORE_HANG": str(SWAPS_BEFORE_HANG)}, 0.3, 1),
]


# Each road gets the program ready and returns the final request, which is
# what the exit is timed from.
def by_menu(program):
    menu = e2e.open_menu(program, FILE_MENU)
    return lambda: e2e.click(*e2e.row_centre(menu, QUIT, FILE_ITEMS))


def by_close_box(program):
    # The window manager's close button: the rightmost one in the title bar.
    frame, content = program.frame(), program.content()
    title_bar = content.y - frame.y
    x, y = frame.x + frame.width - title_bar // 2 - 1, frame.y + title_bar // 2
    e2e.move_pointer(x, y)
    return lambda: e2e.run(["xdotool", "click", "1"])


def by_wmctrl(program):
    return lambda: e2e.run(["wmctrl", "-i", "-c", hex(program.window)])


def by_signal(number):
    return lambda program: lambda: os.kill(program.pid, number)


def by_signals(*numbers):
    def request(program):
        def send():
            for number in numbers:
                os.kill(program.pid, number)
                time.sleep(1.0)
        return send
    return request


# (name, road, whether it goes through the menus)
ROADS = [
    ("File > Quit", by_menu, True),
    ("close box clicked", by_close_box, False),
    ("close request (wmctrl -c)", by_wmctrl, False),
    ("SIGTERM", by_signal(signal.SIGTERM), False),
    ("SIGINT", by_signal(signal.SIGINT), False),
    ("SIGHUP", by_signal(signal.SIGHUP), False),
]
HELD_ROADS = ROADS + [("SIGTERM, then SIGTERM and SIGINT again", by_signals(signal.SIGTERM, signal.SIGTERM,
                                                                             signal.SIGINT), False)]


class Quit(unittest.TestCase):
    def setUp(self):
        self.program = None

    def tearDown(self):
        if self.program is not None:
            self.program.stop()

    def assert_exits_cleanly(self, road, since):
        status = self.program.wait_exit(HANG_GUARD)
        elapsed = time.monotonic() - since
        if status is None:
            self.fail(f"{road}: still running after {HANG_GUARD} s; {e2e.manager_state(self.program.window)}")
        e2e.log(f"{road}: exit status {status} after {elapsed:.3f} s")
        self.assertEqual(status, 0, f"{road}: exit status")
        self.assertEqual(self.program.output(), ("", ""), f"{road}: the program prints nothing")

    def test_each_road_ends_with_status_0(self):
        for road, prepare, menus in ROADS:
            with self.subTest(road=road):
                self.program = e2e.Program(accessible=menus)
                request = prepare(self.program)
                since = time.monotonic()
                request()
                self.assert_exits_cleanly(road, since)
                self.program.stop()
                self.program = None

    def test_each_road_ends_a_quit_that_a_hung_driver_holds(self):
        for road, prepare, menus in HELD_ROADS:
            with self.subTest(road=road):
                self.program = e2e.Program(env={"GL_SWAPS_BEFORE_HANG": str(SWAPS_BEFORE_HANG)}, accessible=menus)
                # The 31st frame is drawn and its swap never returns.
                e2e.wait_until(lambda: len(self.program.frames()) > SWAPS_BEFORE_HANG, "the driver to hang")
                request = prepare(self.program)
                since = time.monotonic()
                request()
                status = self.program.wait_exit(HELD_GUARD)
                elapsed = time.monotonic() - since
                if status is None:
                    self.fail(f"{road}: still running after {HELD_GUARD * e2e.SLOW} s; "
                              f"{e2e.manager_state(self.program.window)}")
                e2e.log(f"{road}, the driver hung: exit status {status} after {elapsed:.3f} s")
                out, err = self.program.output()
                lines = [line for line in err.splitlines() if line.strip()]
                self.assertEqual(status, 1, f"{road}: exit status")
                self.assertEqual(len(lines), 1, f"{road}: one line, not {lines}")
                self.assertRegex(lines[0], r"^gl-vo: the GL driver stopped answering", road)
                # The hang was real: no frame after the one whose swap hung.
                self.assertEqual(len(self.program.frames()), SWAPS_BEFORE_HANG + 1,
                                 f"{road}: frames drawn past the hang")
                self.program.stop()
                self.program = None

    def test_a_stopped_quit_counts_only_the_time_it_runs(self):
        for case, env, stop_after, owed in STOPPED_QUITS:
            with self.subTest(case=case):
                self.program = e2e.Program(env=env, own_group=True, accessible=False)
                if "GL_SWAPS_BEFORE_HANG" in env:
                    e2e.wait_until(lambda: len(self.program.frames()) > SWAPS_BEFORE_HANG, "the driver to hang")
                else:
                    begun = len(self.program.swaps())
                    e2e.wait_until(lambda: len(self.program.swaps()) > begun, "a swap to begin", timeout=10,
                                   interval=0.01)
                os.kill(self.program.pid, signal.SIGTERM)
                time.sleep(stop_after)  # the moment is the case
                os.kill(self.program.pid, signal.SIGSTOP)
                time.sleep(STOPPED_FOR)
                with open(f"/proc/{self.program.pid}/stat") as f:
                    state = f.read().rsplit(")", 1)[1].split()[0]
                self.assertEqual(state, "T", f"{case}: the process did not stay stopped")
                os.kill(self.program.pid, signal.SIGCONT)
                if owed == 0:
                    self.assert_exits_cleanly(case, time.monotonic())
                else:
                    status = self.program.wait_exit(HELD_GUARD)
                    self.assertIsNotNone(status, f"{case}: still running after {HELD_GUARD * e2e.SLOW} s")
                    lines = [line for line in self.program.output()[1].splitlines() if line.strip()]
                    self.assertEqual(status, owed, f"{case}: exit status, said {lines}")
                    self.assertEqual(len(lines), 1, f"{case}: one line, not {lines}")
                    self.assertRegex(lines[0], r"^gl-vo: the GL driver stopped answering", case)
                self.program.stop()
                self.program = None

    def test_sigterm_waits_for_the_open_alert(self):
        self.program = e2e.Program()
        menu = e2e.open_menu(self.program, FILE_MENU)
        e2e.choose(menu, ABOUT, FILE_ITEMS)

        def alert():
            for wid in e2e.visible_windows():
                if "_NET_WM_WINDOW_TYPE_DIALOG" in e2e.xprop(wid, "_NET_WM_WINDOW_TYPE"):
                    return wid
            return None

        wid = e2e.wait_until(alert, "the alert to open")
        os.kill(self.program.pid, signal.SIGTERM)
        # Nothing holds the quit meanwhile: not even past the bound of a
        # held quit does the program end on its own.
        self.assertIsNone(self.program.wait_exit((QUIT_BOUND + 2) / e2e.SLOW),
                          "the program ended with the alert still open")
        self.assertEqual(alert(), wid, "the alert stays open after SIGTERM")
        # The animation still runs: the quit request has not stopped the threads.
        first = e2e.screenshot(self.program.gl_area())
        time.sleep(0.2)
        self.assertNotEqual(first.data, e2e.screenshot(self.program.gl_area()).data)

        e2e.run(["xdotool", "windowactivate", "--sync", str(wid)], check=False)
        since = time.monotonic()
        e2e.key("Return")
        self.assert_exits_cleanly("SIGTERM held by the alert, then fine", since)


if __name__ == "__main__":
    e2e.arguments()
    e2e.watchdog(400)
    unittest.main(verbosity=2)
