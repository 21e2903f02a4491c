#!/usr/bin/env python3
"""The compositor goes away under the program, a native Wayland client: the
program ends at once with one line on standard error and status 1 (it exits;
it is not killed by a signal), as when the X server goes away; also while
its window is hidden (no frame callbacks). The compositor stops (SIGSTOP)
while the program draws, and a SIGTERM follows: the program ends within
its bound, with status 0 where its render thread was waiting for frame
callbacks that no longer come (the quit needs nothing of the compositor),
or with one line naming the compositor and status 1 where it was held in
the driver; or the compositor is stopped before the program starts: it
ends within its bound with that line and status 1. Continued, the
compositor keeps nothing of the program.

    test_compositor_lost.py PATH-TO-gl-vo
"""
import re
import signal
import sys
import time

from harness import sway as S
from harness.sway import log, wait_until

CASES = [
    # (seconds of animation first, hidden in the scratchpad)
    (0.2, False),
    (1.0, False),
    (0.5, True),
]


def one_run(exe, delay, hidden):
    with S.Sway(xwayland=False) as sway:
        program = S.Program(sway, exe)
        try:
            assert program.window()["shell"] == "xdg_shell"
            if hidden:
                sway.command(f"[pid={program.pid}] move scratchpad")
                wait_until(lambda: not program.window()["visible"], "the window hidden")
            time.sleep(delay)
            sway.kill()
            started = time.monotonic()
            status = program.wait_exit(10)
            took = time.monotonic() - started
            assert status is not None, "the program hangs after the compositor went away"
            err = program.output()[1]
            log(f"compositor killed after {delay} s{' (hidden)' if hidden else ''}: status {status} "
                f"in {took * 1000:.0f} ms, said {err.strip()!r}")
            assert status > 0, f"killed by signal {-status}" if status < 0 else "reported success"
            assert status == 1, f"status {status}"
            lines = [line for line in err.splitlines() if line.strip()]
            assert len(lines) == 1 and "display" in lines[0], f"expected one line about the display, got {err!r}"
        finally:
            program.stop()


STOPPED = [
    # (stopped before the program starts, what the line says)
    (False, r"^gl-vo: the Wayland compositor stopped answering; quitting without it$"),
    (True, r'^gl-vo: cannot start: the Wayland compositor at "wayland-\d+" does not answer$'),
]
STOPPED_GUARD = 60  # seconds; the program's own bounds are 5 s at start and 10 s for a quit


def stopped_run(exe, before_start, line):
    with S.Sway(xwayland=False) as sway:
        program = None
        try:
            if before_start:
                sway.process.send_signal(signal.SIGSTOP)
                program = S.Program(sway, exe, wait_for_window=False)
                time.sleep(0.5)
            else:
                program = S.Program(sway, exe)
                sway.process.send_signal(signal.SIGSTOP)
                time.sleep(0.5)
            program.signal(signal.SIGTERM)
            started = time.monotonic()
            status = program.wait_exit(STOPPED_GUARD)
            took = time.monotonic() - started
            assert status is not None, "the program hangs on a stopped compositor"
            err = program.output()[1]
            lines = [text for text in err.splitlines() if text.strip()]
            log(f"compositor stopped {'before the start' if before_start else 'while drawing'}, then SIGTERM: "
                f"status {status} in {took * 1000:.0f} ms, said {lines}")
            if status == 0 and not before_start:
                # A window whose compositor stopped gets no frame callbacks:
                # the render thread then waits in the kits, not in the
                # driver, and the quit needs nothing of the compositor.
                assert not lines, f"a quit that succeeded said {lines}"
            else:
                assert status == 1, f"status {status}"
                assert len(lines) == 1 and re.search(line, lines[0]), f"expected one line like {line!r}, got {lines}"
            # Continued, the compositor answers and has no window of the program.
            sway.process.send_signal(signal.SIGCONT)
            wait_until(lambda: sway.msg_ok(["-t", "get_version"]), "sway to answer again")
            wait_until(lambda: not [n for n in sway.windows() if n["pid"] == program.pid],
                       "the program's windows to go")
        finally:
            sway.process.send_signal(signal.SIGCONT)
            if program is not None:
                program.stop()


def main(exe):
    S.watchdog(480)
    for delay, hidden in CASES:
        one_run(exe, delay, hidden)
    for before_start, line in STOPPED:
        stopped_run(exe, before_start, line)


if __name__ == "__main__":
    main(sys.argv[1])  # (a second argument, the desktop entries, is not needed)
