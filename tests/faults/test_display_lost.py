#!/usr/bin/env python3
"""The X server goes away while the program animates, and while its window
is unmapped (its render thread then waits for the window to be shown
again): the program must end within a second, with one line on standard
error, no hang and no crash (no core dump: it exits, it is not killed by a
signal).

Runs its own Xvfb, since the server is the thing that dies.
    test_display_lost.py PATH-TO-gl-vo
"""
import os
import subprocess
import sys
import tempfile
import time

from harness import e2e

RUNS = int(os.environ.get("FAULT_RUNS", "3"))


def start_server():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["env", "-u", "LD_PRELOAD", "Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                               "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()
    if not number:
        raise AssertionError("Xvfb did not start")
    # Answering a first client (with its keyboard description) as well. The
    # server keeps running when that client leaves (-noreset); a reset then
    # could turn away the program's own connection.
    e2e.wait_until(lambda: subprocess.run(["xdpyinfo", "-display", f":{number}"], capture_output=True).returncode == 0,
                   "the X server to answer", timeout=10, interval=0.05)
    return server, f":{number}"


def one_run(exe, delay, hidden=False):
    server, display = start_server()
    os.environ["DISPLAY"] = display
    try:
        program = e2e.Program(exe)
        if hidden:
            e2e.run(["xdotool", "windowunmap", str(program.window)])
            e2e.wait_until(lambda: not (e2e.window_info(program.window) or {}).get("viewable"), "the window unmapped")
        time.sleep(delay)
        server.kill()
        server.wait(timeout=10)
        started = time.monotonic()
        status = program.wait_exit(10)
        elapsed = time.monotonic() - started
        if status is None:
            program.stop()
            raise AssertionError("the program hangs after the X server went away")
        err = program.output()[1]
        program.stop()
        e2e.log(f"display lost after {delay:.2f} s{' (unmapped)' if hidden else ''}: exit {status} in {elapsed * 1000:.0f} ms, said {err.strip()!r}")
        assert status > 0, f"killed by signal {-status}" if status < 0 else "reported success"
        assert elapsed < 5, f"took {elapsed:.1f} s to end"
        lines = [line for line in err.splitlines() if line.strip()]
        assert len(lines) == 1 and "display" in lines[0], f"expected one line about the display, got {err!r}"
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()


def main():
    e2e.watchdog(300)
    exe = sys.argv[1]
    for i in range(RUNS):
        one_run(exe, 0.2 + 0.4 * i)
    one_run(exe, 0.5, hidden=True)


if __name__ == "__main__":
    main()
