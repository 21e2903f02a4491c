#!/usr/bin/env bash
# check_no_fused.sh LIBRARY PROBE-OBJECT
# Fails when a function of the view in LIBRARY holds a fused multiply-add
# instruction (x86 vfmadd/vfmsub/vfnmadd/vfnmsub, or the FMA4 forms).
# PROBE-OBJECT, built for the same CPU with contraction allowed, must show
# such an instruction, or the check could not see one: then it is skipped
# (exit 77).
set -euo pipefail
library=$1
probe=$2
fused='v?f(n)?m(add|sub)[0-9a-z]*(ss|sd|ps|pd)'

listing() {  # the disassembly of $1, one "function<TAB>mnemonic" line per instruction
  objdump -d -C --no-show-raw-insn "$1" | awk '
    /^[0-9a-f]+ <.*>:$/ { name = $0; sub(/^[0-9a-f]+ </, "", name); sub(/>:$/, "", name); next }
    /^ +[0-9a-f]+:\t/ { split($0, parts, "\t"); split(parts[2], words, " "); print name "\t" words[1] }'
}

if ! listing "$probe" | grep -Eq $'\t'"$fused"'$'; then
  echo "SKIP: the compiler made no fused multiply-add for this CPU, so there is nothing to look for"
  exit 77
fi
echo "the probe shows fused instructions:"
listing "$probe" | grep -E $'\t'"$fused"'$' | sort -u

view=$(listing "$library" | grep -E '^voView::' || true)
[ -n "$view" ] || { echo "FAIL: no voView functions in $library"; exit 1; }
echo "voView functions looked at:"
cut -f1 <<<"$view" | sort -u
bad=$(grep -E $'\t'"$fused"'$' <<<"$view" || true)
if [ -n "$bad" ]; then
  echo "FAIL: fused multiply-add in the view's code:"
  sort <<<"$bad" | uniq -c
  exit 1
fi
echo "no fused multiply-add in the view's code"
