#!/usr/bin/env bash
# Runs the example programs built in the folder given as the first argument.
set -euo pipefail
bin=$1
logdir=$(mktemp -d)
trap 'rm -rf "$logdir"' EXIT
"$bin/logging_example" "$logdir/example.log"
echo "--- $logdir/example.log:"
cat "$logdir/example.log"
"$bin/jobs_example"
"$bin/ids_example"
# A synthetic six-lens job previewed headless; the panorama stays in the build folder.
mkdir -p "$bin/preview"
"$bin/preview_job" "$bin/preview"
# The facts of a small clip the run encodes, without and with a camera trailer.
ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=30:duration=1 -c:v libx264 "$logdir/clip.mp4"
"$bin/asset_facts" "$logdir/clip.mp4" | tee "$logdir/facts.txt"
grep -q "width: 64" "$logdir/facts.txt"
# The same clip once a camera trailer is appended to it.
"$bin/asset_facts" --stamp "SN0042" "$logdir/clip.mp4" | tee "$logdir/stamped.txt"
grep -q "trailer: yes" "$logdir/stamped.txt"
grep -q "serial number: SN0042" "$logdir/stamped.txt"
grep -q "width: 64" "$logdir/stamped.txt"
# The player's engine plays two clips back to back, seeks into the second and says so.
for c in 1 2; do
  ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=30:duration=1 \
    -f lavfi -i sine=frequency=440:duration=1 -c:v libx264 -c:a aac -shortest "$logdir/play$c.mp4"
done
ALSOFT_DRIVERS=null "$bin/playback_demo/playback_demo" "$logdir/play1.mp4" "$logdir/play2.mp4" \
  --seek 1500 | tee "$logdir/play.txt"
grep -q "^presented" "$logdir/play.txt"
grep -q "^released at" "$logdir/play.txt"
# The render engine's demo draws in a window: a scripted drag that must end in one fling.
"$(dirname "$0")/../scripts/with-display.sh" "$bin/engine_demo/engine_demo"
