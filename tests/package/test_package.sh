#!/usr/bin/env bash
# Builds the Debian package as Debian does (dpkg-buildpackage, from a copy
# of the source tree in a scratch folder) and checks it as Debian and the
# desktop would: lintian finds no error, no warning and no hardening tag;
# the copyright file is machine-readable and carries the project's licence;
# the changelog is the package's; the manual page is installed and reads;
# the AppStream metainfo and the desktop entry validate and name the same
# identity and the same icon, which is installed at every size, rendered
# from its SVG. The package holds what `cmake --install` installs. Then the
# package's autopkgtest runs on the unpacked program, and the program,
# started until its window appears, shows the icon as its window's icon
# and exits with status 0 when asked to close.
#   test_package.sh BUILD_DIR   (runs on a display: see tests/with-display.sh)
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'kill "${pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The source tree as a clean checkout has it: the files git knows and those
# it does not ignore (so uncommitted changes are in), or, where git cannot
# read the tree, all of it but the build folders.
mkdir "$work/src"
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$source" ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$source/$f" ] && printf '%s\0' "$f"; done |
    tar -C "$source" --null -T - -cf - | tar -C "$work/src" -xf -
else
  tar -C "$source" --exclude=./.git --exclude='./build*' --exclude='./obj-*' --exclude=./out -cf - . |
    tar -C "$work/src" -xf -
fi
# dpkg-buildpackage writes the package beside the tree, in $work. It runs
# with nothing from the caller's environment or home.
jobs=$(nproc)
[ "$jobs" -le 6 ] || jobs=6
(cd "$work/src" && env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$work/home" LC_ALL=C.UTF-8 \
   DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -b -us -uc) >"$work/build.log" 2>&1 ||
  { tail -n 40 "$work/build.log"; fail "dpkg-buildpackage failed"; }
version=$(dpkg-parsechangelog -l "$work/src/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
deb=$work/gl-vo_${version}_$arch.deb
changes=$work/gl-vo_${version}_$arch.changes
[ -f "$deb" ] && [ -f "$changes" ] || { ls "$work"; fail "dpkg-buildpackage made no gl-vo_${version}_$arch.deb and .changes"; }
echo "package: $(basename "$deb")"
# Computed dependencies: the Qt and GL libraries the executable links.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libqt6widgets6 libqt6gui6 libqt6core6 libopengl0 qt6-qpa-plugins libwayland-client0 'libglx-mesa0 | libglx-vendor'; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib"
done
# Qt's Wayland platform, for running natively on a Wayland session; without
# it the program runs on X11 (XWayland there).
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "Recommends: $recommends"
grep -qw "qt6-wayland" <<<"$recommends" || fail "Recommends lacks qt6-wayland"

dpkg-deb -f "$deb" Section | grep -qx graphics || fail "Section is not graphics"
dpkg-deb -f "$deb" Priority | grep -qx optional || fail "Priority is not optional"
dpkg-deb -f "$deb" Maintainer | grep -q '<.*@.*>' || fail "no Maintainer with an address"
[ "$(dpkg-deb -f "$deb" Description | wc -l)" -ge 3 ] || fail "the description has no extended part"

# Debian's own checker on everything the build made (the packages and the
# build record), at every level it reports; an error or a warning fails,
# and so does any hardening tag. (No overrides: should one ever be needed,
# it goes into the package's usr/share/lintian/overrides/gl-vo with the
# reason beside it.)
lintian --pedantic --display-info --fail-on error,warning "$changes" >"$work/lintian.txt" 2>&1 ||
  { cat "$work/lintian.txt"; fail "lintian reports errors or warnings"; }
grep -q '^[EW]: ' "$work/lintian.txt" && { cat "$work/lintian.txt"; fail "lintian reports errors or warnings"; }
grep -q 'hardening-' "$work/lintian.txt" && { cat "$work/lintian.txt"; fail "lintian reports a hardening tag"; }
echo "lintian: $(grep -c '^[IPX]: ' "$work/lintian.txt" || true) notes, no error, warning or hardening tag"

root=$work/root
dpkg-deb -x "$deb" "$root"
doc=$root/usr/share/doc/gl-vo

# The copyright file is DEP-5 and its licence text is the project's LICENSE,
# word for word (indented one space, blank lines as " .").
copyright=$doc/copyright
[ -f "$copyright" ] || fail "no usr/share/doc/gl-vo/copyright"
head -n1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not in the machine-readable format"
grep -qx 'Copyright: .* The gl-vo authors' "$copyright" || fail "copyright does not name The gl-vo authors"
grep -qx 'License: Expat' "$copyright" || fail "copyright does not give the MIT (Expat) licence"
grep -qx 'Copyright (c) .* The gl-vo authors' "$source/LICENSE" || fail "LICENSE does not name The gl-vo authors"
sed -n '/^Permission/,$p' "$source/LICENSE" | sed -e 's/^$/./' -e 's/^/ /' >"$work/license.dep5"
sed -n '/^ Permission/,$p' "$copyright" | diff -u "$work/license.dep5" - || fail "copyright's licence text is not LICENSE's"

# The changelog of a native package, for this version.
[ -f "$doc/changelog.gz" ] || fail "no usr/share/doc/gl-vo/changelog.gz"
zcat "$doc/changelog.gz" >"$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Source)" = gl-vo ] || fail "changelog is not gl-vo's"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$(dpkg-deb -f "$deb" Version)" ] ||
  fail "changelog's version is not the package's"

# The manual page: gl-vo(1), read by man and lexgrog without a complaint,
# with the sections and the facts a user looks for.
page=$root/usr/share/man/man1/gl-vo.1.gz
[ -f "$page" ] || fail "no usr/share/man/man1/gl-vo.1.gz"
whatis=$(lexgrog "$page") || fail "lexgrog cannot read the manual page"
grep -q ': "gl-vo - .' <<<"$whatis" || fail "lexgrog finds no NAME line: $whatis"
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings --no-hyphenation --no-justification -l "$page" >"$work/man.txt" 2>"$work/man.err" || fail "man cannot show the page"
[ ! -s "$work/man.err" ] || { cat "$work/man.err"; fail "man warns about the page"; }
# And as a user reads it, justified and hyphenated, at the widths of usual terminals.
for width in 60 80 100 132; do
  LC_ALL=C.UTF-8 MANWIDTH=$width man --warnings -l "$page" >/dev/null 2>"$work/man.err" || fail "man cannot show the page"
  [ ! -s "$work/man.err" ] || { cat "$work/man.err"; fail "man warns about the page at $width columns"; }
done
head -n1 "$work/man.txt" | grep -q '^GL-VO(1)' || fail "the page is not GL-VO(1)"
for heading in NAME SYNOPSIS DESCRIPTION OPTIONS 'EXIT STATUS' ENVIRONMENT; do
  grep -qx "$heading" "$work/man.txt" || fail "the page has no $heading section"
done
# Joined into one line, so that a phrase broken across lines still matches.
tr -s ' \n' '  ' <"$work/man.txt" >"$work/man.line"
for phrase in 'from Kestrova with Love' 'File → About' 'File → Quit' 'Rotation → X Rotation' \
              'No Spin' 'Positive Spin' 'Negative Spin' 'Alt+X, Alt+Y, Alt+Z' 'Ctrl+X, Ctrl+Y, Ctrl+Z' \
              "Brought to you from Wystreth, the UK's Kestrova" 'takes no options' \
              DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM 'cannot open display' 'lost the connection to the display'; do
  grep -qF -- "$phrase" "$work/man.line" || fail "the page does not say \"$phrase\""
done

exe=$root/usr/bin/gl-vo
[ -x "$exe" ] || fail "no executable in usr/bin"
# Hardened as dpkg-buildflags' hardening=+all makes it: a position-independent
# executable, relocations read-only after start and bound at once, checked
# (fortified) calls of the C library, a stack protector.
readelf -d "$exe" >"$work/dynamic.txt"
grep -q 'FLAGS_1.*NOW.*PIE\|FLAGS_1.*PIE.*NOW' "$work/dynamic.txt" || { cat "$work/dynamic.txt"; fail "the executable is not PIE and bound now"; }
readelf -lW "$exe" | grep -q GNU_RELRO || fail "the executable has no read-only relocations (RELRO)"
readelf -sW --dyn-syms "$exe" >"$work/symbols.txt"
grep -q '__[a-z]*_chk@' "$work/symbols.txt" || fail "the executable calls no fortified function"
grep -q '__stack_chk_fail@' "$work/symbols.txt" || fail "the executable has no stack protector"
entries=("$root"/usr/share/applications/*.desktop)
[ ${#entries[@]} -eq 1 ] && [ -f "${entries[0]}" ] || fail "expected one desktop entry"
entry=${entries[0]}
desktop-file-validate "$entry" || fail "desktop entry does not validate"
name=$(basename "$entry" .desktop)
grep -qx "StartupWMClass=$name" "$entry" || fail "StartupWMClass is not $name"
grep -qx "Name=from Kestrova with Love" "$entry" || fail "Name is not the window title"
grep -qx "Icon=$name" "$entry" || fail "the entry's icon is not $name"
grep -qx "Exec=gl-vo" "$entry" || fail "Exec should be the bare command, no arguments"
grep -qF "usr/share/applications/$name.desktop" "$work/man.line" || fail "the page names another desktop entry"
grep -qF "usr/share/icons/hicolor/scalable/apps/$name.svg" "$work/man.line" || fail "the page does not name the icon"

# AppStream: the metainfo validates (no error, no warning), alone and with
# the desktop entry it launches, and is named after the same identity.
metainfo=$root/usr/share/metainfo/$name.metainfo.xml
[ -f "$metainfo" ] || fail "no usr/share/metainfo/$name.metainfo.xml"
[ "$(ls "$root"/usr/share/metainfo)" = "$name.metainfo.xml" ] || fail "expected one metainfo file"
for check in "validate --no-net $metainfo" "validate-tree --no-net $root"; do
  # shellcheck disable=SC2086
  appstreamcli $check --explain >"$work/appstream.txt" 2>&1 || { cat "$work/appstream.txt"; fail "appstreamcli $check fails"; }
  grep -q '^[EW]: ' "$work/appstream.txt" && { cat "$work/appstream.txt"; fail "appstreamcli $check warns"; }
done
xml() {  # each element of the file as tag{attributes}=text, one a line
  python3 -c 'import sys, xml.etree.ElementTree as T
for e in T.parse(sys.argv[1]).getroot().iter(): print(e.tag + str(e.attrib) + "=" + (e.text or "").strip())' "$1"
}
xml "$metainfo" >"$work/metainfo.txt" || fail "metainfo is not well-formed XML"
for line in "component{'type': 'desktop-application'}=" "id{}=$name" \
            "launchable{'type': 'desktop-id'}=$name.desktop" "name{}=from Kestrova with Love" \
            "project_license{}=MIT" "release{'version': '$(dpkg-deb -f "$deb" Version)', 'date': " "content_rating{'type': 'oars-1.1'}=" \
            "screenshot{'type': 'default'}=" "icon{'type': 'stock'}=$name"; do
  grep -qF -- "$line" "$work/metainfo.txt" || { cat "$work/metainfo.txt"; fail "metainfo lacks $line"; }
done

# The icon, in the theme every desktop falls back to (hicolor): the SVG,
# and PNGs at the sizes desktops ask for, each rendered from that SVG.
icons=$root/usr/share/icons/hicolor
svg=$icons/scalable/apps/$name.svg
[ -f "$svg" ] || fail "no usr/share/icons/hicolor/scalable/apps/$name.svg"
python3 -c 'import sys, xml.etree.ElementTree as T
r = T.parse(sys.argv[1]).getroot()
sys.exit(r.tag != "{http://www.w3.org/2000/svg}svg")' "$svg" || fail "the icon is not an SVG"
sizes="16 32 48 64 128 256"
for size in $sizes; do
  png=$icons/${size}x$size/apps/$name.png
  [ -f "$png" ] || fail "no usr/share/icons/hicolor/${size}x$size/apps/$name.png"
  [ "$(identify -format '%m %wx%h' "$png")" = "PNG ${size}x$size" ] || fail "$png is not a ${size}x$size PNG"
  rsvg-convert --width "$size" --height "$size" --output "$work/icon-$size.png" "$svg"
  [ "$(compare -metric AE "$png" "$work/icon-$size.png" null: 2>&1)" = 0 ] ||
    fail "the ${size}x$size icon is not the SVG rendered at that size"
done
[ "$(cd "$icons" && find . -type f | sort | tr '\n' ' ')" = \
  "./128x128/apps/$name.png ./16x16/apps/$name.png ./256x256/apps/$name.png ./32x32/apps/$name.png ./48x48/apps/$name.png ./64x64/apps/$name.png ./scalable/apps/$name.svg " ] ||
  fail "the icon theme holds other files than the icon: $(cd "$icons" && find . -type f)"
# Desktops refresh their icon cache through dpkg's trigger: the package
# needs no script of its own.
[ -z "$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -E 'postinst|postrm|preinst|prerm')" ] ||
  fail "the package has maintainer scripts"

# The package holds what `cmake --install` installs, no file more or less,
# each the same but the executable (built with Debian's flags, stripped).
cmake --install "$build" --prefix "$work/prefix" >/dev/null || fail "cmake --install failed"
(cd "$root/usr" && find . -type f | sort) >"$work/package.files"
(cd "$work/prefix" && find . -type f | sort) >"$work/install.files"
diff -u "$work/install.files" "$work/package.files" || fail "the package and cmake --install hold different files"
while read -r f; do
  [ "$f" = ./bin/gl-vo ] || cmp -s "$root/usr/$f" "$work/prefix/$f" || fail "${f#./} differs from the package's"
done <"$work/package.files"

# The package's autopkgtest, on the unpacked program (autopkgtest itself
# would install the package on this machine).
tests=$(sed -n 's/^Tests: *//p' "$work/src/debian/tests/control")
[ -n "$tests" ] || fail "debian/tests/control names no test"
for t in $tests; do
  [ -x "$work/src/debian/tests/$t" ] || fail "the autopkgtest $t is not an executable in debian/tests"
  GL_VO=$exe "$work/src/debian/tests/$t" >"$work/autopkgtest.txt" 2>&1 ||
    { cat "$work/autopkgtest.txt"; fail "the autopkgtest $t fails"; }
  sed "s/^/autopkgtest $t: /" "$work/autopkgtest.txt"
done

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

# The window's icon, as task bars and window switchers read it
# (_NET_WM_ICON: width, height, then ARGB pixels, for each picture), is the
# package's icon: the PNG of each size, pixel for pixel. Qt keeps pictures
# with their colours multiplied by their alpha, so a faint pixel's colour
# comes back rounded: the pixels are compared as they are drawn (colour
# times alpha), to within one step of 255.
# (xprop reads at most 250,000 bytes of a property unless told more.) The
# icon is set once the window is shown: it may come a little after the map.
for _ in $(seq 100); do
  xprop -len 100000000 -id "$win" -notype -f _NET_WM_ICON 32c '=$0+\n' _NET_WM_ICON >"$work/wm_icon.txt"
  grep -q '=' "$work/wm_icon.txt" && break
  sleep 0.1
done
for size in $sizes; do
  convert "$icons/${size}x$size/apps/$name.png" -depth 8 "rgba:$work/icon-$size.rgba"
done
python3 - "$work/wm_icon.txt" "$work" "$sizes" <<'EOF' || fail "the window's icon is not the package's"
import sys
text, work, sizes = open(sys.argv[1]).read(), sys.argv[2], sys.argv[3].split()
if '=' not in text or ',' not in text:
    sys.exit(f"the window has no icon: {text.strip()}")
values = [int(v) for v in text.split('=', 1)[1].replace(',', ' ').split()]
seen = {}
while values:
    w, h = values[0], values[1]
    seen[(w, h)] = values[2:2 + w * h]
    values = values[2 + w * h:]
print("window icon sizes:", " ".join(f"{w}x{h}" for w, h in sorted(seen)))
for size in map(int, sizes):
    if (size, size) not in seen:
        sys.exit(f"the window's icon has no {size}x{size} picture")
    png = open(f"{work}/icon-{size}.rgba", "rb").read()
    drawn = lambda c, a: c * a / 255
    for i, argb in enumerate(seen[(size, size)]):
        r, g, b, a = png[4 * i:4 * i + 4]
        got = ((argb >> 16) & 255, (argb >> 8) & 255, argb & 255, argb >> 24)
        if got[3] != a or any(abs(drawn(c, a) - drawn(d, a)) > 1 for c, d in zip(got[:3], (r, g, b))):
            sys.exit(f"the window's {size}x{size} icon differs from the package's at pixel "
                     f"({i % size}, {i // size}): {got} against {(r, g, b, a)}")
if len(seen) != len(sizes):
    sys.exit(f"the window's icon has other pictures than the package's: {sorted(seen)}")
EOF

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
