#!/usr/bin/env python3
# Resizes as fast as a user or a tool makes them, with the program held to
# one core (where the toolkit's events for one resize are still on their way
# when the next comes): bursts of sizes with no pause, a grow and a shrink in
# a row, and the window manager's own drag of a corner (openbox: Alt and the
# right button). After the last size, whatever order the window system's
# events came in, the GL view's native child window is exactly the content
# area below the menu bar (xwininfo), the frames are drawn with a viewport of
# that size (the glViewport calls, logged by the GL tap), and
# the view's far corner shows the GL drawing, not the window's background.
# And the screen changing size while the program runs (RandR): the window's
# maximum follows it, and a maximised window fills the new width.
#   test_resize.py PATH-TO-gl-vo PATH-TO-gl_tap-library
import re
import subprocess
import sys
import time
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
from harness import e2e  # noqa: E402
from harness import resize as R  # noqa: E402

WINDOW_COLOUR = (239, 239, 239)  # the toolkit's window background


def by_tool(sizes):
    """Asks for each size in turn, with no pause (xdotool windowsize, as a
    tool or the window manager on a user's behalf would); the last is
    what the window must end at."""
    def resize(program, round_):
        chosen = sizes(round_)
        for width, height in chosen:
            subprocess.run(["xdotool", "windowsize", str(program.window), str(width), str(height)], check=True,
                           timeout=10)
        return chosen[-1]
    return resize


def by_drag(steps):
    """Alt + right button dragged from near the bottom right corner, out in
    `steps` moves and part of the way back: openbox resizes the window at
    every move. The window ends at whatever size openbox made it."""
    def drag(program, round_):
        g = program.content()
        x, y = g.x + g.width - 10, g.y + g.height - 10
        e2e.move_pointer(x, y)
        e2e.run(["xdotool", "keydown", "alt", "mousedown", "3"])
        try:
            reach = 150 + 10 * (round_ % 5)
            path = [(x + reach * i // steps, y + reach * i // steps) for i in range(1, steps + 1)]
            path += [(x + reach - 3 * i, y + reach - 2 * i) for i in range(1, steps // 2)]
            for px, py in path:
                e2e.run(["xdotool", "mousemove", str(px), str(py)])
        finally:
            e2e.run(["xdotool", "mouseup", "3", "keyup", "alt"])
        return None
    return drag


CASES = [
    # (name, rounds, action: resizes, returns the size to end at or None):
    # the bursts the sway test asks for too, on a screen that holds larger
    # sizes, then the drag.
    *[(name, 30, how(sizes)) for name, sizes, how in R.bursts((900, 800), [("", by_tool)])],
    ("a corner dragged by the window manager, 40 steps", 12, by_drag(40)),
]


class Resize(unittest.TestCase):
    def setUp(self):
        self.program = e2e.Program()
        # The GL view starts in the bar's last row.
        self.bar = e2e.bar_height(self.program) - 1
        self.assertGreaterEqual(self.bar, e2e.MENU_BAR_HEIGHT - 1)
        self.core = R.pin_to_one_core(self.program.pid)

    def tearDown(self):
        self.program.stop()

    def settled(self, want):
        """The view's state once the window is `want` (width, height): the
        GL child's geometry, the viewport of the frames drawn and the
        colour at the view's far corner, as soon as all three are right, or
        as they still are after a generous wait (a stale size stays)."""
        width, height = want
        child_want = (0, self.bar, width, height - self.bar)
        seen = {}

        def right():
            _, children = e2e.tree(self.program.window)
            seen["child"] = children[0][1].tuple() if len(children) == 1 else children
            seen["viewport"] = self.program.gl.viewport_drawn()
            g = self.program.content()
            seen["corner"] = e2e.screenshot(e2e.Geometry(g.x + width - 2, g.y + height - 2, 1, 1)).pixel(0, 0)
            return (seen["child"] == child_want and seen["viewport"] == (width, height - self.bar)
                    and seen["corner"] != WINDOW_COLOUR)
        try:
            e2e.wait_until(right, f"the view at {width}x{height}", timeout=3, interval=0.1)
        except AssertionError:
            pass
        return seen, child_want

    def window_size(self):
        """The window's size once two looks a little apart agree."""
        def steady():
            first = self.program.content().tuple()[2:]
            time.sleep(0.1)
            return first if self.program.content().tuple()[2:] == first else None
        return e2e.wait_until(steady, "the window's size to settle")

    def test_the_last_size_wins(self):
        failures = []
        for name, rounds, action in CASES:
            wrong = 0
            for round_ in range(rounds):
                want = action(self.program, round_)
                if want is None:
                    want = self.window_size()
                else:
                    e2e.wait_until(lambda: self.program.content().tuple()[2:] == want, f"the window at {want}")
                seen, child_want = self.settled(want)
                if (seen["child"], seen["viewport"]) != (child_want, (want[0], want[1] - self.bar)) \
                        or seen["corner"] == WINDOW_COLOUR:
                    wrong += 1
                    e2e.log(f"{name}, round {round_}: window {want[0]}x{want[1]}: GL child {seen['child']} "
                            f"(want {child_want}), viewport {seen['viewport']}, far corner {seen['corner']}")
            e2e.log(f"{name}: {rounds - wrong} of {rounds} rounds right (program on core {self.core})")
            if wrong:
                failures.append(f"{name}: wrong in {wrong} of {rounds} rounds")
        self.assertTrue(self.program.alive())
        self.assertEqual(failures, [])


def max_size(window):
    m = re.search(r"program specified maximum size: (\d+) by (\d+)", e2e.xprop(window, "WM_NORMAL_HINTS"))
    return (int(m.group(1)), int(m.group(2))) if m else None


def screen_size():
    m = re.search(r"dimensions:\s+(\d+)x(\d+) pixels", e2e.run(["xdpyinfo"]))
    return int(m.group(1)), int(m.group(2))


def maximise(program):
    e2e.run(["wmctrl", "-i", "-r", hex(program.window), "-b", "add,maximized_vert,maximized_horz"])


# The screen changed while the program runs: (case, the screen's size at
# start, what is done then: a size for the screen, or a step). After
# each, the window's maximum is the screen's size as it is now, the window
# is within it, and a maximised window is as wide as the screen.
SCREEN_CHANGES = [
    ("the screen grows after start, then the window is maximised", (1024, 768), [(1280, 1024), maximise]),
    ("the window maximised, then the screen shrinks", (1280, 1024), [maximise, (1024, 768)]),
]


class ScreenChange(unittest.TestCase):
    def setUp(self):
        self.full = screen_size()
        self.program = None

    def tearDown(self):
        if self.program is not None:
            self.program.stop()
        e2e.set_screen_size(*self.full)

    def test_the_window_follows_the_screen(self):
        for name, start, steps in SCREEN_CHANGES:
            with self.subTest(case=name):
                e2e.set_screen_size(*start)
                self.program = program = e2e.Program()
                screen, maximised = start, False
                for step in steps:
                    if callable(step):
                        step(program)
                        maximised = True
                    else:
                        e2e.set_screen_size(*step)
                        screen = step

                    def follows():
                        g = program.content()
                        return (max_size(program.window) == screen and g.width <= screen[0]
                                and g.height <= screen[1] and (not maximised or g.width == screen[0]))
                    try:
                        e2e.wait_until(follows, f"the window within the {screen} screen", timeout=10)
                    except AssertionError:
                        g = program.content()
                        self.fail(f"{name}: the window is {g.width} x {g.height}, its maximum "
                                  f"{max_size(program.window)}, on a screen of {screen}")
                self.assertTrue(program.alive())
                program.stop()
                self.program = None
                e2e.set_screen_size(*self.full)


if __name__ == "__main__":
    e2e.arguments()
    e2e.watchdog(400)
    unittest.main(verbosity=2)
