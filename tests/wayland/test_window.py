#!/usr/bin/env python3
"""The program on a Wayland session (headless sway with XWayland), started
with WAYLAND_DISPLAY and DISPLAY set: a native xdg-shell window whose app id
is the program's identity, drawn opaque (the view's clear grey is the
window's most common colour), the GL view below the menu bar; the picture
keeps its place and size in the view through resizes and output scales
(integer and fractional), which it only does when the GL viewport follows
the surface's size in device pixels.

At a scale factor far beyond what the output can show a window at, the
window and its GL surface are held to the output, in device pixels, from
the first frame: no buffers of the size the window asked for.

The GL tap says which frames have been drawn: the pictures are looked at
once the frames drawn show what was asked (no spin, a new size, a new
scale), not after a guessed while.

    test_window.py PATH-TO-gl-vo BUILD/packaging/share/applications PATH-TO-gl_tap-library
"""
import os
import re
import sys
import time

from harness import sway as S
from harness.sway import GL_CLEAR, Geometry, log, wait_until

# Rotation ▸ X, Y, Z Rotation ▸ No Spin: the menu paths that stop the grid.
STOP = [(1, (axis, 3), (0, 3)) for axis in range(3)]
# Frames in a row turned by the same angles, the newest two of them perhaps
# not yet on screen.
STILL_RUN = 4


def mean_shape(program, looks=12):
    """The cubes' shape in the view (the mean and spread of their pixels and
    the share they cover, as fractions of the view's size), averaged over
    `looks` frames. With nothing spinning it stays (the wave's leaps from
    frame to frame average out), and as fractions of the view it stays
    through any resize or scale, as long as the viewport is the whole
    surface in device pixels: the viewport maps the picture onto it."""
    samples = []
    for _ in range(looks):
        samples.append(S.shape(program.sway.screenshot(program.gl_area())))
        time.sleep(0.05)
    return tuple(sum(s[i] for s in samples) / looks for i in range(5))


def frames_drawn(watch, count, what):
    """Waits until `count` more frames are drawn than so far."""
    first = watch.frames()
    wait_until(lambda: watch.frames() >= first + count, f"{count} frames drawn {what}", timeout=10, interval=0.02)


def held_still(watch):
    """Waits until the frames drawn show no spin about any axis: the last
    STILL_RUN of them are all turned by the same angles. Frames are paced by
    the compositor (each is presented once the one before it has been
    shown), so by then the screen shows one of them too."""
    since = len(watch.gl.read())

    def still():
        frames = watch.gl.read()
        return len(frames) >= STILL_RUN and len(set(frames[-STILL_RUN:])) == 1
    wait_until(still, "the frames drawn to hold still", timeout=10, interval=0.02)
    frames = watch.gl.read()
    turned = sum(1 for a, b in zip(frames[since - 1:], frames[since:]) if a != b) if since else None
    log(f"frames that still turned after the menus closed: {turned}")


def check_same_picture(reference, now, what):
    worst = max(abs(a - b) for a, b in zip(reference, now))
    log(f"{what}: cubes' mean, spread, cover {tuple(round(v, 3) for v in now)} "
        f"(at start {tuple(round(v, 3) for v in reference)})")
    assert worst < 0.03, f"{what}: the picture moved in the view: {now} against {reference}"


def check_gl_area(program, what):
    """The GL view covers the window below the bar to its edges, the bar has
    none of it. Frames come on their own time (a resize's first buffer may
    still be on its way), so the picture is looked at until it holds."""
    problems = []

    height = program.bar_height()

    def holds():
        g = program.content()
        shot = program.sway.screenshot(g)
        ratio = shot.width / g.width
        bar = shot.crop(0, 0, shot.width, int(height * ratio) - 1)
        view = shot.crop(0, int(height * ratio) + 1, shot.width, shot.height - int(height * ratio) - 1)
        corners = [view.pixel(x, y) for x in (0, view.width - 1) for y in (0, view.height - 1)]
        if S.most_common_colour(bar) == GL_CLEAR:
            problems.append("the GL view covers the menu bar")
        elif S.most_common_colour(view) != GL_CLEAR:
            problems.append("the view is not mostly its clear grey")
        elif any(c == program.sway.background for c in corners):
            problems.append(f"the view leaves the desktop showing: {corners}")
        else:
            return True
        return False
    try:
        wait_until(holds, f"the view {what}", timeout=5, interval=0.1)
    except AssertionError:
        raise AssertionError(f"{what}: {problems[-1]}")


def draw_thread_ticks(pid):
    """The CPU the program's drawing thread has used, in clock ticks."""
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                if f.read().strip() != "drawThread":
                    continue
            with open(f"/proc/{pid}/task/{task}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            continue
    return 0


def huge_scale(exe):
    """QT_SCALE_FACTOR=42 on a 3840 x 2160 output, where the view below the
    menu bar can still be seen (so it draws): 411 x 411 asked for would be
    17262 pixels a side."""
    with S.Sway(xwayland=False, resolution=(3840, 2160)) as sway:
        huge_scale_in(sway, exe)


def huge_scale_in(sway, exe):
    program = S.Program(sway, exe, env={"QT_SCALE_FACTOR": "42"}, wait_for_window=False)
    try:
        ticks = os.sysconf("SC_CLK_TCK")

        def drawn():
            assert program.alive(), f"the program ended: {program.output()}"
            return draw_thread_ticks(program.pid) >= 2 * ticks
        # Two seconds of the drawing thread's CPU: a surface that kept a
        # buffer of the first size has filled gigabytes by then.
        wait_until(drawn, "the drawing thread at work", timeout=60, interval=0.1)
        node = wait_until(program.window, "the window in the tree")
        r = node["rect"]
        assert 0 < r["width"] <= 3840 and 0 < r["height"] <= 2160, f"the window is {r['width']} x {r['height']}"
        with open(f"/proc/{program.pid}/status") as f:
            peak = int(re.search(r"^VmHWM:\s*(\d+) kB", f.read(), re.M).group(1)) << 10
        log(f"at scale 42: window {r['width']} x {r['height']}, {peak >> 20} MiB resident at most")
        assert peak < 1 << 30, f"{peak >> 20} MiB resident at most"
    finally:
        program.stop()


def main(exe, applications, gl_tap):
    S.watchdog(240)
    expected_id = S.identity(applications)
    with S.Sway(xwayland=True) as sway:
        assert sway.display, "sway has no XWayland display"
        watch = S.Watch(sway, gl_tap)
        program = S.Program(sway, exe, env=watch.env)
        try:
            node = program.window()
            log(f"window: shell {node['shell']}, app id {node['app_id']}, {program.content()}")
            assert node["shell"] == "xdg_shell", f"not a native Wayland window: shell {node['shell']}"
            assert node["app_id"] == expected_id, f"app id {node['app_id']!r}, the desktop entry is {expected_id!r}"
            g = program.content()
            assert (g.width, g.height) == (411, 411), f"content {g}, expected 411 x 411"

            # Opaque: the grey, not the desktop or white through the view.
            # The window's first buffer may come before the view's first
            # frame (the toolkit's window colour), so the grey is waited for.
            colours = []

            def grey():
                colours.append(S.most_common_colour(sway.screenshot(g)))
                return colours[-1] == GL_CLEAR
            try:
                wait_until(grey, "the view's grey", timeout=10, interval=0.1)
            except AssertionError:
                raise AssertionError(f"the window's most common colour is {colours[-1]}, not the view's grey")
            check_gl_area(program, "at start")

            # A still picture to compare: no spin about any axis, once the
            # frames show it.
            for path in STOP:
                S.choose(program, path)
            held_still(watch)
            reference = mean_shape(program)

            for width, height in [(640, 500), (300, 450), (411, 411)]:
                sway.command(f"[pid={program.pid}] resize set width {width} px height {height} px")
                wait_until(lambda: (program.content().width, program.content().height) == (width, height),
                           f"the window at {width} x {height}")
                frames_drawn(watch, 3, f"at {width} x {height}")
                check_gl_area(program, f"at {width} x {height}")
                check_same_picture(reference, mean_shape(program), f"at {width} x {height}")

            # Small enough for the output at every scale (512 x 384 at 2).
            sway.command(f"[pid={program.pid}] resize set width 300 px height 250 px")
            for scale in ["2", "1.5", "1"]:
                sway.command(f"output HEADLESS-1 scale {scale}")
                sway.command(f"[pid={program.pid}] move position center")
                # Frames drawn after the change are presented once the
                # compositor has composed its output anew, at the new scale.
                frames_drawn(watch, 3, f"at scale {scale}")
                wait_until(program.gl_area_drawn, f"the view drawn at scale {scale}")
                check_gl_area(program, f"at scale {scale}")
                check_same_picture(reference, mean_shape(program), f"at scale {scale}")
            assert program.alive(), "the program ended"
        finally:
            program.stop()
    huge_scale(exe)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3])
