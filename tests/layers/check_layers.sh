#!/usr/bin/env bash
# check_layers.sh SOURCE-DIR
# The layers as the sources write them: Qt is included only in
# platform/qt/, and the program (src/) and its tests (tests/program/)
# include kit headers by their public names only, never by a path that
# climbs out of the include directories; the display-free backend includes
# no kit internals but those its contract names.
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
# The display-free backend (platform/null/) sees the backend contract, the
# kits' wait helpers and menu snapshot it implements them with, its own
# header and the public headers: no other kit internals.
while IFS= read -r hit; do
  header=$(sed -E 's/.*#\s*include\s*"([^"]+)".*/\1/' <<<"${hit#*:*:}")
  case $header in
    backend/*|null/*|kernel/Waits.h|interface/MenuModel.h) continue ;;
  esac
  [ -f "platform/include/$header" ] && continue
  echo "kit internal in the display-free backend: $hit"; bad=1
done < <(grep -rnE '^\s*#\s*include\s*"' platform/null --include='*.h' --include='*.cpp')
exit $bad
