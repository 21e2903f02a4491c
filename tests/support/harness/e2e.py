# Shared helpers of the end-to-end tests: start the built program on the
# current X display, drive it with real input (xdotool: XTEST mouse and
# keys), and look at it from outside (xwininfo, xprop, screenshots, /proc,
# and the angles of the frames it draws, logged by the GL tap
# preloaded into it). a11y.py adds what assistive technology sees: where
# the menu titles and items are, whatever font they are drawn in, is read
# there.
#
# Every wait is bounded; a helper that runs out of time raises
# AssertionError with what it was waiting for.
import collections
import contextlib
import math
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from . import fonts

# Every program a test starts finds only the tests' own fonts, also where
# the test runs an X server of its own rather than under with-display.sh
# (which sets this for all it runs): the menu bar's size and the titles'
# places do not depend on the fonts the machine has installed.
if "FONTCONFIG_FILE" not in os.environ:
    _fonts = tempfile.TemporaryDirectory(prefix="e2e-fonts-")
    os.environ["FONTCONFIG_FILE"] = fonts.write(_fonts.name)
    # Also for the programs some cases run as another user: the set-up is
    # readable by all, and its cache folder writable by all (as /tmp is).
    os.chmod(_fonts.name, 0o755)
    os.chmod(os.path.join(_fonts.name, "fontconfig-cache"), 0o1777)

TITLE = "from Kestrova with Love"
# The program's name on the desktop: its X11 window class and its
# application name on the accessibility bus.
IDENTITY = "vnd.be.GL_vo"
WM_CLASS = ("gl-vo", IDENTITY)
VIEW_NAME = "GL Vorbelle view"
# The rows the program's frame gives its menu bar (0 to 20): the least the
# bar takes. It takes more where its font needs more; the GL view's frame
# starts in the bar's last row.
MENU_BAR_HEIGHT = 21
# The GL view clears to 0.8 grey.
GL_CLEAR = (204, 204, 204)


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def run(args, timeout=10, check=True):
    done = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    if check and done.returncode != 0:
        raise AssertionError(f"{args[0]} failed ({done.returncode}): {done.stderr.strip()}")
    return done.stdout


# Sanitizer builds run many times slower: E2E_SLOW stretches every wait.
SLOW = float(os.environ.get("E2E_SLOW", "1"))


def wait_until(predicate, what, timeout=5.0, interval=0.05):
    """Polls `predicate` until it returns a true value, which is returned."""
    timeout *= SLOW
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


_at_expiry = []


def on_expiry(cleanup):
    """Has the watchdog call `cleanup` before it ends the test program."""
    _at_expiry.append(cleanup)


def watchdog(seconds):
    """Ends the whole test program if it runs longer than `seconds`."""
    def expire(*_):
        log(f"watchdog: test program still running after {seconds} s")
        for cleanup in reversed(_at_expiry):
            try:
                cleanup()
            except Exception as error:  # ending anyway
                log(f"watchdog: cleaning up: {error}")
        os._exit(3)
    signal.signal(signal.SIGALRM, expire)
    signal.alarm(seconds)


# Set by arguments(): the program and the GL tap to preload into it.
PROGRAM = None
GL_TAP = None


def arguments():
    """Takes the test program's arguments off sys.argv, before unittest
    sees them: PATH-TO-gl-vo [PATH-TO-gl_tap-library]."""
    global PROGRAM, GL_TAP
    PROGRAM = sys.argv.pop(1)
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        GL_TAP = sys.argv.pop(1)


# --- X windows ---------------------------------------------------------------

class Geometry:
    def __init__(self, x, y, width, height):
        self.x, self.y, self.width, self.height = x, y, width, height

    def __repr__(self):
        return f"{self.width}x{self.height}+{self.x}+{self.y}"

    def tuple(self):
        return (self.x, self.y, self.width, self.height)


def window_info(wid):
    """Absolute geometry, map state and override-redirect of a window."""
    out = run(["xwininfo", "-id", str(wid)], check=False)
    def field(name):
        m = re.search(rf"^\s*{name}:\s*(\S+)", out, re.M)
        return m.group(1) if m else None
    if field("Width") is None:
        return None
    return {
        "geometry": Geometry(int(field("Absolute upper-left X")), int(field("Absolute upper-left Y")),
                             int(field("Width")), int(field("Height"))),
        "viewable": field("Map State") == "IsViewable",
        "override_redirect": field("Override Redirect State") == "yes",
    }


def tree(wid):
    """The window's parent id and its children as (id, Geometry relative to it)."""
    out = run(["xwininfo", "-id", str(wid), "-tree"])
    parent = int(re.search(r"Parent window id: (0x[0-9a-f]+)", out).group(1), 16)
    children = []
    for m in re.finditer(r"^\s+(0x[0-9a-f]+) .*?\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s", out, re.M):
        children.append((int(m.group(1), 16),
                         Geometry(int(m.group(4)), int(m.group(5)), int(m.group(2)), int(m.group(3)))))
    return parent, children


def threads(pid):
    """For a failure: each thread of process `pid` and what it waits in,
    as ps shows them."""
    return run(["ps", "-L", "-o", "tid,comm,stat,wchan:32", "-p", str(pid)], check=False)


def window_manager():
    """The pid of this display's window manager: the openbox that
    tests/with-display.sh started beside this test; None if there is none."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            with open(f"/proc/{entry}/environ", "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        name = stat[stat.index("(") + 1 : stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2 :].split()[1])
        if name == "openbox" and parent == os.getppid() and \
                f"DISPLAY={os.environ['DISPLAY']}".encode() in environ:
            return int(entry)
    return None


def manager_state(window):
    """For a failure that a window manager may have caused: whether this
    display's manager still runs, and whether it still frames `window`."""
    pid = window_manager()
    if pid is None:
        said = "no window manager beside the test runs"
    else:
        try:
            with open(f"/proc/{pid}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            state = "gone"
        said = f"the window manager (openbox, pid {pid}) is in state {state}"
    try:
        root = int(re.search(r"Window id: (0x[0-9a-f]+)", run(["xwininfo", "-root"])).group(1), 16)
        parent = tree(window)[0]
    except (AssertionError, AttributeError):
        return f"{said}; the window is gone"
    return f"{said}; the window is {'in the root' if parent == root else 'framed'}"


def set_screen_size(width, height, env=None):
    """Changes the screen's size as a monitor or a virtual machine's window
    does (RandR): its output's mode, and the root window with it."""
    def xrandr(*args, check=True):
        done = subprocess.run(["xrandr", *args], capture_output=True, text=True, timeout=10, env=env)
        if check and done.returncode != 0:
            raise AssertionError(f"xrandr {' '.join(args)} failed: {done.stderr.strip()}")
        return done.stdout
    output = re.search(r"^(\S+) connected", xrandr(), re.M).group(1)
    mode = f"{width}x{height}"
    # Made once; a second time fails, as the mode exists.
    xrandr("--newmode", mode, "0", str(width), "0", "0", "0", str(height), "0", "0", "0", check=False)
    xrandr("--addmode", output, mode, check=False)
    xrandr("--fb", mode, "--output", output, "--mode", mode)


def xprop(wid, prop):
    return run(["xprop", "-id", str(wid), prop], check=False).strip()


def visible_windows():
    """Ids of the viewable windows that carry the program's WM_CLASS."""
    out = run(["xdotool", "search", "--onlyvisible", "--class", WM_CLASS[1]], check=False)
    return [int(line) for line in out.split()]


def popups():
    """The program's open menus (viewable override-redirect windows), by id."""
    found = {}
    for wid in visible_windows():
        info = window_info(wid)
        if info and info["viewable"] and info["override_redirect"]:
            found[wid] = info["geometry"]
    return found


# --- Screenshots -------------------------------------------------------------

class Image:
    """An RGB picture, rows top to bottom, read from a binary PPM."""

    def __init__(self, width, height, data, x=0, y=0):
        self.width, self.height, self.data = width, height, data
        self.x, self.y = x, y  # where its top left corner is on screen

    @staticmethod
    def from_ppm(blob):
        m = re.match(rb"P6\s+(?:#.*\s+)*(\d+)\s+(\d+)\s+(\d+)\s", blob)
        width, height, maxval = int(m.group(1)), int(m.group(2)), int(m.group(3))
        assert maxval == 255, "expected an 8-bit screenshot"
        return Image(width, height, blob[m.end():m.end() + width * height * 3])

    def pixel(self, x, y):
        """The colour at (x, y) in this picture's own coordinates."""
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def crop(self, x, y, width, height):
        rows = [self.data[((y + r) * self.width + x) * 3:((y + r) * self.width + x + width) * 3]
                for r in range(height)]
        return Image(width, height, b"".join(rows), self.x + x, self.y + y)

    def dark_columns(self, threshold=120):
        """Columns holding at least one dark (text-like) pixel."""
        cols = set()
        for y in range(self.height):
            row = self.data[y * self.width * 3:(y + 1) * self.width * 3]
            for x in range(self.width):
                if max(row[3 * x:3 * x + 3]) < threshold:
                    cols.add(x)
        return sorted(cols)

    def differing_pixels(self, other):
        assert (self.width, self.height) == (other.width, other.height)
        return sum(1 for i in range(0, len(self.data), 3) if self.data[i:i + 3] != other.data[i:i + 3])


def clusters(columns, gap=5):
    """Groups sorted column numbers into runs split at gaps wider than `gap`:
    a list of (first, last)."""
    runs = []
    for c in columns:
        if runs and c - runs[-1][1] <= gap:
            runs[-1][1] = c
        else:
            runs.append([c, c])
    return [tuple(r) for r in runs]


def screenshot(geometry=None):
    """The screen (or the part of it at `geometry`) as it is now."""
    blob = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], capture_output=True, timeout=10,
                          check=True).stdout
    image = Image.from_ppm(blob)
    if geometry is not None:
        image = image.crop(geometry.x, geometry.y, geometry.width, geometry.height)
    return image


def settled_screenshot(geometry, timeout=3.0):
    """A picture of `geometry` once two shots in a row agree (a freshly
    mapped menu has been painted)."""
    previous = screenshot(geometry)
    deadline = time.monotonic() + timeout
    while True:
        time.sleep(0.08)
        current = screenshot(geometry)
        if current.data == previous.data:
            return current
        if time.monotonic() > deadline:
            raise AssertionError(f"the screen at {geometry} kept changing for {timeout} s")
        previous = current


# --- Input -------------------------------------------------------------------

def pointer():
    out = run(["xdotool", "getmouselocation", "--shell"])
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["X"]), int(values["Y"])


def move_pointer(x, y):
    # Not `mousemove --sync`: it waits for a motion event, and there is none
    # when the pointer is already there.
    run(["xdotool", "mousemove", str(x), str(y)])
    wait_until(lambda: pointer() == (x, y), f"the pointer at {x}, {y}", interval=0.01)


def click(x, y):
    move_pointer(x, y)
    run(["xdotool", "click", "1"])


def key(*keys):
    run(["xdotool", "key", *keys])


# --- The frames drawn ---------------------------------------------------------

def next_angle(angle, spin):
    """One frame's turn about one axis: the step is the spin added to itself,
    cut to a whole number toward zero; the new angle is the remainder of
    angle + step divided by 360, signed as the dividend."""
    step = int(spin + spin)
    return int(math.fmod(angle + step, 360))


def spins_of(frames, steps=3):
    """The spins that the last `steps` frame-to-frame turns of `frames` (the
    angles of each frame drawn) show about each axis: for each of "x", "y"
    and "z" the spin all of them agree on, else None. None altogether when
    there are fewer turns than that."""
    if len(frames) < steps + 1:
        return None
    recent = frames[-(steps + 1):]
    spins = {}
    for n, axis in enumerate("xyz"):
        seen = {spin_between(a[n], b[n]) for a, b in zip(recent, recent[1:])}
        spins[axis] = seen.pop() if len(seen) == 1 else None
    return spins


def spin_between(before, after):
    """The spin (-1.0, 0.0 or +1.0) that turns `before` into `after` in one
    frame, or None if none does."""
    found = [spin for spin in (-1.0, 0.0, 1.0) if next_angle(before, spin) == after]
    return found[0] if len(found) == 1 else None


class _LogTail:
    """The lines a preloaded interposer has appended to its log since the
    last look; a line still being written waits for the next look."""

    def __init__(self, path):
        self.path = path
        self._offset = 0
        self._partial = b""

    def _new_lines(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self._offset)
                data = f.read()
        except FileNotFoundError:
            return []
        self._offset += len(data)
        lines = (self._partial + data).split(b"\n")
        self._partial = lines.pop()
        return lines


class GlSwaps(_LogTail):
    """The CLOCK_MONOTONIC times (s) of every frame the program has
    presented, in order, read from the log that the preloaded interposer
    appends to."""

    def __init__(self, path):
        super().__init__(path)
        self.times = []

    def read(self):
        self.times.extend(int(line) / 1e9 for line in self._new_lines())
        return self.times


class GlAngles(_LogTail):
    """The angles (x, y, z) of every frame the program has drawn, in order,
    read from the log that the preloaded interposer appends to; and each
    viewport set, as (frames drawn before it, width, height)."""

    def __init__(self, path):
        super().__init__(path)
        self.frames = []
        self.viewports = []

    def read(self):
        for line in self._new_lines():
            if line.startswith(b"viewport "):
                _, _, _, width, height = line.split()
                self.viewports.append((len(self.frames), int(width), int(height)))
                continue
            x, y, z = (int(float(v)) for v in line.split())
            self.frames.append((x, y, z))
        return self.frames

    def viewport_drawn(self):
        """(width, height) of the viewport the last frame drawn was drawn
        with, or None before any."""
        self.read()
        for before, width, height in reversed(self.viewports):
            if before < len(self.frames):
                return width, height
        return None


# --- The program -------------------------------------------------------------

class ProgramRun:
    """A started program's process and what it writes, kept in files rather
    than pipes so that nothing can block its output."""

    @staticmethod
    def _changed(env, changes):
        """`env` with `changes` made in it (a value of None removes the variable)."""
        for name, value in (changes or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        return env

    def _start(self, args, env, cwd=None, own_group=False):
        self.stdout, self.stderr = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        # In a process group of its own the program is not continued (with a
        # SIGHUP) by the kernel while stopped, should the test's own group
        # be left without a parent outside it.
        group = {"process_group": 0} if own_group else {}
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self.stdout,
                                        stderr=self.stderr, env=env, cwd=cwd, **group)
        self.pid = self.process.pid

    @contextlib.contextmanager
    def _starting(self):
        """The waits for the program's start: one that fails stops the program."""
        try:
            yield
        except BaseException:
            self._tell_where()
            self.stop()
            raise

    def _tell_where(self):
        """Says, for a start that failed, what the program wrote and, if it
        still runs, what each of its threads is waiting in (as ps shows)."""
        if self.process.poll() is None:
            log(f"the program still runs; its threads:\n{threads(self.pid)}")
        else:
            log(f"the program ended with status {self.process.returncode}")
        out, err = self.output()
        log(f"it wrote:\n{out}{err}")

    def _still_starting(self):
        """Fails at once, with what the program said, once it has ended."""
        if self.process.poll() is not None:
            raise AssertionError(f"the program ended at start with status {self.process.returncode}: "
                                 f"{self.output()[1]}")

    def output(self):
        """What the program has written so far: (stdout, stderr)."""
        texts = []
        for stream in (self.stdout, self.stderr):
            stream.seek(0)
            texts.append(stream.read().decode(errors="replace"))
        return tuple(texts)

    def alive(self):
        return self.process.poll() is None

    def wait_exit(self, timeout):
        """The exit status, or None if the program is still running after `timeout` s.
        A failing status comes with what the program wrote, for the log."""
        try:
            status = self.process.wait(timeout=timeout * SLOW)
        except subprocess.TimeoutExpired:
            return None
        if status != 0:
            out, err = self.output()
            log(f"the program ended with status {status}; it wrote:\n{out}{err}")
        return status

    def stop(self):
        if self.alive():
            self.process.kill()
            self.process.wait(timeout=10)
        self.stdout.close()
        self.stderr.close()


class Program(ProgramRun):
    """One run of the program on the current display. With `gl_tap` (the
    GL tap library, by default the one named on the command line) it
    logs the angles of each frame it draws. `env` changes its environment
    (a value of None removes the variable). With `accessible` (the default)
    it runs on the test program's accessibility bus, as on a desktop that
    has one, which tells where its menu titles and items are; without, on
    no session bus at all. `own_group` starts it in a process group of its
    own."""

    def __init__(self, path=None, gl_tap=None, env=None, accessible=True, own_group=False):
        from . import a11y
        self.path = path or PROGRAM
        gl_tap = gl_tap or GL_TAP
        self.dir = tempfile.TemporaryDirectory(prefix="e2e-program-")
        if accessible:
            a11y.bus()
        self._accessible = None
        base = dict(os.environ)
        if not accessible:
            base.pop("DBUS_SESSION_BUS_ADDRESS", None)  # no session bus at all
        env = self._changed(base, env)
        self.gl = None
        if gl_tap:
            env["LD_PRELOAD"] = ":".join(p for p in (env.get("LD_PRELOAD"), os.path.abspath(gl_tap)) if p)
            env["GL_ANGLES_LOG"] = os.path.join(self.dir.name, "angles")
            env["GL_SWAPS_LOG"] = os.path.join(self.dir.name, "swaps")
            self.gl = GlAngles(env["GL_ANGLES_LOG"])
            self.gl_swaps = GlSwaps(env["GL_SWAPS_LOG"])
        self._start([self.path], env, own_group=own_group)
        on_expiry(self.stop)
        with self._starting():
            self.window = wait_until(self._find_window, f"the window '{TITLE}'", timeout=15)
            wait_until(lambda: self._still_starting() or (window_info(self.window) or {}).get("viewable"),
                       "the window mapped")
            # The first frames are drawn once the window is on screen.
            wait_until(self.gl_area_has_content, "the GL view drawing", timeout=10, interval=0.1)

    def _find_window(self):
        self._still_starting()
        out = run(["xdotool", "search", "--name", f"^{TITLE}$"], check=False)
        for line in out.split():
            if xprop(int(line), "_NET_WM_PID").endswith(f"= {self.pid}"):
                return int(line)
        return None

    def content(self):
        """The window's content area on screen."""
        return window_info(self.window)["geometry"]

    def frame(self):
        """The window manager's frame around the content, on screen."""
        parent, _ = tree(self.window)
        return window_info(parent)["geometry"]

    def accessible(self):
        """The program as assistive technology sees it (a11y.Application)."""
        if self._accessible is None:
            from . import a11y
            self._accessible = a11y.Application(self.pid)
        return self._accessible

    def gl_view(self):
        """The GL view's native window, on screen (the window's one native child)."""
        g = self.content()
        _, children = tree(self.window)
        assert len(children) == 1, f"one native child window (the GL view): {children}"
        child = children[0][1]
        return Geometry(g.x + child.x, g.y + child.y, child.width, child.height)

    def gl_area(self):
        """The part of the window the GL view shows: below the menu bar."""
        g = self.content()
        top = max(self.gl_view().y, g.y + MENU_BAR_HEIGHT)
        return Geometry(g.x, top, g.width, g.y + g.height - top)

    def gl_area_has_content(self):
        # Anything but the clear colour (the cubes) in the GL area.
        shot = screenshot(self.gl_area())
        return any(shot.pixel(x, y) != GL_CLEAR for y in range(0, shot.height, 7) for x in range(0, shot.width, 7))

    def threads(self):
        names = []
        for task in os.listdir(f"/proc/{self.pid}/task"):
            try:
                with open(f"/proc/{self.pid}/task/{task}/comm") as f:
                    names.append(f.read().strip())
            except OSError:
                pass
        return names

    def frames(self):
        """The angles of every frame drawn so far."""
        assert self.gl is not None, "the program runs without the GL tap"
        return self.gl.read()

    def swaps(self):
        """The times of every frame presented so far."""
        assert self.gl is not None, "the program runs without the GL tap"
        return self.gl_swaps.read()

    def spins(self, since=0, steps=3):
        """The spins the frames show about each axis, from the last `steps`
        frame-to-frame turns among the frames drawn after frame `since`: for
        each axis the spin all of them agree on, else None. None altogether
        while fewer frames have been drawn."""
        return spins_of(self.frames()[since:], steps)

    def activate(self):
        run(["xdotool", "windowactivate", "--sync", str(self.window)], timeout=10, check=False)
        wait_until(lambda: run(["xdotool", "getactivewindow"], check=False).strip() == str(self.window),
                   "the window to become active")

    def stop(self):
        super().stop()
        self.dir.cleanup()


# --- Menus -------------------------------------------------------------------
# Where a title or an item is comes from the accessibility tree: its extents
# on screen, in whatever font it is drawn.

def menu_bar(program):
    """The menu bar's node in the accessibility tree, as it is now."""
    bar = program.accessible().tree().find("menu bar")
    assert bar is not None, "no menu bar in the accessibility tree"
    return bar


def bar_height(program):
    """The menu bar's height as the accessibility tree has it, in the
    program's own pixels: the frame's 21 rows, or more where its font needs
    more."""
    return menu_bar(program).extents.height


def view_top(bar):
    """The row the GL view starts in under a menu bar `bar` rows high: the
    bar's last (row 20), as the frames have it, while the bar keeps its
    frame's height; the row below the bar once it grows for its font, whose
    titles need every row of it."""
    return MENU_BAR_HEIGHT - 1 if bar <= MENU_BAR_HEIGHT else bar


def ratio(program, tree=None):
    """Screen pixels to one of the program's own (its scale factor): the
    accessibility tree has its extents in the latter."""
    frame = (tree or program.accessible().tree()).find("frame")
    return program.content().width / frame.extents.width


def to_screen(g, r):
    """Extents from the accessibility tree on screen, at `r` screen pixels a pixel."""
    return Geometry(round(g.x * r), round(g.y * r), round(g.width * r), round(g.height * r))


def menu_titles(program):
    """Screen points at the centre of each menu title in the menu bar, left to right."""
    tree = program.accessible().tree()
    r = ratio(program, tree)
    titles = [c for c in tree.find("menu bar").children if c.role == "menu item"]
    return [centre(to_screen(t.extents, r)) for t in titles]


def centre(g):
    return g.x + g.width // 2, g.y + g.height // 2


class Menu(Geometry):
    """An open menu: its window on screen, and the labels from the menu bar
    down to it (its title, then the items whose submenus lead to it)."""

    def __init__(self, program, labels, geometry):
        super().__init__(*geometry.tuple())
        self.program, self.labels = program, list(labels)

    def node(self):
        """The menu's node in the accessibility tree, as it is now."""
        menu = menu_bar(self.program)
        for label in self.labels:
            item = menu.child("menu item", label)
            assert item is not None, f"no menu item {label!r} on the way to {self.labels}"
            menu = next((c for c in item.children if c.role == "popup menu"), None)
            assert menu is not None, f"{label!r} has no menu"
        return menu

    def items(self):
        """Each item's label and extents on screen, top to bottom, once the
        accessibility tree has them within the open menu's window."""
        r = ratio(self.program)

        def inside():
            found = [(c.name, to_screen(c.extents, r)) for c in self.node().children
                     if c.role == "menu item" and c.extents is not None]
            ok = found and all(g.width > 0 and g.height > 0 and
                               self.x <= g.x and g.x + g.width <= self.x + self.width and
                               self.y <= g.y and g.y + g.height <= self.y + self.height for _, g in found)
            return found if ok else None
        return wait_until(inside, f"the items of {self.labels} in the open menu at {self}")

    def item(self, row, rows):
        """The extents of item `row` of a menu of `rows` items."""
        items = self.items()
        assert len(items) == rows, f"{self.labels} has {len(items)} items, not {rows}: {items}"
        return items[row]


def row_centre(popup, row, rows):
    """Screen point in the middle of item `row` of an open menu of `rows` items."""
    return centre(popup.item(row, rows)[1])


def open_menu(program, title_index):
    close_menus()  # a test that failed half-way may have left one open
    before = set(popups())
    labels = [c.name for c in menu_bar(program).children if c.role == "menu item"]
    click(*menu_titles(program)[title_index])
    return Menu(program, [labels[title_index]], _new_popup(before, f"menu {title_index} to open"))


def open_submenu(popup, row, rows):
    before = set(popups())
    label, g = popup.item(row, rows)
    click(*centre(g))
    return Menu(popup.program, popup.labels + [label], _new_popup(before, f"the submenu of row {row} to open"))


def _new_popup(before, what):
    def found():
        new = {w: g for w, g in popups().items() if w not in before}
        return next(iter(new.values())) if new else None
    return wait_until(found, what)


def choose(popup, row, rows):
    """Clicks an item and waits for the menus to close."""
    click(*row_centre(popup, row, rows))
    wait_until(lambda: not popups(), "the menus to close")


def close_menus():
    for _ in range(5):
        if not popups():
            return
        key("Escape")
        time.sleep(0.15)
    wait_until(lambda: not popups(), "the menus to close")


def row_marks(shot, rows):
    """What each row of a menu picture shows in its mark column, left of
    the labels; `rows` are the items' extents in the picture's coordinates.
    None where only the menu's own background shows there, else (width,
    height, fill) of the bounding box of its dark pixels and the share of
    that box they fill; (0, 0, 0) when what shows has no dark pixel (an
    empty check box).

    Each row's label starts at the same column, and the rows' marks and
    indicators sit to its left: the column ends a few pixels before the
    rightmost first dark column of all rows. The menu's frame (the
    picture's outer two pixels) is no part of any row."""
    background = most_common_colour(shot)
    firsts = []
    for g in rows:
        band = shot.crop(g.x, g.y, g.width // 2, g.height)
        cols = band.dark_columns()
        firsts.append(cols[0] if cols else None)
    text_start = max(c for c in firsts if c is not None)
    found = []
    for g in rows:
        shown = False
        dark = []
        for y in range(max(2, g.y), min(shot.height - 2, g.y + g.height)):
            for x in range(max(2, g.x), g.x + text_start - 3):
                colour = shot.pixel(x, y)
                if colour != background:
                    shown = True
                    if max(colour) < 120:
                        dark.append((x, y))
        if not shown:
            found.append(None)
        elif not dark:
            found.append((0, 0, 0))
        else:
            xs, ys = [x for x, _ in dark], [y for _, y in dark]
            width, height = max(xs) - min(xs) + 1, max(ys) - min(ys) + 1
            found.append((width, height, len(dark) / (width * height)))
    return found


def marked_rows(shot, rows):
    """Rows of a menu picture whose mark column shows a mark (dark pixels
    left of the labels); `rows` are the items' extents in the picture's
    coordinates."""
    return [r for r, mark in enumerate(row_marks(shot, rows)) if mark is not None and mark[0] > 0]


def most_common_colour(image):
    counts = collections.Counter(image.data[i:i + 3] for i in range(0, len(image.data), 3))
    return tuple(counts.most_common(1)[0][0])


def marks_on_screen(popup):
    """What each row of an open menu shows in its mark column, as drawn
    (row_marks)."""
    items = popup.items()
    shot = settled_screenshot(popup)
    return row_marks(shot, [Geometry(g.x - popup.x, g.y - popup.y, g.width, g.height) for _, g in items])


def marked_rows_on_screen(popup):
    """The rows of an open menu whose check column shows a mark, as drawn."""
    return [r for r, mark in enumerate(marks_on_screen(popup)) if mark is not None and mark[0] > 0]


class SharedRun(unittest.TestCase):
    """Tests that share one run of the program, started for the class."""

    @classmethod
    def setUpClass(cls):
        cls.program = Program()

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()
