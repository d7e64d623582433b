/*
 * Checks the free rotation functions one by one against properties or closed forms worked out in
 * the tests. Rotations act on column vectors, and "down" is (0, 0, -1) throughout. The functions
 * build on one another: getMainRotation may first apply AlignAxes, then finds the main
 * accelerometer direction and turns down onto it. Special attention goes to inputs where a
 * direction or an axis is not unique, such as parallel, opposite, zero and empty ones.
 */
#include "stabilizer/rotation_helpers.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

// An orthogonal matrix can also be a mirror image with determinant -1, so the second check is
// needed beside the first.
void ExpectProperRotation(const Eigen::Matrix3d& m) {
  EXPECT_TRUE((m.transpose() * m).isIdentity(1e-12)) << m;
  EXPECT_NEAR(m.determinant(), 1.0, 1e-12);
}

TEST(LookAt, FirstColumnLooksAgainstTheDirectionAndRollFollowsUp) {
  const Eigen::Vector3d up(0, 0, 1);
  struct Case {
    Eigen::Vector3d dir;
  } cases[] = {{{1, 0, 0}}, {{0, 3, 0}}, {{1, 2, 3}}, {{-0.2, 0.1, -0.5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir.transpose());
    // The second argument is well away from the origin, yet the checks below involve just the
    // direction and up: it must not affect the orientation.
    const Eigen::Matrix3d m = vlm::lookAt(c.dir, Eigen::Vector3d(5, 5, 5), up);
    ExpectProperRotation(m);
    EXPECT_TRUE(m.col(0).isApprox(-c.dir.normalized(), 1e-12));
    EXPECT_NEAR(m.col(1).dot(up), 0.0, 1e-12);  // the second axis stays level
  }
  // Looking along -x with z up is the unturned frame.
  const Eigen::Matrix3d m = vlm::lookAt({-1, 0, 0}, {0, 0, 0}, up);
  Eigen::Matrix3d expected;
  expected << 1, 0, 0, 0, 1, 0, 0, 0, 1;
  EXPECT_TRUE(m.isApprox(expected, 1e-12)) << m;
}

TEST(LookAt, UpParallelToTheDirectionStillGivesARotation) {
  // With up along the direction their cross product vanishes and the roll is undetermined. The
  // test therefore asks for a proper rotation and the first column, and says nothing about the
  // other two.
  for (const Eigen::Vector3d& dir : {Eigen::Vector3d(0, 0, 1), Eigen::Vector3d(0, 0, -2)}) {
    const Eigen::Matrix3d m = vlm::lookAt(dir, {0, 0, 0}, {0, 0, 1});
    ExpectProperRotation(m);
    EXPECT_TRUE(m.col(0).isApprox(-dir.normalized(), 1e-12));
  }
}

}  // namespace

namespace {

using vlm::Stabilizer::GyroData;
using vlm::Stabilizer::GYROTYPE;

// "-ay" -> -(old y), with old acc (1, 2, 3) and old gyro (10, 20, 30).
Eigen::Vector3d Expected(const std::string& text) {
  Eigen::Vector3d out;
  std::stringstream in(text);
  std::string item;
  for (int i = 0; i < 3 && std::getline(in, item, ','); ++i) {
    const bool negative = item[0] == '-';
    const char kind = item[negative ? 1 : 0];
    const char axis = item[negative ? 2 : 1];
    // Letters x, y, z become 1, 2, 3, times ten for the gyro, so "-gz" gives -30. The six possible
    // magnitudes differ, which makes any swap of axes or sensors visible.
    const double value = (axis - 'x' + 1) * (kind == 'g' ? 10.0 : 1.0);
    out[i] = negative ? -value : value;
  }
  return out;
}

TEST(AlignAxes, EveryMountingRowPermutesAndNegatesAsListed) {
  struct Row {
    std::vector<int> types;
    const char* acc;
    const char* gyro;
  } rows[] = {
      {{0, 14, 17, 28, 34, 146}, "-ay,-az,-ax", "gy,gz,gx"},
      {{1, 129}, "-az,ax,-ay", "-gz,gx,-gy"},
      {{2, 18, 23, 50, 127}, "-az,ax,ay", "gz,-gx,-gy"},
      {{3}, "ax,ay,-az", "-gx,-gy,gz"},
      {{4, 32, 119}, "az,-ax,ay", "-gz,gx,-gy"},
      {{6, 10, 20, 126}, "-az,-ax,-ay", "gz,gx,gy"},
      {{7, 156}, "-az,-ay,ax", "gz,gy,-gx"},
      {{8, 133}, "az,-ay,-ax", "-gz,gy,gx"},
      {{9, 38}, "az,ax,-ay", "-gz,-gx,gy"},
      {{16, 27, 120, 147}, "-ay,az,ax", "gy,-gz,-gx"},
      {{19, 145}, "ay,-az,ax", "-gy,gz,-gx"},
      {{21, 24}, "ay,-ax,-az", "-gy,gx,gz"},
      {{25, 33, 37}, "-ay,ax,-az", "gy,-gx,gz"},
      {{26, 154}, "ay,az,-ax", "-gy,-gz,gx"},
      {{30}, "az,ay,ax", "-gz,-gx,-gy"},
      {{31}, "-az,-ay,ax", "gz,gx,-gy"},
      {{36}, "ay,ax,az", "-gy,-gx,-gz"},
      {{116}, "az,-ay,ax", "gz,-gy,gx"},
      {{117}, "az,ax,ay", "gz,gy,gx"},
      {{125, 130, 135}, "-az,ay,ax", "-gz,gy,gx"},
      {{128}, "-az,ax,-ay", "-gz,gy,-gx"},
      {{131, 138, 153}, "-az,ay,-ax", "gz,-gy,gx"},
      {{132, 136}, "az,-ax,ay", "-gz,-gx,-gy"},
      {{139}, "az,ay,-ax", "gz,gy,-gx"},
      {{140}, "az,ay,ax", "-gz,-gy,-gx"},
      {{141}, "az,ay,-ax", "-gz,-gy,-gx"},
      {{151}, "-ax,-ay,-az", "gx,gy,gz"},
      // Unlisted values leave the sample alone.
      {{-1, 5, 11, 12, 13, 15, 22, 29, 35, 39, 115, 118, 121, 137, 150, 152, 155, 157, 1000},
       "ax,ay,az", "gx,gy,gz"},
  };
  for (const Row& row : rows) {
    // The gyro does not follow the accelerometer's pattern. Type 3 turns acc into (1, 2, -3) but
    // gyro into (-10, -20, 30), and types 1 and 128 share an acc row while their gyro rows differ.
    // One column can therefore not be derived from the other.
    for (int type : row.types) {
      SCOPED_TRACE(type);
      GyroData s;
      s.acc << 1, 2, 3;
      s.gyro << 10, 20, 30;
      s.mag << 7, 8, 9;
      s.time = 4.5;
      vlm::AlignAxes(s, static_cast<GYROTYPE>(type));
      // Exact comparison is right here, since values are moved and negated but never computed.
      EXPECT_EQ(s.acc, Expected(row.acc));
      EXPECT_EQ(s.gyro, Expected(row.gyro));
      EXPECT_EQ(s.mag, Eigen::Vector3d(7, 8, 9));
      EXPECT_EQ(s.time, 4.5);
    }
  }
  GyroData zero;  // a negated zero keeps its sign bit flipped
  vlm::AlignAxes(zero, static_cast<GYROTYPE>(151));
  // Minus zero compares equal to zero, so the sign bit is the one way to see that the value was
  // negated.
  EXPECT_TRUE(std::signbit(zero.acc.x()));
}

TEST(So3FromTwoVecN, TurnsOneDirectionIntoTheOther) {
  struct Case {
    // Covers unit and longer vectors, equal ones, exactly opposite ones and a pair that misses
    // opposite by 1e-13, where the cross product is too small to give a reliable axis.
    Eigen::Vector3d from, to;
  } cases[] = {{{1, 0, 0}, {0, 1, 0}}, {{0, 0, -1}, {0.3, -0.2, -0.9}}, {{2, 2, 0}, {2, 2, 0}},
               {{0, 0, -1}, {0, 0, 1}}, {{1, 2, 3}, {-1, -2, -3}}, {{1, 0, 0}, {-1, 1e-13, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from.transpose());
    Eigen::Matrix3d R;
    vlm::so3FromTwoVecN(c.from, c.to, R);
    ExpectProperRotation(R);
    EXPECT_TRUE((R * c.from.normalized()).isApprox(c.to.normalized(), 1e-9));
    // Selects the opposite pairs. The trace of a rotation is 1 + 2 cos(angle), which is -1 for 180
    // degrees.
    if (c.from.normalized().dot(c.to.normalized()) < -0.999999999999) {
      EXPECT_NEAR(R.trace(), -1.0, 1e-9);  // a half turn
    }
  }
  Eigen::Matrix3d R;
  vlm::so3FromTwoVecN({1, 2, 3}, {1, 2, 3}, R);
  EXPECT_TRUE(R.isIdentity(1e-15));
}

TEST(So3FromMu, IsTheExponentialMapAndCrossMatrixTheCrossProduct) {
  Eigen::Matrix3d R;
  vlm::so3FromMu({0, 0, 0}, R);
  EXPECT_TRUE(R.isIdentity(0));
  // A NaN in the vector gives the identity, just as a zero vector does, so it does not spread into
  // the matrix.
  vlm::so3FromMu({0, 0, std::nan("")}, R);
  EXPECT_TRUE(R.isIdentity(0));
  // The length is exactly 1.3, so this is a turn of 1.3 rad, large enough to tell the exponential
  // from a first-order approximation.
  const Eigen::Vector3d mu(0.3, -0.4, 1.2);
  vlm::so3FromMu(mu, R);
  const Eigen::Matrix3d expected = Eigen::AngleAxisd(mu.norm(), mu.normalized()).toRotationMatrix();
  EXPECT_TRUE(R.isApprox(expected, 1e-12));
  Eigen::Matrix3d M;
  vlm::toCrossMatrix(mu, M);
  const Eigen::Vector3d w(2, -1, 5);
  EXPECT_TRUE((M * w).isApprox(mu.cross(w), 1e-15));
}

TEST(LookAtCentrVec, BringsXOppositeTheCentre) {
  const Eigen::Vector3d centre(1, 2, 3);
  EXPECT_TRUE((vlm::lookAtCentrVec(centre, 1) * Eigen::Vector3d::UnitX())
                  .isApprox(-centre / std::sqrt(14.0), 1e-12));
  // With 0 the height of the centre is dropped: (1, 2, 3) counts as (1, 2, 0), whose length is
  // sqrt(5). With 1 the full vector of length sqrt(14) is used.
  EXPECT_TRUE((vlm::lookAtCentrVec(centre, 0) * Eigen::Vector3d::UnitX())
                  .isApprox(Eigen::Vector3d(-1, -2, 0) / std::sqrt(5.0), 1e-12));
  ExpectProperRotation(vlm::lookAtCentrVec(centre, 1));
}

TEST(RotYaw, TurnsAboutZOnTheRight) {
  struct Case {
    double degrees;
    // Where the x axis ends up. Whole turns make no difference: 330 degrees matches -30, and 450
    // matches 90.
    Eigen::Vector3d xImage;
  } cases[] = {{0, {1, 0, 0}},
               {90, {0, 1, 0}},
               {-30, {std::sqrt(3.0) / 2, -0.5, 0}},
               {330, {std::sqrt(3.0) / 2, -0.5, 0}},
               {450, {0, 1, 0}}};
  for (const Case& c : cases) {
    Eigen::Matrix3d M = Eigen::Matrix3d::Identity();
    vlm::rotYaw(c.degrees, M);
    EXPECT_TRUE((M * Eigen::Vector3d::UnitX()).isApprox(c.xImage, 1e-12)) << c.degrees;
  }
  // Applied on the right: the turn happens in the frame of M.
  Eigen::Matrix3d M = Eigen::AngleAxisd(0.7, Eigen::Vector3d::UnitX()).toRotationMatrix();
  // On an identity matrix, left and right multiplication look the same. Starting from a turn about
  // x separates them, because turns about x and z do not commute.
  const Eigen::Matrix3d before = M;
  vlm::rotYaw(-30, M);
  EXPECT_TRUE(M.isApprox(before * Eigen::AngleAxisd(-M_PI / 6, Eigen::Vector3d::UnitZ()).toRotationMatrix(), 1e-12));
}

TEST(Slerp, InterpolatesOnTheSphereAndLinearlyWhenClose) {
  const Eigen::Vector3d a(1, 0, 0), b(0, 1, 0);
  Eigen::Vector3d out;
  vlm::slerp(a, b, out, 0.5);
  EXPECT_TRUE(out.isApprox(Eigen::Vector3d(1, 1, 0).normalized(), 1e-12));
  vlm::slerp(a, b, out, 0);
  EXPECT_TRUE(out.isApprox(a, 1e-12));
  vlm::slerp(a, b, out, 1);
  EXPECT_TRUE(out.isApprox(b, 1e-12));
  // The dot product of the two vectors, close enough to 1 for the linear branch. The midpoint then
  // has length sqrt(0.9998), about 0.9999, and a result scaled back to length 1 would miss the
  // 1e-15 tolerance.
  const double x = 0.9996;
  const Eigen::Vector3d c(x, std::sqrt(1 - x * x), 0);
  vlm::slerp(a, c, out, 0.5);
  EXPECT_TRUE(out.isApprox((a + c) / 2, 1e-15));  // not renormalised
}

TEST(AverageQuaternions, PrincipalDirectionIgnoresSignAndEmptyIsX) {
  const Eigen::Quaterniond q(Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, 2, 3).normalized()));
  // q and -q are the same rotation, so the flipped entry must count fully for the average; in a
  // plain mean it would cancel one of the others.
  vlm::QuaternionVector list = {q, Eigen::Quaterniond(-q.coeffs()), q};
  const Eigen::Quaterniond avg = vlm::averageQuaternions(list);
  // The sign of the result is arbitrary, hence the absolute value.
  EXPECT_NEAR(std::abs(avg.coeffs().dot(q.coeffs())), 1.0, 1e-12);
  vlm::Deque<Eigen::Quaterniond> ring;
  for (const auto& item : list) ring.push_back(item);
  EXPECT_NEAR(std::abs(vlm::averageQuaternions(ring).coeffs().dot(q.coeffs())), 1.0, 1e-12);
  const Eigen::Quaterniond empty = vlm::averageQuaternions(vlm::QuaternionVector{});
  // Eigen stores the coefficients as x, y, z, w, so this is x = 1 and w = 0: a half turn about x
  // and not the identity.
  EXPECT_EQ(empty.coeffs(), Eigen::Vector4d(1, 0, 0, 0));
  // Two small turns either side average to their middle.
  const Eigen::Quaterniond p(Eigen::AngleAxisd(0.1, Eigen::Vector3d::UnitZ()));
  const Eigen::Quaterniond m(Eigen::AngleAxisd(-0.1, Eigen::Vector3d::UnitZ()));
  EXPECT_NEAR(std::abs(vlm::averageQuaternions(vlm::QuaternionVector{p, m}).w()), 1.0, 1e-12);
}

TEST(MainAccelDirection, MeanOfTheLargestClassEarlierClassWinsTies) {
  vlm::Vector3dVector v = {{1, 0.1, 0}, {3, 0, 0.2}, {0, 0.1, 1}, {0.1, 0, 2}};
  // Vectors are grouped by the axis and sign of their largest component. Here +x and +z hold two
  // each and the tie goes to +x, with mean (2, 0.05, 0.1). The vector added next gives +z three
  // and it wins.
  EXPECT_TRUE(vlm::getMainAccelDirection(v).isApprox(Eigen::Vector3d(2, 0.05, 0.1), 1e-15));
  v.push_back({0, 0, 3});
  EXPECT_TRUE(vlm::getMainAccelDirection(v).isApprox(Eigen::Vector3d(0.1 / 3, 0.1 / 3, 2), 1e-15));
  v = {{0, 0, -1}, {0.1, 0.1, -1}, {0, -2, 0}};
  EXPECT_TRUE(vlm::getMainAccelDirection(v).isApprox(Eigen::Vector3d(0.05, 0.05, -1), 1e-15));
  // An empty list has no mean and gives NaN in all three components, so emptiness must be ruled
  // out before the result is used.
  EXPECT_TRUE(vlm::getMainAccelDirection({}).array().isNaN().all());
}

TEST(MainRotation, TurnsDownIntoTheMainAccelerometerDirection) {
  vlm::Stabilizer::GyroDataVector samples(3);
  for (auto& s : samples) s.acc << 0.2, 0.1, 0.9;  // raw axes
  // With true the samples are taken as already aligned and the type has no effect; with false they
  // are mapped by type first.
  const Eigen::Quaterniond aligned = vlm::getMainRotation(samples, static_cast<GYROTYPE>(3), true);
  EXPECT_TRUE((aligned * Eigen::Vector3d(0, 0, -1)).isApprox(Eigen::Vector3d(0.2, 0.1, 0.9).normalized(), 1e-12));
  // GYROTYPE 3 negates acc z before the estimate.
  const Eigen::Quaterniond raw = vlm::getMainRotation(samples, static_cast<GYROTYPE>(3), false);
  EXPECT_TRUE((raw * Eigen::Vector3d(0, 0, -1)).isApprox(Eigen::Vector3d(0.2, 0.1, -0.9).normalized(), 1e-12));
  for (auto& s : samples) s.acc << 0, 0, 1;  // straight up: a half turn
  const Eigen::Quaterniond up = vlm::getMainRotation(samples, static_cast<GYROTYPE>(5), true);
  EXPECT_TRUE((up * Eigen::Vector3d(0, 0, -1)).isApprox(Eigen::Vector3d(0, 0, 1), 1e-12));
}

TEST(FieldOfView, StereographicConversionsAreInverse) {
  for (double x : {0.5, 1.0, 2.0, 3.0}) {
    // At d = 1 one angle is half the other, for example 2.0 against 1.0. This pins both functions
    // to a known value, which a pure round trip would not do.
    EXPECT_NEAR(vlm::getStereoGraphicFovFromSphereFov(1, x, 1), x / 2, 1e-12) << x;
    EXPECT_NEAR(vlm::getRealFOVFromStereoGraphicProj(1, x / 2, 1), x, 1e-12) << x;
  }
  for (double d : {0.0, 0.4, 0.8}) {
    // For the other distances the angle in between is not checked itself; converting it back has
    // to return 2.0.
    const double alpha = vlm::getStereoGraphicFovFromSphereFov(d, 2.0, 1);
    EXPECT_NEAR(vlm::getRealFOVFromStereoGraphicProj(d, alpha, 1), 2.0, 1e-12) << d;
  }
}

}  // namespace
