// The cartoon style's CPU pipeline in steady state at 1920 × 1080 (the player wants 25 fps),
// beside OpenCV's two stylising filters on the same frames. Everything runs on 8 threads.
#include <benchmark/benchmark.h>

#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <tbb/global_control.h>

#include "cartoon/cartoon_style.h"

namespace {

constexpr int kThreads = 8, kW = 1920, kH = 1080, kFrames = 4;

void Threads() {
  // The limit holds only while the control object exists, so it is static and lives until the
  // program ends. OpenCV's thread setting is separate and needs its own call.
  static tbb::global_control control(tbb::global_control::max_allowed_parallelism, kThreads);
  cv::setNumThreads(kThreads);
}

// A short clip: colour ramps, moving shapes with hard edges, seeded noise.
const std::vector<cv::Mat>& Clip() {
  // Built once on first use, before a timing loop starts, and shared, so the three benchmarks see
  // identical frames.
  static const std::vector<cv::Mat> clip = [] {
    std::vector<cv::Mat> frames;
    cv::RNG rng(11);
    for (int i = 0; i < kFrames; ++i) {
      // The Mat is made anew in each round because push_back shares pixels instead of copying
      // them. One Mat reused across rounds would leave four entries showing the last frame.
      cv::Mat bgr(kH, kW, CV_8UC3);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
          bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(60 + 120 * x / kW),
                                              static_cast<uchar>(40 + 150 * y / kH),
                                              static_cast<uchar>(200 - 100 * (x + y) / (kW + kH)));
      cv::circle(bgr, cv::Point(600 + 8 * i, 540), 220, cv::Scalar(30, 200, 240), cv::FILLED);
      cv::rectangle(bgr, cv::Rect(1000 + 6 * i, 200, 480, 360), cv::Scalar(220, 40, 60), cv::FILLED);
      cv::Mat noise(kH, kW, CV_8UC3);
      // Negative samples saturate to 0 in an 8-bit image, so the noise brightens about half of the
      // values and darkens none.
      rng.fill(noise, cv::RNG::NORMAL, 0, 5);
      cv::add(bgr, noise, bgr);
      frames.push_back(bgr);
    }
    return frames;
  }();
  return clip;
}

void BM_Cartoon_CpuPipeline(benchmark::State& state) {
  Threads();
  const std::vector<cv::Mat>& clip = Clip();
  lumo::CartoonStyle cartoon;
  if (cartoon.open(lumo::CPU).code != 0) {
    state.SkipWithError("open failed");
    return;
  }
  cv::Mat out;
  // Fill the pipeline: from the third frame on every call delivers a cartoon.
  cartoon.CartoonFrame(clip[0], out);
  cartoon.CartoonFrame(clip[1], out);
  // The loop goes on where the two filling calls stopped, then cycles through the four frames.
  size_t i = 2;
  for (auto _ : state) {
    if (cartoon.CartoonFrame(clip[i++ % clip.size()], out).code != 0) state.SkipWithError("frame failed");
    benchmark::DoNotOptimize(out.data);
  }
  // kIsRate divides by the elapsed time, which is wall time because of UseRealTime, so the counter
  // reads as frames per second.
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Cartoon_OpenCVStylization(benchmark::State& state) {
  Threads();
  const std::vector<cv::Mat>& clip = Clip();
  cv::Mat out;
  // This filter keeps nothing between frames, so it needs no filling calls and starts at frame 0.
  size_t i = 0;
  for (auto _ : state) {
    cv::stylization(clip[i++ % clip.size()], out);
    benchmark::DoNotOptimize(out.data);
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Cartoon_OpenCVEdgePreservingFilter(benchmark::State& state) {
  Threads();
  const std::vector<cv::Mat>& clip = Clip();
  cv::Mat out;
  size_t i = 0;
  for (auto _ : state) {
    cv::edgePreservingFilter(clip[i++ % clip.size()], out);
    benchmark::DoNotOptimize(out.data);
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Much of the work runs on worker threads, which the calling thread's CPU time would miss, so wall
// time is measured.
BENCHMARK(BM_Cartoon_CpuPipeline)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cartoon_OpenCVStylization)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cartoon_OpenCVEdgePreservingFilter)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
