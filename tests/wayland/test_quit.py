#!/usr/bin/env python3
"""Every road out on a Wayland session ends the program with status 0 and no
output: the compositor asking the window to close (the close box), File ▸
Quit, SIGTERM and SIGINT; and while the window is hidden in sway's
scratchpad, where the compositor sends no frame callbacks at all, SIGTERM
and a close still end it, SIGTERM within a second. With a GL driver that
hangs (every swap after the first 30 never returns), each road still ends
it, with one line naming the driver and status 1. And SIGTERM after a
series of workspace switches (SIGTERM just as the window is shown again)
still ends it with status 0 and no output while the toolkit's frame event
thread is slow to run each frame callback (the wl_requests interposer
pauses it there), as a loaded machine makes it now and then: the window's
surfaces must not be torn down under the callback.

    test_quit.py PATH-TO-gl-vo PATH-TO-gl_tap-library PATH-TO-wl_requests-library
"""
import os
import random
import signal
import sys
import time

from harness import sway as S
from harness.sway import e2e, log, wait_until


def hide(program):
    program.sway.command(f"[pid={program.pid}] move scratchpad")
    wait_until(lambda: not program.window()["visible"], "the window hidden in the scratchpad")
    # Long enough for the toolkit to give up waiting for frame callbacks.
    time.sleep(0.5)


def by_menu(program):
    """Opens File; the click on Quit, what the exit is timed from."""
    x, y = S.row_centre(S.open_menu(program, 0), 1, 2)
    return lambda: program.sway.click(x, y)


def take(program, how):
    """Takes a road: the time it was asked for (a road through the menus
    is asked for by its last click)."""
    started = time.monotonic()
    request = how(program)
    if callable(request):
        started = time.monotonic()
        request()
    return started


ROADS = [
    # (name, hidden first, how, longest wait in seconds)
    ("close (the compositor asks)", False, lambda p: p.sway.command(f"[pid={p.pid}] kill"), 5),
    ("File ▸ Quit", False, by_menu, 5),
    ("SIGTERM", False, lambda p: p.signal(signal.SIGTERM), 5),
    ("SIGINT", False, lambda p: p.signal(signal.SIGINT), 5),
    ("SIGTERM, hidden", True, lambda p: p.signal(signal.SIGTERM), 1),
    ("close, hidden", True, lambda p: p.sway.command(f"[pid={p.pid}] kill"), 5),
]


HELD_ROADS = [road for road in ROADS if not road[1]]
HELD_GUARD = 60  # seconds; the program's own bound for a held quit is 10 s
SWAPS_BEFORE_HANG = 30


def held_by_the_driver(sway, exe, interposer, failures):
    for name, _, how, _ in HELD_ROADS:
        watch = S.Watch(sway, interposer)
        program = S.Program(sway, exe, env=dict(watch.env, GL_SWAPS_BEFORE_HANG=str(SWAPS_BEFORE_HANG)))
        try:
            # The 31st frame is drawn and its swap never returns.
            wait_until(lambda: watch.frames() > SWAPS_BEFORE_HANG, "the driver to hang")
            started = take(program, how)
            status = program.wait_exit(HELD_GUARD)
            took = time.monotonic() - started
            err = program.output()[1] if status is not None else ""
            lines = [line for line in err.splitlines() if line.strip()]
            log(f"{name}, the driver hung: status {status} after {took * 1000:.0f} ms, said {lines}")
            if status != 1:
                failures.append(f"{name}, the driver hung: status {status}")
            elif len(lines) != 1 or not lines[0].startswith("gl-vo: the GL driver stopped answering"):
                failures.append(f"{name}, the driver hung: said {lines}")
            elif watch.frames() != SWAPS_BEFORE_HANG + 1:
                failures.append(f"{name}, the driver hung: {watch.frames()} frames drawn, not "
                                f"{SWAPS_BEFORE_HANG + 1}")
        finally:
            program.stop()


# Runs, the workspace switches in each, and the frame event thread's pause
# at each frame callback.
SWITCHED_RUNS = 6
SWITCHES = 10
FRAME_PAUSE_US = 20000


def switched_then_sigterm(sway, exe, wl_requests, failures):
    rng = random.Random(1)
    preload = ":".join(p for p in (os.environ.get("LD_PRELOAD"), os.path.abspath(wl_requests)) if p)
    for run in range(SWITCHED_RUNS):
        program = S.Program(sway, exe, env={"LD_PRELOAD": preload, "WL_FRAME_PAUSE_US": str(FRAME_PAUSE_US)})
        try:
            # An even number of switches: the window ends on its own
            # workspace, shown again just as SIGTERM comes, while the
            # compositor's answers to the frames it showed last are on
            # their way (hidden for long enough, Qt calls it not exposed
            # until they come).
            for n in range(SWITCHES):
                if n > 0:
                    time.sleep(rng.uniform(0.15, 0.3))
                sway.command(f"workspace {2 if n % 2 == 0 else 1}")
            program.signal(signal.SIGTERM)
            status = program.wait_exit(10)
            what = f"{SWITCHES} workspace switches, SIGTERM (run {run + 1})"
            log(f"{what}: status {status}")
            wrong = S.quiet_end(program, status, what)
            if wrong:
                failures.append(wrong)
        finally:
            program.stop()


def main(exe, interposer, wl_requests):
    S.watchdog(480)
    failures = []
    with S.Sway(xwayland=True) as sway:
        for name, hidden, how, bound in ROADS:
            program = S.Program(sway, exe)
            try:
                assert program.window()["shell"] == "xdg_shell"
                if hidden:
                    hide(program)
                started = take(program, how)
                status = program.wait_exit(10)
                took = time.monotonic() - started
                log(f"{name}: status {status} after {took * 1000:.0f} ms")
                wrong = S.quiet_end(program, status, name)
                if wrong:
                    failures.append(wrong)
                elif took > bound * e2e.SLOW:
                    failures.append(f"{name}: took {took:.2f} s, more than {bound * e2e.SLOW} s")
            finally:
                program.stop()
        held_by_the_driver(sway, exe, interposer, failures)
        switched_then_sigterm(sway, exe, wl_requests, failures)
    assert not failures, "; ".join(failures)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3])
