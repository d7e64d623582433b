/*
 * Exercises the object that ties a lens image to an output view. It takes offset text or a parsed
 * record, derives the lens fields, the rotations and a camera kind from it, and then maps points,
 * judges orientations and writes itself to a byte archive. The source is set first, then the
 * destination parameters, and only then are points mapped. Comparing archives byte for byte serves
 * as the test for an unchanged or restored state.
 */
#include "lens/project_boundry.h"

#include <gtest/gtest.h>

#include <cmath>

#include "boundary_fixtures.h"
#include "lens/offset_parser.h"

namespace {

using lens_test::LensText;
using lens_test::OneLensOffset;
using lens_test::Radians;
using lens_test::Turn;
using vlm::ProjectBoundry;

const Eigen::Quaterniond kIdentity = Eigen::Quaterniond::Identity();

// The absolute dot product treats q and -q as one rotation. It equals the cosine of half the angle
// between the two, so a tolerance of 1e-9 lets through differences of up to about 9e-5 radians.
bool SameRotation(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b, double tol = 1e-9) {
  return std::fabs(std::fabs(a.dot(b)) - 1) < tol;
}

std::vector<char> Archive(const ProjectBoundry& b) {
  vlm::mem_ostream<> out;
  b.achive(out);
  return out.data();
}

TEST(ProjectBoundry, CreateMakesTheTwoViews) {
  EXPECT_TRUE(std::dynamic_pointer_cast<vlm::StereoscopicProjectBoundry>(
      ProjectBoundry::create(ProjectBoundry::kStereographic)));
  EXPECT_TRUE(std::dynamic_pointer_cast<vlm::PerspectiveProjectBoundry>(
      ProjectBoundry::create(ProjectBoundry::kPerspective)));
  // A value outside the two known types gives a null pointer, which a caller must test for before
  // use.
  EXPECT_FALSE(ProjectBoundry::create(static_cast<ProjectBoundry::eProjectType>(2)));
}

TEST(ProjectBoundry, OneCentredLensSetsTheLensFields) {
  auto b = ProjectBoundry::create(ProjectBoundry::kPerspective);
  ASSERT_TRUE(b->setOffsetString(OneLensOffset(), true));
  EXPECT_EQ(b->cameraKind, 1);
  ASSERT_TRUE(b->lens);
  EXPECT_FALSE(b->lens1);
  EXPECT_EQ(b->GetSourceResolution(), Eigen::Vector2d(1000, 1000));
  EXPECT_EQ(b->lensFov, 190);
  // Equidistant: 480 pixels at 95 degrees, so 500 pixels at 98.96 degrees.
  EXPECT_NEAR(b->lensHorizontalFov, 2 * 500 * 95 / 480.0, 0.05);
  EXPECT_NEAR(b->lensVerticalFov, b->lensHorizontalFov, 1e-9);
  EXPECT_NEAR(b->validRadius, 480, 1e-3);
  // yaw = pitch = roll = 0 is a quarter turn about y, already axis-aligned.
  EXPECT_TRUE(SameRotation(b->lensRotation, Turn(Eigen::Vector3d::UnitY(), M_PI / 2)));
  EXPECT_TRUE(SameRotation(b->mountRotation, b->lensRotation));
  EXPECT_TRUE(SameRotation(b->viewReference, b->centerRotation));

  // The identity view looks at the image centre.
  Eigen::VectorXd p(3);
  // Odd sizes put the centre on whole coordinates: (641 - 1) / 2 = 320 and (481 - 1) / 2 = 240,
  // the point mapped back below.
  p << Radians(60), 641, 481;
  b->setDestParameters(p);
  Eigen::Vector2d src;
  ASSERT_TRUE(b->BackMapPoint(Eigen::Vector2d(320, 240), src, kIdentity));
  EXPECT_NEAR((src - Eigen::Vector2d(499.5, 499.5)).norm(), 0, 1e-6);
  EXPECT_EQ(b->sourceCenter, Eigen::Vector2d(499.5, 499.5));
  EXPECT_EQ(b->destCenter, Eigen::Vector2d(320, 240));
}

TEST(ProjectBoundry, CameraKindFromTheLensCount) {
  // 1499.5 is 499.5 in the second 1000-pixel half, so both lenses are centred and only their
  // rotations decide whether they form a pair.
  LensText front, back, turned;
  back.cx = 1499.5;
  back.pitch = 180;  // back to back: not a stereo pair
  turned.cx = 1499.5;
  turned.yaw = 180;  // half a turn about z against the first: a stereo pair
  const struct {
    const char* what;
    std::string text;
    bool result;
    int kind;
  } cases[] = {
      {"one lens", OneLensOffset(), true, 1},
      {"two lenses back to back", lens_test::TwoLensOffset(front, back), true, 2},
      {"stereo pair", lens_test::TwoLensOffset(front, turned), true, 1},
      {"three lenses", lens_test::ThreeLensOffset(), false, 2},
  };
  // Kind 1 covers a stereo pair as well as a single lens, so the kind is no lens count. Three
  // lenses return false and still set kind 2 and lens 0: a false result does not mean an untouched
  // object.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = ProjectBoundry::create(ProjectBoundry::kStereographic);
    EXPECT_EQ(b->setOffsetString(c.text, true), c.result);
    EXPECT_EQ(b->cameraKind, c.kind);
    EXPECT_TRUE(b->lens);  // lens 0 is set in every case
  }
  VelmoraLens::CameraParamsVec pair;
  ASSERT_EQ(VelmoraLens::OffsetParser::Parse(lens_test::TwoLensOffset(front, turned), pair), 0);
  EXPECT_TRUE(vlm::CheckIf3DCamera(pair));
  ASSERT_EQ(VelmoraLens::OffsetParser::Parse(lens_test::TwoLensOffset(front, back), pair), 0);
  EXPECT_FALSE(vlm::CheckIf3DCamera(pair));
  pair.conservativeResize(1);
  EXPECT_FALSE(vlm::CheckIf3DCamera(pair));
}

TEST(ProjectBoundry, AMalformedOffsetIsAnErrorAndChangesNothing) {
  auto b = ProjectBoundry::create(ProjectBoundry::kStereographic);
  for (const std::string& text :
       {std::string(), std::string("garbage"), std::string("1_480_499.5_499.5_0_0_0_1000_5"),
        std::string("0_5"), std::string("9_1_2_3"), std::string("1_-480_499.5_499.5_0_0_0_1000_1000_5")}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(b->setOffsetString(text, true));
    EXPECT_FALSE(b->lens);
    EXPECT_EQ(b->cameraKind, 1);
  }
  ASSERT_TRUE(b->setOffsetString(OneLensOffset(), true));
  const std::vector<char> before = Archive(*b);
  // Unlike the three-lens text, malformed text leaves the archived state as it was, so the lens
  // set above survives.
  EXPECT_FALSE(b->setOffsetString("1_2_3", true));
  EXPECT_EQ(Archive(*b), before);
}

TEST(ProjectBoundry, MountRotationAndOffsetRotate) {
  // pitch -90 cancels the base quarter turn, leaving a turn by yaw about z.
  const struct {
    double yaw, roll;
    Eigen::Quaterniond mount;
    int offsetRotate;
  } cases[] = {
      {30, 0, kIdentity, 1},
      {70, 0, Turn(Eigen::Vector3d::UnitZ(), M_PI / 2), 2},
      {180, 0, Turn(Eigen::Vector3d::UnitZ(), M_PI), 3},
      {-90, 0, Turn(Eigen::Vector3d::UnitZ(), -M_PI / 2), 0},
      {0, 90, Turn(Eigen::Vector3d::UnitX(), M_PI / 2), 4},
  };
  // The mount snaps to the nearest quarter turn: yaw 30 is closer to 0 and gives identity, 70 is
  // closer to 90. Turns about z of -90, 0, 90 and 180 degrees give the codes 0, 1, 2 and 3, and
  // the turn about x gives 4.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaw);
    LensText l;
    l.yaw = c.yaw;
    l.pitch = -90;
    l.roll = c.roll;
    auto b = ProjectBoundry::create(ProjectBoundry::kPerspective);
    ASSERT_TRUE(b->setOffsetString(OneLensOffset(l), true));
    EXPECT_TRUE(SameRotation(b->mountRotation, c.mount));
    EXPECT_EQ(b->getOffsetRotate(), c.offsetRotate);
    // With false as the second argument the code is 0, the same number the -90 mount gives with
    // true, so 0 alone does not tell the two apart.
    ASSERT_TRUE(b->setOffsetString(OneLensOffset(l), false));
    EXPECT_EQ(b->getOffsetRotate(), 0);
  }
}

TEST(ProjectBoundry, EdgeFactorTrimsTheValidRadius) {
  for (const auto& [type, factor] : {std::pair<int, double>{78, 0.95}, {79, 0.95}, {5, 1.0}}) {
    auto b = ProjectBoundry::create(ProjectBoundry::kPerspective);
    ASSERT_TRUE(b->setOffsetString(OneLensOffset(LensText(), 1000, 1000, type), true));
    // Types 78 and 79 keep 480 * 0.95 = 456 pixels, type 5 the whole 480.
    EXPECT_NEAR(b->validRadius, 480 * factor, 1e-3) << type;
  }
}

TEST(ProjectBoundry, SourceParametersSetALensOfKindZero) {
  VelmoraLens::CameraParamsVec records;
  ASSERT_EQ(VelmoraLens::OffsetParser::Parse(OneLensOffset(LensText(), 1000, 1000, 78), records),
            0);
  auto b = ProjectBoundry::create(ProjectBoundry::kPerspective);
  EXPECT_TRUE(b->setSourceParameters(records(0)));
  EXPECT_EQ(b->cameraKind, 0);
  EXPECT_NEAR(b->validRadius, 480, 1e-3);  // no edge factor here
  VelmoraLens::CameraParams unknown = records(0);
  unknown.modelType = 1;
  // An unknown model type drops the lens set by the call before, whereas malformed offset text
  // leaves an earlier lens in place.
  EXPECT_FALSE(b->setSourceParameters(unknown));
  EXPECT_FALSE(b->lens);
}

TEST(ProjectBoundry, TwoCirclesOnOneSensor) {
  LensText a, second;
  // 800 lies 300.5 pixels from the half's centre at 499.5, beyond the quarter of 250.
  a.cx = 800;         // off the centre of its half by more than a quarter
  second.cx = 1200;   // 200 in its own half
  second.yaw = 180;
  auto b = ProjectBoundry::create(ProjectBoundry::kStereographic);
  ASSERT_TRUE(b->setOffsetString(lens_test::TwoLensOffset(a, second), true));
  EXPECT_EQ(b->cameraKind, 4);
  ASSERT_TRUE(b->lens1);
  EXPECT_EQ(b->lens1->getCenter(), Eigen::Vector2d(200, 499.5));
  EXPECT_NEAR(b->lens1ValidRadius, 480, 1e-3);
  EXPECT_TRUE(SameRotation(b->centerRotation, Turn(Eigen::Vector3d::UnitY(), -M_PI / 2)));
  // The second record's rotation is turned half about its axis.
  VelmoraLens::CameraParamsVec records;
  VelmoraLens::OffsetParser::Parse(lens_test::TwoLensOffset(a, second), records);
  // Negating x and y is a half turn about z with determinant +1, so the product is still a
  // rotation and can become a quaternion.
  const Eigen::Matrix3d turned =
      records(1).rotation * Eigen::Vector3d(-1, -1, 1).asDiagonal();
  EXPECT_TRUE(SameRotation(b->lens1Rotation, Eigen::Quaterniond(turned)));

  // One record whose centre lies off the image centre lacks its second circle.
  LensText off;
  off.cx = 900;
  auto single = ProjectBoundry::create(ProjectBoundry::kStereographic);
  EXPECT_FALSE(single->setOffsetString(OneLensOffset(off), true));
  EXPECT_EQ(single->cameraKind, 4);
}

TEST(ProjectBoundry, ViewReferenceFollowsTheFlag) {
  auto b = ProjectBoundry::create(ProjectBoundry::kPerspective);
  // The flag goes in before the offset text because viewReference is checked right after
  // setOffsetString, with no later call that could apply it. The default flag leaves out the extra
  // half turn.
  b->viewFlag = 0;
  ASSERT_TRUE(b->setOffsetString(OneLensOffset(), true));
  EXPECT_TRUE(SameRotation(b->viewReference,
                           b->centerRotation * Turn(Eigen::Vector3d::UnitZ(), M_PI)));
}

TEST(ProjectBoundry, RollIsAlwaysInZeroToTwoPi) {
  auto b = ProjectBoundry::create(ProjectBoundry::kPerspective);
  for (double r : {0.3, 1.0, 3.0, -0.3, -1.0, -3.0}) {
    // Eigen stores the coefficients as x, y, z, w, while its four-number constructor takes w
    // first. For r = -1 the expected roll is 2 * pi - 1, about 5.283.
    b->rollRotation.coeffs() << std::sin(r / 2), 0, 0, std::cos(r / 2);  // x y z w
    EXPECT_NEAR(b->GetRoll(), r > 0 ? r : 2 * M_PI + r, 1e-12) << r;
  }
}

TEST(ProjectBoundry, ArchiveRoundTripOfEveryArchivedField) {
  auto b = lens_test::StereoBoundary(70);
  b->tag = 17;
  b->rollRotation = Turn(Eigen::Vector3d(1, 0, 0), 0.2);
  b->viewFlag = 0;
  b->offsetRotate = 3;
  const std::vector<char> bytes = Archive(*b);
  // Header "StereoscopicProjectBoundry", then the base header.
  ASSERT_GT(bytes.size(), 4 + 26 + 4 + 14u);
  // Each name follows a four-byte length: 4 + 26 = 30 bytes for the first, and 4 more put the base
  // name at 34.
  EXPECT_EQ(std::string(bytes.data() + 4, 26), "StereoscopicProjectBoundry");
  EXPECT_EQ(std::string(bytes.data() + 34, 14), "ProjectBoundry");

  auto fresh = std::make_shared<vlm::StereoscopicProjectBoundry>();
  vlm::mem_istream<> in(bytes);
  EXPECT_TRUE(fresh->load(in));
  // The position shows that load used up every byte; writing the result again then catches a field
  // that was restored differently.
  EXPECT_EQ(in.position(), bytes.size());
  EXPECT_EQ(Archive(*fresh), bytes);
  EXPECT_EQ(fresh->tag, 17);
  EXPECT_EQ(fresh->rollRotation.coeffs(), b->rollRotation.coeffs());
  EXPECT_EQ(fresh->viewFlag, 0);
  EXPECT_EQ(fresh->validRadius, b->validRadius);
  EXPECT_EQ(fresh->minRotateThreshold, b->minRotateThreshold);
  EXPECT_FALSE(fresh->lens1);
  // The loaded boundary answers as the original does.
  for (double a : {0.0, 0.4, 0.9}) {
    const Eigen::Quaterniond q = Turn(lens_test::PanAxis(*b), a);
    EXPECT_EQ(fresh->checkIfOutOfBoundry(q), b->checkIfOutOfBoundry(q)) << a;
  }
}

TEST(ProjectBoundry, ArchivesWithoutALensOrCutShort) {
  auto empty = ProjectBoundry::create(ProjectBoundry::kPerspective);
  vlm::mem_ostream<> out;
  // The false return still leaves 4 + 14 = 18 bytes in the stream, so a reader finds the header of
  // a boundary without a lens.
  EXPECT_FALSE(empty->achive(out));
  EXPECT_EQ(out.data().size(), 4 + 14u);  // the header only
  // ... and reading it back leaves the next record whole.
  out.writeString("FilterInterf");
  {
    vlm::mem_istream<> in(out.data());
    auto back = ProjectBoundry::create(ProjectBoundry::kPerspective);
    // load returns true here with no lens, so its result must not be taken as proof that the
    // boundary can map points.
    EXPECT_TRUE(back->load(in));
    EXPECT_FALSE(back->lens);
    EXPECT_EQ(in.position(), 4 + 14u);
    uint32_t length = 0;
    in.readValue4(&length);
    ASSERT_EQ(length, 12u);
    std::string next;
    in.readString(next, length);
    EXPECT_EQ(next, "FilterInterf");
  }

  auto b = lens_test::PerspectiveBoundary(60);
  const std::vector<char> bytes = Archive(*b);
  const std::vector<char> cut(bytes.begin(), bytes.end() - 9);
  auto fresh = ProjectBoundry::create(ProjectBoundry::kPerspective);
  vlm::mem_istream<> in(cut);
  // A record cut in the middle throws instead of returning false, so a caller has to handle both.
  EXPECT_THROW(fresh->load(in), std::runtime_error);
  // Another class's archive is skipped.
  vlm::mem_ostream<> other;
  other.writeString("FilterInterf") << 1.0;
  vlm::mem_istream<> in2(other.data());
  EXPECT_TRUE(fresh->load(in2));
}

TEST(ProjectBoundry, UserCopySharesTheLensAndResetsTheView) {
  auto b = lens_test::StereoBoundary(70);
  b->rollRotation = Turn(Eigen::Vector3d(1, 0, 0), 0.2);
  b->tag = 5;
  auto copy = std::make_shared<vlm::StereoscopicProjectBoundry>(b);
  // Pointer equality: both objects hold the same lens, so a change to it through one shows in the
  // other.
  EXPECT_EQ(copy->lens, b->lens);
  EXPECT_EQ(copy->tag, 5);
  EXPECT_TRUE(copy->rollRotation.coeffs() == kIdentity.coeffs());
  EXPECT_EQ(copy->sourceCenter, Eigen::Vector2d::Zero());
  EXPECT_EQ(copy->destCenter, Eigen::Vector2d::Zero());
  EXPECT_EQ(copy->fx, b->fx);
  EXPECT_EQ(copy->d, b->d);
  EXPECT_EQ(copy->center, b->center);
}

}  // namespace
