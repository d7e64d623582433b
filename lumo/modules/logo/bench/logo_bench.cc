// postLogo painting (placement done beforehand, as between frames) beside FFmpeg placing the
// same logo with v360 (flat to equirectangular, pitch -90) and overlaying it, on preloaded
// frames in this process. The CPU painter always runs six bands: it is timed on the wall clock
// beside FFmpeg at six threads, and on process CPU time beside FFmpeg at one thread.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <string>

#include "vlm_test/ffmpeg_graph.h"
#include "logo/logo.h"

namespace {

cv::Mat randomImage(int rows, int cols, int type) {
  cv::Mat m(rows, cols, type);
  cv::RNG rng(23);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  return m;
}

constexpr float kAngle = 30.f;

void BM_PostLogo_Ours(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = w / 2;
  const cv::Mat logo = randomImage(256, 256, CV_8UC4);
  cv::Mat frame = randomImage(h, w, CV_8UC3);
  vlm::Logo painter(vlm::Logo::LOGO_CPU_BGR);
  painter.setLogoImage(logo, kAngle);
  for (auto _ : state) {
    painter.postLogo(frame);
    benchmark::DoNotOptimize(frame.data);
  }
}

void BM_PostLogo_FFmpeg(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = w / 2;
  const int threads = static_cast<int>(state.range(1));
  const cv::Mat logo = randomImage(256, 256, CV_8UC4);
  const cv::Mat frame = randomImage(h, w, CV_8UC3);
  // The logo spans twice the corner angle across its diagonal: about 42 degrees per side.
  const std::string graph = "[in1]v360=input=flat:output=equirect:pitch=-90:ih_fov=42.4:iv_fov=42.4:w=" +
                            std::to_string(w) + ":h=" + std::to_string(h) +
                            ":alpha_mask=1[l];[in0][l]overlay,format=bgr24[out]";
  vlm_bench::FilterGraph peer(graph, {frame, logo}, threads);
  for (auto _ : state) peer.run();
}

BENCHMARK(BM_PostLogo_Ours)->Arg(800)->Arg(3840)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostLogo_FFmpeg)->Args({800, 6})->Args({3840, 6})->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostLogo_Ours)->Name("BM_PostLogo_Ours_cpu_time")->Arg(800)->Arg(3840)
    ->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostLogo_FFmpeg)->Name("BM_PostLogo_FFmpeg_cpu_time")->Args({800, 1})->Args({3840, 1})
    ->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace
