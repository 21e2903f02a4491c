#!/usr/bin/env python3
"""Resizes as fast as sway makes them, as a native Wayland client and
through XWayland, with the program held to one core: one sway command with
many sizes, many commands with no pause, a grow and a shrink in a row.
After the last size the frames are drawn with a viewport of exactly the
window's content area below the menu bar (the glViewport calls, logged by
the GL tap: the view's surface size as the program has it),
and the view's far corner shows the GL drawing, not the window's background
or the desktop. And the output changing size while the program runs: the
window is held to the output as it is now.

    test_resize.py PATH-TO-gl-vo PATH-TO-gl_tap-library PATH-TO-wl_requests-library
"""
import sys
import time

from harness import resize as R
from harness import sway as S
from harness.sway import Geometry, log, wait_until

WINDOW_COLOUR = (239, 239, 239)  # the toolkit's window background

PLATFORMS = [
    ("native Wayland", {}),
    ("XWayland", {"QT_QPA_PLATFORM": "xcb"}),
]


# Each ends with the window moved to the output's top left corner, where
# every size in the table is wholly on the output (a floating window that
# sway resizes keeps its centre, and would wander off it).
def one_command(program, sizes):
    target = f"[con_id={program.node['id']}]"
    program.sway.command("; ".join([f"{target} resize set width {w} px height {h} px" for w, h in sizes]
                                   + [f"{target} move position 0 0"]))


def commands(program, sizes):
    target = f"[con_id={program.node['id']}]"
    for w, h in sizes:
        program.sway.command(f"{target} resize set width {w} px height {h} px")
    program.sway.command(f"{target} move position 0 0")


# (name, rounds, sizes of a round, how they are asked for): the bursts the
# X11 test asks for too, within the 1024 x 768 output.
CASES = [(name, 8, sizes, how)
         for name, sizes, how in R.bursts((800, 700), [(" in one command", one_command),
                                                       (", one command each", commands)])]


def settle(program):
    """The window's size once sway and the program agree on it (the size
    sway gives it is the one the program drew last) and it holds for a
    moment, with the window at the output's top left corner. Sway takes a
    size that a slow program commits late, after a later one was asked
    for, as the window's new size: that one is then the last size."""
    node = program.node

    def agreed():
        def look():
            n = program.window()
            return (n["rect"]["x"], n["rect"]["y"], n["rect"]["width"], n["rect"]["height"],
                    n["window_rect"]["width"], n["window_rect"]["height"])
        first = look()
        time.sleep(0.3)
        return first if look() == first and first[2:4] == first[4:6] else None
    while True:
        x, y, width, height, _, _ = wait_until(agreed, "the window's size to settle", timeout=10)
        if (x, y) == (0, 0):
            return width, height
        program.sway.command(f"[con_id={node['id']}] move position 0 0")


def settled(program, watch, want, bar):
    """The viewport of the frames drawn and the view's far corner once the
    window is `want`, as soon as both are right, or as they still are after
    a generous wait (a stale size stays). The GL view starts in row `bar`,
    the menu bar's last."""
    width, height = want
    seen = {}

    def right():
        seen["viewport"] = watch.gl.viewport_drawn()
        g = program.content()
        seen["corner"] = program.sway.screenshot(Geometry(g.x + width - 2, g.y + height - 2, 1, 1)).pixel(0, 0)
        return seen["viewport"] == (width, height - bar) and seen["corner"] not in (WINDOW_COLOUR,
                                                                                    program.sway.background)
    try:
        wait_until(right, f"the view at {width}x{height}", timeout=3, interval=0.1)
    except AssertionError:
        pass
    return seen


def run(sway, exe, watch, env, name):
    program = S.Program(sway, exe, env={**watch.env, **env})
    failures = []
    try:
        # The GL view starts in the bar's last row.
        bar = program.bar_height() - 1
        assert bar >= S.MENU_BAR_HEIGHT - 1, f"a menu bar {bar + 1} rows high"
        core = R.pin_to_one_core(program.pid)
        for case, rounds, sizes, how in CASES:
            wrong = late = 0
            for round_ in range(rounds):
                chosen = sizes(round_)
                how(program, chosen)
                want = settle(program)
                if want != chosen[-1]:
                    late += 1
                seen = settled(program, watch, want, bar)
                if seen["viewport"] != (want[0], want[1] - bar) or seen["corner"] in (WINDOW_COLOUR, sway.background):
                    wrong += 1
                    log(f"{name}, {case}, round {round_}: window {want[0]}x{want[1]}: viewport {seen['viewport']} "
                        f"(want {(want[0], want[1] - bar)}), far corner {seen['corner']}")
            log(f"{name}, {case}: {rounds - wrong} of {rounds} rounds right (program on core {core}); "
                f"the window ended at another size than the last asked for in {late}")
            if wrong:
                failures.append(f"{name}, {case}: wrong in {wrong} of {rounds} rounds")
        assert program.alive(), "the program ended"
    finally:
        program.stop()
    return failures


def output_to(width, height):
    def step(program, asked, output):
        program.sway.command(f"output HEADLESS-1 resolution {width}x{height}")
        wait_until(lambda: program.sway.layout_size() == (width, height), f"the output at {width}x{height}")
        return asked, (width, height)
    return step


def resize_to(width, height):
    def step(program, asked, output):
        target = f"[con_id={program.node['id']}]"
        program.sway.command(f"{target} resize set width {width} px height {height} px; {target} move position 0 0")
        return (width, height), output
    return step


# The output changes while the program runs: (case, steps). After each the
# window is the size last asked for held to the output as it is now (a
# window larger than a new output is made smaller), and its frames are
# drawn with a viewport of its content below the menu bar.
OUTPUT_CHANGES = [
    ("the output grows, then the window is made larger than the old one", [output_to(1600, 1000),
                                                                          resize_to(1400, 900)]),
    ("the output shrinks under the window, which is then resized past it", [resize_to(1000, 700),
                                                                           output_to(800, 600),
                                                                           resize_to(1400, 900)]),
]


def follows_output(sway, exe, watch, env, name):
    failures = []
    for case, steps in OUTPUT_CHANGES:
        program = S.Program(sway, exe, env={**watch.env, **env})
        try:
            # The GL view starts in the bar's last row.
            bar = program.bar_height() - 1
            asked, output = (411, 411), (1024, 768)
            for step in steps:
                asked, output = step(program, asked, output)
                want = (min(asked[0], output[0]), min(asked[1], output[1]))
                got = {}

                def held():
                    n = program.window()
                    got["window"] = (n["rect"]["width"], n["rect"]["height"])
                    got["viewport"] = watch.gl.viewport_drawn()
                    return got["window"] == want and got["viewport"] == (want[0], want[1] - bar)
                try:
                    wait_until(held, f"the window at {want}", timeout=10, interval=0.1)
                except AssertionError:
                    failures.append(f"{name}, {case}: on a {output} output the window is {got['window']} (want "
                                    f"{want}), viewport {got['viewport']}")
                    break
            assert program.alive(), "the program ended"
        finally:
            program.stop()
            sway.command("output HEADLESS-1 resolution 1024x768")
            wait_until(lambda: sway.layout_size() == (1024, 768), "the output back at 1024x768")
    return failures


def main(exe, gl_tap, _wl_requests):
    S.watchdog(500)
    failures = []
    with S.Sway(xwayland=True) as sway:
        for name, env in PLATFORMS:
            failures += run(sway, exe, S.Watch(sway, gl_tap), env, name)
            failures += follows_output(sway, exe, S.Watch(sway, gl_tap), env, name)
    assert not failures, "; ".join(failures)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3])
