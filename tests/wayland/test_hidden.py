#!/usr/bin/env python3
"""On a Wayland compositor the program's frames follow the compositor: a
window the compositor does not show (sway's scratchpad, another workspace:
no frame callbacks come) presents no frame and draws none; shown again, its
frames come again and the animation goes on from where it stood; hidden,
SIGTERM, SIGINT and the compositor's close end it with status 0 and no
output. While shown, it presents a frame only once the compositor has
answered the frame callback of the one before it: counted in the protocol
log (WAYLAND_DEBUG), it presents at most one frame more than the callbacks
it got (and one for a wait that ran out), on an output slowed to 20 Hz.

Frames are counted from outside: the GL tap logs every buffer
swap and every frame's angles.

    test_hidden.py PATH-TO-gl-vo DESKTOP-ENTRIES PATH-TO-gl_tap-library
"""
import os
import re
import signal
import sys
import time

from harness import sway as S
from harness.sway import e2e, log, wait_until

# A hidden program is quiet once no frame has come for this long (frames go
# on until the toolkit has given up waiting for frame callbacks).
QUIET = 0.5
# How long a quiet program is watched to draw nothing.
WATCH = 2.0
# The slowed output's refresh rate, and how long frames are counted on it.
SLOW_REFRESH = 20
COUNTED = 3.0


class Run:
    """The program in `sway` with the interposer preloaded, logging its
    swaps and its frames' angles into files of its own."""
    count = 0

    def __init__(self, sway, exe, interposer, env=None):
        Run.count += 1
        paths = {}
        for name in ("swaps", "angles"):
            # Made here, for the user the program runs as.
            paths[name] = os.path.join(sway.dir, f"{name}-{Run.count}")
            open(paths[name], "w").close()
            os.chown(paths[name], sway.uid, sway.gid)
        preload = ":".join(p for p in (os.environ.get("LD_PRELOAD"), interposer) if p)
        self.program = S.Program(sway, exe, env=dict(env or {}, LD_PRELOAD=preload, GL_SWAPS_LOG=paths["swaps"],
                                                     GL_ANGLES_LOG=paths["angles"]))
        self.swap_log = e2e.GlSwaps(paths["swaps"])
        self.angle_log = e2e.GlAngles(paths["angles"])
        wait_until(lambda: len(self.swaps()) >= 3, "the first frames", timeout=10)

    def swaps(self):
        return self.swap_log.read()

    def frames(self):
        return self.angle_log.read()

    def visible(self):
        return self.program.window()["visible"]

    def wait_quiet(self):
        """Waits until no frame has been presented for QUIET seconds; the
        number of swaps and of frames drawn then."""
        def quiet():
            swaps = self.swaps()
            return time.monotonic() - swaps[-1] > QUIET * e2e.SLOW
        wait_until(quiet, "the frames to stop while the window is hidden", timeout=10)
        return len(self.swaps()), len(self.frames())


def to_scratchpad(run):
    run.program.sway.command(f"[pid={run.program.pid}] move scratchpad")
    wait_until(lambda: not run.visible(), "the window hidden in the scratchpad")


def from_scratchpad(run):
    run.program.sway.command(f"[pid={run.program.pid}] scratchpad show")
    wait_until(run.visible, "the window shown from the scratchpad")


def other_workspace(run):
    run.program.sway.command("workspace 2")
    wait_until(lambda: not run.visible(), "the window hidden on its workspace")


def first_workspace(run):
    run.program.sway.command("workspace 1")
    wait_until(run.visible, "the window shown on its workspace")


HIDINGS = [
    # (name, hide, show)
    ("in the scratchpad", to_scratchpad, from_scratchpad),
    ("on another workspace", other_workspace, first_workspace),
]

ROADS = [
    # (name, how)
    ("SIGTERM", lambda p: p.signal(signal.SIGTERM)),
    ("SIGINT", lambda p: p.signal(signal.SIGINT)),
    ("close (the compositor asks)", lambda p: p.sway.command(f"[pid={p.pid}] kill")),
]


def hidden_and_shown(sway, exe, interposer, failures):
    for name, hide, show in HIDINGS:
        run = Run(sway, exe, interposer)
        try:
            hide(run)
            swaps, frames = run.wait_quiet()
            time.sleep(WATCH)
            if len(run.swaps()) != swaps or len(run.frames()) != frames:
                failures.append(f"{name}: {len(run.swaps()) - swaps} frames presented and "
                                f"{len(run.frames()) - frames} drawn while hidden")
            show(run)
            wait_until(lambda: len(run.swaps()) >= swaps + 3, f"{name}: frames again once shown", timeout=10)
            # Hidden frames were not drawn: every frame, also the first after
            # the window came back, turns the grid one step on from the one
            # before it (2 degrees about X and Y).
            drawn = run.frames()
            for before, after in zip(drawn, drawn[1:]):
                spins = tuple(e2e.spin_between(a, b) for a, b in zip(before, after))
                if spins != (1.0, 1.0, 0.0):
                    failures.append(f"{name}: frame {after} does not follow {before}")
                    break
            log(f"{name}: {len(run.swaps())} frames presented, none while hidden")
        finally:
            run.program.stop()


def roads_while_hidden(sway, exe, interposer, failures):
    for name, how in ROADS:
        run = Run(sway, exe, interposer)
        program = run.program
        try:
            to_scratchpad(run)
            run.wait_quiet()
            started = time.monotonic()
            how(program)
            status = program.wait_exit(10)
            log(f"{name}, hidden: status {status} after {(time.monotonic() - started) * 1000:.0f} ms")
            wrong = S.quiet_end(program, status, f"{name}, hidden")
            if wrong:
                failures.append(wrong)
        finally:
            program.stop()


def frames_follow_callbacks(exe, interposer, failures):
    """Counts, in the client's protocol log, the buffers the program attaches
    to its GL surface (one a frame presented) and the frame callbacks that
    surface gets done."""
    with S.Sway(xwayland=False) as sway:
        sway.command(f"output HEADLESS-1 mode --custom 1024x768@{SLOW_REFRESH}Hz")
        run = Run(sway, exe, interposer, env={"WAYLAND_DEBUG": "1"})
        program = run.program
        try:
            # Counted from here, the window shown for a while: the frames
            # drawn before it was first shown had no callbacks to wait for.
            time.sleep(0.5)
            counted_from = len(program.output()[1].splitlines())
            time.sleep(COUNTED)
            counted_to = len(program.output()[1].splitlines())
            program.signal(signal.SIGTERM)
            status = program.wait_exit(10)
            if status != 0:
                failures.append(f"counted run: status {status}")
            log_lines = program.output()[1].splitlines()
        finally:
            program.stop()
    gl_surface = None
    callbacks = set()  # the GL surface's frame callbacks not done yet
    attached = done = 0
    for index, line in enumerate(log_lines[:counted_to]):
        counting = index >= counted_from
        m = re.search(r"-> wl_subcompositor@\d+\.get_subsurface\(new id wl_subsurface@\d+, wl_surface@(\d+),", line)
        if m:
            gl_surface = m.group(1)
            continue
        if gl_surface is None:
            continue
        m = re.search(rf"-> wl_surface@{gl_surface}\.frame\(new id wl_callback@(\d+)\)", line)
        if m:
            callbacks.add(m.group(1))
        elif re.search(rf"-> wl_surface@{gl_surface}\.attach\(wl_buffer@", line):
            attached += counting
        else:
            m = re.search(r"\] wl_callback@(\d+)\.done\(", line)
            if m and m.group(1) in callbacks:
                callbacks.discard(m.group(1))
                done += counting
    log(f"at {SLOW_REFRESH} Hz, over {COUNTED} s: {attached} frames presented, {done} frame callbacks done")
    if gl_surface is None:
        failures.append("no GL subsurface in the protocol log")
    elif attached < 5:
        failures.append(f"only {attached} frames presented in {COUNTED} s")
    elif attached > done + 2:
        # Each frame waits for the callback of the one before it: the last
        # one counted may still wait for its own, and a main thread held up
        # for longer than the wait's bound lets one more through.
        failures.append(f"{attached} frames presented for {done} frame callbacks: "
                        f"the frames do not follow the compositor")


def main(exe, interposer):
    S.watchdog(400)
    interposer = os.path.abspath(interposer)
    failures = []
    with S.Sway(xwayland=False) as sway:
        hidden_and_shown(sway, exe, interposer, failures)
        roads_while_hidden(sway, exe, interposer, failures)
    frames_follow_callbacks(exe, interposer, failures)
    assert not failures, "; ".join(failures)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[3])
