#!/usr/bin/env bash
# Where each call of a frame goes, timed with uprobes (see bench/README.md).
# As root, with perf, on a display, in the source folder with the build in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
# The probes are system-wide while they exist: gone again however this ends.
trap "perf probe -q -d 'fpsprobe:*' 2>/dev/null || true" EXIT
mountpoint -q /sys/kernel/tracing || mount -t tracefs nodev /sys/kernel/tracing
probe() {  # probe BINARY NAME SYMBOL: the entry and the return of SYMBOL
  perf probe -q -x "$1" --no-demangle -a "fpsprobe:$2=$3" -a "fpsprobe:$2=$3%return"; }
lib() { ldd build/src/gl-vo | awk -v name="$1" '$1 == name { print $3 }'; }
probe build/src/gl-vo lock _ZN7BGLView6LockGLEv
probe build/src/gl-vo unlock _ZN7BGLView8UnlockGLEv
probe build/src/gl-vo swap _ZN7BGLView11SwapBuffersEv
probe build/src/gl-vo acquire _Z15acquire_sem_etciijl
probe build/src/gl-vo release _Z11release_semi
probe build/src/gl-vo spin _ZN6voView8SpinCalcEv
probe build/src/gl-vo display _ZN6voView7DisplayEv
probe "$(lib libQt6Gui.so.6)" makeCurrent _ZN14QOpenGLContext11makeCurrentEP8QSurface
probe "$(lib libQt6Gui.so.6)" doneCurrent _ZN14QOpenGLContext11doneCurrentEv
probe "$(lib libQt6Gui.so.6)" swapBuffers _ZN14QOpenGLContext11swapBuffersEP8QSurface
probe "$(lib libGLX.so.0)" glXMakeCurrent glXMakeCurrent
probe "$(lib libGLX.so.0)" glXSwapBuffers glXSwapBuffers
probe "$(lib libX11.so.6)" XGetGeometry XGetGeometry
probe "$(lib libxcb.so.1)" xcb_wait_for_reply xcb_wait_for_reply
probe "$(lib libxcb.so.1)" xcb_wait_for_reply64 xcb_wait_for_reply64
perf record -q -e 'fpsprobe:*' -o view.data -- timeout -s TERM 5 build/src/gl-vo || true
GLIBC_TUNABLES=glibc.malloc.top_pad=67108864 perf record -q -e 'fpsprobe:*' -o reference.data -- \
  build/bench/reference_frames --seconds 3 --warmup 1
perf probe -q -d 'fpsprobe:*'
for run in view reference; do perf script -i $run.data -F tid,time,event | python3 -c '
import collections, re, statistics, sys
hits = [(int(m[1]), float(m[2]), m[3]) for m in re.finditer(r"(\d+)\s+([\d.]+):\s+fpsprobe:(\S+):", sys.stdin.read())]
tid = collections.Counter(h[0] for h in hits).most_common(1)[0][0]  # the thread that draws
stack, times, frames = [], collections.defaultdict(list), 0
for t, when, name in (h for h in hits if h[0] == tid):
    if not name.endswith("__return"):
        stack.append((name, when)); continue
    name = name[: -len("__return")]
    while stack and stack[-1][0] != name: stack.pop()
    if stack:
        start = stack.pop()[1]; frames += name == "glXSwapBuffers"
        if frames > 5: times["/".join([s for s, _ in stack] + [name])].append(when - start)
print(f"== {sys.argv[1]}: {frames - 5} frames; call path, calls a frame, median, mean")
for key in sorted(times, key=lambda k: (k.count("/"), k)):
    v = times[key]
    print(f"   {key:52s} {len(v) / max(1, frames - 5):6.2f} {1e6 * statistics.median(v):8.1f} us {1e6 * statistics.mean(v):8.1f} us")
' $run; done
