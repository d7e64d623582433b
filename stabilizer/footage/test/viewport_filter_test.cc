// The viewport filter: fed directions, their smoothing and the view at a time.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "lens/test/boundary_fixtures.h"
#include "stabilizer/footage/footage_viewport_filter.h"
#include "stabilizer/footage/test/footage_test_util.h"
#include "stabilizer/gyro/sequence_filters.h"

namespace {

using namespace footage_test;
using vlm::FootageViewportFilter_FIR;

// The cast is unchecked, so it holds only while create() answers kViewportFilter with a
// FootageViewportFilter_FIR; the tests need that type to read viewDirs_ and centerViewPort_.
std::shared_ptr<FootageViewportFilter_FIR> NewViewport() {
  return std::static_pointer_cast<FootageViewportFilter_FIR>(
      vlm::FootageFilterBase_FIR::create(vlm::Stabilizer::kViewportFilter));
}

// A camera turning about z with a seeded wobble, a sample every 25 ms.
void FeedWobble(vlm::FootageFilterBase_FIR& f, int n, uint32_t seed) {
  // The generator starts afresh from the seed on each call, so within one build the same arguments
  // feed the same samples.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int i = 0; i < n; ++i) {
    const Eigen::Quaterniond q = Turn(Eigen::Vector3d::UnitZ(), 0.01 * i) *
                                 Turn(Eigen::Vector3d(u(rng), u(rng), u(rng)), 0.05 * u(rng));
    f.feed(q, 0.025 * i, -1);
  }
}

// The numbers are compared exactly: the sample rate is 1 / 0.033 and the view angle is pi / 4. A
// camera that does not turn keeps its direction equal to the centre, so the view between the two
// samples is the identity.
TEST(ViewportFilter, DefaultsAndTheStillCamera) {
  auto f = NewViewport();
  EXPECT_EQ(f->centerViewPort_, Eigen::Vector3d(-1, 0, 0));
  EXPECT_EQ(f->minTimeStep_, 0.033);
  EXPECT_EQ(f->sampleRate_, 30.303030303030305);
  EXPECT_EQ(f->viewAngle_, 0.7853981633974483);
  f->feed(Eigen::Quaterniond::Identity(), 0, -1);
  f->feed(Eigen::Quaterniond::Identity(), 1, 20);
  ASSERT_EQ(f->viewDirs_.size(), 2u);
  EXPECT_EQ(f->viewDirs_[0], Eigen::Vector3d(-1, 0, 0));
  // The angle of -1 on the first feed adds no entry, so two feeds leave one angle, the converted
  // 20.
  EXPECT_EQ(f->feedAngles_, std::vector<double>({f->getStabilizeAngle(20)}));
  EXPECT_EQ(f->commit(), 0);
  Eigen::Quaterniond q;
  EXPECT_EQ(f->getSmoothedFootageOrient(0.5, q), 0);
  EXPECT_TRUE(SameRotation(q, Eigen::Quaterniond::Identity()));
}

// NaN compares false with every number, so a guard that only turned away steps <= 0 would let it
// in and fail here. Step and rate must change together: 0.025 gives exactly 40.
TEST(ViewportFilter, MinTimeStepTakesPositiveStepsOnly) {
  auto f = NewViewport();
  for (double bad : {0.0, -1.0, std::nan("")}) {
    f->setMinTimeStep(bad);
    EXPECT_EQ(f->minTimeStep_, 0.033);
    EXPECT_EQ(f->sampleRate_, 30.303030303030305);
  }
  f->setMinTimeStep(0.025);
  EXPECT_EQ(f->minTimeStep_, 0.025);
  EXPECT_EQ(f->sampleRate_, 40);
}

TEST(ViewportFilter, DirectionAtATime) {
  auto f = NewViewport();
  const double times[] = {0, 0.1, 0.2, 0.3, 0.4};
  for (int i = 0; i < 5; ++i) f->feed(Turn(Eigen::Vector3d::UnitZ(), 0.2 * i), times[i], -1);
  const auto& d = f->viewDirs_;
  Eigen::Vector3d mid;
  // 0.125 lies a quarter of the way from 0.1 to 0.2, hence the weight 0.25.
  vlm::slerp(d[1], d[2], mid, 0.25);
  const struct {
    double t;
    Eigen::Vector3d expected;
  } cases[] = {
      {-5, d[0]}, {0, d[0]},  {0.2, d[2]},  // on a middle sample: f = 0 on the next interval
      {0.125, mid}, {0.4, d[4]}, {9, d[4]}, {NAN, d[4]},
  };
  for (const auto& c : cases) {
    Eigen::Vector3d v;
    f->getViewPort(v, c.t);
    EXPECT_TRUE(v.isApprox(c.expected, 1e-14)) << c.t << ": " << v.transpose();
  }
  // One sample: that direction everywhere.
  auto one = NewViewport();
  one->feed(Turn(Eigen::Vector3d::UnitY(), 0.3), 1, -1);
  for (double t : {0.0, 1.0, 2.0}) {
    Eigen::Vector3d v;
    one->getViewPort(v, t);
    EXPECT_EQ(v, one->viewDirs_[0]);
  }
}

// A turn about the tilted axis (0, 1, 1) lifts the directions off the horizontal plane. With turns
// about z alone, the cases with and without pitch would expect the same view.
TEST(ViewportFilter, ViewFollowsTheDirectionWithOrWithoutPitch) {
  auto f = NewViewport();
  f->feed(Turn(Eigen::Vector3d(0, 1, 1), 0.6), 0, -1);
  f->feed(Turn(Eigen::Vector3d(0, 1, 1), 0.7), 1, -1);
  const struct {
    vlm::Stabilizer::STABTYPE type;
    int withPitch;
  } cases[] = {
      {vlm::Stabilizer::kFullDirectional, 1},
      {vlm::Stabilizer::kFreeFootage, 1},
      {vlm::Stabilizer::kZDirectional, 0},
      {vlm::Stabilizer::kBulletTimeZDirectional, 0},
  };
  // The type takes effect when the view is asked for, so one pair of fed directions serves all
  // four cases without a commit or a new feed.
  for (const auto& c : cases) {
    f->stabType_ = c.type;
    Eigen::Vector3d d;
    f->getViewPort(d, 0.4);
    Eigen::Quaterniond q;
    EXPECT_EQ(f->getSmoothedFootageOrient(0.4, q), 0);
    EXPECT_TRUE(SameRotation(q, Eigen::Quaterniond(vlm::lookAtCentrVec(d, c.withPitch))));
    // The view's x axis looks against the direction (only its heading without pitch).
    const Eigen::Vector3d x = q * Eigen::Vector3d::UnitX();
    // The default centre is (-1, 0, 0), so an unturned camera has that direction while the x axis
    // of its identity view is (1, 0, 0); this is where the minus sign comes from.
    Eigen::Vector3d target = -d.normalized();
    if (!c.withPitch) target = Eigen::Vector3d(target.x(), target.y(), 0).normalized();
    EXPECT_TRUE(x.isApprox(target, 1e-12)) << c.type;
  }
}

TEST(ViewportFilter, StillAndNoDirectionAnswerTheIdentity) {
  auto f = NewViewport();
  // q starts as a turn of 1 rad, so finding the identity afterwards proves that the call wrote it
  // even though it returned -1.
  Eigen::Quaterniond q = Turn(Eigen::Vector3d::UnitX(), 1);
  // Nothing fed.
  EXPECT_EQ(f->getSmoothedFootageOrient(0, q), -1);
  EXPECT_EQ(q.coeffs(), Eigen::Quaterniond::Identity().coeffs());
  f->stabType_ = vlm::Stabilizer::kStill;
  q = Turn(Eigen::Vector3d::UnitX(), 1);
  // A still view needs no directions, so the call succeeds with nothing fed.
  EXPECT_EQ(f->getSmoothedFootageOrient(0, q), 0);
  EXPECT_EQ(q.coeffs(), Eigen::Quaterniond::Identity().coeffs());
  // A new centre drops the directions but not the times.
  f->stabType_ = vlm::Stabilizer::kZDirectional;
  FeedWobble(*f, 4, 1);
  f->setCenterViewPort(Eigen::Vector3d(0, 1, 0));
  EXPECT_TRUE(f->viewDirs_.empty());
  EXPECT_EQ(f->feedTimes_.size(), 4u);
  // 0.01 lies inside the four times that remain (0 to 0.075), but there is no direction left to
  // look up, so the call fails.
  EXPECT_EQ(f->getSmoothedFootageOrient(0.01, q), -1);
  EXPECT_EQ(q.coeffs(), Eigen::Quaterniond::Identity().coeffs());
  // Directions fed after it, fewer than the times: only pairs that exist are read.
  f->feed(Eigen::Quaterniond::Identity(), 0.1, -1);
  EXPECT_EQ(f->getSmoothedFootageOrient(0.2, q), 0);
  f->clear();
  EXPECT_TRUE(f->viewDirs_.empty() && f->feedTimes_.empty());
}

TEST(ViewportFilter, TheCentreIsTurnedBackByTheViewRotation) {
  auto f = NewViewport();
  // The rotation has to be set before the centre, because setCenterViewPort applies its inverse
  // right away: (1, 0, 0) turned by -90 degrees about z is (0, -1, 0).
  f->viewRotation_ = Turn(Eigen::Vector3d::UnitZ(), M_PI / 2);
  f->setCenterViewPort(Eigen::Vector3d(1, 0, 0));
  EXPECT_TRUE(f->centerViewPort_.isApprox(Eigen::Vector3d(0, -1, 0), 1e-15));
  f->feed(Turn(Eigen::Vector3d::UnitZ(), 0.5), 0, -1);
  EXPECT_TRUE(f->viewDirs_[0].isApprox(Turn(Eigen::Vector3d::UnitZ(), -0.5) * f->centerViewPort_));
}

// The bullet-time rows expect 5 degrees and one pass under either threshold. The other two start
// from 95% of the threshold: 0.1 rad is 5.73 degrees, which gives 5.4 and is raised to 10.
TEST(ViewportFilter, CommitSmoothsOnTheSphereByType) {
  const struct {
    vlm::Stabilizer::STABTYPE type;
    double minThreshold;  // the boundary's, before its 95%
    double degrees;
    int passes;
  } cases[] = {
      {vlm::Stabilizer::kBulletTime, 1.3962634015954636, 5, 1},
      {vlm::Stabilizer::kBulletTime_Offline, 0.1, 5, 1},
      {vlm::Stabilizer::kBulletTimeZDirectional, 1.3962634015954636, 5, 1},
      {vlm::Stabilizer::kZDirectional, 1.3962634015954636, 76, 450},  // 0.95 x 80 degrees
      {vlm::Stabilizer::kFullDirectional, 0.1, 10, 450},              // 5.4 degrees -> 10
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto f = NewViewport();
    f->stabType_ = c.type;
    f->projectBoundry_->minRotateThreshold = c.minThreshold;
    FeedWobble(*f, 80, 7);
    // Copied before the commit, which overwrites viewDirs_ with the smoothed directions.
    vlm::Vector3dVector expected = f->viewDirs_;
    vlm::SpherePositionFilter(expected, c.degrees, c.passes);
    EXPECT_EQ(f->commit(), 0);
    ASSERT_EQ(f->viewDirs_.size(), expected.size());
    // Exact equality holds because both sides come from the same function run on the same input.
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(f->viewDirs_[i], expected[i]) << i;
  }
}

}  // namespace
