#!/usr/bin/env bash
# Keeps how long each test of a finished run took (CTest's cost data of every build folder) in
# .ci/test-costs/, for scripts/run-tests.sh to hand to a new build folder: CTest then starts the
# longest tests first on a fresh checkout too (fuzzers carry their own time as their cost). Only
# tests of a second or more are kept; the order of the short ones hardly matters.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=${VLM_BUILD_PREFIX:-build/}
case $prefix in /*) ;; *) prefix="$root/$prefix" ;; esac
mkdir -p "$root/.ci/test-costs"
for tree in asan tsan bench; do
  data="${prefix}${tree}/Testing/Temporary/CTestCostData.txt"
  [ -f "$data" ] || continue
  # Lines are "name runs cost" up to "---"; a name with a space cannot be read back, so it goes.
  awk '$0 == "---" { exit } NF == 3 && $1 !~ /[{},]/ && $2 ~ /^[0-9]+$/ && $3 + 0 >= 1 { printf "%s %.1f\n", $1, $3 }' "$data" |
    sort -k2,2gr -k1,1 >"$root/.ci/test-costs/$tree.txt"
done
