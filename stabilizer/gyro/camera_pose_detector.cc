/*
 * Turns a camera orientation into a pose number that resists flicker. A lens has to be set first,
 * through setOffset, setSourceParameters or load; while lensType is -1, calcPose answers -1.
 * calcPose carries the z axis through the orientation and the lens rotation, then keeps the last
 * pose or picks the dominant axis. The result stays in type, so answers depend on the order of
 * calls.
 */
#include "stabilizer/gyro/camera_pose_detector.h"

#include <algorithm>
#include <cmath>

#include "lens/offset_parser.h"

namespace vlm {
namespace {

// Indexed by pose number, so the order must match what the two classifiers return.
const Eigen::Vector3d kReference[6] = {{0, -1, 0}, {-1, 0, 0}, {0, 1, 0},
                                       {1, 0, 0},  {0, 0, 1},  {0, 0, -1}};

int Classify(const Eigen::Vector3d& v) {
  const double ax = std::abs(v.x()), ay = std::abs(v.y()), az = std::abs(v.z());
  if (az > std::max(ax, ay)) return v.z() > 0 ? 4 : 5;
  if (ay > ax) return v.y() < 0 ? 0 : 2;
  return v.x() < 0 ? 1 : 3;
}

// Ignores z. On a tie of positive x and y it answers 2, where Classify answers 3.
int ClassifyHorizontal(const Eigen::Vector3d& v) {
  if (v.x() > std::max({v.y(), -v.x(), -v.y()})) return 3;
  if (v.y() > std::max(-v.x(), -v.y())) return 2;
  return -v.x() > -v.y() ? 1 : 0;
}

}  // namespace

CameraPoseDetector::CameraPoseDetector() {
  params.distortion = Eigen::VectorXd();
  params.lensType = -1;
  params.modelType = -1;
  params.rotation.setIdentity();
  params.lensVersion = 11;
}

bool CameraPoseDetector::setOffset(const std::string& offset) {
  VelmoraLens::CameraParamsVec lenses;
  if (VelmoraLens::OffsetParser::Parse(offset, lenses) != 0 || lenses.size() == 0) return false;
  params = lenses(0);
  // Negating two columns is a half turn about the lens's z axis, so the matrix stays a rotation.
  if (lenses.size() == 2) params.rotation.leftCols<2>() *= -1;
  return true;
}

void CameraPoseDetector::setSourceParameters(const VelmoraLens::CameraParams& p) { params = p; }

int CameraPoseDetector::calcPose(const Eigen::Quaterniond& q) {
  if (params.lensType == -1) return -1;
  Eigen::Matrix3d F = Eigen::Matrix3d::Identity();
  // A principal point far off the image centre marks a lens mounted on its side.
  if (params.width < 4 * std::abs(params.cx - params.width / 2) ||
      params.height < 4 * std::abs(params.cy - params.height / 2)) {
    // A half turn about (0, 1, 1): (x, y, z) becomes (-x, z, y).
    F = Eigen::Quaterniond(0, 0, std::sqrt(0.5), std::sqrt(0.5)).toRotationMatrix();
  }
  const Eigen::Vector3d v = F * params.rotation * q.toRotationMatrix() * Eigen::Vector3d::UnitZ();
  int pose = -1;
  // The range check guards the index, since load accepts any stored type.
  if (type >= 0 && type <= 5 && v.dot(kReference[type]) > std::cos(keepAngle)) {
    pose = type;
  } else {
    pose = Classify(v);
    type = pose;
  }
  if ((pose == 4 || pose == 5) && std::cos(layAngle) > std::abs(v.z())) {
    pose = ClassifyHorizontal(v);
    type = pose;
  }
  return pose;
}

bool CameraPoseDetector::achive(mem_ostream<>& out) const {
  out << int32_t{type};
  out.writeLensIntrinsics(params);
  out.writeLensExtrinsics(params);
  out << keepAngle << layAngle;
  return true;
}

// Reads into locals in the order achive writes, and assigns only after the last read.
bool CameraPoseDetector::load(mem_istream<>& in) {
  int32_t newType = 0;
  VelmoraLens::CameraParams p;
  double keep = 0, lay = 0;
  in.readValue4(&newType);
  if (!in.readLensIntrinsics(p)) return false;
  in.readValue4(&p.flip);
  if (!in.readMatrix3(p.rotation)) return false;
  in.readValue8(&p.translation.x());
  in.readValue8(&p.translation.y());
  in.readValue8(&p.translation.z());
  in.readValue4(&p.lensVersion);
  in.readValue8(&keep);
  in.readValue8(&lay);
  type = newType;
  params = p;
  keepAngle = keep;
  layAngle = lay;
  return true;
}

}  // namespace vlm
