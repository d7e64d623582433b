// Limits on how far a smoothed view orientation may turn away from a reference orientation, so
// that a reframed view stays inside the recorded image. None keeps state or changes its
// arguments; they may run on many threads at once on one boundary.
#pragma once

#include <Eigen/Geometry>
#include <memory>

#include "lens/project_boundry.h"

namespace vlm {

// orient, or the turn from reference towards it cut to `angle` (radians).
Eigen::Quaterniond boundryConstrainOrient(const Eigen::Quaterniond& orient,
                                          const Eigen::Quaterniond& reference,
                                          const std::shared_ptr<ProjectBoundry>& boundary,
                                          double angle);
// A turn beyond min(lower, upper) is cut to the boundary's threshold along its axis.
// The boundary must not be empty.
Eigen::Quaterniond boundryConstrainOrientPano(const Eigen::Quaterniond& orient,
                                              const Eigen::Quaterniond& reference,
                                              const std::shared_ptr<ProjectBoundry>& boundary,
                                              double lower, double upper);
// As boundryConstrainOrientPano, but only when the turned view leaves the boundary or the turn
// reaches `upper`. The boundary must not be empty.
Eigen::Quaterniond boundryConstrainOrient2(const Eigen::Quaterniond& orient,
                                           const Eigen::Quaterniond& reference,
                                           const std::shared_ptr<ProjectBoundry>& boundary,
                                           double lower, double upper);
// The boundary's level-horizon refinement of target (up to 45 degrees); target without one.
Eigen::Quaterniond boundryConstrainOrientWithHorizonRectification(
    const Eigen::Quaterniond& level, const Eigen::Quaterniond& base,
    const Eigen::Quaterniond& target, const std::shared_ptr<ProjectBoundry>& boundary);

}  // namespace vlm
