// Fork-join over row bands on plain threads: every thread that was started is joined, also when
// starting a later one fails, and the first exception of a band is rethrown to the caller.
#pragma once

#include <functional>

#include "kerfabase/parallel_rows.h"

namespace vlm {
namespace stitcher_ostra {
namespace detail {

// Runs body(k) on `count` threads, k = 0 .. count - 1, started and joined in order.
inline void runThreads(int count, const std::function<void(int)>& body) {
  kerfa::ParallelBands(count, body);
}

}  // namespace detail
}  // namespace stitcher_ostra
}  // namespace vlm
