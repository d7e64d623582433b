#!/usr/bin/env bash
# Builds the tree and runs every test: the ASan/UBSan build, the concurrent tests again under
# ThreadSanitizer, and each fuzzer for a bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1

configure() {  # build-dir mode [extra cmake args]
  local dir=$1 mode=$2
  shift 2
  cmake -S "$root" -B "$dir" -G Ninja -DVLM_MODE="$mode" "$@" >/dev/null
}

configure build/asan asan
cmake --build build/asan -j "$jobs"
ctest --test-dir build/asan -j "$jobs" --output-on-failure --no-tests=error

# ThreadSanitizer cannot map its shadow memory under some address-space layouts: run it
# without randomisation where the kernel lets us.
norand=()
if setarch "$(uname -m)" -R true 2>/dev/null; then norand=(setarch "$(uname -m)" -R); fi
configure build/tsan tsan
cmake --build build/tsan -j "$jobs"
"${norand[@]}" ctest --test-dir build/tsan -j "$jobs" --output-on-failure -L tsan --no-tests=error

configure build/fuzz fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build build/fuzz -j "$jobs"
ctest --test-dir build/fuzz -j "$jobs" --output-on-failure -L fuzz --no-tests=ignore
