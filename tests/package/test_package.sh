#!/usr/bin/env bash
# Builds the Debian package and checks it as Debian and the desktop would:
# lintian finds no error or warning; the copyright file is machine-readable
# and carries the project's licence; the changelog is the package's; the
# manual page is installed and reads; the AppStream metainfo and the desktop
# entry validate and name the same identity. `cmake --install` installs the
# same files. Then it starts the installed program until its window appears
# and asks it to close: it must exit with status 0.
#   test_package.sh BUILD_DIR   (runs on a display: see tests/with-display.sh)
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'kill "${pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null) || fail "cpack failed"
deb=$(ls "$work"/out/gl-vo_*.deb)
echo "package: $(basename "$deb")"

# Computed dependencies: the Qt and GL libraries the executable links.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libqt6widgets6 libqt6gui6 libqt6core6 libopengl0 qt6-qpa-plugins; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib"
done

dpkg-deb -f "$deb" Section | grep -qx graphics || fail "Section is not graphics"
dpkg-deb -f "$deb" Priority | grep -qx optional || fail "Priority is not optional"
dpkg-deb -f "$deb" Maintainer | grep -q '<.*@.*>' || fail "no Maintainer with an address"
[ "$(dpkg-deb -f "$deb" Description | wc -l)" -ge 3 ] || fail "the description has no extended part"

# Debian's own checker, at every level it reports; an error or a warning
# fails. (No overrides: should one ever be needed, it goes into the package's
# usr/share/lintian/overrides/gl-vo with the reason beside it.)
lintian --pedantic --display-info --fail-on error,warning "$deb" >"$work/lintian.txt" 2>&1 ||
  { cat "$work/lintian.txt"; fail "lintian reports errors or warnings"; }
grep -q '^[EW]: ' "$work/lintian.txt" && { cat "$work/lintian.txt"; fail "lintian reports errors or warnings"; }
echo "lintian: $(grep -c '^[IPX]: ' "$work/lintian.txt" || true) notes, no error or warning"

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
entries=("$root"/usr/share/applications/*.desktop)
[ ${#entries[@]} -eq 1 ] && [ -f "${entries[0]}" ] || fail "expected one desktop entry"
entry=${entries[0]}
desktop-file-validate "$entry" || fail "desktop entry does not validate"
name=$(basename "$entry" .desktop)
grep -qx "StartupWMClass=$name" "$entry" || fail "StartupWMClass is not $name"
grep -qx "Name=from Kestrova with Love" "$entry" || fail "Name is not the window title"
grep -q '^Icon=' "$entry" && fail "the program has no icon, the entry names one"
grep -qx "Exec=gl-vo" "$entry" || fail "Exec should be the bare command, no arguments"
grep -qF "usr/share/applications/$name.desktop" "$work/man.line" || fail "the page names another desktop entry"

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
            "screenshot{'type': 'default'}="; do
  grep -qF -- "$line" "$work/metainfo.txt" || { cat "$work/metainfo.txt"; fail "metainfo lacks $line"; }
done

# `cmake --install` puts the same files in place as the package.
cmake --install "$build" --prefix "$work/prefix" >/dev/null || fail "cmake --install failed"
for f in usr/bin/gl-vo "usr/share/applications/$name.desktop" "usr/share/metainfo/$name.metainfo.xml" \
         usr/share/man/man1/gl-vo.1.gz usr/share/doc/gl-vo/copyright usr/share/doc/gl-vo/changelog.gz; do
  [ -f "$work/prefix/${f#usr/}" ] || fail "cmake --install does not install ${f#usr/}"
  [ "${f#usr/bin/}" != "$f" ] || cmp -s "$root/$f" "$work/prefix/${f#usr/}" || fail "${f#usr/} differs from the package's"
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
