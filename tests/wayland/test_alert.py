#!/usr/bin/env python3
"""The About alert on a Wayland session (headless sway with XWayland), as a
native Wayland client and through XWayland: a dialog that stands over the
main window (its parent, or on X11 the window it is transient for) at a
fixed size, so that no desktop offers to maximise it; while it is open the
compositor's close request for the main window (`swaymsg kill`) is refused,
the program goes on drawing with the alert open, and after "fine" the
window closes by the same request, status 0, nothing written.

The frames drawn are counted through the GL tap, and the
native toplevels' requests (parent, title, sizes) are read through the
wl_requests interposer: firm signals, not pictures.

    test_alert.py PATH-TO-gl-vo PATH-TO-gl_tap-library PATH-TO-wl_requests-library
"""
import sys
import time

from harness import sway as S
from harness.sway import log, wait_until

PLATFORMS = [
    # (name, environment, shell sway shows)
    ("native Wayland", {}, "xdg_shell"),
    ("XWayland", {"QT_QPA_PLATFORM": "xcb"}, "xwayland"),
]
ABOUT = (0, (0, 2))  # File ▸ About
FRAMES = 30  # frames drawn to call the animation going on


def toplevels(requests):
    """Each native toplevel's requests: {object: {request: last arguments}}."""
    found = {}
    for obj, request, arguments in requests:
        if obj.startswith("xdg_toplevel@"):
            found.setdefault(obj, {})[request] = arguments
    return found


def check_native_shape(watch):
    """The alert is a toplevel whose parent is the main window's, at a fixed size."""
    shapes = toplevels(watch.requests())
    by_title = {v.get("set_title"): k for k, v in shapes.items()}
    main, alert = by_title.get(f'"{S.TITLE}"'), by_title.get('" "')
    assert main and alert, f"the main window's and the alert's toplevels among {shapes}"
    requests = shapes[alert]
    log(f"native alert: {alert} {requests}")
    assert requests.get("set_parent") == main, f"the alert's parent is {requests.get('set_parent')}, not {main}"
    least, most = requests.get("set_min_size"), requests.get("set_max_size")
    assert least and least == most and least != "0 0", \
        f"a fixed size (no maximising): least {least}, most {most}"


def check_x11_shape(main, alert):
    props = alert.get("window_properties") or {}
    log(f"XWayland alert: {props}")
    assert props.get("transient_for") == main["window"], \
        f"the alert is transient for {props.get('transient_for')}, not the main window {main['window']}"
    assert props.get("window_type") == "dialog", f"the alert's window type: {props.get('window_type')}"


def run(sway, exe, watch, env, shell):
    program = S.Program(sway, exe, env={**watch.env, **env})
    try:
        main = program.window()
        assert main["shell"] == shell, f"shell {main['shell']}, expected {shell}"
        S.choose(program, ABOUT)
        alert = wait_until(lambda: next((n for n in program.windows() if n["id"] != main["id"]), None),
                           "the alert to open")
        if shell == "xdg_shell":
            wait_until(lambda: len(toplevels(watch.requests())) >= 2, "the alert's requests")
            check_native_shape(watch)
        else:
            check_x11_shape(main, alert)

        # The compositor asks the main window to close: refused.
        frames = watch.frames()
        sway.command(f"[con_id={main['id']}] kill")
        wait_until(lambda: not program.alive() or watch.frames() >= frames + FRAMES,
                   f"{FRAMES} more frames after the close request")
        assert program.alive(), f"the program ended with status {program.process.returncode} " \
                                f"when asked to close the window under the alert"
        ids = {n["id"] for n in program.windows()}
        assert ids == {main["id"], alert["id"]}, f"the window and the alert both stay: {ids}"

        # "fine" (the default button): the alert closes, the animation goes on.
        sway.command(f"[con_id={alert['id']}] focus")
        sway.keys("-k", "Return")
        wait_until(lambda: [n["id"] for n in program.windows()] == [main["id"]], "the alert to close")
        frames = watch.frames()
        wait_until(lambda: watch.frames() >= frames + FRAMES, "frames after the alert closed")

        # Now the same request closes the window, and the program ends.
        sway.command(f"[con_id={main['id']}] kill")
        status = program.wait_exit(10)
        assert status == 0, f"status {status} after closing the window"
        assert program.output() == ("", ""), f"the program wrote {program.output()}"
    finally:
        program.stop()


def main(exe, gl_tap, wl_requests):
    S.watchdog(300)
    failures = []
    with S.Sway(xwayland=True) as sway:
        for name, env, shell in PLATFORMS:
            watch = S.Watch(sway, gl_tap, wl_requests if shell == "xdg_shell" else None)
            started = time.monotonic()
            try:
                run(sway, exe, watch, env, shell)
                log(f"{name}: passed in {time.monotonic() - started:.1f} s")
            except AssertionError as error:
                log(f"{name}: FAILED: {error}")
                failures.append(f"{name}: {error}")
    assert not failures, "; ".join(failures)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3])
