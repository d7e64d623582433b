// Whole-track smoothing of view orientations for reframing recorded footage: box and iterated
// three-point averages, each coupled with a step that keeps the smoothed view inside the
// recorded image (lens/orient_constraints.h), a smoother of view directions on the unit
// sphere, and a continuous (pitch, yaw) pair of an orientation.
//
//   vlm::QuaternionBoxFilterWithBoundry(track, raw, limits, boundary, 35);
//   vlm::QuaternionIteratorWindowFilterWithBoundry(track, raw, limits, boundary, 200);
//
// The sequence filtered is rewritten in place; the reference sequences must hold at least as
// many entries (otherwise nothing changes). Each pass of an iterated filter is one parallel
// loop over the interior frames; the boundary is only read, and nobody may change it meanwhile.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <Eigen/StdVector>
#include <memory>
#include <vector>

#include "lens/project_boundry.h"
#include "stabilizer/rotation_helpers.h"

namespace vlm {

// One limit angle (radians) per frame; frames past its end use the filter's threshold.
using LimitVector = std::vector<double, Eigen::aligned_allocator<double>>;

// Box average of half-width min(window / 2, n / 2 - 1) (narrower near the ends); nothing is
// written when that window is shorter than 4 or leaves fewer than two frames outside it.
// `out` must hold at least as many entries as `in`; in and out may be the same sequence.
void QuaternionBoxFilter(const QuaternionVector& in, QuaternionVector& out, int window);

void QuaternionBoxFilterWithBoundry(QuaternionVector& q, const QuaternionVector& raw,
                                    const LimitVector& limits,
                                    std::shared_ptr<ProjectBoundry> boundary, int window);
void QuaternionConstrainedBoxFilter(QuaternionVector& q, const QuaternionVector& raw,
                                    const LimitVector& limits,
                                    std::shared_ptr<ProjectBoundry> boundary, int window);
void QuatConstrainedBoxFilterWithHorizonRectification(QuaternionVector& q,
                                                      const QuaternionVector& raw,
                                                      const QuaternionVector& horizon,
                                                      std::shared_ptr<ProjectBoundry> boundary,
                                                      int window);

// Iterated three-point averages; the first and last orientations never change.
void QuaternionIteratorWindowFilterWithBoundry(QuaternionVector& q, const QuaternionVector& raw,
                                               const LimitVector& limits,
                                               std::shared_ptr<ProjectBoundry> boundary,
                                               int passes);
// With earlyStop, ends once no frame turned by more than about 0.2 degrees in a pass.
void QuaternionIteratorWindowFilterWithBoundry2(QuaternionVector& q, const QuaternionVector& raw,
                                                const LimitVector& limits,
                                                std::shared_ptr<ProjectBoundry> boundary,
                                                int passes, bool earlyStop);
// As above; an early stop prints "Iter time is:<pass>" on standard output.
void QuatConstrainedIterWindowFilterWithHorizonRectification(
    QuaternionVector& q, const QuaternionVector& raw, const QuaternionVector& horizon,
    std::shared_ptr<ProjectBoundry> boundary, int passes, bool earlyStop);
// Pulls a smoothed orientation whose view leaves the image back toward `fallback`. The limit
// list is accepted and not consulted.
void QuaternionWindowFilterWithBoundry(QuaternionVector& q, const QuaternionVector& fallback,
                                       const QuaternionVector& camera, const LimitVector& limits,
                                       const std::shared_ptr<ProjectBoundry>& boundary,
                                       int passes);

// Seven bisection steps from s toward f: s becomes the point nearest s (at 1/128 resolution)
// whose view relative to `camera` stays inside, or f when none does. An empty boundary
// leaves s unchanged.
void BoundaryConstrainOrient(const Eigen::Quaterniond& camera, const Eigen::Quaterniond& fallback,
                             Eigen::Quaterniond& s,
                             const std::shared_ptr<ProjectBoundry>& boundary);

// Moves every interior direction to the normalised midpoint of its neighbours, pulled back
// toward its original direction when that midpoint lies further than `angleDegrees` away.
void SpherePositionFilter(Vector3dVector& directions, double angleDegrees, int passes);

// (pitch, yaw) of q, of the two equivalent pairs the one nearer `previous`; not wrapped.
Eigen::Vector2d ToEulerAngle(const Eigen::Quaterniond& q, const Eigen::Vector2d& previous);

}  // namespace vlm
