#!/usr/bin/env bash
# check_layers.sh SOURCE-DIR
# The layers as the sources write them: Qt is included only in
# platform/qt/, and the program (src/) and its tests (tests/program/)
# include kit headers by their public names only, never by a path that
# climbs out of the include directories; the backends include no kit
# internals, only the backend contract, their own files and the public
# headers of constants and plain types (the kits hand them plain
# descriptions, never a kit object to read), and the process services
# (platform/process/) only through their headers for backends; the process
# services see the backend contract and their own files, never a backend's;
# and no kit folder includes an internal header of a folder above it.
set -u
cd "$1"
bad=0
qt='^\s*#\s*include\s*<(Q[A-Za-z]|qt|q[a-z]+_[a-z_]+\.h)'
while IFS= read -r hit; do
  echo "Qt outside platform/qt/: $hit"; bad=1
done < <(grep -rnE "$qt" platform src --include='*.h' --include='*.cpp' | grep -v '^platform/qt/')
while IFS= read -r hit; do
  echo "include by path: $hit"; bad=1
done < <(grep -rnE '^\s*#\s*include\s*"[^"]*(\.\./|platform/)' src tests/program --include='*.h' --include='*.cpp')
# The process services' headers for backends; any other file of
# platform/process/ is theirs alone.
process_headers='process/process.h process/display.h'
# Each backend (platform/qt/, platform/null/) sees the backend contract
# (platform/backend/), its own files, the process services' headers and the
# public *Defs.h headers: no kit internal, no other file of the process
# services, and no public header of a kit class.
for backend in qt null; do
  while IFS= read -r hit; do
    header=$(sed -E 's/.*#\s*include\s*"([^"]+)".*/\1/' <<<"${hit#*:*:}")
    case $header in
      backend/*|"$backend"/*) continue ;;
      process/*)
        case " $process_headers " in
          *" $header "*) continue ;;
        esac
        echo "a process service's own file in the $backend backend: $hit"; bad=1
        continue ;;
    esac
    if [ -f "platform/include/$header" ]; then
      case $header in
        */*Defs.h) continue ;;
      esac
      echo "a kit class's header in the $backend backend: $hit"; bad=1
      continue
    fi
    echo "kit internal in the $backend backend: $hit"; bad=1
  done < <(grep -rnE '^\s*#\s*include\s*"' "platform/$backend" --include='*.h' --include='*.cpp')
done
# The process services see the backend contract and their own files.
while IFS= read -r hit; do
  header=$(sed -E 's/.*#\s*include\s*"([^"]+)".*/\1/' <<<"${hit#*:*:}")
  case $header in
    backend/*|process/*) continue ;;
  esac
  echo "the process services include what is not theirs: $hit"; bad=1
done < <(grep -rnE '^\s*#\s*include\s*"' platform/process --include='*.h' --include='*.cpp')
# The kits' folders stand on each other, from the bottom: kernel/, app/,
# interface/, opengl/. A folder includes the internal headers of its own
# and of the folders below it, never of one above (the public headers of
# include/ are everyone's).
floors=(kernel app interface opengl)
for ((floor = 0; floor < ${#floors[@]}; floor++)); do
  here=${floors[floor]}
  while IFS= read -r hit; do
    header=$(sed -E 's/.*#\s*include\s*"([^"]+)".*/\1/' <<<"${hit#*:*:}")
    [ -f "platform/$header" ] || continue
    for above in "${floors[@]:floor+1}"; do
      case $header in
        "$above"/*) echo "$here/ includes from $above/, above it: $hit"; bad=1 ;;
      esac
    done
  done < <(grep -rnE '^\s*#\s*include\s*"' "platform/$here" --include='*.h' --include='*.cpp')
done
exit $bad
