// The five demosaicers against OpenCV's bilinear, VNG and edge-aware demosaicing on a
// synthetic 12 MP scene mosaiced by the demosaicer's own mosaic: speed in MP/s and PSNR (dB,
// over an 8-pixel inner margin) as counters. OpenCV's VNG takes 8-bit frames only: it runs
// on the frame shifted to 8 bits and its PSNR is taken against the scene at 8 bits.
// Each runs on one thread and on all (threads 0); ours at the scalar reference (simd 0) and
// at four lanes (simd 1, SSE2) and at eight (simd 2, AVX2, where the processor has it).
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include <cstdlib>

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include "isp/demosaic.h"
#include "isp/rcd_demosaic_simd.h"
#include "isp/test/demosaic_test_util.h"

namespace {

using lumo::isp::Demosaic;
namespace tu = lumo::isp::testing_util;

// OpenCV looks only for GPU devices unless told otherwise; the CPU device is PoCL.
const bool kOpenCLDeviceChosen = [] { return setenv("OPENCV_OPENCL_DEVICE", ":CPU:", 0) == 0; }();

constexpr int kRows = 3000, kCols = 4000;
constexpr vlm::RAWTYPE kRawType = vlm::RAW_RGGB;

struct Fixture {
  cv::Mat scene = tu::SyntheticScene(kRows, kCols);
  cv::Mat raw = tu::Mosaic(scene, kRawType);
  int cvBayer = 0;  // OpenCV's bilinear code for our pattern

  Fixture() {
    // OpenCV names Bayer patterns from a different corner: take the code that fits.
    double best = 0;
    for (int code : {cv::COLOR_BayerBG2BGR, cv::COLOR_BayerGB2BGR, cv::COLOR_BayerRG2BGR,
                     cv::COLOR_BayerGR2BGR}) {
      cv::Mat out;
      cv::demosaicing(raw, out, code);
      const double p = tu::Psnr(out, scene, 8);
      if (p > best) best = p, cvBayer = code;
    }
  }
};

const Fixture& TheFixture() {
  static const Fixture f;
  return f;
}

// One thread for both TBB (our loops) and OpenCV's own pool, or the defaults.
class Threads {
 public:
  explicit Threads(int64_t count) : opencv_(cv::getNumThreads()) {
    if (count > 0) {
      tbb_ = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                   static_cast<size_t>(count));
      cv::setNumThreads(static_cast<int>(count));
    }
  }
  ~Threads() { cv::setNumThreads(opencv_); }

 private:
  int opencv_;
  std::unique_ptr<tbb::global_control> tbb_;
};

void Report(benchmark::State& state, double psnr) {
  state.counters["MP/s"] = benchmark::Counter(double(kRows) * kCols * 1e-6 * double(state.iterations()),
                                              benchmark::Counter::kIsRate);
  state.counters["PSNR"] = psnr;
}

void BM_Lumo(benchmark::State& state) {
  const Fixture& f = TheFixture();
  auto d = Demosaic::Create(kRawType, 65535.f, static_cast<Demosaic::Algo>(state.range(0)),
                            Demosaic::OUTPUT_BGR);
  d->impl()->setSimdLevel(static_cast<lumo::isp::SimdLevel>(state.range(1)));
  const Threads threads(state.range(2));
  cv::Mat out(f.raw.size(), CV_16UC3);
  for (auto _ : state) {
    d->Exec(f.raw, out);
    benchmark::DoNotOptimize(out.data);
  }
  Report(state, tu::Psnr(out, f.scene, 8));
}
BENCHMARK(BM_Lumo)
    ->ArgNames({"algo_0rcd_1dfpd_2simple_3ldi_4linear", "simd", "threads"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1, 2}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_LumoRcdOpenCL(benchmark::State& state) {
  const Fixture& f = TheFixture();
  if (!cv::ocl::haveOpenCL()) {
    state.SkipWithError("no OpenCL device");
    return;
  }
  auto d = Demosaic::Create(kRawType, 65535.f, Demosaic::RCD, Demosaic::OUTPUT_BGR);
  cv::UMat raw = f.raw.getUMat(cv::ACCESS_READ).clone(), out;
  d->Exec(raw, out);  // builds the kernels
  for (auto _ : state) {
    d->Exec(raw, out);
    benchmark::DoNotOptimize(out.u);
  }
  Report(state, tu::Psnr(out.getMat(cv::ACCESS_READ), f.scene, 8));
}
BENCHMARK(BM_LumoRcdOpenCL)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCV(benchmark::State& state) {
  const Fixture& f = TheFixture();
  const int variant = int(state.range(0));  // 0 bilinear, 1 VNG, 2 EA
  const int code = f.cvBayer + (variant == 1 ? cv::COLOR_BayerBG2BGR_VNG - cv::COLOR_BayerBG2BGR
                                : variant == 2 ? cv::COLOR_BayerBG2BGR_EA - cv::COLOR_BayerBG2BGR
                                               : 0);
  cv::Mat input = f.raw, scene = f.scene;
  if (variant == 1) {
    f.raw.convertTo(input, CV_8U, 1.0 / 256);
    f.scene.convertTo(scene, CV_8U, 1.0 / 256);
  }
  const Threads threads(state.range(1));
  cv::Mat out;
  for (auto _ : state) {
    cv::demosaicing(input, out, code);
    benchmark::DoNotOptimize(out.data);
  }
  Report(state, cv::PSNR(out(cv::Rect(8, 8, kCols - 16, kRows - 16)),
                         scene(cv::Rect(8, 8, kCols - 16, kRows - 16)),
                         variant == 1 ? 255.0 : 65535.0));
}
BENCHMARK(BM_OpenCV)
    ->ArgNames({"opencv_0bilinear_1vng_2ea", "threads"})
    ->ArgsProduct({{0, 1, 2}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// RCD at the processor's widest level and OpenCV's edge-aware demosaicing in turns on one
// thread, so both see the same load: the best time of each and the ratio EA ÷ RCD. With
// avx512 0 the AVX2 level keeps to eight lanes, as on a processor without AVX-512.
void BM_RcdAgainstEdgeAware(benchmark::State& state) {
  const Fixture& f = TheFixture();
  struct Lanes {
    explicit Lanes(bool wide) { lumo::isp::rcd_simd::AllowAvx512(wide); }
    ~Lanes() { lumo::isp::rcd_simd::AllowAvx512(true); }
  } lanes(state.range(0) != 0);
  auto d = Demosaic::Create(kRawType, 65535.f, Demosaic::RCD, Demosaic::OUTPUT_BGR);
  const Threads threads(1);
  const int code = f.cvBayer + (cv::COLOR_BayerBG2BGR_EA - cv::COLOR_BayerBG2BGR);
  cv::Mat out(f.raw.size(), CV_16UC3), ea;
  double ours = 1e9, theirs = 1e9;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    d->Exec(f.raw, out);
    benchmark::DoNotOptimize(out.data);
    const auto t1 = std::chrono::steady_clock::now();
    cv::demosaicing(f.raw, ea, code);
    benchmark::DoNotOptimize(ea.data);
    const auto t2 = std::chrono::steady_clock::now();
    ours = std::min(ours, std::chrono::duration<double, std::milli>(t1 - t0).count());
    theirs = std::min(theirs, std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  state.counters["rcd_ms"] = ours;
  state.counters["ea_ms"] = theirs;
  state.counters["ea_over_rcd"] = theirs / ours;
  state.counters["PSNR"] = tu::Psnr(out, f.scene, 8);
}
BENCHMARK(BM_RcdAgainstEdgeAware)
    ->ArgName("avx512")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

}  // namespace
