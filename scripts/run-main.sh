#!/usr/bin/env bash
# Builds the programs in release mode and runs the main job.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
cmake -S "$root" -B build/release -G Ninja -DVLM_MODE=release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)"
exec "$root/examples/run-examples.sh" "$root/build/release/examples"
