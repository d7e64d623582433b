// AVX2 form of the 4-to-3-byte row pack; compiled with -mavx2 and called only after the
// processor check of BestPackRow.
#include <immintrin.h>

#include <cstring>

#include "stitch/bgra_rows.h"

#if !defined(__AVX2__)
#error "bgra_rows_avx2.cc must be compiled for AVX2"
#endif

namespace stitch_rows {

namespace {

// 32 pixels: four loads of 8, each squeezed to 24 bytes in qwords 0..2, then laid end to end
// in three 32-byte stores.
template <bool kStream>
inline void Pack32(const uint8_t* s, uint8_t* d, __m256i shuf, __m256i perm) {
  __m256i q[4];
  for (int k = 0; k < 4; ++k) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32 * k));
    q[k] = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, shuf), perm);
  }
  const __m256i o0 = _mm256_blend_epi32(q[0], _mm256_permute4x64_epi64(q[1], 0x00), 0xC0);
  const __m256i o1 = _mm256_blend_epi32(_mm256_permute4x64_epi64(q[1], 0x09),
                                        _mm256_permute4x64_epi64(q[2], 0x40), 0xF0);
  const __m256i o2 = _mm256_blend_epi32(_mm256_permute4x64_epi64(q[2], 0x02),
                                        _mm256_permute4x64_epi64(q[3], 0x90), 0xFC);
  auto* out = reinterpret_cast<__m256i*>(d);
  if constexpr (kStream) {
    _mm256_stream_si256(out, o0);
    _mm256_stream_si256(out + 1, o1);
    _mm256_stream_si256(out + 2, o2);
  } else {
    _mm256_storeu_si256(out, o0);
    _mm256_storeu_si256(out + 1, o1);
    _mm256_storeu_si256(out + 2, o2);
  }
}

template <bool kStream>
void PackRow(const uint8_t* src, uint8_t* dst, int width) {
  const __m256i shuf = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                        0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i perm = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  int x = 0;
  for (; x + 32 <= width; x += 32) Pack32<kStream>(src + 4 * x, dst + 3 * x, shuf, perm);
  for (; x < width; ++x) std::memcpy(dst + 3 * x, src + 4 * x, 3);
}

}  // namespace

void PackRowAvx2(const uint8_t* src, uint8_t* dst, int width, bool streaming) {
  if (streaming && (reinterpret_cast<uintptr_t>(dst) & 31) == 0) {
    PackRow<true>(src, dst, width);
  } else {
    PackRow<false>(src, dst, width);
  }
}

}  // namespace stitch_rows
