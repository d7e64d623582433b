// Fork-join over row bands on plain threads: every thread that was started is joined, also when
// starting a later one fails.
#pragma once

#include <functional>
#include <thread>
#include <vector>

namespace vlm {
namespace stitcher_ostra {
namespace detail {

// Runs body(k) on `count` threads, k = 0 .. count - 1, started and joined in order.
inline void runThreads(int count, const std::function<void(int)>& body) {
  std::vector<std::thread> threads;
  threads.reserve(count > 0 ? count : 0);
  try {
    for (int k = 0; k < count; ++k) threads.emplace_back(body, k);
  } catch (...) {
    for (auto& t : threads) t.join();
    throw;
  }
  for (auto& t : threads) t.join();
}

}  // namespace detail
}  // namespace stitcher_ostra
}  // namespace vlm
