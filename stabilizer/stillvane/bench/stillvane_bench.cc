// One lens's flow map (ours, CPU renderer) beside OpenCV's longitude-latitude rectification map
// of the same omnidirectional lens (cv::omnidir::initUndistortRectifyMap, RECTIFY_LONGLATI), on
// the same map size and thread count. Sweep 0 needs three projections per pixel; a readout
// time adds the fixed-point steps on the readout orientation (up to six).
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <opencv2/ccalib/omnidir.hpp>
#include <opencv2/core.hpp>
#include <thread>

#include "stillvane/stillvane_render2.h"
#include "stillvane/test/stillvane_fixture.h"

namespace {

using stillvane::FlowMap;
using stillvane::StillvaneRender2;

constexpr int kSource = 2000;

VelmoraLens::CameraParams OmniLens() {
  VelmoraLens::CameraParams p = stillvane_test::Lens(3);
  p.width = p.height = kSource;
  p.cx = 1003.5;
  p.cy = 996.25;
  p.fx = 1020;
  p.fy = 1010;
  p.distortion << -0.05, 0.01, 0.0, 2e-4, -1e-4;  // no k3: OpenCV's model has four coefficients
  return p;
}

int Threads(const benchmark::State& state) {
  return state.range(2) == 1 ? 1 : static_cast<int>(std::thread::hardware_concurrency());
}

void BM_StillvaneFlowMap(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = w / 2;
  const double sweep = state.range(1) / 1000.0;
  // The limit holds while this object lives, so it must stay a named local spanning the timed
  // loop.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                            static_cast<size_t>(Threads(state)));
  const VelmoraLens::CameraParams lens = OmniLens();
  const Eigen::Vector2i source(kSource, kSource);
  StillvaneRender2 render;
  render.setPanoMappingFunction(stillvane_test::Projection(lens, source),
                                vlm::internal::EquirectangleProjection::ForSize(w, h), 3.3, source,
                                source, true);
  // A steadily turning camera, so that a sweep time other than zero meets different orientations
  // along the readout.
  render.stabilizer = stillvane_test::Stabiliser(
      [](double t) { return stillvane_test::Turn(Eigen::Vector3d(0.2, 0.1, 1), 2.0 * t); });
  render.Init(StillvaneRender2::CPU, w, h);
  FlowMap map(h, w);
  const Eigen::Quaterniond qci = stillvane_test::Turn(Eigen::Vector3d::UnitY(), M_PI / 2);
  Eigen::Quaterniond qs;
  // Smoothed orientation at 1.0 s, the time also passed to getFlowMap; fetched once out here so
  // that it stays out of the measurement.
  render.stabilizer->getSmoothedQuaternion(qs, 1.0);
  const Eigen::Quaterniond qwm = qs.conjugate();
  for (auto _ : state) {
    render.getFlowMap(map, qwm, qci, 1.0, sweep, vlm::kSweepVertical, Eigen::Vector2d::Zero());
    benchmark::DoNotOptimize(map.data());
  }
  state.counters["threads"] = Threads(state);
}

void BM_OpenCvOmnidirLongLati(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = w / 2;
  // OpenCV's thread count is process-wide, so it is put back after the loop for whatever runs
  // next.
  const int previous = cv::getNumThreads();
  cv::setNumThreads(Threads(state));
  const VelmoraLens::CameraParams lens = OmniLens();
  const cv::Matx33d K(lens.fx, 0, lens.cx, 0, lens.fy, lens.cy, 0, 0, 1);
  // Index 2 is left out: it holds the 0.0 set in OmniLens, and OpenCV's four are two radial, then
  // two tangential terms.
  const cv::Vec4d D(lens.distortion[0], lens.distortion[1], lens.distortion[3], lens.distortion[4]);
  const cv::Mat xi(1, 1, CV_64F, cv::Scalar(lens.xi));
  // Pixels per radian: w / pi across and h / pi down, so the map spans pi radians each way, with
  // 254.6 pixels per radian at w = 800.
  const cv::Matx33d P(w / M_PI, 0, 0, 0, h / M_PI, 0, 0, 0, 1);
  const cv::Matx33d R = cv::Matx33d::eye();
  cv::Mat map1, map2;
  for (auto _ : state) {
    cv::omnidir::initUndistortRectifyMap(K, D, xi, R, P, cv::Size(w, h), CV_32FC1, map1, map2,
                                         cv::omnidir::RECTIFY_LONGLATI);
    benchmark::DoNotOptimize(map1.data);
  }
  cv::setNumThreads(previous);
  state.counters["threads"] = Threads(state);
}

// Map width (height = width / 2), sweep time in ms, 1 = one thread / 0 = all threads.
void Sizes(benchmark::internal::Benchmark* b) {
  for (int threads : {1, 0}) {
    for (int w : {800, 2880}) {
      // The order must match range(0), range(1) and range(2) as the benchmark reads them; this
      // makes 2 x 2 x 2 = 8 runs.
      for (int sweep : {0, 24}) b->Args({w, sweep, threads});
    }
  }
  // Wall time, because work done on pool threads would not show in the main thread's CPU time.
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void PeerSizes(benchmark::internal::Benchmark* b) {
  for (int threads : {1, 0}) {
    // The 0 stands in the place of the sweep time, which this benchmark does not read, and keeps
    // the thread switch at index 2.
    for (int w : {800, 2880}) b->Args({w, 0, threads});
  }
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_StillvaneFlowMap)->Apply(Sizes);
BENCHMARK(BM_OpenCvOmnidirLongLati)->Apply(PeerSizes);

}  // namespace
