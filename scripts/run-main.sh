#!/usr/bin/env bash
# Builds the programs in release mode and runs the main job: the previewer on the bundled
# six-lens photo job under Xvfb (screenshot, "Save And Apply", the saved XML), then the player on
# the bundled clip and the example programs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
cmake -S "$root" -B build/release -G Ninja -DVLM_MODE=release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)"
"$root/examples/previewer_job/run.sh" "$root/build/release" "$root/build/release/previewer_job"
"$root/examples/player_clip/run.sh" "$root/build/release" "$root/build/release/player_clip"
exec "$root/examples/run-examples.sh" "$root/build/release/examples"
