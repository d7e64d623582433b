/*
 * Hands a 4:2:0 to BGR conversion to the AVX2 routine when the processor supports it, and
 * otherwise returns false with dst untouched.
 */
#include "stitch/yuv420_rows.h"

#include "kerfabase/cpu_features.h"

namespace stitch_rows {

#if defined(__x86_64__)
void Yuv420ToBgrAvx2(const Yuv420Planes& src, const YuvToBgrCoef& coef, uint8_t* dst,
                     ptrdiff_t dstStep, int w, int h, bool streaming);
#endif

bool Yuv420ToBgr(const Yuv420Planes& src, const YuvToBgrCoef& coef, uint8_t* dst,
                 ptrdiff_t dstStep, int w, int h, bool streaming) {
#if defined(__x86_64__)
  // Being static, the processor is asked once, on the first call, and later calls reuse the
  // answer.
  static const bool avx2 = kerfa::CpuHas(kerfa::CpuFeature::kAvx2);
  if (avx2) {
    Yuv420ToBgrAvx2(src, coef, dst, dstStep, w, h, streaming);
    return true;
  }
#else
  (void)src, (void)coef, (void)dst, (void)dstStep, (void)w, (void)h, (void)streaming;
#endif
  return false;
}

}  // namespace stitch_rows
