// The raw development of one 4000 x 3000 lens beside cv::demosaicing (edge-aware, 16 bits) plus
// the same black subtraction and stretch; and the OpenCL blend of six 2000 x 2000 frames into
// 800 x 400 on the default device beside the CPU blend and beside cv::remap on cv::UMat
// (OpenCV's own kernels) with the alpha-weighted sum, both as the bare kernel call and through
// the OpenCL template blender. The first OpenCL call (program build) is timed apart.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <memory>
#include <vector>

#include "isp/white_balance.h"
#include "multilens_stitcher/Geometry/Transform.h"
#include "multilens_stitcher/Opencl/OpenclTemplateBlenderBGR.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderBGR.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderRaw.h"
#include "multilens_stitcher/TemplateBlender/opencl_vlm_template.h"
#include "template_blender_rig.h"

namespace {

using vlm::stitcher_ostra::opencl_vlm_template;
using vlm::stitcher_ostra::OpenclTemplateBlenderBGR;
using vlm::stitcher_ostra::TemplateBlenderBGR;
using vlm::stitcher_ostra::TemplateBlenderRaw;
using vlm::stitcher_ostra::Transform;

constexpr int kFrame = 2000, kLenses = 6;
constexpr float kBlack = 256, kWhite = 4095;

// Enlarges 250 x 187 noise to 4000 x 3000, which gives smooth content instead of per-pixel noise.
// Cubic interpolation can overshoot, so samples may fall slightly outside the kBlack to kWhite
// range.
const cv::Mat& rawLens() {
  static const cv::Mat raw = [] {
    cv::Mat small(3000 / 16, 4000 / 16, CV_16UC1);
    cv::RNG rng(7);
    rng.fill(small, cv::RNG::UNIFORM, kBlack, kWhite);
    cv::Mat out;
    cv::resize(small, out, cv::Size(4000, 3000), 0, 0, cv::INTER_CUBIC);
    return out;
  }();
  return raw;
}

void BM_RawPreprocess(benchmark::State& state) {
  TemplateBlenderRaw b;
  lumo::DngImageParams p;
  p.rawType = vlm::RAW_RGGB;
  // The same black level goes to all four mosaic positions, which is what lets the peer below
  // subtract one scalar.
  p.blackLevels = cv::Matx22f(kBlack, kBlack, kBlack, kBlack);
  p.whiteLevel = kWhite;
  b.setDngParams(p);
  cv::Mat developed;
  for (auto _ : state) {
    b.rawPreprocess(rawLens(), developed);
    benchmark::DoNotOptimize(developed.data);
  }
}
BENCHMARK(BM_RawPreprocess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawPreprocessPeerDemosaicingEA(benchmark::State& state) {
  cv::Mat mosaic, developed;
  // Maps the range left after black subtraction back to full scale: 4095 / 3839, about 1.0667. A
  // sample of 2000 becomes 1744 and then 1860, while 4095 becomes 3839 and then 4095 again.
  const double stretch = kWhite / (kWhite - kBlack);
  for (auto _ : state) {
    // Unsigned 16-bit subtraction saturates in OpenCV, so samples below black become 0 and do not
    // wrap to large values.
    cv::subtract(rawLens(), cv::Scalar(kBlack), mosaic);
    // OpenCV names a Bayer pattern by the second and third pixels of its second row, so BayerBG is
    // the RGGB mosaic that the other benchmark declares.
    cv::demosaicing(mosaic, developed, cv::COLOR_BayerBG2RGB_EA);
    developed.convertTo(developed, CV_16U, stretch);
    // Overshoot in the input or in the demosaicing can pass the white level after the stretch.
    // Scalar::all applies the limit to all three channels.
    cv::min(developed, cv::Scalar::all(kWhite), developed);
    benchmark::DoNotOptimize(developed.data);
  }
}
BENCHMARK(BM_RawPreprocessPeerDemosaicingEA)->Unit(benchmark::kMillisecond)->UseRealTime();

// State shared by the blend benchmarks: one set of frames in host and UMat form, the CPU blender
// with UMat copies of its tables, the peer's maps and weights, and a separate OpenCL blender. none
// stays empty and fills the kernel call's unused array arguments.
struct Blend {
  TemplateBlenderBGR blender;
  std::vector<cv::Mat> frames;
  std::vector<cv::UMat> framesU;
  cv::UMat idx, maps, alphas, index, sphere, none;
  // Peer: per-lens pixel maps and weights already divided by their sum.
  std::vector<cv::UMat> peerMaps, peerWeights;
  double firstCallMs = 0;
  // The same blend through the blender, on its own tables.
  OpenclTemplateBlenderBGR oclBlender;
  double oclInitMs = 0;
};

// Builds everything on the first call and returns the same object afterwards. The CPU blender has
// to be initialised first, since the tables for the kernel and the peer are taken from it.
Blend& blend() {
  static std::unique_ptr<Blend> s;
  if (s) return *s;
  s = std::make_unique<Blend>();
  tb_test::RingLayout layout;
  layout.frameSize = kFrame;
  s->blender.init(tb_test::ringOffset(layout));
  for (int i = 0; i < kLenses; ++i) {
    cv::Mat small(kFrame / 16, kFrame / 16, CV_8UC3);
    cv::RNG rng(100 + i);
    rng.fill(small, cv::RNG::UNIFORM, 0, 255);
    cv::Mat f;
    cv::resize(small, f, cv::Size(kFrame, kFrame), 0, 0, cv::INTER_CUBIC);
    s->frames.push_back(f);
    cv::UMat u;
    // Copying to UMat here keeps the host-to-UMat copy out of the timed loops.
    f.copyTo(u);
    s->framesU.push_back(u);
  }
  // Lists the lenses for the kernel call; its six entries have to follow kLenses.
  const cv::Mat idx = (cv::Mat_<uchar>(1, 6) << 0, 1, 2, 3, 4, 5);
  idx.copyTo(s->idx);
  s->blender.fisheye2SphereMap.copyTo(s->maps);
  s->blender.sphereAlpha.copyTo(s->alphas);
  s->blender.sphereAlphaIndex.copyTo(s->index);
  s->blender.sphereMap.copyTo(s->sphere);
  const cv::Size out(800, 400);
  std::vector<cv::Mat> weights;
  cv::Mat sum(out, CV_32FC1, cv::Scalar(0));
  for (int i = 0; i < kLenses; ++i) {
    const cv::Mat map = s->blender.fisheye2SphereMap(s->blender.mapROIs[i]);
    const cv::Mat alpha = s->blender.sphereAlpha(s->blender.mapROIs[i]);
    cv::Mat m(out, CV_32FC2), a(out, CV_32FC1);
    for (int y = 0; y < out.height; ++y) {
      for (int x = 0; x < out.width; ++x) {
        // 800 and 399 are the map's width and last row. At this output size both factors are 1, so
        // each pixel reads the map at its own position.
        const float sx = x * 800.0f / out.width, sy = y * 399.0f / (out.height - 1);
        cv::Vec2f uv;
        Transform::slerpMap2(map, cv::Vec2f(sx, sy), uv);
        float w;
        Transform::slerpFloat(alpha.ptr<float>(), sx, sy, &w, alpha.cols, alpha.rows, 1);
        m.at<cv::Vec2f>(y, x) = cv::Vec2f(uv[0] * kFrame, uv[1] * kFrame);
        a.at<float>(y, x) = w > 0 ? w : 0;
      }
    }
    cv::UMat mu;
    m.copyTo(mu);
    s->peerMaps.push_back(mu);
    weights.push_back(a);
    sum += a;
  }
  // The floor prevents division by zero where no lens reaches; the weights there stay 0 and the
  // pixel turns black. Elsewhere alphas 0.2 and 0.6 become 0.25 and 0.75.
  cv::max(sum, 1e-6, sum);
  for (cv::Mat& w : weights) {
    cv::Mat w3;
    cv::Mat n = w / sum;
    // The weight is repeated three times because the peer multiplies it element by element with a
    // three-channel float image.
    cv::merge(std::vector<cv::Mat>{n, n, n}, w3);
    cv::UMat u;
    w3.copyTo(u);
    s->peerWeights.push_back(u);
  }
  // The first call builds the program.
  cv::UMat first(out, CV_8UC3);
  const auto t0 = std::chrono::steady_clock::now();
  opencl_vlm_template::ocl_alphaBlendAll(s->framesU, s->idx, first, s->maps, s->alphas, s->index,
                                         s->sphere, s->none, s->none, s->none, false, 255, 0,
                                         kLenses, 800, 400, 800, false, 0, 0);
  // OpenCL work is queued, so the clock may be read only after finish has waited for it.
  cv::ocl::finish();
  s->firstCallMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  const auto t1 = std::chrono::steady_clock::now();
  // Timed separately from the direct kernel call above, whose cost is reported as first_call_ms.
  s->oclBlender.init(tb_test::ringOffset(layout));
  cv::ocl::finish();
  s->oclInitMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1).count();
  return *s;
}

// Times the bare kernel call. blend() has already made the same call once, so the program build
// stays out of the loop.
void BM_OclBlend(benchmark::State& state) {
  Blend& b = blend();
  cv::UMat out(400, 800, CV_8UC3);
  for (auto _ : state) {
    opencl_vlm_template::ocl_alphaBlendAll(b.framesU, b.idx, out, b.maps, b.alphas, b.index,
                                           b.sphere, b.none, b.none, b.none, false, 255, 0,
                                           kLenses, 800, 400, 800, false, 0, 0);
    // Without this wait an iteration could measure little more than queueing the kernel.
    cv::ocl::finish();
  }
  state.counters["first_call_ms"] = b.firstCallMs;
}
BENCHMARK(BM_OclBlend)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OclTemplateBlenderBGR(benchmark::State& state) {
  Blend& b = blend();
  cv::UMat out(400, 800, CV_8UC3);
  // One entry stands for one image plane and wraps the vector of all lens frames. The wrappers
  // point at b.framesU and out, which must outlive the loop.
  std::vector<cv::_InputArray> in = {cv::_InputArray(b.framesU)};
  std::vector<cv::_InputOutputArray> outs = {cv::_InputOutputArray(out)};
  for (auto _ : state) {
    if (b.oclBlender.blendImage(in, outs) != 0) state.SkipWithError("blend failed");
    cv::ocl::finish();
  }
  state.counters["init_ms"] = b.oclInitMs;
}
BENCHMARK(BM_OclTemplateBlenderBGR)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CpuBlend(benchmark::State& state) {
  Blend& b = blend();
  cv::Mat out(400, 800, CV_8UC3);
  for (auto _ : state) {
    // Calls the CPU blend directly on the tables the kernel received as copies, so both read the
    // same maps and alphas.
    b.blender.alphaBlendAll(b.frames, out, b.blender.fisheye2SphereMap, b.blender.sphereAlpha,
                            cv::Mat(), false, cv::Mat(), cv::Scalar::all(255), cv::Scalar::all(0),
                            8);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_CpuBlend)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UMatRemapPeer(benchmark::State& state) {
  Blend& b = blend();
  cv::UMat warped, warpedF, acc, out;
  for (auto _ : state) {
    // Starts from zero in every iteration, because the lens loop adds into it and old sums would
    // carry over.
    acc = cv::UMat(400, 800, CV_32FC3, cv::Scalar::all(0));
    for (int i = 0; i < kLenses; ++i) {
      cv::remap(b.framesU[i], warped, b.peerMaps[i], cv::noArray(), cv::INTER_LINEAR,
                cv::BORDER_REPLICATE);
      // The weighting is done in float, so fractions survive until the final conversion and are
      // not rounded once per lens.
      warped.convertTo(warpedF, CV_32F);
      cv::multiply(warpedF, b.peerWeights[i], warpedF);
      cv::add(acc, warpedF, acc);
    }
    // The weights already sum to 1 where lenses reach, so no division is needed: 100 x 0.25 + 200
    // x 0.75 = 175. The conversion rounds and saturates to 8 bits.
    acc.convertTo(out, CV_8U);
    cv::ocl::finish();
  }
}
BENCHMARK(BM_UMatRemapPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
