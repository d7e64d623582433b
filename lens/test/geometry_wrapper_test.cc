/*
 * Checks the fisheye, omnidirectional and pinhole lens models through their common base: creation,
 * projection both ways, resizing, field of view and the binary archive. Params lays out the
 * 12-value vector that create expects, and kModels pairs one such vector with each model type so
 * that tests can loop over the three. Archive turns a lens into bytes, which are compared to see
 * whether its state has changed. create answers an unknown type, a short vector or an unknown
 * header with a null pointer, whereas an archive cut short throws.
 */
#include "lens/geometry_wrapper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "lens/offset_parser.h"

namespace {

using vlm::GeometryWrapperBase;

// Slots 0-1 hold the centre, 2-6 the distortion, 7-8 the size, 9-10 the focal lengths and 11 xi;
// unused distortion slots stay 0. At most five coefficients fit, since a sixth would land in slot
// 7 and be overwritten by w.
Eigen::VectorXd Params(double cx, double cy, std::initializer_list<double> distortion, double w,
                       double h, double fx, double fy, double xi) {
  Eigen::VectorXd p = Eigen::VectorXd::Zero(12);
  p[0] = cx;
  p[1] = cy;
  int i = 2;
  for (double d : distortion) p[i++] = d;
  p[7] = w;
  p[8] = h;
  p[9] = fx;
  p[10] = fy;
  p[11] = xi;
  return p;
}

const Eigen::VectorXd kFisheye = Params(1439.5, 1441.0, {1, -0.02, 0.004, -0.0005}, 2880, 2880,
                                        880, 884, 0);
const Eigen::VectorXd kOmni = Params(960.5, 540.25, {-0.05, 0.01, -0.001, 1e-4, -2e-4}, 1920,
                                     1080, 700, 705, 0.9);
const Eigen::VectorXd kPinhole = Params(640, 360, {-0.1, 0.01, 0, 2e-4, 1e-4}, 1280, 720, 900,
                                        910, 0);

struct ModelCase {
  const char* name;
  Eigen::VectorXd params;
  int type;
};

// The vectors copied here must be defined above, because initialisation within a source file runs
// in order of definition. The archive test picks entries by index, so their order counts too.
const ModelCase kModels[] = {
    {"fisheye", kFisheye, VelmoraLens::kFisheyeModel},
    {"omni", kOmni, VelmoraLens::kOmniModel},
    {"pinhole", kPinhole, VelmoraLens::kPinholeModel},
};

std::vector<char> Archive(const GeometryWrapperBase& lens) {
  vlm::mem_ostream<> out;
  EXPECT_TRUE(lens.achive(out));
  return out.data();
}

TEST(GeometryWrapper, CreateMakesTheThreeModelsAndNothingElse) {
  for (const ModelCase& m : kModels) {
    SCOPED_TRACE(m.name);
    auto lens = GeometryWrapperBase::create(m.params, m.type);
    ASSERT_TRUE(lens);
    EXPECT_EQ(lens->getResolution(), Eigen::Vector2d(m.params[7], m.params[8]));
    EXPECT_EQ(lens->getCenter(), Eigen::Vector2d(m.params[0], m.params[1]));
  }
  for (int type : {1, 4, -1}) EXPECT_FALSE(GeometryWrapperBase::create(kFisheye, type));
  EXPECT_FALSE(GeometryWrapperBase::create(Eigen::VectorXd::Zero(11), 0));
}

TEST(GeometryWrapper, ProjectAndUnprojectRoundTrip) {
  for (const ModelCase& m : kModels) {
    SCOPED_TRACE(m.name);
    auto lens = GeometryWrapperBase::create(m.params, m.type);
    const Eigen::Vector2d size = lens->getResolution();
    int tested = 0;
    for (double x = 0.1; x < 0.95; x += 0.08) {
      for (double y = 0.1; y < 0.95; y += 0.08) {
        const Eigen::Vector2d px(x * size.x(), y * size.y());
        Eigen::Vector3d ray;
        ASSERT_TRUE(lens->unproject(px, ray));
        Eigen::Vector2d back;
        if (!lens->project(ray, back)) continue;  // beyond the model's field of view
        ++tested;
        EXPECT_NEAR((back - px).norm(), 0, 1e-6) << px.transpose();
      }
    }
    // The grid is 11 by 11, so at least 91 of its 121 pixels must survive the skip above.
    EXPECT_GT(tested, 90);
  }
}

TEST(GeometryWrapper, FisheyeFieldOfViewLimitAndEquidistantUnprojection) {
  auto lens =
      GeometryWrapperBase::create(Params(100.5, 100.5, {1, 0, 0, 0}, 201, 201, 50, 50, 0), 0);
  Eigen::Vector2d px;
  // Before setFov is called the limit is 95 degrees from the axis, and the limit itself is already
  // out; 1e-9 radians less passes.
  const double at95 = 95 * M_PI / 180;
  EXPECT_FALSE(lens->project(Eigen::Vector3d(std::sin(at95), 0, std::cos(at95)), px));
  EXPECT_EQ(px, Eigen::Vector2d(-1, -1));
  EXPECT_TRUE(lens->project(Eigen::Vector3d(std::sin(at95 - 1e-9), 0, std::cos(at95 - 1e-9)), px));
  // This ray is 90 degrees + atan(0.1), about 95.7 degrees, from the axis, so it fails until the
  // limit is widened. setFov takes the full angle: 2 * pi allows anything under 180 degrees from
  // the axis.
  EXPECT_FALSE(lens->project(Eigen::Vector3d(-1, 0, -0.1), px));
  lens->setFov(2 * M_PI);
  EXPECT_TRUE(lens->project(Eigen::Vector3d(-1, 0, -0.1), px));
  EXPECT_TRUE(lens->project(Eigen::Vector3d(1e-9, 0, -1), px));
  EXPECT_FALSE(lens->project(Eigen::Vector3d(0, 0, -1), px));  // the exact backward axis
  // k0 = 1 alone: the angle is exactly the normalised radius.
  for (double rho : {0.0, 3.0, 40.0, 130.0}) {
    Eigen::Vector3d ray;
    ASSERT_TRUE(lens->unproject(Eigen::Vector2d(100.5 + rho, 100.5), ray));
    // At rho = 130 the angle is 130 / 50 = 2.6 radians, more than 90 degrees, so ray.z() is
    // negative there.
    EXPECT_DOUBLE_EQ(ray.x(), std::sin(rho / 50));
    EXPECT_DOUBLE_EQ(ray.z(), std::cos(rho / 50));
  }
  EXPECT_NEAR(lens->getFovFromRadius(50), 1.0, 1e-12);
  EXPECT_NEAR(lens->getRadiusFromFov(1.0), 50, 1e-9);
  // Mirrored, the image x axis turns over.
  Eigen::Vector2d plain, mirrored;
  lens->project(Eigen::Vector3d(0.3, 0.1, 1), plain);
  lens->setMirror(true);
  lens->project(Eigen::Vector3d(0.3, 0.1, 1), mirrored);
  // The two x values add up to 201, twice the centre x of 100.5, so the point flips about the
  // centre.
  EXPECT_NEAR(mirrored.x(), 201 - plain.x(), 1e-9);
  EXPECT_NEAR(mirrored.y(), plain.y(), 1e-12);
}

TEST(GeometryWrapper, OmnidirectionalAndPinholeProjectionRules) {
  auto omni = GeometryWrapperBase::create(kOmni, VelmoraLens::kOmniModel);
  Eigen::Vector2d px;
  // A ray on the axis lands on the centre even when it points backwards; the fisheye model refuses
  // the same ray.
  EXPECT_TRUE(omni->project(Eigen::Vector3d(0, 0, -1), px));
  EXPECT_EQ(px, omni->getCenter());
  // 200 degrees: 100 degrees from the axis passes within the 0.01 slack, 102 does not.
  const auto at = [](double degrees) {
    const double a = degrees * M_PI / 180;
    return Eigen::Vector3d(std::sin(a), 0, std::cos(a));
  };
  // Half a degree over the limit is about 0.0087 radians, within the slack; 2 degrees are about
  // 0.035, beyond it. After setFov(M_PI) 91 degrees fails likewise, being 0.017 past 90.
  EXPECT_TRUE(omni->project(at(100.5), px));
  EXPECT_FALSE(omni->project(at(102), px));
  EXPECT_EQ(px, Eigen::Vector2d(-1, -1));
  omni->setFov(M_PI);
  EXPECT_FALSE(omni->project(at(91), px));

  auto pinhole = GeometryWrapperBase::create(kPinhole, VelmoraLens::kPinholeModel);
  Eigen::Vector3d ray;
  ASSERT_TRUE(pinhole->unproject(Eigen::Vector2d(1000, 100), ray));
  EXPECT_EQ(ray.z(), 1);  // not normalised
  EXPECT_TRUE(pinhole->project(Eigen::Vector3d(0.1, 0.1, -1), px));  // no test of z
}

TEST(GeometryWrapper, SetResolutionRescalesCentreAndFocalLengths) {
  for (const ModelCase& m : kModels) {
    SCOPED_TRACE(m.name);
    auto lens = GeometryWrapperBase::create(m.params, m.type);
    const std::vector<char> before = Archive(*lens);
    lens->setResolution(m.params[7], m.params[8]);
    EXPECT_EQ(Archive(*lens), before);

    auto doubled = lens->clone();
    // The scale is (new - 1) / (old - 1): a width of 2880 becomes 5759, and 5758 / 2879 is exactly
    // 2. Plain doubling to 5760 would give slightly more than 2 and break the exact comparison of
    // the centres.
    doubled->setResolution(2 * (m.params[7] - 1) + 1, 2 * (m.params[8] - 1) + 1);
    EXPECT_EQ(doubled->getCenter(), 2 * lens->getCenter());
    // Twice the focal lengths: a ray lands twice as far from the (doubled) centre.
    Eigen::Vector2d a, b;
    ASSERT_TRUE(lens->project(Eigen::Vector3d(0.05, -0.03, 1), a));
    ASSERT_TRUE(doubled->project(Eigen::Vector3d(0.05, -0.03, 1), b));
    EXPECT_NEAR((b - doubled->getCenter() - 2 * (a - lens->getCenter())).norm(), 0, 1e-9);
    // The clone is a copy: the original is unchanged.
    EXPECT_EQ(Archive(*lens), before);
  }
}

TEST(GeometryWrapper, FieldOfViewOperations) {
  // Equidistant fisheye, fx != fy: the vertical field of view follows fx along the
  // horizontal line.
  auto lens = GeometryWrapperBase::create(Params(999.5, 499.5, {1, 0, 0, 0}, 2000, 1000, 400,
                                                 800, 0),
                                          0);
  EXPECT_NEAR(lens->getHorizonalFov(), 2 * (1000.0 / 400), 1e-6);
  EXPECT_NEAR(lens->getVerticalFov(), 2 * (500.0 / 400), 1e-6);
  // With unequal focal lengths this conversion and getRadiusFromFov are not inverses: 100 pixels
  // give 0.25 radians through fx, but 0.25 radians give 200 pixels through fy.
  EXPECT_NEAR(lens->getFovFromRadius(100), 100.0 / 400, 1e-6);
  // Along y: half the distance of the two projected rays.
  EXPECT_NEAR(lens->getRadiusFromFov(0.5), 0.5 * 800, 1e-9);
}

TEST(GeometryWrapper, ArchiveHasTheModelHeaderAndReadsBackIdentically) {
  const struct {
    const ModelCase& model;
    std::string header;
    size_t doubles;
  } cases[] = {{kModels[0], "PolynomialDistortProjection", 4 + 6},
               {kModels[1], "RadtanOmniProjection", 5 + 7},
               {kModels[2], "RadtanPinholeProjection", 5 + 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    auto lens = GeometryWrapperBase::create(c.model.params, c.model.type);
    lens->setMirror(true);
    lens->setFov(3.0);
    const std::vector<char> bytes = Archive(*lens);
    // For the fisheye, 4 bytes of length, 27 of header, 10 doubles and 64 further bytes make 175.
    EXPECT_EQ(bytes.size(), 4 + c.header.size() + 8 * c.doubles + 2 * 32);
    int32_t length = 0;
    std::memcpy(&length, bytes.data(), 4);
    EXPECT_EQ(length, static_cast<int32_t>(c.header.size()));
    EXPECT_EQ(std::string(bytes.data() + 4, c.header.size()), c.header);

    vlm::mem_istream<> in(bytes);
    auto back = GeometryWrapperBase::create(in);
    ASSERT_TRUE(back);
    // Reading must stop exactly at the end of the lens, so that other data can follow it in the
    // same stream.
    EXPECT_EQ(in.position(), bytes.size());
    EXPECT_EQ(Archive(*back), bytes);

    // load checks its own header; another model's archive is refused.
    vlm::mem_istream<> again(bytes);
    EXPECT_TRUE(back->load(again));
    for (const auto& other : cases) {
      if (&other == &c) continue;
      auto different = GeometryWrapperBase::create(other.model.params, other.model.type);
      vlm::mem_istream<> wrong(bytes);
      EXPECT_FALSE(different->load(wrong));
    }
  }
}

TEST(GeometryWrapper, DamagedArchives) {
  auto lens = GeometryWrapperBase::create(kOmni, VelmoraLens::kOmniModel);
  const std::vector<char> bytes = Archive(*lens);
  // The cuts leave nothing at all, part of the length, part of the header, and everything but the
  // last byte.
  for (size_t cut : {size_t{0}, size_t{3}, size_t{10}, bytes.size() - 1}) {
    const std::vector<char> shorter(bytes.begin(), bytes.begin() + static_cast<long>(cut));
    vlm::mem_istream<> in(shorter);
    EXPECT_THROW(GeometryWrapperBase::create(in), std::runtime_error) << cut;
  }
  // An unknown header or a negative length gives a null pointer and no exception, so a caller has
  // to handle both outcomes.
  vlm::mem_ostream<> unknown;
  unknown.writeString("RadtanFisheyeProjection") << 1.0;
  vlm::mem_istream<> in(unknown.data());
  EXPECT_FALSE(GeometryWrapperBase::create(in));
  vlm::mem_ostream<> negative;
  negative << int32_t{-5} << 1.0;
  vlm::mem_istream<> in2(negative.data());
  EXPECT_FALSE(GeometryWrapperBase::create(in2));
}

TEST(GeometryWrapper, FromCameraParamsOfParsedLenses) {
  VelmoraLens::CameraParamsVec records;
  ASSERT_EQ(VelmoraLens::OffsetParser::Parse(
                "1_0.5_1000.25_1001.5_1499.5_1500.25_1.0_2.0_3.0_0.1_0.2_0.3_"
                "-0.1_0.02_0.003_0.0004_0.00005_3000_3000_41_197888",
                records),
            0);
  // The text puts the focal lengths before the centre, the vector the other way round. The six
  // values from 1.0 to 0.3 in the text have no slot in the vector.
  const Eigen::VectorXd p = GeometryWrapperBase::fromCameraParams(records(0));
  ASSERT_EQ(p.size(), 12);
  EXPECT_EQ(p[0], 1499.5);
  EXPECT_EQ(p[1], 1500.25);
  EXPECT_EQ(p[2], -0.1);
  EXPECT_EQ(p[6], 0.00005);
  EXPECT_EQ(p[7], 3000);
  EXPECT_EQ(p[9], 1000.25);
  EXPECT_EQ(p[10], 1001.5);
  EXPECT_EQ(p[11], 0.5);
  EXPECT_TRUE(GeometryWrapperBase::create(p, records(0).modelType));

  // A fisheye record holds four coefficients; the fifth stays 0.
  VelmoraLens::CameraParams fisheye = records(0);
  fisheye.distortion = Eigen::Vector4d(1, 0.1, 0.2, 0.3);
  EXPECT_EQ(GeometryWrapperBase::fromCameraParams(fisheye)[6], 0);
  fisheye.distortion = Eigen::VectorXd::Constant(9, 2.0);  // more than room for
  // Of the nine coefficients only the first five are taken. Slot 7 still holds the width of 3000,
  // where copying them all would have left a 2.0.
  const Eigen::VectorXd q = GeometryWrapperBase::fromCameraParams(fisheye);
  EXPECT_EQ(q[6], 2.0);
  EXPECT_EQ(q[7], 3000);
}

}  // namespace
