"""The file bench/swap_probe.c writes into while the program runs: the
times of its buffer swaps, of its GL drawables becoming viewable and of the
close path's steps."""
import mmap
import os
import struct

# The probe file's layout (see swap_probe.c).
# The probe file's layout (see swap_probe.c).
H_MAGIC, H_CAPACITY, H_COUNT, H_SLOT_COUNT, H_WATCH_NS = 0, 1, 2, 3, 4
H_FIRST_FRAME_NS, H_FIRST_FRAME_IX, H_DELETE_NS, H_WATCH_ERROR = 5, 6, 7, 8
H_FINI_NS, H_JOIN_NS, H_JOINED_NS = 9, 10, 11
H_SLOTS, MAX_SLOTS = 16, 12
H_WORDS = H_SLOTS + 4 * MAX_SLOTS
MAGIC = 0x3242525050415753
HOW = {0: "not seen", 1: "event", 2: "poll", 3: "already viewable", 4: "destroyed"}


class Probe:
    """The file swap_probe writes into, mapped read-only."""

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
