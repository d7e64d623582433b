// Whole-frame underwater correction on both back ends (no peer does the whole job; the
// player needs 30 fps at 1920 × 960), the LUT lookup beside FFmpeg's lut3d in this process,
// and the guided step beside OpenCV's guided filter. Everything runs on 8 threads.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/edge_filter.hpp>
#include <tbb/global_control.h>

#include "isp/fast_guided_filter.h"
#include "isp/lut3d.h"
#include "platform/metal/cpu_device.h"
#include "platform/system/process_info.h"
#include "underwater/underwater_correction.h"
#include "vlm_test/ffmpeg_graph.h"
#include "vlm_test/test_support.h"

namespace {

// Times the corrector end to end and two of its inner steps, the latter two against a peer library
// on equal input. Inputs come from fixed seeds and are built before the timed loop, so runs are
// comparable and setup is not measured. One generated grade reaches the corrector as a binary LUT
// file and FFmpeg as a text cube file. Threads() has to run before TBB work, because the thread
// limit starts with its first call.
constexpr int kThreads = 8;

// The limit lasts as long as the control object lives, so the object is static; a local one would
// lift the limit on return.
tbb::global_control& Threads() {
  static tbb::global_control control(tbb::global_control::max_allowed_parallelism, kThreads);
  return control;
}

// Blue spans 90 to 180 and green 70 to 140, as the integer ramps end at 79 and 59 and the noise at
// 11; red stays within 15 to 34. A channel count other than 3 gives BGRA with alpha 255.
cv::Mat UnderwaterFrame(int w, int h, int channels) {
  cv::Mat bgr(h, w, CV_8UC3);
  cv::RNG rng(7);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(90 + 80 * x / w + rng.uniform(0, 12)),
                                          cv::saturate_cast<uchar>(70 + 60 * y / h + rng.uniform(0, 12)),
                                          cv::saturate_cast<uchar>(15 + rng.uniform(0, 20)));
  if (channels == 3) return bgr;
  cv::Mat bgra;
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  return bgra;
}

// An identity table with up to 20 levels of noise either way. Row i * n + j and column k hold blue
// node i, green node j and red node k, the layout that CubeFile reads back.
lumo::LUT3d<unsigned char> Grade(int step) {
  lumo::LUT3d<unsigned char> lut(256, step);
  const int n = lut.nodes();
  cv::RNG rng(3);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k)
        lut.table().at<cv::Vec3b>(i * n + j, k) =
            cv::Vec3b(cv::saturate_cast<uchar>(i * step + rng.uniform(-20, 21)),
                      cv::saturate_cast<uchar>(j * step + rng.uniform(-20, 21)),
                      cv::saturate_cast<uchar>(k * step + rng.uniform(-20, 21)));
  return lut;
}

const vlm_test::TempDir& Dir() {
  static vlm_test::TempDir dir("uw_bench");
  return dir;
}

std::string LutFile(const lumo::LUT3d<unsigned char>& lut) {
  const std::string path = Dir() / ("grade" + std::to_string(lut.step()) + ".lut");
  // The stream closes on return, so the file is complete before the caller opens it.
  std::ofstream f(path, std::ios::binary);
  const int32_t header[3] = {16, 256, lut.step()};
  f.write(reinterpret_cast<const char*>(header), sizeof(header));
  f.write(reinterpret_cast<const char*>(lut.table().data), static_cast<std::streamsize>(lut.table().total() * 3));
  return path;
}

std::string CubeFile(const lumo::LUT3d<unsigned char>& lut) {
  const std::string path = Dir() / ("grade" + std::to_string(lut.step()) + ".cube");
  std::ofstream cube(path);
  const int n = lut.nodes();
  // The last node lies at 256 when the step is 8, so the domain ends at 256/255, about 1.004. With
  // an end of 1.0 the peer would place its nodes slightly closer together than 8 levels and look
  // up other colours.
  const double top = (n - 1) * lut.step() / 255.0;
  cube << "LUT_3D_SIZE " << n << "\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX " << top << " " << top << " " << top << "\n";
  for (int b = 0; b < n; ++b)
    for (int g = 0; g < n; ++g)
      for (int r = 0; r < n; ++r) {
        // Entries are stored as BGR but the cube format wants RGB with red running fastest, hence
        // the reversed channels and the innermost red loop.
        const cv::Vec3b v = lut.table().at<cv::Vec3b>(b * n + g, r);
        cube << v[2] / 255.0 << " " << v[1] / 255.0 << " " << v[0] / 255.0 << "\n";
      }
  return path;
}

void Correction(benchmark::State& state, lumo::eComputeType type) {
  Threads();
  if (type == lumo::METAL) {
    // The devices must be installed before Open asks for Metal. The shaders then run on the CPU,
    // so this time does not stand for a GPU.
    MTLInstallCPUDevices();
    NSProcessInfoSetOperatingSystemVersion({10, 15, 7});
  }
  const int w = static_cast<int>(state.range(0)), h = w / 2;
  const cv::Mat frame = UnderwaterFrame(w, h, 4);
  lumo::UnderwaterCorrection uw;
  if (uw.Open(w, h, type).code != 0) {
    state.SkipWithError("Open failed");
    return;
  }
  uw.SetPixelFormat(lumo::BGRA32);
  uw.SetLutFilePath(LutFile(Grade(8)));
  uw.SetParams({0.9f, 0.5f});
  cv::Mat out;
  for (auto _ : state) {
    const lumo::aError err = uw.ProcessVideoFrame(frame, out);
    // Code -20 means that no output is ready yet, as on the first frame of a stream that lags by
    // one, so it is no failure.
    if (err.code != 0 && err.code != -20) state.SkipWithError("frame failed");
    benchmark::DoNotOptimize(out.data);
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Underwater_Cpu(benchmark::State& state) { Correction(state, lumo::CPU); }
void BM_Underwater_Metal(benchmark::State& state) { Correction(state, lumo::METAL); }

void BM_LutApply_Ours(benchmark::State& state) {
  Threads();
  const int w = static_cast<int>(state.range(0)), h = w / 2;
  const cv::Mat frame = UnderwaterFrame(w, h, 3);
  const lumo::LUT3d<unsigned char> lut = Grade(8);
  cv::Mat out(frame.size(), CV_8UC3);
  for (auto _ : state) {
    lut.Apply(frame, out);
    benchmark::DoNotOptimize(out.data);
  }
}

void BM_LutApply_FFmpeg(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = w / 2;
  const cv::Mat frame = UnderwaterFrame(w, h, 3);
  // The TBB limit does not reach FFmpeg's own threads, so the graph is given kThreads directly.
  vlm_bench::FilterGraph peer("[in0]lut3d=file=" + CubeFile(Grade(8)) + ":interp=tetrahedral[out]",
                              {frame}, kThreads);
  for (auto _ : state) peer.run();
}

void BM_Guided_Ours(benchmark::State& state) {
  Threads();
  // The filter is timed at quarter size, 480 × 240 for a 1920 frame, which is the corrector's size
  // for its haze estimate.
  const int w = static_cast<int>(state.range(0)) / 4, h = w / 2;
  cv::Mat grey, t(h, w, CV_32F);
  cv::cvtColor(UnderwaterFrame(w, h, 3), grey, cv::COLOR_BGR2GRAY);
  grey.convertTo(grey, CV_32F);
  cv::RNG(5).fill(t, cv::RNG::UNIFORM, 0.3f, 1.0f);
  for (auto _ : state) {
    // The filter writes over its input, so each pass needs a fresh copy; otherwise it would smooth
    // an already smoothed map.
    cv::Mat map = t.clone();
    lumo::isp::GuidedFilter(grey, map, map, 30, 0.01, 2, 65535);
    benchmark::DoNotOptimize(map.data);
  }
}

void BM_Guided_OpenCV(benchmark::State& state) {
  Threads();
  cv::setNumThreads(kThreads);
  const int w = static_cast<int>(state.range(0)) / 4, h = w / 2;
  cv::Mat grey, t(h, w, CV_32F);
  cv::cvtColor(UnderwaterFrame(w, h, 3), grey, cv::COLOR_BGR2GRAY);
  grey.convertTo(grey, CV_32F);
  cv::RNG(5).fill(t, cv::RNG::UNIFORM, 0.3f, 1.0f);
  for (auto _ : state) {
    cv::Mat map = t.clone(), out;
    // The guide holds levels of 0 to 255, so eps grows by 255 squared: 0.01 becomes 650.25.
    cv::ximgproc::guidedFilter(grey, map, out, 30, 0.01 * 255.0 * 255.0);
    benchmark::DoNotOptimize(out.data);
  }
}

// The argument is the frame width. Wall time is used because the calling thread's CPU time would
// miss the work of the pool threads.
BENCHMARK(BM_Underwater_Cpu)->Arg(1920)->Arg(3840)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Underwater_Metal)->Arg(1920)->Arg(3840)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LutApply_Ours)->Arg(1920)->Arg(3840)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LutApply_FFmpeg)->Arg(1920)->Arg(3840)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Guided_Ours)->Arg(1920)->Arg(3840)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Guided_OpenCV)->Arg(1920)->Arg(3840)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
