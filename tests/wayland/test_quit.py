#!/usr/bin/env python3
"""Every road out on a Wayland session ends the program with status 0 and no
output: the compositor asking the window to close (the close box), File ▸
Quit, SIGTERM and SIGINT; and while the window is hidden in sway's
scratchpad, where the compositor sends no frame callbacks at all, SIGTERM
and a close still end it, SIGTERM within a second. With a GL driver that
hangs (every swap after the first 30 never returns), each road still ends
it, with one line naming the driver and status 1.

    test_quit.py PATH-TO-gl-vo DESKTOP-ENTRIES PATH-TO-gl_tap-library
"""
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


def main(exe, interposer):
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
    assert not failures, "; ".join(failures)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[3])  # (the second argument, the desktop entries, is not needed)
