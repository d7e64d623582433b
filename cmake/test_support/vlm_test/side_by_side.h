// One benchmark that times our call and its peers' alternately on the same input and thread
// count, so that a busy machine slows them alike, and reports each one's median time and the
// ratio of the fastest peer's median to ours (above 1: ours is faster).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vlm_test {

struct Contender {
  std::string name;
  std::function<void()> run;
};

inline double MedianSeconds(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// Counters: ours_ms, <peer>_ms for each peer, and ratio (fastest peer ÷ ours). The
// benchmark's own time is that of one round of every contender.
inline void SideBySide(benchmark::State& state, const std::function<void()>& ours,
                       const std::vector<Contender>& peers) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> oursTimes;
  std::vector<std::vector<double>> peerTimes(peers.size());
  auto timed = [](const std::function<void()>& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  // One untimed round first: contexts, caches and first-touch pages of each contender.
  ours();
  for (const Contender& peer : peers) peer.run();
  for (auto _ : state) {
    oursTimes.push_back(timed(ours));
    for (size_t p = 0; p < peers.size(); ++p) peerTimes[p].push_back(timed(peers[p].run));
  }
  const double oursMedian = MedianSeconds(oursTimes);
  double bestPeer = 0;
  for (size_t p = 0; p < peers.size(); ++p) {
    const double m = MedianSeconds(peerTimes[p]);
    state.counters[peers[p].name + "_ms"] = m * 1e3;
    if (p == 0 || m < bestPeer) bestPeer = m;
  }
  state.counters["ours_ms"] = oursMedian * 1e3;
  if (oursMedian > 0) state.counters["ratio"] = bestPeer / oursMedian;
}

}  // namespace vlm_test
