/*
 * Checks the angle that getMainRotationAngle2D derives from accelerometer samples and a lens
 * offset string. Valid input gives an angle from 0 up to but not including 2 pi; an unusable
 * offset or a reading tilted too far gives infinity.
 */
#include "stabilizer/gyro/main_rotation_angle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using vlm::Stabilizer::GYROTYPE;

// Pitch -90 makes the first lens's rotation the identity.
const std::string kOneLens = "1_1440_1440_1440_0_-90_0_2880_2880_259";
const std::string kTwoLens = "2_1440_1440_1440_0_-90_0_1440_4320_1440_180_0_0_5760_2880_259";

// Five equal readings, so the result depends on one direction.
vlm::Stabilizer::GyroDataVector Samples(const Eigen::Vector3d& acc) {
  vlm::Stabilizer::GyroDataVector s(5);
  for (auto& sample : s) sample.acc = acc;
  return s;
}

TEST(MainRotationAngle2D, AngleOfGravityInTheFirstLens) {
  const double inf = std::numeric_limits<double>::infinity();
  const GYROTYPE unchanged = static_cast<GYROTYPE>(5);
  // The tilted reading has 0.8 of its unit length along z: a limit of 0.5 refuses it, 0.9 accepts
  // it and gives the same angle as pure +x.
  struct Case {
    const char* name;
    std::string offset;
    Eigen::Vector3d acc;
    GYROTYPE type;
    double maxTilt;
    double angle;
  } cases[] = {
      {"one lens, gravity +x", kOneLens, {1, 0, 0}, unchanged, 0.5, 3 * M_PI / 2},
      {"two lenses, gravity +x", kTwoLens, {1, 0, 0}, unchanged, 0.5, M_PI / 2},
      {"one lens, gravity +y", kOneLens, {0, 2, 0}, unchanged, 0.5, 0.0},
      {"one lens, gravity -y", kOneLens, {0, -1, 0}, unchanged, 0.5, M_PI},
      // GYROTYPE 36 swaps acc x and y before the estimate.
      {"axes aligned first", kOneLens, {0, 1, 0}, static_cast<GYROTYPE>(36), 0.5, 3 * M_PI / 2},
      {"too far out of the image plane", kOneLens, {0.6, 0, -0.8}, unchanged, 0.5, inf},
      {"tilt within the limit", kOneLens, {0.6, 0, -0.8}, unchanged, 0.9, 3 * M_PI / 2},
      {"offset with no lens", "", {1, 0, 0}, unchanged, 0.5, inf},
      {"unreadable offset", "2_1_2", {1, 0, 0}, unchanged, 0.5, inf},
  };
  for (const Case& c : cases) {
    const double angle = vlm::getMainRotationAngle2D(Samples(c.acc), c.offset, c.type, c.maxTilt);
    // The difference of two infinities is NaN, so infinity is compared exactly.
    if (std::isinf(c.angle)) {
      EXPECT_EQ(angle, inf) << c.name;
    } else {
      EXPECT_NEAR(angle, c.angle, 1e-9) << c.name;
      // The tolerance alone would accept a tiny negative angle where 0 is expected.
      EXPECT_GE(angle, 0.0) << c.name;
      EXPECT_LT(angle, 2 * M_PI) << c.name;
    }
  }
}

}  // namespace
