#!/usr/bin/env bash
# Builds the tree and runs every test: the ASan/UBSan build, the concurrent tests again under
# ThreadSanitizer, each fuzzer for a bounded time, and every benchmark program once (optimised
# build, one short pass per benchmark, nothing timed).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# VLM_JOBS caps the compile jobs and VLM_BUILD_PREFIX names the build folders (default
# build/<mode>), for a machine shared with other builds. Tests always run on every core, half as
# many again as there are cores: many of them wait on timers, the X server or their children, and
# one per core left the cores idle a sixth of the time. Fuzzers and benchmarks keep one per core.
jobs=${VLM_JOBS:-$(nproc)}
cores=$(nproc)
test_jobs=$((cores + cores / 2))
prefix=${VLM_BUILD_PREFIX:-build/}
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
source "$root/scripts/phase-times.sh"

configure() {  # build-dir mode [extra cmake args]
  local dir=$1 mode=$2
  shift 2
  cmake -S "$root" -B "$dir" -G Ninja -DVLM_MODE="$mode" "$@" >/dev/null
}

# CTest starts the longest tests first once it has timed them in a build folder. A new folder
# gets the times of an earlier run (scripts/save-test-costs.sh), so that on a fresh checkout the
# long tests do not start last and hold up the end of their phase.
seed_costs() {  # build-dir tree
  local data="$1/Testing/Temporary/CTestCostData.txt" known="$root/.ci/test-costs/$2.txt"
  [ ! -f "$data" ] && [ -f "$known" ] || return 0
  mkdir -p "$(dirname "$data")"
  { awk '{ print $1, 1, $2 }' "$known"; echo ---; } >"$data"
}

# One X server for every test that draws, started once for the whole run.
if [ -z "${DISPLAY:-}" ] && [ -z "${VLM_IN_DISPLAY:-}" ]; then
  VLM_IN_DISPLAY=1 exec "$root/scripts/with-display.sh" "$0" "$@"
fi

# Each phase's time, printed at the end whether or not the run passed; the package install
# (scripts/install-deps.sh, run just before) left its own.
install_time=$(phase_install_file "$root")
if [ -f "$install_time" ]; then
  read -r wall cpu <"$install_time" && phase_record install "$wall" "$cpu"
  rm -f "$install_time"
fi
trap 'phase_table "$jobs"' EXIT

# The four trees configure at once, before the first build: each is one single-threaded cmake
# process, and done in turn they took close to a minute.
configure_all() {
  local logs pids=() names=() rc=0 k
  logs=$(mktemp -d)
  configure "${prefix}asan" asan >"$logs/asan" 2>&1 & pids+=($!) names+=(asan)
  configure "${prefix}tsan" tsan >"$logs/tsan" 2>&1 & pids+=($!) names+=(tsan)
  configure "${prefix}fuzz" fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    >"$logs/fuzz" 2>&1 & pids+=($!) names+=(fuzz)
  configure "${prefix}bench" release -DVLM_BUILD_BENCH=ON >"$logs/bench" 2>&1 & pids+=($!) names+=(bench)
  for k in "${!pids[@]}"; do
    if ! wait "${pids[$k]}"; then
      rc=1
      echo "configuring the ${names[$k]} tree failed:" >&2
      cat "$logs/${names[$k]}" >&2
    fi
  done
  rm -rf "$logs"
  return "$rc"
}

phase "configure (4 trees)" configure_all
phase "build asan" cmake --build "${prefix}asan" -j "$jobs"
seed_costs "${prefix}asan" asan
phase "test asan" ctest --test-dir "${prefix}asan" -j "$test_jobs" --output-on-failure --no-tests=error

# ThreadSanitizer cannot map its shadow memory under some address-space layouts: run it
# without randomisation where the kernel lets us (the build too, which lists each program's tests).
norand=()
if setarch "$(uname -m)" -R true 2>/dev/null; then norand=(setarch "$(uname -m)" -R); fi
phase "build tsan" "${norand[@]}" cmake --build "${prefix}tsan" -j "$jobs"
seed_costs "${prefix}tsan" tsan
phase "test tsan" "${norand[@]}" ctest --test-dir "${prefix}tsan" -j "$test_jobs" --output-on-failure -L tsan --no-tests=error

phase "build fuzz" cmake --build "${prefix}fuzz" -j "$jobs"
phase "test fuzz" ctest --test-dir "${prefix}fuzz" -j "$cores" --output-on-failure -L fuzz --no-tests=ignore

phase "build bench" cmake --build "${prefix}bench" -j "$jobs"
seed_costs "${prefix}bench" bench
phase "test bench" ctest --test-dir "${prefix}bench" -j "$cores" --output-on-failure -L bench --no-tests=error

