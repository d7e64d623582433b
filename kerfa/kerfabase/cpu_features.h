// The one check of which vector instruction sets this processor runs. Code is built for the
// x86-64 baseline (SSE2); wider forms are taken only where this says the processor has them.
#pragma once

namespace kerfa {

enum class CpuFeature {
  kSse2,
  kSse41,  // with SSSE3
  kAvx2,   // AVX2 with the AVX state saved by the system
  kAvx512f,  // AVX-512 Foundation with its register state saved by the system
};

// Checked once per process; false for every feature off x86.
bool CpuHas(CpuFeature feature);

}  // namespace kerfa
