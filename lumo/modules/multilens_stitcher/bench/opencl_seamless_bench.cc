// The per-frame and set-up seam kernels on PoCL beside OpenCV's OpenCL remap on cv::UMat (the
// same device, the same maps, bilinear): the flow warp of one 800 x 400 lens band from a
// 64 x 1710 strip, and the composition of an 800 x 400 map through another. The program build
// is timed apart (the first call of the process).
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>

#include "multilens_stitcher/Opencl/SeamlessBlender/opencl_vlm_seamless.h"

namespace {

namespace ovs = vlm::opencl_vlm_seamless;

constexpr int W = 800, H = 400, LW = 64, LH = 1710;

struct Inputs {
  cv::UMat lineMap, flow, alpha, coords, out, map0, map1, merged;
  Inputs() {
    cv::RNG rng(7);
    cv::Mat m(LH, LW, CV_32FC2), f(LH, LW, CV_32FC2), c(H, W, CV_32FC2), a(H, W, CV_32F);
    rng.fill(m, cv::RNG::UNIFORM, 0, 1);
    rng.fill(f, cv::RNG::UNIFORM, -4, 4);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) c.at<cv::Vec2f>(y, x) = cv::Vec2f(x * (LW - 1.0f) / W, y * 4.0f);
    a.setTo(0.5f);  // every pixel in the zone: the kernel's heaviest case
    m.copyTo(lineMap);
    f.copyTo(flow);
    c.copyTo(coords);
    a.copyTo(alpha);
    out = cv::UMat::zeros(H, W, CV_32FC2);
    cv::Mat p0(H, W, CV_32FC2), p1(H, W, CV_32FC2);
    rng.fill(p0, cv::RNG::UNIFORM, 0, W - 1);
    rng.fill(p1, cv::RNG::UNIFORM, 0, 1);
    p0.copyTo(map0);
    p1.copyTo(map1);
    merged = cv::UMat::zeros(H, W, CV_32FC2);
  }
};

Inputs& inputs() {
  static Inputs* in = new Inputs;
  return *in;
}

void BM_SeamProgramBuild(benchmark::State& state) {
  Inputs& in = inputs();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    ovs::ocl_mapMerge(in.map0, in.map1, in.merged, W, H, W, H);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}
BENCHMARK(BM_SeamProgramBuild)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OclGetLineSphereMap(benchmark::State& state) {
  Inputs& in = inputs();
  for (auto _ : state) {
    ovs::ocl_getLineSphereMap(in.lineMap, in.flow, in.alpha, in.coords, in.out, LW, LH, W, H, 0);
  }
}
BENCHMARK(BM_OclGetLineSphereMap)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Peer: the same two lookups as two OpenCL remaps (flow at the strip position, then the line
// map at the moved position) and the per-pixel arithmetic between them.
void BM_CvRemapUMatLineSphereMap(benchmark::State& state) {
  Inputs& in = inputs();
  cv::UMat f, moved, out;
  // Warm-up: OpenCV builds its remap program on the first call.
  cv::remap(in.flow, f, in.coords, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  cv::ocl::finish();
  for (auto _ : state) {
    cv::remap(in.flow, f, in.coords, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::scaleAdd(f, 0.5, in.coords, moved);
    cv::remap(in.lineMap, out, moved, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::ocl::finish();
  }
}
BENCHMARK(BM_CvRemapUMatLineSphereMap)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_OclMapMerge(benchmark::State& state) {
  Inputs& in = inputs();
  for (auto _ : state) ovs::ocl_mapMerge(in.map0, in.map1, in.merged, W, H, W, H);
}
BENCHMARK(BM_OclMapMerge)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_CvRemapUMatMapMerge(benchmark::State& state) {
  Inputs& in = inputs();
  cv::UMat out;
  cv::remap(in.map1, out, in.map0, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_WRAP);
  cv::ocl::finish();
  for (auto _ : state) {
    cv::remap(in.map1, out, in.map0, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_WRAP);
    cv::ocl::finish();
  }
}
BENCHMARK(BM_CvRemapUMatMapMerge)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
