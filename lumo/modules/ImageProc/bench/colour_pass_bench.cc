// The previewer's colour pass (brightness and contrast, highlight and shadow, saturation, tint
// and temperature, sharpening) on one thread, beside FFmpeg's eq, colortemperature, curves and
// unsharp=5:5 on the same preloaded frame, in this process with one filter thread.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "vlm_test/ffmpeg_graph.h"
#include "ImageProc/imageProc.h"

namespace {

cv::Mat frameOf(int width, int height) {
  cv::Mat m(height, width, CV_8UC3);
  cv::RNG rng(17);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  return m;
}

void BM_ColourPass_Ours(benchmark::State& state) {
  cv::setNumThreads(1);
  const cv::Mat source = frameOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  cv::Mat frame, scratch, result;
  for (auto _ : state) {
    source.copyTo(frame);
    lumo::imageProc::brightnessConstrast(frame, scratch, 20, 30);
    lumo::imageProc::highlightAndShadow(scratch, frame, 40, 30);
    lumo::imageProc::saturation(frame, scratch, 30);
    lumo::imageProc::colortTintAndTemperature(scratch, frame, 20, 40);
    lumo::imageProc::unsharpMask(frame, result, 50);
    benchmark::DoNotOptimize(result.data);
  }
}

void BM_ColourPass_FFmpeg(benchmark::State& state) {
  const cv::Mat source = frameOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  vlm_bench::FilterGraph graph(
      "[in0]eq=brightness=0.08:contrast=1.2:saturation=1.3,colortemperature=temperature=7500,"
      "curves=master='0/0 0.25/0.35 0.75/0.85 1/1',unsharp=5:5:0.5,format=bgr24[out]",
      {source}, 1);
  for (auto _ : state) graph.run();
}

BENCHMARK(BM_ColourPass_Ours)->Args({800, 400})->Args({3840, 1920})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColourPass_FFmpeg)->Args({800, 400})->Args({3840, 1920})->Unit(benchmark::kMillisecond);

}  // namespace
