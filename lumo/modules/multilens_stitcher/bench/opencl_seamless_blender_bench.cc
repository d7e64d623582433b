// One BGR still of the six-lens ring through the OpenCL seamless blender on PoCL beside the CPU
// seamless blender, each with its real DIS seams and with a constant-flow double (the map
// pipeline alone). Both initialise before timing, so program builds are not in the figures.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>

#include <memory>
#include <string>
#include <vector>

#include "multilens_stitcher/Opencl/SeamlessBlender/OpenclSeamlessBlenderBGR.h"
#include "multilens_stitcher/SeamlessBlender/SeamlessBlenderBGR.h"
#include "template_blender_rig.h"

namespace {

namespace sb = vlm::stitcher_ostra;

template <class Base>
class ConstantFlow : public Base {
 protected:
  void calcSeamFlow(int, cv::Mat&, cv::Mat&, cv::Mat& l2r, cv::Mat& r2l, int) override {
    l2r.setTo(cv::Scalar(2.5, -1.0));
    r2l.setTo(cv::Scalar(-2.5, 1.0));
  }
};

const std::string& offset() {
  static const std::string* s = new std::string(tb_test::ringOffset(tb_test::RingLayout()));
  return *s;
}
const std::vector<cv::Mat>& frames() {
  static const auto* f = new std::vector<cv::Mat>(tb_test::renderRing(tb_test::RingLayout()));
  return *f;
}

template <class Blender>
void runCpu(benchmark::State& state) {
  Blender b;
  b.init(offset());
  cv::Mat out(400, 800, CV_8UC3, cv::Scalar::all(0));
  for (auto _ : state) b.blendImage({cv::_InputArray(frames())}, {cv::_InputOutputArray(out)});
}

template <class Blender>
void runOcl(benchmark::State& state) {
  Blender b;
  b.init(offset());
  std::vector<cv::UMat> in;
  for (const cv::Mat& m : frames()) in.push_back(m.getUMat(cv::ACCESS_READ).clone());
  cv::UMat out(400, 800, CV_8UC3, cv::Scalar::all(0));
  b.blendImage({cv::_InputArray(in)}, {cv::_InputOutputArray(out)});  // warm the kernels
  cv::ocl::finish();
  for (auto _ : state) {
    b.blendImage({cv::_InputArray(in)}, {cv::_InputOutputArray(out)});
    cv::ocl::finish();
  }
}

void BM_CpuSeamlessDis(benchmark::State& s) { runCpu<sb::SeamlessBlenderBGR>(s); }
void BM_OclSeamlessDis(benchmark::State& s) { runOcl<sb::OpenclSeamlessBlenderBGR>(s); }
void BM_CpuSeamlessFixedFlow(benchmark::State& s) {
  runCpu<ConstantFlow<sb::SeamlessBlenderBGR>>(s);
}
void BM_OclSeamlessFixedFlow(benchmark::State& s) {
  runOcl<ConstantFlow<sb::OpenclSeamlessBlenderBGR>>(s);
}
BENCHMARK(BM_CpuSeamlessDis)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OclSeamlessDis)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CpuSeamlessFixedFlow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OclSeamlessFixedFlow)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
