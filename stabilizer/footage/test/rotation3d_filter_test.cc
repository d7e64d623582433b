// The rotation-3D filter: windows, the stabilisation types, the time lookup, the archive.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "lens/test/boundary_fixtures.h"
#include "stabilizer/footage/footage_filter_auto_fov.h"
#include "stabilizer/footage/footage_rotation3d_filter.h"
#include "stabilizer/footage/test/footage_test_util.h"
#include "stabilizer/footage/test/shaky_path.h"

namespace {

using footage_test::SameRotation;
using footage_test::Turn;
using vlm::FootageRotation3dFilter_FIR;
const Eigen::Vector3d X = Eigen::Vector3d::UnitX(), Y = Eigen::Vector3d::UnitY(),
                      Z = Eigen::Vector3d::UnitZ();

// A tilted, shaky camera turning about z at 40 Hz.
void FeedTilted(FootageRotation3dFilter_FIR& f, int n, uint32_t seed = 5) {
  const footage_test::ShakyPath p = footage_test::Shaky(n, 0.03, seed);
  // feed stores the conjugate, so this tilt ends up on the left of the stored orientation. The
  // limit 0 stores no angle.
  for (int i = 0; i < n; ++i) f.feed(p.camera[i] * Turn(Y, 0.3), p.times[i], 0);
}

TEST(Rotation3dFilter, WindowsFollowTheMeanTimeStep) {
  const struct {
    double dt;
    int rotation, autoFov;
  } cases[] = {
      {0.125, 35, 35},  {0.0625, 48, 35}, {0.033, 90, 61},
      {0.025, 120, 80}, {0.0, 35, 35},    {-1.0, 90, 35},
      {1e-300, 35, 35}, {std::numeric_limits<double>::quiet_NaN(), 35, 35},
  };
  for (const auto& c : cases) {
    // At 0.025 s, 120 samples span three seconds and 80 span two. At 0.125 s the same spans would
    // hold 24 and 16 samples, and both windows give 35. At 0.033 s they are 90.9 and 60.6 samples,
    // giving 90 and 61, so the two do not round alike.
    EXPECT_EQ(vlm::Rotation3dWindow(c.dt), c.rotation) << c.dt;
    EXPECT_EQ(vlm::AutoFovWindow(c.dt), c.autoFov) << c.dt;
  }
}

TEST(Rotation3dFilter, WithoutACommitOrABoundary) {
  FootageRotation3dFilter_FIR f;
  Eigen::Quaterniond q(0.5, 0.5, 0.5, 0.5);
  // Status 2 means nothing has been smoothed, and q must keep the caller's value.
  EXPECT_EQ(f.getSmoothedFootageOrient(1.0, q), 2);
  EXPECT_TRUE(SameRotation(q, Eigen::Quaterniond(0.5, 0.5, 0.5, 0.5)));
  EXPECT_EQ(f.getTiltedRatio(Z, 0.1), 0.0);  // nothing smoothed: 0, not 0 / 0

  f.stabType_ = vlm::Stabilizer::kStill;
  EXPECT_EQ(f.getSmoothedFootageOrient(1.0, q), 0);
  // coeffs() is ordered x, y, z, w, so this is a half turn about z. kStill answers without samples
  // or a commit.
  EXPECT_EQ(q.coeffs(), Eigen::Vector4d(0, 0, 1, 0));

  f.stabType_ = vlm::Stabilizer::kZDirectional;
  f.projectBoundry_.reset();
  FeedTilted(f, 10);
  // Without a boundary the commit reports -1 but still fills the smoothed list with the fed
  // orientations.
  EXPECT_EQ(f.commit(), -1);
  ASSERT_EQ(f.smoothOrients_.size(), 10u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(f.smoothOrients_[i].coeffs(), f.feedOrients_[i].coeffs());
}

TEST(Rotation3dFilter, FeedStoresTheConjugateAndPositiveLimitsOnly) {
  FootageRotation3dFilter_FIR f;
  const Eigen::Quaterniond q = Turn(Eigen::Vector3d(1, 2, 3), 0.4);
  f.feed(q, 0, 0);
  f.feed(q, 1, -3);
  f.feed(q, 2, 20);
  ASSERT_EQ(f.feedOrients_.size(), 3u);
  EXPECT_EQ(f.feedOrients_[0].coeffs(), q.conjugate().coeffs());
  // Limits 0 and -3 are dropped, so feedAngles_ can be shorter than feedOrients_ and their indices
  // need not match.
  ASSERT_EQ(f.feedAngles_.size(), 1u);
  EXPECT_EQ(f.feedAngles_[0], f.getStabilizeAngle(20));
  f.setMinTimeStep(0.02);
  // The inverse is kept in step with the minimum: 1 / 0.02 = 50. A negative step is ignored and
  // the old value stays.
  EXPECT_DOUBLE_EQ(f.invMinTimeStep, 50);
  f.setMinTimeStep(-1);
  EXPECT_EQ(f.minTimeStep, 0.02);
}

TEST(Rotation3dFilter, StabOffLeavesTheBoundaryAndSamplesAsFed) {
  FootageRotation3dFilter_FIR f;
  f.stabType_ = vlm::Stabilizer::kStabOff;
  f.projectBoundry_ = lens_test::StereoBoundary(90);
  // A roll that is not the identity, so that a commit resetting it would be noticed.
  f.projectBoundry_->rollRotation = Turn(X, 0.3);
  const Eigen::Quaterniond centre = f.projectBoundry_->viewReference;
  FeedTilted(f, 20);
  EXPECT_EQ(f.commit(), 0);
  EXPECT_TRUE(SameRotation(f.projectBoundry_->rollRotation, Turn(X, 0.3)));
  EXPECT_EQ(f.projectBoundry_->viewReference.coeffs(), centre.coeffs());
  Eigen::Quaterniond q;
  const double t = (f.feedTimes_[3] + f.feedTimes_[4]) / 2;
  ASSERT_EQ(f.getSmoothedFootageOrient(t, q), 0);
  // The fed orientations are interpolated first; the view reference and then the reference
  // orientation multiply from the right, and this order matters because rotations do not commute.
  const Eigen::Quaterniond expect =
      f.feedOrients_[3].slerp(0.5, f.feedOrients_[4]) * centre * f.referenceOrient_;
  EXPECT_TRUE(SameRotation(q, expect));
}

TEST(Rotation3dFilter, ZDirectionalNeverTilts) {
  FootageRotation3dFilter_FIR f;
  f.stabType_ = vlm::Stabilizer::kZDirectional;
  f.projectBoundry_ = lens_test::StereoBoundary(90);
  FeedTilted(f, 200);
  ASSERT_EQ(f.commit(), 0);
  // The range is seven seconds long while 200 samples at 40 Hz take about five, so lookups outside
  // the samples are covered too.
  for (double t = -1; t < 6; t += 0.13) {
    Eigen::Quaterniond q;
    ASSERT_EQ(f.getSmoothedFootageOrient(t, q), 0);
    // The columns are the rotated axes: column 0 is forward, column 2 is up.
    const Eigen::Matrix3d m = q.toRotationMatrix();
    EXPECT_NEAR(m.col(0).z(), 0, 1e-12) << t;  // forward stays level
    EXPECT_NEAR(m.col(2).z(), 1, 1e-12) << t;  // and upright
  }
}

TEST(Rotation3dFilter, FullDirectionalRollsFromTheCameraUps) {
  FootageRotation3dFilter_FIR f;
  f.stabType_ = vlm::Stabilizer::kFullDirectional;
  f.projectBoundry_ = lens_test::StereoBoundary(90);
  FeedTilted(f, 200);
  ASSERT_EQ(f.commit(), 0);
  ASSERT_EQ(f.cameraUps.size(), 200u);
  for (size_t i = 0; i < 200; i += 7) {
    Eigen::Quaterniond q;
    // Asking at a sample's own time avoids interpolation, so the result can be compared with entry
    // i of both lists.
    ASSERT_EQ(f.getSmoothedFootageOrient(f.feedTimes_[i], q), 0);
    const Eigen::Matrix3d m = q.toRotationMatrix();
    // Only the forward axis comes from the smoothed orientation; its roll is replaced by the one
    // from cameraUps.
    const Eigen::Vector3d forward =
        (f.smoothOrients_[i] * f.projectBoundry_->viewReference * f.referenceOrient_) * X;
    EXPECT_NEAR(m.col(0).dot(forward.normalized()), 1, 1e-9) << i;
    // The view's up is the camera up made perpendicular to the forward axis.
    const Eigen::Vector3d up = f.cameraUps[i];
    const Eigen::Vector3d expectUp = (up - up.dot(m.col(0)) * m.col(0)).normalized();
    EXPECT_NEAR(m.col(2).dot(expectUp), 1, 1e-9) << i;
  }
}

TEST(Rotation3dFilter, LookupsAtAndBeyondTheEndsAndOnEqualTimes) {
  FootageRotation3dFilter_FIR f;
  f.stabType_ = vlm::Stabilizer::kStabOff;
  // Samples 1 and 2 share time 1, which makes an interval of length zero that must not be divided
  // by.
  const double times[] = {0, 1, 1, 2};
  for (int i = 0; i < 4; ++i) f.feed(Turn(Z, 0.2 * i), times[i], 0);
  ASSERT_EQ(f.commit(), 0);
  const auto& S = f.smoothOrients_;
  EXPECT_EQ(f.lookupRotation(-5).coeffs(), S[0].coeffs());
  EXPECT_EQ(f.lookupRotation(0).coeffs(), S[0].coeffs());
  EXPECT_EQ(f.lookupRotation(2).coeffs(), S[3].coeffs());
  EXPECT_EQ(f.lookupRotation(9).coeffs(), S[3].coeffs());
  EXPECT_EQ(f.lookupRotation(1).coeffs(), S[2].coeffs());  // the later of the equal pair
  EXPECT_TRUE(f.lookupRotation(0.5).isApprox(S[0].slerp(0.5, S[1]), 1e-15));
  // A NaN fails every ordered comparison, so it matches neither end of the range. The value
  // returned is not checked.
  f.lookupRotation(std::nan(""));  // no read past the end

  f.cameraUps = {Z, Y, X, -Z};
  Eigen::Quaterniond q;
  Eigen::Vector3d up;
  f.lookupRotationAndCameraUp(-1, q, up);
  EXPECT_EQ(up, Z);
  f.lookupRotationAndCameraUp(5, q, up);
  EXPECT_EQ(up, -Z);
  f.lookupRotationAndCameraUp(0.5, q, up);
  // Halfway between the samples the ups Z and Y blend to their normalised sum.
  EXPECT_TRUE(up.isApprox((Z + Y).normalized(), 1e-12));
  // One up is left for four samples, so indexing it by sample would run past the end.
  f.cameraUps.resize(1);  // a record whose camera ups do not match the samples
  f.lookupRotationAndCameraUp(0.5, q, up);
  EXPECT_EQ(up, Z);
}

TEST(Rotation3dFilter, TiltedRatioCountsTheTiltedAxes) {
  FootageRotation3dFilter_FIR f;
  // One sample in four is turned by 0.6 rad, which gives X a vertical part of sin 0.6, about
  // 0.565. That is above the limit 0.5 and below 0.7, hence 0.25 and then 0.
  for (int i = 0; i < 4; ++i) f.feed(Turn(Y, i < 1 ? 0.6 : 0.0), i, 0);
  f.smoothOrients_ = f.feedOrients_;
  EXPECT_DOUBLE_EQ(f.getTiltedRatio(X, 0.5), 0.25);
  EXPECT_DOUBLE_EQ(f.getTiltedRatio(X, 0.7), 0.0);
  std::vector<char> state;
  // Only a size is returned: the object plus 32 bytes for each fed and each smoothed quaternion
  // and 8 for each time. The buffer stays empty.
  EXPECT_EQ(f.exportState(state), static_cast<int>(sizeof(f) + 32 * 4 + 32 * 4 + 8 * 4));
  EXPECT_TRUE(state.empty());
}

TEST(Rotation3dFilter, TracksAreCopiedInAndOut) {
  FootageRotation3dFilter_FIR f;
  // The 7 shows whether the call touches fovs; with no fovs stored it must survive.
  std::vector<double> times, fovs{7};
  vlm::QuaternionVector orients;
  EXPECT_EQ(f.getSmoothedTrack(times, orients, fovs), 1);
  EXPECT_EQ(f.setSmoothedTrack({}, {}, {}), 1);
  EXPECT_EQ(f.setSmoothedTrack({1, 2}, {Turn(Z, 1), Turn(Z, 2)}, {}), 0);
  EXPECT_EQ(f.getSmoothedTrack(times, orients, fovs), 0);
  EXPECT_EQ(times, (std::vector<double>{1, 2}));
  EXPECT_EQ(orients.size(), 2u);
  EXPECT_EQ(fovs, std::vector<double>{7});
}

std::unique_ptr<FootageRotation3dFilter_FIR> Archived() {
  auto made = std::make_unique<FootageRotation3dFilter_FIR>();
  FootageRotation3dFilter_FIR& f = *made;
  FeedTilted(f, 3);
  f.smoothOrients_ = f.feedOrients_;
  f.centerViewPort = {1, 2, 3};
  // Not of unit length, so a load that normalised it would fail the round trip.
  f.reservedQuat = Eigen::Quaterniond(4, 5, 6, 7);
  f.archivedCount = 12;
  f.horizonUp = {0, 1, 0};
  f.motionUp = {1, 0, 0};
  f.motionAxis = {0, 0, -1};
  f.motionStatus = 0;
  f.setMinTimeStep(0.04);
  // Two ups for three samples: the archive stores the ups with a count of their own.
  f.cameraUps = {Z, Y};
  return made;
}

TEST(Rotation3dFilter, ArchiveRoundTrip) {
  const auto made = Archived();
  const FootageRotation3dFilter_FIR& a = *made;
  vlm::mem_ostream<> out;
  ASSERT_TRUE(a.achive(out));
  FootageRotation3dFilter_FIR b;
  vlm::mem_istream<> in(out.data());
  ASSERT_TRUE(b.load(in));
  EXPECT_EQ(b.centerViewPort, a.centerViewPort);
  EXPECT_EQ(b.reservedQuat.coeffs(), a.reservedQuat.coeffs());
  EXPECT_EQ(b.archivedCount, 12);
  EXPECT_EQ(b.horizonUp, a.horizonUp);
  EXPECT_EQ(b.motionUp, a.motionUp);
  EXPECT_EQ(b.motionAxis, a.motionAxis);
  EXPECT_EQ(b.motionStatus, 0);
  EXPECT_EQ(b.minTimeStep, 0.04);
  // 1 / 0.04 = 25; the inverse must be right after a load as well.
  EXPECT_EQ(b.invMinTimeStep, 25);
  ASSERT_EQ(b.cameraUps.size(), 2u);
  EXPECT_EQ(b.cameraUps[1], Y);
  EXPECT_EQ(b.feedTimes_, a.feedTimes_);
  vlm::mem_ostream<> again;
  b.achive(again);
  EXPECT_EQ(again.data(), out.data());  // byte-exact
  // The record layout: header, base record, then 288 bytes of own fields before the ups.
  const std::vector<char>& bytes = out.data();
  uint64_t count = 0;
  // The record ends with the ups, two of three doubles or 48 bytes, and their 64-bit count stands
  // just before them.
  std::memcpy(&count, bytes.data() + bytes.size() - 8 - 48, 8);
  EXPECT_EQ(count, 2u);

  std::vector<char> wrong = bytes;
  // A changed header byte makes load return false instead of throwing.
  wrong[5] = 'X';
  vlm::mem_istream<> bad(wrong);
  EXPECT_FALSE(b.load(bad));
}

TEST(Rotation3dFilter, ShortOrHugeRecordsThrow) {
  vlm::mem_ostream<> out;
  Archived()->achive(out);
  const std::vector<char>& bytes = out.data();
  // Each proper prefix of the record is tried. Load may return false or throw the premature-end
  // error, depending on where the cut falls; success or another exception fails the test.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    const std::vector<char> part(bytes.begin(), bytes.begin() + cut);
    FootageRotation3dFilter_FIR f;
    vlm::mem_istream<> in(part);
    try {
      EXPECT_FALSE(f.load(in)) << cut;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Premature end of array!") << cut;
    }
  }
  std::vector<char> huge = bytes;
  // At 24 bytes per up, 2^61 entries need 3 * 2^64 bytes, which wraps to 0 in 64 bits. A length
  // check on that product would pass, so the count must be refused in another way.
  const uint64_t count = uint64_t{1} << 61;
  std::memcpy(huge.data() + huge.size() - 8 - 48, &count, 8);
  FootageRotation3dFilter_FIR f;
  vlm::mem_istream<> in(huge);
  footage_test::ExpectPrematureEnd([&] { f.load(in); });
}

}  // namespace
