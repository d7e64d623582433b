#!/usr/bin/env bash
# Short X clients from four loops at once, on the server scripts/with-display.sh starts: the
# number of clients keeps falling to none and rising again, as in a parallel test run, and
# every client must still open the display.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
unset DISPLAY
exec env -u VLM_IN_DISPLAY "$root/scripts/with-display.sh" bash -c '
  clients() {
    local failed=0
    for _ in $(seq 500); do xdotool getdisplaygeometry >/dev/null 2>&1 || failed=$((failed + 1)); done
    echo "$failed"
  }
  total=0
  for n in $(clients & clients & clients & clients & wait); do total=$((total + n)); done
  echo "$total of 2000 clients could not open the display"
  [ "$total" -eq 0 ]
'
