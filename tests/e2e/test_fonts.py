#!/usr/bin/env python3
# The menu bar in the fonts and sizes a desktop may give it (the table in
# harness/fonts.py: DejaVu Sans, Noto Sans and Cantarell, font DPI 96 and
# 192, scale 1 and 2), on X11: every title is in the bar, within its rows
# and above the GL view, none behind the toolkit's overflow button; a click
# on each opens its menu; the GL view fills the rest of the window and
# draws with a viewport of its size.
#   test_fonts.py PATH-TO-gl-vo PATH-TO-gl_tap-library
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
from harness import e2e  # noqa: E402
from harness import fonts  # noqa: E402

# The program's window: 411 x 411 as the frames count it, the bar's frame
# rows 0 to 20 and the view's 20 to 410.
WIDTH = HEIGHT = 411


class Fonts(unittest.TestCase):
    def test_every_title_in_the_bar(self):
        folder = tempfile.TemporaryDirectory(prefix="e2e-fonts-")
        self.addCleanup(folder.cleanup)
        for n, (family, dpi, scale) in enumerate(fonts.TRIED):
            with self.subTest(font=family, dpi=dpi, scale=scale):
                self.assertEqual(fonts.missing(family), [], "not installed (scripts/deps.sh installs it)")
                config = fonts.write(f"{folder.name}/{n}", family)
                program = e2e.Program(env={"FONTCONFIG_FILE": config, "QT_FONT_DPI": str(dpi),
                                           "QT_SCALE_FACTOR": str(scale)})
                try:
                    self.check(program, f"{family} at {dpi} dpi, scale {scale}")
                finally:
                    program.stop()

    def check(self, program, what):
        tree = program.accessible().tree()
        ratio = e2e.ratio(program, tree)
        e2e.log(f"{what}: {ratio} screen pixels a pixel")
        bar = tree.find("menu bar").extents
        frame = tree.find("frame").extents
        self.assertEqual((frame.width, frame.height), (WIDTH, HEIGHT), f"{what}: the window's size")
        self.assertEqual((bar.x - frame.x, bar.y - frame.y, bar.width), (0, 0, WIDTH),
                         f"{what}: the bar across the window's top")
        self.assertGreaterEqual(bar.height, e2e.MENU_BAR_HEIGHT, f"{what}: the bar at least its frame's height")
        top = e2e.view_top(bar.height)
        titles = [c for c in tree.find("menu bar").children if c.role == "menu item"]
        self.assertEqual([t.name for t in titles], ["File", "Rotation"])
        for t in titles:
            g = t.extents
            # Within the bar's rows and columns, above the view's first row.
            self.assertTrue(bar.x <= g.x and g.x + g.width <= bar.x + bar.width and bar.y <= g.y
                            and g.y + g.height <= bar.y + min(bar.height, top),
                            f"{what}: {t.name!r} at {g}, the bar at {bar}, the view from row {top}")
        # The GL view fills the window below the bar, and its frames are
        # drawn at its size.
        view = program.gl_view()
        content = program.content()
        want = e2e.Geometry(0, round(top * ratio), round(WIDTH * ratio), round((HEIGHT - top) * ratio))
        got = e2e.Geometry(view.x - content.x, view.y - content.y, view.width, view.height)
        self.assertEqual(got.tuple(), want.tuple(), f"{what}: the GL view in the window")
        e2e.wait_until(lambda: program.gl.viewport_drawn() == (want.width, want.height),
                       f"{what}: frames drawn with a {want.width} x {want.height} viewport")
        # A click on each title opens its menu: drawn, not behind the
        # overflow button.
        items = {"File": ["About", "Quit"], "Rotation": ["X Rotation", "Y Rotation", "Z Rotation"]}
        for index, t in enumerate(titles):
            menu = e2e.open_menu(program, index)
            self.assertEqual([label for label, _ in menu.items()], items[t.name], f"{what}: {t.name!r}'s menu")
            e2e.close_menus()


if __name__ == "__main__":
    e2e.arguments()
    e2e.watchdog(850)  # twelve starts; a sanitizer build is many times slower
    unittest.main(verbosity=2)
