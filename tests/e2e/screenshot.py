#!/usr/bin/env python3
# Saves a picture of the running program, its window with the window
# manager's frame, as a PNG (the README's screenshot):
#   PYTHONPATH=tests/support tests/with-display.sh python3 tests/e2e/screenshot.py PATH-TO-gl-vo OUT.png
import os
import sys
import time

sys.dont_write_bytecode = True  # no cache files in the source tree
from harness import e2e  # noqa: E402


def main(program_path, out):
    program = e2e.Program(program_path)
    try:
        time.sleep(1.5)  # let the wave roll a little
        f = program.frame()
        os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
        e2e.run(["import", "-window", "root", "-crop", f"{f.width}x{f.height}+{f.x}+{f.y}", "+repage", out])
        print(f"saved {f.width}x{f.height} window picture to {out}")
    finally:
        program.stop()


if __name__ == "__main__":
    e2e.watchdog(60)
    main(sys.argv[1], sys.argv[2])
