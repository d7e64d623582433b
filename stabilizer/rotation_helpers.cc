/*
 * Builds and averages rotations, remaps sensor axes, finds the prevailing accelerometer direction
 * and converts fields of view. The functions keep no state between calls. so3FromMu and
 * so3FromTwoVecN are the base of the larger ones: lookAtCentrVec composes two axis turns, and
 * getMainRotation aligns the samples, picks the dominant direction and turns down onto it.
 * Matrices act on column vectors, and angles are in radians except in rotYaw.
 */
#include "stabilizer/rotation_helpers.h"

#include <Eigen/SVD>
#include <algorithm>
#include <array>
#include <cmath>

namespace vlm {
namespace {

constexpr double kParallelLimit = 2.220446049250313e-16;
constexpr double kOppositeLimit = -0.999999999999;

Eigen::Vector3d NormalisedIfNonZero(const Eigen::Vector3d& v) {
  const double n2 = v.squaredNorm();
  return n2 > 0 ? Eigen::Vector3d(v / std::sqrt(n2)) : v;
}

// A signed axis pick: 1, 2, 3 select x, y, z; a negative value negates it.
struct AxisMap {
  std::array<int, 3> acc;
  std::array<int, 3> gyro;
};

// Entries must be 1 to 3 in size, as 0 would index before the vector. {-2, -3, -1} turns (10, 20,
// 30) into (-20, -30, -10).
Eigen::Vector3d Remap(const Eigen::Vector3d& v, const std::array<int, 3>& map) {
  Eigen::Vector3d out;
  for (int i = 0; i < 3; ++i) {
    const double c = v[std::abs(map[i]) - 1];
    out[i] = map[i] < 0 ? -c : c;
  }
  return out;
}

// Accelerometer and gyro have separate rows because one does not follow from the other: type 0
// negates the axes, type 1 keeps them and type 117 picks a different order. An unlisted type
// returns false and leaves map unset.
bool AxisMapFor(int type, AxisMap* map) {
  constexpr int X = 1, Y = 2, Z = 3;
  switch (type) {
    case 0: case 14: case 17: case 28: case 34: case 146:
      *map = {{-Y, -Z, -X}, {Y, Z, X}}; return true;
    case 1: case 129:
      *map = {{-Z, X, -Y}, {-Z, X, -Y}}; return true;
    case 2: case 18: case 23: case 50: case 127:
      *map = {{-Z, X, Y}, {Z, -X, -Y}}; return true;
    case 3:
      *map = {{X, Y, -Z}, {-X, -Y, Z}}; return true;
    case 4: case 32: case 119:
      *map = {{Z, -X, Y}, {-Z, X, -Y}}; return true;
    case 6: case 10: case 20: case 126:
      *map = {{-Z, -X, -Y}, {Z, X, Y}}; return true;
    case 7: case 156:
      *map = {{-Z, -Y, X}, {Z, Y, -X}}; return true;
    case 8: case 133:
      *map = {{Z, -Y, -X}, {-Z, Y, X}}; return true;
    case 9: case 38:
      *map = {{Z, X, -Y}, {-Z, -X, Y}}; return true;
    case 16: case 27: case 120: case 147:
      *map = {{-Y, Z, X}, {Y, -Z, -X}}; return true;
    case 19: case 145:
      *map = {{Y, -Z, X}, {-Y, Z, -X}}; return true;
    case 21: case 24:
      *map = {{Y, -X, -Z}, {-Y, X, Z}}; return true;
    case 25: case 33: case 37:
      *map = {{-Y, X, -Z}, {Y, -X, Z}}; return true;
    case 26: case 154:
      *map = {{Y, Z, -X}, {-Y, -Z, X}}; return true;
    case 30:
      *map = {{Z, Y, X}, {-Z, -X, -Y}}; return true;
    case 31:
      *map = {{-Z, -Y, X}, {Z, X, -Y}}; return true;
    case 36:
      *map = {{Y, X, Z}, {-Y, -X, -Z}}; return true;
    case 116:
      *map = {{Z, -Y, X}, {Z, -Y, X}}; return true;
    case 117:
      *map = {{Z, X, Y}, {Z, Y, X}}; return true;
    case 125: case 130: case 135:
      *map = {{-Z, Y, X}, {-Z, Y, X}}; return true;
    case 128:
      *map = {{-Z, X, -Y}, {-Z, Y, -X}}; return true;
    case 131: case 138: case 153:
      *map = {{-Z, Y, -X}, {Z, -Y, X}}; return true;
    case 132: case 136:
      *map = {{Z, -X, Y}, {-Z, -X, -Y}}; return true;
    case 139:
      *map = {{Z, Y, -X}, {Z, Y, -X}}; return true;
    case 140:
      *map = {{Z, Y, X}, {-Z, -Y, -X}}; return true;
    case 141:
      *map = {{Z, Y, -X}, {-Z, -Y, -X}}; return true;
    case 151:
      *map = {{-X, -Y, -Z}, {X, Y, Z}}; return true;
    default:
      return false;
  }
}

// q and -q give the same q q^T, so sign flips between inputs do not cancel. Eigen sorts singular
// values downwards, so column 0 of U belongs to the largest; the sign of the result is arbitrary.
template <typename Container>
Eigen::Quaterniond AverageOf(const Container& quaternions, size_t count) {
  if (count == 0) return Eigen::Quaterniond(0, 1, 0, 0);  // (x 1, y 0, z 0, w 0)
  Eigen::Matrix4d m = Eigen::Matrix4d::Zero();
  for (size_t i = 0; i < count; ++i) {
    const Eigen::Vector4d q = quaternions[i].coeffs();
    m += q * q.transpose();
  }
  Eigen::JacobiSVD<Eigen::Matrix4d> svd(m, Eigen::ComputeFullU);
  const Eigen::Vector4d u = svd.matrixU().col(0);
  // coeffs() stores x, y, z, w, whereas the constructor takes w first.
  return Eigen::Quaterniond(u[3], u[0], u[1], u[2]);
}

}  // namespace

Eigen::Matrix3d lookAt(const Eigen::Vector3d& dir, const Eigen::Vector3d& /*eye*/,
                       const Eigen::Vector3d& up) {
  const double n = dir.norm();
  const Eigen::Vector3d c0 = n > 0 ? Eigen::Vector3d(-dir / n) : Eigen::Vector3d(-dir);
  Eigen::Vector3d c1 = up.cross(c0);
  if (c1.norm() <= kParallelLimit) {
    c1 = (up + Eigen::Vector3d(1e-6, 0, 0)).cross(c0);
  }
  c1 = NormalisedIfNonZero(c1);
  const Eigen::Vector3d c2 = NormalisedIfNonZero(c0.cross(c1));
  Eigen::Matrix3d m;
  m.col(0) = c0;
  m.col(1) = c1;
  m.col(2) = c2;
  return m;
}

// An unlisted type leaves the sample as it is. A second call would remap it again, so call it once
// per sample.
void AlignAxes(Stabilizer::GyroData& sample, Stabilizer::GYROTYPE type) {
  AxisMap map;
  if (!AxisMapFor(static_cast<int>(type), &map)) return;
  sample.acc = Remap(sample.acc, map.acc);
  sample.gyro = Remap(sample.gyro, map.gyro);
}

void so3FromTwoVecN(const Eigen::Vector3d& from, const Eigen::Vector3d& to, Eigen::Matrix3d& R) {
  const Eigen::Vector3d f = NormalisedIfNonZero(from);
  const Eigen::Vector3d t = NormalisedIfNonZero(to);
  double c = f.dot(t);
  Eigen::Quaterniond q;
  // s is 2 cos(theta / 2) and |f x t| is sin(theta), so the quotient has length sin(theta / 2): at
  // 90 degrees s = 1.414 and both parts are 0.707. If either input is zero the vector part is zero
  // and R is the identity.
  if (c >= kOppositeLimit) {
    const double s = std::sqrt(2.0 * (1.0 + c));
    q.vec() = f.cross(t) / s;
    q.w() = s / 2.0;
  } else {
    c = std::max(c, -1.0);
    Eigen::Matrix<double, 2, 3> rows;
    rows.row(0) = f.transpose();
    rows.row(1) = t.transpose();
    Eigen::JacobiSVD<Eigen::Matrix<double, 2, 3>> svd(rows, Eigen::ComputeFullV);
    // The third right singular vector is perpendicular to both rows, which gives a valid axis
    // where the cross product vanishes.
    const Eigen::Vector3d axis = svd.matrixV().col(2);
    q.w() = std::sqrt((1.0 + c) / 2.0);
    q.vec() = axis * std::sqrt(1.0 - q.w() * q.w());
  }
  R = q.toRotationMatrix();
}

void toCrossMatrix(const Eigen::Vector3d& v, Eigen::Matrix3d& M) {
  M << 0, -v.z(), v.y(), v.z(), 0, -v.x(), -v.y(), v.x(), 0;
}

void so3FromMu(const Eigen::Vector3d& mu, Eigen::Matrix3d& R) {
  const double theta = mu.norm();
  if (!(theta > 0)) {
    R.setIdentity();
    return;
  }
  const Eigen::Vector3d a = mu / theta;
  Eigen::Matrix3d cross;
  toCrossMatrix(a, cross);
  R = std::cos(theta) * Eigen::Matrix3d::Identity() + (1.0 - std::cos(theta)) * a * a.transpose() +
      std::sin(theta) * cross;
}

Eigen::Matrix3d lookAtCentrVec(const Eigen::Vector3d& centre, int withPitch) {
  const double n = centre.norm();
  // The half turn points x away: centre (1, 0, 1) gives yaw -pi and pitch pi / 4, and x goes to
  // (-0.707, 0, -0.707). A zero centre makes both angles NaN, which so3FromMu turns into the
  // identity.
  const double yaw = std::atan2(centre.y() / n, centre.x() / n) - M_PI;
  Eigen::Matrix3d R;
  so3FromMu(Eigen::Vector3d(0, 0, yaw), R);
  if (withPitch != 0) {
    const double pitch = M_PI / 2 - std::acos(centre.z() / n);
    Eigen::Matrix3d P;
    so3FromMu(Eigen::Vector3d(0, pitch, 0), P);
    R = R * P;
  }
  return R;
}

void rotYaw(double degrees, Eigen::Matrix3d& M) {
  const double theta = std::fmod(degrees, 360.0) * 0.017453292519943295;
  Eigen::Matrix3d turn;
  turn << std::cos(theta), -std::sin(theta), 0, std::sin(theta), std::cos(theta), 0, 0, 0, 1;
  M = M * turn;
}

// a and b must be unit vectors and not opposite, since y, the sine of the angle between them,
// would be 0. Under about 1.8 degrees the linear mix is not normalised, so between the ends its
// length dips slightly under 1.
void slerp(const Eigen::Vector3d& a, const Eigen::Vector3d& b, Eigen::Vector3d& out, double t) {
  const double x = a.dot(b);
  if (x > 0.9995) {
    out = (1.0 - t) * a + t * b;
    return;
  }
  const double y = std::sqrt(1.0 - x * x);
  const double theta = std::atan2(y, x);
  out = (std::sin((1.0 - t) * theta) * a + std::sin(t * theta) * b) / y;
}

Eigen::Quaterniond averageQuaternions(const QuaternionVector& quaternions) {
  return AverageOf(quaternions, quaternions.size());
}

Eigen::Quaterniond averageQuaternions(const Deque<Eigen::Quaterniond>& quaternions) {
  return AverageOf(quaternions, quaternions.size());
}

Eigen::Vector3d getMainAccelDirection(const Vector3dVector& accelerations) {
  std::array<int, 6> counts{};
  std::array<Eigen::Vector3d, 6> sums;
  for (Eigen::Vector3d& s : sums) s.setZero();
  for (const Eigen::Vector3d& v : accelerations) {
    const double x = v.x(), y = v.y(), z = v.z();
    const double ax = std::abs(x), ay = std::abs(y), az = std::abs(z);
    int cls = 0;
    // Classes 0 to 5 are +x, -x, +y, -y, +z, -z. Ties go to the earlier axis, so (1, 1, 0) lands
    // in 0, and a zero vector lands in 1.
    if (x > 0 && ax >= ay && ax >= az) cls = 0;
    else if (ax >= ay && ax >= az) cls = 1;
    else if (y > 0 && ax <= ay && az <= ay) cls = 2;
    else if (ax <= ay && az <= ay) cls = 3;
    else if (z > 0 && ax <= az && az >= ay) cls = 4;
    else if (ax <= az && az >= ay) cls = 5;
    ++counts[cls];
    sums[cls] += v;
  }
  std::array<int, 6> order = {0, 1, 2, 3, 4, 5};
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return counts[a] > counts[b]; });
  // Needs at least one sample, since the count is a divisor. Equal counts pick the lower class, as
  // the sort is stable.
  return sums[order[0]] / static_cast<double>(counts[order[0]]);
}

Eigen::Quaterniond getMainRotation(const Stabilizer::GyroDataVector& samples,
                                   Stabilizer::GYROTYPE type, bool alreadyAligned) {
  Vector3dVector accelerations;
  accelerations.reserve(samples.size());
  for (const Stabilizer::GyroData& s : samples) {
    if (alreadyAligned) {
      accelerations.push_back(s.acc);
    } else {
      Stabilizer::GyroData aligned = s;
      AlignAxes(aligned, type);
      accelerations.push_back(aligned.acc);
    }
  }
  const Eigen::Vector3d m = NormalisedIfNonZero(getMainAccelDirection(accelerations));
  Eigen::Matrix3d R;
  so3FromTwoVecN(Eigen::Vector3d(0, 0, -1), m, R);
  return Eigen::Quaterniond(R);
}

// The edge of the field on the sphere is seen from d further back: with d = r, a 180 degree field
// shows as 2 atan2(1, 1) = 90 degrees.
double getStereoGraphicFovFromSphereFov(double d, double fov, double r) {
  return 2.0 * std::atan2(std::sin(fov / 2) * r, std::cos(fov / 2) * r + d);
}

double getRealFOVFromStereoGraphicProj(double d, double fov, double r) {
  const double alpha = fov / 2;
  // Law of sines, the way back from the function above: with d = r, 90 degrees gives 2 (45 + 45) =
  // 180. The clamp holds rays that miss the sphere at the tangent.
  return 2.0 * (std::asin(std::clamp(d * std::sin(alpha) / r, -1.0, 1.0)) + alpha);
}

}  // namespace vlm
