#!/usr/bin/env bash
# Plays the bundled clip in the player under an X display (a private Xvfb when DISPLAY is not
# set), saves a screenshot of its window, closes the window as a window manager does and prints
# the player's output and log file.
#
#   examples/player_clip/run.sh <build-dir> [<output-dir>]
#
# The build directory holds app/player/player and cmake/test_support/x11_window_tool. The
# screenshot goes to <output-dir>/player_clip.png (default: the current folder).
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 <build-dir> [<output-dir>]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$1" && pwd)
out=$(mkdir -p "${2:-.}" && cd "${2:-.}" && pwd)
player=$bin/app/player/player
helper=$bin/cmake/test_support/x11_window_tool
for tool in "$player" "$helper"; do
  [ -x "$tool" ] || { echo "missing $tool (build the player first)" >&2; exit 1; }
done
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" "$@"
fi

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# The player writes its day log into this folder when it exists.
mkdir -p "$home/Documents/velmora/velmorastitcher/log"
export HOME=$home ALSOFT_DRIVERS=null
# A sanitizer build would otherwise end with the leak report of Mesa's and Qt's lifetime blocks.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

# The host keeps the player's standard input open; so does this script, until the end.
exec 3> >(exec sleep 3600 >/dev/null 2>&1)
keeper=$!
"$player" "$here/clip.mp4" en <&3 >"$home/player.out" 2>&1 &
pid=$!

window=""
for _ in $(seq 1 300); do
  kill -0 "$pid" 2>/dev/null || break
  window=$("$helper" list "$pid" | sort -k2,2nr | awk '$2 >= 800 { print $1; exit }')
  [ -n "$window" ] && break
  sleep 0.1
done
status=0
if [ -z "$window" ]; then
  echo "the player showed no window" >&2
  status=1
else
  # Let the first frames arrive.
  sleep 1.5
  import -window "$window" "$out/player_clip.png"
  echo "screenshot: $out/player_clip.png"
  "$helper" close "$pid" || true
fi
for _ in $(seq 1 200); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "the player did not end after its window closed" >&2
  kill "$pid"
  status=1
fi
wait "$pid" || status=$?
exec 3>&-
kill "$keeper" 2>/dev/null || true

echo "--- player output"
cat "$home/player.out"
echo "--- player log"
find "$home/Documents" -name 'player_*.log' -exec cat {} +
echo "--- player exit status: $status"
exit "$status"
