// The shared machinery of the footage filters: roll, boundary constraint, sequence filtering,
// Euler angles, the factory and the boundary dump.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "lens/test/boundary_fixtures.h"
#include "stabilizer/footage/adaptive_viewport_filter.h"
#include "stabilizer/footage/footage_filter_auto_fov.h"
#include "stabilizer/footage/footage_viewport_filter.h"
#include "stabilizer/footage/spline_smooth_filter.h"
#include "stabilizer/footage/test/footage_test_util.h"
#include "vlm_test/test_support.h"

namespace {

using namespace footage_test;
using vlm::QuaternionVector;

// A filter whose smoothed view is whatever the test sets.
class FixedViewFilter : public vlm::FootageFilterBase_FIR {
 public:
  // The time is ignored and the status is handed back beside the view, so a test can set a failure
  // code and a usable view together.
  int getSmoothedFootageOrient(double, Eigen::Quaterniond& q) const override {
    q = view;
    return status;
  }
  void setMinTimeStep(double) override {}
  void setCenterViewPort(const Eigen::Vector3d&) override {}
  // The key is dropped and feedAngles_ stays empty. Only the two lists that the reset test
  // inspects are filled.
  void feed(const Eigen::Quaterniond& q, double t, double) override {
    feedOrients_.push_back(q);
    feedTimes_.push_back(t);
  }
  int commit() override { return 0; }

  Eigen::Quaterniond view = Eigen::Quaterniond::Identity();
  int status = 0;
};

// In radians, from 0 to pi. A quaternion and its negative count as the same rotation, which a
// comparison of coefficients would not accept.
double Angle(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
  return a.angularDistance(b);
}

// Out when the view is further than `limit` from the reference (camera = conj(reference)).
vlm::FilterInterf::OutOfBoundaryTest ConeTest(double limit, int* calls = nullptr) {
  // The filter hands over the conjugate of its reference, so conjugating again gives the reference
  // back. The counter is held as a plain pointer and must outlive each call of the returned test.
  return [limit, calls](const Eigen::Quaterniond& camera, Eigen::Quaterniond& view, double) {
    if (calls) ++*calls;
    return Angle(camera.conjugate(), view) > limit;
  };
}

TEST(FilterInterf, ConstructionSwitchesTheBoundaryToItsHalfTurnCentre) {
  FixedViewFilter f;
  ASSERT_TRUE(f.projectBoundry_);
  EXPECT_EQ(f.projectBoundry_->viewFlag, 0);
  EXPECT_TRUE(f.projectBoundry_->viewReference.isApprox(
      f.projectBoundry_->centerRotation * Eigen::Quaterniond(0, 0, 0, 1)));
  EXPECT_EQ(f.poseDetector_.layAngle, 0.17453292519943295);
  EXPECT_EQ(f.stabType_, vlm::Stabilizer::kFreeFootage);
  // A turn of 3 rad is close to the largest possible, yet the default test still reports it as
  // inside. A new filter therefore constrains nothing until a test is installed.
  Eigen::Quaterniond q = Turn(Eigen::Vector3d::UnitX(), 3);
  EXPECT_FALSE(f.outOfBoundary_(q, q, 0));
  // Nothing to test the rolling shutter with yet.
  EXPECT_FALSE(f.setOutBoundaryWithRSFunction());
}

TEST(FilterInterf, TheRollingShutterTestIsTheBoundarysOwn) {
  FixedViewFilter f;
  f.projectBoundry_ = lens_test::StereoBoundary(90);
  f.cameraOrientAt_ = [](double t) { return Turn(Eigen::Vector3d(0, 1, 1), 0.2 * t); };
  f.sweepTime_ = 0.03;
  ASSERT_TRUE(f.setOutBoundaryWithRSFunction());
  const Eigen::Quaterniond camera = Eigen::Quaterniond::Identity();
  int out = 0;
  for (double angle : {0.0, 0.3, 0.8, 1.5, 2.5}) {
    Eigen::Quaterniond view = Turn(Eigen::Vector3d::UnitY(), angle);
    // The expected answer uses 0.03 and the vertical sweep as literals, while the installed test
    // has to take them from the filter: the time set above and the default mode.
    const bool expected = f.projectBoundry_->checkIfOutOfBoundry(
        camera, view, 0.5, 0.03, vlm::kSweepVertical, f.cameraOrientAt_);
    EXPECT_EQ(f.outOfBoundary_(camera, view, 0.5), expected) << angle;
    out += expected;
  }
  // Both answers have to occur among the five angles. If all were in or all were out, a test with
  // a constant result would pass as well.
  EXPECT_GT(out, 0);
  EXPECT_LT(out, 5);
  f.projectBoundry_.reset();
  EXPECT_FALSE(f.setOutBoundaryWithRSFunction());
  // Without a boundary the installer refuses, but the direct check answers "out", so a missing
  // boundary is never taken for a view that fits.
  EXPECT_TRUE(f.checkIfOutOfBoundry(0, 0.03, vlm::kSweepVertical, f.cameraOrientAt_));
}

TEST(FilterInterf, ResetRestoresTheTuningAndTheFirLevelClears) {
  FixedViewFilter f;
  f.paramAxisA_ = Eigen::Vector3d(1, 2, 3);
  f.paramAngle_ = 2;
  f.paramCount_ = 3;
  f.paramAxisB_ = Eigen::Vector3d(4, 5, 6);
  f.paramFlagB_ = false;
  f.paramIntA_ = 9;
  f.paramFlagA_ = true;
  f.paramValueA_ = 7;  // not a reset field
  f.sweepTime_ = 0.5;
  // One fed sample and two smoothed entries give the FIR level something to clear. The angle table
  // is not sample data and must still have its six entries afterwards.
  f.feed(Eigen::Quaterniond::Identity(), 0, -1);
  f.smoothOrients_.resize(2);
  f.resetParameters();
  EXPECT_EQ(f.paramAxisA_, Eigen::Vector3d(0, 0, 1));
  EXPECT_EQ(f.paramAngle_, 0.374606593415912);
  EXPECT_EQ(f.paramCount_, 30);
  EXPECT_EQ(f.paramAxisB_, Eigen::Vector3d(0, 0, 1));
  EXPECT_TRUE(f.paramFlagB_);
  EXPECT_EQ(f.paramIntA_, 0);
  EXPECT_FALSE(f.paramFlagA_);
  EXPECT_EQ(f.paramValueA_, 7);
  EXPECT_EQ(f.sweepTime_, 0.5);
  EXPECT_TRUE(f.feedTimes_.empty() && f.feedOrients_.empty() && f.smoothOrients_.empty());
  EXPECT_EQ(f.stabilizeAngles_.size(), 6u);
}

TEST(FootageFilterBase, StabiliseAngleOfAKey) {
  FixedViewFilter f;
  const struct {
    double key, angle;
  } cases[] = {
      {-1, 1.57},
      {11.999, 1.57},
      {12, 0.20943951023931953},   // index 5
      {20, 0.05235987755982988},   // index 3
      {31.4, 0.008726646259971648},  // (33.4 - 31.4) * 0.25 + 0.5 = 1: index 1
      {31.41, 0.004363323129985824},
      {40, 0.004363323129985824},  // a negative index is raised to 0
      {1e300, 0.004363323129985824},
      {INFINITY, 0.004363323129985824},
      {NAN, 1.57},
  };
  // From key 12 on, the index is (33.4 - key) * 0.25 + 0.5, cut to an integer. Key 12 gives 5.85
  // and so 5, key 20 gives 3.85 and so 3, and 31.41 gives 0.9975 and so 0. Keys below 12 and NaN
  // get the wide 1.57.
  for (const auto& c : cases) EXPECT_EQ(f.getStabilizeAngle(c.key), c.angle) << c.key;
}

TEST(FilterInterf, RollOfARunFromTheCameraPose) {
  const std::string offset = lens_test::OneLensOffset();
  vlm::CameraPoseDetector reference;
  // Must equal the threshold a new filter gives its own detector, or the two could disagree about
  // the pose.
  reference.setLayStatusThreshold(0.17453292519943295);
  ASSERT_TRUE(reference.setOffset(offset));
  // Indexed by the pose number. Poses 1 to 3 stand for that many quarter turns, and poses 4 and 5
  // give no roll.
  const double rollOfPose[] = {0, M_PI / 2, M_PI, 3 * M_PI / 2, 0, 0};
  bool seen[6] = {};
  for (int ax = 0; ax < 4; ++ax) {
    for (int ay = 0; ay < 4; ++ay) {
      for (int az = 0; az < 4; ++az) {
        // Quarter turns about all three axes make 64 orientations. The extra 0.05 rad keeps them
        // off the exact axes and is well below the threshold of about 0.175.
        const Eigen::Quaterniond q = Turn(Eigen::Vector3d::UnitZ(), az * M_PI / 2) *
                                     Turn(Eigen::Vector3d::UnitY(), ay * M_PI / 2) *
                                     Turn(Eigen::Vector3d::UnitX(), ax * M_PI / 2 + 0.05);
        // A new copy for each orientation, so nothing calcPose may keep from an earlier call can
        // affect this one.
        vlm::CameraPoseDetector fresh = reference;
        // The detector takes the inverse of the orientation that the filter is fed. Without the
        // conjugate the table would be checked against another pose.
        const int pose = fresh.calcPose(q.conjugate());
        ASSERT_GE(pose, 0);
        seen[pose] = true;
        FixedViewFilter f;
        ASSERT_TRUE(f.setOffsetString(offset, true));
        const QuaternionVector run = {q, q, q};
        EXPECT_NEAR(f.CalcRoll(run), rollOfPose[pose], 1e-15) << "pose " << pose;
        f.rollFromPose_ = false;
        // With the switch off the pose no longer matters, and the roll is exactly 0 for all
        // orientations.
        EXPECT_EQ(f.CalcRoll(run), 0);
      }
    }
  }
  // Each pose must have turned up at least once, otherwise part of the table above would go
  // untested.
  for (int pose = 0; pose < 6; ++pose) EXPECT_TRUE(seen[pose]) << pose;

  // The boundary's offset rotate adds its quarter turns (1 to 3 only).
  const double added[] = {0, M_PI / 2, M_PI, 3 * M_PI / 2, 0};
  // Runs one past the valid range on both sides. Three turns add 3 * pi / 2, while 0 and 4 add
  // nothing, so 4 is ignored and not treated as a full turn.
  for (int turns = 0; turns <= 4; ++turns) {
    FixedViewFilter f;
    ASSERT_TRUE(f.setOffsetString(offset, true));
    f.projectBoundry_->offsetRotate = turns;
    const QuaternionVector run = {Eigen::Quaterniond::Identity()};
    vlm::CameraPoseDetector fresh = reference;
    const double base = rollOfPose[fresh.calcPose(Eigen::Quaterniond::Identity())];
    // The offset is already set but has no effect until applyOffsetRotate_ is switched on.
    EXPECT_NEAR(f.CalcRoll(run), base, 1e-15);
    f.applyOffsetRotate_ = true;
    EXPECT_NEAR(f.CalcRoll(run), base + added[turns], 1e-15) << turns;
  }
}

TEST(FilterInterf, RollCorrectionForTheRenderedAspect) {
  const double q = M_PI / 2;
  const struct {
    int srcW, srcH, dstW, dstH;
    bool mountTurned;  // lens mounted a quarter turn about y
    double roll, expected;
  } cases[] = {
      {1000, 1000, 640, 480, false, 0.7, 0.7},  // a square source is never corrected
      {1000, 1000, 480, 640, true, 0.0, 0.0},
      {1200, 1000, 640, 480, false, 0.0, 0.0},
      {1200, 1000, 640, 480, false, q, q + q},
      {1200, 1000, 640, 480, false, M_PI / 4 + 0.01, M_PI / 4 + 0.01 + q},
      {1200, 1000, 640, 480, false, 0.7, 0.7},  // |sin 0.7| = 0.644
      {1200, 1000, 640, 480, false, M_PI, M_PI},
      {1200, 1000, 480, 640, false, q, q + q},  // a turn about z leaves the x roll alone
      {1200, 1000, 480, 640, true, 0.0, q},     // ... unless the lens looks along x
      {1200, 1000, 480, 640, true, q, q},
      {1200, 1000, 480, 640, true, 1.0, 1.0},
      {1200, 1000, 480, 640, true, 0.7, 0.7 + q},
  };
  // The choice flips at 45 degrees. Without a turned mount, pi / 4 + 0.01 = 0.795 gains a quarter
  // turn and 0.7 does not. With the lens turned about y the sides swap, so 0.7 gains one and 1.0
  // does not.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.srcW) + "x" + std::to_string(c.srcH) + " -> " +
                 std::to_string(c.dstW) + "x" + std::to_string(c.dstH) + ", roll " +
                 std::to_string(c.roll));
    lens_test::LensText lens;
    // The centre of a pixel grid counted from 0: a width of 1200 gives 599.5.
    lens.cx = (c.srcW - 1) / 2.0;
    lens.cy = (c.srcH - 1) / 2.0;
    FixedViewFilter f;
    f.projectBoundry_ = lens_test::StereoBoundary(100, 1, c.dstW, c.dstH,
                                                  lens_test::OneLensOffset(lens, c.srcW, c.srcH));
    // The cases are about aspect ratios, so a fixture that reported other sizes would make the
    // expectations below meaningless.
    ASSERT_EQ(f.projectBoundry_->GetSourceResolution(), Eigen::Vector2d(c.srcW, c.srcH));
    ASSERT_EQ(f.projectBoundry_->GetDestinateResolution(), Eigen::Vector2d(c.dstW, c.dstH));
    const Eigen::Quaterniond mount = c.mountTurned ? Turn(Eigen::Vector3d::UnitY(), q)
                                                   : Eigen::Quaterniond::Identity();
    // Both members describe the same mounting, one exact and one rounded, and have to change
    // together.
    f.projectBoundry_->lensRotation = mount;
    f.projectBoundry_->mountRotation = vlm::RoundedRotation(mount);
    EXPECT_NEAR(f.correctRollWithRenderParams(c.roll), c.expected, 1e-12);
    f.rollFromPose_ = false;
    f.rollWithRenderParams_ = true;
    // With the pose switched off the roll starts at 0, so CalcRoll must return exactly the
    // correction of 0. The tolerance of 0 demands equal doubles.
    EXPECT_NEAR(f.CalcRoll({Eigen::Quaterniond::Identity()}), f.correctRollWithRenderParams(0),
                0);
  }
}

TEST(FilterInterf, BoundaryConstraintBisectsTowardsTheReference) {
  const Eigen::Quaterniond ref = Turn(Eigen::Vector3d(1, 2, 0), 0.4);
  const Eigen::Quaterniond start = ref * Turn(Eigen::Vector3d(0, 1, 1), 1.0);
  FixedViewFilter f;
  {
    // The default test lets everything in: seven halvings of hi from 1.
    Eigen::Quaterniond view = start;
    EXPECT_TRUE(f.boundaryConstrainOrientWithRS(ref, view, 0));
    // The search runs from fraction 0, the start, to 1, the reference, and returns the upper end.
    // Each "in" halves that end, so seven leave 1 / 128. Even a start that is already inside is
    // therefore moved slightly.
    EXPECT_TRUE(view.isApprox(start.slerp(1.0 / 128, ref), 1e-15));
  }
  {
    // In within 0.3 rad of ref: the crossing lies at fraction 0.7 of the way.
    int calls = 0;
    // The counter lives in this block only. The next block installs another test before the filter
    // is used again, so the stored pointer is not followed after that.
    f.outOfBoundary_ = ConeTest(0.3, &calls);
    Eigen::Quaterniond view = start;
    // Fractions 0.5, 0.625, 0.6875 and 0.6953125 are out, and 0.75, 0.71875 and 0.703125 are in.
    // The search returns 0.703125, which leaves 0.296875 rad to the reference.
    EXPECT_TRUE(f.boundaryConstrainOrientWithRS(ref, view, 0));
    EXPECT_EQ(calls, 7);
    const double angle = Angle(view, ref);
    EXPECT_LE(angle, 0.3 + 1e-12);
    // Seven halvings of a 1 rad arc leave a gap of 1 / 128 rad, so the result stays that close to
    // the limit without crossing it.
    EXPECT_GT(angle, 0.3 - 1.0 / 128);
  }
  {
    // Even the reference is out: the view comes back unchanged.
    f.outOfBoundary_ = [](const Eigen::Quaterniond&, Eigen::Quaterniond&, double) { return true; };
    Eigen::Quaterniond view = start;
    // No midpoint was ever in, so the upper end never left 1 and there is no tested view to
    // return.
    EXPECT_FALSE(f.boundaryConstrainOrientWithRS(ref, view, 0));
    EXPECT_EQ(view.coeffs(), start.coeffs());
  }
  {
    // The second form moves towards its target and still tests against conj(ref).
    const Eigen::Quaterniond target = ref * Turn(Eigen::Vector3d::UnitX(), 0.1);
    f.outOfBoundary_ = ConeTest(0.5);
    Eigen::Quaterniond out = start;
    // The last argument is both the start of the arc and the result, so it has to be set before
    // the call.
    EXPECT_TRUE(f.boundaryConstrainOrientWithRS(ref, target, 0, out));
    EXPECT_LE(Angle(out, ref), 0.5 + 1e-12);
    // The two part angles add up to the whole only if the result lies on the shortest arc between
    // start and target. The 1e-9 allows for rounding.
    EXPECT_LT(Angle(out, start) + Angle(out, target), Angle(start, target) + 1e-9);  // on the arc
    f.outOfBoundary_ = ConeTest(0.01);  // the target itself is out
    out = start;
    EXPECT_FALSE(f.boundaryConstrainOrientWithRS(ref, target, 0, out));
    EXPECT_EQ(out.coeffs(), start.coeffs());
  }
}

// Random axes with angles from 0 up to the amplitude, repeatable through the seed. C++ does not
// fix the order in which the three axis arguments are drawn, so tests should rely on bounds and
// not on particular samples.
QuaternionVector Shaky(int n, double amplitude, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  QuaternionVector q;
  for (int i = 0; i < n; ++i) {
    q.push_back(Turn(Eigen::Vector3d(u(rng), u(rng), u(rng)), amplitude * std::abs(u(rng))));
  }
  return q;
}

TEST(FootageFilterBase, FilterWithRSConstrainsAndResmoothsAroundEachOutlier) {
  const int n = 60;
  const QuaternionVector refs(n, Eigen::Quaterniond::Identity());
  std::vector<double> times(n);
  for (int i = 0; i < n; ++i) times[i] = 0.025 * i;
  const QuaternionVector input = Shaky(n, 0.6, 5);
  FixedViewFilter f;
  {
    QuaternionVector out = input;
    // Samples that pass the test must come back bit for bit. The constraint would shift even an
    // inside view by 1 / 128 of the way, so it may only run on samples that fail.
    EXPECT_TRUE(f.FilterWithRS(refs, times, out));
    for (int i = 0; i < n; ++i) EXPECT_EQ(out[i].coeffs(), input[i].coeffs());
  }
  f.outOfBoundary_ = ConeTest(0.3);
  {
    QuaternionVector out = input;
    EXPECT_TRUE(f.FilterWithRS(refs, times, out));
    int changed = 0;
    for (int i = 0; i < n; ++i) {
      // The references are identities, so this is the sample's own rotation angle. The bound must
      // also hold for neighbours that were smoothed again after an outlier was pulled in.
      EXPECT_LE(Angle(out[i], refs[i]), 0.3 + 1e-12) << i;
      changed += out[i].coeffs() != input[i].coeffs();
    }
    // Guards the input: without a single outlier the loop above would pass with nothing done.
    EXPECT_GT(changed, 0);
  }
  {
    // Two samples: no interior position, so only the failing one moves.
    QuaternionVector out = {Turn(Eigen::Vector3d::UnitX(), 0.5), Turn(Eigen::Vector3d::UnitY(), 0.1)};
    const QuaternionVector before = out;
    // The first sample is 0.5 rad out and fails the 0.3 limit, while the second, at 0.1, passes
    // and must stay untouched.
    EXPECT_TRUE(f.FilterWithRS(QuaternionVector(2, Eigen::Quaterniond::Identity()), {0, 1}, out));
    EXPECT_LE(Angle(out[0], Eigen::Quaterniond::Identity()), 0.3 + 1e-12);
    EXPECT_EQ(out[1].coeffs(), before[1].coeffs());
  }
  {
    // A constraint that cannot succeed is reported and leaves the orientation as it was.
    f.outOfBoundary_ = [](const Eigen::Quaterniond&, Eigen::Quaterniond&, double) { return true; };
    QuaternionVector out = input;
    EXPECT_FALSE(f.FilterWithRS(refs, times, out));
    for (int i = 0; i < n; ++i) EXPECT_EQ(out[i].coeffs(), input[i].coeffs());
  }
  {
    // Reference or time lists shorter than the sequence: nothing is touched.
    f.outOfBoundary_ = ConeTest(0.3);
    QuaternionVector out = input;
    EXPECT_FALSE(f.FilterWithRS(QuaternionVector(n - 1), times, out));
    EXPECT_FALSE(f.FilterWithRS(refs, std::vector<double>(3), out));
    // The form with targets has a third list that can be too short, and here it alone is wrong.
    EXPECT_FALSE(f.FilterWithRS(refs, QuaternionVector(1), times, out));
    for (int i = 0; i < n; ++i) EXPECT_EQ(out[i].coeffs(), input[i].coeffs());
  }
  {
    // The second form pulls towards the targets.
    QuaternionVector out = input;
    // The targets lie 0.1 rad from the references, inside the 0.3 cone, so a pull towards them can
    // always succeed.
    const QuaternionVector targets(n, Turn(Eigen::Vector3d::UnitZ(), 0.1));
    EXPECT_TRUE(f.FilterWithRS(refs, targets, times, out));
    for (int i = 0; i < n; ++i) EXPECT_LE(Angle(out[i], refs[i]), 0.3 + 1e-12) << i;
  }
}

TEST(FootageFilterBase, EulerAnglesOfTheView) {
  const struct {
    Eigen::Quaterniond view;
    double pitch, yaw;
  } cases[] = {
      {Eigen::Quaterniond::Identity(), 0, 0},
      {Turn(Eigen::Vector3d::UnitX(), M_PI), M_PI, M_PI},
      {Turn(Eigen::Vector3d::UnitZ(), 0.4), 0, 0.4},
      {Turn(Eigen::Vector3d::UnitY(), 0.3), 0.3, 0},
      {Turn(Eigen::Vector3d::UnitZ(), 0.5) * Turn(Eigen::Vector3d::UnitY(), -0.2), -0.2, 0.5},
  };
  FixedViewFilter f;
  f.status = 7;
  // The pair holds the turn about y first and the turn about z second. A half turn about x is the
  // same rotation as half turns about y and then z, which is why that case expects pi twice. The
  // status of 7 must come through while the angles are still filled in.
  for (const auto& c : cases) {
    f.view = c.view;
    std::pair<double, double> angles;
    EXPECT_EQ(f.getEulerAngle(1.0, angles), 7);
    EXPECT_NEAR(angles.first, c.pitch, 1e-12);
    EXPECT_NEAR(angles.second, c.yaw, 1e-12);
  }
}

TEST(FootageFilterBase, TheFactoryMakesEveryFilterKind) {
  const struct {
    int type;
    bool made;
    vlm::Stabilizer::STABTYPE stab;
  } cases[] = {
      {0, true, vlm::Stabilizer::kFullDirectional},
      {1, true, vlm::Stabilizer::kFreeFootage},
      {2, true, vlm::Stabilizer::kFreeFootage},
      {3, true, vlm::Stabilizer::kFreeFootage},
      {4, true, vlm::Stabilizer::kFreeFootage},
      {5, false, {}},
      {-1, false, {}},
  };
  for (const auto& c : cases) {
    // The cast lets numbers without a filter kind reach the factory, which must answer them with
    // null.
    auto f = vlm::FootageFilterBase_FIR::create(static_cast<vlm::Stabilizer::FootageFilterType>(c.type));
    ASSERT_EQ(f != nullptr, c.made) << c.type;
    if (!f) continue;
    EXPECT_EQ(f->stabType_, c.stab);
    EXPECT_EQ(c.type == 0, dynamic_cast<vlm::FootageViewportFilter_FIR*>(f.get()) != nullptr);
    // The automatic field of view filter is also a rotation filter, so type 4 passes this cast and
    // its own below. Comparing both ways also shows that the remaining kinds are not rotation
    // filters.
    EXPECT_EQ(c.type == 1 || c.type == 4,
              dynamic_cast<vlm::FootageRotation3dFilter_FIR*>(f.get()) != nullptr);
    EXPECT_EQ(c.type == 2, dynamic_cast<vlm::AdaptiveViewPortFilter*>(f.get()) != nullptr);
    EXPECT_EQ(c.type == 3, dynamic_cast<vlm::SplineSmoothFilter*>(f.get()) != nullptr);
    EXPECT_EQ(c.type == 4, dynamic_cast<vlm::FootageFilterAutoFov*>(f.get()) != nullptr);
    if (c.type == 4) continue;
    // The field-of-view slots answer nothing outside the automatic field of view.
    EXPECT_EQ(f->getAutoFov(1), 0.0);
    EXPECT_EQ(f->setFovRange(1, 2), 0);
  }
}

TEST(FootageFilterBase, TheDumpWritesTheBackMappedBoundaryPerSampleTime) {
  vlm_test::TempDir dir;
  const std::string path = dir.path() + "/boundary.txt";
  auto made = vlm::FootageFilterBase_FIR::create(vlm::Stabilizer::kViewportFilter);
  made->projectBoundry_ = lens_test::StereoBoundary(90);
  // The direct call below uses this same camera function, so both sides map the boundary under the
  // same motion.
  made->rsCameraOrientAt_ = [](double) { return Eigen::Quaterniond::Identity(); };
  for (int i = 0; i < 3; ++i) made->feed(Turn(Eigen::Vector3d::UnitZ(), 0.1 * i), 0.1 * i, -1);
  made->commit();
  made->dumpBoundry(path);
  std::vector<Eigen::Vector2d> points;
  // Called once, at time 0 with an identity view, to learn how many points one sample time yields.
  // Only the number is compared, since the fed views differ from sample to sample.
  made->projectBoundry_->CalculateBackMapBoundry(12, points, 0, made->sweepTime_,
                                                 made->sweepMode_, made->rsCameraOrientAt_,
                                                 [](double) { return Eigen::Quaterniond::Identity(); });
  ASSERT_GT(points.size(), 0u);
  std::ifstream in(path);
  std::string line;
  size_t lines = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    double x, y;
    EXPECT_TRUE(fields >> x >> y) << line;
    ++lines;
  }
  // One "x y" line for each point at each of the three fed times, with no header or separator
  // lines, because those would fail the parse above.
  EXPECT_EQ(lines, 3 * points.size());
  // Without a boundary nothing is written.
  made->projectBoundry_.reset();
  // A new path is needed, because the first file already exists and would hide a dump that wrongly
  // wrote nothing new.
  const std::string none = dir.path() + "/none.txt";
  made->dumpBoundry(none);
  EXPECT_FALSE(std::ifstream(none).good());
}

}  // namespace
