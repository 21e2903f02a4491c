#!/usr/bin/env python3
"""The program starts on an X server that resets when its last client
leaves (Xorg's default; here Xvfb without -noreset), every time.

A server like that refuses clients while it resets. A program that opened
one connection to check the display, closed it and then opened another
would leave the server without clients in between, and could be refused.
Each run starts a fresh server with no other client, starts the program on
it, and reads the server's audit trail (connections and disconnections):
from the program's first connection to its exit, the server must never
have been left with no client at all. The program must come up (its
drawing thread exists), quit on SIGTERM with status 0 and say nothing.

Nothing else connects to the server while the program starts: the program
is watched through /proc only.
    test_server_reset.py PATH-TO-gl-vo
"""
import os
import re
import signal
import subprocess
import sys
import tempfile

from harness import e2e

RUNS = int(os.environ.get("RESET_RUNS", "20"))
AUDIT = re.compile(r"client (\d+) (connected|disconnected)([^\n]*)")
PID = re.compile(r"pid=(\d+)")


def start_server(log):
    """A server that resets on its last client's leaving, with its audit trail in `log`."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["env", "-u", "LD_PRELOAD", "Xvfb", "-displayfd", str(write_end), "-audit", "2",
                               "-screen", "0", "800x600x24", "-nolisten", "tcp"],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=log)
    os.close(write_end)
    # The server writes its number once it accepts connections.
    with os.fdopen(read_end) as f:
        number = f.readline().strip()
    if not number:
        server.kill()
        server.wait()
        raise AssertionError("Xvfb did not start")
    return server, f":{number}"


def drawing(pid):
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                if f.read().strip() == "drawThread":
                    return True
    except OSError:
        pass
    return False


def clients_over_time(trail, pid):
    """The number of the program's connections after each audited event of
    its own. Another process may connect too (a client of an earlier server
    that had the same display number, say): its connections are not the
    program's and leave the count alone."""
    ours = set()
    counts = []
    for match in AUDIT.finditer(trail):
        client, event, rest = match.groups()
        if event == "connected":
            owner = PID.search(rest)
            if owner is None or int(owner.group(1)) != pid:
                continue
            ours.add(client)
        elif client in ours:
            ours.discard(client)
        else:
            continue
        counts.append(len(ours))
    return counts


def one_run(exe, index):
    with tempfile.TemporaryFile() as log, tempfile.TemporaryFile() as err:
        server, display = start_server(log)
        try:
            env = dict(os.environ, DISPLAY=display)
            env.pop("WAYLAND_DISPLAY", None)
            program = subprocess.Popen([exe], env=env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=err)
            try:
                e2e.wait_until(lambda: program.poll() is not None or drawing(program.pid),
                               "the program to draw or end", timeout=20)
                if program.poll() is None:
                    program.send_signal(signal.SIGTERM)
                status = program.wait(timeout=30 * e2e.SLOW)
            finally:
                if program.poll() is None:
                    program.kill()
                    program.wait()
            err.seek(0)
            said = err.read().decode(errors="replace")
            # The server notes the program's disconnection a moment after
            # its exit.
            def trail_complete():
                log.seek(0)
                text = log.read().decode(errors="replace")
                counts = clients_over_time(text, program.pid)
                return text if counts and counts[-1] == 0 else None
            try:
                trail = e2e.wait_until(trail_complete, "the server to note the program's disconnection", timeout=10)
            except AssertionError as error:
                log.seek(0)
                text = log.read().decode(errors="replace")
                raise AssertionError(f"run {index}: {error} (status {status}); the program's connections after "
                                     f"each event {clients_over_time(text, program.pid)}; the server's trail "
                                     f"ends: {text[-1500:]!r}") from None
        finally:
            server.terminate()
            server.wait(timeout=10)
    counts = clients_over_time(trail, program.pid)
    e2e.log(f"run {index}: status {status}, clients after each event {counts}, said {said.strip()!r}")
    assert status == 0, f"run {index}: the program ended with status {status}: {said.strip()!r}"
    assert said.strip() == "", f"run {index}: the program said {said!r}"
    assert 0 not in counts[:-1], (f"run {index}: the server was left without clients before the program's "
                                  f"exit (it may reset then): {trail!r}")


def main():
    e2e.watchdog(600)
    exe = sys.argv[1]
    for i in range(RUNS):
        one_run(exe, i)


if __name__ == "__main__":
    main()
