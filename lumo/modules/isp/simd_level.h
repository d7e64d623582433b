// Which vector code the demosaicers run: SSE2 is the x86-64 baseline, AVX2 is taken only when
// the processor reports it. Every level gives the same bytes as the scalar reference.
#pragma once

namespace lumo {
namespace isp {

enum class SimdLevel : int { kScalar = 0, kSse2 = 1, kAvx2 = 2 };

// The widest level this processor runs (checked once).
SimdLevel SupportedSimdLevel();

// `wanted`, lowered to what the processor runs.
SimdLevel UsableSimdLevel(SimdLevel wanted);

}  // namespace isp
}  // namespace lumo
