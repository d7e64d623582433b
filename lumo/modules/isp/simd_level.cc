/*
 * Picks the widest vector level by asking the processor for AVX2 before SSE2, and caps a requested
 * level at that answer through the enum's order.
 */
#include "isp/simd_level.h"

#include "kerfabase/cpu_features.h"

namespace lumo {
namespace isp {

SimdLevel SupportedSimdLevel() {
  if (kerfa::CpuHas(kerfa::CpuFeature::kAvx2)) return SimdLevel::kAvx2;
  return kerfa::CpuHas(kerfa::CpuFeature::kSse2) ? SimdLevel::kSse2 : SimdLevel::kScalar;
}

SimdLevel UsableSimdLevel(SimdLevel wanted) {
  const SimdLevel best = SupportedSimdLevel();
  return static_cast<int>(wanted) < static_cast<int>(best) ? wanted : best;
}

}  // namespace isp
}  // namespace lumo
