/*
 * Picks the row packer once per process and supplies the store fence that streamed rows need.
 */
#include "stitch/bgra_rows.h"

#include "kerfabase/cpu_features.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace stitch_rows {

#if defined(__x86_64__)
void PackRowAvx2(const uint8_t* src, uint8_t* dst, int width, bool streaming);
#endif

PackRowFun BestPackRow() {
#if defined(__x86_64__)
  static const PackRowFun best =
      kerfa::CpuHas(kerfa::CpuFeature::kAvx2) ? &PackRowAvx2 : nullptr;
  return best;
#else
  return nullptr;
#endif
}

void StreamingDone() {
#if defined(__x86_64__)
  // Streamed stores are weakly ordered; the fence puts them before any later store.
  _mm_sfence();
#endif
}

}  // namespace stitch_rows
