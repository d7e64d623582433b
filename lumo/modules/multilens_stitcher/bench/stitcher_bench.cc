// The marker refinement of the lens-version-10 road beside Hugin's command-line pipeline
// (pto_gen, cpfind, autooptimiser) on the same six rendered lens images, and the cube-view
// sampler beside cv::remap. Each calibration reports the worst error (degrees) of the angles
// between lens 0's optical axis and the others', which depends on neither tool's frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "hugin_peer.h"
#include "marker_rig.h"
#include "multilens_stitcher/Geometry/Transform.h"
#include "multilens_stitcher/Stitcher/StitcherManager.h"
#include "multilens_stitcher/Stitcher2/MarkerStitcher/MarkerStitcher.h"
#include "vlm_test/test_support.h"

namespace {

using hugin_peer::AngleDeg;
using hugin_peer::HuginAxes;
using hugin_peer::kPi;
// The refinement's own fork-joins: one thread per lens.
constexpr int kThreads = 6;

struct Scene {
  auto_calib_rig::Rig rig = auto_calib_rig::MakeTruthRig(51);
  std::vector<cv::Vec3f> truth = marker_rig::RingAngles(52, 1.0f);
  std::vector<cv::Vec3f> start = marker_rig::Perturb(truth, 54, 1.5f);
  std::vector<cv::Mat> images =
      auto_calib_rig::RenderLensImages(marker_rig::WithAngles(rig, truth), 53);
};

const Scene& TheScene() {
  static const Scene scene;
  return scene;
}

std::vector<cv::Vec3d> MarkerAxes(const std::vector<cv::Vec3f>& angles) {
  std::vector<cv::Vec3d> axes;
  for (const cv::Vec3f& e : angles) {
    const cv::Matx33f R = marker_rig::Rotation(e);  // lens ray = R * panorama ray
    axes.emplace_back(R(2, 0), R(2, 1), R(2, 2));
  }
  return axes;
}

double AxisAngleError(const std::vector<cv::Vec3d>& axes, const std::vector<cv::Vec3d>& truth) {
  double worst = 0;
  for (size_t k = 1; k < axes.size() && k < truth.size(); ++k) {
    worst = std::max(worst, std::abs(AngleDeg(axes[0], axes[k]) - AngleDeg(truth[0], truth[k])));
  }
  return worst;
}

void BM_StitcherManagerSetImage(benchmark::State& state) {
  const Scene& scene = TheScene();
  const std::vector<cv::Vec3d> truth = MarkerAxes(scene.truth);
  std::string text;
  marker_rig::MakeOffset(scene.rig, scene.start).getOffset(text);
  double error = 0;
  std::streambuf* saved = std::cout.rdbuf();
  std::ostringstream quiet;
  for (auto _ : state) {
    vlm::StitcherManager manager;
    manager.initParams(text);
    std::vector<cv::Mat> images = scene.images;
    std::cout.rdbuf(quiet.rdbuf());  // the solver's progress lines
    manager.setImage(images);
    std::cout.rdbuf(saved);
    quiet.str("");
    error = AxisAngleError(MarkerAxes(marker_rig::AnglesOf(manager.offset)), truth);
  }
  state.counters["axis_error_deg"] = error;
  state.counters["start_axis_error_deg"] = AxisAngleError(MarkerAxes(scene.start), truth);
}

void BM_HuginPipeline(benchmark::State& state) {
  const Scene& scene = TheScene();
  const std::vector<cv::Vec3d> truth = MarkerAxes(scene.truth);
  vlm_test::TempDir dir("stitcher_hugin");
  const std::vector<std::string> files = hugin_peer::WriteLensImages(dir, scene.images);
  const double hfov = 200.0 * scene.rig.size.width / (2 * scene.rig.intrinsics[0].radius);
  double error = -1;
  int failures = 0;
  const std::string cores = "--ncores=" + std::to_string(kThreads);
  for (auto _ : state) {
    failures += hugin_peer::RunPipeline(dir, files, hfov, cores);
    const std::vector<cv::Vec3d> axes = HuginAxes(dir / "opt.pto");
    error = axes.size() == 6 ? AxisAngleError(axes, truth) : -1;
  }
  state.counters["axis_error_deg"] = error;
  state.counters["tool_failures"] = failures;
}

// One lens's cube view (800 x 1200 from a 960 x 960 image) through its normalised map, and the
// same sampling with cv::remap on pixel maps made beforehand, at the same thread count.
struct CubeView {
  cv::Mat image, map, mask, mapX, mapY;
  CubeView() {
    const Scene& scene = TheScene();
    vlm::MarkerStitcher stitcher;
    stitcher.init(marker_rig::MakeOffset(scene.rig, scene.truth));
    image = scene.images[1];
    map = stitcher.cubeMaps[1];
    mask = cv::Mat(map.size(), CV_8UC1, cv::Scalar(255));  // every pixel, as remap does
    std::vector<cv::Mat> xy;
    cv::split(map, xy);
    mapX = xy[0] * (image.cols - 1);
    mapY = xy[1] * (image.rows - 1);
  }
};

const CubeView& TheCubeView() {
  static const CubeView view;
  return view;
}

void BM_TransformGetImageNorm(benchmark::State& state) {
  const CubeView& v = TheCubeView();
  const int threads = static_cast<int>(state.range(0));
  cv::Mat out(v.map.size(), CV_8UC3, cv::Scalar::all(0));
  for (auto _ : state) {
    vlm::stitcher_ostra::Transform::getImageNorm(v.image, out, v.map, v.mask, threads);
    benchmark::DoNotOptimize(out.data);
  }
}

void BM_CvRemap(benchmark::State& state) {
  const CubeView& v = TheCubeView();
  const int saved = cv::getNumThreads();
  cv::setNumThreads(static_cast<int>(state.range(0)));
  cv::Mat out;
  for (auto _ : state) {
    cv::remap(v.image, out, v.mapX, v.mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(out.data);
  }
  cv::setNumThreads(saved);
}

BENCHMARK(BM_StitcherManagerSetImage)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_HuginPipeline)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_TransformGetImageNorm)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CvRemap)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace
