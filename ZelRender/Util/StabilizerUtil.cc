/*
 * Tests the remainder of fps by 30: 60 leaves 0 and becomes about 59.94, while 25 stays.
 */
#include "Util/StabilizerUtil.h"

#include <cmath>

namespace zelrender {

double StabilizerUtil::CalculateRealFrameRate(double fps) {
  const double r = std::fmod(fps, 30.0);
  if (std::fabs(r) <= 1e-6) return fps * 0.999000999000999;
  return fps;
}

}  // namespace zelrender
