#include "Stabilization/Stabilizer/Stabilizer.h"

namespace zelrender {
namespace {

// glm::quat takes (w, x, y, z).
const glm::quat kAxisTurn(0.5f, -0.5f, 0.5f, 0.5f);
const glm::quat kAxisTurnInverse(0.5f, 0.5f, -0.5f, -0.5f);

}  // namespace

glm::quat Stabilizer::QuatFromWendrellib(const glm::quat& q) {
  return kAxisTurn * q * kAxisTurnInverse;
}

}  // namespace zelrender
