// Robust long-term gravity direction of a list of world-frame accelerations, for levelling a
// batch of integrated orientations.
#pragma once

#include <Eigen/Core>

#include "stabilizer/rotation_helpers.h"

namespace vlm {

class GravityEstimator2 {
 public:
  // Box means over 2 * halfWindow entries, weighted by how close each is to 1 g and to the
  // direction of its block of 5000, then a zero-phase low pass. Replaces v in place; false (v
  // unchanged) when a block has no mean direction or halfWindow is negative.
  static bool RefineGravity(Vector3dVector& v, int halfWindow);
  // Means of consecutive blocks of `factor` entries; false (v unchanged) for fewer than
  // 2 * factor entries.
  static bool DownSample(Vector3dVector& v, int factor);
};

}  // namespace vlm
