// The Metal template blender on the CPU Metal device beside the CPU NV12 template blender: six
// 2000 x 2000 NV12 frames, 800 x 400 map and output, 8 threads for both (the device's TBB
// workers are capped to the blender's band count). Kinds: 0 plain blend, 1 with a global
// rotation, 2 with colour adjustment (remap, CPU factors, upload, blend). The device runs each
// kernel thread as a C++ call: the figure says what the stand-in costs, not what a GPU would.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "bench_texture.h"
#include "metal/metal_context.h"
#include "metal/test/pixel_buffer_planes.h"
#include "multilens_stitcher/Geometry/Transform.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderNV12.h"
#include "multilens_stitcher/metal/template_blender/TemplateBlenderMetal.h"
#include "platform/corevideo/cv_pixel_buffer.h"
#include "platform/metal/cpu_device.h"
#include "template_blender_rig.h"

namespace {

using vlm::stitcher_ostra::TemplateBlenderMetal;
using vlm::stitcher_ostra::TemplateBlenderNV12;

constexpr int kFrame = 2000, kLenses = 6, kThreads = 8, kOutW = 800, kOutH = 400;

// Both blenders are initialised from this one string, so the two benchmarks blend the same lens
// geometry.
std::string offset() {
  tb_test::RingLayout layout;
  layout.frameSize = kFrame;
  return tb_test::ringOffset(layout);
}

// Entry i of both lists belongs to lens i: a full-size luma plane and a two-channel chroma plane
// of half the side.
struct Frames {
  std::vector<cv::Mat> luma, chroma;
};

// Built on the first call and kept for the life of the process, so both benchmarks and all kinds
// read the same pixels and no timed loop pays for making them.
const Frames& frames() {
  static const Frames f = [] {
    Frames out;
    for (int i = 0; i < kLenses; ++i) {
      out.luma.push_back(bench_texture::texture(kFrame, CV_8UC1, 200 + i));
      out.chroma.push_back(bench_texture::texture(kFrame / 2, CV_8UC2, 300 + i));
    }
    return out;
  }();
  return f;
}

// Gives an empty matrix unless kind is 1. The 3 x 3 CV_32F form is what the Metal setRotation
// accepts: nine floats of type CV_32FC1.
cv::Mat rotation(int kind) {
  if (kind != 1) return cv::Mat();
  cv::Mat r = cv::Mat::eye(3, 3, CV_32F);
  vlm::stitcher_ostra::Transform::rotYaw(25, r.ptr<float>());
  vlm::stitcher_ostra::Transform::rotPitch(10, r.ptr<float>());
  return r;
}

struct MetalSetup {
  std::shared_ptr<TemplateBlenderMetal> blender;
  std::vector<std::shared_ptr<lumo::MetalTexture>> inputs;
  std::shared_ptr<lumo::MetalTexture> output;
};

// One setup per kind, made on first use and then reused; a set blender marks the entry as built.
// The kind indexes a three-element array, so it must be 0, 1 or 2.
const MetalSetup& metalSetup(int kind) {
  static MetalSetup s[3];
  MetalSetup& e = s[kind];
  if (e.blender) return e;
  MTLInstallCPUDevices();
  auto ctx = lumo::MetalContext::GetDefaultContext();
  e.blender = std::make_shared<TemplateBlenderMetal>();
  // Must come before Init, which reads the flag to choose the pipeline and to decide whether the
  // remap buffers are made.
  e.blender->setColorAdjustment(kind == 2);
  if (e.blender->Init(offset(), kOutW, kOutH).code != 0) std::abort();
  // Must come after Init, because setRotation refuses to work until the rotation buffer exists.
  if (kind == 1) e.blender->setRotation(rotation(kind));
  const Frames& f = frames();
  for (int i = 0; i < kLenses; ++i) {
    std::shared_ptr<lumo::MetalTexture> t;
    ctx->GetMetalSharedTextures(lumo::testing_util::NewNv12PixelBuffer(f.luma[i], f.chroma[i]), t,
                                lumo::MetalTextureUsage::kShaderRead);
    e.inputs.push_back(t);
  }
  ctx->GetMetalSharedTextures(lumo::testing_util::NewNv12PixelBuffer(cv::Mat(kOutH, kOutW, CV_8UC1, cv::Scalar(0)),
                                   cv::Mat(kOutH / 2, kOutW / 2, CV_8UC2, cv::Scalar(0, 0))),
                              e.output, lumo::MetalTextureUsage::kShaderReadWrite);
  return e;
}

void BM_MetalStandIn(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const MetalSetup& e = metalSetup(kind);
  // The cap holds while this object lives, so it covers the timed loop but not the setup above.
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, kThreads);
  for (auto _ : state) {
    if (e.blender->blendImage(e.inputs, e.output).code != 0) state.SkipWithError("blend failed");
  }
}

void BM_CpuNv12(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  TemplateBlenderNV12 cpu;
  cpu.setColorAdjustment(kind == 2);
  cpu.init(offset());
  if (kind == 1) cpu.setRotation(rotation(kind));
  const Frames& f = frames();
  cv::Mat y(kOutH, kOutW, CV_8UC1), uv(kOutH / 2, kOutW / 2, CV_8UC2);
  for (auto _ : state) {
    // These wrappers refer to the matrices and copy no pixels, so f, y and uv must outlive the
    // call.
    std::vector<cv::_InputArray> in = {cv::_InputArray(f.luma), cv::_InputArray(f.chroma)};
    std::vector<cv::_InputOutputArray> out = {cv::_InputOutputArray(y), cv::_InputOutputArray(uv)};
    cpu.blendImage(in, out);
    benchmark::DoNotOptimize(y.data);
  }
}

// Wall time is reported because the blend runs on worker threads, whose CPU time the benchmark's
// own thread would not show.
BENCHMARK(BM_MetalStandIn)
    ->ArgName("kind")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CpuNv12)
    ->ArgName("kind")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
