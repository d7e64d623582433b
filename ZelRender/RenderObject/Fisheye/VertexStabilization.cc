#include "RenderObject/Fisheye/VertexStabilization.h"

#include "Stabilization/Stabilizer/SequenceStabilizer.h"
#include "lens/project_boundry.h"

namespace zelrender {

double SequenceVertexStabilization::GyroTimeMs(const vlm::IdxTimed& frame) {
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

}  // namespace zelrender
