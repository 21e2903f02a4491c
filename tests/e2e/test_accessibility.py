#!/usr/bin/env python3
# The program as a screen reader meets it on a desktop with a session bus
# and accessibility turned on: the application and its window (a frame named
# by its title) with the GL view and the menu bar, the Rotation marks at
# start and after a real Ctrl+X, File > About opened through the item's
# accessible action, the alert's text and its one button "fine" pressed
# through its action, and the program ending with status 0 when its window
# is closed or File > Quit is pressed through its action. The program finds
# the session bus by its address, or as the user's bus in its runtime
# directory.
#   test_accessibility.py PATH-TO-gl-vo PATH-TO-gl_tap-library
import sys
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
from harness import a11y  # noqa: E402
from harness import e2e  # noqa: E402

TEXT = "Brought to you from Wystreth, the UK's Kestrova"
ITEMS = ["No Spin", "Positive Spin", "Negative Spin"]
HANG_GUARD = 5.0  # seconds; a program still running then has hung


def setUpModule():
    global BUS
    BUS = a11y.Bus()


def tearDownModule():
    BUS.stop()


def marked(tree, axis):
    """The labels of the marked items of one axis' Rotation submenu."""
    rotation = tree.find("menu bar").menu()[1]["submenu"]
    submenu = next(e for e in rotation if e["label"] == f"{axis.upper()} Rotation")["submenu"]
    return [e["label"] for e in submenu if e["marked"]]


class Accessibility(unittest.TestCase):
    def setUp(self):
        self.program = None

    def start(self, env=None):
        self.program = e2e.Program(env=env)
        self.app = a11y.Application(self.program.pid)

    def tearDown(self):
        if self.program is not None:
            self.program.stop()

    def assert_exits_cleanly(self, how):
        status = self.program.wait_exit(HANG_GUARD)
        self.assertIsNotNone(status, f"{how}: still running after {HANG_GUARD} s")
        self.assertEqual(status, 0, f"{how}: exit status")
        self.assertEqual(self.program.output(), ("", ""), f"{how}: the program prints nothing")

    def test_window_marks_about_and_close(self):
        self.start()
        tree = self.app.tree()
        self.assertEqual((tree.role, tree.name), ("application", e2e.IDENTITY))
        # One window, announced as a window: a frame named by its title, over
        # the content area, holding the GL view and the menu bar.
        self.assertEqual([(c.role, c.name) for c in tree.children], [("frame", e2e.TITLE)])
        frame = tree.children[0]
        self.assertEqual(frame.extents.tuple(), self.program.content().tuple(), "the frame's extents")
        self.assertEqual(sorted((c.role, c.name) for c in frame.children),
                         [("filler", e2e.VIEW_NAME), ("menu bar", "")])

        # The Rotation marks at start.
        self.assertEqual({axis: marked(tree, axis) for axis in "xyz"},
                         {"x": ["Positive Spin"], "y": ["Positive Spin"], "z": ["No Spin"]})

        # A real Ctrl+X moves the X mark to "Negative Spin"; the frames drawn
        # from then on turn the other way about X.
        self.program.activate()
        since = len(self.program.frames())
        e2e.key("ctrl+x")
        e2e.wait_until(lambda: marked(self.app.tree(), "x") == ["Negative Spin"], "the mark on X > Negative Spin")
        spins = e2e.wait_until(lambda: (lambda s: s if s and s["x"] == -1.0 else None)(self.program.spins(since)),
                               "frames turning backwards about X")
        self.assertEqual(spins, {"x": -1.0, "y": 1.0, "z": 0.0})
        self.assertEqual({axis: marked(self.app.tree(), axis) for axis in "yz"},
                         {"y": ["Positive Spin"], "z": ["No Spin"]}, "the other axes' marks")

        # File > About through the item's action: an alert with the text and
        # one button, "fine".
        self.app.do(a11y.menu_item_path("File", "About"), "Press")
        alert = e2e.wait_until(lambda: self.app.tree().find("alert"), "the alert in the accessibility tree")
        self.assertEqual(alert.name.strip(), "", "the alert's title is blank")
        self.assertEqual([n.name for n in alert.all("label")], [TEXT])
        buttons = alert.all("push button")
        self.assertEqual([b.name for b in buttons], ["fine"])
        self.assertIn("Press", buttons[0].actions)
        # "fine" pressed through its action closes it; the program goes on.
        self.app.do([("alert", alert.name), ("push button", "fine")], "Press")
        e2e.wait_until(lambda: self.app.tree().find("alert") is None, "the alert to leave the tree")
        self.assertTrue(self.program.alive(), "the program goes on after the alert")
        self.assertEqual([(c.role, c.name) for c in self.app.tree().children], [("frame", e2e.TITLE)])

        # Closing the window, as its close box asks the window manager to.
        e2e.run(["wmctrl", "-i", "-c", hex(self.program.window)])
        self.assert_exits_cleanly("the window closed")

    def test_quit_through_its_action(self):
        self.start()
        self.app.do(a11y.menu_item_path("File", "Quit"), "Press")
        self.assert_exits_cleanly("File > Quit pressed through AT-SPI")

    def test_user_bus_in_the_runtime_directory(self):
        # No address given: the bus is found at $XDG_RUNTIME_DIR/bus, as a
        # desktop's user bus is, and accessibility works through it as well.
        self.start(env={"DBUS_SESSION_BUS_ADDRESS": None, "XDG_RUNTIME_DIR": BUS.dir})
        self.assertEqual([(c.role, c.name) for c in self.app.tree().children], [("frame", e2e.TITLE)])
        self.app.do(a11y.menu_item_path("File", "Quit"), "Press")
        self.assert_exits_cleanly("File > Quit pressed through AT-SPI, bus found in the runtime directory")


if __name__ == "__main__":
    e2e.arguments()
    e2e.watchdog(100)
    unittest.main(verbosity=2)
