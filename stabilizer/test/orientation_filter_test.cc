/*
 * Feeds synthetic samples to the orientation filters and compares the resulting rotation with one
 * worked out independently. The filters keep pose, rate and the time of the last sample between
 * calls, so timestamps matter as much as readings, and most tests step by 2 ms. processMain takes
 * a whole sample, while processGyro, processAcce and processMag drive one sensor at a time to
 * isolate its effect. A positive rate turns the pose by the negative angle, multiplied from the
 * left. The factory, saved state and the windowed gravity estimate are covered as well.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>

#include "stabilizer/orientation_akf.h"
#include "stabilizer/orientation_akf_plus.h"
#include "stabilizer/rotation_helpers.h"

namespace {

using vlm::Stabilizer::FILTERTYPE;
using vlm::Stabilizer::GyroData;
using vlm::Stabilizer::IGyroFilterBase;
using vlm::Stabilizer::OrientationAKF;
using vlm::Stabilizer::OrientationAKFPlus;
using vlm::Stabilizer::VIDEOMODE;

GyroData Sample(const Eigen::Vector3d& acc, const Eigen::Vector3d& gyro, double t) {
  GyroData s;
  s.acc = acc;
  s.gyro = gyro;
  s.time = t;
  return s;
}

// Returns the rotation for a rotation vector, whose direction is the axis and whose length is the
// angle in radians.
Eigen::Matrix3d Exp(const Eigen::Vector3d& mu) {
  Eigen::Matrix3d R;
  vlm::so3FromMu(mu, R);
  return R;
}

TEST(FilterFactory, PicksByModeAndUnsignedType) {
  enum Kind { kNone, kAKF, kPlus };
  struct Case {
    // Plain ints allow values that have no enumerator. In mode 1 the listed types up to 5 give no
    // filter, 13 gives the plus variant and the rest the ordinary one; the other modes listed give
    // the ordinary one whatever the type. Type -1 falls in with the large values because it is
    // treated as unsigned.
    int filterType, videoMode;
    Kind kind;
  } cases[] = {{0, 1, kNone},   {4, 1, kNone},  {5, 1, kNone},  {6, 1, kAKF},  {7, 1, kAKF},
               {12, 1, kAKF},  {13, 1, kPlus}, {14, 1, kAKF},  {99, 1, kAKF}, {-1, 1, kAKF},
               {4, 0, kAKF},   {4, 2, kAKF},   {13, 0, kAKF},  {0, -1, kAKF}, {13, 2, kAKF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.filterType << ", " << c.videoMode);
    const auto filter = IGyroFilterBase::create(static_cast<FILTERTYPE>(c.filterType),
                                                static_cast<VIDEOMODE>(c.videoMode));
    switch (c.kind) {
      case kNone: EXPECT_EQ(filter, nullptr); break;
      case kAKF: EXPECT_NE(std::dynamic_pointer_cast<OrientationAKF>(filter), nullptr); break;
      case kPlus: EXPECT_NE(std::dynamic_pointer_cast<OrientationAKFPlus>(filter), nullptr); break;
    }
  }
}

TEST(FilterBase, PredictionTurnsAtTheCurrentRate) {
  OrientationAKF f;
  Eigen::Matrix3d M;
  ASSERT_EQ(f.getPredictedGLMatrix(1.0, M), 0);  // before any rate: a defined zero rate
  EXPECT_TRUE(M.isIdentity(0));
  // The first rate is stored without turning the pose, so the prediction below starts from the
  // identity. One rad/s for pi/2 seconds then predicts a quarter turn of -90 degrees about z.
  f.processGyro({0, 0, 1}, 0.0);
  f.getPredictedGLMatrix(0, M);
  EXPECT_TRUE(M.isApprox(f.rotation()));
  f.getPredictedGLMatrix(M_PI / 2, M);
  EXPECT_TRUE(M.isApprox(Eigen::AngleAxisd(-M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix(), 1e-12));
  EXPECT_EQ(f.getDeylayTime(), 0.0);
  EXPECT_EQ(OrientationAKFPlus().getDeylayTime(), 0.0005);
}

// Runs a short noisy recording through the filter.
template <typename Filter>
void Drive(Filter& f, int from, int count, unsigned seed) {
  // The same seed and range give the same samples, so two filters can be fed alike. Time follows
  // from the index: a run from 0 of 300 samples ends at 0.598 s and one starting at 300 carries on
  // at 0.600 s without a gap.
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, 0.01);
  for (int i = from; i < from + count; ++i) {
    const double t = i * 0.002;
    f.processMain(Sample(Eigen::Vector3d(0.1 * std::sin(t) + noise(rng), noise(rng), -1 + noise(rng)),
                         Eigen::Vector3d(0.3 * std::cos(3 * t), 0.2, -0.1 + noise(rng)), t));
  }
}

TEST(FilterBase, SaveAndLoadRestoreTheStateNotTheObject) {
  OrientationAKF a, b;
  Drive(a, 0, 300, 1);
  void* image = nullptr;
  // save allocates the buffer, stores it in the pointer and returns its size in bytes; the caller
  // releases it with std::free.
  ASSERT_EQ(a.save(image), 2016);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(b.load(image), 2016);
  // Freed before either filter runs on, so the loaded filter must not depend on the buffer any
  // longer.
  std::free(image);
  Drive(a, 300, 50, 2);
  Drive(b, 300, 50, 2);
  // Exact equality after 50 more identical samples shows that whatever influences later steps was
  // in the image, not merely the current pose.
  EXPECT_EQ(a.rotation(), b.rotation());
  EXPECT_EQ(a.covariance(), b.covariance());
  EXPECT_EQ(a.getStateSize(), 2016);

  OrientationAKFPlus p;
  Drive(p, 0, 20, 3);
  const Eigen::Matrix3d before = p.rotation();
  void* base = nullptr;
  ASSERT_EQ(p.save(base), 224);
  // Twenty further samples move the filter away, so an equal rotation after the load can only have
  // come from the image.
  Drive(p, 20, 20, 4);
  ASSERT_EQ(p.load(base), 224);
  std::free(base);
  EXPECT_EQ(p.rotation(), before);
  EXPECT_EQ(p.getStateSize(), 224);
}

TEST(OrientationAKF, RestPoseIsAlignedWithGravity) {
  struct Case {
    // The last case points opposite to the reference direction (0, 0, -1), where the turn is 180
    // degrees and its axis is not unique.
    Eigen::Vector3d acc;
  } cases[] = {{{0, 0, -1}}, {{1, 0, 0}}, {{0.3, -0.4, -0.8}}, {{0, 0, 1}}};
  for (const Case& c : cases) {
    OrientationAKF f;
    EXPECT_FALSE(f.isReady());
    f.processMain(Sample(c.acc, {0, 0, 0}, 0.5));
    EXPECT_TRUE(f.isReady());
    // The pose is defined by turning (0, 0, -1) onto the measured direction. The reading is
    // normalised first, as its length carries no direction.
    EXPECT_TRUE((f.rotation() * Eigen::Vector3d(0, 0, -1)).isApprox(c.acc.normalized(), 1e-12)) << c.acc.transpose();
  }
  OrientationAKF f;
  f.processMain(Sample({0, 0, -1}, {0, 0, 0}, 0.5));
  EXPECT_TRUE(f.rotation().isIdentity(1e-15));
}

TEST(OrientationAKF, ConstantRateTurnsByTheExponentialPerStep) {
  OrientationAKF f;
  f.processMain(Sample({0.2, 0.1, -1}, {0, 0, 0}, 1.0));
  Eigen::Matrix3d expected = f.rotation();
  const Eigen::Vector3d w(0.3, -0.2, 0.5);
  for (int k = 1; k <= 200; ++k) {
    f.processGyro(w, 1.0 + k * 0.002);
    // The newest rate counts for the whole step, without averaging with the previous one: the
    // first step already turns by the full w although the rate before it was zero.
    expected = Exp(-w * 0.002) * expected;
  }
  EXPECT_TRUE(f.rotation().isApprox(expected, 1e-12));
  // With a steady spacing of 2 ms this value reads 0.0012 s, although the rotation checked above
  // turned by the full 2 ms per step.
  EXPECT_NEAR(f.getTimeStep(), 0.6 * 0.002, 1e-12);
}

TEST(OrientationAKF, LongGapsAreSubSteppedOrSkipped) {
  struct Case {
    double gap;
    // The rate is 1 rad/s, so a gap of 0.3 s gives a yaw of -0.3. A gap of 1 s is skipped and
    // gives none, and a step back in time turns the other way.
    double yaw;
  } cases[] = {{0.3, -0.3}, {0.004, -0.004}, {1.0, 0.0}, {-0.3, 0.3}};
  for (const Case& c : cases) {
    OrientationAKF f;
    const Eigen::Vector3d w(0, 0, 1);  // about gravity: the accelerometer cannot correct it
    f.processMain(Sample({0, 0, -1}, w, 2.0));
    f.processMain(Sample({0, 0, -1}, w, 2.0 + c.gap));
    const Eigen::Matrix3d expected = Exp(Eigen::Vector3d(0, 0, c.yaw));
    EXPECT_TRUE(f.rotation().isApprox(expected, 1e-9)) << c.gap << "\n" << f.rotation();
  }
}

TEST(OrientationAKF, StillGyroStopsTurningFromTheHundredthSample) {
  OrientationAKF f;
  f.processMain(Sample({0, 0, -1}, {0, 0, 0}, 1.0));
  // A rate of about 0.0051 rad/s, which turns the pose by about 1e-5 rad per step. That is far
  // above the 1e-15 tolerance below, so a step that turns is clearly told from one that does not.
  // Step 99 still turns, step 100 does not.
  const Eigen::Vector3d w(0.004, -0.003, 0.001);
  Eigen::Matrix3d previous = f.rotation();
  for (int k = 1; k <= 150; ++k) {
    f.processGyro(w, 1.0 + k * 0.002);
    const bool turned = !f.rotation().isApprox(previous, 1e-15);
    EXPECT_EQ(turned, k < 100) << k;
    previous = f.rotation();
  }
  f.processGyro({0.01, 0, 0}, 1.302);  // motion ends the still run
  EXPECT_EQ(f.stillCount(), 0);
}

TEST(OrientationAKF, AfterTwoThousandStillSamplesUpdatesShrinkPButDoNotTurn) {
  OrientationAKF f;
  double t = 1.0;
  f.processMain(Sample({0, 0, -1}, {0, 0, 0}, t));
  // The time is advanced inside the argument, so each sample is 2 ms later than the one before.
  for (int k = 0; k < 2002; ++k) f.processMain(Sample({0, 0, -1}, {0, 0, 0}, t += 0.002));
  ASSERT_GT(f.stillCount(), 2000);
  const Eigen::Matrix3d before = f.rotation();
  const double trace = f.covariance().trace();
  // A clearly tilted reading: past 2000 still samples it may lower the uncertainty but must leave
  // the rotation bit for bit the same.
  for (int k = 0; k < 20; ++k) f.processAcce({0.3, 0, -0.95}, t += 0.002);
  EXPECT_EQ(f.rotation(), before);
  EXPECT_LT(f.covariance().trace(), trace);  // no gyro steps in between: only updates
  // A moving camera is corrected again.
  for (int k = 0; k < 20; ++k) f.processMain(Sample({0.3, 0, -0.95}, {0.1, 0, 0}, t += 0.002));
  EXPECT_FALSE(f.rotation().isApprox(before, 1e-6));
}

TEST(OrientationAKF, AccelerometerNoiseFollowsTheReadingLength) {
  struct Case {
    double length;
    double minDeviation, maxDeviation;
    // A reading of length 1 keeps the noise within 1% of 2.5 squared, 6.25. A reading of length 2
    // has to raise it to at least 1e5, some 16000 times as much, so that it hardly weighs in the
    // correction.
    double minNoise, maxNoise;
  } cases[] = {{1.0, 0.0, 1e-6, 2.5 * 2.5 * 0.99, 2.5 * 2.5 * 1.01}, {2.0, 890, 900, 1e5, 1e7}};
  for (const Case& c : cases) {
    OrientationAKF f;
    double t = 1.0;
    // The deviation is checked after 400 equal samples, 0.8 s, and not after the first.
    for (int k = 0; k < 400; ++k, t += 0.002) {
      f.processMain(Sample({0, 0, -c.length}, {0, 0, 0}, t));
    }
    EXPECT_GE(f.normDeviation(), c.minDeviation) << c.length;
    EXPECT_LE(f.normDeviation(), c.maxDeviation) << c.length;
    EXPECT_GE(f.accNoise()(0, 0), c.minNoise) << c.length;
    EXPECT_LE(f.accNoise()(0, 0), c.maxNoise) << c.length;
  }
}

TEST(OrientationAKF, ResetTakesBiasesAndOnlyARegularQ) {
  OrientationAKF f;
  f.setQ(3.0);
  EXPECT_EQ(f.processNoise(), 3.0 * Eigen::Matrix3d::Identity());
  Eigen::Matrix3d singular = Eigen::Matrix3d::Identity();
  singular(2, 2) = 0;
  f.reset(singular, Eigen::Matrix3d::Zero(), {0, 0, 1}, {0, 0, 0});
  EXPECT_EQ(f.processNoise(), Eigen::Matrix3d::Identity());
  f.processMain(Sample({0, 0, -1}, {0, 0, 1}, 1.0));
  f.processGyro({0, 0, 1}, 1.1);  // the bias cancels the rate
  EXPECT_TRUE(f.rotation().isIdentity(1e-15));
  // A regular matrix is taken over as given. The filter is no longer ready afterwards, so the next
  // sample has to set the rest pose again.
  f.reset(2.0 * Eigen::Matrix3d::Identity(), Eigen::Matrix3d::Zero(), {0, 0, 0}, {0, 0, 0});
  EXPECT_EQ(f.processNoise(), 2.0 * Eigen::Matrix3d::Identity());
  EXPECT_FALSE(f.isReady());
}

TEST(OrientationAKF, MagnetometerUpdateIsDefinedBeforeAnyGain) {
  OrientationAKF f;
  f.processMain(Sample({0, 0, -1}, {0, 0, 0}, 1.0));
  f.processMag({0.2, 1, 0.3}, 1.0);
  f.processMag({0.2, 1, 0.3}, 1.002);
  // Only finiteness is asked for; no particular heading is fixed here.
  EXPECT_TRUE(f.rotation().allFinite());
}

TEST(OrientationAKFPlus, GyroIntegrationAndAlignmentProduct) {
  OrientationAKFPlus f;
  EXPECT_TRUE(f.isReady());
  const Eigen::Vector3d w(0.2, -0.1, 0.4);
  f.processGyro(w * 5, 0.0);  // the first sample only stores rate and time
  EXPECT_TRUE(f.gyroRotation().coeffs().isApprox(Eigen::Quaterniond::Identity().coeffs()));
  f.processGyro(w, 0.002);  // mean of the two rates
  // The mean of 5w and w is 3w, hence three times the angle: about 0.00275 rad for 2 ms. From the
  // next step on both rates are w and the factor is 1.
  Eigen::Quaterniond expected(Eigen::AngleAxisd(3 * w.norm() * 0.002, -w.normalized()));
  EXPECT_TRUE(f.gyroRotation().isApprox(expected, 1e-12));
  for (int k = 2; k <= 100; ++k) {
    f.processGyro(w, k * 0.002);
    expected = Eigen::Quaterniond(Eigen::AngleAxisd(w.norm() * 0.002, -w.normalized())) * expected;
  }
  EXPECT_TRUE(f.gyroRotation().isApprox(expected, 1e-12));
  // The order matters: the gravity alignment acts first and the integrated gyro rotation after it.
  EXPECT_TRUE(f.rotation().isApprox((f.gyroRotation() * f.gravityAlignment()).toRotationMatrix(), 1e-15));
  f.setQ(100);  // ignored
  f.processGyro(w, 0.202);
  EXPECT_TRUE(f.rotation().allFinite());
}

TEST(OrientationAKFPlus, LevelReadingKeepsTheAlignmentAndATiltIsFollowedSlowly) {
  OrientationAKFPlus f;
  for (int k = 0; k < 200; ++k) f.processMain(Sample({0, 0, -1}, {0, 0, 0}, k * 0.002));
  EXPECT_TRUE(f.gravityAlignment().coeffs().isApprox(Eigen::Quaterniond::Identity().coeffs(), 1e-9));
  OrientationAKFPlus tilted;
  const Eigen::Vector3d g = Eigen::Vector3d(0.3, 0.1, -1).normalized();
  tilted.processMain(Sample(g, {0, 0, 0}, 0));
  // The first reading is taken over in full, so one sample is enough to match the tilt.
  EXPECT_TRUE((tilted.gravityAlignment() * Eigen::Vector3d(0, 0, -1)).isApprox(g, 1e-9));
}

TEST(GravityEstimator, WindowedMeanDirection) {
  vlm::Stabilizer::GravityEstimator e(4);
  EXPECT_TRUE(e.estimate({0, 0, -2}).isApprox(Eigen::Vector3d(0, 0, -1)));
  e.estimate({0, 0, -2});
  e.estimate({0, 0, -2});
  EXPECT_EQ(e.size(), 3u);
  // Fourth: the oldest drops, the newest three average.
  EXPECT_TRUE(e.estimate({3, 0, 0}).isApprox(Eigen::Vector3d(3, 0, -4).normalized(), 1e-12));
  EXPECT_EQ(e.size(), 3u);
  // The window now holds one (0, 0, -2) and two (3, 0, 0), which sum to (6, 0, -2). Readings enter
  // with their full length, so longer ones weigh more. A window of 4 settles at three held
  // readings.
  EXPECT_TRUE(e.estimate({3, 0, 0}).isApprox(Eigen::Vector3d(6, 0, -2).normalized(), 1e-12));
  vlm::Stabilizer::GravityEstimator zero;
  // A zero mean has no direction and comes back as zero instead of NaN from a division by its
  // length.
  EXPECT_EQ(zero.estimate({0, 0, 0}), Eigen::Vector3d::Zero());
  e.Reset();
  EXPECT_EQ(e.size(), 0u);
}

}  // namespace
