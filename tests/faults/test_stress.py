#!/usr/bin/env python3
"""Start and quit, again and again, by every road, at random moments after
the window appears: the close box, File > Quit, SIGTERM, and SIGTERM while
the About alert is open followed by "fine". Every run must end with status
0; none may hang or crash. Then one run opens the About alert and closes
it again and again before SIGTERM: status 0 and nothing on standard error,
while every event Xlib converts in the program pauses first (the library
x_event_pause.c preloaded), as a loaded machine may preempt the thread
just there; the window manager's framing of each alert sends such events.

STRESS_RUNS (default 8) is the number of runs per road; a few hundred in
all is STRESS_RUNS=75. STRESS_ALERTS (default 30) is the number of alerts.
    test_stress.py PATH-TO-gl-vo PATH-TO-x_event_pause-library
"""
import os
import random
import signal
import sys
import time

from harness import e2e
from harness.e2e import run, wait_until

RUNS = int(os.environ.get("STRESS_RUNS", "8"))
ALERTS = int(os.environ.get("STRESS_ALERTS", "30"))
rng = random.Random(1)


def file_menu_item(program, row):
    """Opens File and chooses its item at `row` (0 About, 1 Quit)."""
    popup = e2e.open_menu(program, 0)
    e2e.choose(popup, row, 2)


def alert_window(program):
    """The program's open dialog window (the alert), if any."""
    for wid in e2e.visible_windows():
        if wid != program.window and "_NET_WM_WINDOW_TYPE_DIALOG" in e2e.xprop(wid, "_NET_WM_WINDOW_TYPE"):
            return wid
    return None


def quit_by(road, program):
    if road == "close box":
        run(["wmctrl", "-i", "-c", hex(program.window)], check=False)
    elif road == "File > Quit":
        program.activate()
        file_menu_item(program, 1)
    elif road == "SIGTERM":
        program.process.send_signal(signal.SIGTERM)
    elif road == "SIGTERM during About":
        program.activate()
        file_menu_item(program, 0)
        alert = wait_until(lambda: alert_window(program), "the About alert", timeout=10)
        program.process.send_signal(signal.SIGTERM)
        time.sleep(rng.uniform(0.05, 0.3))
        assert program.alive(), "SIGTERM ended the program while the alert was open"
        run(["xdotool", "windowactivate", "--sync", str(alert)], check=False)
        e2e.key("Return")


def alerts_then_sigterm(exe, pause_library):
    """The About alert opened and closed ALERTS times, then SIGTERM."""
    preload = ":".join(p for p in (os.environ.get("LD_PRELOAD"), os.path.abspath(pause_library)) if p)
    program = e2e.Program(exe, env={"LD_PRELOAD": preload})
    try:
        for n in range(ALERTS):
            program.activate()
            file_menu_item(program, 0)
            alert = wait_until(lambda: alert_window(program), f"About alert {n + 1}", timeout=10)
            run(["xdotool", "windowactivate", "--sync", str(alert)], check=False)
            e2e.key("Return")
            wait_until(lambda: alert_window(program) is None, f"About alert {n + 1} to close", timeout=10)
        program.process.send_signal(signal.SIGTERM)
        status = program.wait_exit(10)
        assert status is not None, f"after {ALERTS} alerts: the program hangs after SIGTERM"
        out, err = program.output()
        assert status == 0, f"after {ALERTS} alerts: exit status {status}"
        assert not out and not err, f"after {ALERTS} alerts: the program wrote {out + err!r}"
        e2e.log(f"{ALERTS} alerts opened and closed, then SIGTERM: status 0, nothing written")
    finally:
        program.stop()


def main():
    e2e.watchdog(3000)
    exe = sys.argv[1]
    # The same moments every time unless STRESS_SERIES picks another series.
    global rng
    rng = random.Random(int(os.environ.get("STRESS_SERIES", "1")))
    roads = ["close box", "File > Quit", "SIGTERM", "SIGTERM during About"]
    worst = {}
    for i in range(RUNS * len(roads)):
        road = roads[i % len(roads)]
        program = e2e.Program(exe)
        try:
            time.sleep(rng.uniform(0, 0.5))
            quit_by(road, program)
            started = time.monotonic()
            status = program.wait_exit(10)
            elapsed = time.monotonic() - started
            assert status is not None, f"run {i} ({road}): the program hangs"
            assert status == 0, f"run {i} ({road}): exit status {status}"
            worst[road] = max(worst.get(road, 0), elapsed)
        finally:
            program.stop()
    for road, seconds in worst.items():
        e2e.log(f"{road}: {RUNS} runs, all status 0, slowest exit {seconds * 1000:.0f} ms after the request")
    alerts_then_sigterm(exe, sys.argv[2])


if __name__ == "__main__":
    main()
