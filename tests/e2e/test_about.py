#!/usr/bin/env python3
# File > About end to end: the modal alert with its text and its one "fine"
# button, the animation going on behind it, and the ways to close it.
#   test_about.py PATH-TO-gl-vo PATH-TO-gl_tap-library
import sys
import time
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
from harness import a11y  # noqa: E402
from harness import e2e  # noqa: E402


def setUpModule():
    global BUS
    BUS = a11y.Bus()


def tearDownModule():
    BUS.stop()

TEXT = "Brought to you from Wystreth, the UK's Kestrova"
FILE_MENU, ABOUT, FILE_ITEMS = 0, 0, 2


def alert_window(program):
    """The program's open dialog window, if any."""
    for wid in e2e.visible_windows():
        if wid != program.window and "_NET_WM_WINDOW_TYPE_DIALOG" in e2e.xprop(wid, "_NET_WM_WINDOW_TYPE"):
            return wid
    return None


def differs(a, b, limit=24):
    return any(abs(p - q) > limit for p, q in zip(a, b))


def background(shot):
    counts = {}
    for i in range(0, len(shot.data), 3):
        colour = shot.data[i:i + 3]
        counts[colour] = counts.get(colour, 0) + 1
    return tuple(max(counts, key=counts.get))


def buttons(shot):
    """Bounding boxes (x0, y0, x1, y1) of the things drawn in the lower part of
    the alert, where its buttons are, in the picture's coordinates."""
    bg = background(shot)
    top = shot.height * 11 // 20
    band = shot.crop(2, top, shot.width - 4, shot.height - top - 2)
    columns = [x for x in range(band.width) if any(differs(band.pixel(x, y), bg) for y in range(band.height))]
    boxes = []
    for x0, x1 in e2e.clusters(columns, gap=6):
        rows = [y for y in range(band.height) if any(differs(band.pixel(x, y), bg) for x in range(x0, x1 + 1))]
        boxes.append((x0 + 2, rows[0] + top, x1 + 2, rows[-1] + top))
    return boxes


class About(unittest.TestCase):
    # A program of its own for each test: a failed one may leave the alert open.
    def setUp(self):
        self.program = e2e.Program()
        self.app = a11y.Application(self.program.pid)

    def tearDown(self):
        self.program.stop()

    def open_about(self):
        self.assertIsNone(alert_window(self.program), "no alert before File > About")
        menu = e2e.open_menu(self.program, FILE_MENU)
        e2e.choose(menu, ABOUT, FILE_ITEMS)
        wid = e2e.wait_until(lambda: alert_window(self.program), "the alert to open")
        return wid, e2e.wait_until(lambda: e2e.window_info(wid), "the alert's geometry")["geometry"]

    def assert_closes(self, wid):
        e2e.wait_until(lambda: alert_window(self.program) is None, "the alert to close")
        self.assertTrue(self.program.alive(), "the program goes on after the alert")
        # The window takes input again: its menus open.
        e2e.open_menu(self.program, FILE_MENU)
        e2e.close_menus()

    def test_alert_shows_text_and_one_button_and_fine_closes_it(self):
        wid, where = self.open_about()
        # What the window system shows of it.
        self.assertEqual(e2e.xprop(wid, "WM_NAME").split("=", 1)[1].strip().strip('"').strip(), "",
                         "the alert's title is blank")
        self.assertIn(f"window id # {hex(self.program.window)}", e2e.xprop(wid, "WM_TRANSIENT_FOR"))
        self.assertIn("_NET_WM_STATE_MODAL", e2e.xprop(wid, "_NET_WM_STATE"))
        # What it says, as assistive technology reads it.
        alert = self.app.tree().find("alert")
        self.assertIsNotNone(alert, "an alert in the accessibility tree")
        self.assertEqual((alert.name.strip(), [n.name for n in alert.all("label")],
                          [n.name for n in alert.all("push button")]), ("", [TEXT], ["fine"]))
        # An info alert: its icon is the information kind's.
        self.assertEqual([n.name for n in alert.all("image")], ["Information"], "the alert's icon")
        # As drawn: a line of text across the upper part, one button below.
        shot = e2e.settled_screenshot(where)
        upper = shot.crop(0, 0, shot.width, shot.height // 2)
        text = e2e.clusters(upper.dark_columns(), gap=12)
        self.assertGreater(text[-1][1] - text[0][0], shot.width // 2, f"text drawn across the alert: {text}")
        boxes = buttons(shot)
        e2e.log(f"alert at {where}: text columns {text[0][0]}..{text[-1][1]}, buttons {boxes}")
        self.assertEqual(len(boxes), 1, f"one button drawn, found {boxes}")
        x0, y0, x1, y1 = boxes[0]
        self.assertTrue(x1 - x0 > 30 and y1 - y0 > 12, f"a button-sized box: {boxes[0]}")

        # The animation goes on meanwhile, at the same spins: the frames
        # drawn, and the view as seen outside the alert.
        since = len(self.program.frames())
        gl = self.program.gl_area()
        first = e2e.screenshot(gl)
        outside = [(x, y) for y in range(0, gl.height, 2) for x in range(0, gl.width, 2)
                   if not (where.x - 8 <= gl.x + x < where.x + where.width + 8
                           and where.y - 30 <= gl.y + y < where.y + where.height + 8)]

        def changed_outside():
            second = e2e.screenshot(gl)
            return sum(1 for x, y in outside if first.pixel(x, y) != second.pixel(x, y))

        time.sleep(0.3)
        changed = changed_outside()
        if changed <= 50:  # a slow (sanitizer) build may not have drawn a frame yet
            changed = e2e.wait_until(lambda: (lambda n: n if n > 50 else 0)(changed_outside()),
                                     "the cubes to move", timeout=5)
        e2e.log(f"{changed} of {len(outside)} sampled pixels outside the alert changed")
        self.assertGreater(changed, 50, "the cubes keep moving while the alert is open")
        spins = e2e.wait_until(lambda: self.program.spins(since), "frames drawn with the alert open")
        self.assertEqual(spins, {"x": 1.0, "y": 1.0, "z": 0.0})
        self.assertIsNotNone(alert_window(self.program), "the alert still open")

        e2e.click(where.x + (x0 + x1) // 2, where.y + (y0 + y1) // 2)
        self.assert_closes(wid)

    def test_close_request_for_the_window_under_the_alert_is_refused(self):
        wid, _ = self.open_about()
        since = len(self.program.frames())
        e2e.run(["wmctrl", "-i", "-c", hex(self.program.window)])
        # Frames go on being drawn with the alert open: the threads were
        # not stopped, and the program did not end.
        e2e.wait_until(lambda: not self.program.alive() or len(self.program.frames()) > since + 30,
                       "frames after the close request")
        self.assertTrue(self.program.alive(), "the program ended when its window was asked to close")
        self.assertEqual(alert_window(self.program), wid, "the alert stays open")
        e2e.run(["xdotool", "windowactivate", "--sync", str(wid)], check=False)
        e2e.key("Return")
        self.assert_closes(wid)
        # Without the alert the same request closes the window.
        e2e.run(["wmctrl", "-i", "-c", hex(self.program.window)])
        self.assertEqual(self.program.wait_exit(5), 0)
        self.assertEqual(self.program.output(), ("", ""))

    def test_alert_is_modal_and_closes_with_return_or_escape(self):
        for keys in ("Return", "Escape"):
            with self.subTest(keys=keys):
                wid, _ = self.open_about()
                # The main window takes no input while the alert is open: its
                # menu does not open when clicked.
                e2e.click(*e2e.menu_titles(self.program)[FILE_MENU])
                time.sleep(0.7)
                self.assertEqual(e2e.popups(), {}, "a menu opened behind the modal alert")
                self.assertIsNotNone(alert_window(self.program))
                e2e.run(["xdotool", "windowactivate", "--sync", str(wid)], check=False)
                e2e.key(keys)
                self.assert_closes(wid)


if __name__ == "__main__":
    e2e.arguments()
    e2e.watchdog(100)
    unittest.main(verbosity=2)
