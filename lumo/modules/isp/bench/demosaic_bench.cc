// The five demosaicers against OpenCV's bilinear, VNG and edge-aware demosaicing on a
// synthetic 12 MP scene mosaiced by the demosaicer's own mosaic: speed in MP/s and PSNR (dB,
// over an 8-pixel inner margin) as counters. OpenCV's VNG takes 8-bit frames only: it runs
// on the frame shifted to 8 bits and its PSNR is taken against the scene at 8 bits.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include "isp/demosaic.h"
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

void Report(benchmark::State& state, double psnr) {
  state.counters["MP/s"] = benchmark::Counter(double(kRows) * kCols * 1e-6 * double(state.iterations()),
                                              benchmark::Counter::kIsRate);
  state.counters["PSNR"] = psnr;
}

void BM_Lumo(benchmark::State& state) {
  const Fixture& f = TheFixture();
  auto d = Demosaic::Create(kRawType, 65535.f, static_cast<Demosaic::Algo>(state.range(0)),
                            Demosaic::OUTPUT_BGR);
  cv::Mat out(f.raw.size(), CV_16UC3);
  for (auto _ : state) {
    d->Exec(f.raw, out);
    benchmark::DoNotOptimize(out.data);
  }
  Report(state, tu::Psnr(out, f.scene, 8));
}
BENCHMARK(BM_Lumo)
    ->ArgName("algo_0rcd_1dfpd_2simple_3ldi_4linear")
    ->DenseRange(0, 4)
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
    ->ArgName("opencv_0bilinear_1vng_2ea")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
