#!/usr/bin/env python3
"""Input on a Wayland session (headless sway, the program a native client):
menu clicks and the six shortcuts change the spins, watched in the pixels
(with no spin the cubes' shape stays within the wave's small sway; a
spinning axis turns the grid and its shape changes a lot) and in the radio
marks the
Rotation submenus draw; File ▸ About opens a modal alert while the
animation goes on behind it, and Return or Escape closes it.

How long a turn is given to show is counted in the frames drawn, which
the GL tap logs; the frames' angles also tell the spins each choice sets.

    test_input.py PATH-TO-gl-vo BUILD/packaging/share/applications PATH-TO-gl_tap-library
"""
import math
import sys
import time

from harness import sway as S
from harness.sway import e2e
from harness.sway import Geometry, log, wait_until

ROWS = 3  # every Rotation submenu: No Spin, Positive Spin, Negative Spin
NO_SPIN, POSITIVE, NEGATIVE = 0, 1, 2
# The wave alone moves the cubes' shape by less than STILL (0.003 to 0.05
# here, up to 0.066 in a sanitizer build on a loaded machine, whose few
# frames a second average the wave's leaps out less). A spin of 2 degrees a
# frame swings its measures through more than MOVING: 0.2 to 0.4 over a
# whole turn about any axis, once the grid stands where a turn about X
# shows (see x_swing); a turn is given time to show its whole swing.
STILL, MOVING = 0.08, 0.09
WHOLE_TURN = 180  # frames
LOOKS_PER_TURN = 8
SHORTCUTS = [
    # (wtype arguments, axis, item it chooses)
    (["-M", "alt", "x", "-m", "alt"], 0, POSITIVE),
    (["-M", "ctrl", "x", "-m", "ctrl"], 0, NEGATIVE),
    (["-M", "alt", "y", "-m", "alt"], 1, POSITIVE),
    (["-M", "ctrl", "y", "-m", "ctrl"], 1, NEGATIVE),
    (["-M", "alt", "z", "-m", "alt"], 2, POSITIVE),
    (["-M", "ctrl", "z", "-m", "ctrl"], 2, NEGATIVE),
]
AXES = "XYZ"
SPIN = {NO_SPIN: 0.0, POSITIVE: 1.0, NEGATIVE: -1.0}

# Where the grid turns. The frame turns the scene about X last, about the
# view's horizontal axis, and the grid about its point (6, 6, 6); the grid's
# middle is at (11.9, 5.9, 2.9) (cubes of side 1 at 1.2 times their indices,
# 20 x 10 x 5 of them; the wave lifts rows as much as it lowers them), 6.7
# from that point. A turn about X moves the middle round a circle as far
# from the horizontal axis as the middle is: with no turn about Z, that is
# sqrt(dy^2 + (dz cos y - dx sin y)^2) for the Y angle y, the offset (dx,
# dy, dz) = (5.9, -0.1, -3.1). At the two Y angles where the middle lies on
# the axis (about 152 and 332 degrees) the grid rolls about its own long
# side in place, and all a turn about X changes in the picture is a little
# of the cubes' cover (0.07 to 0.11). Stood where the middle is at least
# X_SWING away, a turn about X swings the middle's height through a fifth of
# the view (30 units high) or more.
MIDDLE_OFFSET = (11.9 - 6, 5.9 - 6, 2.9 - 6)
X_SWING = 4.0


def on_axis_y():
    """The Y angle (in degrees, below 180) at which a turn about X rolls the
    grid in place; 180 degrees on, it does again."""
    dx, _, dz = MIDDLE_OFFSET
    return math.degrees(math.atan2(dz, dx)) % 180


# Where Y's No Spin is clicked: that many degrees past on_axis_y, on a
# positive spin. The middle then stands 0.87 to 0.98 of its 6.7 from the
# axis, and the click may land up to 63 degrees (31 frames) late before it
# falls below X_SWING (it lands within a frame or two here).
AIM = (60, 80)


def x_swing(y_angle):
    """How far from the view's horizontal axis the grid's middle stands, in
    the scene's units, at Y angle `y_angle` (in degrees) and none about Z:
    the radius of its circle in a turn about X."""
    dx, dy, dz = MIDDLE_OFFSET
    a = math.radians(y_angle)
    return math.hypot(dy, dz * math.cos(a) - dx * math.sin(a))


def wait_for_spins(watch, since, spins, what):
    """Waits until the frames drawn after frame `since` turn by `spins`, the
    spin about X, Y and Z; fails with the last ones seen."""
    want, got = dict(zip("xyz", spins)), [None]

    def turning():
        got[0] = e2e.spins_of(watch.gl.read()[since:])
        return got[0] == want
    try:
        wait_until(turning, f"{what}: frames with spins {want}", timeout=10, interval=0.02)
    except AssertionError:
        raise AssertionError(f"{what}: the frames drawn turn by {got[0]}, not {want}") from None


def motion(program):
    """How far the cubes moved in about two seconds: the range of a running
    mean (over four frames) of each measure of their shape, the largest of
    them. The wave lifts and lowers single rows with a phase that leaps from
    frame to frame: on measures over all the cubes, and over several frames,
    it hardly shows, while a turn of the grid about any axis moves their
    mean or changes their spread. (Slow builds draw fewer frames a second:
    they look for longer.)"""
    looks, run = int(24 * e2e.SLOW), 4
    samples = []
    for _ in range(looks):
        samples.append(S.shape(program.sway.screenshot(program.gl_area())))
        time.sleep(0.05)
    spans = []
    for i in range(5):
        means = [sum(s[i] for s in samples[j:j + run]) / run for j in range(looks - run + 1)]
        spans.append(max(means) - min(means))
    return max(spans)


def check_still(program, what):
    m = motion(program)
    log(f"{what}: the cubes' shape moves by {m:.3f}")
    assert m < STILL, f"{what}: the grid still turns (its shape moves by {m:.3f})"


def shape_now(program, run=4):
    """The cubes' shape now, a mean over `run` looks (as motion's)."""
    samples = []
    for _ in range(run):
        samples.append(S.shape(program.sway.screenshot(program.gl_area())))
        time.sleep(0.05)
    return tuple(sum(s[i] for s in samples) / run for i in range(5))


def check_turning(program, watch, what):
    # A spin swings the measures of the cubes' shape through their whole
    # range as the grid turns, from wherever the turn was first seen; the
    # range seen since the key grows until it shows. A whole turn (180
    # frames of 2 degrees, counted by the GL tap) shows all of it, however
    # few frames a second a slow build on a busy machine draws.
    shapes = []
    spans = [0.0]
    since = watch.frames()

    def moved():
        # Looks spread over a whole turn: the frames since the first look
        # make one, and enough looks were taken on the way.
        turned = watch.frames() - since >= WHOLE_TURN and len(shapes) >= LOOKS_PER_TURN
        shapes.append(shape_now(program))
        spans.append(max(max(s[i] for s in shapes) - min(s[i] for s in shapes) for i in range(5)))
        if spans[-1] <= MOVING and turned:
            raise AssertionError(f"{what}: the grid does not turn (its shape moved by {spans[-1]:.3f} at most "
                                 f"in {WHOLE_TURN} frames)")
        return spans[-1] > MOVING
    wait_until(moved, f"{what}: the grid to turn", timeout=120, interval=0)
    log(f"{what}: the cubes' shape moved by {spans[-1]:.3f} in {watch.frames() - since} frames")


def marks(program, axis):
    """The rows marked in the Rotation submenu of `axis`, as drawn."""
    sway = program.sway
    sub = S.open_submenu(S.open_menu(program, 1), axis, 3)
    items = sub.items()
    assert len(items) == ROWS, f"the submenu's items: {items}"
    sway.move(0, 0)
    # The items' extents, in a picture of the part of the screen they cover.
    left, top = min(g.x for _, g in items), min(g.y for _, g in items)
    right, bottom = max(g.x + g.width for _, g in items), max(g.y + g.height for _, g in items)
    shot = sway.screenshot(Geometry(left, top, right - left, bottom - top))
    rows = e2e.marked_rows(shot, [Geometry(g.x - left, g.y - top, g.width, g.height) for _, g in items])
    close_menus(program)
    return rows


close_menus = S.close_menus


def stop_all(program, watch):
    for axis in range(3):
        S.choose(program, (1, (axis, 3), (NO_SPIN, ROWS)))
    wait_for_spins(watch, watch.frames(), (0.0, 0.0, 0.0), "No Spin about every axis")


def stand_for_x(program, watch):
    """Stands the grid, held still, where a turn about X swings its middle
    up and down (x_swing at least X_SWING): if it is not, turns it about Y
    with the menu's Y Rotation ▸ No Spin open, and clicks that once the
    frames show the grid at AIM. The click lands a few frames later; the
    frames tell where the grid stopped."""
    angle, tries = watch.gl.read()[-1][1], 0
    while x_swing(angle) < X_SWING:
        assert tries < 3, f"the grid did not stop where a turn about X shows (Y at {angle} degrees)"
        tries += 1
        program.sway.keys("-M", "alt", "y", "-m", "alt")
        sub = S.open_submenu(S.open_menu(program, 1), 1, 3)
        point = S.row_centre(sub, NO_SPIN, ROWS)
        since = watch.frames()

        def at_aim():
            frames = watch.gl.read()
            return len(frames) > since and AIM[0] <= (frames[-1][1] - on_axis_y()) % 180 <= AIM[1]
        wait_until(at_aim, "the grid to turn about Y", timeout=30, interval=0.005)
        program.sway.click(*point)
        program.sway.move(0, 0)
        wait_until(lambda: S.white_box(program.sway, min_y=sub.below) is None, "the menus to close")
        wait_for_spins(watch, watch.frames(), (0.0, 0.0, 0.0), "Y Rotation ▸ No Spin")
        angle = watch.gl.read()[-1][1]
    log(f"an X turn from Y at {angle} degrees moves the grid's middle round a circle of {x_swing(angle):.1f}")


def check_shortcuts(program, watch):
    stop_all(program, watch)
    check_still(program, "no spin about any axis (chosen in the menus)")
    for axis in range(3):
        assert marks(program, axis) == [NO_SPIN], f"{AXES[axis]}: 'No Spin' is not the marked item"
    stand_for_x(program, watch)
    for keys, axis, item in SHORTCUTS:
        what = f"{' '.join(keys)}"
        since = watch.frames()
        program.sway.keys(*keys)
        wait_for_spins(watch, since, tuple(SPIN[item] if n == axis else 0.0 for n in range(3)), what)
        assert marks(program, axis) == [item], f"{what}: not the one item marked in {AXES[axis]} Rotation"
        check_turning(program, watch, what)
        for other in set(range(3)) - {axis}:
            assert marks(program, other) == [NO_SPIN], f"{what}: changed the marks of {AXES[other]} Rotation"
        since = watch.frames()
        S.choose(program, (1, (axis, 3), (NO_SPIN, ROWS)))
        wait_for_spins(watch, since, (0.0, 0.0, 0.0), f"{AXES[axis]} Rotation ▸ No Spin after {what}")
        check_still(program, f"{AXES[axis]} Rotation ▸ No Spin after {what}")


def alert_windows(program):
    return [n for n in program.windows() if n.get("name") != S.TITLE and n.get("visible")]


def open_about(program):
    S.choose(program, (0, (0, 2)))  # File ▸ About
    return wait_until(lambda: alert_windows(program), "the About alert")[0]


def check_about(program):
    sway = program.sway
    below_bar = S.below_bar(program)
    alert = open_about(program)
    log(f"alert: {alert['shell']}, title {alert.get('name')!r}, {alert['rect']}")
    assert alert["shell"] == "xdg_shell", f"the alert is not a native window: {alert['shell']}"
    assert (alert.get("name") or "").strip() == "", f"the alert has a title: {alert.get('name')!r}"
    assert alert.get("focused"), "the alert does not have the keyboard"

    # The animation goes on behind it: the wave moves the pixels.
    area = program.gl_area()
    first = sway.screenshot(area)
    wait_until(lambda: sway.screenshot(area).data != first.data, "the view to draw behind the alert")

    # Return presses its one button.
    sway.keys("-k", "Return")
    wait_until(lambda: not alert_windows(program), "the alert to close on Return")

    # Modal: a click on the main window's File title opens nothing.
    alert = open_about(program)
    sway.click(*S.menu_titles(program)[0])
    sway.move(0, 0)
    time.sleep(0.5)
    assert S.white_box(sway, min_y=below_bar) is None, "the main window took a click while the alert was open"
    assert alert_windows(program), "the alert closed on a click on the main window"
    # Back to the alert (the click gave sway's focus to the main window), as
    # a user would; Escape closes it too.
    sway.command(f"[con_id={alert['id']}] focus")
    sway.keys("-k", "Escape")
    wait_until(lambda: not alert_windows(program), "the alert to close on Escape")

    # And the main window takes input again.
    S.open_menu(program, 0)
    close_menus(program)


def main(exe, gl_tap):
    # Against a hang only: a run on a machine loaded beyond its cores took
    # 230 s; CTest ends the test at 600.
    S.watchdog(540)
    with S.Sway(xwayland=True) as sway:
        watch = S.Watch(sway, gl_tap)
        program = S.Program(sway, exe, env=watch.env)
        try:
            assert program.window()["shell"] == "xdg_shell"
            check_about(program)
            check_turning(program, watch, "at start (X and Y spin)")
            check_shortcuts(program, watch)
            assert program.alive(), "the program ended"
        finally:
            program.stop()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[3])  # (the second argument, the desktop entries, is not needed)
