/*
 * Checks how the pose detector turns an orientation into a pose code, how it takes its lens from a
 * struct or an offset text, and how its state is saved and restored. The pose tests feed
 * directions built from the lens axis. The archive tests pin the fields to byte offsets, then
 * patch counts at those offsets to see that a refused load leaves the target unchanged.
 */
#include "stabilizer/gyro/camera_pose_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>

#include "lens/offset_parser.h"
#include "lens/test/boundary_fixtures.h"

namespace {

using vlm::CameraPoseDetector;

// AngleAxisd expects a unit axis, so the axis is normalised here and callers may pass any non-zero
// length.
Eigen::Quaterniond Turn(const Eigen::Vector3d& axis, double angle) {
  return Eigen::Quaterniond(Eigen::AngleAxisd(angle, axis.normalized()));
}

// The orientation that carries the lens axis (0, 0, 1) onto `v`.
Eigen::Quaterniond Towards(const Eigen::Vector3d& v) {
  return Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d::UnitZ(), v.normalized());
}

VelmoraLens::CameraParams Centred(double cx = 50, double cy = 50) {
  VelmoraLens::CameraParams p;
  p.width = 100;
  p.height = 100;
  p.cx = cx;
  p.cy = cy;
  p.lensType = 5;
  p.modelType = 3;
  p.fx = 30;
  p.fy = 31;
  p.xi = 0.9;
  p.distortion = Eigen::VectorXd(5);
  p.distortion << 0.1, -0.02, 0.003, 1e-4, -2e-4;
  // A turn about a skew axis has an unsymmetric matrix, so a transposed store would show in the
  // layout test.
  p.rotation = Turn(Eigen::Vector3d(1, 2, 3), 0.3).toRotationMatrix();
  p.translation = Eigen::Vector3d(0.01, -0.02, 0.03);
  p.lensVersion = 3;
  p.flip = 1;
  return p;
}

TEST(CameraPoseDetector, ClassificationHysteresisAndLayTest) {
  CameraPoseDetector fresh;
  EXPECT_EQ(fresh.calcPose(Eigen::Quaterniond::Identity()), -1);
  EXPECT_EQ(fresh.type, -1);

  VelmoraLens::CameraParams p = Centred();
  p.rotation.setIdentity();
  const double deg = M_PI / 180;
  auto at = [&](double degreesFromX) {
    return Towards(Eigen::Vector3d(std::cos(degreesFromX * deg), std::sin(degreesFromX * deg), 0));
  };
  // One detector runs the steps in order, as an answer can depend on the pose before it. At 55
  // degrees from x the direction is already nearer to y, only 35 degrees away, yet 3 is kept.
  struct Step {
    Eigen::Quaterniond q;
    int expected;
  } steps[] = {
      {Eigen::Quaterniond::Identity(), 4},  // v = (0, 0, 1)
      {Towards({1, 0, 0}), 3},
      {at(55), 3},   // within keepAngle of the previous pose
      {at(65), 2},   // beyond it: reclassified
      {at(-80), 0},
      {Towards({-1, 0.2, 0}), 1},
      {Towards({0, 0, -1}), 5},
  };
  CameraPoseDetector d;
  d.setSourceParameters(p);
  for (const Step& s : steps) {
    EXPECT_EQ(d.calcPose(s.q), s.expected) << s.q.coeffs().transpose();
    EXPECT_EQ(d.type, s.expected);
  }
  // v = (0.6, 0, 0.8): 4 first, then 3 since 0.8 < cos 30.0006 degrees.
  CameraPoseDetector lay;
  lay.setSourceParameters(p);
  EXPECT_EQ(lay.calcPose(Towards({0.6, 0, 0.8})), 3);
  CameraPoseDetector lay40;
  lay40.setSourceParameters(p);
  // The direction is 36.87 degrees off z. Since cos 40 degrees is 0.766, below 0.8, the wider
  // threshold leaves pose 4 in place.
  lay40.setLayStatusThreshold(40 * deg);
  EXPECT_EQ(lay40.calcPose(Towards({0.6, 0, 0.8})), 4);
}

// The bound lies a quarter of the image size from the centre: 25 pixels off in a width or height
// of 100 keeps pose 4, and 25.1 flips it.
TEST(CameraPoseDetector, OffCentrePrincipalPointFlips) {
  // F maps (0, 0, 1) to (0, 1, 0): pose 2 instead of 4.
  struct Case {
    double cx, cy;
    int expected;
  } cases[] = {{75, 50, 4}, {75.1, 50, 2}, {50, 24.9, 2}, {50, 25, 4}};
  for (const Case& c : cases) {
    VelmoraLens::CameraParams p = Centred(c.cx, c.cy);
    p.rotation.setIdentity();
    CameraPoseDetector d;
    d.setSourceParameters(p);
    EXPECT_EQ(d.calcPose(Eigen::Quaterniond::Identity()), c.expected) << c.cx << " " << c.cy;
  }
}

TEST(CameraPoseDetector, SetOffset) {
  CameraPoseDetector one;
  ASSERT_TRUE(one.setOffset(lens_test::OneLensOffset()));
  VelmoraLens::CameraParamsVec parsed;
  ASSERT_EQ(VelmoraLens::OffsetParser::Parse(lens_test::OneLensOffset(), parsed), 0);
  EXPECT_EQ(one.params.rotation, parsed(0).rotation);

  lens_test::LensText a, b;
  a.yaw = 10;
  a.pitch = 5;
  b.cx = 1499.5;
  b.yaw = 190;
  const std::string two = lens_test::TwoLensOffset(a, b);
  ASSERT_EQ(VelmoraLens::OffsetParser::Parse(two, parsed), 0);
  CameraPoseDetector d;
  ASSERT_TRUE(d.setOffset(two));
  // Two lenses add a half turn about z: negating columns 0 and 1 multiplies the rotation by
  // diag(-1, -1, 1) from the right, which is still a proper rotation.
  Eigen::Matrix3d expected = parsed(0).rotation;
  expected.col(0) *= -1;
  expected.col(1) *= -1;
  EXPECT_EQ(d.params.rotation, expected);

  // A text that does not parse, in any of the parser's failure codes, changes nothing.
  for (const std::string& bad : {std::string(""), std::string("garbage"), std::string("0_")}) {
    CameraPoseDetector e;
    // Known parameters go in first, so that fx = 30 afterwards shows the failed parse did not
    // overwrite them.
    e.setSourceParameters(Centred());
    EXPECT_FALSE(e.setOffset(bad)) << bad;
    EXPECT_EQ(e.params.fx, 30);
  }
}

std::vector<char> Archive(const CameraPoseDetector& d) {
  vlm::mem_ostream<> out;
  EXPECT_TRUE(d.achive(out));
  return out.data();
}

void ExpectSame(const CameraPoseDetector& a, const CameraPoseDetector& b) {
  EXPECT_EQ(a.type, b.type);
  EXPECT_EQ(a.keepAngle, b.keepAngle);
  EXPECT_EQ(a.layAngle, b.layAngle);
  EXPECT_EQ(a.params.distortion, b.params.distortion);
  EXPECT_EQ(a.params.width, b.params.width);
  EXPECT_EQ(a.params.height, b.params.height);
  EXPECT_EQ(a.params.fx, b.params.fx);
  EXPECT_EQ(a.params.fy, b.params.fy);
  EXPECT_EQ(a.params.cx, b.params.cx);
  EXPECT_EQ(a.params.cy, b.params.cy);
  EXPECT_EQ(a.params.xi, b.params.xi);
  EXPECT_EQ(a.params.lensType, b.params.lensType);
  EXPECT_EQ(a.params.modelType, b.params.modelType);
  EXPECT_EQ(a.params.rotation, b.params.rotation);
  EXPECT_EQ(a.params.translation, b.params.translation);
  EXPECT_EQ(a.params.lensVersion, b.params.lensVersion);
  EXPECT_EQ(a.params.flip, b.params.flip);
}

// Copies the bytes because fields sit at offsets such as 4 and 20, not aligned for 8-byte types.
// Nothing checks the range, so the archive size must be asserted first.
template <class T>
T At(const std::vector<char>& bytes, size_t offset) {
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof(T));
  return v;
}

TEST(CameraPoseDetectorArchive, ByteLayoutAndRoundTrip) {
  CameraPoseDetector d;
  d.setSourceParameters(Centred(48.5, 51.25));
  d.calcPose(Turn(Eigen::Vector3d(0, 1, 0), 0.2));
  d.keepAngle = 1.0;
  d.layAngle = 0.25;
  const std::vector<char> bytes = Archive(d);
  // 276 is 236 fixed bytes plus 8 for each of the 5 distortion coefficients; the fields from
  // offset 84 on move with that count.
  ASSERT_EQ(bytes.size(), 276u);
  const VelmoraLens::CameraParams& p = d.params;
  EXPECT_EQ(At<int32_t>(bytes, 0), d.type);
  // The principal point, the size and the rotation are each preceded by their row and column
  // counts as 64-bit values; the distortion has a single count and the translation none.
  EXPECT_EQ(At<uint64_t>(bytes, 4), 2u);
  EXPECT_EQ(At<uint64_t>(bytes, 12), 1u);
  EXPECT_EQ(At<double>(bytes, 20), 48.5);
  EXPECT_EQ(At<double>(bytes, 28), 51.25);
  EXPECT_EQ(At<uint64_t>(bytes, 36), 5u);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(At<double>(bytes, 44 + 8 * k), p.distortion[k]);
  EXPECT_EQ(At<double>(bytes, 84), 30.0);
  EXPECT_EQ(At<double>(bytes, 92), 31.0);
  EXPECT_EQ(At<int32_t>(bytes, 100), 5);
  EXPECT_EQ(At<int32_t>(bytes, 104), 3);
  EXPECT_EQ(At<uint64_t>(bytes, 108), 2u);
  EXPECT_EQ(At<uint64_t>(bytes, 116), 1u);
  EXPECT_EQ(At<int32_t>(bytes, 124), 100);
  EXPECT_EQ(At<int32_t>(bytes, 128), 100);
  EXPECT_EQ(At<double>(bytes, 132), 0.9);
  EXPECT_EQ(At<int32_t>(bytes, 140), 1);
  EXPECT_EQ(At<uint64_t>(bytes, 144), 3u);
  EXPECT_EQ(At<uint64_t>(bytes, 152), 3u);
  // Elements are stored row by row, whereas Eigen keeps a Matrix3d column by column, so copying
  // its memory would give the transpose.
  for (int k = 0; k < 9; ++k) EXPECT_EQ(At<double>(bytes, 160 + 8 * k), p.rotation(k / 3, k % 3));
  EXPECT_EQ(At<double>(bytes, 232), 0.01);
  EXPECT_EQ(At<double>(bytes, 240), -0.02);
  EXPECT_EQ(At<double>(bytes, 248), 0.03);
  EXPECT_EQ(At<int32_t>(bytes, 256), 3);
  EXPECT_EQ(At<double>(bytes, 260), 1.0);
  EXPECT_EQ(At<double>(bytes, 268), 0.25);

  CameraPoseDetector back;
  vlm::mem_istream<> in(bytes);
  ASSERT_TRUE(back.load(in));
  EXPECT_EQ(in.position(), bytes.size());
  ExpectSame(back, d);
  EXPECT_EQ(Archive(back), bytes);
}

TEST(CameraPoseDetectorArchive, TruncatedAndHostileArchives) {
  CameraPoseDetector d;
  d.setSourceParameters(Centred());
  const std::vector<char> good = Archive(d);
  CameraPoseDetector reference;
  // The principal point differs from that of the good archive, so a partly applied load would
  // show.
  reference.setSourceParameters(Centred(10, 20));
  const std::vector<char> before = Archive(reference);

  // Every truncation throws and leaves the detector as it was.
  for (size_t n = 0; n < good.size(); n += 7) {
    CameraPoseDetector target = reference;
    const std::vector<char> cut(good.begin(), good.begin() + static_cast<long>(n));
    vlm::mem_istream<> in(cut);
    try {
      target.load(in);
      ADD_FAILURE() << "no throw at " << n;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Premature end of array!");
    }
    EXPECT_EQ(Archive(target), before) << n;
  }

  // Overwrites one 64-bit count in a copy of the good archive; the offsets used below are those of
  // the layout test.
  auto patched = [&](size_t offset, uint64_t value) {
    std::vector<char> b = good;
    std::memcpy(b.data() + offset, &value, 8);
    return b;
  };
  struct Case {
    const char* name;
    std::vector<char> bytes;
  } cases[] = {
      {"huge coefficient count", patched(36, 0x7fffffffffffull)},
      {"17 coefficients", patched(36, 17)},
      {"principal point header", patched(4, 3)},
      {"size header", patched(116, 2)},
      {"rotation header", patched(152, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraPoseDetector target = reference;
    vlm::mem_istream<> in(c.bytes);
    // Bad counts are refused by return value, unlike short data, which throws. The 136 bytes that
    // 17 coefficients claim from offset 44 would still fit in the archive, so that case is not a
    // truncation in disguise.
    EXPECT_FALSE(target.load(in));
    EXPECT_EQ(Archive(target), before);
  }
  // 16 coefficients are the most a record may hold.
  VelmoraLens::CameraParams many = Centred();
  many.distortion = Eigen::VectorXd::LinSpaced(16, 0, 1);
  CameraPoseDetector sixteen;
  sixteen.setSourceParameters(many);
  const std::vector<char> bytes = Archive(sixteen);
  CameraPoseDetector back;
  vlm::mem_istream<> in(bytes);
  EXPECT_TRUE(back.load(in));
  EXPECT_EQ(back.params.distortion, many.distortion);
}

}  // namespace
