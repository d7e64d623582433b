/*
 * Cuts a view orientation back towards a reference when the turn between them is too large. The
 * angle limits build a Turn, compare its angle with a limit and, when that is exceeded, make the
 * result from the reference and a shorter turn about the same axis; otherwise the input comes back
 * unchanged. The fixed limit needs only the angle, two others ask the boundary how far the view
 * may turn, and the horizon variant leaves the whole calculation to it.
 */
#include "lens/orient_constraints.h"

#include <algorithm>
#include <cmath>

#include "logging/llog.h"

namespace vlm {
namespace {

// The turn from reference to orient, with its angle in [0, pi].
struct Turn {
  Turn(const Eigen::Quaterniond& orient, const Eigen::Quaterniond& reference) {
    d = reference.inverse() * orient;
    // d and -d are the same rotation; a w of 0 or more selects the shorter way, so 270 degrees one
    // way becomes 90 the other.
    if (d.w() < 0) d.coeffs() = -d.coeffs();
    const double n2 = d.vec().squaredNorm();
    axis = n2 > 0 ? Eigen::Vector3d(d.vec() / std::sqrt(n2)) : Eigen::Vector3d(d.vec());
  }
  // The cosine falls as the angle grows: for a limit of 60 degrees it is 0.866, and a turn of 90
  // degrees has w 0.707, so it exceeds.
  bool exceeds(double angle) const { return d.w() < std::cos(angle / 2); }
  // The quaternion of a turn by `angle` about the same axis.
  Eigen::Quaterniond by(double angle) const {
    Eigen::Quaterniond q;
    q.w() = std::cos(angle / 2);
    q.vec() = axis * std::sin(angle / 2);
    return q;
  }

  Eigen::Quaterniond d;
  Eigen::Vector3d axis;
};

}  // namespace

Eigen::Quaterniond boundryConstrainOrient(const Eigen::Quaterniond& orient,
                                          const Eigen::Quaterniond& reference,
                                          const std::shared_ptr<ProjectBoundry>& /*boundary*/,
                                          double angle) {
  const Turn turn(orient, reference);
  if (!turn.exceeds(angle)) return orient;
  return reference * turn.by(angle);
}

Eigen::Quaterniond boundryConstrainOrientPano(const Eigen::Quaterniond& orient,
                                              const Eigen::Quaterniond& reference,
                                              const std::shared_ptr<ProjectBoundry>& boundary,
                                              double lower, double upper) {
  LCHECK(boundary != nullptr) << "orientation limit without a boundary";
  const Turn turn(orient, reference);
  const double m = std::min(lower, upper);
  // A turn this small needs no search along its axis.
  if (!turn.exceeds(m)) return orient;
  const double t = boundary->CalcAnisotropicRotateThreshold(turn.axis, m, upper);
  return turn.exceeds(t) ? Eigen::Quaterniond(reference * turn.by(t)) : orient;
}

Eigen::Quaterniond boundryConstrainOrient2(const Eigen::Quaterniond& orient,
                                           const Eigen::Quaterniond& reference,
                                           const std::shared_ptr<ProjectBoundry>& boundary,
                                           double lower, double upper) {
  LCHECK(boundary != nullptr) << "orientation limit without a boundary";
  const Turn turn(orient, reference);
  // Both must hold: a view inside the boundary still goes on to the limit once its turn reaches
  // upper.
  if (!boundary->checkIfOutOfBoundry(turn.d) && turn.d.w() > std::cos(upper / 2)) return orient;
  return boundryConstrainOrientPano(orient, reference, boundary, lower, upper);
}

Eigen::Quaterniond boundryConstrainOrientWithHorizonRectification(
    const Eigen::Quaterniond& level, const Eigen::Quaterniond& base,
    const Eigen::Quaterniond& target, const std::shared_ptr<ProjectBoundry>& boundary) {
  if (!boundary) return target;
  return boundary->RefineQuaternionWithHorizonRectification(level, base, target, 0,
                                                            0.7853981633974483);
}

}  // namespace vlm
