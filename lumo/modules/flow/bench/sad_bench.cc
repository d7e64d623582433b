// SAD throughput in blocks per second: the portable and SSE2 kernels beside cv::norm(NORM_L1)
// on the same blocks, read from a frame-sized buffer so that loads are not all cached rows.
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "flow/BlockFlow/sad_functions.h"

namespace {

using lumo::block_flow::arch_t;

constexpr int kPitch = 832;
constexpr int kRows = 448;
constexpr int kBlocks = 256;  // block positions visited in turn

struct Frames {
  cv::Mat a, b;
  std::vector<std::pair<int, int>> positions;  // (x, y) pairs of top-left corners
  // Both frames hold independent random bytes; the upper bound of cv::randu is exclusive, so
  // values run from 0 to 255.
  Frames() : a(kRows, kPitch, CV_8UC1), b(kRows, kPitch, CV_8UC1) {
    cv::randu(a, 0, 256);
    cv::randu(b, 0, 256);
    std::mt19937 rng(9);
    // The bounds are inclusive and leave room for the largest block: x reaches 832 - 64 = 768, and
    // a 64 wide block there ends at column 831, the last one. A block size above 64 in Sizes needs
    // smaller bounds here.
    std::uniform_int_distribution<int> x(0, kPitch - 64), y(0, kRows - 64);
    for (int i = 0; i < kBlocks; ++i) positions.emplace_back(x(rng), y(rng));
  }
};

// Built once on first use, so the kernels and cv::norm read the same pixels at the same positions.
const Frames& SharedFrames() {
  static const Frames frames;
  return frames;
}

void RunKernel(benchmark::State& state, int w, int h, arch_t arch) {
  const lumo::block_flow::sad_function_t sad = lumo::block_flow::get_sad_function(w, h, 8, arch);
  if (sad == nullptr) {
    state.SkipWithError("no kernel");
    return;
  }
  const Frames& f = SharedFrames();
  size_t i = 0;
  for (auto _ : state) {
    const auto& [x, y] = f.positions[i++ % kBlocks];
    // A freshly allocated 8-bit Mat has no row padding, so its stride in bytes equals kPitch.
    benchmark::DoNotOptimize(sad(f.a.ptr(y, x), kPitch, f.b.ptr(y, x), kPitch));
  }
  // One iteration is one block whatever its size, so compare rates only between equal sizes.
  state.SetItemsProcessed(state.iterations());
}

void BM_Sad_C(benchmark::State& state) {
  RunKernel(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
            lumo::block_flow::ARCH_NONE);
}
void BM_Sad_SSE2(benchmark::State& state) {
  RunKernel(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
            lumo::block_flow::ARCH_SSE2);
}
void BM_Sad_CvNormL1(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const Frames& f = SharedFrames();
  size_t i = 0;
  for (auto _ : state) {
    const auto& [x, y] = f.positions[i++ % kBlocks];
    // The two block headers are built inside the timed loop, so their cost counts towards this
    // result.
    benchmark::DoNotOptimize(cv::norm(f.a(cv::Rect(x, y, w, h)), f.b(cv::Rect(x, y, w, h)),
                                      cv::NORM_L1));
  }
  state.SetItemsProcessed(state.iterations());
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{
           {4, 4}, {8, 8}, {12, 12}, {16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}}) {
    b->Args({w, h});
  }
}

BENCHMARK(BM_Sad_C)->Apply(Sizes);
BENCHMARK(BM_Sad_SSE2)->Apply(Sizes);
BENCHMARK(BM_Sad_CvNormL1)->Apply(Sizes);

}  // namespace
