/*
 * Answers feature queries from a function-local static filled by one probe of the compiler's CPU
 * builtins; its first use is thread-safe and later calls only read stored flags.
 */
#include "kerfabase/cpu_features.h"

namespace kerfa {
namespace {

struct Features {
  bool sse2 = false, sse41 = false, avx2 = false, avx512f = false;
};

Features Detect() {
  Features f;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  f.sse2 = __builtin_cpu_supports("sse2");
  // SSSE3 is required as well: SSE4.1 alone gives false.
  f.sse41 = __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3");
  f.avx2 = __builtin_cpu_supports("avx2");
  f.avx512f = __builtin_cpu_supports("avx512f");
#endif
  return f;
}

}  // namespace

bool CpuHas(CpuFeature feature) {
  static const Features f = Detect();
  switch (feature) {
    case CpuFeature::kSse2: return f.sse2;
    case CpuFeature::kSse41: return f.sse41;
    case CpuFeature::kAvx2: return f.avx2;
    case CpuFeature::kAvx512f: return f.avx512f;
  }
  return false;
}

}  // namespace kerfa
