/*
 * Takes the main gravity direction of a gyro track, carries it into the first lens of the parsed
 * offset and measures its angle in the image plane.
 */
#include "stabilizer/gyro/main_rotation_angle.h"

#include <cmath>
#include <limits>

#include "lens/offset_parser.h"
#include "stabilizer/rotation_helpers.h"

namespace vlm {

double getMainRotationAngle2D(const Stabilizer::GyroDataVector& samples, const std::string& offset,
                              Stabilizer::GYROTYPE type, double maxTilt) {
  VelmoraLens::CameraParamsVec lenses;
  VelmoraLens::OffsetParser::Parse(offset, lenses);
  // An offset that gives no lens has no image plane to measure in.
  if (lenses.size() == 0) return std::numeric_limits<double>::infinity();
  const Eigen::Vector3d m = getMainRotation(samples, type, false) * Eigen::Vector3d(0, 0, -1);
  const Eigen::Matrix3d& rl = lenses[0].rotation;
  Eigen::Vector3d v = rl * m;
  if (std::abs(v.z()) > maxTilt) return std::numeric_limits<double>::infinity();
  if (lenses.size() >= 2) v = rl * Eigen::Vector3d(-m.x(), -m.y(), m.z());
  // The angle grows from +y toward -x: v = (-1, 0, 0) gives pi / 2, while (1, 0, 0) gives -pi / 2,
  // shifted below to 3 pi / 2.
  double angle = std::atan2(-v.x(), v.y());
  if (angle < 0) angle += 2 * M_PI;
  return angle;
}

}  // namespace vlm
