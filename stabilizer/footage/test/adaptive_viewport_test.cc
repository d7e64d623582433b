// The adaptive viewport: statuses, a still camera, re-aiming.
#include <gtest/gtest.h>

#include <cmath>

#include "stabilizer/footage/adaptive_viewport_filter.h"
#include "stabilizer/footage/test/footage_test_util.h"
#include "stabilizer/gyro/sequence_filters.h"

namespace {

using footage_test::SameRotation;
using footage_test::Turn;
using vlm::AdaptiveViewPortFilter;
const Eigen::Vector3d Z = Eigen::Vector3d::UnitZ();

// A steady turn of 0.01 rad per sample, 0.1 s apart: 50 samples end at 4.9 s, turned by 0.49 rad.
void FeedTurning(AdaptiveViewPortFilter& f, int n) {
  for (int i = 0; i < n; ++i) f.feed(Turn(Z, 0.01 * i), 0.1 * i, 0);
}

TEST(AdaptiveViewport, StatusesOfTheQueries) {
  AdaptiveViewPortFilter f;
  Eigen::Quaterniond q;
  EXPECT_EQ(f.commit(), -1);
  // With no pairs the query still writes its output, setting it to the identity alongside status
  // 2.
  EXPECT_EQ(f.getSmoothedFootageOrient(0, q), 2);
  EXPECT_EQ(q.coeffs(), Eigen::Quaterniond::Identity().coeffs());

  FeedTurning(f, 1);
  ASSERT_EQ(f.commit(), 0);
  // A lone pair leaves nothing to interpolate, so it answers for a time far from its own with a
  // status of its own, 6.
  EXPECT_EQ(f.getSmoothedFootageOrient(5, q), 6);
  EXPECT_TRUE(SameRotation(q, AdaptiveViewPortFilter::ViewOf(f.anglePairs_[0])));

  f.clear();
  FeedTurning(f, 50);
  // Fed but not committed: nothing to answer, and re-aiming changes nothing.
  f.ResetEulerAngle(1.0, 0.3, 0.4);
  EXPECT_TRUE(f.anglePairs_.empty());
  EXPECT_EQ(f.getSmoothedFootageOrient(1.0, q), 2);
  ASSERT_EQ(f.commit(), 0);
  ASSERT_EQ(f.anglePairs_.size(), 50u);
  const auto V = [&](size_t i) { return AdaptiveViewPortFilter::ViewOf(f.anglePairs_[i]); };
  // Times outside the track are held at the nearest end, and the status tells which: 5 before the
  // first sample, 3 from the last one on.
  EXPECT_EQ(f.getSmoothedFootageOrient(-1, q), 5);
  EXPECT_TRUE(SameRotation(q, V(0)));
  EXPECT_EQ(f.getSmoothedFootageOrient(4.9, q), 3);  // the last sample time
  EXPECT_TRUE(SameRotation(q, V(49)));
  EXPECT_EQ(f.getSmoothedFootageOrient(100, q), 3);
  EXPECT_EQ(f.getSmoothedFootageOrient(4.9 - 1e-9, q), 0);
  // Samples 48 and 49 are 0.1 s apart, so 1e-9 s before the last is the fraction 1 - 1e-9 / 0.1 =
  // 1 - 1e-8.
  EXPECT_TRUE(SameRotation(q, V(48).slerp(1 - 1e-8, V(49)), 1e-12));
  EXPECT_EQ(f.getSmoothedFootageOrient(0.25, q), 0);
  EXPECT_TRUE(SameRotation(q, V(2).slerp(0.5, V(3)), 1e-12));

  f.feed(Turn(Z, 1), 5.0, 0);  // fed after the commit: no pair yet, the last pair answers
  EXPECT_EQ(f.getSmoothedFootageOrient(5.0, q), 3);
  f.clear();
  EXPECT_EQ(f.getSmoothedFootageOrient(1, q), 2);
}

TEST(AdaptiveViewport, AStillCameraLooksLevelAlongMinusX) {
  AdaptiveViewPortFilter f;
  for (int i = 0; i < 40; ++i) f.feed(Eigen::Quaterniond::Identity(), 0.1 * i, 0);
  ASSERT_EQ(f.commit(), 0);
  const Eigen::Matrix3d M =
      vlm::lookAt(Eigen::Vector3d(-1, 0, 0), Eigen::Vector3d::Zero(), Z);
  const auto first = vlm::FootageFilterBase_FIR::PitchYawOf(M);
  Eigen::Quaterniond q0, q;
  f.getSmoothedFootageOrient(0, q0);
  // The expected view goes through pitch and yaw and back, since a pair stores just these two
  // angles.
  EXPECT_TRUE(SameRotation(q0, AdaptiveViewPortFilter::ViewOf({first.first, first.second})));
  for (const auto& p : f.anglePairs_) EXPECT_TRUE(p.isApprox(f.anglePairs_[0], 1e-12));
  // The times run from before the first sample to past the last at 3.9 s, so held and interpolated
  // answers must all agree.
  for (double t = -1; t < 5; t += 0.37) {
    f.getSmoothedFootageOrient(t, q);
    EXPECT_TRUE(SameRotation(q, q0, 1e-12)) << t;
  }
}

TEST(AdaptiveViewport, ReAimingAtAndBetweenSamples) {
  AdaptiveViewPortFilter f;
  FeedTurning(f, 60);
  ASSERT_EQ(f.commit(), 0);
  f.ResetEulerAngle(0.0, 0.0, 0.0);
  EXPECT_EQ(f.anglePairs_[0], Eigen::Vector2d(0, 0));
  for (size_t i = 1; i < 60; ++i) {
    // Re-aiming sample k to view B gives sample i the view S_i * conj(S_k) * B, with S the
    // smoothed orientations. Here k is 0 and zero angles make B the identity, so it drops out.
    const Eigen::Quaterniond rel = f.smoothOrients_[i] * f.smoothOrients_[0].conjugate();
    EXPECT_TRUE(SameRotation(AdaptiveViewPortFilter::ViewOf(f.anglePairs_[i]), rel, 1e-9)) << i;
  }
  // Between samples 20 and 21: sample 20 is re-aimed, the rest follow the smoothed motion.
  f.ResetEulerAngle(2.05, 0.2, -0.4);
  EXPECT_EQ(f.anglePairs_[20], Eigen::Vector2d(0.2, -0.4));
  const Eigen::Quaterniond B = AdaptiveViewPortFilter::ViewOf({0.2, -0.4});
  // Both ends and both neighbours of sample 20 are checked, because the change has to spread
  // backwards in time as well as forwards.
  for (size_t i : {0u, 19u, 21u, 59u}) {
    const Eigen::Quaterniond expect = f.smoothOrients_[i] * f.smoothOrients_[20].conjugate() * B;
    EXPECT_TRUE(SameRotation(AdaptiveViewPortFilter::ViewOf(f.anglePairs_[i]), expect, 1e-9)) << i;
  }
  // Before the first sample: the first is re-aimed.
  f.ResetEulerAngle(-3, 0.1, 0.1);
  EXPECT_EQ(f.anglePairs_[0], Eigen::Vector2d(0.1, 0.1));
  // A new commit starts again from the level forward view.
  const Eigen::Vector2d before = f.anglePairs_[0];
  ASSERT_EQ(f.commit(), 0);
  // The pairs are computed afresh by each commit, so an aim set with ResetEulerAngle has to be
  // applied again afterwards.
  EXPECT_FALSE(f.anglePairs_[0].isApprox(before));
}

}  // namespace
