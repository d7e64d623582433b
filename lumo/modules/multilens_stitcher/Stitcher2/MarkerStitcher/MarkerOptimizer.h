// The fit of the marker refinement: the circle centre, radius and three Euler angles of every
// lens (lens 0's angles held as the reference) refined from the marker pairs under one Huber
// loss with ceres-solver; optionally the shared lens polynomial too, which is only printed.
// Writes the solver's progress, its brief report and "coeffs:" with five lines on standard output.
#pragma once

#include <list>
#include <opencv2/core.hpp>

#include "lens/offset.h"

namespace vlm {

class MarkerOptimizer {
 public:
  void setOffset(const vlm::Offset& value) { offset = value; }
  void setMatchPoints(const std::list<cv::Vec3f>& a, const std::list<cv::Vec3f>& b);
  void setEstiDistort(bool value) { estiDistort = value; }
  void setFixedOption(bool centre, bool radius, bool rotation);
  // Pairs whose lens indices are equal or not below the lens count are skipped. Never throws.
  void optimizer();
  void getOffset(vlm::Offset& out) const { out = offset; }

  vlm::Offset offset;
  std::list<cv::Vec3f> matchPointsA;
  std::list<cv::Vec3f> matchPointsB;
  bool estiDistort = true;
  bool fixCentre = false;
  bool fixRadius = false;
  bool fixRotation = false;
};

}  // namespace vlm
