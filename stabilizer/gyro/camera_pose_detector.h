// vlm::CameraPoseDetector: which of six poses a camera holds, from the direction into which its
// orientation and lens rotation carry the lens axis: 0 (0, -1, 0), 1 (-1, 0, 0), 2 (0, 1, 0),
// 3 (1, 0, 0), 4 (0, 0, 1), 5 (0, 0, -1); -1 without lens parameters. The previous pose is kept
// while the axis stays within keepAngle of it; the lying poses 4 and 5 need the axis within
// layAngle of the z axis.
//
//   vlm::CameraPoseDetector detector;
//   detector.setLayStatusThreshold(0.17453292519943295);
//   if (detector.setOffset(offset)) pose = detector.calcPose(q);
//
// One thread at a time.
#pragma once

#include <Eigen/Geometry>
#include <string>

#include "lens/camera_params.h"
#include "lens/mem_stream.h"

namespace vlm {

class CameraPoseDetector {
 public:
  CameraPoseDetector();

  // Lens 0 of the offset (for two lenses with its first two rotation columns negated). False,
  // with the detector unchanged, when the text does not parse or holds no lens.
  bool setOffset(const std::string& offset);
  void setSourceParameters(const VelmoraLens::CameraParams& params);
  void setLayStatusThreshold(double radians) { layAngle = radians; }

  int calcPose(const Eigen::Quaterniond& q);

  // Appends the detector; always true.
  bool achive(mem_ostream<>& out) const;
  // Reads what achive wrote. False, with the detector unchanged, for a wrong row/column header
  // or more than 16 distortion coefficients; a short stream throws std::runtime_error
  // ("Premature end of array!"), also leaving the detector unchanged.
  bool load(mem_istream<>& in);

  int type = -1;
  VelmoraLens::CameraParams params;
  double keepAngle = 1.0471870792210858;  // 59.9994 degrees
  double layAngle = 0.5236092475738109;   // 30.0006 degrees
};

}  // namespace vlm
