#!/usr/bin/env bash
# fps_probe.sh — where a frame's time goes, call by call. Puts uprobes (perf)
# on LockGL, UnlockGL, SwapBuffers, the semaphore calls and what they call
# down to the X round trips, runs the view (fps_bench --view-only) and then
# reference_frames under perf, and prints the median wall time of each call
# per call path and per frame. The program runs unchanged.
#
#   tests/with-display.sh bench/fps_probe.sh BUILD/bench [fps_bench flags...]
#
# Needs root and perf. Each probe hit costs the probed thread a few
# microseconds: SpinCalc, which does next to nothing, shows how much one
# entry/return pair adds. The probes are removed at the end (they are
# system-wide while they exist), and tracefs is unmounted if this script
# mounted it.
set -eu
bench=$(cd "${1:?usage: fps_probe.sh BUILD/bench [fps_bench flags...]}" && pwd)
shift
view="$bench/fps_bench"
reference="$bench/reference_frames"
work=$(mktemp -d)
mounted=0

cleanup() {
  perf probe -q -d 'fpsprobe:*' 2>/dev/null || true
  [ "$mounted" = 1 ] && umount /sys/kernel/tracing 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

if [ ! -e /sys/kernel/tracing/uprobe_events ]; then
  mount -t tracefs nodev /sys/kernel/tracing
  mounted=1
fi

lib() { ldd "$view" | awk -v name="$1" '$1 == name { print $3 }'; }
# probe NAME BINARY SYMBOL: entry and return of SYMBOL (its linkage name).
probe() {
  perf probe -q -x "$2" --no-demangle -a "fpsprobe:$1=$3"
  perf probe -q -x "$2" --no-demangle -a "fpsprobe:$1=$3%return"
}
probe lock "$view" _ZN7BGLView6LockGLEv
probe unlock "$view" _ZN7BGLView8UnlockGLEv
probe swap "$view" _ZN7BGLView11SwapBuffersEv
probe acquire "$view" _Z15acquire_sem_etciijl
probe release "$view" _Z11release_semi
probe spin "$view" _ZN6voView8SpinCalcEv
probe display "$view" _ZN6voView7DisplayEv
probe makeCurrent "$(lib libQt6Gui.so.6)" _ZN14QOpenGLContext11makeCurrentEP8QSurface
probe doneCurrent "$(lib libQt6Gui.so.6)" _ZN14QOpenGLContext11doneCurrentEv
probe swapBuffers "$(lib libQt6Gui.so.6)" _ZN14QOpenGLContext11swapBuffersEP8QSurface
probe glXMakeCurrent "$(lib libGLX.so.0)" glXMakeCurrent
probe glXSwapBuffers "$(lib libGLX.so.0)" glXSwapBuffers
probe XGetGeometry "$(lib libX11.so.6)" XGetGeometry
probe xcb_wait_for_reply "$(lib libxcb.so.1)" xcb_wait_for_reply
probe xcb_wait_for_reply64 "$(lib libxcb.so.1)" xcb_wait_for_reply64

perf record -q -e 'fpsprobe:*' -o "$work/view.data" "$view" --view-only --rounds 1 --seconds 3 --warmup 1 "$@" |
  grep -E '^round'
# The reference with the tuned allocator, as fps_bench runs it (the view
# has the same setting from the kits).
GLIBC_TUNABLES=glibc.malloc.top_pad=67108864 \
  perf record -q -e 'fpsprobe:*' -o "$work/reference.data" "$reference" --seconds 3 --warmup 1
for run in view reference; do
  perf script -i "$work/$run.data" -F tid,time,event 2>/dev/null >"$work/$run.txt"
done

python3 - "$work/view.txt" "$work/reference.txt" <<'EOF'
# For the thread with the most probe hits (the one that draws): each call's
# wall time keyed by its call path, outer probes first, after the first five
# frames (start-up).
import collections, re, statistics, sys

for path, title in zip(sys.argv[1:], ("view (drawThread)", "reference_frames")):
    hits = []
    for line in open(path):
        m = re.match(r"\s*(\d+)\s+([\d.]+):\s+fpsprobe:(\S+):", line)
        if m:
            hits.append((int(m[1]), float(m[2]), m[3]))
    if not hits:
        print(f"== {title}: no probe hits")
        continue
    tid = collections.Counter(h[0] for h in hits).most_common(1)[0][0]
    stack, times, frames = [], collections.defaultdict(list), 0
    for t, when, name in hits:
        if t != tid:
            continue
        if not name.endswith("__return"):
            stack.append((name, when))
            continue
        name = name[: -len("__return")]
        while stack and stack[-1][0] != name:
            stack.pop()
        if not stack:
            continue
        _, start = stack.pop()
        if name == "glXSwapBuffers":
            frames += 1
        if frames > 5:
            times["/".join([s for s, _ in stack] + [name])].append(when - start)
    counted = max(1, frames - 5)
    print(f"== {title}: {counted} frames")
    print(f"   {'call path':52s} {'a frame':>8s} {'median':>10s} {'mean':>10s}")
    for key in sorted(times, key=lambda k: (k.count("/"), k)):
        v = times[key]
        print(f"   {key:52s} {len(v) / counted:8.2f} {1e6 * statistics.median(v):8.1f}us"
              f" {1e6 * statistics.mean(v):8.1f}us")
EOF
