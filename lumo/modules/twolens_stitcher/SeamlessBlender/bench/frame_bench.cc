// One setFrame of the two-lens seamless blender on 3840 x 1920 grey frames, 8 threads, for
// SPEED 0, 1, 2 and OPTFLOWTYPE 5 (FDS flow) and 4 (dynamic stitcher), beside an OpenCV chain
// on the same frame and maps: both belts by cv::remap, cv::DISOpticalFlow (PRESET_MEDIUM) both
// ways, and the band warp of both lenses by cv::remap of the fisheye-to-line maps through the
// panorama-to-belt map. The Metal variant (CPU Metal device, dynamic stitcher) runs beside the
// CPU one.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <map>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <utility>

#include "logging/llog.h"
#include "platform/metal/cpu_device.h"
#include "seamless_peer.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderMetal.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderNV12.h"

namespace {

using vlm::stitcher::SeamlessBlenderImpl;
using vlm::stitcher::SeamlessBlenderMetal;
using vlm::stitcher::SeamlessBlenderNV12;
using Peer = vlm::stitcher::SeamlessBlenderTestPeer;

constexpr int kThreads = 8;

void useThreads(std::unique_ptr<tbb::global_control>& limit) {
  cv::setNumThreads(kThreads);
  limit =
      std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, kThreads);
}

twolens_rig::Camera camera() {
  twolens_rig::Camera cam;
  cam.lensSize = 1920;
  cam.roll[1] = 0.5f;  // something for the flow to find
  return cam;
}

const cv::Mat& frame() {
  static const cv::Mat grey = [] {
    cv::Mat g;
    cv::cvtColor(twolens_rig::renderFrame(camera()), g, cv::COLOR_BGR2GRAY);
    return g;
  }();
  return grey;
}

std::string offset() {
  twolens_rig::Camera cam = camera();
  cam.roll[1] = 0.0f;
  return twolens_rig::offsetText(cam);
}

template <typename B>
std::unique_ptr<B> makeBlender(int speed, int flowType) {
  auto b = std::make_unique<B>();
  b->setSpeed(static_cast<vlm::SPEED>(speed));
  b->setOptflowType(static_cast<vlm::OPTFLOWTYPE>(flowType));
  if (b->init(offset()).code != 0) return nullptr;
  if (flowType == 4 && b->initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7).code != 0) {
    return nullptr;
  }
  return b;
}

void BM_SetFrame_Ours(benchmark::State& state) {
  std::unique_ptr<tbb::global_control> limit;
  useThreads(limit);
  auto b = makeBlender<SeamlessBlenderNV12>(static_cast<int>(state.range(0)),
                                            static_cast<int>(state.range(1)));
  if (!b) return state.SkipWithError("init");
  const cv::Mat& grey = frame();
  b->setFrame(cv::InputArray(grey));
  for (auto _ : state) {
    if (b->setFrame(cv::InputArray(grey)) != 0) return state.SkipWithError("setFrame");
    benchmark::ClobberMemory();
  }
  state.counters["beltCols"] = Peer(*b).flowRect().width;
}

// The same work by OpenCV calls on the blender's own maps.
void BM_SetFrame_OpenCvChain(benchmark::State& state) {
  std::unique_ptr<tbb::global_control> limit;
  useThreads(limit);
  auto b = makeBlender<SeamlessBlenderNV12>(static_cast<int>(state.range(0)), 5);
  if (!b) return state.SkipWithError("init");
  Peer p(*b);
  const cv::Mat& grey = frame();
  // Belt remap tables in pixels; invalid entries far outside (constant border gives 0).
  cv::Mat pixL = p.leftFisheye2LineMap()(p.flowRect()).clone();
  cv::Mat pixR = p.rightFisheye2LineMap()(p.flowRect()).clone();
  for (cv::Mat* m : {&pixL, &pixR}) {
    m->forEach<cv::Vec2f>([&](cv::Vec2f& v, const int*) {
      v = (v[0] > 0 && v[1] > 0) ? cv::Vec2f(v[0] * grey.cols, v[1] * grey.rows)
                                 : cv::Vec2f(-1e4f, -1e4f);
    });
  }
  const cv::Mat& L = p.leftLine2SphereMap();
  cv::Mat beltL, beltR, flow01, flow10, warped0, warped1;
  cv::Ptr<cv::DISOpticalFlow> dis01 = cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_MEDIUM);
  cv::Ptr<cv::DISOpticalFlow> dis10 = cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_MEDIUM);
  for (auto _ : state) {
    cv::remap(grey, beltL, pixL, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    cv::remap(grey, beltR, pixR, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    dis01->calc(beltL, beltR, flow01);
    dis10->calc(beltR, beltL, flow10);
    cv::remap(p.leftFisheye2LineMap(), warped0, L, cv::noArray(), cv::INTER_LINEAR,
              cv::BORDER_REPLICATE);
    cv::remap(p.rightFisheye2LineMap(), warped1, L, cv::noArray(), cv::INTER_LINEAR,
              cv::BORDER_REPLICATE);
    benchmark::ClobberMemory();
  }
  state.counters["beltCols"] = p.flowRect().width;
}

void BM_SetFrame_Metal(benchmark::State& state) {
  std::unique_ptr<tbb::global_control> limit;
  useThreads(limit);
  MTLInstallCPUDevices({MTLCPUDeviceDescriptor()});
  auto b = makeBlender<SeamlessBlenderMetal>(static_cast<int>(state.range(0)), 4);
  if (!b) return state.SkipWithError("init");
  const cv::Mat& grey = frame();
  // The per-frame timing records are not part of the measured work.
  const int level = vlm::Configuration::GetInstance().minLevel;
  vlm::Configuration::GetInstance().minLevel = vlm::LOG_LEVEL_W;
  b->setFrame(cv::InputArray(grey));
  for (auto _ : state) {
    if (b->setFrame(cv::InputArray(grey)) != 0) break;
    benchmark::ClobberMemory();
  }
  vlm::Configuration::GetInstance().minLevel = level;
}

BENCHMARK(BM_SetFrame_Ours)
    ->ArgsProduct({{0, 1, 2}, {5, 4}})
    ->ArgNames({"speed", "flow"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SetFrame_OpenCvChain)
    ->DenseRange(0, 2)
    ->ArgName("speed")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SetFrame_Metal)
    ->DenseRange(0, 2)
    ->ArgName("speed")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
