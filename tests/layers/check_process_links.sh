#!/usr/bin/env bash
# check_process_links.sh TARGET=LIBRARIES...
# The process services link no toolkit: each target named (an object
# library of platform/process/) with the libraries it links, as CMake has
# them (a ;-separated list), names no Qt library.
set -u
bad=0
for entry in "$@"; do
  target=${entry%%=*}
  IFS=';' read -r -a libraries <<<"${entry#*=}"
  [ ${#libraries[@]} -gt 0 ] || { echo "$target: no libraries read"; bad=1; continue; }
  for lib in "${libraries[@]}"; do
    case $lib in
      Qt*|*::Qt*|*[Qq]t6*|*libQt*) echo "$target links $lib"; bad=1 ;;
    esac
  done
done
exit $bad
