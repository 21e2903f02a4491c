# Shared helpers of the Wayland tests: a private headless sway (with or
# without XWayland) run by an unprivileged user, the built program started
# in it as a desktop starts programs, and sway's own tools to drive and
# watch it: `swaymsg -t get_tree` (shell, app id, geometry), `swaymsg seat
# seat0 cursor ...` (pointer), wtype (keys), grim (screenshots).
#
# Sway refuses to run as root. Run as root (as CI does), the tests create an
# unprivileged user of their own and run sway and the program as that user;
# a test exits with SKIP (77) and says why when that cannot be done.
import collections
import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time

from . import a11y, e2e, fonts
from .virtual_pointer import VirtualPointer
from .e2e import log, wait_until, watchdog, Image, Geometry, GL_CLEAR, MENU_BAR_HEIGHT, TITLE  # noqa: F401

SKIP = 77
TEST_USER = "gl-vo-test"
# What the program's own environment may pass on to it: the sanitizers'
# settings, Mesa's, the slow-build factor.
PASSED_ON = ("LD_PRELOAD", "TSAN_OPTIONS", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "LP_NUM_THREADS",
             "E2E_SLOW", "LIBGL_ALWAYS_SOFTWARE")


def skip(reason):
    print(f"SKIPPED: {reason}", flush=True)
    sys.exit(SKIP)


def require_tools(*tools):
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        skip(f"not installed: {', '.join(missing)} (scripts/deps.sh installs them)")


def test_user():
    """(uid, gid) to run sway as: ours when not root, else a system user of
    the tests' own, made on first use."""
    if os.getuid() != 0:
        return os.getuid(), os.getgid()
    deadline = time.monotonic() + 20
    while True:
        try:
            entry = pwd.getpwnam(TEST_USER)
            return entry.pw_uid, entry.pw_gid
        except KeyError:
            pass
        if shutil.which("useradd") is None:
            skip("running as root and there is no useradd to make an unprivileged user for sway")
        # Its home is never used: each run gives it one of its own
        # (session_env), since a user left by an earlier set-up may have any.
        done = subprocess.run(["useradd", "--system", "--user-group", "--no-create-home", "--home-dir", "/nonexistent",
                               "--shell", "/usr/sbin/nologin", TEST_USER], capture_output=True, text=True)
        # Another test may be making it at the same moment (the password
        # file is locked): look again.
        if done.returncode != 0 and time.monotonic() > deadline:
            skip(f"running as root and cannot make the user {TEST_USER} for sway: {done.stderr.strip()}")
        time.sleep(0.2)


def session_env(home):
    """What a desktop session gives its user, in `home`, a folder the user
    owns: a home, and the XDG folders in it. Libraries that look past HOME
    (Mesa finds its shader cache through the password file's home, which
    for a system user may be a /nonexistent that exists, root's) are held
    to these by XDG_CACHE_HOME; GSettings keeps its settings in memory, so
    no dconf of the machine's is needed."""
    return {"HOME": home, "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_CONFIG_HOME": os.path.join(home, ".config"), "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_STATE_HOME": os.path.join(home, ".local", "state"), "GSETTINGS_BACKEND": "memory"}


def as_user(uid, gid, args):
    if os.getuid() == uid:
        return list(args)
    return ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups", "--"] + list(args)


class Sway:
    """A headless sway with one 1024 x 768 output; windows float at the
    size they ask for, without borders or title bars."""

    def __init__(self, xwayland=True, scale=None, resolution=(1024, 768)):
        self._pointer = None
        self._keyboard = None
        self._bus = None
        require_tools("sway", "swaymsg", "grim", "wtype", "setpriv")
        self.uid, self.gid = test_user()
        self.dir = tempfile.mkdtemp(prefix="gl-vo-sway-")
        os.chown(self.dir, self.uid, self.gid)
        os.chmod(self.dir, 0o700)
        # The tests' own fonts, for sway and every program started in it.
        self.fonts = fonts.write(self.dir, owner=(self.uid, self.gid))
        config = os.path.join(self.dir, "config")
        with open(config, "w") as f:
            f.write(f"xwayland {'enable' if xwayland else 'disable'}\n"
                    f"output HEADLESS-1 resolution {resolution[0]}x{resolution[1]} position 0 0\n"
                    + (f"output HEADLESS-1 scale {scale}\n" if scale else "")
                    + "default_border none\ndefault_floating_border none\n"
                    'for_window [title=".*"] floating enable\n'
                    "focus_follows_mouse no\n")
        os.chown(config, self.uid, self.gid)
        self.log_file = open(os.path.join(self.dir, "sway.log"), "w")
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": self.dir,
               "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman",
               "FONTCONFIG_FILE": self.fonts, **session_env(self.dir)}
        self.process = subprocess.Popen(as_user(self.uid, self.gid, ["sway", "-c", config]), env=env, cwd=self.dir,
                                        stdin=subprocess.DEVNULL, stdout=self.log_file, stderr=subprocess.STDOUT)
        try:
            self.socket = wait_until(self._ipc_socket, "sway to start", timeout=15)
            self.wayland_display = wait_until(self._wayland_socket, "sway's Wayland socket", timeout=5)
            wait_until(lambda: self.msg_ok(["-t", "get_version"]), "sway to answer", timeout=10)
            self.display = self._x_display() if xwayland else None
            # The empty desktop's colour, to tell a window that is drawn.
            self.background = wait_until(lambda: most_common_colour(self.screenshot(), step=16),
                                         "a first screenshot")
            # The seat's pointer and keyboard from the start, as a desktop's
            # seat has them. A device that comes later reaches a program
            # running already only once it has read the seat's news and
            # made its own pointer or keyboard from it; the compositor sends
            # the input meanwhile to nobody (a first click lost).
            self.pointer()
            self.keyboard()
        except BaseException:
            self.stop()
            raise

    def _check_running(self):
        if self.process.poll() is not None:
            with open(os.path.join(self.dir, "sway.log")) as f:
                raise AssertionError(f"sway ended with status {self.process.returncode}:\n{f.read()[-3000:]}")

    def _ipc_socket(self):
        self._check_running()
        names = [n for n in os.listdir(self.dir) if n.startswith("sway-ipc.")]
        return os.path.join(self.dir, names[0]) if names else None

    def _wayland_socket(self):
        names = [n for n in os.listdir(self.dir) if n.startswith("wayland-") and not n.endswith(".lock")]
        return names[0] if names else None

    def _x_display(self):
        # Sway hands XWayland's display to the programs it starts.
        out = os.path.join(self.dir, "display")
        self.msg(["exec", f"echo $DISPLAY > {out}.part && mv {out}.part {out}"])
        wait_until(lambda: os.path.exists(out), "sway to say its X display")
        with open(out) as f:
            display = f.read().strip()
        assert display.startswith(":"), f"no X display from sway: {display!r}"
        return display

    def tool_env(self):
        env = dict(os.environ)
        env.update({"XDG_RUNTIME_DIR": self.dir, "WAYLAND_DISPLAY": self.wayland_display, "SWAYSOCK": self.socket})
        env.pop("LD_PRELOAD", None)
        env.pop("DISPLAY", None)
        return env

    def msg(self, args, timeout=10):
        done = subprocess.run(["swaymsg", "-s", self.socket, *args], capture_output=True, text=True,
                              timeout=timeout, env=self.tool_env())
        if done.returncode != 0:
            raise AssertionError(f"swaymsg {' '.join(args)} failed: {done.stdout.strip()} {done.stderr.strip()}")
        return done.stdout

    def msg_ok(self, args):
        try:
            self.msg(args)
            return True
        except AssertionError:
            return False

    def command(self, text):
        replies = json.loads(self.msg([text]))
        bad = [r for r in replies if not r.get("success")]
        assert not bad, f"sway refused {text!r}: {bad}"

    def layout_size(self):
        """The output's size in layout coordinates (its pixels over its scale)."""
        rect = json.loads(self.msg(["-t", "get_outputs"]))[0]["rect"]
        return rect["width"], rect["height"]

    def windows(self):
        """Every window in the tree (also those in the scratchpad)."""
        found = []

        def walk(node):
            if node.get("pid"):
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(json.loads(self.msg(["-t", "get_tree"])))
        return found

    def screenshot(self, geometry=None):
        """The output (or the part at `geometry`, in layout coordinates) as
        it is now, in the output's own pixels."""
        blob = subprocess.run(["grim", "-t", "ppm", "-"], capture_output=True, timeout=10, check=True,
                              env=self.tool_env()).stdout
        image = Image.from_ppm(blob)
        if geometry is not None:
            ratio = image.width / self.layout_size()[0]
            image = image.crop(round(geometry.x * ratio), round(geometry.y * ratio), round(geometry.width * ratio),
                               round(geometry.height * ratio))
        return image

    def bus(self):
        """The accessibility bus of the programs started in this sway, run
        as sway's user (started on first need): it tells where their menu
        titles and items are."""
        if self._bus is None:
            self._bus = a11y.Bus(user=(self.uid, self.gid))
        return self._bus

    def keyboard(self):
        if self._keyboard is None:
            # Each wtype is a virtual keyboard of its own, gone when it ends;
            # with no other keyboard the seat would lose and regain the
            # keyboard at every call, and a program could miss keys that
            # come before it has its keyboard back. One that stays (a wtype
            # that only waits) keeps the seat's keyboard.
            self._keyboard = subprocess.Popen(["wtype", "-s", "3600000"], env=self.tool_env(),
                                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_until(lambda: '"keyboard"' in self.msg(["-t", "get_seats"]), "the seat to have a keyboard")

    def keys(self, *args):
        self.keyboard()
        subprocess.run(["wtype", *args], check=True, timeout=10, env=self.tool_env())

    def pointer(self):
        # A headless sway has no pointer of its own: make one. Sway's seat
        # commands (`seat seat0 cursor set|press|release`) then move it.
        if self._pointer is None:
            self._pointer = VirtualPointer(self.dir, self.wayland_display, 1024, 768)
            wait_until(lambda: "pointer" in json.dumps(json.loads(self.msg(["-t", "get_seats"]))),
                       "the seat to have a pointer")
        return self._pointer

    def move(self, x, y):
        self.pointer()
        self.command(f"seat seat0 cursor set {x} {y}")

    def click(self, x, y):
        self.move(x, y)
        self.command("seat seat0 cursor press button1")
        self.command("seat seat0 cursor release button1")

    def kill(self):
        """Sway dies at once (with XWayland)."""
        self.process.kill()
        self.process.wait(timeout=10)

    def stop(self):
        if self._bus is not None:
            self._bus.stop()
        if self._pointer is not None:
            self._pointer.close()
        if self._keyboard is not None:
            self._keyboard.kill()
            self._keyboard.wait()
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
        self.log_file.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()


class Program(e2e.ProgramRun):
    """One run of the program in `sway`, started as a desktop starts it:
    WAYLAND_DISPLAY and (with XWayland) DISPLAY set, no QT_QPA_PLATFORM
    unless `env` gives one, as the user sway runs as, with the tests' fonts
    and, with `accessible` (the default), on sway's accessibility bus, which
    tells where its menu titles and items are."""

    def __init__(self, sway, path, env=None, wait_for_window=True, accessible=True):
        self.sway = sway
        base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": sway.dir,
                "WAYLAND_DISPLAY": sway.wayland_display, "FONTCONFIG_FILE": sway.fonts, **session_env(sway.dir)}
        if accessible:
            base["DBUS_SESSION_BUS_ADDRESS"] = sway.bus().address
        if sway.display:
            base["DISPLAY"] = sway.display
        base.update({k: os.environ[k] for k in PASSED_ON if k in os.environ})
        base = self._changed(base, env)
        path = os.path.abspath(path)
        if os.getuid() != sway.uid and subprocess.run(as_user(sway.uid, sway.gid, ["test", "-x", path])).returncode:
            skip(f"the user {TEST_USER} that runs sway cannot run {path} (a folder on the way is closed to others)")
        self._start(as_user(sway.uid, sway.gid, [path]), env=base, cwd=sway.dir)
        # setpriv runs the program in its own place: self.pid is the program's.
        if not wait_for_window:
            return
        with self._starting():
            self.node = wait_until(self._find_window, f"the window '{TITLE}'", timeout=15)
            wait_until(self.gl_area_drawn, "the GL view drawing", timeout=10, interval=0.1)

    def _find_window(self):
        self._still_starting()
        for node in self.sway.windows():
            if node["pid"] == self.pid and node.get("name") == TITLE and node.get("visible"):
                return node
        return None

    def window(self):
        """The main window's node in sway's tree now."""
        for node in self.sway.windows():
            if node["pid"] == self.pid and node.get("name") == TITLE:
                return node
        return None

    def layout_size(self):
        """The output's size in layout coordinates (its pixels over its scale)."""
        rect = json.loads(self.msg(["-t", "get_outputs"]))[0]["rect"]
        return rect["width"], rect["height"]

    def windows(self):
        return [n for n in self.sway.windows() if n["pid"] == self.pid]

    def content(self):
        r = self.window()["rect"]
        return Geometry(r["x"], r["y"], r["width"], r["height"])

    def tree(self):
        """The program's accessibility tree as it is now (a11y.Node)."""
        return self.sway.bus().tree(self.pid)

    def ratio(self, tree=None):
        """Layout pixels to one of the program's own (its own scale factor,
        QT_SCALE_FACTOR): the accessibility tree has its extents in the latter."""
        frame = (tree or self.tree()).find("frame")
        return self.content().width / frame.extents.width

    def on_screen(self, g, ratio=None):
        """Extents from the accessibility tree in layout coordinates: on
        XWayland they are on X's screen, which is the layout; natively in
        the window's own (Wayland tells a program nothing of where its
        window is)."""
        r = ratio if ratio is not None else self.ratio()
        node = self.window()
        g = e2e.to_screen(g, r)
        if node["shell"] == "xwayland":
            return g
        c = node["rect"]
        return Geometry(c["x"] + g.x, c["y"] + g.y, g.width, g.height)

    def menu_bar(self):
        bar = self.tree().find("menu bar")
        assert bar is not None, "no menu bar in the accessibility tree"
        return bar

    def _bar(self):
        """(the menu bar's height in the program's own pixels, the ratio),
        read in the tree once a run: neither the program's font nor its own
        scale factor changes during one (an output's scale makes the
        program's pixels the layout's still)."""
        if getattr(self, "_bar_seen", None) is None:
            tree = self.tree()
            self._bar_seen = (tree.find("menu bar").extents.height, self.ratio(tree))
        return self._bar_seen

    def bar_height(self):
        """The menu bar's height, in the program's own pixels: the frame's
        21 rows, or more where its font needs more."""
        return self._bar()[0]

    def below_bar(self):
        """The layout row just below the menu bar."""
        height, r = self._bar()
        return self.content().y + round(height * r)

    def gl_area(self):
        """The part of the window the GL view shows: below the menu bar."""
        g = self.content()
        top = self.below_bar()
        return Geometry(g.x, top, g.width, g.y + g.height - top)

    def gl_area_drawn(self):
        # The window is on screen: the lower half of its GL area no longer
        # shows the desktop.
        g = self.content()
        half = Geometry(g.x, g.y + g.height // 2, g.width, g.height - g.height // 2)
        return most_common_colour(self.sway.screenshot(half), step=7) != self.sway.background

    def signal(self, number):
        os.kill(self.pid, number)


class Watch:
    """The interposers preloaded into one run of the program, and what they
    log: the angles of every frame drawn (e2e.GlAngles, from the GL tap) and
    the requests that shape its toplevel windows (from wl_requests, native
    Wayland only). `env` is for Program(); the logs are in sway's folder,
    where the user the program runs as may write."""

    _runs = 0

    def __init__(self, sway, gl_tap, wl_requests=None):
        Watch._runs += 1
        stem = os.path.join(sway.dir, f"watch-{Watch._runs}")
        preload = [os.environ.get("LD_PRELOAD"), os.path.abspath(gl_tap)]
        self.env = {"GL_ANGLES_LOG": stem + ".angles"}
        self.requests_log = None
        if wl_requests:
            preload.append(os.path.abspath(wl_requests))
            self.requests_log = self.env["WL_REQUESTS_LOG"] = stem + ".requests"
        self.env["LD_PRELOAD"] = ":".join(p for p in preload if p)
        # Made here, the user's own: the preloads also run in setpriv, as
        # root, and would make them root's.
        for log in (self.env["GL_ANGLES_LOG"], self.requests_log):
            if log:
                open(log, "w").close()
                os.chown(log, sway.uid, sway.gid)
        self.gl = e2e.GlAngles(self.env["GL_ANGLES_LOG"])

    def frames(self):
        return len(self.gl.read())

    def requests(self):
        """The logged requests so far, each as (object, request, arguments)."""
        try:
            with open(self.requests_log) as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        found = []
        for line in lines:
            parts = line.split(" ", 2)
            if len(parts) >= 2:
                found.append((parts[0], parts[1], parts[2] if len(parts) > 2 else ""))
        return found


def quiet_end(program, status, what):
    """What is wrong with the way the program ended, or None: a quit that
    goes well ends with status 0 and says nothing."""
    out, err = program.output() if status is not None else ("", "")
    if status != 0:
        return f"{what}: status {status}" + (f" {err!r}" if err else "")
    if out or err:
        return f"{what}: wrote {out + err!r}"
    return None


def most_common_colour(image, step=3):
    counts = collections.Counter(image.pixel(x, y) for y in range(0, image.height, step)
                                 for x in range(0, image.width, step))
    return counts.most_common(1)[0][0]


def shape(image, step=2):
    """Where the cubes are and how they spread: the mean and the standard
    deviation of their pixels' positions (all but the clear grey) and the
    share of the view they cover, as fractions of the view's size."""
    n = total = 0
    sx = sy = sxx = syy = 0.0
    for y in range(0, image.height, step):
        row = image.data[y * image.width * 3:(y + 1) * image.width * 3]
        fy = y / image.height
        for x in range(0, image.width, step):
            total += 1
            if tuple(row[3 * x:3 * x + 3]) != GL_CLEAR:
                fx = x / image.width
                sx += fx
                sy += fy
                sxx += fx * fx
                syy += fy * fy
                n += 1
    if n == 0:
        return (0.0,) * 5
    mx, my = sx / n, sy / n
    return (mx, my, max(0.0, sxx / n - mx * mx) ** 0.5, max(0.0, syy / n - my * my) ** 0.5, n / total)


# --- Menus ---------------------------------------------------------------------
# Open menus are xdg popups: not in sway's tree, so they are found on
# screen. Their background is white, a colour the GL scene never draws.

MENU_WHITE = (255, 255, 255)


def menu_titles(program):
    """Layout points at the centre of each menu title, left to right, from
    the accessibility tree."""
    tree = program.tree()
    r = program.ratio(tree)
    return [e2e.centre(program.on_screen(t.extents, r)) for t in tree.find("menu bar").children
            if t.role == "menu item"]


def white_box(sway, min_x=0, min_y=0):
    """The bounding box (a Geometry) of the white pixels right of `min_x` and
    below `min_y`, or None. (Only at scale 1: screen and layout agree.)"""
    shot = sway.screenshot()
    xs, ys = [], []
    for y in range(min_y, shot.height, 2):
        row = shot.data[y * shot.width * 3:(y + 1) * shot.width * 3]
        for x in range(min_x, shot.width, 2):
            if row[3 * x:3 * x + 3] == b"\xff\xff\xff":
                xs.append(x)
                ys.append(y)
    if len(xs) < 200:  # the pointer's white outline is no menu
        return None
    return Geometry(min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)


def settled_white_box(sway, min_x=0, min_y=0, what="a menu to open"):
    """The white box once two looks in a row agree (the popup is painted)."""
    last = [None]

    def settled():
        box = white_box(sway, min_x, min_y)
        same = box is not None and last[0] is not None and box.tuple() == last[0].tuple()
        last[0] = box
        return box if same else None
    return wait_until(settled, what, interval=0.1)


class Menu(Geometry):
    """An open menu: its white box on screen, and the labels from the menu
    bar down to it (its title, then the items whose submenus lead to it);
    `ratio` is the program's (Program.ratio), `below` the layout row below
    the menu bar."""

    def __init__(self, program, labels, box, ratio, below):
        super().__init__(*box.tuple())
        self.program, self.labels, self.ratio, self.below = program, list(labels), ratio, below

    def items(self):
        """Each item's label and extents in layout coordinates, top to
        bottom, once the accessibility tree has them within the open menu."""
        r = self.ratio

        def inside():
            menu = self.program.tree().find("menu bar")
            for label in self.labels:
                item = menu.child("menu item", label) if menu else None
                menu = next((c for c in item.children if c.role == "popup menu"), None) if item else None
            if menu is None:
                return None
            found = [(c.name, self.program.on_screen(c.extents, r)) for c in menu.children
                     if c.role == "menu item" and c.extents is not None]
            # The sampled box may be a few of the program's pixels short of
            # the menu's edges (its frame, drawn in grey).
            m = 4 * r
            ok = found and all(g.width > 0 and g.height > 0 and
                               self.x - m <= g.x and g.x + g.width <= self.x + self.width + m and
                               self.y - m <= g.y and g.y + g.height <= self.y + self.height + m for _, g in found)
            return found if ok else None
        return wait_until(inside, f"the items of {self.labels} in the open menu at {self}", interval=0.1)

    def item(self, row, rows):
        items = self.items()
        assert len(items) == rows, f"{self.labels} has {len(items)} items, not {rows}: {items}"
        return items[row]


def row_centre(menu, row, rows):
    """Layout point in the middle of item `row` of an open menu of `rows` items."""
    return e2e.centre(menu.item(row, rows)[1])


def below_bar(program):
    """The layout row just below the menu bar."""
    return program.below_bar()


def open_menu(program, title_index):
    """Clicks a menu title; the open menu (a Menu)."""
    sway = program.sway
    below, r = program.below_bar(), program._bar()[1]
    assert white_box(sway, min_y=below) is None, "a menu is open already"
    titles = [t for t in program.menu_bar().children if t.role == "menu item"]
    sway.click(*e2e.centre(program.on_screen(titles[title_index].extents, r)))
    box = settled_white_box(sway, min_y=below, what=f"menu {title_index} to open")
    return Menu(program, [titles[title_index].name], box, r, below)


def open_submenu(menu, row, rows):
    """Clicks an item of an open menu that has a submenu; the submenu (a Menu)."""
    sway = menu.program.sway
    label, g = menu.item(row, rows)
    sway.click(*e2e.centre(g))
    # The submenu opens to the right of its parent.
    # (A few pixels off: the parent's sampled edge may be short.)
    box = settled_white_box(sway, min_x=menu.x + menu.width + 3, min_y=menu.below,
                            what=f"the submenu of row {row} to open")
    return Menu(menu.program, menu.labels + [label], box, menu.ratio, menu.below)


def close_menus(program):
    """A click on the menu bar, right of the titles, closes the open menus.
    (Escape would too, but leaves the menu bar in its keyboard mode, one
    Escape per open menu, and that mode takes the next Alt shortcut.)"""
    g = program.content()
    below = below_bar(program)
    program.sway.click(g.x + g.width - 10, (g.y + below) // 2)
    program.sway.move(0, 0)
    wait_until(lambda: white_box(program.sway, min_y=below) is None, "the menus to close")


def choose(program, path):
    """Clicks through the menus: `path` is (title index, (row, rows), ...);
    the last row is clicked as an item, those before it open submenus."""
    sway = program.sway
    menu = open_menu(program, path[0])
    for row, rows in path[1:-1]:
        menu = open_submenu(menu, row, rows)
    row, rows = path[-1]
    sway.click(*row_centre(menu, row, rows))
    sway.move(0, 0)
    wait_until(lambda: white_box(sway, min_y=menu.below) is None, "the menus to close")


def identity(applications_dir):
    """The program's identity: the name of its desktop entry (the one entry
    in the folder the build makes them in), without ".desktop"."""
    entries = [n for n in os.listdir(applications_dir) if n.endswith(".desktop")]
    assert len(entries) == 1, f"expected one desktop entry in {applications_dir}, found {entries}"
    return entries[0][:-len(".desktop")]
