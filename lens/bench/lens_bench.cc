// Speed of the boundary test and of the lens models' project/unproject, single-threaded, beside
// OpenCV's omnidirectional and fisheye point functions on the same points. "per_call" is the
// time of one point (so a million calls take per_call x 1e6).
#include <benchmark/benchmark.h>

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/ccalib/omnidir.hpp>
#include <random>
#include <vector>

#include "lens/fisheye_camera.h"
#include "lens/geometry_wrapper.h"
#include "lens/offset_text.h"
#include "lens/rectilinear_project_boundry.h"
#include "lens/stereoscopic_project_boundry.h"

namespace {

constexpr int kPoints = 10000;
// Shared by the wrapper's parameter vector and the OpenCV calls, so that both sides compute the
// same lens.
constexpr double kFx = 700, kFy = 705, kCx = 960.5, kCy = 540.25, kXi = 0.9;
constexpr double kK1 = -0.05, kK2 = 0.01, kP1 = 1e-4, kP2 = -2e-4;

void PerPoint(benchmark::State& state, int pointsPerIteration) {
  // The rate flag multiplies the count by the iterations and divides by the time; the inversion
  // turns that into seconds per point. An iteration of 1 ms over 10000 points reports 100 ns.
  state.counters["per_call"] = benchmark::Counter(
      static_cast<double>(pointsPerIteration),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Unit rays within 80 degrees of the axis.
const std::vector<Eigen::Vector3d>& Rays() {
  // Built once from a fixed seed, so every benchmark in the run sees the same rays.
  static const std::vector<Eigen::Vector3d> rays = [] {
    std::mt19937 rng(1);
    // The limit of 80 degrees keeps z at or above about 0.17, so dividing by z stays well defined
    // for the fisheye comparison.
    std::uniform_real_distribution<double> angle(0, 80 * M_PI / 180), azimuth(-M_PI, M_PI);
    std::vector<Eigen::Vector3d> r;
    for (int i = 0; i < kPoints; ++i) {
      const double t = angle(rng), p = azimuth(rng);
      r.emplace_back(std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t));
    }
    return r;
  }();
  return rays;
}

std::shared_ptr<vlm::GeometryWrapperBase> Wrapper(int type) {
  // Both branches must fill exactly 12 values, which Eigen's comma initializer asserts in debug
  // builds. The distortion terms sit between the centre and the image size, and the focal lengths
  // come after them.
  Eigen::VectorXd p(12);
  if (type == VelmoraLens::kFisheyeModel) {
    p << 1439.5, 1441.0, 1, -0.02, 0.004, -0.0005, 0, 2880, 2880, 880, 884, 0;
  } else {
    // Used for the omnidirectional and the pinhole model alike. A 0 stands between the radial and
    // the tangential terms, unlike in OpenCV's four-value vector below.
    p << kCx, kCy, kK1, kK2, 0, kP1, kP2, 1920, 1080, kFx, kFy, kXi;
  }
  return vlm::GeometryWrapperBase::create(p, type);
}

void BM_WrapperProject(benchmark::State& state) {
  // The benchmark argument is passed on as the model type.
  const auto lens = Wrapper(static_cast<int>(state.range(0)));
  const auto& rays = Rays();
  Eigen::Vector2d px;
  for (auto _ : state) {
    for (const Eigen::Vector3d& r : rays) {
      lens->project(r, px);
      // Without this the compiler could drop projections whose result is never read.
      benchmark::DoNotOptimize(px);
    }
  }
  PerPoint(state, kPoints);
}

void BM_WrapperUnproject(benchmark::State& state) {
  const auto lens = Wrapper(static_cast<int>(state.range(0)));
  // The pixels are the projections of the shared rays by the same lens, made before the timed loop
  // so that only unproject is measured.
  std::vector<Eigen::Vector2d> pixels;
  for (const Eigen::Vector3d& r : Rays()) {
    Eigen::Vector2d px;
    lens->project(r, px);
    pixels.push_back(px);
  }
  Eigen::Vector3d ray;
  for (auto _ : state) {
    for (const Eigen::Vector2d& px : pixels) {
      lens->unproject(px, ray);
      benchmark::DoNotOptimize(ray);
    }
  }
  PerPoint(state, kPoints);
}

// 0 fisheye polynomial, 3 omnidirectional, 2 pinhole
BENCHMARK(BM_WrapperProject)->ArgName("model")->Arg(0)->Arg(3)->Arg(2);
BENCHMARK(BM_WrapperUnproject)->ArgName("model")->Arg(0)->Arg(3)->Arg(2);

FisheyeCamera<float> PolynomialCamera() {
  tagFisheyeIntrincParams<float> p(19, 3);
  p.cx = 1440;
  p.cy = 1440;
  p.radius = 1400;
  return FisheyeCamera<float>(p);
}

std::vector<cv::Point3f> FloatRays() {
  // The cameras below work in float, so the rays are narrowed here, outside the timing.
  std::vector<cv::Point3f> r;
  for (const Eigen::Vector3d& v : Rays()) r.emplace_back(v.x(), v.y(), v.z());
  return r;
}

// The camera type is a parameter so that one loop serves both the polynomial and the equidistant
// camera.
template <class CameraT>
void CameraProjection(benchmark::State& state, const CameraT& camera) {
  const std::vector<cv::Point3f> rays = FloatRays();
  cv::Point2f px;
  for (auto _ : state) {
    for (const cv::Point3f& r : rays) {
      camera.projection(r, px);
      benchmark::DoNotOptimize(px);
    }
  }
  PerPoint(state, kPoints);
}

template <class CameraT>
void CameraToRay(benchmark::State& state, const CameraT& camera) {
  // As for the wrappers, the input pixels come from the camera's own projection and are prepared
  // before timing starts.
  std::vector<cv::Point2f> pixels;
  for (const cv::Point3f& r : FloatRays()) {
    cv::Point2f px;
    camera.projection(r, px);
    pixels.push_back(px);
  }
  cv::Point3f ray;
  for (auto _ : state) {
    for (const cv::Point2f& px : pixels) {
      camera.toRay(px, ray);
      benchmark::DoNotOptimize(ray);
    }
  }
  PerPoint(state, kPoints);
}

void BM_FisheyeCameraProjection(benchmark::State& state) {
  CameraProjection(state, PolynomialCamera());
}
void BM_FisheyeCameraToRay(benchmark::State& state) { CameraToRay(state, PolynomialCamera()); }
void BM_EquidistCameraProjection(benchmark::State& state) {
  CameraProjection(state, EquidistFisheyeCamera<float>(282.5f, 282.5f, 180, 3.1415927f));
}
void BM_EquidistCameraToRay(benchmark::State& state) {
  CameraToRay(state, EquidistFisheyeCamera<float>(282.5f, 282.5f, 180, 3.1415927f));
}
BENCHMARK(BM_FisheyeCameraProjection);
BENCHMARK(BM_FisheyeCameraToRay);
BENCHMARK(BM_EquidistCameraProjection);
BENCHMARK(BM_EquidistCameraToRay);

// OpenCV on the same points, in one batch of kPoints per call.
cv::Mat ObjectPoints() {
  // One row with three channels: a single index in at() then addresses one point.
  cv::Mat m(1, kPoints, CV_64FC3);
  for (int i = 0; i < kPoints; ++i) {
    const Eigen::Vector3d& r = Rays()[static_cast<size_t>(i)];
    m.at<cv::Vec3d>(i) = cv::Vec3d(r.x(), r.y(), r.z());
  }
  return m;
}

const cv::Matx33d kK(kFx, 0, kCx, 0, kFy, kCy, 0, 0, 1);

void BM_OpenCvOmnidirProjectPoints(benchmark::State& state) {
  const cv::Mat objects = ObjectPoints();
  // OpenCV's order is k1, k2, p1, p2.
  const cv::Mat d = (cv::Mat_<double>(1, 4) << kK1, kK2, kP1, kP2);
  cv::Mat pixels;
  for (auto _ : state) {
    // Zero rotation and translation leave the points in the camera frame, which is how the wrapper
    // receives its rays.
    cv::omnidir::projectPoints(objects, pixels, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), kK, kXi,
                               d);
    benchmark::DoNotOptimize(pixels.data);
  }
  // One iteration is one batch call, but the count is still its points, so the figure compares
  // with the per-ray loops.
  PerPoint(state, kPoints);
}

void BM_OpenCvOmnidirUndistortPoints(benchmark::State& state) {
  const cv::Mat d = (cv::Mat_<double>(1, 4) << kK1, kK2, kP1, kP2);
  // undistortPoints takes xi as a matrix, while projectPoints takes the plain number.
  const cv::Mat xi = (cv::Mat_<double>(1, 1) << kXi);
  cv::Mat pixels, undistorted;
  // Projected once before the loop, so that only the inverse is timed.
  cv::omnidir::projectPoints(ObjectPoints(), pixels, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), kK,
                             kXi, d);
  for (auto _ : state) {
    cv::omnidir::undistortPoints(pixels, undistorted, kK, d, xi,
                                 cv::Matx33d::eye());
    benchmark::DoNotOptimize(undistorted.data);
  }
  PerPoint(state, kPoints);
}

void BM_OpenCvFisheyeDistortPoints(benchmark::State& state) {
  // distortPoints expects points on the plane z = 1, not rays. A ray at 80 degrees lands at radius
  // tan(80) = 5.67. The division happens before the loop and is not part of the measured time.
  cv::Mat normalised(1, kPoints, CV_64FC2);
  for (int i = 0; i < kPoints; ++i) {
    const Eigen::Vector3d& r = Rays()[static_cast<size_t>(i)];
    normalised.at<cv::Vec2d>(i) = cv::Vec2d(r.x() / r.z(), r.y() / r.z());
  }
  // The same focal lengths, centre and coefficients as the fisheye vector in Wrapper; change both
  // together.
  const cv::Matx33d k(880, 0, 1439.5, 0, 884, 1441.0, 0, 0, 1);
  const cv::Vec4d d(-0.02, 0.004, -0.0005, 0);
  cv::Mat pixels;
  for (auto _ : state) {
    cv::fisheye::distortPoints(normalised, pixels, k, d);
    benchmark::DoNotOptimize(pixels.data);
  }
  PerPoint(state, kPoints);
}

BENCHMARK(BM_OpenCvOmnidirProjectPoints);
BENCHMARK(BM_OpenCvOmnidirUndistortPoints);
BENCHMARK(BM_OpenCvFisheyeDistortPoints);

std::string BenchOffset() {
  return "1_480.000_499.500_499.500_0.000_0.000_0.000_1000_1000_5";
}

void BM_CheckIfOutOfBoundry(benchmark::State& state) {
  const bool stereo = state.range(0) == 0;
  std::shared_ptr<vlm::ProjectBoundry> b =
      vlm::ProjectBoundry::create(stereo ? vlm::ProjectBoundry::kStereographic
                                         : vlm::ProjectBoundry::kPerspective);
  // The lens text and the destination view are set once before timing, so the loop measures the
  // check alone.
  b->setOffsetString(BenchOffset(), true);
  // The stereographic view takes one more leading value than the perspective one; the field of 80
  // degrees is given in radians, about 1.396.
  Eigen::VectorXd p(stereo ? 4 : 3);
  if (stereo) {
    p << 1, 80 * M_PI / 180, 1920, 1080;
  } else {
    p << 80 * M_PI / 180, 1920, 1080;
  }
  b->setDestParameters(p);
  // Orientations inside and near the edge, as a smoothing filter meets them.
  std::vector<Eigen::Quaterniond> qs;
  // Turns about one tilted axis, from 0 to 63 * 0.02 = 1.26 rad, or about 72 degrees.
  for (int i = 0; i < 64; ++i) {
    qs.emplace_back(Eigen::AngleAxisd(0.02 * i, Eigen::Vector3d(0, 1, 0.3).normalized()));
  }
  size_t i = 0;
  for (auto _ : state) {
    // Cycles through the 64 orientations, so the result is an average over them and not the cost
    // of one case.
    benchmark::DoNotOptimize(b->checkIfOutOfBoundry(qs[i++ % qs.size()]));
  }
  // Each iteration makes a single check, hence a count of 1.
  PerPoint(state, 1);
}
// 0 stereographic, 1 perspective
BENCHMARK(BM_CheckIfOutOfBoundry)->ArgName("view")->Arg(0)->Arg(1);

}  // namespace
