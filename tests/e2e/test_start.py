#!/usr/bin/env python3
# The start as a user sees it, with a window manager slow to map the window
# (stopped for a while): the program draws its first frame meanwhile and
# presents nothing until the window is on the screen, so that the first frame
# presented is the first one a user sees; then the animation goes on.
#   test_start.py PATH-TO-gl-vo PATH-TO-gl_tap-library
import os
import signal
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # no cache files in the source tree
from harness import e2e  # noqa: E402

# How long the window manager is held still once the program has drawn its
# first frame: long enough for a program that presented frames unseen to
# present several, well inside the time the program waits for its window.
HELD_S = 1.0


def window_manager():
    """The window manager of this display: the openbox that
    tests/with-display.sh started beside this test."""
    pid = e2e.window_manager()
    if pid is None:
        raise unittest.SkipTest("no openbox started beside the test (run through tests/with-display.sh)")
    return pid


class SlowMap(unittest.TestCase):
    def setUp(self):
        self.wm = window_manager()
        self.program = None

    def tearDown(self):
        os.kill(self.wm, signal.SIGCONT)
        if self.program is not None:
            self.program.stop()

    def test_first_frame_waits_for_the_map(self):
        os.kill(self.wm, signal.SIGSTOP)
        e2e.on_expiry(lambda: os.kill(self.wm, signal.SIGCONT))
        run = e2e.ProgramRun()
        folder = tempfile.TemporaryDirectory(prefix="e2e-start-")
        self.addCleanup(folder.cleanup)
        angles, swaps = os.path.join(folder.name, "angles"), os.path.join(folder.name, "swaps")
        env = dict(os.environ, LD_PRELOAD=os.path.abspath(e2e.GL_TAP), GL_ANGLES_LOG=angles, GL_SWAPS_LOG=swaps)
        run._start([e2e.PROGRAM], env)
        self.program = run
        drawn, presented = e2e.GlAngles(angles), e2e.GlSwaps(swaps)

        # The window asked for, not mapped: its first frame drawn, none presented.
        e2e.wait_until(lambda: run.alive() and drawn.read(), "the first frame drawn", timeout=20)
        time.sleep(HELD_S)
        self.assertTrue(run.alive(), f"the program ended: {run.output()[1]}")
        window = e2e.wait_until(self.find_window, "the program's window")
        self.assertFalse(e2e.window_info(window).get("viewable"), "the window mapped with the manager stopped")
        self.assertEqual(presented.read(), [], "frames presented before the window could be seen")
        self.assertEqual(len(drawn.read()), 1, "frames drawn past the first before the window could be seen")

        # Mapped: the frame drawn first is presented, then the animation goes on.
        os.kill(self.wm, signal.SIGCONT)
        e2e.wait_until(lambda: (e2e.window_info(window) or {}).get("viewable"), "the window mapped")
        e2e.wait_until(lambda: len(presented.read()) >= 3, "frames presented once the window is mapped")
        self.assertGreaterEqual(len(drawn.read()), 3)

    def find_window(self):
        out = e2e.run(["xdotool", "search", "--name", f"^{e2e.TITLE}$"], check=False)
        for line in out.split():
            if e2e.xprop(int(line), "_NET_WM_PID").endswith(f"= {self.program.pid}"):
                return int(line)
        return None


if __name__ == "__main__":
    e2e.arguments()
    e2e.watchdog(int(120 * e2e.SLOW))
    unittest.main()
