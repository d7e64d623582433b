// SURF beside OpenCV's SIFT and ORB on one pair of unfolded fisheye overlap views, one thread:
// the time of detecting and describing both views, and the matches (ratio test 0.7) that
// survive a RANSAC homography at the pixel equivalent of the calibration's 3e-4 cosine
// distance, reported as counters.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/xfeatures2d/test/surf_texture.h"
#include "platform/xfeatures2d/xfeatures2d.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kFisheyeFocal = 440.0;  // px per radian, equidistant
constexpr int kFisheyeSide = 1600;
constexpr double kViewFocal = 380.0;  // px per radian of the unfolded view
const cv::Size kViewSize(800, 400);

cv::Matx33d Rotation(double yaw_deg, double pitch_deg, double roll_deg) {
  const double y = yaw_deg * kPi / 180, p = pitch_deg * kPi / 180, r = roll_deg * kPi / 180;
  const cv::Matx33d ry(std::cos(y), 0, std::sin(y), 0, 1, 0, -std::sin(y), 0, std::cos(y));
  const cv::Matx33d rx(1, 0, 0, 0, std::cos(p), -std::sin(p), 0, std::sin(p), std::cos(p));
  const cv::Matx33d rz(std::cos(r), -std::sin(r), 0, std::sin(r), std::cos(r), 0, 0, 0, 1);
  return ry * rx * rz;
}

// The fisheye image a lens with rotation `lens` (camera to world) sees of a textured sphere.
cv::Mat RenderFisheye(const cv::Mat& sphere, const cv::Matx33d& lens) {
  cv::Mat1f mx(kFisheyeSide, kFisheyeSide), my(kFisheyeSide, kFisheyeSide);
  const double c = (kFisheyeSide - 1) / 2.0;
  for (int v = 0; v < kFisheyeSide; ++v) {
    for (int u = 0; u < kFisheyeSide; ++u) {
      const double dx = u - c, dy = v - c;
      const double theta = std::hypot(dx, dy) / kFisheyeFocal;
      if (theta > 100.0 * kPi / 180.0) {
        mx(v, u) = my(v, u) = -1;
        continue;
      }
      const double phi = std::atan2(dy, dx);
      const cv::Vec3d w = lens * cv::Vec3d(std::sin(theta) * std::cos(phi),
                                           std::sin(theta) * std::sin(phi), std::cos(theta));
      const double lon = std::atan2(w[0], w[2]), lat = std::asin(std::clamp(w[1], -1.0, 1.0));
      mx(v, u) = static_cast<float>((lon + kPi) / (2 * kPi) * sphere.cols - 0.5);
      my(v, u) = static_cast<float>((lat + kPi / 2) / kPi * sphere.rows - 0.5);
    }
  }
  cv::Mat out;
  cv::remap(sphere, out, mx, my, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
  return out;
}

// The overlap view around the direction yaw 30 degrees, unfolded from one fisheye image by
// the lens rotation the calibration currently believes.
cv::Mat Unfold(const cv::Mat& fisheye, const cv::Matx33d& believed) {
  cv::Mat1f mx(kViewSize), my(kViewSize);
  const cv::Matx33d centre = Rotation(30, 0, 0);
  const double c = (kFisheyeSide - 1) / 2.0;
  for (int v = 0; v < kViewSize.height; ++v) {
    for (int u = 0; u < kViewSize.width; ++u) {
      const double lon = (u - (kViewSize.width - 1) / 2.0) / kViewFocal;
      const double lat = (v - (kViewSize.height - 1) / 2.0) / kViewFocal;
      const cv::Vec3d w = centre * cv::Vec3d(std::cos(lat) * std::sin(lon), std::sin(lat),
                                             std::cos(lat) * std::cos(lon));
      const cv::Vec3d cam = believed.t() * w;
      const double theta = std::acos(std::clamp(cam[2], -1.0, 1.0));
      const double phi = std::atan2(cam[1], cam[0]);
      mx(v, u) = static_cast<float>(c + kFisheyeFocal * theta * std::cos(phi));
      my(v, u) = static_cast<float>(c + kFisheyeFocal * theta * std::sin(phi));
    }
  }
  cv::Mat out;
  cv::remap(fisheye, out, mx, my, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
  return out;
}

struct Views {
  cv::Mat a, b;
};

// Scene 0 has fine detail (blobs down to about a pixel in the view), scene 1 the same kind of
// texture at twice the size.
Views MakeViews(int scene) {
  const cv::Size sphere_size = scene == 0 ? cv::Size(4096, 2048) : cv::Size(2048, 1024);
  const cv::Mat sphere = surf_test::MakeTexture(sphere_size, 2026);
  cv::Mat sphere_bgr;
  cv::cvtColor(sphere, sphere_bgr, cv::COLOR_GRAY2BGR);
  const cv::Matx33d lens_a = Rotation(0, 0, 0), lens_b = Rotation(60, 0, 0);
  cv::Mat fa = RenderFisheye(sphere_bgr, lens_a);
  cv::Mat fb = RenderFisheye(sphere_bgr, lens_b);
  // The second lens is a little brighter and noisier, and its believed rotation is off by
  // about a degree, as before calibration.
  cv::Mat noise(fb.size(), CV_16SC3);
  cv::RNG rng(5);
  rng.fill(noise, cv::RNG::NORMAL, 0, 3);
  fb.convertTo(fb, CV_8UC3, 1.08, 6);
  cv::add(fb, noise, fb, cv::noArray(), CV_8U);
  Views v;
  v.a = Unfold(fa, lens_a);
  v.b = Unfold(fb, Rotation(60.6, 0.8, -0.5));
  return v;
}

const Views& OverlapViews(int scene) {
  static const Views fine = MakeViews(0);
  static const Views coarse = MakeViews(1);
  return scene == 0 ? fine : coarse;
}

void SingleThread() { cv::setNumThreads(1); }

// Matches of a to b passing the ratio test and, of those, the RANSAC homography's inliers.
void CountMatches(const std::vector<cv::KeyPoint>& ka, const cv::Mat& da,
                  const std::vector<cv::KeyPoint>& kb, const cv::Mat& db, int norm,
                  double threshold_px, int* ratio_matches, int* inliers) {
  *ratio_matches = *inliers = 0;
  if (da.empty() || db.empty()) return;
  cv::BFMatcher matcher(norm);
  std::vector<std::vector<cv::DMatch>> knn;
  matcher.knnMatch(da, db, knn, 2);
  std::vector<cv::Point2f> pa, pb;
  for (const auto& m : knn) {
    if (m.size() == 2 && m[0].distance < 0.7f * m[1].distance) {
      pa.push_back(ka[static_cast<size_t>(m[0].queryIdx)].pt);
      pb.push_back(kb[static_cast<size_t>(m[0].trainIdx)].pt);
    }
  }
  *ratio_matches = static_cast<int>(pa.size());
  if (pa.size() < 4) return;
  cv::setRNGSeed(1);
  std::vector<unsigned char> keep;
  cv::findHomography(pa, pb, cv::RANSAC, threshold_px, keep, 2100, 0.999);
  for (unsigned char k : keep) *inliers += k != 0;
}

void RunDetector(benchmark::State& state, const cv::Ptr<cv::Feature2D>& detector, int norm) {
  SingleThread();
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  const Views& v = OverlapViews(static_cast<int>(state.range(0)));
  std::vector<cv::KeyPoint> ka, kb;
  cv::Mat da, db;
  for (auto _ : state) {
    detector->detectAndCompute(v.a, cv::noArray(), ka, da);
    detector->detectAndCompute(v.b, cv::noArray(), kb, db);
    benchmark::DoNotOptimize(da.data);
    benchmark::DoNotOptimize(db.data);
  }
  // 3e-4 in cosine distance is acos(1 - 3e-4) radians on the sphere.
  const double calib_px = std::acos(1.0 - 3e-4) * kViewFocal;
  int ratio = 0, inliers = 0, ratio2 = 0, inliers2 = 0;
  CountMatches(ka, da, kb, db, norm, calib_px, &ratio, &inliers);
  CountMatches(ka, da, kb, db, norm, 2.0, &ratio2, &inliers2);
  state.counters["keypoints"] = static_cast<double>(ka.size() + kb.size()) / 2.0;
  state.counters["ratio_matches"] = ratio;
  state.counters["inliers_3e-4"] = inliers;
  state.counters["inliers_2px"] = inliers2;
}

void BM_Surf(benchmark::State& state) {
  RunDetector(state, cv::xfeatures2d::SURF::create(100, 4, 3, false, false), cv::NORM_L2);
}
// The calibration's threshold is 100; lower ones show what more keypoints cost and bring.
void BM_SurfThreshold(benchmark::State& state) {
  RunDetector(state, cv::xfeatures2d::SURF::create(static_cast<double>(state.range(1)), 4, 3, false, false),
              cv::NORM_L2);
}
void BM_Sift(benchmark::State& state) { RunDetector(state, cv::SIFT::create(), cv::NORM_L2); }
void BM_Orb(benchmark::State& state) {
  RunDetector(state, cv::ORB::create(5000), cv::NORM_HAMMING);
}

BENCHMARK(BM_Surf)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SurfThreshold)
    ->Args({0, 50})
    ->Args({0, 25})
    ->Args({1, 50})
    ->Args({1, 25})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sift)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Orb)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
