# The program as assistive technology sees it, through AT-SPI.
#
# Bus() starts what a desktop session has: a D-Bus session bus of its own and
# the accessibility bus beside it (at-spi-bus-launcher), and turns
# accessibility on the way a desktop does, by setting the launcher's
# org.a11y.Status IsEnabled property. Programs started afterwards find the
# bus through DBUS_SESSION_BUS_ADDRESS, or, as a desktop's user bus, at
# $XDG_RUNTIME_DIR/bus with XDG_RUNTIME_DIR set to Bus().dir.
#
# Application(pid) then reads that program's tree with pyatspi, the
# distribution's bindings, which only the system's Python (/usr/bin/python3)
# has: roles, names, states (checked), extents on screen, and the actions
# each object offers, which it can also perform.
#
# Nothing is cached here: pyatspi keeps no cache without its event loop
# running, so every read asks the program afresh.
import ctypes
import functools
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import warnings

from . import e2e

PR_SET_CHILD_SUBREAPER = 36


def _quiet(function):
    """Keeps the bindings' deprecation notices out of the test's output."""
    @functools.wraps(function)
    def quiet(*args, **kwargs):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            warnings.simplefilter("ignore", ImportWarning)
            return function(*args, **kwargs)
    return quiet


@_quiet
def _pyatspi():
    try:
        import pyatspi
    except ImportError as error:
        raise AssertionError(f"pyatspi is missing ({error}): install python3-pyatspi and run the test with "
                             "/usr/bin/python3") from None
    return pyatspi


_running = None  # the Bus this test program runs now, if any


def bus():
    """The accessibility bus this test program runs, started on first need
    (and ended as the test program ends): the harness starts every program
    on it, to find where its menu titles and items are."""
    if _running is None:
        import atexit
        atexit.register(Bus().stop)
    return _running


class Bus:
    """A private session bus and accessibility bus, accessibility enabled,
    for the programs this test starts from now on. With `user` (a uid and
    gid) they run as that user, for the programs that user runs (sway's):
    the address is then `address` only, not this test program's own."""

    def __init__(self, user=None):
        global _running
        self.user = user
        self.dir = tempfile.mkdtemp(prefix="e2e-bus-")
        if user is not None:
            os.chown(self.dir, *user)
        # The buses' sockets go into a directory of their own; settings
        # changes stay in memory.
        env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "DBUS_SESSION_BUS_ADDRESS")}
        env.update(XDG_RUNTIME_DIR=self.dir, GSETTINGS_BACKEND="memory")
        if user is not None:
            env.update(HOME=self.dir)
        self.env = env
        # The bus daemons exit as their parents do; the registry daemon,
        # started by the accessibility bus, is left to its grandparent. This
        # process takes such orphans in, to reap them when it ends the buses.
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
        self.log = open(os.path.join(self.dir, "bus.log"), "w")
        # One process group for all of the buses' processes, to end them as one.
        self.session = subprocess.Popen(self._as_user(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                                                       f"--address=unix:path={self.dir}/bus"]),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=self.log,
                                        text=True, env=env, process_group=0)
        self.group = self.session.pid
        self.launcher = None
        e2e.on_expiry(self.stop)
        try:
            self.address = self.session.stdout.readline().strip()
            if not self.address:
                raise AssertionError(f"dbus-daemon gave no address: {self.messages()}")
            env["DBUS_SESSION_BUS_ADDRESS"] = self.address
            if user is None:
                os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.address
            self.launcher = subprocess.Popen(self._as_user(["/usr/libexec/at-spi-bus-launcher",
                                                            "--launch-immediately"]),
                                             stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log,
                                             env=env, process_group=self.group)
            e2e.wait_until(self._a11y_bus_address, "the accessibility bus")
            self._send("--dest=org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                       "string:org.a11y.Status", "string:IsEnabled", "variant:boolean:true")
            enabled = self._send("--dest=org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties.Get",
                                 "string:org.a11y.Status", "string:IsEnabled")
            if "boolean true" not in enabled:
                raise AssertionError(f"accessibility did not turn on: {enabled!r} {self.messages()}")
        except BaseException:
            self.stop()
            raise
        if user is None:
            _running = self

    def _as_user(self, args):
        if self.user is None or self.user[0] == os.getuid():
            return list(args)
        return ["setpriv", f"--reuid={self.user[0]}", f"--regid={self.user[1]}", "--clear-groups", "--"] + list(args)

    def _send(self, *args):
        done = subprocess.run(self._as_user(["dbus-send", "--session", "--print-reply", *args]),
                              capture_output=True, text=True, timeout=10, env=self.env)
        return done.stdout

    def tree(self, pid):
        """The tree of the program with process id `pid`, read as the bus's
        user (whose buses only that user may use): its application's Node."""
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "a11y_tree.py")
        done = subprocess.run(self._as_user(["/usr/bin/python3", script, str(pid)]), capture_output=True, text=True,
                              timeout=30 * e2e.SLOW, env=self.env)
        if done.returncode != 0:
            raise AssertionError(f"reading the accessibility tree of {pid} failed: {done.stderr.strip()}")
        return Node.from_dict(json.loads(done.stdout))

    def _a11y_bus_address(self):
        if self.launcher.poll() is not None:
            raise AssertionError(f"at-spi-bus-launcher ended with status {self.launcher.returncode}: "
                                 f"{self.messages()}")
        reply = self._send("--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress")
        return "unix:" in reply

    def messages(self):
        with open(os.path.join(self.dir, "bus.log")) as f:
            return f.read().strip()

    def members(self):
        """The live processes of the buses' group."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[2]) == self.group and fields[0] != "Z":
                found.append(int(entry))
        return found

    def stop(self):
        """Ends every process of the buses and reaps them."""
        global _running
        if _running is self:
            _running = None
        if self.group is None:
            return
        try:
            os.killpg(self.group, signal.SIGTERM)
        except ProcessLookupError:
            pass
        deadline = time.monotonic() + 10
        while self.members() and time.monotonic() < deadline:
            time.sleep(0.05)
        if self.members():
            os.killpg(self.group, signal.SIGKILL)
        for process in (self.launcher, self.session):
            if process is not None:
                process.wait(timeout=10)
        # The orphans this process took in.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                pid, _ = os.waitpid(-self.group, os.WNOHANG)
            except ChildProcessError:
                break
            if pid == 0:
                time.sleep(0.05)
        self.group = None
        self.session.stdout.close()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)
        if self.user is None:
            os.environ.pop("DBUS_SESSION_BUS_ADDRESS", None)


# --- The tree ------------------------------------------------------------------

class Node:
    """One accessible object as read at one moment."""

    def __init__(self, role, name, states, actions, extents, children):
        self.role, self.name, self.states = role, name, states
        self.actions, self.extents, self.children = actions, extents, children

    def __repr__(self):
        return f"<{self.role} {self.name!r}>"

    def to_dict(self):
        g = self.extents
        return {"role": self.role, "name": self.name, "states": sorted(self.states), "actions": self.actions,
                "extents": g.tuple() if g is not None else None, "children": [c.to_dict() for c in self.children]}

    @staticmethod
    def from_dict(d):
        g = d["extents"]
        return Node(d["role"], d["name"], set(d["states"]), d["actions"], e2e.Geometry(*g) if g else None,
                    [Node.from_dict(c) for c in d["children"]])

    def find(self, role, name=None):
        """The first node below this one (depth first) with that role (and name)."""
        for child in self.children:
            if child.role == role and (name is None or child.name == name):
                return child
            found = child.find(role, name)
            if found is not None:
                return found
        return None

    def child(self, role, name):
        """The child (not a deeper node) with that role and name, or None."""
        return next((c for c in self.children if c.role == role and c.name == name), None)

    def all(self, role):
        found = []
        for child in self.children:
            if child.role == role:
                found.append(child)
            found += child.all(role)
        return found

    def menu(self):
        """Under a menu bar or a menu item: its items as [{label, marked,
        submenu?}], in order (an item's submenu is its popup menu child)."""
        holder = self
        if self.role == "menu item":
            popups = [c for c in self.children if c.role == "popup menu"]
            if not popups:
                return None
            holder = popups[0]
        entries = []
        for child in holder.children:
            if child.role != "menu item":
                continue
            entry = {"label": child.name, "marked": "checked" in child.states}
            submenu = child.menu()
            if submenu is not None:
                entry["submenu"] = submenu
            entries.append(entry)
        return entries


def _read(accessible):
    pyatspi = _pyatspi()
    try:
        action = accessible.queryAction()
        actions = [action.getName(i) for i in range(action.nActions)]
    except NotImplementedError:
        actions = []
    try:
        box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        extents = e2e.Geometry(box.x, box.y, box.width, box.height)
    except NotImplementedError:
        extents = None
    states = {pyatspi.stateToString(s) for s in accessible.getState().getStates()}
    children = []
    for child in accessible:
        if child is None:
            continue
        try:
            children.append(_read(child))
        except Exception as error:
            # An object that went away while the tree was read (a closing
            # alert) is no longer there: it is left out.
            if "No such object" not in str(error):
                raise
    return Node(accessible.getRoleName(), accessible.name, states, actions, extents, children)


class Application:
    """The accessible application of the program with process id `pid`."""

    def __init__(self, pid):
        self.pid = pid
        self.accessible = e2e.wait_until(self._registered, f"the program (pid {pid}) on the accessibility bus",
                                         timeout=10, interval=0.1)

    @_quiet
    def _registered(self):
        for app in _pyatspi().Registry.getDesktop(0):
            try:
                if app is not None and app.get_process_id() == self.pid and app.childCount > 0:
                    return app
            except Exception:  # an application going away while listed
                continue
        return None

    @_quiet
    def tree(self):
        """The whole tree as it is now: the application's Node."""
        return _read(self.accessible)

    @_quiet
    def do(self, path, action):
        """Performs `action` (by name) on the object reached by `path`: a list
        of (role, name) steps down from the application, each step found
        anywhere below the previous one."""
        accessible = self.accessible
        for role, name in path:
            found = _pyatspi().findDescendant(accessible, lambda a: a.getRoleName() == role and a.name == name)
            if found is None:
                raise AssertionError(f"no {role} {name!r} below {accessible.getRoleName()} {accessible.name!r}")
            accessible = found
        actions = accessible.queryAction()
        names = [actions.getName(i) for i in range(actions.nActions)]
        if action not in names:
            raise AssertionError(f"{path[-1]} offers {names}, not {action!r}")
        if not actions.doAction(names.index(action)):
            raise AssertionError(f"{path[-1]}: the action {action!r} failed")


def menu_item_path(*labels):
    """The path to a menu item, from the menu bar down through its titles."""
    return [("menu bar", "")] + [("menu item", label) for label in labels]
