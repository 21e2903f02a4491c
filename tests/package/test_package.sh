#!/usr/bin/env bash
# Builds the Debian package, unpacks it into a throwaway root, validates its
# desktop entry, then starts the installed program until its window appears
# and asks it to close: it must exit with status 0.
#   test_package.sh BUILD_DIR   (runs on a display: see tests/with-display.sh)
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'kill "${pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null) || fail "cpack failed"
deb=$(ls "$work"/out/gl-vo_*.deb)
echo "package: $(basename "$deb")"

# Computed dependencies: the Qt and GL libraries the executable links.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libqt6widgets6 libqt6gui6 libqt6core6 libopengl0 qt6-qpa-plugins libwayland-client0; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib"
done
# Qt's Wayland platform, for running natively on a Wayland session; without
# it the program runs on X11 (XWayland there).
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "Recommends: $recommends"
grep -qw "qt6-wayland" <<<"$recommends" || fail "Recommends lacks qt6-wayland"

root=$work/root
dpkg-deb -x "$deb" "$root"
exe=$root/usr/bin/gl-vo
[ -x "$exe" ] || fail "no executable in usr/bin"
entries=("$root"/usr/share/applications/*.desktop)
[ ${#entries[@]} -eq 1 ] && [ -f "${entries[0]}" ] || fail "expected one desktop entry"
entry=${entries[0]}
desktop-file-validate "$entry" || fail "desktop entry does not validate"
name=$(basename "$entry" .desktop)
grep -qx "StartupWMClass=$name" "$entry" || fail "StartupWMClass is not $name"
grep -qx "Name=from Kestrova with Love" "$entry" || fail "Name is not the window title"
grep -q '^Icon=' "$entry" && fail "the program has no icon, the entry names one"
grep -qx "Exec=gl-vo" "$entry" || fail "Exec should be the bare command, no arguments"

# Start the installed program; the window's class must match the entry.
"$exe" &
pid=$!
win=""
for _ in $(seq 100); do
  win=$(xdotool search --onlyvisible --name '^from Kestrova with Love$' 2>/dev/null | head -n1) && [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || fail "the installed program showed no window"
class=$(xprop -id "$win" WM_CLASS | sed 's/.*= //')
echo "WM_CLASS: $class"
[ "$class" = "\"gl-vo\", \"$name\"" ] || fail "WM_CLASS $class does not match the desktop entry $name"

wmctrl -c 'from Kestrova with Love'
status=0
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "exit status $status"
echo "installed program started and closed with status 0"
