#!/usr/bin/env bash
# try_include.sh builds|fails HEADER COMPILER [FLAGS...]
# Compiles a file that includes HEADER (as "HEADER", or <HEADER> when it is
# written with the angle brackets) with the given flags, and checks that it
# builds, or that it fails because the header cannot be found (a failure
# for any other reason is a failure of the test).
set -u
expect=$1 header=$2
shift 2
probe=$(mktemp --suffix=.cpp)
out=$(mktemp)
trap 'rm -f "$probe" "$out"' EXIT
case $header in
  \<*) echo "#include $header" >"$probe" ;;
  *) echo "#include \"$header\"" >"$probe" ;;
esac
"$@" -std=c++20 -fsyntax-only "$probe" >"$out" 2>&1
status=$?
name=${header#<}
name=${name%>}
if [ "$expect" = builds ]; then
  [ $status -eq 0 ] && exit 0
  echo "expected $header to build:"; cat "$out"; exit 1
fi
if [ $status -ne 0 ] && grep -q "${name}: No such file or directory" "$out"; then exit 0; fi
echo "expected $header not to be found (status $status):"; cat "$out"; exit 1
