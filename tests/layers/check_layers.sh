#!/usr/bin/env bash
# check_layers.sh SOURCE-DIR
# The layers as the sources write them: Qt is included only in
# platform/qt/, and the program (src/) and its tests (tests/program/)
# include kit headers by their public names only, never by a path that
# climbs out of the include directories.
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
exit $bad
