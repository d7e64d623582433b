#!/usr/bin/env bash
# Builds the tree and runs every test: the ASan/UBSan build, the concurrent tests again under
# ThreadSanitizer, each fuzzer for a bounded time, and every benchmark program once (optimised
# build, one short pass per benchmark, nothing timed).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# VLM_JOBS caps the compile jobs and VLM_BUILD_PREFIX names the build folders (default
# build/<mode>), for a machine shared with other builds; tests always run on every core.
jobs=${VLM_JOBS:-$(nproc)}
test_jobs=$(nproc)
prefix=${VLM_BUILD_PREFIX:-build/}
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1

configure() {  # build-dir mode [extra cmake args]
  local dir=$1 mode=$2
  shift 2
  cmake -S "$root" -B "$dir" -G Ninja -DVLM_MODE="$mode" "$@" >/dev/null
}

# One X server for every test that draws, started once for the whole run.
if [ -z "${DISPLAY:-}" ] && [ -z "${VLM_IN_DISPLAY:-}" ]; then
  VLM_IN_DISPLAY=1 exec "$root/scripts/with-display.sh" "$0" "$@"
fi

configure "${prefix}asan" asan
cmake --build "${prefix}asan" -j "$jobs"
ctest --test-dir "${prefix}asan" -j "$test_jobs" --output-on-failure --no-tests=error

# ThreadSanitizer cannot map its shadow memory under some address-space layouts: run it
# without randomisation where the kernel lets us.
norand=()
if setarch "$(uname -m)" -R true 2>/dev/null; then norand=(setarch "$(uname -m)" -R); fi
configure "${prefix}tsan" tsan
cmake --build "${prefix}tsan" -j "$jobs"
"${norand[@]}" ctest --test-dir "${prefix}tsan" -j "$test_jobs" --output-on-failure -L tsan --no-tests=error

configure "${prefix}fuzz" fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build "${prefix}fuzz" -j "$jobs"
ctest --test-dir "${prefix}fuzz" -j "$test_jobs" --output-on-failure -L fuzz --no-tests=ignore

configure "${prefix}bench" release -DVLM_BUILD_BENCH=ON
cmake --build "${prefix}bench" -j "$jobs"
ctest --test-dir "${prefix}bench" -j "$test_jobs" --output-on-failure -L bench --no-tests=error
