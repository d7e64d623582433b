// Single-image HDR on the CPU, versions 1 and 2, in ms per BGR24 frame at 1920 x 1080 and
// 3840 x 1920, beside the floor: the full-size OpenCV calls any implementation needs (BGR to
// BGRA, BGRA to grey, the area shrink to the working size, two bilinear enlargements back and
// one full-size multiply), on the same frame and thread count. The version benchmarks also run
// the floor between their frames and give both bests and their ratio (floor ÷ ours).
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "HDR/single_image_hdr_cpu.h"
#include "HDR/test/single_image_hdr_test_util.h"

namespace {

constexpr int kThreads = 4;

void Setup() {
  static tbb::global_control threads(tbb::global_control::max_allowed_parallelism, kThreads);
  cv::setNumThreads(kThreads);
}

cv::Mat Frame(int w, int h) { return lumo::sihdr_test::MakeBgrFrame(w, h, 3); }

// The floor's OpenCV calls on one frame.
struct FloorSteps {
  cv::Mat bgra, grey, small, smallF, bigG, bigF, product;
  void run(const cv::Mat& bgr, cv::Size work) {
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY);
    cv::resize(grey, small, work, 0, 0, cv::INTER_AREA);
    small.convertTo(smallF, CV_32F);
    cv::resize(small, bigG, bgra.size(), 0, 0, cv::INTER_LINEAR);
    cv::resize(smallF, bigF, bgra.size(), 0, 0, cv::INTER_LINEAR);
    cv::multiply(bgra, bgra, product, 1.0 / 255.0);
    benchmark::DoNotOptimize(product.data);
  }
};

void BM_Floor(benchmark::State& state) {
  Setup();
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const cv::Mat bgr = Frame(w, h);
  const cv::Size work = lumo::singleImageHdrBase::workingSize(w, h);
  FloorSteps floor;
  for (auto _ : state) floor.run(bgr, work);
}

void BM_Cpu(benchmark::State& state, lumo::singleImageHdr::AlgVer version) {
  Setup();
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const cv::Mat bgr = Frame(w, h);
  lumo::singleImageHdrCpu cpu(version);
  if (cpu.init(w, h).code != 0) {
    state.SkipWithError("init failed");
    return;
  }
  // Each iteration also runs the floor, untimed, so the ratio compares the two under the same
  // load: floor_ms / ours_ms, best of the iterations each.
  FloorSteps floor;
  const cv::Size work = lumo::singleImageHdrBase::workingSize(w, h);
  double best_ours = 1e9, best_floor = 1e9;
  cv::Mat out;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (cpu.hdrVideoFrame(bgr, out).code != 0) {
      state.SkipWithError("frame failed");
      return;
    }
    benchmark::DoNotOptimize(out.data);
    const auto t1 = std::chrono::steady_clock::now();
    state.PauseTiming();
    const auto f0 = std::chrono::steady_clock::now();
    floor.run(bgr, work);
    const auto f1 = std::chrono::steady_clock::now();
    state.ResumeTiming();
    best_ours = std::min(best_ours, std::chrono::duration<double, std::milli>(t1 - t0).count());
    best_floor = std::min(best_floor, std::chrono::duration<double, std::milli>(f1 - f0).count());
  }
  state.counters["ours_ms"] = best_ours;
  state.counters["floor_ms"] = best_floor;
  state.counters["floor_over_ours"] = best_floor / best_ours;
}

void BM_CpuV1(benchmark::State& state) { BM_Cpu(state, lumo::singleImageHdr::V1); }
void BM_CpuV2(benchmark::State& state) { BM_Cpu(state, lumo::singleImageHdr::V2); }

void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({1920, 1080})->Args({3840, 1920})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Floor)->Apply(Sizes);
BENCHMARK(BM_CpuV1)->Apply(Sizes);
BENCHMARK(BM_CpuV2)->Apply(Sizes);

}  // namespace
