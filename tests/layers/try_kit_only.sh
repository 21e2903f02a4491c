#!/usr/bin/env bash
# try_kit_only.sh builds|refused CASE PROBE COMPILER [FLAGS...]
# Compiles case CASE of the probe (kit_only.cpp) with the given flags and
# checks that it builds, or that the compiler refuses it for calling what
# it may not reach (a private member, or a badge it cannot make); failing
# for any other reason fails the test.
set -u
expect=$1 case=$2 probe=$3
shift 3
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$@" -std=c++20 -fsyntax-only -DKIT_ONLY="$case" "$probe" >"$out" 2>&1
status=$?
if [ "$expect" = builds ]; then
  [ $status -eq 0 ] && exit 0
  echo "expected case $case to build:"; cat "$out"; exit 1
fi
if [ $status -ne 0 ] && grep -qE "is private within this context|is protected within this context" "$out"; then exit 0; fi
echo "expected case $case to be refused for its access (status $status):"; cat "$out"; exit 1
