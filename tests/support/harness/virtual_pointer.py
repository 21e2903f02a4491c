# A pointer for a headless compositor: a Wayland client of its own that
# makes a virtual pointer device (wlr-virtual-pointer-unstable-v1) and moves
# and clicks it. A headless sway has no input devices, so its seat has no
# pointer until one is made; programs then get a wl_pointer as from a mouse.
# The Wayland wire protocol is simple enough to speak directly: every
# message is the object id, the size and opcode, then 32-bit arguments
# (strings with their length, padded to four bytes).
import os
import socket
import struct
import time

BTN_LEFT = 0x110


def _string(text):
    data = text.encode() + b"\0"
    return struct.pack("=I", len(data)) + data + b"\0" * (-len(data) % 4)


class VirtualPointer:
    def __init__(self, runtime_dir, wayland_display, width, height):
        self.width, self.height = width, height
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(os.path.join(runtime_dir, wayland_display))
        self.buffer = b""
        self._send(1, 1, struct.pack("=I", 2))  # wl_display.get_registry -> 2
        globals_ = self._globals()
        name, version = globals_.get("zwlr_virtual_pointer_manager_v1", (None, None))
        if name is None:
            raise AssertionError("the compositor offers no virtual pointers")
        # wl_registry.bind(name, interface, version, new id 4)
        self._send(2, 0, struct.pack("=I", name) + _string("zwlr_virtual_pointer_manager_v1")
                   + struct.pack("=II", 1, 4))
        # create_virtual_pointer(seat: none, new id 5)
        self._send(4, 0, struct.pack("=II", 0, 5))
        # New ids follow one another without gaps: callbacks take 6, 7, ...
        self._last_id = 5
        self._roundtrip()
        self.start = time.monotonic()

    def _send(self, obj, opcode, args=b""):
        self.sock.sendall(struct.pack("=II", obj, ((8 + len(args)) << 16) | opcode) + args)

    def _events(self, until_done_of):
        """Reads events until the wl_callback `until_done_of` is done; yields
        (object, opcode, payload) of the others."""
        self.sock.settimeout(10)
        while True:
            while len(self.buffer) >= 8:
                obj, word = struct.unpack_from("=II", self.buffer)
                size, opcode = word >> 16, word & 0xFFFF
                if len(self.buffer) < size:
                    break
                payload, self.buffer = self.buffer[8:size], self.buffer[size:]
                if obj == 1 and opcode == 0:  # wl_display.error
                    raise AssertionError(f"the compositor reported a protocol error: {payload!r}")
                if obj == until_done_of:
                    return
                yield obj, opcode, payload
            data = self.sock.recv(65536)
            if not data:
                raise AssertionError("the compositor closed the connection")
            self.buffer += data

    def _globals(self):
        self._send(1, 0, struct.pack("=I", 3))  # wl_display.sync -> 3
        found = {}
        for obj, opcode, payload in self._events(3):
            if obj == 2 and opcode == 0:  # wl_registry.global(name, interface, version)
                name, length = struct.unpack_from("=II", payload)
                interface = payload[8:8 + length - 1].decode()
                version, = struct.unpack_from("=I", payload, 8 + length + (-length % 4))
                found[interface] = (name, version)
        return found

    def _roundtrip(self):
        self._last_id += 1
        callback_id = self._last_id
        self._send(1, 0, struct.pack("=I", callback_id))
        for _ in self._events(callback_id):
            pass

    def _time(self):
        return int((time.monotonic() - self.start) * 1000) & 0xFFFFFFFF

    def move(self, x, y):
        """To (x, y) in layout coordinates."""
        # motion_absolute(time, x, y, x_extent, y_extent), then frame
        self._send(5, 1, struct.pack("=IIIII", self._time(), int(x), int(y), self.width, self.height))
        self._send(5, 4)
        self._roundtrip()

    def button(self, pressed, button=BTN_LEFT):
        self._send(5, 2, struct.pack("=III", self._time(), button, 1 if pressed else 0))
        self._send(5, 4)
        self._roundtrip()

    def click(self, x, y):
        self.move(x, y)
        self.button(True)
        self.button(False)

    def close(self):
        self.sock.close()
