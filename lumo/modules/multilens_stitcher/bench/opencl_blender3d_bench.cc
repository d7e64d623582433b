// One VR180 stereo frame (1600 x 800 output, 800 x 400 maps, four 1024 x 1024 lens frames, lens
// pair 2 and 3) through the facade: the OpenCL eyes on PoCL (in turn on the caller) beside the
// CPU eyes (two threads), BGR and NV12. The eye flow is the same DIS code in both. Program
// builds are timed apart (the first init of an OpenCL eye in the process) and kept out of the
// per-frame figures by a warm-up frame.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <memory>
#include <vector>

#include "blender3d_rig.h"
#include "multilens_stitcher/Blender3D/Blender3D.h"

namespace {

using vlm::stitcher_ostra::Blender3D;

constexpr int kFrame = 1024, kLenses = 4, kWidth = 1600, kHeight = 800;

cv::Mat texture(int size, int type, uint64_t seed) {
  cv::Mat small(size / 16, size / 16, type);
  cv::RNG rng(seed);
  rng.fill(small, cv::RNG::UNIFORM, 0, 255);
  cv::Mat out;
  cv::resize(small, out, cv::Size(size, size), 0, 0, cv::INTER_CUBIC);
  return out;
}

b3d_test::Planes framesOf(bool nv12) {
  b3d_test::Planes planes(nv12 ? 2 : 1);
  for (int i = 0; i < kLenses; ++i) {
    if (nv12) {
      planes[0].push_back(texture(kFrame, CV_8UC1, 200 + i));
      planes[1].push_back(texture(kFrame / 2, CV_8UC2, 300 + i));
    } else {
      planes[0].push_back(texture(kFrame, CV_8UC3, 100 + i));
    }
  }
  return planes;
}

std::unique_ptr<Blender3D> facadeOf(vlm::BLENDERTYPE type) {
  std::unique_ptr<Blender3D> f(new Blender3D(type, vlm::VR180_4LENS));
  f->setOffset(b3d_test::ringOffset(kLenses, kFrame));
  f->setLensIndex(2, 3);
  f->init();
  return f;
}

// The first OpenCL init of the process: builds every program of the eye.
void BM_OpenclEyesFirstInit(benchmark::State& state) {
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto f = facadeOf(vlm::BGR_OPENCL);
    cv::ocl::finish();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}
BENCHMARK(BM_OpenclEyesFirstInit)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void frame(benchmark::State& state, vlm::BLENDERTYPE type, bool nv12) {
  const b3d_test::Planes planes = framesOf(nv12);
  auto f = facadeOf(type);
  std::vector<cv::Mat> out = b3d_test::outputPlanes(planes, kWidth, kHeight, 0);
  f->blendImage(b3d_test::inputsOf(planes), b3d_test::outputsOf(out));  // warm-up
  cv::ocl::finish();
  for (auto _ : state) {
    f->blendImage(b3d_test::inputsOf(planes), b3d_test::outputsOf(out));
    cv::ocl::finish();
    benchmark::DoNotOptimize(out[0].data);
  }
}

void BM_StereoFrameBgrOpencl(benchmark::State& s) { frame(s, vlm::BGR_OPENCL, false); }
void BM_StereoFrameBgrCpu(benchmark::State& s) { frame(s, vlm::BGR_CPU, false); }
void BM_StereoFrameNv12Opencl(benchmark::State& s) { frame(s, vlm::NV12_OPENCL, true); }
void BM_StereoFrameNv12Cpu(benchmark::State& s) { frame(s, vlm::NV12_CPU, true); }
BENCHMARK(BM_StereoFrameBgrOpencl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StereoFrameBgrCpu)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StereoFrameNv12Opencl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StereoFrameNv12Cpu)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
