// One NV12 still of the six-lens ring through the Metal seamless blender on the CPU Metal
// device beside the CPU NV12 seamless blender, on the same frames with real DIS seams, at the
// default map size and an output of the map size. The Metal figures are also taken apart: the
// strip pass, the seam flows, the map pass and the template blend. Both blenders initialise
// before timing; TBB's default thread count serves both.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>
#include <string>
#include <vector>

#include "metal/test/pixel_buffer_planes.h"
#include "multilens_stitcher/SeamlessBlender/SeamlessBlenderNV12.h"
#include "multilens_stitcher/metal/seamless_blender/SeamlessBlenderMetal.h"
#include "multilens_stitcher/metal/template_blender/TemplateBlenderMetal.h"
#include "platform/metal/cpu_device.h"
#include "platform/system/core_foundation.h"
#include "template_blender_rig.h"

namespace {

namespace sb = vlm::stitcher_ostra;

constexpr int kW = 800, kH = 400;

struct Frames {
  std::string offset;
  std::vector<cv::Mat> y, uv;
  std::vector<CVPixelBufferRef> buffers;
  CVPixelBufferRef output = nullptr;
};

const Frames& frames() {
  static const Frames* f = [] {
    MTLInstallCPUDevices();
    auto* r = new Frames;
    r->offset = tb_test::ringOffset(tb_test::RingLayout());
    for (const cv::Mat& bgr : tb_test::renderRing(tb_test::RingLayout())) {
      const int h = bgr.rows;
      cv::Mat i420;
      cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
      r->y.push_back(i420.rowRange(0, h).clone());
      cv::Mat uv;
      cv::merge(std::vector<cv::Mat>{i420.rowRange(h, h + h / 4).clone().reshape(1, h / 2),
                                     i420.rowRange(h + h / 4, h + h / 2).clone().reshape(1, h / 2)},
                uv);
      r->uv.push_back(uv);
      r->buffers.push_back(lumo::testing_util::NewNv12PixelBuffer(r->y.back(), uv));
    }
    r->output = lumo::testing_util::NewMetalPixelBuffer(
        kW, kH, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange);
    return r;
  }();
  return *f;
}

// Initialised, with kernels bound and strips and flows filled once; empty (and the reason in
// `error`) on failure.
std::unique_ptr<sb::SeamlessBlenderMetal> metalBlender(std::string& error) {
  const Frames& f = frames();
  auto b = std::make_unique<sb::SeamlessBlenderMetal>();
  b->setPanoType(vlm::PANO);
  b->setBlenderType(vlm::NV12_METAL);
  b->output_w_ = kW;
  b->output_h_ = kH;
  lumo::aError e = b->init(f.offset);
  if (e.code == 0) e = b->blendImage(f.buffers, f.output);
  if (e.code != 0) {
    error = e.toString();
    return nullptr;
  }
  return b;
}

void BM_CpuNv12Seamless(benchmark::State& state) {
  const Frames& f = frames();
  sb::SeamlessBlenderNV12 b;
  b.init(f.offset);
  cv::Mat y(kH, kW, CV_8UC1, cv::Scalar(0)), uv(kH / 2, kW / 2, CV_8UC2, cv::Scalar::all(0));
  for (auto _ : state) {
    b.blendImage({cv::_InputArray(f.y), cv::_InputArray(f.uv)},
                 {cv::_InputOutputArray(y), cv::_InputOutputArray(uv)});
  }
}

void BM_MetalSeamless(benchmark::State& state) {
  const Frames& f = frames();
  std::string error;
  auto b = metalBlender(error);
  if (!b) return state.SkipWithError(error.c_str());
  for (auto _ : state) {
    if (b->blendImage(f.buffers, f.output).code != 0) return state.SkipWithError("blend failed");
  }
}

// The four steps of one Metal blend, each timed alone on the state the previous left.
void BM_MetalStep(benchmark::State& state) {
  std::string error;
  auto b = metalBlender(error);
  if (!b) return state.SkipWithError(error.c_str());
  const int step = static_cast<int>(state.range(0));
  for (auto _ : state) {
    lumo::aError e;
    switch (step) {
      case 0: e = b->UpdateLineImages(); break;
      case 1: e = b->CalcuOpticalFlows(sb::SeamlessBlenderMetal::IMAGE); break;
      case 2: e = b->UpdateFisheye2SphereMaps(); break;
      default: e = b->template_blender_->blendImage(b->src_shared_texs_, b->dst_shared_tex_); break;
    }
    if (e.code != 0) return state.SkipWithError("step failed");
  }
}

}  // namespace

BENCHMARK(BM_CpuNv12Seamless)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MetalSeamless)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MetalStep)
    ->ArgName("strips0_flows1_maps2_blend3")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
