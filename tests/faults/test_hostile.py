#!/usr/bin/env python3
"""The program in hostile surroundings: odd displays and platforms, closed
standard streams, resource limits, signals at bad moments, a server that
does not answer, stops or dies while the program starts or runs, a Wayland
compositor that never answers, another client destroying the window,
extreme sizes and scale factors.

Every case ends well: the program runs (and quits with status 0 on
SIGTERM), or it ends with status 1 and exactly one line on standard error
that names the reason. Never a hang, never a crash.

Runs its own X servers (no window manager, but for the case of a second
screen that has one), each ended by this program.
    test_hostile.py PATH-TO-gl-vo PATH-TO-libfaults_gl_fall.so
"""
import fcntl
import os
import re
import resource
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from harness import e2e
from harness.e2e import wait_until

EXE = None
GL_FALL = None  # the library that falls (gl_fall.c)
RESIZE_FIGHT = None  # the client that undoes each size the window takes (x_resize_fight.c)
SLOW = e2e.SLOW
failures = []


# --- X servers -----------------------------------------------------------------

class Server:
    """A private Xvfb: depth and access control as asked, answering before use."""

    def __init__(self, depth=24, cookie_file=None, cookie=None, max_clients=None, screens=((800, 600),)):
        read_end, write_end = os.pipe()
        args = ["env", "-u", "LD_PRELOAD", "Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-noreset"]
        for number, (width, height) in enumerate(screens):
            args += ["-screen", str(number), f"{width}x{height}x{depth}"]
        if cookie_file:
            args += ["-auth", cookie_file]
        if max_clients:
            args += ["-maxclients", str(max_clients)]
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


class FullServer(Server):
    """An Xvfb at its client limit: every place taken by a connection of
    this test's own but `spare` of them."""

    def __init__(self, spare):
        super().__init__(max_clients=64)
        self.held = []
        while True:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(f"/tmp/.X11-unix/X{self.display[1:]}")
            # The connection request: little-endian, protocol 11.0, no
            # authorisation; the answer's first byte is 1 for a success.
            s.sendall(b"l\0\x0b\0\0\0\0\0\0\0\0\0")
            s.settimeout(10)
            if s.recv(8)[:1] != b"\x01":
                s.close()
                break
            self.held.append(s)
        assert len(self.held) > 8, f"the server took only {len(self.held)} clients"
        for _ in range(spare):
            self.held.pop().close()

    def stop(self):
        for s in self.held:
            s.close()
        super().stop()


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

    def __init__(self, server, env=None, close=(), limits=(), free_fds=None, user=None, affinity=None,
                 stderr=None):
        full = dict(os.environ)
        full.pop("WAYLAND_DISPLAY", None)
        if server is not None:
            full.update(server.env)
        for name, value in (env or {}).items():
            if value is None:
                full.pop(name, None)
            else:
                full[name] = value.format(display=server.display if server else "")
        # A standard error of the caller's (a descriptor) is the caller's to read.
        self.err = tempfile.TemporaryFile() if stderr is None else None

        def child():
            if affinity is not None:
                os.sched_setaffinity(0, affinity)
            for fd in close:
                os.close(fd)
            for which, value in limits:
                resource.setrlimit(which, value if isinstance(value, tuple) else (value, value))
            if free_fds is not None:
                # A parent that leaves its descriptors open to the program
                # (close_fds=False), all but `free_fds` of its limit.
                # Only what this test means to leave: not its own servers'
                # connections (nor, so, its pipe for telling a failed exec).
                os.closerange(3, 1 << 16)
                soft, _ = resource.getrlimit(resource.RLIMIT_NOFILE)
                used = len(os.listdir("/proc/self/fd")) - 1  # not the listing's own
                for _ in range(soft - used - free_fds):
                    os.set_inheritable(os.open("/dev/null", os.O_RDONLY), True)

        args = [EXE] if user is None else as_user(user, [EXE])
        self.process = subprocess.Popen(args, env=full, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=self.err if stderr is None else stderr, preexec_fn=child,
                                        close_fds=free_fds is None)
        self.pid = self.process.pid
        self.display = full.get("DISPLAY")

    def wait(self, timeout):
        try:
            return self.process.wait(timeout=timeout * SLOW)
        except subprocess.TimeoutExpired:
            return None

    def lines(self):
        if self.err is None:
            return []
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
        if self.err is not None:
            self.err.close()


def as_user(uid, args):
    # setpriv runs the program in its own place: the pid stays the program's.
    return ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "--", *args]


# The user that runs the program where a limit holds only for an
# unprivileged one (root may make threads past RLIMIT_NPROC and write where
# the folder's permissions say no): nobody, when the test runs as root.
NOBODY = 65534


def unprivileged():
    """The uid to run the program as for limits that hold only for users
    other than root (None: as this test's user), or a reason why it cannot."""
    if os.getuid() != 0:
        return None, None
    if subprocess.run(as_user(NOBODY, ["test", "-x", EXE])).returncode != 0:
        return None, f"the user {NOBODY} cannot run {EXE} (a folder on the way is closed to others)"
    return NOBODY, None


def ends_with_one_line(run, reason, timeout=20):
    status = run.wait(timeout)
    assert status is not None, f"still running after {timeout * SLOW} s (a hang)"
    lines = run.lines()
    assert status == 1, f"exit status {status}, said {lines}"
    assert len(lines) == 1, f"expected one line, got {lines}"
    assert lines[0].startswith("gl-vo: "), f"not the program's line: {lines[0]!r}"
    assert re.search(reason, lines[0]), f"the line {lines[0]!r} does not name {reason!r}"
    return lines[0]


def picture_area(window):
    """Where the window shows its animation: its top left, below the menu
    bar, at most 200 pixels a side."""
    g = e2e.window_info(window)["geometry"]
    return e2e.Geometry(g.x, g.y + e2e.MENU_BAR_HEIGHT, min(g.width, 200), min(g.height, 200) - e2e.MENU_BAR_HEIGHT)


def draws(run):
    """The window is on screen and its picture changes (frames are drawn)."""
    window = wait_until(run.running, "the window mapped", timeout=20)
    os.environ["DISPLAY"] = run.display
    area = picture_area(window)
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
MiB = 1 << 20


def one_core():
    """One of the cores this test may run on, as `taskset -c` gives it."""
    return {min(os.sched_getaffinity(0))}


def data_needed(cores):
    """What the start needs of the data size limit, as the program's docs
    say: 192 MiB, and a stack's worth (the stack size limit, 8 MiB where
    there is none) for each of its threads: eight, and two a core the
    process may run on for Mesa's software renderer, up to 32 cores."""
    soft, _ = resource.getrlimit(resource.RLIMIT_STACK)
    stack = 8 * MiB if soft == resource.RLIM_INFINITY else max(soft, 16 << 10)
    return 192 * MiB + (8 + 2 * min(len(cores), 32)) * stack


def data_limit_refused(cores):
    """A data size limit just below the need on `cores`: refused, naming both."""
    need = data_needed(cores)
    limit = need - 4 * MiB
    return (f"data size limit {limit >> 20} MiB on {len(cores)} core(s)", "plain", {"LP_NUM_THREADS": None},
            ((resource.RLIMIT_DATA, limit),),
            rf"the data size limit \({limit >> 20} MiB\) is below the {need >> 20} MiB needed",
            {"affinity": cores})

def data_limit_far_below():
    """A data size limit of half the least the start may need (on one core),
    with Mesa's threads left as the machine makes them: refused on every
    machine, whatever its cores."""
    limit = data_needed(one_core()) // 2 // MiB * MiB
    return (f"data size limit {limit >> 20} MiB", "plain", {}, ((resource.RLIMIT_DATA, limit),),
            rf"data size limit \({limit >> 20} MiB\)")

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
    ("an authority file that cannot be read to its end", "plain", {"XAUTHORITY": "/dev/zero"}, (),
     r'cannot read the authority file "/dev/zero"'),
    ("the X server at its client limit", "full", {}, (), r"Maximum number of clients reached"),
    ("the X server's last place taken by the program's own check", "all but one", {}, (),
     r"Maximum number of clients reached"),
    ("8 file descriptors", "plain", {}, ((resource.RLIMIT_NOFILE, 8),), r"file descriptors"),
    ("64 file descriptors, all but 5 used by the parent", "plain", {}, ((resource.RLIMIT_NOFILE, 64),),
     r"too few file descriptors free", {"free_fds": 5}),
    ("64 file descriptors, all but 12 used by the parent", "plain", {}, ((resource.RLIMIT_NOFILE, 64),),
     r"too few file descriptors free", {"free_fds": 12}),
    # Past what a start on Xvfb opens, within the margin kept for drivers
    # that open more: 32 free are needed.
    ("64 file descriptors, all but 13 used by the parent", "plain", {}, ((resource.RLIMIT_NOFILE, 64),),
     r"too few file descriptors free \(\d+ of 64 allowed, at least 32 needed\)", {"free_fds": 13}),
    ("64 file descriptors, all but 31 used by the parent", "plain", {}, ((resource.RLIMIT_NOFILE, 64),),
     r"too few file descriptors free \(\d+ of 64 allowed, at least 32 needed\)", {"free_fds": 31}),
    # (With 16 KiB the dynamic loader itself, before any of the program's
    # code, may overflow the stack, depending on where the system puts it.)
    ("stack size limit 32 KiB", "plain", {}, ((resource.RLIMIT_STACK, 32 << 10),), r"stack size limit \(32 KiB\)"),
    ("stack size limit 64 KiB", "plain", {}, ((resource.RLIMIT_STACK, 64 << 10),), r"stack size limit \(64 KiB\)"),
    # Past what the libraries' start needs, below the floor of 512 KiB.
    ("stack size limit 480 KiB", "plain", {}, ((resource.RLIMIT_STACK, 480 << 10),),
     r"the stack size limit \(480 KiB\) is below the 512 KiB needed"),
    ("no thread can be made, after a library's warnings", "plain", {"MESA_GL_VERSION_OVERRIDE": "banana"},
     ((resource.RLIMIT_NPROC, 3),), r"[Tt]hread", {"unprivileged": True}),
    ("a Wayland compositor that never answers", "silent compositor", {"DISPLAY": None}, (),
     r'cannot start: the Wayland compositor at "wayland-silent" does not answer'),
    ("a Wayland compositor that never answers, Wayland asked for", "silent compositor",
     {"DISPLAY": None, "QT_QPA_PLATFORM": "wayland"}, (),
     r'cannot start: the Wayland compositor at "wayland-silent" does not answer'),
]

# Start-up failures that a sanitizer build cannot show (its shadow memory
# counts against the data size limit): the same form.
CANNOT_START_UNSANITIZED = [
    data_limit_far_below(),
    data_limit_refused(os.sched_getaffinity(0)),
    data_limit_refused(one_core()),
]

# Runs that must work: (case, environment, standard streams closed[, what
# else the run gets]).
RUNS = [
    ("stdout and stderr closed, a library complaining", {"MESA_GL_VERSION_OVERRIDE": "banana"}, (1, 2)),
    ("all three streams closed, a library complaining", {"MESA_GL_VERSION_OVERRIDE": "banana"}, (0, 1, 2)),
    ("stdout and stderr closed, a talkative driver", {"LIBGL_DEBUG": "verbose"}, (1, 2)),
    ("scale factor 0.5", {"QT_SCALE_FACTOR": "0.5"}, ()),
    ("scale factor 3", {"QT_SCALE_FACTOR": "3"}, ()),
    # The soft limit is raised to what the start needs.
    ("64 file descriptors of 4096 allowed, all but 5 used by the parent", {}, (),
     {"limits": ((resource.RLIMIT_NOFILE, (64, 4096)),), "free_fds": 5}),
]

# Runs that a sanitizer build cannot make (its shadow memory counts against
# the data size limit): the same form. On one core Mesa starts threads for
# that core alone, and the need is measured on it (272 MiB).
RUNS_UNSANITIZED = [
    ("one core (taskset -c), data size limit 304 MiB", {"LP_NUM_THREADS": None}, (),
     {"limits": ((resource.RLIMIT_DATA, 304 * MiB),), "affinity": one_core()}),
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
    table = CANNOT_START + ([] if sanitized() else CANNOT_START_UNSANITIZED)
    for name, kind, env, limits, reason, *more in table:
        @case(name)
        def one():
            options = dict(more[0]) if more else {}
            if options.pop("unprivileged", False):
                options["user"], why = unprivileged()
                if why:
                    e2e.log(f"(skipped: {why})")
                    return
            run = Run(servers.get(kind), env, limits=limits, **options)
            try:
                ends_with_one_line(run, reason)
            finally:
                run.stop()
        one()


def runs(server):
    for name, env, close, *more in RUNS + ([] if sanitized() else RUNS_UNSANITIZED):
        @case(name)
        def one():
            run = Run(server, env, close=close, **(more[0] if more else {}))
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


# The signals whose last words the program says, by their status.
CRASH_SIGNALS = {-signal.SIGSEGV: "SIGSEGV", -signal.SIGBUS: "SIGBUS", -signal.SIGABRT: "SIGABRT",
                 -signal.SIGFPE: "SIGFPE", -signal.SIGILL: "SIGILL", -signal.SIGTRAP: "SIGTRAP"}


def ends_as_owed(run, reason):
    """The end a run owes where a library may fall: status 1 and its one line
    naming `reason`; or, where the library fell (Mesa short of address space
    says "Unexpected error." and aborts), the program's one crash line naming
    that signal after whatever the library said, and the signal's status."""
    status = run.wait(20)
    assert status is not None, f"still running after {20 * SLOW} s (a hang)"
    if status not in CRASH_SIGNALS:
        ends_with_one_line(run, reason)
        return
    lines = run.lines()
    own = [line for line in lines if line.startswith("gl-vo: ")]
    assert len(own) == 1 and lines[-1] == own[0], f"status {status}: not one line of the program's, last: {lines}"
    want = rf"^gl-vo: crashed: {CRASH_SIGNALS[status]} in thread "
    assert re.match(want, own[0]), f"status {status}: the line {own[0]!r} is not {want!r}"
    e2e.log(f"  fell: status {status}, said {lines}")


@case("1 GB of address space: it runs, or one line (also when the driver deadlocks or falls)")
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
            ends_as_owed(run, r"cannot start: ")
            return
        # The software renderer, short of room for its threads, may deadlock
        # inside itself: then the quit ends without it, with its one line.
        run.process.send_signal(signal.SIGTERM)
        status = run.wait(60)
        assert status is not None, "SIGTERM: still running (a hang)"
        e2e.log(f"  1 GB: ran; SIGTERM: status {status}, said {run.lines()}")
        if status != 0:
            ends_as_owed(run, r"the GL driver stopped answering")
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


# The platform as the program chooses it, and as a user may name it in a
# way the program does not check but Qt runs as X11 all the same (Qt reads
# the name in lower case): either way the window is watched and named as
# an X11 window.
X11_PLATFORMS = [{}, {"QT_QPA_PLATFORM": "XCB"}]


@case("the window destroyed by another client")
def window_destroyed(server):
    for env in X11_PLATFORMS:
        run = Run(server, env)
        try:
            window = wait_until(run.running, "the window mapped", timeout=20)
            xenv = dict(os.environ, DISPLAY=server.display)
            entry = subprocess.run(["xprop", "-id", str(window), "_KDE_NET_WM_DESKTOP_FILE"], env=xenv,
                                   capture_output=True, text=True).stdout.strip()
            assert entry == f'_KDE_NET_WM_DESKTOP_FILE(UTF8_STRING) = "{e2e.IDENTITY}"', f"{env}: {entry}"
            subprocess.run(["xdotool", "windowclose", str(window)], env=xenv, check=True, capture_output=True)
            try:
                ends_with_one_line(run, r"window was destroyed")
            except AssertionError as error:
                raise AssertionError(f"{env}: {error}") from None
        finally:
            run.stop()


def max_size(window, display):
    out = subprocess.run(["xprop", "-id", str(window), "WM_NORMAL_HINTS"], capture_output=True, text=True,
                         env=dict(os.environ, DISPLAY=display)).stdout
    m = re.search(r"program specified maximum size: (\d+) by (\d+)", out)
    return (int(m.group(1)), int(m.group(2))) if m else None


def resize_to(width, height):
    """A resize from outside, as another client (no window manager holds it)."""
    def step(window, display, screen):
        subprocess.run(["xdotool", "windowsize", str(window), str(width), str(height)],
                       env=dict(os.environ, DISPLAY=display), check=True)
        return (width, height), screen
    step.__doc__ = f"resized to {width} x {height} from outside"
    return step


def fought_to(width, height):
    """Another client that wants the window at `width` x `height` and asks
    for it again at once each time the window takes another size, faster
    than the program reads its events, until it has asked 200 times."""
    def step(window, display, screen):
        done = subprocess.run([RESIZE_FIGHT, str(window), str(width), str(height), "200"],
                              env=dict(os.environ, DISPLAY=display), capture_output=True, text=True,
                              timeout=120 * SLOW)
        assert done.returncode == 0, f"the fight ended with {done.returncode}: {done.stderr.strip()}"
        return (width, height), screen
    step.__doc__ = f"resized to {width} x {height} from outside again and again"
    return step


def screen_to(width, height):
    """The screen's own size changed (RandR), as a monitor or a virtual
    machine's window does: its output's mode and the root with it."""
    def step(window, display, screen):
        e2e.set_screen_size(width, height, env=dict(os.environ, DISPLAY=display))
        g = e2e.window_info(window)["geometry"]
        return (g.width, g.height), (width, height)
    step.__doc__ = f"the screen made {width} x {height}"
    return step


def state_of(run, window):
    """For a failure: whether the program still draws, and what each of its
    threads waits in (as ps shows)."""
    if run.process.poll() is not None:
        return f"the program ended with status {run.process.returncode}, said {run.lines()}"
    area = picture_area(window)
    first = e2e.screenshot(area)
    time.sleep(0.5)
    drawing = "draws" if e2e.screenshot(area).data != first.data else "draws nothing new in 0.5 s"
    return f"the program {drawing}; its threads:\n{e2e.threads(run.pid)}"


# Windows held to what their screen shows, with no window manager to hold
# them: (case, the server's screens, the screen the program is on, steps).
# After each step the window's maximum size is its screen's size as it is
# now, the window is the size last asked for held to that, and its GL
# view's surface is within it.
SIZE_HOLDS = [
    ("resized to 32767 x 32767", ((800, 600),), 0, [resize_to(32767, 32767), resize_to(400, 400)]),
    ("resized to 2000 x 300: only its width past the screen", ((1280, 1024),), 0, [resize_to(2000, 300)]),
    ("the screen shrinks under a large window, then the window is resized from outside", ((1920, 1200),), 0,
     [resize_to(1800, 1100), screen_to(1024, 768), resize_to(1800, 1100)]),
    ("on the second screen of two, the larger", ((1024, 768), (1600, 1000)), 1, [resize_to(32767, 32767)]),
    # Each size the program asks for is undone before the program has read
    # that it was made: the window is held all the same once the other
    # client gives up.
    ("resized from outside at once each time the window is held to the screen", ((1024, 768),), 0,
     [fought_to(1800, 1100)]),
]


def size_holds():
    for name, screens, number, steps in SIZE_HOLDS:
        held_to_screen(name, screens, number, steps)


def held_to_screen(name, screens, number, steps):
    @case(name)
    def one():
        server = Server(screens=screens)
        run = Run(server, {"DISPLAY": "{display}." + str(number)})
        try:
            window = draws(run)
            screen = screens[number]
            for number_of_step, step in enumerate(steps, 1):
                asked, screen = step(window, run.display, screen)
                want = (min(asked[0], screen[0]), min(asked[1], screen[1]))

                def held():
                    g = e2e.window_info(window)["geometry"]
                    _, children = e2e.tree(window)
                    return (max_size(window, run.display) == screen and (g.width, g.height) == want
                            and all(c.width <= want[0] and c.height <= want[1] for _, c in children))
                try:
                    wait_until(held, f"the window at {want}, its maximum {screen}", timeout=20)
                except AssertionError:
                    g = e2e.window_info(window)["geometry"]
                    raise AssertionError(f"after step {number_of_step} ({step.__doc__}): the window is "
                                         f"{g.width} x {g.height} (want {want}), its maximum "
                                         f"{max_size(window, run.display)} (want {screen}), its GL surface "
                                         f"{e2e.tree(window)[1]}; {state_of(run, window)}") from None
            assert run.process.poll() is None, f"ended with status {run.process.returncode}"
            with open(f"/proc/{run.pid}/status") as f:
                resident = int(re.search(r"^VmHWM:\s*(\d+) kB", f.read(), re.M).group(1)) << 10
            # A window of 32767 x 32767 pixels would have taken 4 GiB for
            # its picture alone.
            assert resident < 2 << 30, f"{resident >> 20} MiB resident at most"
            draws(run)
            quits_with_zero(run)
        finally:
            run.stop()
            server.stop()
    one()


def still(run, window):
    """The window's picture stays as it is (no frame drawn) for a second,
    once the frame that may have been on its way is out."""
    area = picture_area(window)

    def unchanged():
        first = e2e.screenshot(area)
        time.sleep(1.0)
        return run.running() and e2e.screenshot(area).data == first.data
    wait_until(unchanged, "the picture to stand still", timeout=20, interval=0)


@case("on the second screen of two under a window manager: its screen and its root count")
def second_screen_managed():
    # The program on screen 1 (1600 x 1000) of a server whose screen 0 is
    # smaller: maximised, it fills screen 1's width; told by a property on
    # its window that it is on desktop 1 while screen 1's root says desktop
    # 0 is shown (as KWin keeps such windows mapped), it stops drawing.
    server = Server(screens=((1024, 768), (1600, 1000)))
    env = dict(os.environ, DISPLAY=server.display + ".1")
    manager = subprocess.Popen(["env", "-u", "LD_PRELOAD", "openbox", "--sm-disable"], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    run = None
    try:
        wait_until(lambda: "window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                                          capture_output=True, text=True).stdout,
                   "the window manager to own screen 1", timeout=20)
        run = Run(server, {"DISPLAY": "{display}.1"})
        window = draws(run)
        for desktop in (1, 0):
            subprocess.run(["xprop", "-id", str(window), "-f", "_NET_WM_DESKTOP", "32c", "-set", "_NET_WM_DESKTOP",
                            str(desktop)], env=env, check=True)
            if desktop:
                still(run, window)
            else:
                draws(run)
        subprocess.run(["wmctrl", "-i", "-r", hex(window), "-b", "add,maximized_vert,maximized_horz"], env=env,
                       check=True)
        wait_until(lambda: e2e.window_info(window)["geometry"].width == 1600, "the window maximised to 1600 wide",
                   timeout=20)
        quits_with_zero(run)
    finally:
        if run is not None:
            run.stop()
        manager.kill()
        manager.wait()
        server.stop()


@case("data size limit 768 MiB: it runs")
def data_limit_enough(server):
    if sanitized():
        e2e.log("(skipped: a sanitizer build cannot run under a data size limit)")
        return
    run = Run(server, limits=((resource.RLIMIT_DATA, 768 << 20),))
    try:
        draws(run)
        quits_with_zero(run)
    finally:
        run.stop()


@case("a library's warnings at start are said once the start is over")
def warnings_after_start(server):
    run = Run(server, {"MESA_GL_VERSION_OVERRIDE": "banana"})
    try:
        draws(run)
        quits_with_zero(run)
        lines = run.lines()
        assert lines and all("MESA_GL_VERSION_OVERRIDE" in line for line in lines), f"said {lines}"
    finally:
        run.stop()


def full_file_system():
    """A 1 MB tmpfs filled to its last block (the caller unmounts it), or None."""
    if os.getuid() != 0:
        return None
    folder = tempfile.mkdtemp(prefix="gl-vo-full-")
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", folder], capture_output=True).returncode:
        os.rmdir(folder)
        return None
    try:
        with open(os.path.join(folder, "filler"), "wb") as f:
            while True:
                f.write(b"\0" * 4096)
                f.flush()
    except OSError:
        pass
    return folder


@case("the shader cache's file system full: it runs, and says nothing")
def shader_cache_full(server):
    folder = full_file_system()
    if folder is None:
        e2e.log("(skipped: a full file system of its own needs root to mount one)")
        return
    try:
        for env in ({"XDG_CACHE_HOME": folder}, {"MESA_SHADER_CACHE_DIR": os.path.join(folder, "cache")}):
            run = Run(server, env)
            try:
                draws(run)
                quits_with_zero(run)
                assert run.lines() == [], f"{env}: said {run.lines()}"
            finally:
                run.stop()
    finally:
        subprocess.run(["umount", folder], check=True)
        os.rmdir(folder)


@case("the shader cache in a home the user cannot write: it runs, and says nothing")
def shader_cache_not_ours(server):
    # As a system user whose home is root's /nonexistent (which exists on
    # some machines): its cache folder cannot be made.
    uid, why = unprivileged()
    if uid is None:
        e2e.log(f"(skipped: {why or 'needs root, to run the program as a user with a home not its own'})")
        return
    home = tempfile.mkdtemp(prefix="gl-vo-home-")
    os.chmod(home, 0o755)
    try:
        run = Run(server, {"HOME": home, "XDG_CACHE_HOME": os.path.join(home, ".cache")}, user=uid)
        try:
            draws(run)
            quits_with_zero(run)
            assert run.lines() == [], f"said {run.lines()}"
        finally:
            run.stop()
    finally:
        shutil.rmtree(home, ignore_errors=True)


@case("scale factor 63.9: the window within the screen")
def huge_scale(server):
    run = Run(server, {"QT_SCALE_FACTOR": "63.9"})
    try:
        window = wait_until(run.running, "the window mapped", timeout=20)
        os.environ["DISPLAY"] = run.display
        g = e2e.window_info(window)["geometry"]
        # The server's one screen is 800 x 600.
        assert 0 < g.width <= 800 and 0 < g.height <= 600, f"the window is {g.width} x {g.height}"
        _, children = e2e.tree(window)
        for _, c in children:
            assert c.width <= 800 and c.height <= 600, f"a child window of {c.width} x {c.height}"
        quits_with_zero(run)
    finally:
        run.stop()


# Faults a library may make in the drawing thread.
# (signal, the fault gl_fall.c makes, whether the line can name the library:
# not for a signal the C library raises).
FALLS = [("SEGV", "SEGV", True), ("BUS", "BUS", True), ("FPE", "FPE", True), ("ILL", "ILL", True),
         ("TRAP", "TRAP", True), ("ABRT", "ABRT", False),
         # The thread's own stack overflowed: the handler runs on another.
         ("SEGV", "OVERFLOW", True),
         # Four threads at once, the drawing thread and three of the
         # library's: the first to fall speaks, the others do not.
         ("SEGV", "TOGETHER", True, r"(drawThread|gl-fall)")]


@case("a library falls in the drawing thread: one line, then the signal's own end")
def library_falls(server):
    for name, fault, named, *thread in FALLS:
        preload = " ".join(p for p in (os.environ.get("LD_PRELOAD"), GL_FALL) if p)
        run = Run(server, {"LD_PRELOAD": preload, "GL_FALL_SIGNAL": fault}, limits=((resource.RLIMIT_CORE, 0),))
        try:
            status = run.wait(30)
            assert status is not None, f"{fault}: still running (a hang)"
            lines = run.lines()
            if sanitized() and any("Sanitizer" in line for line in lines):
                # The sanitizer's own handler had the signal: its report
                # stays as it is.
                assert status != 0, f"{fault}: status 0 after the sanitizer's report"
                continue
            number = getattr(signal, f"SIG{name}")
            assert status == -number, f"{fault}: status {status}, said {lines}"
            assert len(lines) == 1, f"{fault}: expected one line, got {lines}"
            want = rf"^gl-vo: crashed: SIG{name} in thread {thread[0] if thread else 'drawThread'}" + (
                rf", in {re.escape(os.path.basename(GL_FALL))}$" if named else "$")
            assert re.match(want, lines[0]), f"{fault}: the line {lines[0]!r} is not {want!r}"
        finally:
            run.stop()
def full_pipe():
    """A pipe that nobody reads, its buffer full: (read end, write end), the
    write end blocking, as a standard error that takes nothing more."""
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
    os.set_blocking(write_end, False)
    try:
        while True:
            os.write(write_end, b"x" * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(write_end, True)
    return read_end, write_end


# Last words into a standard error that takes nothing: (case, whether a
# sanitizer build can show it, what the run gets, the status owed). The
# line is lost; the end is not.
FULL_STDERR = [
    # (A sanitizer's own report of the fault blocks in its own write.)
    ("a crash in a thread", False, lambda: {"env": {"LD_PRELOAD": " ".join(
        p for p in (os.environ.get("LD_PRELOAD"), GL_FALL) if p), "GL_FALL_SIGNAL": "SEGV"},
        "limits": ((resource.RLIMIT_CORE, 0),)}, -signal.SIGSEGV),
    ("the X server stopped at the start", True, lambda: {}, 1),
]


@case("standard error a full pipe that nobody reads: the last words never hold the end")
def full_standard_error(server):
    for name, with_sanitizer, options, owed in FULL_STDERR:
        if sanitized() and not with_sanitizer:
            e2e.log(f"(skipped: {name}: a sanitizer's own report would block in its write)")
            continue
        read_end, write_end = full_pipe()
        stopped = Server() if owed == 1 else None
        run = None
        try:
            if stopped is not None:
                stopped.process.send_signal(signal.SIGSTOP)
            more = options()
            run = Run(stopped or server, more.get("env"), limits=more.get("limits", ()), stderr=write_end)
            os.close(write_end)
            write_end = None
            status = run.wait(60)
            assert status is not None, f"{name}: still running after {60 * SLOW} s (a hang)"
            assert status == owed, f"{name}: exit status {status}, not {owed}"
        finally:
            if run is not None:
                run.stop()
            if stopped is not None:
                stopped.stop()
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)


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
                    line = ends_with_one_line(run, rf'the X server at "{re.escape(server.display)}" does not answer'
                                                   r"|the X server stopped answering", timeout=60)
                except AssertionError as error:
                    status = server.process.poll()
                    # A line that the server is gone is wrong only while it is there.
                    there = "the server is still there, stopped" if status is None else \
                        f"the server had ended, with status {status}"
                    raise AssertionError(f"stopped {when}: {error}; {there}")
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
    global EXE, GL_FALL, RESIZE_FIGHT
    e2e.watchdog(600)
    EXE = sys.argv[1]
    GL_FALL = os.path.abspath(sys.argv[2])
    RESIZE_FIGHT = sys.argv[3]
    plain = Server()
    eight = Server(depth=8)
    cookies = tempfile.NamedTemporaryFile(prefix="xauth-")
    secret = os.urandom(16).hex()
    subprocess.run(["xauth", "-q", "-f", cookies.name, "add", ":0", ".", secret], check=True)
    cookie = Server(cookie_file=cookies.name, cookie=secret)
    full, all_but_one = FullServer(spare=0), FullServer(spare=1)
    silent = SilentCompositor()
    try:
        cannot_start({"plain": plain, "8-bit": eight, "cookie": cookie, "full": full, "all but one": all_but_one,
                      "silent compositor": silent, None: None})
        runs(plain)
        little_address_space(plain)
        second_signal(plain)
        broken_pipe(plain)
        window_destroyed(plain)
        size_holds()
        second_screen_managed()
        huge_scale(plain)
        data_limit_enough(plain)
        warnings_after_start(plain)
        shader_cache_full(plain)
        shader_cache_not_ours(plain)
        library_falls(plain)
        full_standard_error(plain)
    finally:
        for server in (plain, eight, cookie, full, all_but_one, silent):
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
