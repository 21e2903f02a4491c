"""The GL tap's two files, which it writes while the program runs: the
probe (SWAP_PROBE_FILE: the times of the buffer swaps, of the GL drawables
becoming viewable and of the close path's steps) and the swap counter
(SWAP_COUNTER_FILE: swaps so far and the time of the last); and the
environment that preloads the tap with them."""
import mmap
import os
import struct
import time

# Where the tap is in a build tree, from the build folder.
IN_BUILD = os.path.join("tests", "support", "gl_tap", "libgl_tap.so")

# The probe file's layout (64-bit words; see the tap's source).
H_MAGIC, H_CAPACITY, H_COUNT, H_SLOT_COUNT, H_WATCH_NS = 0, 1, 2, 3, 4
H_FIRST_FRAME_NS, H_FIRST_FRAME_IX, H_DELETE_NS, H_WATCH_ERROR = 5, 6, 7, 8
H_FINI_NS, H_JOIN_NS, H_JOINED_NS = 9, 10, 11
H_SLOTS, MAX_SLOTS = 16, 12
H_WORDS = H_SLOTS + 4 * MAX_SLOTS
MAGIC = 0x3242525050415753
HOW = {0: "not seen", 1: "event", 2: "poll", 3: "already viewable", 4: "destroyed"}


def find(program, given=None):
    """The tap: `given`, else the one in the program's build tree."""
    path = os.path.abspath(given or os.path.join(os.path.dirname(os.path.dirname(program)), IN_BUILD))
    if not os.path.isfile(path):
        raise SystemExit(f"{path}: no such file (build the gl_tap target, or pass --tap)")
    return path


def preload(tap, **files):
    """The environment's additions that preload the tap with `files`
    (SWAP_PROBE_FILE=..., SWAP_COUNTER_FILE=...)."""
    return {"LD_PRELOAD": " ".join(p for p in (tap, os.environ.get("LD_PRELOAD")) if p), **files}


class Probe:
    """The probe file, which the tap makes, mapped read-only."""

    def __init__(self, path):
        self.path = path
        self.map = None

    def open(self):
        if self.map is not None:
            return True
        try:
            with open(self.path, "rb") as f:
                size = os.fstat(f.fileno()).st_size
                if size < H_WORDS * 8:
                    return False
                self.map = mmap.mmap(f.fileno(), size, prot=mmap.PROT_READ)
        except OSError:
            return False
        return self.word(H_MAGIC) == MAGIC

    def word(self, i):
        return struct.unpack_from("<Q", self.map, 8 * i)[0]

    def slots(self):
        n = min(self.word(H_SLOT_COUNT), MAX_SLOTS)
        return [struct.unpack_from("<4Q", self.map, 8 * (H_SLOTS + 4 * i)) for i in range(n)]

    def swaps(self):
        """(entry, return, drawable) of every stored swap."""
        n = min(self.word(H_COUNT), self.word(H_CAPACITY))
        words = struct.unpack_from("<%dQ" % (3 * n), self.map, 8 * H_WORDS)
        return [words[3 * i : 3 * i + 3] for i in range(n)]

    def close(self):
        if self.map is not None:
            self.map.close()
            self.map = None


class Counter:
    """The swap counter's file, made here (owned by `owner`, a (uid, gid),
    when the program runs as another user) for the tap to count into."""

    def __init__(self, folder, owner=None):
        self.path = os.path.join(folder, f"swaps-{time.monotonic_ns()}")
        with open(self.path, "wb") as f:
            f.write(b"\0" * 16)
        if owner is not None:
            os.chown(self.path, *owner)

    def read(self):
        """(swaps so far, CLOCK_MONOTONIC ns of the last)."""
        with open(self.path, "rb") as f:
            return struct.unpack("=QQ", f.read(16))
