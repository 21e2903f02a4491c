#!/usr/bin/env python3
"""How the program picks its platform, started as a desktop starts it in a
headless sway session: natively on Wayland where WAYLAND_DISPLAY names a
compositor that answers (Qt's Wayland plugin is installed here), else on
X11 (through XWayland); QT_QPA_PLATFORM set by the user wins; with no
display at all, or only a compositor that does not answer, one line and
status 1. The app id or the X11 class is the program's identity.

    test_platform.py PATH-TO-gl-vo BUILD/packaging/share/applications
"""
import sys

from harness import sway as S
from harness.sway import log

NOBODY = "wayland-nobody-here"  # a WAYLAND_DISPLAY no compositor listens at

CASES = [
    # (what, sway with XWayland, environment changes, expected shell, or
    #  for no start: what the one line must name)
    ("WAYLAND_DISPLAY and DISPLAY", True, {}, "xdg_shell"),
    ("WAYLAND_DISPLAY only (no XWayland)", False, {}, "xdg_shell"),
    ("QT_QPA_PLATFORM=xcb chosen by the user", True, {"QT_QPA_PLATFORM": "xcb"}, "xwayland"),
    ("QT_QPA_PLATFORM=wayland chosen by the user", True, {"QT_QPA_PLATFORM": "wayland"}, "xdg_shell"),
    ("DISPLAY only", True, {"WAYLAND_DISPLAY": None}, "xwayland"),
    ("WAYLAND_DISPLAY with no compositor, and DISPLAY", True, {"WAYLAND_DISPLAY": NOBODY}, "xwayland"),
    ("no display at all", False, {"WAYLAND_DISPLAY": None, "DISPLAY": None}, ["DISPLAY is not set"]),
    ("WAYLAND_DISPLAY with no compositor only", False, {"WAYLAND_DISPLAY": NOBODY}, [NOBODY, "DISPLAY is not set"]),
    ("QT_QPA_PLATFORM=wayland, no compositor", True, {"QT_QPA_PLATFORM": "wayland", "WAYLAND_DISPLAY": NOBODY},
     [NOBODY]),
]


def check(sway, exe, identity, what, env, shell):
    if isinstance(shell, list):
        program = S.Program(sway, exe, env=env, wait_for_window=False)
        try:
            status = program.wait_exit(15)
            out, err = program.output() if status is not None else ("", "")
        finally:
            program.stop()
        log(f"{what}: status {status}, said {err.strip()!r}")
        assert status == 1, f"{what}: status {status}, expected 1"
        lines = [line for line in err.splitlines() if line.strip()]
        assert len(lines) == 1 and "cannot open display" in lines[0], f"{what}: expected one line, got {err!r}"
        for name in shell:
            assert name in lines[0], f"{what}: the line does not name {name!r}: {lines[0]!r}"
        return
    program = S.Program(sway, exe, env=env)
    try:
        node = program.window()
        name = node["app_id"] if node["shell"] == "xdg_shell" else (node.get("window_properties") or {}).get("class")
        log(f"{what}: shell {node['shell']}, identity {name!r}")
        assert node["shell"] == shell, f"{what}: shell {node['shell']}, expected {shell}"
        assert name == identity, f"{what}: the window says it is {name!r}, the desktop entry is {identity!r}"
    finally:
        program.stop()


def main(exe, applications):
    S.watchdog(300)
    identity = S.identity(applications)
    for xwayland in (True, False):
        with S.Sway(xwayland=xwayland) as sway:
            for what, with_x, env, shell in CASES:
                if with_x == xwayland:
                    check(sway, exe, identity, what, env, shell)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
