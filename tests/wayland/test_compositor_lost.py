#!/usr/bin/env python3
"""The compositor goes away under the program, a native Wayland client: the
program ends at once with one line on standard error and status 1 (it exits;
it is not killed by a signal), as when the X server goes away; also while
its window is hidden (no frame callbacks).

    test_compositor_lost.py PATH-TO-gl-vo
"""
import sys
import time

import sway as S
from sway import log, wait_until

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


def main(exe):
    S.watchdog(240)
    for delay, hidden in CASES:
        one_run(exe, delay, hidden)


if __name__ == "__main__":
    main(sys.argv[1])  # (a second argument, the desktop entries, is not needed)
