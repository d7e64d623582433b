/*
 * Computes the easing curves in closed form and hands out new interpolators as counted pointers.
 */
#include "RenderModel/Animator.h"

#include "Core/Memory.h"

namespace Oryol {

float DecelerateInterpolator::GetInterpolation(float x) const {
  // Same curve as the general formula, without pow: x = 0.5 gives 1 - 0.5 * 0.5 = 0.75.
  if (factor_ == 1.0f) return 1.0f - (1.0f - x) * (1.0f - x);
  return static_cast<float>(1.0 - std::pow(1.0 - x, 2.0 * factor_));
}

float AccelerateDecelerateInterpolator::GetInterpolation(float x) const {
  // Half a cosine wave: x = 0, 0.5 and 1 give 0, 0.5 and 1.
  return static_cast<float>(std::cos((x + 1.0) * M_PI) * 0.5 + 0.5);
}

Ptr<TimeInterpolator> MakeDecelerateInterpolator(float factor) {
  return Ptr<TimeInterpolator>(Memory::New<DecelerateInterpolator>(factor));
}

Ptr<TimeInterpolator> MakeAccelerateDecelerateInterpolator() {
  return Ptr<TimeInterpolator>(Memory::New<AccelerateDecelerateInterpolator>());
}

}  // namespace Oryol
