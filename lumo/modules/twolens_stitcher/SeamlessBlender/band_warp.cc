/*
 * Rewrites the pixels of a map whose alpha lies strictly between 0 and 1: each takes its belt
 * position from L, shifts it by part of the flow found there and samples F bilinearly at the
 * shifted place. bandWarpRows picks between an AVX2 loop over eight pixels at a time and a scalar
 * loop. The vector loop repeats the tests of warpPixel as a lane mask that only ever shrinks, and
 * hands the last columns of a row to warpPixel itself, so a change to one path has to be made in
 * the other. A pixel that fails a test keeps the value it had in out.
 */
#include "twolens_stitcher/SeamlessBlender/band_warp.h"

#include <cmath>
#include <cstdint>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "kerfabase/cpu_features.h"
#include "multilens_stitcher/Geometry/fixed_bilinear8.h"

namespace vlm {
namespace stitcher {
namespace band_warp {

namespace {

// Handles one pixel and is the scalar reference for the vector loop. The test on w is written as a
// negation so that a NaN alpha is rejected along with 0 and 1.
inline void warpPixel(const BandWarp& k, const float* a, const cv::Vec2f* o, cv::Vec2f* dst,
                      int c) {
  const float w = a[c];
  if (!(w > 0.0f && w < 1.0f)) return;
  // A belt position that is not a number has no pixel to sample.
  if (std::isnan(o[c][0]) || std::isnan(o[c][1])) return;
  // Without a flow the shift stays zero and F is sampled at the pixel's own belt position.
  cv::Vec2f f(0, 0);
  if (k.haveFlow) f = sample2(k.flow, clampedCorners(o[c][0], o[c][1], k.flow.cols, k.flow.rows));
  // A flow the engine could not measure (NaN, infinite) moves nothing.
  if (!std::isfinite(f[0])) f[0] = 0.0f;
  if (!std::isfinite(f[1])) f[1] = 0.0f;
  // The shift fades as this lens's alpha grows: at x = 100 with a flow of 8, alpha 0.25 gives 100
  // + 0.75 * 8 = 106, while alpha 0.75 gives 102.
  const float px = std::min(std::max(o[c][0] + (1.0f - w) * f[0], 0.0f), k.maxX);
  const float py = std::min(std::max(o[c][1] + (1.0f - w) * f[1], 0.0f), k.maxY);
  const Corners q = clampedCorners(px, py, k.F.cols, k.F.rows);
  const cv::Vec2f* f0 = k.F.ptr<cv::Vec2f>(q.y0);
  const cv::Vec2f* f1 = k.F.ptr<cv::Vec2f>(q.y1);
  // One corner with a near-zero x rejects the pixel, because interpolation would mix it in: 0.4
  // and 0 at equal weights give 0.2, a position that neither corner holds.
  if (f0[q.x0][0] < 1e-8f || f0[q.x1][0] < 1e-8f || f1[q.x0][0] < 1e-8f ||
      f1[q.x1][0] < 1e-8f) {
    return;
  }
  const cv::Vec2f s = sample2(k.F, q);
  // Written as "greater than" so that a NaN result also leaves dst alone.
  if (s[0] > 1e-8f && s[1] > 1e-8f) dst[c] = s;
}

#if defined(__GNUC__) && defined(__x86_64__)

// The target attribute lets these functions use AVX2 whatever the build flags are, so they may be
// entered only after the run-time CPU check in bandWarpRows.
#define VLM_WARP_AVX2 __attribute__((target("avx2")))
#define VLM_WARP_INLINE inline __attribute__((target("avx2"), always_inline))

// std::max(v, lo) and std::min(v, hi) lane by lane, NaN and signed zeros included.
VLM_WARP_INLINE __m256 clampLikeStd(__m256 v, __m256 lo, __m256 hi) {
  // The operand order matters: both instructions return their second operand when a lane holds a
  // NaN or two zeros, so v must come second to pass through as it does with std::max and std::min.
  return _mm256_min_ps(hi, _mm256_max_ps(lo, v));
}

// clampedCorners for eight positions: float offsets of the four corners (channel 0) in a map
// of `stride` floats per row, and the weights.
struct Corners8 {
  __m256i a0, b0, a1, b1;  // (x0, y0), (x1, y0), (x0, y1), (x1, y1)
  __m256 w00, w01, w10, w11;
};

// The upper neighbour is clamped to the last column or row, so x = 9 in a map of 10 columns gives
// x0 = x1 = 9 with fraction 0. Offsets count floats, two per pixel: x0 = 3, y0 = 2 and a stride of
// 20 give a0 = 2 * 20 + 6 = 46.
VLM_WARP_INLINE Corners8 corners8(__m256 x, __m256 y, int cols, int rows, int stride) {
  const __m256 zero = _mm256_setzero_ps();
  x = clampLikeStd(x, zero, _mm256_set1_ps(static_cast<float>(cols - 1)));
  y = clampLikeStd(y, zero, _mm256_set1_ps(static_cast<float>(rows - 1)));
  const __m256i x0 = _mm256_cvttps_epi32(x), y0 = _mm256_cvttps_epi32(y);
  const __m256i x1 = _mm256_min_epi32(_mm256_add_epi32(x0, _mm256_set1_epi32(1)),
                                      _mm256_set1_epi32(cols - 1));
  const __m256i y1 = _mm256_min_epi32(_mm256_add_epi32(y0, _mm256_set1_epi32(1)),
                                      _mm256_set1_epi32(rows - 1));
  const __m256 fx = _mm256_sub_ps(x, _mm256_cvtepi32_ps(x0));
  const __m256 fy = _mm256_sub_ps(y, _mm256_cvtepi32_ps(y0));
  const __m256i s = _mm256_set1_epi32(stride);
  const __m256i r0 = _mm256_mullo_epi32(y0, s), r1 = _mm256_mullo_epi32(y1, s);
  const __m256i c0 = _mm256_add_epi32(x0, x0), c1 = _mm256_add_epi32(x1, x1);
  Corners8 k;
  k.a0 = _mm256_add_epi32(r0, c0);
  k.b0 = _mm256_add_epi32(r0, c1);
  k.a1 = _mm256_add_epi32(r1, c0);
  k.b1 = _mm256_add_epi32(r1, c1);
  bilinear8::fractionWeights8(fx, fy, k.w00, k.w01, k.w10, k.w11);
  return k;
}

// The four corner values of one channel (0 or 1), gathered only in the lanes of `mask`.
struct Taps4 {
  __m256 p00, p01, p10, p11;
};

// Lanes outside the mask read no memory and return 0. This is needed because a NaN position
// survives the clamp and converts to a meaningless offset.
VLM_WARP_INLINE Taps4 gather4(const float* base, const Corners8& k, int channel, __m256 mask) {
  const __m256i ch = _mm256_set1_epi32(channel);
  const __m256 z = _mm256_setzero_ps();
  Taps4 t;
  t.p00 = _mm256_mask_i32gather_ps(z, base, _mm256_add_epi32(k.a0, ch), mask, 4);
  t.p01 = _mm256_mask_i32gather_ps(z, base, _mm256_add_epi32(k.b0, ch), mask, 4);
  t.p10 = _mm256_mask_i32gather_ps(z, base, _mm256_add_epi32(k.a1, ch), mask, 4);
  t.p11 = _mm256_mask_i32gather_ps(z, base, _mm256_add_epi32(k.b1, ch), mask, 4);
  return t;
}

// The products are added one after another from w00 to w11; regrouping them can change the last
// bits of the result.
VLM_WARP_INLINE __m256 blend4(const Corners8& k, const Taps4& t) {
  return _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(k.w00, t.p00),
                                                   _mm256_mul_ps(k.w01, t.p01)),
                                     _mm256_mul_ps(k.w10, t.p10)),
                       _mm256_mul_ps(k.w11, t.p11));
}

// Writes (x, y) of the lanes of `mask` to eight interleaved pairs at p.
VLM_WARP_INLINE void storePairs(float* p, __m256 x, __m256 y, __m256 mask) {
  // Unpacking works within 128-bit halves, so lo holds pairs 0, 1, 4, 5 and hi holds 2, 3, 6, 7.
  // The permutes with 0x20 and 0x31 put them back in order as 0 to 3 and 4 to 7. The mask takes
  // the same route, doubled so that x and y are stored or skipped together.
  const __m256 lo = _mm256_unpacklo_ps(x, y), hi = _mm256_unpackhi_ps(x, y);
  const __m256 mlo = _mm256_unpacklo_ps(mask, mask), mhi = _mm256_unpackhi_ps(mask, mask);
  _mm256_maskstore_ps(p, _mm256_castps_si256(_mm256_permute2f128_ps(mlo, mhi, 0x20)),
                      _mm256_permute2f128_ps(lo, hi, 0x20));
  _mm256_maskstore_ps(p + 8, _mm256_castps_si256(_mm256_permute2f128_ps(mlo, mhi, 0x31)),
                      _mm256_permute2f128_ps(lo, hi, 0x31));
}

VLM_WARP_AVX2 void rowsAvx2(const BandWarp& k, int begin, int end) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  const __m256 tiny = _mm256_set1_ps(1e-8f);
  const __m256 inf = _mm256_set1_ps(INFINITY);
  const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 maxX = _mm256_set1_ps(k.maxX), maxY = _mm256_set1_ps(k.maxY);
  // Gathers address the whole map from row 0 by offset, since eight neighbouring pixels may sample
  // eight different rows.
  const float* F = k.F.ptr<float>(0);
  const int fStride = static_cast<int>(k.F.step1());
  const float* flow = k.haveFlow ? k.flow.ptr<float>(0) : nullptr;
  const int flowStride = k.haveFlow ? static_cast<int>(k.flow.step1()) : 0;
  const int cols = k.out.cols;
  for (int r = begin; r < end; ++r) {
    const float* a = k.alpha.ptr<float>(r);
    const cv::Vec2f* o = k.L.ptr<cv::Vec2f>(r);
    cv::Vec2f* dst = k.out.ptr<cv::Vec2f>(r);
    int c = 0;
    for (; c + 8 <= cols; c += 8) {
      const __m256 w = _mm256_loadu_ps(a + c);
      // Ordered comparisons are false for NaN, which drops a NaN alpha as the scalar test does.
      __m256 live = _mm256_and_ps(_mm256_cmp_ps(w, zero, _CMP_GT_OQ),
                                  _mm256_cmp_ps(w, one, _CMP_LT_OQ));
      if (_mm256_movemask_ps(live) == 0) continue;
      __m256 ox, oy;
      bilinear8::loadPairs8(reinterpret_cast<const float*>(o + c), ox, oy);
      // A value compares as ordered with itself unless it is NaN.
      live = _mm256_and_ps(live, _mm256_and_ps(_mm256_cmp_ps(ox, ox, _CMP_ORD_Q),
                                               _mm256_cmp_ps(oy, oy, _CMP_ORD_Q)));
      if (_mm256_movemask_ps(live) == 0) continue;
      __m256 fx = zero, fy = zero;
      if (flow != nullptr) {
        const Corners8 q = corners8(ox, oy, k.flow.cols, k.flow.rows, flowStride);
        fx = blend4(q, gather4(flow, q, 0, live));
        fy = blend4(q, gather4(flow, q, 1, live));
        // The comparison is false for NaN and infinity, and its all-zero mask then turns that flow
        // component into 0; the other component is kept.
        fx = _mm256_and_ps(fx, _mm256_cmp_ps(_mm256_and_ps(fx, absMask), inf, _CMP_LT_OQ));
        fy = _mm256_and_ps(fy, _mm256_cmp_ps(_mm256_and_ps(fy, absMask), inf, _CMP_LT_OQ));
      }
      const __m256 gw = _mm256_sub_ps(one, w);
      const __m256 px = clampLikeStd(_mm256_add_ps(ox, _mm256_mul_ps(gw, fx)), zero, maxX);
      const __m256 py = clampLikeStd(_mm256_add_ps(oy, _mm256_mul_ps(gw, fy)), zero, maxY);
      const Corners8 q = corners8(px, py, k.F.cols, k.F.rows, fStride);
      // The x channel is gathered first because it alone decides which lanes are rejected, so y is
      // read only for the lanes that remain.
      const Taps4 t0 = gather4(F, q, 0, live);
      const __m256 low = _mm256_or_ps(
          _mm256_or_ps(_mm256_cmp_ps(t0.p00, tiny, _CMP_LT_OQ),
                       _mm256_cmp_ps(t0.p01, tiny, _CMP_LT_OQ)),
          _mm256_or_ps(_mm256_cmp_ps(t0.p10, tiny, _CMP_LT_OQ),
                       _mm256_cmp_ps(t0.p11, tiny, _CMP_LT_OQ)));
      live = _mm256_andnot_ps(low, live);
      if (_mm256_movemask_ps(live) == 0) continue;
      const __m256 sx = blend4(q, t0);
      const __m256 sy = blend4(q, gather4(F, q, 1, live));
      live = _mm256_and_ps(live, _mm256_and_ps(_mm256_cmp_ps(sx, tiny, _CMP_GT_OQ),
                                               _mm256_cmp_ps(sy, tiny, _CMP_GT_OQ)));
      storePairs(reinterpret_cast<float*>(dst + c), sx, sy, live);
    }
    // Finishes the columns left over from the blocks of eight: with 21 columns, 16 to 20 are done
    // here.
    for (; c < cols; ++c) warpPixel(k, a, o, dst, c);
  }
}

// The vector rows index F and the flow with 32-bit float offsets.
bool fitsVectorRows(const BandWarp& k) {
  // For two-channel float maps without row padding, 40000 by 20000 needs 1.6e9 offsets and fits,
  // while 40000 by 30000 needs 2.4e9 and goes to the scalar loop.
  const double limit = 2147483647.0;
  return static_cast<double>(k.F.step1()) * k.F.rows < limit &&
         (!k.haveFlow || static_cast<double>(k.flow.step1()) * k.flow.rows < limit);
}

#endif

}  // namespace

// Processes rows begin to end - 1 and writes out in those rows only, while F and the flow may be
// read at any row. Passing false for vector forces the scalar loop, which also serves CPUs without
// AVX2 and maps too large for the offsets.
void bandWarpRows(const BandWarp& k, int begin, int end, bool vector) {
#if defined(__GNUC__) && defined(__x86_64__)
  if (vector && kerfa::CpuHas(kerfa::CpuFeature::kAvx2) && fitsVectorRows(k)) {
    rowsAvx2(k, begin, end);
    return;
  }
#endif
  (void)vector;
  for (int r = begin; r < end; ++r) {
    const float* a = k.alpha.ptr<float>(r);
    const cv::Vec2f* o = k.L.ptr<cv::Vec2f>(r);
    cv::Vec2f* dst = k.out.ptr<cv::Vec2f>(r);
    for (int c = 0; c < k.out.cols; ++c) warpPixel(k, a, o, dst, c);
  }
}

}  // namespace band_warp
}  // namespace stitcher
}  // namespace vlm
