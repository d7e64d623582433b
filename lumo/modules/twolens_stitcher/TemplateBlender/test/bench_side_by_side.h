// Ours and a peer on the same input and threads, alternating in one benchmark run: the best
// time of each ("ours_ms", "peer_ms") and their ratio peer / ours ("ratio").
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace twolens_bench {

template <typename Ours, typename Peer>
void timeSideBySide(benchmark::State& state, Ours ours, Peer peer) {
  using Clock = std::chrono::steady_clock;
  double best[2] = {1e30, 1e30};
  for (auto _ : state) {
    for (int side = 0; side < 2; ++side) {
      const Clock::time_point t0 = Clock::now();
      if (side == 0) ours(); else peer();
      benchmark::ClobberMemory();
      best[side] = std::min(best[side],
                            std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
  }
  state.counters["ours_ms"] = best[0];
  state.counters["peer_ms"] = best[1];
  state.counters["ratio"] = best[1] / best[0];
}

}  // namespace twolens_bench
