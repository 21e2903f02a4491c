#!/usr/bin/env python3
"""The program in hostile surroundings: odd displays and platforms, closed
standard streams, resource limits, signals at bad moments, a server that
does not answer, stops or dies while the program starts or runs, a Wayland
compositor that never answers, another client destroying the window,
extreme sizes and scale factors.

Every case ends well: the program runs (and quits with status 0 on
SIGTERM), or it ends with status 1 and exactly one line on standard error
that names the reason. Never a hang, never a crash.

Runs its own X servers (no window manager), each ended by this program.
    test_hostile.py PATH-TO-gl-vo
"""
import os
import re
import resource
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import e2e  # noqa: E402
from e2e import wait_until  # noqa: E402

EXE = None
SLOW = e2e.SLOW
failures = []


# --- X servers -----------------------------------------------------------------

class Server:
    """A private Xvfb: depth and access control as asked, answering before use."""

    def __init__(self, depth=24, cookie_file=None, cookie=None):
        read_end, write_end = os.pipe()
        args = ["env", "-u", "LD_PRELOAD", "Xvfb", "-displayfd", str(write_end), "-screen", "0",
                f"800x600x{depth}", "-nolisten", "tcp", "-noreset"]
        if cookie_file:
            args += ["-auth", cookie_file]
        self.process = subprocess.Popen(args, pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            self.stop()
            raise AssertionError("Xvfb did not start")
        self.display = f":{number}"
        self.env = {"DISPLAY": self.display}
        if cookie_file:
            # The server took every cookie of the file; its clients look
            # theirs up by display.
            subprocess.run(["xauth", "-q", "-f", cookie_file, "add", self.display, ".", cookie], check=True)
            self.env["XAUTHORITY"] = cookie_file
        wait_until(lambda: subprocess.run(["xdpyinfo", "-display", self.display], capture_output=True,
                                          env=dict(os.environ, **self.env)).returncode == 0,
                   "the X server to answer", timeout=20, interval=0.05)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGCONT)
            self.process.kill()
        self.process.wait()


class DyingDisplay:
    """A display in front of `server` that passes everything through until
    it dies slowly, as a killed server may on a loaded machine: it answers
    nothing more, its connections close one by one, the newest first, and
    its socket stays a moment longer, taking connections and answering
    none, before it closes too."""

    GAP = 0.05  # seconds between one connection's end and the next
    LINGER = 0.3  # seconds the socket outlives the connections

    def __init__(self, server):
        self.target = f"/tmp/.X11-unix/X{server.display[1:]}"
        for number in range(64, 512):
            lock = f"/tmp/.X{number}-lock"
            try:
                fd = os.open(lock, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
            except FileExistsError:
                continue
            # A lock in the servers' own form, so that no X server started
            # meanwhile takes this number.
            os.write(fd, f"{os.getpid():10d}\n".encode())
            os.close(fd)
            path = f"/tmp/.X11-unix/X{number}"
            if os.path.exists(path):
                os.unlink(lock)
                continue
            break
        else:
            raise AssertionError("no free display number")
        self.lock, self.path = lock, path
        self.display = f":{number}"
        self.env = {"DISPLAY": self.display}
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(64)
        self.wake_r, self.wake_w = os.pipe()
        self.dying = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        peer = {}  # each socket to the other end of its pair
        while not self.dying.is_set():
            ready, _, _ = select.select([self.listener, self.wake_r, *peer], [], [])
            for s in ready:
                if s is self.listener:
                    client, _ = self.listener.accept()
                    upstream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    try:
                        upstream.connect(self.target)
                    except OSError:
                        client.close()
                        continue
                    peer[client], peer[upstream] = upstream, client
                elif s is not self.wake_r and s in peer:
                    try:
                        data = s.recv(1 << 16)
                    except OSError:
                        data = b""
                    if data:
                        try:
                            peer[s].sendall(data)
                            continue
                        except OSError:
                            pass
                    other = peer.pop(s)
                    peer.pop(other, None)
                    s.close()
                    other.close()
        # Dying: connections are taken and never answered.
        held = []

        def linger(seconds):
            deadline = time.monotonic() + seconds
            while (left := deadline - time.monotonic()) > 0:
                if select.select([self.listener], [], [], left)[0]:
                    held.append(self.listener.accept()[0])
        clients = [s for s in peer if s.family == socket.AF_UNIX and s.getsockname() == self.path]
        for client in reversed(clients):  # accepted in this order
            client.close()
            peer[client].close()
            linger(self.GAP)
        linger(self.LINGER)
        self.listener.close()
        for s in held:
            s.close()
        self._remove()

    def die(self):
        self.dying.set()
        os.write(self.wake_w, b"x")
        self.thread.join()

    def _remove(self):
        for path in (self.path, self.lock):
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass

    def stop(self):
        if self.thread.is_alive():
            self.die()
        os.close(self.wake_r)
        os.close(self.wake_w)


class SilentCompositor:
    """A Wayland socket that takes connections and never answers them, as a
    stopped or hung compositor does."""

    NAME = "wayland-silent"

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory(prefix="silent-compositor-")
        os.chmod(self.dir.name, 0o700)
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(os.path.join(self.dir.name, self.NAME))
        self.listener.listen(64)
        self.display = ""
        self.env = {"XDG_RUNTIME_DIR": self.dir.name, "WAYLAND_DISPLAY": self.NAME}

    def stop(self):
        self.listener.close()
        self.dir.cleanup()


# --- The program ---------------------------------------------------------------

class Run:
    """One run of the program: environment changes (None unsets), standard
    streams to close, resource limits."""

    def __init__(self, server, env=None, close=(), limits=()):
        full = dict(os.environ)
        full.pop("WAYLAND_DISPLAY", None)
        if server is not None:
            full.update(server.env)
        for name, value in (env or {}).items():
            if value is None:
                full.pop(name, None)
            else:
                full[name] = value.format(display=server.display if server else "")
        self.err = tempfile.TemporaryFile()

        def child():
            for fd in close:
                os.close(fd)
            for which, value in limits:
                resource.setrlimit(which, (value, value))

        self.process = subprocess.Popen([EXE], env=full, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=self.err, preexec_fn=child)
        self.pid = self.process.pid
        self.display = full.get("DISPLAY")

    def wait(self, timeout):
        try:
            return self.process.wait(timeout=timeout * SLOW)
        except subprocess.TimeoutExpired:
            return None

    def lines(self):
        self.err.seek(0)
        return [line for line in self.err.read().decode(errors="replace").splitlines() if line.strip()]

    def caught(self, signum):
        """Whether the program catches `signum` now (its handler is installed)."""
        try:
            with open(f"/proc/{self.pid}/status") as f:
                mask = int(re.search(r"^SigCgt:\s*([0-9a-f]+)", f.read(), re.M).group(1), 16)
        except (OSError, AttributeError):
            return False
        return bool(mask & (1 << (signum - 1)))

    def window(self):
        """The program's top-level window once it is mapped."""
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{e2e.TITLE}$"],
                             capture_output=True, text=True, env=dict(os.environ, DISPLAY=self.display)).stdout
        return int(out.split()[0]) if out.split() else None

    def running(self):
        if self.process.poll() is not None:
            raise AssertionError(f"ended with status {self.process.returncode}, said {self.lines()}")
        return self.window()

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.err.close()


def ends_with_one_line(run, reason, timeout=20):
    status = run.wait(timeout)
    assert status is not None, f"still running after {timeout * SLOW} s (a hang)"
    lines = run.lines()
    assert status == 1, f"exit status {status}, said {lines}"
    assert len(lines) == 1, f"expected one line, got {lines}"
    assert lines[0].startswith("gl-vo: "), f"not the program's line: {lines[0]!r}"
    assert re.search(reason, lines[0]), f"the line {lines[0]!r} does not name {reason!r}"
    return lines[0]


def draws(run):
    """The window is on screen and its picture changes (frames are drawn)."""
    window = wait_until(run.running, "the window mapped", timeout=20)
    os.environ["DISPLAY"] = run.display
    g = e2e.window_info(window)["geometry"]
    area = e2e.Geometry(g.x, g.y + e2e.MENU_BAR_HEIGHT, min(g.width, 200), min(g.height, 200) - e2e.MENU_BAR_HEIGHT)
    first = e2e.screenshot(area)
    wait_until(lambda: run.running() and e2e.screenshot(area).data != first.data, "the picture to change",
               timeout=20, interval=0.1)
    return window


def quits_with_zero(run):
    run.process.send_signal(signal.SIGTERM)
    status = run.wait(20)
    assert status == 0, f"SIGTERM: exit status {status}, said {run.lines()}"


# --- The cases -----------------------------------------------------------------

GB = 1 << 30
# Start-up failures: (case, server kind, environment, limits, what the line names).
CANNOT_START = [
    ("screen number -1", "plain", {"DISPLAY": "{display}.-1"}, (), r"no screen -1"),
    ("screen number 5", "plain", {"DISPLAY": "{display}.5"}, (), r"screen"),
    ("offscreen platform", "plain", {"QT_QPA_PLATFORM": "offscreen"}, (), r'"offscreen" platform'),
    ("minimal platform, no DISPLAY", None, {"QT_QPA_PLATFORM": "minimal", "DISPLAY": None}, (),
     r'"minimal" platform'),
    ("eglfs platform", "plain", {"QT_QPA_PLATFORM": "eglfs"}, (), r"cannot start: (?!QStandardPaths)"),
    ("Wayland, no XDG_RUNTIME_DIR", "plain", {"QT_QPA_PLATFORM": "wayland", "XDG_RUNTIME_DIR": None}, (),
     r"no Wayland compositor answers .*XDG_RUNTIME_DIR"),
    ("no GL integration", "plain", {"QT_XCB_GL_INTEGRATION": "none"}, (), r"no OpenGL context"),
    ("bogus GL driver", "plain", {"GALLIUM_DRIVER": "bogus"}, (), r"no OpenGL context"),
    ("8-bit screen", "8-bit", {}, (), r"no OpenGL context"),
    ("scale factor nan", "plain", {"QT_SCALE_FACTOR": "nan"}, (), r"scale factor nan"),
    ("scale factor inf", "plain", {"QT_SCALE_FACTOR": "inf"}, (), r"scale factor inf"),
    ("scale factor 1000", "plain", {"QT_SCALE_FACTOR": "1000"}, (), r"scale factor 1000"),
    ("scale factor 0.001", "plain", {"QT_SCALE_FACTOR": "0.001"}, (), r"scale factor 0.001"),
    ("authorisation refused", "cookie", {"XAUTHORITY": "/dev/null"}, (), r"[Aa]uthori[sz]ation"),
    ("8 file descriptors", "plain", {}, ((resource.RLIMIT_NOFILE, 8),), r"file descriptors"),
    ("a Wayland compositor that never answers", "silent compositor", {"DISPLAY": None}, (),
     r'cannot start: the Wayland compositor at "wayland-silent" does not answer'),
    ("a Wayland compositor that never answers, Wayland asked for", "silent compositor",
     {"DISPLAY": None, "QT_QPA_PLATFORM": "wayland"}, (),
     r'cannot start: the Wayland compositor at "wayland-silent" does not answer'),
]

# Runs that must work: (case, environment, standard streams closed).
RUNS = [
    ("stdout and stderr closed, a library complaining", {"MESA_GL_VERSION_OVERRIDE": "banana"}, (1, 2)),
    ("all three streams closed, a library complaining", {"MESA_GL_VERSION_OVERRIDE": "banana"}, (0, 1, 2)),
    ("stdout and stderr closed, a talkative driver", {"LIBGL_DEBUG": "verbose"}, (1, 2)),
    ("scale factor 0.5", {"QT_SCALE_FACTOR": "0.5"}, ()),
    ("scale factor 3", {"QT_SCALE_FACTOR": "3"}, ()),
]


def case(name):
    def wrap(function):
        def run(*args):
            try:
                function(*args)
                e2e.log(f"ok: {name}")
            except AssertionError as error:
                e2e.log(f"FAILED: {name}: {error}")
                failures.append(name)
        return run
    return wrap


def cannot_start(servers):
    for name, kind, env, limits, reason in CANNOT_START:
        @case(name)
        def one():
            run = Run(servers.get(kind), env, limits=limits)
            try:
                ends_with_one_line(run, reason)
            finally:
                run.stop()
        one()


def runs(server):
    for name, env, close in RUNS:
        @case(name)
        def one():
            run = Run(server, env, close=close)
            try:
                draws(run)
                # A stream closed at start is /dev/null, not a descriptor the
                # program opened later (its display, its signal pipe).
                for fd in close:
                    target = os.readlink(f"/proc/{run.pid}/fd/{fd}")
                    assert target == "/dev/null", f"descriptor {fd} is {target}"
                quits_with_zero(run)
            finally:
                run.stop()
        one()


def sanitized():
    """Built with a sanitizer, whose shadow memory needs terabytes of address space."""
    with open(EXE, "rb") as f:
        blob = f.read()
    return b"__tsan_init" in blob or b"__asan_init" in blob


@case("1 GB of address space: it runs, or one line (also when the driver deadlocks)")
def little_address_space(server):
    if sanitized():
        e2e.log("(skipped: a sanitizer build cannot run in a limited address space)")
        return
    run = Run(server, limits=((resource.RLIMIT_AS, GB),))
    try:
        def settled():
            return run.process.poll() is not None or run.window()
        wait_until(settled, "the program to start or give up", timeout=30)
        if run.process.poll() is not None:
            ends_with_one_line(run, r"cannot start: ")
            return
        # The software renderer, short of room for its threads, may deadlock
        # inside itself: then the quit ends without it, with its one line.
        run.process.send_signal(signal.SIGTERM)
        status = run.wait(60)
        assert status is not None, "SIGTERM: still running (a hang)"
        e2e.log(f"  1 GB: ran; SIGTERM: status {status}, said {run.lines()}")
        if status != 0:
            ends_with_one_line(run, r"the GL driver stopped answering")
    finally:
        run.stop()


@case("a server that accepts but never answers")
def server_not_answering():
    server = Server()
    try:
        server.process.send_signal(signal.SIGSTOP)
        run = Run(server)
        try:
            ends_with_one_line(run, r"does not answer")
        finally:
            run.stop()
    finally:
        server.stop()


@case("SIGTERM before the display answers")
def early_signal():
    # The handler is there before the program waits for anything: while the
    # server is stopped, a SIGTERM is kept, and the program quits with 0
    # once it has started.
    server = Server()
    try:
        server.process.send_signal(signal.SIGSTOP)
        run = Run(server)
        try:
            wait_until(lambda: run.caught(signal.SIGTERM), "SIGTERM caught", timeout=10, interval=0.001)
            run.process.send_signal(signal.SIGTERM)
            server.process.send_signal(signal.SIGCONT)
            status = run.wait(20)
            assert status == 0, f"exit status {status}, said {run.lines()}"
        finally:
            run.stop()
    finally:
        server.stop()


@case("a second signal while the program quits")
def second_signal(server):
    for i in range(8):
        run = Run(server)
        try:
            wait_until(run.running, "the window mapped", timeout=20)
            run.process.send_signal(signal.SIGTERM)
            deadline = time.monotonic() + 0.004 * i
            while time.monotonic() < deadline:
                pass
            run.process.send_signal(signal.SIGINT)
            # The handlers stay until the very end.
            while run.process.poll() is None:
                assert run.caught(signal.SIGINT) or run.process.poll() is not None, "SIGINT no longer caught"
            status = run.wait(20)
            assert status == 0, f"second signal after {4 * i} ms: exit status {status}, said {run.lines()}"
        finally:
            run.stop()


@case("SIGPIPE, as a write to a server that has gone raises it")
def broken_pipe(server):
    # Writes to the display's socket after its server died raise SIGPIPE;
    # the program must live on to tell the loss, so the signal alone ends
    # nothing.
    run = Run(server)
    try:
        draws(run)
        run.process.send_signal(signal.SIGPIPE)
        draws(run)
        quits_with_zero(run)
    finally:
        run.stop()


# Moments after the program's start to end its display at: over the whole
# start, and more often where the GL view's window is made (some 50 to 100
# ms in).
START_MOMENTS = [0.025 * i for i in range(10)] + [0.05 + 0.01 * i for i in range(6)]


@case("the X server dying slowly while the program starts")
def server_dies_slowly_at_start():
    # Its connections are gone while its socket still takes new ones: what
    # the program meets when it asks too early whether the server is there.
    server = Server()
    try:
        for moment in START_MOMENTS:
            display = DyingDisplay(server)
            try:
                run = Run(display)
                try:
                    time.sleep(moment)  # the moment is the case
                    display.die()
                    ends_with_one_line(run, r"display")
                finally:
                    run.stop()
            finally:
                display.stop()
    finally:
        server.stop()


@case("the X server killed while the program is stopped")
def server_dies_while_stopped():
    # On SIGCONT every thread finds the display gone at once: the drawing
    # thread in the middle of a frame's writes, the main loop in its poll.
    for _ in range(3):
        server = Server()
        try:
            run = Run(server)
            try:
                draws(run)
                run.process.send_signal(signal.SIGSTOP)
                server.process.kill()
                server.process.wait()
                run.process.send_signal(signal.SIGCONT)
                ends_with_one_line(run, r"lost the connection to the display")
            finally:
                run.stop()
        finally:
            server.stop()


@case("the window destroyed by another client")
def window_destroyed(server):
    run = Run(server)
    try:
        window = wait_until(run.running, "the window mapped", timeout=20)
        subprocess.run(["xdotool", "windowclose", str(window)], env=dict(os.environ, DISPLAY=server.display),
                       check=True, capture_output=True)
        ends_with_one_line(run, r"window was destroyed")
    finally:
        run.stop()


def max_size(window, display):
    out = subprocess.run(["xprop", "-id", str(window), "WM_NORMAL_HINTS"], capture_output=True, text=True,
                         env=dict(os.environ, DISPLAY=display)).stdout
    m = re.search(r"program specified maximum size: (\d+) by (\d+)", out)
    return (int(m.group(1)), int(m.group(2))) if m else None


@case("the window resized to 32767 x 32767")
def huge_window(server):
    # With no window manager nothing holds the window to its maximum size;
    # the GL view's surface must still stay within it.
    run = Run(server)
    try:
        window = draws(run)
        most = max_size(window, server.display)
        assert most is not None and most[0] < 32767 and most[1] < 32767, f"maximum size {most}"
        env = dict(os.environ, DISPLAY=server.display)
        subprocess.run(["xdotool", "windowsize", str(window), "32767", "32767"], env=env, check=True)

        def surface():
            _, children = e2e.tree(window)
            big = [g for _, g in children if g.width > 1000]
            return big[0] if big else None
        g = wait_until(surface, "the GL surface to grow", timeout=20)
        assert g.width <= most[0] and g.height <= most[1], f"GL surface {g} beyond the maximum {most}"
        assert run.process.poll() is None, f"ended with status {run.process.returncode}"
        # Back to a size the screen shows: the view follows. (At the
        # driver's limit a frame of software GL takes seconds and gigabytes,
        # hence the long wait.)
        subprocess.run(["xdotool", "windowsize", str(window), "400", "400"], env=env, check=True)

        def small():
            _, children = e2e.tree(window)
            return children and all(g.width <= 400 and g.height <= 400 for _, g in children)
        wait_until(small, "the GL surface to shrink back", timeout=120)
        draws(run)
        quits_with_zero(run)
    finally:
        run.stop()


# Moments after the program's start to stop its X server at, over the whole
# start; None: once it draws.
STOP_MOMENTS = [0.0, 0.02, 0.05, 0.08, 0.12, 0.2, 0.5, None]


def nothing_left(server):
    """Once the stopped server goes on, the program's windows are gone with
    its connections."""
    server.process.send_signal(signal.SIGCONT)
    env = dict(os.environ, DISPLAY=server.display)

    def windows():
        return subprocess.run(["xdotool", "search", "--name", f"^{e2e.TITLE}$"], capture_output=True, text=True,
                              env=env).stdout.split()
    wait_until(lambda: subprocess.run(["xdpyinfo"], capture_output=True, env=env).returncode == 0,
               "the server to answer again", timeout=20)
    wait_until(lambda: not windows(), "the program's windows to go", timeout=20)


@case("the X server stopped while the program starts or runs, then SIGTERM")
def server_stopped():
    # Stopped during the start, the start ends within its bound whatever
    # the signal; stopped while it runs, the quit the signal begins ends
    # within its own. Either line names the X server.
    for moment in STOP_MOMENTS:
        server = Server()
        try:
            run = Run(server)
            try:
                if moment is None:
                    draws(run)
                else:
                    time.sleep(moment)  # the moment is the case
                server.process.send_signal(signal.SIGSTOP)
                time.sleep(0.5)
                run.process.send_signal(signal.SIGTERM)
                when = "once drawing" if moment is None else f"at {moment} s"
                try:
                    line = ends_with_one_line(run, r"the X server at .* does not answer|the X server stopped answering",
                                              timeout=60)
                except AssertionError as error:
                    raise AssertionError(f"stopped {when}: {error}")
                e2e.log(f"  stopped {when}: {line}")
                nothing_left(server)
            finally:
                run.stop()
        finally:
            server.stop()


@case("the X server killed while the program starts")
def server_dies_at_start():
    for moment in START_MOMENTS:
        server = Server()
        try:
            run = Run(server)
            try:
                time.sleep(moment)  # the moment is the case
                server.process.kill()
                server.process.wait()
                ends_with_one_line(run, r"display")
            finally:
                run.stop()
        finally:
            server.stop()


def main():
    global EXE
    e2e.watchdog(600)
    EXE = sys.argv[1]
    plain = Server()
    eight = Server(depth=8)
    cookies = tempfile.NamedTemporaryFile(prefix="xauth-")
    secret = os.urandom(16).hex()
    subprocess.run(["xauth", "-q", "-f", cookies.name, "add", ":0", ".", secret], check=True)
    cookie = Server(cookie_file=cookies.name, cookie=secret)
    silent = SilentCompositor()
    try:
        cannot_start({"plain": plain, "8-bit": eight, "cookie": cookie, "silent compositor": silent, None: None})
        runs(plain)
        little_address_space(plain)
        second_signal(plain)
        broken_pipe(plain)
        window_destroyed(plain)
        huge_window(plain)
    finally:
        for server in (plain, eight, cookie, silent):
            server.stop()
        cookies.close()
    server_not_answering()
    server_stopped()
    early_signal()
    server_dies_at_start()
    server_dies_slowly_at_start()
    server_dies_while_stopped()
    if failures:
        e2e.log(f"{len(failures)} case(s) failed: {', '.join(failures)}")
        sys.exit(1)


if __name__ == "__main__":
    main()
