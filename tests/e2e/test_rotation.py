#!/usr/bin/env python3
# The Rotation menu end to end: every item clicked through the menus with the
# mouse, every shortcut typed, every item pressed through its accessible
# action, each changing its own axis only and leaving exactly that item
# marked: in the frames drawn (the turn per frame about each axis), in the
# accessibility tree and on screen, where each Rotation submenu is drawn as
# radio items (a dot beside the chosen one, nothing beside the others) and
# File's items as plain ones. (The accessibility tree tells a checked item
# from one that is not, but calls radio, check and plain items alike
# "menu item".)
#   test_rotation.py PATH-TO-gl-vo PATH-TO-gl_tap-library
import sys
import time
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
from harness import a11y  # noqa: E402
from harness import e2e  # noqa: E402

AXES = "xyz"
ITEMS = ["No Spin", "Positive Spin", "Negative Spin"]
SPIN = [0.0, 1.0, -1.0]  # of each item
SHORTCUT = {1: "alt+{}", 2: "ctrl+{}"}  # item -> key; "No Spin" has none
FILE_MENU, ROTATION_MENU = 0, 1
START = {"x": 1, "y": 1, "z": 0}  # the items marked at start


def setUpModule():
    global BUS
    BUS = a11y.Bus()


def tearDownModule():
    BUS.stop()


def marks(tree):
    """The marked item indices of each axis' submenu, from the accessibility tree."""
    rotation = tree.find("menu bar").menu()[ROTATION_MENU]["submenu"]
    return {axis: [i for i, e in enumerate(rotation[n]["submenu"]) if e["marked"]] for n, axis in enumerate(AXES)}


def model(marked):
    """What the program should show when `marked` names each axis' item:
    the spins of the frames drawn and the marks."""
    return {axis: SPIN[marked[axis]] for axis in AXES}, {axis: [marked[axis]] for axis in AXES}


class Rotation(e2e.SharedRun):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.app = a11y.Application(cls.program.pid)

    def tearDown(self):
        e2e.close_menus()

    def current(self):
        got = marks(self.app.tree())
        for axis in AXES:
            self.assertEqual(len(got[axis]), 1, f"{axis}: one item marked, got {got[axis]}")
        return {axis: got[axis][0] for axis in AXES}

    def wait_for(self, marked, what, since):
        """Waits until the frames drawn after frame `since` and the marks
        match `marked`; fails with the last ones seen."""
        want = model(marked)
        deadline = time.monotonic() + 5 * e2e.SLOW
        while True:
            got = (self.program.spins(since), marks(self.app.tree()))
            if got == want or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        self.assertEqual(got, want, f"after {what}: (spins of the frames drawn, marks)")

    def open_axis(self, n):
        rotation = e2e.open_menu(self.program, ROTATION_MENU)
        return e2e.open_submenu(rotation, n, len(AXES))

    def assert_marks_on_screen(self, submenu, axis, item):
        """The submenu as drawn shows a radio mark on `item`'s row only: a
        radio item shows its mark, a dot, when chosen and nothing when not,
        where a check box would show a tick in a box and an empty box."""
        deadline = time.monotonic() + 2
        while True:
            drawn = e2e.marks_on_screen(submenu)
            rows = [r for r, mark in enumerate(drawn) if mark is not None and mark[0] > 0]
            if rows == [item] or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.assertEqual(rows, [item], f"{axis.upper()} Rotation drawn with marks on rows {rows}, "
                                       f"expected on '{ITEMS[item]}'")
        for row, mark in enumerate(drawn):
            if row != item:
                self.assertIsNone(mark, f"{axis.upper()} Rotation > {ITEMS[row]}, not chosen, is drawn with "
                                        f"something beside it (an empty check box?)")
        width, height, fill = drawn[item]
        # A dot fills most of its box (a disc: pi / 4); a tick is a thin
        # slanted stroke through a taller box.
        self.assertTrue(abs(width - height) <= max(1, width // 4) and fill >= 0.6,
                        f"{axis.upper()} Rotation > {ITEMS[item]}: its mark is no dot "
                        f"({width} x {height} pixels, {fill:.0%} of them dark)")

    def test_1_at_start(self):
        menus = self.app.tree().find("menu bar").menu()
        self.assertEqual([m["label"] for m in menus], ["File", "Rotation"])
        self.assertEqual([e["label"] for e in menus[FILE_MENU]["submenu"]], ["About", "Quit"])
        rotation = menus[ROTATION_MENU]["submenu"]
        self.assertEqual([e["label"] for e in rotation], ["X Rotation", "Y Rotation", "Z Rotation"])
        for entry in rotation:
            self.assertEqual([e["label"] for e in entry["submenu"]], ITEMS)
        self.assertEqual(marks(self.app.tree()), model(START)[1])
        # The frames from the first on: every axis from angle 0, each frame
        # one turn at the starting spins, past a whole turn (X and Y back to
        # 0 at frame 180).
        frames = e2e.wait_until(lambda: (lambda f: f if len(f) >= 200 else None)(self.program.frames()),
                                "200 frames drawn", timeout=20)
        self.assertEqual(frames[179], (0, 0, 0))
        angles = [0, 0, 0]
        for number, frame in enumerate(frames):
            angles = [e2e.next_angle(a, SPIN[START[axis]]) for a, axis in zip(angles, AXES)]
            self.assertEqual(frame, tuple(angles), f"frame {number}")
        # As the user sees them: File's items plain, with nothing beside
        # them; each Rotation submenu a set of radio items.
        menu = e2e.open_menu(self.program, FILE_MENU)
        self.assertEqual(e2e.marks_on_screen(menu), [None, None],
                         "File's items drawn with marks or check boxes beside them")
        e2e.close_menus()
        for n, axis in enumerate(AXES):
            with self.subTest(axis=axis):
                self.assert_marks_on_screen(self.open_axis(n), axis, START[axis])
                e2e.close_menus()

    def test_2_every_item_clicked(self):
        marked = self.current()
        # Each axis walks through the two other items and back to its own, so
        # every click changes something; the axes take turns so the others
        # hold a mix of values meanwhile.
        plan = [(n, (marked[axis] + step) % 3) for step in (1, 2, 3) for n, axis in enumerate(AXES)]
        for n, item in plan:
            axis = AXES[n]
            with self.subTest(axis=axis, item=ITEMS[item]):
                submenu = self.open_axis(n)
                self.assert_marks_on_screen(submenu, axis, marked[axis])
                since = len(self.program.frames())
                e2e.choose(submenu, item, len(ITEMS))
                marked[axis] = item
                self.wait_for(marked, f"clicking {axis.upper()} Rotation > {ITEMS[item]}", since)

    def test_3_every_shortcut(self):
        marked = self.current()
        self.program.activate()
        for n, axis in enumerate(AXES):
            # Negative first unless the axis spins negatively already: both
            # keys then change the spin.
            order = (1, 2) if marked[axis] == 2 else (2, 1)
            for item in order:
                keys = SHORTCUT[item].format(axis)
                with self.subTest(keys=keys):
                    since = len(self.program.frames())
                    e2e.key(keys)
                    marked[axis] = item
                    self.wait_for(marked, f"pressing {keys}", since)
        # The marks the keys set are the ones the menus draw.
        for n, axis in enumerate(AXES):
            with self.subTest(axis=axis, seen="on screen"):
                self.assert_marks_on_screen(self.open_axis(n), axis, marked[axis])
                e2e.close_menus()

    def test_4_every_item_through_its_action(self):
        # As assistive technology chooses items: their "Press" action, with
        # no menu open.
        marked = self.current()
        plan = [(n, (marked[axis] + step) % 3) for step in (1, 2, 3) for n, axis in enumerate(AXES)]
        for n, item in plan:
            axis = AXES[n]
            with self.subTest(axis=axis, item=ITEMS[item]):
                since = len(self.program.frames())
                self.app.do(a11y.menu_item_path("Rotation", f"{axis.upper()} Rotation", ITEMS[item]), "Press")
                marked[axis] = item
                self.wait_for(marked, f"pressing {axis.upper()} Rotation > {ITEMS[item]} through AT-SPI", since)
        self.assertEqual(e2e.popups(), {}, "no menu opened")


if __name__ == "__main__":
    e2e.arguments()
    e2e.watchdog(150)
    unittest.main(verbosity=2)
