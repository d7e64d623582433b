// Repetition counts of benchmarks that set their own: CTest's one pass over every benchmark
// (VLM_BENCH_ONE_PASS in its environment) runs each once, since a benchmark's own count wins
// over --benchmark_repetitions.
#pragma once

#include <cstdlib>

namespace vlm_test {

// Whether this run is CTest's one pass: benchmarks may then leave out their slowest cases.
inline bool BenchOnePass() {
  const char* onePass = std::getenv("VLM_BENCH_ONE_PASS");
  return onePass != nullptr && *onePass != '\0' && *onePass != '0';
}

inline int BenchRepetitions(int wanted) { return BenchOnePass() ? 1 : wanted; }

}  // namespace vlm_test
