// The raw chain of the multi-lens template blender on one lens frame: defect pixel
// correction, raw development and the grey preview, reported in megapixels per second.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include "isp/common.h"
#include "isp/defect_pixel_correction.h"
#include "isp/white_balance.h"

namespace {

// The frame is normal noise with mean 1000 and deviation 40, well above the black level of 64 and
// below the white level of 4095. The two arguments are width, then height.
void BM_RawChain(benchmark::State& state) {
  const int cols = int(state.range(0)), rows = int(state.range(1));
  cv::Mat frame(rows, cols, CV_16UC1);
  cv::RNG(1).fill(frame, cv::RNG::NORMAL, 1000, 40);
  lumo::DngImageParams params;
  params.blackLevels = cv::Matx22f(64, 64, 64, 64);
  params.whiteLevel = 4095;
  params.neutral = cv::Vec3f(0.5f, 1.f, 0.7f);
  params.shadingMap = cv::Mat(4 * 16, 24, CV_32FC1, cv::Scalar(1.2));
  cv::Mat work, developed, grey(rows, cols, CV_8UC1), gain;
  for (auto _ : state) {
    // The correction works in place, so each round starts again from the untouched noise. The copy
    // is part of the measured time.
    frame.copyTo(work);
    lumo::isp::DefectPixelCorrection(work, 64);
    lumo::isp::RawProcess(work, developed, params, gain, {true, true, true});
    // The grey image must already have its size and type, hence its allocation before the loop.
    // The range is white minus black level, 4095 − 64 = 4031.
    lumo::isp::FastGoodGray(developed, grey, params.rawType, 4095 - 64, true);
    benchmark::DoNotOptimize(grey.data);
  }
  state.counters["MP/s"] = benchmark::Counter(double(rows) * cols * 1e-6 * double(state.iterations()),
                                              benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawChain)->Args({4000, 3000})->Args({1920, 1440})->Unit(benchmark::kMillisecond)->UseRealTime();

// Times the first step of the chain alone, with the copy that restores its input included.
void BM_DefectPixelCorrection(benchmark::State& state) {
  cv::Mat frame(3000, 4000, CV_16UC1);
  cv::RNG(2).fill(frame, cv::RNG::NORMAL, 1000, 40);
  cv::Mat work;
  for (auto _ : state) {
    frame.copyTo(work);
    lumo::isp::DefectPixelCorrection(work, 64);
  }
  // 3000 × 4000 pixels are the 12.0 megapixels of one round.
  state.counters["MP/s"] = benchmark::Counter(12.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DefectPixelCorrection)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
