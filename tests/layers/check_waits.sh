#!/usr/bin/env bash
# check_waits.sh SOURCE-DIR
# Every wait of the kits goes through the helpers of backend/waits.h, which
# call the waiting thread's hook first: in platform/, a line that blocks (a
# condition variable's or a future's wait, a join, a sleep, a poll) must
# call kits::Wait or kits::WaitUntil itself, or be one of the waits below
# that need no hook, each with its reason.
set -u
cd "$1/platform"
blocking='\.(wait|wait_for|wait_until)\(|\.join\(\)|sleep_(for|until)\(|get_future\(\)\.get\(|(^|[^_[:alnum:]])poll\('
through_helper='(^|[^_[:alnum:]])(Wait|WaitUntil)\('
# file|what may block there|why it calls no hook
exceptions=(
  "qt/qt_glview.cpp|wait_until\(|the swap's pacing, made holding the view's lock: the thread keeps no context then"
  "qt/qt_application.cpp|\.wait\(|the main thread, which keeps no context, waits for the start's helper thread"
  "process/x11_probe.cpp|poll\(|a look at a connection's descriptor that never waits (timeout 0)"
  "process/wayland_probe.cpp|poll\(|a look at the compositor's connection that never waits (timeout 0)"
  "process/ask.h|poll\(|the probes' one question to a display on a fresh connection: in the main thread (which keeps no context), a signal handler or the watchdog's thread"
  "process/watchdog.cpp|poll\(|the watchdog's own thread, which never keeps a context"
  "null/null_application.cpp|poll\(|the quit signals' reader, a thread of the backend's own that keeps no context"
  "process/process.h|poll\(|the bounded write of last words, after which the process ends (a signal handler, the watchdog, a failing thread), and of the libraries' held text, in the main thread, which keeps no context"
)
bad=0
while IFS= read -r hit; do
  file=${hit%%:*}
  line=${hit#*:}
  line=${line#*:}
  [ "$file" = backend/waits.h ] && continue
  [[ $line =~ $through_helper ]] && continue
  excused=0
  for entry in "${exceptions[@]}"; do
    efile=${entry%%|*}
    rest=${entry#*|}
    pattern=${rest%|*}
    [ "$file" = "$efile" ] && [[ $line =~ $pattern ]] && excused=1
  done
  [ $excused = 1 ] && continue
  echo "a wait without the thread's wait hook (use kits::Wait, backend/waits.h): platform/$hit"
  bad=1
done < <(grep -rnE "$blocking" . --include='*.h' --include='*.cpp' | sed 's|^\./||')
exit $bad
