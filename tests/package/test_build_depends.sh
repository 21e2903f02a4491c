#!/usr/bin/env bash
# The set-up command installs what the package build needs, and no more is
# called a build package than the build needs: scripts/deps.sh's
# BUILD_PACKAGES are debian/control's Build-Depends (debhelper-compat is
# debhelper's) and build-essential, which Debian's builds assume. What the
# autopkgtest depends on, besides the package, the set-up installs too (the
# package test runs it).
#   test_build_depends.sh SOURCE_DIR
set -euo pipefail
cd "$1"
fail() { echo "FAIL: $*" >&2; exit 1; }

# A field of a stanza (1: source, 2: the first binary package) of a control
# file, continuation lines joined: its package names, one a line, without
# versions, architectures or build profiles; alternatives each on a line.
names() {  # names FILE STANZA FIELD
  awk -v want="$2" -v field="$3" '
    BEGIN { stanza = 1 }
    /^$/ { if (seen) stanza++; seen = 0; infield = 0; next }
    { seen = 1 }
    stanza != want { next }
    /^[^ \t]/ { infield = (tolower($0) ~ "^" tolower(field) ":"); sub(/^[^:]*:/, "") }
    infield { print }' "$1" |
    tr ',|' '\n\n' | sed -e 's/([^)]*)//g' -e 's/\[[^]]*\]//g' -e 's/<[^>]*>//g' -e 's/[[:space:]]//g' |
    sed '/^$/d' | sort -u
}
list() {  # list ARRAY...: the named arrays of deps.sh, one package a line
  bash -c '. scripts/deps.sh; for a in "$@"; do n="$a[@]"; printf "%s\n" "${!n}"; done' list "$@" | sort -u
}

build_depends=$(names debian/control 1 Build-Depends)
[ -n "$build_depends" ] || fail "debian/control has no Build-Depends"
grep -qx 'debhelper-compat' <<<"$build_depends" || fail "Build-Depends does not name debhelper-compat"
expected=$( (sed 's/^debhelper-compat$/debhelper/' <<<"$build_depends"; echo build-essential) | sort -u)
actual=$(list BUILD_PACKAGES)
if [ "$expected" != "$actual" ]; then
  comm -23 <(echo "$expected") <(echo "$actual") | sed 's/^/  in Build-Depends, not in BUILD_PACKAGES: /' >&2
  comm -13 <(echo "$expected") <(echo "$actual") | sed 's/^/  in BUILD_PACKAGES, not in Build-Depends: /' >&2
  fail "scripts/deps.sh's BUILD_PACKAGES and debian/control's Build-Depends differ"
fi
echo "Build-Depends and BUILD_PACKAGES: $(wc -l <<<"$actual") packages, the same"

test_depends=$(names debian/tests/control 1 Depends | grep -vx '@')
[ -n "$test_depends" ] || fail "debian/tests/control's Depends names nothing but the package"
missing=$(comm -23 <(echo "$test_depends") <(list BUILD_PACKAGES RUN_PACKAGES TEST_PACKAGES))
[ -z "$missing" ] || fail "the autopkgtest depends on packages the set-up does not install: $missing"
echo "the autopkgtest's Depends are installed by the set-up: $(tr '\n' ' ' <<<"$test_depends")"
