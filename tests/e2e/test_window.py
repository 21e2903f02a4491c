#!/usr/bin/env python3
# The program's window from outside: its title, place and size, identity,
# threads and running animation; how its views follow a resize, on the
# window system and in the accessibility tree; and, at a fractional scale
# factor, the frames' viewport against the GL view's native window.
#   test_window.py PATH-TO-gl-vo PATH-TO-gl_tap-library
import sys
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
from harness import a11y  # noqa: E402
from harness import e2e  # noqa: E402


def setUpModule():
    global BUS
    BUS = a11y.Bus()


def tearDownModule():
    BUS.stop()


class Window(e2e.SharedRun):
    def test_title_place_size_and_identity(self):
        wid = self.program.window
        self.assertEqual(e2e.xprop(wid, "_NET_WM_NAME"), f'_NET_WM_NAME(UTF8_STRING) = "{e2e.TITLE}"')
        self.assertEqual(e2e.xprop(wid, "WM_CLASS"), f'WM_CLASS(STRING) = "gl-vo", "{e2e.IDENTITY}"')
        # What KDE's and GNOME's task managers match the window to its
        # desktop entry by: the entry's name, the identity.
        for prop in ("_KDE_NET_WM_DESKTOP_FILE", "_GTK_APPLICATION_ID"):
            self.assertEqual(e2e.xprop(wid, prop), f'{prop}(UTF8_STRING) = "{e2e.IDENTITY}"')
        hints = e2e.xprop(wid, "WM_NORMAL_HINTS")
        self.assertRegex(hints, r"location: 100, 100")
        self.assertRegex(hints, r"size: 411 by 411")
        g = self.program.content()
        self.assertEqual(g.tuple(), (100, 100, 411, 411), "content area on screen")
        # One window: no dialog or other top-level window of the program.
        top_level = [w for w in e2e.visible_windows()
                     if "_NET_WM_WINDOW_TYPE" in e2e.xprop(w, "_NET_WM_WINDOW_TYPE")
                     and "not found" not in e2e.xprop(w, "WM_STATE")]
        self.assertEqual(top_level, [wid])

    def test_threads(self):
        names = self.program.threads()
        for name in ("drawThread", "calcThread", "w>from Kestrova"):
            self.assertEqual(names.count(name), 1, f"one thread named {name!r} among {sorted(set(names))}")

    def test_animation_runs(self):
        gl = self.program.gl_area()
        first = e2e.screenshot(gl)
        e2e.wait_until(lambda: first.differing_pixels(e2e.screenshot(gl)) > 100, "the picture to change")


class Resize(e2e.SharedRun):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.app = a11y.Application(cls.program.pid)

    def resize(self, width, height):
        e2e.run(["xdotool", "windowsize", str(self.program.window), str(width), str(height)])
        e2e.wait_until(lambda: self.program.content().tuple()[2:] == (width, height),
                       f"the window to become {width}x{height}")

    def gl_child(self):
        _, children = e2e.tree(self.program.window)
        self.assertEqual(len(children), 1, f"one native child window (the GL view): {children}")
        return children[0][1]

    def test_views_follow_the_window(self):
        # The bar covers rows 0 to 20 (more where its font needs more), the
        # GL view from the bar's last row (or, under a bar that grew, the
        # row below it) to the bottom.
        bar = e2e.bar_height(self.program)
        self.assertGreaterEqual(bar, e2e.MENU_BAR_HEIGHT)
        bar_bottom = e2e.view_top(bar)
        # Wider and taller, narrower than the two menu titles, and back.
        for width, height in ((600, 500), (80, 200), (411, 411)):
            with self.subTest(size=f"{width}x{height}"):
                self.resize(width, height)
                # The GL view keeps all four distances to the window's edges.
                want = (0, bar_bottom, width, height - bar_bottom)
                e2e.wait_until(lambda: self.gl_child().tuple() == want, f"the GL view at {want}")
                # So do the views that assistive technology sees, relative
                # to the content area: the GL view and the menu bar.
                content = self.program.content()
                tree = self.app.tree()
                def relative(node):
                    g = node.extents
                    return (g.x - content.x, g.y - content.y, g.width, g.height)
                self.assertEqual(relative(tree.find("filler", e2e.VIEW_NAME)), want, "the GL view's extents")
                self.assertEqual(relative(tree.find("menu bar")), (0, 0, width, bar),
                                 "the menu bar's extents")
                self.assert_bar_spans(width, bar)

    def assert_bar_spans(self, width, bar):
        """The menu bar, `bar` rows high, as drawn, reaches the window's right edge."""
        g = self.program.content()
        e2e.move_pointer(g.x + g.width // 2, g.y + g.height - 5)
        shot = e2e.screenshot(e2e.Geometry(g.x, g.y, g.width, bar + 4))
        bar_colour = shot.pixel(1, bar // 2)
        self.assertNotEqual(bar_colour, e2e.GL_CLEAR)
        self.assertEqual(shot.pixel(width - 2, bar // 2), bar_colour, "bar colour at the right end")
        self.assertNotEqual(shot.pixel(width - 2, bar + 2), bar_colour, "the GL view below the bar")
        band = shot.crop(0, 3, width, bar - 6)
        titles = e2e.clusters(band.dark_columns(), gap=6)
        e2e.log(f"{width} px wide: dark runs in the menu bar {titles}")
        self.assertEqual(len(titles), 2, f"File and one more thing in the bar: {titles}")
        if width < 100:
            # Too narrow for both titles: a bar as wide as the window shows
            # File and, at its right end, the button for the titles that do not fit.
            first, last = titles[-1]
            self.assertGreaterEqual(first, width - 20, f"the overflow button at the right end: {titles}")
            self.assertLessEqual(last - first, 12, f"a small overflow button, not a clipped title: {titles}")


class FractionalScale(e2e.SharedRun):
    """At a scale factor of 1.5 a view's side of an odd number of the
    window's own units is a whole number and a half of device pixels; the
    window system is handed a whole number for the view's native window,
    and the frames are drawn with a viewport of exactly that size: a
    viewport a pixel short leaves a row and a column undrawn, one a pixel
    long draws past the edges."""

    @classmethod
    def setUpClass(cls):
        cls.program = e2e.Program(env={"QT_SCALE_FACTOR": "1.5"})

    def test_viewport_is_the_native_window(self):
        # At start the view is 411 x 391 in the window's units; resized to
        # 500 x 333 device pixels, the window's units make it 333 x 201.
        for size in (None, (500, 333)):
            with self.subTest(window=size or "at start"):
                if size is not None:
                    before = self.program.content().tuple()[2:]
                    e2e.run(["xdotool", "windowsize", str(self.program.window), str(size[0]), str(size[1])])
                    e2e.wait_until(lambda: self.program.content().tuple()[2:] != before,
                                   "the window to take its new size")
                seen = {}

                def agree():
                    _, children = e2e.tree(self.program.window)
                    self.assertEqual(len(children), 1, f"one native child window (the GL view): {children}")
                    seen["window"] = children[0][1].tuple()[2:]
                    seen["viewport"] = self.program.gl.viewport_drawn()
                    return seen["viewport"] == seen["window"]
                try:
                    e2e.wait_until(agree, "the frames drawn with the view's size as the viewport")
                except AssertionError:
                    pass
                e2e.log(f"window {self.program.content()}: the view's native window {seen['window']}, "
                        f"viewport {seen['viewport']}")
                self.assertEqual(seen["viewport"], seen["window"],
                                 "the viewport of the frames drawn against the view's native window")


if __name__ == "__main__":
    e2e.arguments()
    e2e.watchdog(100)
    unittest.main(verbosity=2)
