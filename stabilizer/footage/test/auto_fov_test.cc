// The automatic field of view: setters, limits, the FOV path and its smoothing.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "lens/test/boundary_fixtures.h"
#include "stabilizer/footage/footage_filter_auto_fov.h"
#include "stabilizer/footage/test/footage_test_util.h"

namespace {

using footage_test::Turn;
using vlm::FootageFilterAutoFov;
constexpr double kDeg = 0.017453292519943295;
const Eigen::Vector3d Z = Eigen::Vector3d::UnitZ();

TEST(AutoFov, Setters) {
  FootageFilterAutoFov f;
  EXPECT_EQ(f.setDynamicFov(2.0, 30), 1);
  EXPECT_TRUE(f.fovConfigured);
  EXPECT_EQ(f.getMaxFov(), 2.0);
  // The second argument is a width in degrees below the maximum: 2.0 - 0.5236 = 1.4764 rad.
  EXPECT_NEAR(f.getMinFov(), 2.0 - 30 * kDeg, 1e-15);
  // 200 degrees is 3.49 rad, more than the maximum itself, so the lower end stops at 1e-6 and the
  // result is 0 to report the limiting.
  EXPECT_EQ(f.setDynamicFov(2.0, 200), 0);
  EXPECT_EQ(f.getMinFov(), 1e-6);

  // The range is wider than the default look-ahead narrows through (1.75 degrees).
  testing::internal::CaptureStdout();
  // The centre 4.0 is cut to pi first and the ratio then applies to pi: the top, pi * 1.2, is cut
  // to pi again, while the bottom becomes about 2.618.
  EXPECT_EQ(f.setFovRange(4.0, 1.2), 0);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.rfind("too large fov range; recommaned real/sphere fov range is : ", 0), 0u);
  // 140 frames at 0.0125 degrees each make 1.75 degrees, or 0.030543 rad; comparing the first six
  // characters, 0.0305, leaves room for rounding in the last digits.
  EXPECT_NE(printed.find(std::to_string(140 * 0.0125 * kDeg).substr(0, 6)), std::string::npos);
  EXPECT_EQ(f.currentFov, M_PI);
  EXPECT_EQ(f.getMaxFov(), M_PI);
  EXPECT_DOUBLE_EQ(f.getMinFov(), M_PI / 1.2);

  testing::internal::CaptureStdout();
  // The range 0.990 to 1.01 is about 1.14 degrees wide, below the 1.75 degrees of the look-ahead,
  // so nothing is printed.
  EXPECT_EQ(f.setFovRange(1.0, 1.01), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_DOUBLE_EQ(f.getMaxFov(), 1.01);
  EXPECT_EQ(f.setFovRange(1.0, 0.99), 1);  // r and 1/r
  EXPECT_DOUBLE_EQ(f.getMaxFov(), 1.0 / 0.99);
  EXPECT_DOUBLE_EQ(f.getMinFov(), 0.99);
  EXPECT_EQ(f.setFovRange(1.5, 0), 0);
  EXPECT_DOUBLE_EQ(f.getMinFov(), 0.99);  // unchanged
  EXPECT_EQ(f.setStereoFovRange(1.0, 1.0, -1), 0);

  // The stereographic forms: r and 1/r give the same range.
  FootageFilterAutoFov a, b;
  testing::internal::CaptureStdout();
  a.setStereoFovRange(1.2, 0.8, 1.1);
  b.setStereoFovRange(1.2, 0.8, 1 / 1.1);
  testing::internal::GetCapturedStdout();
  EXPECT_NEAR(a.getMaxFov(), b.getMaxFov(), 1e-12);
  EXPECT_NEAR(a.getMinFov(), b.getMinFov(), 1e-12);
  // The ratio acts on the stereographic value and not on the converted angle, so converting back
  // gives exactly 1.2 * 1.1 = 1.32.
  EXPECT_NEAR(a.getMaxStereoFov(0.8), 1.2 * 1.1, 1e-12);
  EXPECT_NEAR(a.getMinStereoFov(0.8), 1.2 / 1.1, 1e-12);
  EXPECT_EQ(a.setDynamicStereoFov(1.2, 0.8, 5), 1);
  // Unlike the ratio form, this setter takes 1.2 as the top of the range and opens it downwards
  // only.
  EXPECT_NEAR(a.getMaxStereoFov(0.8), 1.2, 1e-12);
}

TEST(AutoFov, QueriesBeforeACommitAndNearestSamples) {
  FootageFilterAutoFov f;
  f.setDynamicFov(1.5, 10);
  EXPECT_EQ(f.getAutoFov(3), 1.5);
  f.feedTimes_ = {0, 1, 2};
  f.autoFovs = {1.0, -0.5, 1.2};
  EXPECT_EQ(f.getAutoFov(0.5), -0.5);  // a tie picks the later sample
  EXPECT_EQ(f.getAutoFov(0.4), 1.0);
  EXPECT_EQ(f.getAutoFov(9), 1.2);
  EXPECT_EQ(f.getAutoStereoFov(1, 1.0), -0.5);  // negative values unconverted
  f.clear();
  EXPECT_EQ(f.getAutoFov(1), 1.5);
  EXPECT_TRUE(f.fovConfigured);
}

TEST(AutoFov, CommitNeedsAStereographicBoundaryAndARange) {
  FootageFilterAutoFov f;
  for (int i = 0; i < 10; ++i) f.feed(Turn(Z, 0.1 * i), 0.025 * i, 0);
  // A marker value: finding it unchanged at the end shows that a refused commit does not touch the
  // previous FOV path.
  f.autoFovs = {7};
  EXPECT_EQ(f.commit(), -1);  // no range
  f.setDynamicFov(1.5, 10);
  f.projectBoundry_ = lens_test::PerspectiveBoundary(60);
  EXPECT_EQ(f.commit(), -1);
  f.projectBoundry_.reset();
  EXPECT_EQ(f.commit(), -1);
  EXPECT_EQ(f.autoFovs, std::vector<double>{7});
  // The orientations are smoothed even though the FOV part was refused.
  EXPECT_EQ(f.smoothOrients_.size(), 10u);
}

// 400 samples at 10 i / 399 s: 40 samples per second exactly.
std::unique_ptr<FootageFilterAutoFov> WithLimits(const std::vector<double>& lim, double maxFov,
                                                 double minFov, double seconds) {
  // Fills the fields directly, so that the path search can run on chosen limits with neither a
  // boundary nor a commit.
  auto made = std::make_unique<FootageFilterAutoFov>();
  FootageFilterAutoFov& f = *made;
  f.maxFov = maxFov;
  f.minFov = minFov;
  const size_t n = lim.size();
  for (size_t i = 0; i < n; ++i) {
    // A single sample would divide by zero here, so it gets time 0.
    f.feedTimes_.push_back(n > 1 ? seconds * i / (n - 1) : 0.0);
    f.feedOrients_.push_back(Eigen::Quaterniond::Identity());
  }
  f.smoothOrients_ = f.feedOrients_;
  f.maxFovLimits = lim;
  return made;
}

TEST(AutoFovPath, ParametersAtFortySamplesPerSecond) {
  auto fMade = WithLimits(std::vector<double>(400, 1.6), 1.6, 1.5, 10.0);
  FootageFilterAutoFov& f = *fMade;
  EXPECT_EQ(f.CalFovsByDP(), 0);
  // At 40 samples per second, 140 frames are 3.5 s and 60 frames are 1.5 s; a step of 0.0125
  // degrees per frame is 0.5 degrees per second.
  EXPECT_EQ(f.lookAheadFrames, 140);
  EXPECT_EQ(f.reactionFrames, 60);
  EXPECT_EQ(f.increaseDelayFrames, 60);
  EXPECT_EQ(f.leadFrames, 60);
  EXPECT_DOUBLE_EQ(f.decreaseStep, 0.0125 * kDeg);
  EXPECT_DOUBLE_EQ(f.increaseStep, 0.0125 * kDeg);
  for (double v : f.autoFovs) EXPECT_DOUBLE_EQ(v, 1.6);  // every limit at the top
}

TEST(AutoFovPath, NarrowsAheadOfATightSpotAndWidensLate) {
  const int n = 1200, spot = 700, spotEnd = 720;
  const double maxFov = 1.6, minFov = 1.5, tight = 1.52;
  std::vector<double> lim(n, maxFov);
  for (int i = spot; i < spotEnd; ++i) lim[i] = tight;
  auto fMade = WithLimits(lim, maxFov, minFov, (n - 1) / 40.0);
  FootageFilterAutoFov& f = *fMade;
  f.CalFovsByDP();
  // A reference to the member, so the checks after SmoothFovs see the smoothed values.
  const auto& fov = f.autoFovs;
  ASSERT_EQ(fov.size(), static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    ASSERT_GE(fov[i], f.minFov) << i;
    ASSERT_LE(fov[i], f.maxFov) << i;
    ASSERT_LE(fov[i], lim[i] + 1e-12) << i;
  }
  int start = 0;
  while (start < n && fov[start] >= maxFov) ++start;
  // The range is cut into equal bins of at most 0.2 degrees: 0.1 rad gives 29 bins of about
  // 0.00345 rad.
  const double binW = (maxFov - f.minFov) / std::ceil((maxFov - f.minFov) / (0.2 * kDeg));
  // Allowing one bin below the tight limit, the path has to drop 0.0834 rad, which takes about 382
  // frames; the 60 reaction frames bring the lead to about 442, so narrowing starts near frame
  // 258.
  const double expected = (maxFov + binW - tight) / f.decreaseStep + f.reactionFrames;
  EXPECT_NEAR(spot - start, expected, 3.0);
  // No widening until the room has lasted increaseDelayFrames past the look-ahead.
  for (int i = spotEnd; i < spotEnd + f.increaseDelayFrames; ++i) EXPECT_LE(fov[i], fov[i - 1]) << i;
  // A rise of 0.01 rad needs about 46 steps, and well over 400 frames remain after the tight spot
  // and the delay.
  EXPECT_GT(fov[n - 1], tight + 0.01);  // and it widens later

  f.SmoothFovs(2, 151);
  // Checked again because an average of neighbours could lift a narrow sample above its own limit.
  for (int i = 0; i < n; ++i) {
    ASSERT_GE(fov[i], f.minFov) << i;
    ASSERT_LE(fov[i], f.maxFov) << i;
    ASSERT_LE(fov[i], lim[i] + 1e-12) << i;
  }
}

TEST(AutoFovPath, ShortFootageOrNoRateOrNoWidthGiveOneFov) {
  std::vector<double> lim(100, 1.6);
  lim[30] = 1.55;
  auto shortOneMade = WithLimits(lim, 1.6, 1.5, 99 / 40.0);
  FootageFilterAutoFov& shortOne = *shortOneMade;  // 2.5 s
  shortOne.CalFovsByDP();
  // One FOV for the whole footage has to fit every sample, so it is the lowest limit, here that of
  // sample 30.
  for (double v : shortOne.autoFovs) EXPECT_EQ(v, 1.55);

  auto stillMade = WithLimits(lim, 1.6, 1.5, 0.0);
  FootageFilterAutoFov& still = *stillMade;  // every time stamp equal
  still.CalFovsByDP();
  for (double v : still.autoFovs) EXPECT_EQ(v, 1.55);
  auto oneMade = WithLimits({1.58}, 1.6, 1.5, 0.0);
  FootageFilterAutoFov& one = *oneMade;
  one.CalFovsByDP();
  EXPECT_EQ(one.autoFovs, std::vector<double>{1.58});

  // Equal ends leave a range of zero width, which cannot be divided into bins.
  auto flatMade = WithLimits(std::vector<double>(400, 1.6), 1.6, 1.6, 10.0);
  FootageFilterAutoFov& flat = *flatMade;
  flat.CalFovsByDP();
  for (double v : flat.autoFovs) EXPECT_EQ(v, 1.6);
}

TEST(AutoFovSmoothing, EdgeSizesAndAConstantPath) {
  const std::vector<int> sizes = vlm::SmoothFovSizes(300, 151);
  // The window stays centred on its sample and inside the data: sample k has k neighbours before
  // it, so at most 2k + 1 values fit. Growth stops at k = 38 with 77 values.
  for (int k = 0; k < 38; ++k) {
    EXPECT_EQ(sizes[k], 2 * k + 1) << k;
    EXPECT_EQ(sizes[299 - k], 2 * k + 1) << k;
  }
  for (int i = 38; i < 262; ++i) EXPECT_EQ(sizes[i], 77) << i;
  const std::vector<int> few = vlm::SmoothFovSizes(5, 151);
  EXPECT_EQ(few, (std::vector<int>{1, 3, 5, 3, 1}));

  auto fMade = WithLimits(std::vector<double>(300, 1.6), 1.6, 1.4, 7.0);
  FootageFilterAutoFov& f = *fMade;
  f.autoFovs.assign(300, 1.5);
  f.SmoothFovs(2, 151);
  // The weights have to sum to one in the shrunken windows at the ends too, or a constant path
  // would bend there.
  for (double v : f.autoFovs) EXPECT_NEAR(v, 1.5, 1e-12);
}

TEST(AutoFovLimits, ALevelThatFailsEverywhereStaysPositive) {
  FootageFilterAutoFov f;
  f.projectBoundry_ = lens_test::StereoBoundary(60);
  f.cameraOrientAt_ = [](double) { return Eigen::Quaterniond::Identity(); };
  f.setDynamicFov(0.3, 30);  // a step above half of maxFov: a single level below the top
  for (int i = 0; i < 4; ++i) f.feed(Eigen::Quaterniond::Identity(), 0.025 * i, 0);
  // Set by hand because CalMaxFovLimit is called without a commit; only sample 2 then gets a view
  // that fails at every FOV.
  f.smoothOrients_ = f.feedOrients_;
  f.smoothOrients_[2] = Turn(Eigen::Vector3d::UnitY(), M_PI);  // looking away from the lens
  ASSERT_TRUE(f.CalMaxFovLimit());
  ASSERT_EQ(f.maxFovLimits.size(), 4u);
  EXPECT_EQ(f.maxFovLimits[0], 0.3);
  // 30 degrees exceeds 0.3 rad, so stepping down from the top would pass zero; the limit is held
  // at 1e-6 instead.
  EXPECT_EQ(f.maxFovLimits[2], 1e-6);
}

TEST(AutoFovCommit, AShakyFootageStaysInsideItsLimits) {
  FootageFilterAutoFov f;
  f.projectBoundry_ = lens_test::StereoBoundary(100);
  f.stabType_ = vlm::Stabilizer::kStill;  // no smoothing: limits and FOVs all the same
  testing::internal::CaptureStdout();
  // The range 1.478 to 1.955 spans about 27 degrees, so the warning about its width is printed and
  // has to be captured.
  f.setFovRange(1.7, 1.15);
  testing::internal::GetCapturedStdout();
  std::vector<Eigen::Quaterniond> cams;
  for (int i = 0; i < 400; ++i) {
    const Eigen::Quaterniond cam = Turn(Z, 0.01 * i);
    f.feed(cam, 10.0 * i / 399, 0);
  }
  // Has to agree with the fed samples: sample i is at t = 10 i / 399, so its turn 0.01 i equals
  // 0.399 t. The lookup gives the conjugate of the fed orientation.
  f.cameraOrientAt_ = [](double t) { return Turn(Z, t * 0.399).conjugate(); };
  // The views of one stretch turn away from the camera.
  ASSERT_EQ(f.commit(), 0);
  EXPECT_EQ(f.lookAheadFrames, 140);
  ASSERT_EQ(f.autoFovs.size(), 400u);
  ASSERT_EQ(f.maxFovLimits.size(), 400u);
  for (size_t i = 0; i < 400; ++i) {
    EXPECT_GE(f.autoFovs[i], f.minFov);
    EXPECT_LE(f.autoFovs[i], f.maxFov);
    // The bound must survive the whole commit, since both the path search and the smoothing after
    // it change the values.
    EXPECT_LE(f.autoFovs[i], f.maxFovLimits[i] + 1e-12);
  }
  std::vector<double> times, fovs;
  vlm::QuaternionVector orients;
  EXPECT_EQ(f.getSmoothedTrack(times, orients, fovs), 0);
  EXPECT_EQ(fovs, f.autoFovs);
}

}  // namespace
