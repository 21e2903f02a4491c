"""The harness the Python tests and benchmarks share, imported as a package
from tests/support (CTest puts that folder on PYTHONPATH; by hand, run
with PYTHONPATH=tests/support):

  e2e              the built program on an X display: started, driven with
                   xdotool, watched from outside (window properties,
                   screenshots, /proc, the GL tap's log)
  a11y             the program as assistive technology sees it (AT-SPI)
  sway             a private headless sway and the program in it
  virtual_pointer  the pointer sway's tests click with
  procfs           a process as /proc shows it
  resize           the bursts of sizes the resize tests ask for, on X11 and
                   on sway
"""
import sys

sys.dont_write_bytecode = True  # no cache files in the source tree
