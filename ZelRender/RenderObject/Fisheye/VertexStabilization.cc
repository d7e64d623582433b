/*
 * Forwards timing and rotation queries to a sequence stabilizer, and separately tracks whether the
 * camera has changed since the last accepted view.
 */
#include "RenderObject/Fisheye/VertexStabilization.h"

#include <cmath>

#include "Engine/Base/Camera.h"
#include "Stabilization/Stabilizer/SequenceStabilizer.h"
#include "lens/project_boundry.h"

namespace zelrender {

double SequenceVertexStabilization::GyroTimeMs(const vlm::IdxTimed& frame) {
  // The time is asked for lens 0, whichever lens is being drawn.
  return s_->GetLensTimeMs(0, frame);
}
double SequenceVertexStabilization::SweepTimeMs() { return s_->GetSweepTimeMs(); }
bool SequenceVertexStabilization::OutOfBoundary(const vlm::IdxTimed& frame) {
  return s_->CheckIfOutofBoundry(frame, vlm::kSweepVertical);
}
glm::quat SequenceVertexStabilization::StabilizationQuat(double timeMs) {
  return s_->GetStabilizationQuatAt(timeMs);
}
glm::quat SequenceVertexStabilization::DirectionalQuat(double timeMs) {
  return s_->GetDirectionalQuatAt(timeMs);
}
std::vector<glm::quat> SequenceVertexStabilization::Quaternions(
    const std::vector<double>& timesMs) {
  return s_->GetMultipleStabilizerQuaternions(timesMs);
}

// Returns true and stores the new state when anything changed. The matrix must match exactly; the
// camera values may differ by 1e-6.
bool SyncedViewState::Update(const glm::mat4& v, Oryol::PerspectiveCamera* c) {
  auto same = [](float a, float b) { return std::fabs(static_cast<double>(a - b)) <= 1e-6; };
  if (v == view && same(c->GetFov(), fov) && same(c->GetFar(), farPlane) &&
      same(c->GetNear(), nearPlane) && same(c->GetAspect(), aspect) && same(c->GetZoom(), zoom)) {
    // Stored values stay untouched, so slow drift adds up: zoom steps of 4e-7 are reported at
    // about the third.
    return false;
  }
  view = v;
  fov = c->GetFov();
  farPlane = c->GetFar();
  nearPlane = c->GetNear();
  aspect = c->GetAspect();
  zoom = c->GetZoom();
  return true;
}

}  // namespace zelrender
