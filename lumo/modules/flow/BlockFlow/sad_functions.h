// Sum-of-absolute-differences kernels of the block-matching estimator, one function per block
// size, sample depth and instruction set, and their registry.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstring>
#endif

namespace lumo {
namespace block_flow {

// Instruction-set level of a kernel. The values are fixed: SSE2 is 2.
enum arch_t : int {
  ARCH_NONE = 0,
  ARCH_SSE2 = 2,
};

// (source block, its pitch in bytes, reference block, its pitch in bytes) -> SAD.
// Pitches may be negative and neither pointers nor pitches need any alignment; 16-bit kernels
// take byte pointers too.
using sad_function_t = unsigned int (*)(const uint8_t* src, int srcPitch, const uint8_t* ref,
                                        int refPitch);

// The kernel for (width, height, bits, arch), or null. Bit depths 10 to 15 use the 16-bit
// kernels; (0, 0) under ARCH_NONE is the zero kernel, which reads nothing.
sad_function_t get_sad_function(int width, int height, int bits, arch_t arch);

namespace detail {
template <typename T>
inline unsigned int LoadSample(const uint8_t* p);
template <>
inline unsigned int LoadSample<uint8_t>(const uint8_t* p) {
  return p[0];
}
// Little-endian words, all 16 bits used.
template <>
inline unsigned int LoadSample<uint16_t>(const uint8_t* p) {
  return static_cast<unsigned int>(p[0]) | (static_cast<unsigned int>(p[1]) << 8);
}
}  // namespace detail

// The portable kernel of a width x height block of unsigned samples of type T.
template <int W, int H, typename T>
unsigned int Sad_C(const uint8_t* src, int srcPitch, const uint8_t* ref, int refPitch) {
  unsigned int sum = 0;
  for (int y = 0; y < H; ++y) {
    const uint8_t* s = src + static_cast<std::ptrdiff_t>(y) * srcPitch;
    const uint8_t* r = ref + static_cast<std::ptrdiff_t>(y) * refPitch;
    for (int x = 0; x < W; ++x) {
      const unsigned int a = detail::LoadSample<T>(s + x * sizeof(T));
      const unsigned int b = detail::LoadSample<T>(r + x * sizeof(T));
      sum += a > b ? a - b : b - a;
    }
  }
  return sum;
}

}  // namespace block_flow
}  // namespace lumo

#if defined(__SSE2__)
namespace sad_sse2_detail {

inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load4(const uint8_t* p) {
  int v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
inline __m128i Load2(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return _mm_cvtsi32_si128(v);
}

}  // namespace sad_sse2_detail

// The SSE2 kernel of a width x height block of bytes; equal to Sad_C<W, H, uint8_t> on all data.
// Rows are cut into 16-, 8-, 4- and 2-byte pieces; with an even height the 8- and 4-byte pieces
// of two rows share one PSADBW.
template <int W, int H>
unsigned int Sad_sse2(const uint8_t* src, int srcPitch, const uint8_t* ref, int refPitch) {
  using namespace sad_sse2_detail;
  static_assert(W == 64 || W == 48 || W == 32 || W == 24 || W == 16 || W == 12 || W == 8 ||
                    W == 6 || W == 4,
                "no SSE2 cut for this width");
  constexpr int kWide = W / 16 * 16;    // bytes taken in 16-byte pieces
  constexpr int kRest8 = (W - kWide) >= 8 ? 8 : 0;
  constexpr int kRest4 = (W - kWide - kRest8) >= 4 ? 4 : 0;
  constexpr int kRest2 = W - kWide - kRest8 - kRest4;
  static_assert(kRest2 == 0 || kRest2 == 2, "row pieces must cover the width");
  constexpr bool kPairRows = (H % 2) == 0;

  __m128i sum = _mm_setzero_si128();
  const std::ptrdiff_t sp = srcPitch;
  const std::ptrdiff_t rp = refPitch;
  for (int y = 0; y < H; y += (kPairRows ? 2 : 1)) {
    const uint8_t* s0 = src + y * sp;
    const uint8_t* r0 = ref + y * rp;
    for (int row = 0; row < (kPairRows ? 2 : 1); ++row) {
      const uint8_t* s = s0 + row * sp;
      const uint8_t* r = r0 + row * rp;
      for (int x = 0; x < kWide; x += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + x));
        sum = _mm_add_epi32(sum, _mm_sad_epu8(a, b));
      }
      if constexpr (kRest2 != 0) {
        sum = _mm_add_epi32(sum, _mm_sad_epu8(Load2(s + kWide + kRest8 + kRest4),
                                              Load2(r + kWide + kRest8 + kRest4)));
      }
    }
    if constexpr (kRest8 != 0) {
      if constexpr (kPairRows) {
        const __m128i a = _mm_unpacklo_epi8(Load8(s0 + kWide), Load8(s0 + sp + kWide));
        const __m128i b = _mm_unpacklo_epi8(Load8(r0 + kWide), Load8(r0 + rp + kWide));
        sum = _mm_add_epi32(sum, _mm_sad_epu8(a, b));
      } else {
        sum = _mm_add_epi32(sum, _mm_sad_epu8(Load8(s0 + kWide), Load8(r0 + kWide)));
      }
    }
    if constexpr (kRest4 != 0) {
      constexpr int x4 = kWide + kRest8;
      if constexpr (kPairRows) {
        const __m128i a = _mm_unpacklo_epi8(Load4(s0 + x4), Load4(s0 + sp + x4));
        const __m128i b = _mm_unpacklo_epi8(Load4(r0 + x4), Load4(r0 + rp + x4));
        sum = _mm_add_epi32(sum, _mm_sad_epu8(a, b));
      } else {
        sum = _mm_add_epi32(sum, _mm_sad_epu8(Load4(s0 + x4), Load4(r0 + x4)));
      }
    }
  }
  sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 8));
  return static_cast<unsigned int>(_mm_cvtsi128_si32(sum));
}
#endif  // __SSE2__
