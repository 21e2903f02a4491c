#!/usr/bin/env bash
# check_no_display_libs.sh PROGRAM...
# The programs linked with the kits on their display-free backend need no
# toolkit, GL or window-system library: the kits' core links without them.
set -u
bad=0
for program in "$@"; do
  needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  [ -n "$needed" ] || { echo "$program: no libraries read"; bad=1; continue; }
  while IFS= read -r lib; do
    case $lib in
      libQt*|libGL*|libEGL*|libOpenGL*|libX*|libxcb*|libwayland*)
        echo "$program needs $lib"; bad=1 ;;
    esac
  done <<<"$needed"
done
exit $bad
