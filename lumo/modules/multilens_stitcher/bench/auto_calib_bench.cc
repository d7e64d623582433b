// The automatic calibration beside Hugin's command-line pipeline (pto_gen, cpfind,
// autooptimiser) on the same six rendered lens images, one thread each. Besides the time, each
// reports the worst error (degrees) of the angles between lens 0's optical axis and the others',
// an error that does not depend on either tool's choice of frame.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cmath>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "auto_calib_rig.h"
#include "hugin_peer.h"
#include "multilens_stitcher/AutoCalib/MultiCamAutoCalib.h"
#include "vlm_test/test_support.h"

namespace {

using auto_calib_rig::Rig;

using hugin_peer::AngleDeg;
using hugin_peer::HuginAxes;
using hugin_peer::kPi;

struct Scene {
  Rig truth = auto_calib_rig::MakeTruthRig(21);
  Rig start = auto_calib_rig::Perturb(truth, 22, 5.0, 1.0);
  std::vector<cv::Mat> images = auto_calib_rig::RenderLensImages(truth, 23);
};

const Scene& TheScene() {
  static const Scene scene;
  return scene;
}

cv::Vec3d Axis(const tagExtrincParams<float>& record) {
  const cv::Matx33f R = auto_calib_rig::Rotation(record);
  return cv::Vec3d(R(2, 0), R(2, 1), R(2, 2));  // R^T * (0, 0, 1)
}

double AxisAngleError(const std::vector<cv::Vec3d>& axes, const Rig& truth) {
  double worst = 0;
  for (int k = 1; k < 6; ++k) {
    const double expected = AngleDeg(Axis(truth.extrinsics[0]), Axis(truth.extrinsics[k]));
    worst = std::max(worst, std::abs(AngleDeg(axes[0], axes[k]) - expected));
  }
  return worst;
}

void BM_MultiCamAutoCalib(benchmark::State& state) {
  const Scene& scene = TheScene();
  cv::setNumThreads(1);
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  double error = 0;
  int result = 0;
  for (auto _ : state) {
    MultiCamAutoCalib calib;
    calib.setRandomSeed(24);
    calib.initParams(auto_calib_rig::OffsetText(scene.start), scene.truth.size.width,
                     scene.truth.size.height);
    calib.addImage(scene.images);
    std::string text;
    result = calib.getOffset(text, vlm::OFFSETTYPE(0));
    std::vector<cv::Vec3d> axes;
    for (const auto& record : calib.extrinsics) axes.push_back(Axis(record));
    error = AxisAngleError(axes, scene.truth);
  }
  state.counters["axis_error_deg"] = error;
  state.counters["start_axis_error_deg"] = [&] {
    std::vector<cv::Vec3d> axes;
    for (const auto& record : scene.start.extrinsics) axes.push_back(Axis(record));
    return AxisAngleError(axes, scene.truth);
  }();
  state.counters["result"] = result;
}

void BM_HuginPipeline(benchmark::State& state) {
  const Scene& scene = TheScene();
  vlm_test::TempDir dir("auto_calib_hugin");
  const std::vector<std::string> files = hugin_peer::WriteLensImages(dir, scene.images);
  // The horizontal field of view of the whole square image around the lens circle.
  const double hfov = 200.0 * scene.truth.size.width / (2 * scene.truth.intrinsics[0].radius);
  double error = -1;
  int failures = 0;
  for (auto _ : state) {
    failures += hugin_peer::RunPipeline(dir, files, hfov, "--ncores=1");
    const std::vector<cv::Vec3d> axes = HuginAxes(dir / "opt.pto");
    error = axes.size() == 6 ? AxisAngleError(axes, scene.truth) : -1;
  }
  state.counters["axis_error_deg"] = error;
  state.counters["tool_failures"] = failures;
}

BENCHMARK(BM_MultiCamAutoCalib)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_HuginPipeline)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
