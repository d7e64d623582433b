/*
 * Checks how a camera rotation is fitted to paired unit rays, and how the result and the lens
 * parameters are used. ICP fits all pairs it is given, GetInlinears picks the pairs that agree
 * with a rotation, and CalculateRotation samples pairs to find a rotation despite outliers,
 * returning the inlier count and one flag per pair. On failure it returns 0 with an identity
 * rotation. The last two tests cover the fisheye remap table and reading lens parameters from an
 * offset string.
 */
#include <gtest/gtest.h>

#include <random>

#include <opencv2/calib3d.hpp>

#include "HDR/global_alignment/calc_rotation.h"
#include "HDR/global_alignment/global_alignment.h"
#include "synthetic_bracket.h"

using namespace lumo::hdr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// The length is computed in double and only the result is narrowed to float. The zero vector has
// no direction and must not be passed.
cv::Point3f Unit(double x, double y, double z) {
  const double n = std::sqrt(x * x + y * y + z * z);
  return cv::Point3f(static_cast<float>(x / n), static_cast<float>(y / n),
                     static_cast<float>(z / n));
}

// R has to be CV_64F, since the product needs both matrices to have the same type and the result
// is read as double.
cv::Point3f Apply(const cv::Mat& R, const cv::Point3f& p) {
  cv::Mat v = R * (cv::Mat_<double>(3, 1) << p.x, p.y, p.z);
  return cv::Point3f(static_cast<float>(v.at<double>(0)), static_cast<float>(v.at<double>(1)),
                     static_cast<float>(v.at<double>(2)));
}

// R2 transposed is its inverse, so the product is the rotation left over between the two, and its
// angle is 0 when they agree.
double AngleBetweenDeg(const cv::Mat& R1, const cv::Mat& R2) {
  return hdr_test::RotationAngleDeg(R1 * R2.t());
}

}  // namespace

TEST(RotationFit, IcpOfIdenticalRaysAndOfAReflection) {
  const std::vector<cv::Point3f> A = {Unit(1, 0, 1), Unit(0, 1, 1), Unit(-1, -1, 1)};
  cv::Mat R;
  ICP(A, A, R);
  EXPECT_LT(cv::norm(R, cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF), 1e-6);

  std::vector<cv::Point3f> B = A;
  for (cv::Point3f& p : B) p.x = -p.x;  // mirrored
  ICP(A, B, R);
  // The best orthogonal fit to mirrored rays is a reflection with determinant -1. The fit has to
  // return a proper rotation even then, so the determinant must be +1.
  EXPECT_NEAR(cv::determinant(R), 1.0, 1e-9);

  cv::Mat untouched = cv::Mat::ones(2, 2, CV_8U);
  ICP({A[0], A[1]}, {A[0], A[1]}, untouched);  // fewer than 3 pairs
  EXPECT_EQ(untouched.size(), cv::Size(2, 2));
}

TEST(RotationFit, InliersIncludeTheThreshold) {
  const std::vector<cv::Point3f> A = {cv::Point3f(0, 0, 1), cv::Point3f(0, 0, 1)};
  // The distances 0.25 and 0.5 are exact in binary, so the first pair sits precisely on the
  // threshold with no rounding to blur the test.
  const std::vector<cv::Point3f> B = {cv::Point3f(0, 0.25f, 1), cv::Point3f(0, 0.5f, 1)};
  std::vector<bool> flags;
  // Both lists start with one dummy entry, so a size of 2 after one inlier proves appending.
  // Callers that reuse the lists have to clear them.
  std::vector<cv::Point3f> inA = {cv::Point3f()}, inB = {cv::Point3f()};
  GetInlinears(A, B, cv::Mat::eye(3, 3, CV_64F), 0.25, flags, inA, inB);
  EXPECT_EQ(flags, (std::vector<bool>{true, false}));  // exactly the threshold is in
  EXPECT_EQ(inA.size(), 2u);  // appended, not cleared
}

TEST(RotationFit, CalculateRotationFailures) {
  struct Case {
    std::vector<cv::Point3f> A, B;
    const char* log;
  } cases[] = {
      {{Unit(0, 0, 1), Unit(0, 1, 1)}, {Unit(0, 0, 1), Unit(0, 1, 1)},
       "lumo: point3d pairs number less than 3!"},
      {{Unit(0, 0, 1), Unit(0, 1, 1), Unit(1, 0, 1)}, {Unit(0, 0, 1)},
       "lumo: point3d pairs number not equal!"},
      // Three rays along one arc: every sample is a flat triangle.
      {{Unit(0, 0, 1), Unit(0.1, 0, 1), Unit(0.2, 0, 1)},
       {Unit(0, 0, 1), Unit(0.1, 0, 1), Unit(0.2, 0, 1)},
       "lumo: inlier point3d pairs number less than 3!"},
  };
  for (const Case& c : cases) {
    std::vector<bool> flags;
    cv::Mat R;
    CaptureStderr();
    const int n = CalculateRotation(c.A, c.B, flags, 0.01f, 10000, R);
    const std::string log = GetCapturedStderr();
    EXPECT_EQ(n, 0) << c.log;
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    EXPECT_LT(cv::norm(R, cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF), 1e-12);
  }
  // Three identical rays forming a proper triangle are accepted.
  const std::vector<cv::Point3f> A = {Unit(1, 0, 1), Unit(0, 1, 1), Unit(-1, -1, 1)};
  std::vector<bool> flags;
  cv::Mat R;
  EXPECT_EQ(CalculateRotation(A, A, flags, 0.01f, 10000, R), 3);
}

TEST(RotationFit, RecoversThreeDegreesWithThirtyPercentOutliers) {
  std::mt19937 rng(42);
  std::normal_distribution<double> g(0, 1);
  const cv::Mat truth = hdr_test::RotationAbout(cv::Vec3d(0.2, 1, -0.4), 3.0);
  std::vector<cv::Point3f> A, B;
  std::vector<bool> outlier;
  for (int k = 0; k < 200; ++k) {
    const cv::Point3f a = Unit(g(rng), g(rng), std::fabs(g(rng)) + 0.5);
    A.push_back(a);
    // Three of each ten pairs are outliers, 60 of 200, which leaves the 140 true pairs that the
    // count below requires.
    const bool bad = k % 10 < 3;
    outlier.push_back(bad);
    B.push_back(bad ? Unit(g(rng), g(rng), g(rng)) : Apply(truth, a));
  }
  // Several seeds are tried so that the fit cannot pass through one lucky series of samples.
  for (uint32_t seed : {1u, 2u, 3u, kRotationSeed}) {
    std::vector<bool> flags;
    cv::Mat R;
    const int n = CalculateRotation(A, B, flags, static_cast<float>(5 * M_PI / 1000), 10000, R,
                                    seed);
    EXPECT_GE(n, 140) << seed;
    EXPECT_LT(AngleBetweenDeg(R, truth), 0.1) << seed;
    int wrong = 0;
    // A set flag means inlier and a set outlier entry means the opposite, so equal values are a
    // mistake. A random ray falls within 0.0157 of its target with a chance near 0.0157^2 / 4,
    // about 0.00006.
    for (size_t k = 0; k < flags.size(); ++k) wrong += flags[k] == outlier[k] ? 1 : 0;
    EXPECT_LE(wrong, 2) << seed;  // random outliers seldom land within the threshold
  }
  // One seed, one result.
  std::vector<bool> f1, f2;
  cv::Mat R1, R2;
  CalculateRotation(A, B, f1, 0.0157f, 10000, R1, 9);
  CalculateRotation(A, B, f2, 0.0157f, 10000, R2, 9);
  EXPECT_EQ(cv::norm(R1, R2, cv::NORM_INF), 0);
  EXPECT_EQ(f1, f2);
}

TEST(RotationFit, IdentityRemapTableIsTheIdentityInsideTheBorderBand) {
  const hdr_test::FisheyeLens lens;
  cv::Mat table(160, 160, CV_32FC2);
  // The centre 79.5 is the middle of pixels 0 to 159. A corner is about 112 pixels away, well
  // within the radius of 200, so the whole table lies inside the fisheye circle.
  CalculateMapFisheyeToFisheye(table, 200.f, 79.5f, 79.5f, lens.lensType, lens.fov,
                               cv::Mat::eye(3, 3, CV_32F));  // converted to double
  double worst = 0, worstBand = 0;
  for (int y = 0; y < 160; ++y) {
    for (int x = 0; x < 160; ++x) {
      const cv::Vec2f v = table.at<cv::Vec2f>(y, x);
      const double e = std::max(std::fabs(v[0] - x), std::fabs(v[1] - y));
      // The 8-pixel border is measured separately because the table is constant there: pixel 0
      // holds 7.5 and pixel 159 holds 151.5, both 7.5 off. The conditional on the left of the
      // assignment picks which maximum is updated.
      const bool band = x < 8 || y < 8 || x >= 152 || y >= 152;
      (band ? worstBand : worst) = std::max(band ? worstBand : worst, e);
    }
  }
  EXPECT_LT(worst, 0.02);
  EXPECT_NEAR(worstBand, 7.5, 0.01);  // the outer half cell holds the outermost centre
}

TEST(RotationFit, ParametersFromTheOffset) {
  const hdr_test::FisheyeLens lens;
  int n = -1, t = -1, w = -1, h = -1;
  float cx = -1, cy = -1, r = -1, f = -1;
  EXPECT_TRUE(GetParamFromOffset(lens.Offset(), 0, n, cx, cy, r, t, f, w, h));
  EXPECT_EQ(n, 1);
  EXPECT_FLOAT_EQ(cx, lens.cx);
  EXPECT_FLOAT_EQ(r, lens.radius);
  // The lens type is compared in the low byte only, so higher bits of t may be set without failing
  // the test.
  EXPECT_EQ(t & 0xFF, lens.lensType);
  EXPECT_FLOAT_EQ(f, lens.fov);
  EXPECT_EQ(w, lens.size);

  // The offset describes one lens, so index 1 is out of range. The call must return false and
  // leave these marker values in place.
  cx = cy = r = f = -7;
  EXPECT_FALSE(GetParamFromOffset(lens.Offset(), 1, n, cx, cy, r, t, f, w, h));
  EXPECT_EQ(n, 1);
  EXPECT_EQ(cx, -7.f);
  EXPECT_EQ(r, -7.f);
}
