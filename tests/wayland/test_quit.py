#!/usr/bin/env python3
"""Every road out on a Wayland session ends the program with status 0 and no
output: the compositor asking the window to close (the close box), File ▸
Quit, SIGTERM and SIGINT; and while the window is hidden in sway's
scratchpad, where the compositor sends no frame callbacks at all, SIGTERM
and a close still end it, SIGTERM within a second.

    test_quit.py PATH-TO-gl-vo
"""
import signal
import sys
import time

import sway as S
from sway import e2e, log, wait_until


def hide(program):
    program.sway.command(f"[pid={program.pid}] move scratchpad")
    wait_until(lambda: not program.window()["visible"], "the window hidden in the scratchpad")
    # Long enough for the toolkit to give up waiting for frame callbacks.
    time.sleep(0.5)


ROADS = [
    # (name, hidden first, how, longest wait in seconds)
    ("close (the compositor asks)", False, lambda p: p.sway.command(f"[pid={p.pid}] kill"), 5),
    ("File ▸ Quit", False, lambda p: S.choose(p, (0, (1, 2))), 5),
    ("SIGTERM", False, lambda p: p.signal(signal.SIGTERM), 5),
    ("SIGINT", False, lambda p: p.signal(signal.SIGINT), 5),
    ("SIGTERM, hidden", True, lambda p: p.signal(signal.SIGTERM), 1),
    ("close, hidden", True, lambda p: p.sway.command(f"[pid={p.pid}] kill"), 5),
]


def main(exe):
    S.watchdog(240)
    failures = []
    with S.Sway(xwayland=True) as sway:
        for name, hidden, how, bound in ROADS:
            program = S.Program(sway, exe)
            try:
                assert program.window()["shell"] == "xdg_shell"
                if hidden:
                    hide(program)
                started = time.monotonic()
                how(program)
                status = program.wait_exit(10)
                took = time.monotonic() - started
                out, err = program.output() if status is not None else ("", "")
                log(f"{name}: status {status} after {took * 1000:.0f} ms")
                if status != 0:
                    failures.append(f"{name}: status {status}")
                elif out or err:
                    failures.append(f"{name}: wrote {out + err!r}")
                elif took > bound * e2e.SLOW:
                    failures.append(f"{name}: took {took:.2f} s, more than {bound * e2e.SLOW} s")
            finally:
                program.stop()
    assert not failures, "; ".join(failures)


if __name__ == "__main__":
    main(sys.argv[1])  # (a second argument, the desktop entries, is not needed)
