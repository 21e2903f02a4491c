#!/usr/bin/env python3
# The Rotation menu end to end: every item clicked through the menus with the
# mouse, every shortcut typed, each changing its own axis only and leaving
# exactly that item marked, in the program's state and on screen.
#   test_rotation.py PATH-TO-gl-vo
import sys
import time
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
import e2e  # noqa: E402

AXES = "xyz"
ITEMS = ["No Spin", "Positive Spin", "Negative Spin"]
SPIN = [0.0, 1.0, -1.0]  # of each item
SHORTCUT = {1: "alt+{}", 2: "ctrl+{}"}  # item -> key; "No Spin" has none
FILE_MENU, ROTATION_MENU = 0, 1


def observed(state):
    """(spins, marked item indices of each axis' submenu) from a state read."""
    rotation = state["menus"][ROTATION_MENU]["submenu"]
    marks = {axis: [i for i, e in enumerate(rotation[n]["submenu"]) if e["marked"]]
             for n, axis in enumerate(AXES)}
    return state["spin"], marks


def model(marked):
    """What the program should hold when `marked` names each axis' item."""
    return {axis: SPIN[marked[axis]] for axis in AXES}, {axis: [marked[axis]] for axis in AXES}


class Rotation(e2e.SharedRun):
    def tearDown(self):
        e2e.close_menus()

    def current(self):
        _, marks = observed(self.program.state())
        for axis in AXES:
            self.assertEqual(len(marks[axis]), 1, f"{axis}: one item marked, got {marks[axis]}")
        return {axis: marks[axis][0] for axis in AXES}

    def wait_for(self, marked, what):
        """Polls the live state until it matches `marked`; fails with the last one."""
        want = model(marked)
        deadline = time.monotonic() + 5
        while True:
            got = observed(self.program.state())
            if got == want or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.assertEqual(got, want, f"after {what}: (spins, marks)")

    def open_axis(self, n):
        rotation = e2e.open_menu(self.program, ROTATION_MENU)
        return e2e.open_submenu(rotation, n, len(AXES))

    def assert_marks_on_screen(self, submenu, axis, item):
        """The submenu as drawn shows the radio mark on `item`'s row only."""
        deadline = time.monotonic() + 2
        while True:
            rows = e2e.marked_rows(e2e.settled_screenshot(submenu), len(ITEMS))
            if rows == [item] or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.assertEqual(rows, [item], f"{axis.upper()} Rotation drawn with marks on rows {rows}, "
                                       f"expected on '{ITEMS[item]}'")

    def test_1_menus_at_start(self):
        state = self.program.state()
        self.assertEqual([m["label"] for m in state["menus"]], ["File", "Rotation"])
        self.assertEqual([e["label"] for e in state["menus"][FILE_MENU]["submenu"]], ["About", "Quit"])
        rotation = state["menus"][ROTATION_MENU]["submenu"]
        self.assertEqual([e["label"] for e in rotation], ["X Rotation", "Y Rotation", "Z Rotation"])
        for entry in rotation:
            self.assertEqual([e["label"] for e in entry["submenu"]], ITEMS)
        start = {"x": 1, "y": 1, "z": 0}
        self.assertEqual(observed(state), model(start))
        # As the user sees them.
        for n, axis in enumerate(AXES):
            with self.subTest(axis=axis):
                self.assert_marks_on_screen(self.open_axis(n), axis, start[axis])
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
                e2e.choose(submenu, item, len(ITEMS))
                marked[axis] = item
                self.wait_for(marked, f"clicking {axis.upper()} Rotation > {ITEMS[item]}")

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
                    e2e.key(keys)
                    marked[axis] = item
                    self.wait_for(marked, f"pressing {keys}")
        # The marks the keys set are the ones the menus draw.
        for n, axis in enumerate(AXES):
            with self.subTest(axis=axis, seen="on screen"):
                self.assert_marks_on_screen(self.open_axis(n), axis, marked[axis])
                e2e.close_menus()


if __name__ == "__main__":
    e2e.SharedRun.PATH = sys.argv.pop(1)
    e2e.watchdog(150)
    unittest.main(verbosity=2)
