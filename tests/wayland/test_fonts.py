#!/usr/bin/env python3
# The menu bar in the fonts and sizes a desktop may give it (the table in
# harness/fonts.py: DejaVu Sans, Noto Sans and Cantarell, font DPI 96 and
# 192, scale 1 and 2), on native Wayland (sway): every title is in the bar,
# within its rows and above the GL view, none behind the toolkit's overflow
# button; a click on each opens its menu; the GL view fills the rest of the
# window and draws with a viewport of its size.
#   test_fonts.py PATH-TO-gl-vo PATH-TO-gl_tap-library
import os
import sys

sys.dont_write_bytecode = True  # no cache files in the source tree
from harness import fonts  # noqa: E402
from harness import sway as S  # noqa: E402
from harness.sway import e2e, log, wait_until  # noqa: E402

WIDTH = HEIGHT = 411  # the window as the frames count it
ITEMS = {"File": ["About", "Quit"], "Rotation": ["X Rotation", "Y Rotation", "Z Rotation"]}


def check(program, watch, what):
    tree = program.tree()
    ratio = program.ratio(tree)
    bar = tree.find("menu bar").extents
    frame = tree.find("frame").extents
    assert (frame.width, frame.height) == (WIDTH, HEIGHT), f"{what}: the window is {frame}"
    assert (bar.x - frame.x, bar.y - frame.y, bar.width) == (0, 0, WIDTH), f"{what}: the bar at {bar}"
    assert bar.height >= S.MENU_BAR_HEIGHT, f"{what}: the bar {bar.height} rows high"
    top = e2e.view_top(bar.height)
    titles = [c for c in tree.find("menu bar").children if c.role == "menu item"]
    assert [t.name for t in titles] == list(ITEMS), f"{what}: titles {titles}"
    for t in titles:
        g = t.extents
        assert (bar.x <= g.x and g.x + g.width <= bar.x + bar.width and bar.y <= g.y
                and g.y + g.height <= bar.y + min(bar.height, top)), \
            f"{what}: {t.name!r} at {g}, the bar at {bar}, the view from row {top}"
    view = tree.find("filler", e2e.VIEW_NAME).extents
    want = (0, top, WIDTH, HEIGHT - top)
    assert (view.x - frame.x, view.y - frame.y, view.width, view.height) == want, \
        f"{what}: the GL view at {view}, not {want}"
    size = (round(WIDTH * ratio), round((HEIGHT - top) * ratio))
    wait_until(lambda: watch.gl.viewport_drawn() == size, f"{what}: frames drawn with a {size} viewport")
    for index, t in enumerate(titles):
        menu = S.open_menu(program, index)
        labels = [label for label, _ in menu.items()]
        assert labels == ITEMS[t.name], f"{what}: {t.name!r} opened {labels}"
        S.close_menus(program)
    log(f"{what}: bar {bar.height} rows, {ratio} screen pixels a pixel: passed")


def main(exe, gl_tap):
    S.watchdog(1150)  # twelve starts; a sanitizer build is many times slower
    # Room for the window at scale 4 (font DPI 192 at scale 2).
    with S.Sway(xwayland=False, resolution=(1700, 1700)) as sway:
        failures = []
        for n, (family, dpi, scale) in enumerate(fonts.TRIED):
            what = f"{family} at {dpi} dpi, scale {scale}"
            missing = fonts.missing(family)
            if missing:
                failures.append(f"{what}: not installed (scripts/deps.sh installs it): {missing}")
                continue
            folder = os.path.join(sway.dir, f"fonts-{n}")
            os.makedirs(folder)
            os.chown(folder, sway.uid, sway.gid)
            config = fonts.write(folder, family, owner=(sway.uid, sway.gid))
            watch = S.Watch(sway, gl_tap)
            program = S.Program(sway, exe, env={**watch.env, "FONTCONFIG_FILE": config, "QT_FONT_DPI": str(dpi),
                                                "QT_SCALE_FACTOR": str(scale)})
            try:
                check(program, watch, what)
            except AssertionError as error:
                log(f"FAILED: {error}")
                failures.append(str(error))
            finally:
                program.stop()
        assert not failures, "\n".join(failures)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
