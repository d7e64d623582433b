#!/usr/bin/env bash
# Runs the previewer on the bundled six-lens photo job: waits for the offset line and the first
# shown preview, keeps a screenshot of the screen and a grab of the window, presses "Save And
# Apply" and prints the saved XML.
# Usage: run.sh <build-bin-dir> [output-folder]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:?usage: run.sh <build-bin-dir> [output-folder]}"
if [ -x "$bin/previewer" ]; then previewer="$bin/previewer"; else previewer="$bin/app/previewer/previewer"; fi
[ -x "$previewer" ] || { echo "no previewer under $bin" >&2; exit 1; }
previewer="$(cd "$(dirname "$previewer")" && pwd)/previewer"

# The window is 1920 wide: xvfb-run's default screen is narrower.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi

out="${2:-$(mktemp -d /tmp/previewer_job.XXXXXX)}"
mkdir -p "$out/home"
sed -e "s|@JOB_DIR@|$here|g" -e "s|@OUT_DIR@|$out|g" "$here/job.xml.in" >"$out/job.xml"
log="$out/stdout.txt"
# For a sanitizer build: threads end without unmapping their signal stacks (the mapping limit
# of a busy machine makes that fail), and the leak report of system libraries is the tests'
# business, not this run's.
export ASAN_OPTIONS="${ASAN_OPTIONS:-use_sigaltstack=0:detect_leaks=0}"

HOME="$out/home" "$previewer" "$out/job.xml" "$out/output.xml" >"$log" 2>"$out/stderr.txt" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

# Polls for `what` (a command) for up to `seconds`.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  for _ in $(seq 1 $((seconds * 10))); do
    if "$@"; then return 0; fi
    kill -0 "$pid" 2>/dev/null || { echo "previewer ended before $what" >&2; cat "$out/stderr.txt" >&2; exit 1; }
    sleep 0.1
  done
  echo "no $what within $seconds s" >&2
  exit 1
}
wait_for 120 "offset line" grep -q '^\[\[offset:' "$log"
grep '^\[\[offset:' "$log" | head -1 | cut -c1-80
wait_for 120 "first frame" grep -q 'onStitchFinished' "$log"
# Says in one line when the README's picture differs from the window just drawn: a note only,
# since fonts and drivers differ between machines.
note_stale_picture() {
  local drawn=$1 picture="$here/../../docs/previewer_screenshot.png" size differing
  [ -f "$picture" ] || return 0
  local refresh="to refresh it: cp $drawn docs/previewer_screenshot.png"
  size=$(identify -format '%wx%h' "$drawn" 2>/dev/null || true)
  if [ "$size" != "$(identify -format '%wx%h' "$picture" 2>/dev/null || true)" ]; then
    echo "note: docs/previewer_screenshot.png is not the size of today's window ($size); $refresh"
    return 0
  fi
  # compare prints the count of pixels that differ by more than the fuzz; it exits 1 when any do.
  differing=$(compare -metric AE -fuzz 2% "$drawn" "$picture" null: 2>&1 || true)
  if [ "$differing" != "0" ]; then
    echo "note: docs/previewer_screenshot.png differs from today's window in $differing pixels; $refresh"
  fi
}

window=""
find_window() { window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | tail -1); [ -n "$window" ]; }
wait_for 30 "window" find_window
sleep 1  # the render thread draws the handed-over frame on its next tick
import -window root "$out/screenshot.png"
echo "screenshot: $out/screenshot.png"
# The window alone, without metadata chunks, is the README's picture once copied over it.
import -window "$window" -strip "$out/window.png"
echo "window: $out/window.png"
note_stale_picture "$out/window.png"

# "Save And Apply" sits at the bottom of the right column (x 1053, width 240).
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --sync $((X + 1053 + 120)) $((Y + HEIGHT - 21))
xdotool click 1
status=0
for _ in $(seq 1 300); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then echo "previewer still runs after Save And Apply" >&2; exit 1; fi
wait "$pid" || status=$?
trap - EXIT
echo "status: $status"
[ "$status" -eq 0 ] || exit 1
xmllint --format "$out/output.xml"
