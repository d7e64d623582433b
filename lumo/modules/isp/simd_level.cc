#include "isp/simd_level.h"

namespace lumo {
namespace isp {

SimdLevel SupportedSimdLevel() {
#if defined(__x86_64__) || defined(__i386__)
  static const SimdLevel level = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? SimdLevel::kAvx2 : SimdLevel::kSse2;
  }();
  return level;
#else
  return SimdLevel::kScalar;
#endif
}

SimdLevel UsableSimdLevel(SimdLevel wanted) {
  const SimdLevel best = SupportedSimdLevel();
  return static_cast<int>(wanted) < static_cast<int>(best) ? wanted : best;
}

}  // namespace isp
}  // namespace lumo
