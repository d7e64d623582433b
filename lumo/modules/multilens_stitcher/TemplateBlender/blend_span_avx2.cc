/*
 * Blends spans of 8-bit output pixels in groups of eight, each pixel being the alpha-weighted mean
 * of the lenses its index mask allows. The constructor validates CPU, types, shapes and strides
 * once and keeps pointers and strides per lens; ready() turns true only when all of it passed, and
 * run relies on that without checking again. run cuts the span into groups and picks the template
 * for the channel count. group works out the map taps once, then goes lens by lens from alpha to
 * map position to lens pixels, and at the end divides, rounds and packs.
 */
#include "multilens_stitcher/TemplateBlender/blend_span_avx2.h"

#include <algorithm>
#include <cstring>

#include "kerfabase/cpu_features.h"
#include "multilens_stitcher/TemplateBlender/blend_sampling.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include "multilens_stitcher/Geometry/fixed_bilinear8.h"
// Without this macro the constructor leaves ready() false and run is an empty body, so callers
// need no platform test of their own.
#define VLM_SPAN_AVX2 1
#endif

namespace vlm {
namespace stitcher_ostra {
namespace blend {

// Pixel, map and alpha data are not copied, and the addresses of the image headers and of index
// are kept. The images vector, index and all the buffers must therefore stay alive and in place
// for as long as run is used.
SpanBlender::SpanBlender(const std::vector<cv::Mat>& images, const std::vector<cv::Mat>& maps,
                         const std::vector<cv::Mat>& alphas, const cv::Mat& index, bool cube,
                         const float* maxVal) {
#ifdef VLM_SPAN_AVX2
  // The AVX2 code is enabled per function, so this run-time test is what keeps it from executing
  // on a CPU without those instructions.
  if (!kerfa::CpuHas(kerfa::CpuFeature::kAvx2)) return;
  // A mask is one byte, so bits exist for eight lenses at most; images past the eighth are
  // ignored.
  const int lensCount = std::min<int>(static_cast<int>(images.size()), 8);
  if (lensCount < 1 || static_cast<int>(maps.size()) < lensCount ||
      static_cast<int>(alphas.size()) < lensCount || index.type() != CV_8UC1 || index.empty()) {
    return;
  }
  cn_ = images[0].channels();
  // Two neighbouring pixels must fit in one eight-byte read: three channels need 6 bytes.
  if (images[0].depth() != CV_8U || cn_ < 1 || cn_ > 3) return;
  mapCols_ = maps[0].cols;
  mapRows_ = maps[0].rows;
  if (mapCols_ < 1 || mapRows_ < 1) return;
  // Steps are kept in floats because they index float pointers: a tightly packed two-channel map
  // of 1000 columns has a step of 8000 bytes, stored as 2000.
  mapStep_ = static_cast<int32_t>(maps[0].step[0] / sizeof(float));
  alphaStep_ = static_cast<int32_t>(alphas[0].step[0] / sizeof(float));
  const double rowLimit = static_cast<double>(1 << 30);
  for (int i = 0; i < lensCount; ++i) {
    const cv::Mat& img = images[i];
    const cv::Mat& m = maps[i];
    const cv::Mat& a = alphas[i];
    // group computes one set of row offsets and weights from block 0 and applies it to every lens,
    // so a single block with another size or stride would be read at wrong places. The modulo
    // tests make the division to floats exact.
    if (img.type() != images[0].type() || img.empty() || m.type() != CV_32FC2 ||
        a.type() != CV_32FC1 || m.size() != maps[0].size() || a.size() != maps[0].size() ||
        m.step[0] != maps[0].step[0] || a.step[0] != alphas[0].step[0] ||
        m.step[0] % sizeof(float) != 0 || a.step[0] % sizeof(float) != 0) {
      return;
    }
    // Offsets of every gather stay well inside 32 bits.
    if (static_cast<double>(img.step[0]) * img.rows >= rowLimit ||
        static_cast<double>(m.step[0]) * m.rows >= rowLimit) {
      return;
    }
    Lens l;
    l.data = img.data;
    l.image = &img;
    l.step = static_cast<int32_t>(img.step[0]);
    l.cols = img.cols;
    l.rows = img.rows;
    // An image of 4 x 2 pixels with three channels and a step of 12 gives 12 + 12 - 8 = 16, and a
    // read from 16 ends at byte 23, the last one. For a tiny image the limit is negative, which
    // sends every group to the one-at-a-time path.
    l.limit = (img.rows - 1) * l.step + img.cols * cn_ - 8;
    // With 1000 columns, position 0.5 becomes 499.5 for the cube and 500 otherwise; position 1
    // becomes 999 or 1000, the latter clamped to 999 later.
    l.scaleX = cube ? static_cast<float>(img.cols - 1) : static_cast<float>(img.cols);
    l.scaleY = cube ? static_cast<float>(img.rows - 1) : static_cast<float>(img.rows);
    l.map = m.ptr<float>();
    l.alpha = a.ptr<float>();
    lenses_.push_back(l);
  }
  for (int c = 0; c < cn_; ++c) maxVal_[c] = maxVal[c];
  index_ = &index;
  // Set last, so any early return above leaves ready() false even if some lenses were already
  // stored.
  ready_ = true;
#else
  (void)images, (void)maps, (void)alphas, (void)index, (void)cube, (void)maxVal;
#endif
}

#ifdef VLM_SPAN_AVX2

namespace {

// The target attribute must match that of group, or the helpers could not be inlined into it.
#define SPAN_AVX2 inline __attribute__((target("avx2"), always_inline))

// w00 p00 + w01 p01 + w10 p10 + w11 p11, in the scalar sample's order.
SPAN_AVX2 __m256 weighted4(const bilinear8::Taps8& t, __m256 p00, __m256 p01, __m256 p10,
                           __m256 p11) {
  // The additions keep this order because float sums round differently when regrouped, and results
  // would drift from the scalar blend.
  return _mm256_add_ps(
      _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(t.w00, p00), _mm256_mul_ps(t.w01, p01)),
                    _mm256_mul_ps(t.w10, p10)),
      _mm256_mul_ps(t.w11, p11));
}

// The weights of the fractions a = x0 + 1 - x and b = y0 + 1 - y, as the scalar sample has them.
SPAN_AVX2 void sampleWeights(__m256 x, __m256 y, __m256i x0, __m256i y0, bilinear8::Taps8& t) {
  // For x = 2.25 and y = 5.5, a = 0.75 and b = 0.5, giving w00 = 0.375, w01 = 0.125, w10 = 0.375
  // and w11 = 0.125. The fractions belong to the left and upper taps, hence the reversed
  // subtraction.
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 a = _mm256_sub_ps(_mm256_add_ps(_mm256_cvtepi32_ps(x0), one), x);
  const __m256 b = _mm256_sub_ps(_mm256_add_ps(_mm256_cvtepi32_ps(y0), one), y);
  const __m256 ab = _mm256_mul_ps(a, b);
  t.ix = x0;
  t.iy = y0;
  t.w00 = ab;
  t.w01 = _mm256_sub_ps(b, ab);
  t.w10 = _mm256_sub_ps(a, ab);
  t.w11 = _mm256_add_ps(_mm256_sub_ps(_mm256_sub_ps(one, a), b), ab);
}

// The clamp rule of the geometry toolbox: min(u, size - 1), then a NaN or negative to 0.
SPAN_AVX2 __m256 clampPos(__m256 u, __m256 last) {
  u = _mm256_min_ps(last, u);  // a NaN stays NaN, as std::min(u, last) keeps it
  // The ordered comparison is false for a NaN as well as for a negative, so both are masked to
  // zero bits, which is 0.0f.
  return _mm256_and_ps(u, _mm256_cmp_ps(u, _mm256_setzero_ps(), _CMP_GE_OQ));
}

// Hardware gathers are slow on some CPUs that have them; neighbouring columns come in one load.

// Two floats at p in the low half (p need not be 8-byte aligned).
SPAN_AVX2 __m128d twoFloats(const float* p) {
  return _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// (v[x0], v[x1]) of a float row, x1 = x0 + 1 unless the row wraps.
SPAN_AVX2 __m128d pairAt(const float* row, int x0, int x1, bool wrap) {
  if (!wrap) return twoFloats(row + x0);
  // At the wrap the neighbour is column 0 of the same row, so the two columns are fetched
  // separately; a joint load would run past the row's last column.
  return _mm_castps_pd(_mm_setr_ps(row[x0], row[x1], 0.0f, 0.0f));
}

// (u, v) at x0 and at x1 of an interleaved two-float row.
SPAN_AVX2 __m128d quadAt(const float* row, int x0, int x1, bool wrap) {
  if (!wrap) return _mm_castps_pd(_mm_loadu_ps(row + 2 * x0));
  return _mm_unpacklo_pd(twoFloats(row + 2 * x0), twoFloats(row + 2 * x1));
}

// The low and the high pairs of eight two-pair registers as (first, second) of each pixel:
// first holds pairs of lanes 0 .. 7 from the low halves, second from the high halves.
SPAN_AVX2 void splitQuads(const __m128d* q, __m256& lowX, __m256& lowY, __m256& highX,
                          __m256& highY) {
  // _mm256_set_m128d takes the high half first, so pixels 2 and 3 come before 0 and 1 here to end
  // up in lane order.
  const __m256 l0 = _mm256_castpd_ps(_mm256_set_m128d(_mm_unpacklo_pd(q[2], q[3]),
                                                      _mm_unpacklo_pd(q[0], q[1])));
  const __m256 l1 = _mm256_castpd_ps(_mm256_set_m128d(_mm_unpacklo_pd(q[6], q[7]),
                                                      _mm_unpacklo_pd(q[4], q[5])));
  const __m256 h0 = _mm256_castpd_ps(_mm256_set_m128d(_mm_unpackhi_pd(q[2], q[3]),
                                                      _mm_unpackhi_pd(q[0], q[1])));
  const __m256 h1 = _mm256_castpd_ps(_mm256_set_m128d(_mm_unpackhi_pd(q[6], q[7]),
                                                      _mm_unpackhi_pd(q[4], q[5])));
  bilinear8::splitPairs8(l0, l1, lowX, lowY);
  bilinear8::splitPairs8(h0, h1, highX, highY);
}

SPAN_AVX2 long long load64(const uchar* p) {
  // Pixel offsets have no alignment, and memcpy makes the unaligned read legal at no extra cost.
  long long v;
  std::memcpy(&v, p, 8);
  return v;
}

// The low 32 bits of eight 64-bit lanes (four in lo, four in hi).
SPAN_AVX2 __m256i lowWords(__m256i lo, __m256i hi) {
  // The permutation gathers the even words of each register in its lower half; 0x20 then joins the
  // two lower halves, lo first, which keeps pixels 0 to 7 in order.
  const __m256i idx = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  return _mm256_permute2x128_si256(_mm256_permutevar8x32_epi32(lo, idx),
                                   _mm256_permutevar8x32_epi32(hi, idx), 0x20);
}

// Channel c of four-byte pixel words as floats.
SPAN_AVX2 __m256 channelOf(__m256i words, int c) {
  return _mm256_cvtepi32_ps(
      _mm256_and_si256(_mm256_srli_epi32(words, 8 * c), _mm256_set1_epi32(0xff)));
}

}  // namespace

// Handles 1 to 8 pixels. Two lenses with alphas 0.75 and 0.25 and samples 100 and 200 accumulate
// 125 over a sum of 1, so the pixel is 125; a lone lens with alpha 0.5 and sample 100 gives 50 /
// 0.5 = 100.
template <int CN>
__attribute__((target("avx2"))) void SpanBlender::group(const float* pos, int n, uchar* dst,
                                                        float* values) const {
  alignas(32) float px[8], py[8];
  if (n == 8) {
    __m256 x, y;
    bilinear8::loadPairs8(pos, x, y);
    _mm256_store_ps(px, x);
    _mm256_store_ps(py, y);
  } else {
    for (int k = 0; k < 8; ++k) {
      // Spare lanes of a short group repeat pixel 0, so pos is not read past n and the tap loads,
      // which run for all eight lanes, still get real coordinates.
      const int j = k < n ? k : 0;
      px[k] = pos[2 * j];
      py[k] = pos[2 * j + 1];
    }
  }
  alignas(32) int32_t masks[8];
  int any = 0;
  for (int k = 0; k < 8; ++k) {
    // A zero mask keeps spare lanes out of every lens. When no lane has a bit, the whole sampling
    // part is skipped.
    masks[k] = k < n ? lensMask(*index_, px[k], py[k]) : 0;
    any |= masks[k];
  }
  __m256 acc[CN], sum = _mm256_setzero_ps();
  for (int c = 0; c < CN; ++c) acc[c] = _mm256_setzero_ps();
  if (any != 0) {
    // Map-space taps, shared by every lens: x wraps, y is clamped.
    __m256 mx = _mm256_load_ps(px), my = _mm256_load_ps(py);
    const __m256 fcols = _mm256_set1_ps(static_cast<float>(mapCols_));
    const __m256 inside = _mm256_and_ps(_mm256_cmp_ps(mx, _mm256_setzero_ps(), _CMP_GE_OQ),
                                        _mm256_cmp_ps(mx, fcols, _CMP_LT_OQ));
    // Positions are normally inside the map, so the scalar wrap runs only when some lane is
    // outside or NaN. It corrects px in place; k0 and k1 are dropped because the taps are derived
    // again below.
    if (_mm256_movemask_ps(inside) != 0xff) {
      for (int k = 0; k < 8; ++k) {
        int k0, k1;
        detail::wrapAxis(px[k], mapCols_, k0, k1);
      }
      mx = _mm256_load_ps(px);
    }
    my = clampPos(my, _mm256_set1_ps(static_cast<float>(mapRows_ - 1)));
    const __m256i mx0 = _mm256_cvttps_epi32(mx), my0 = _mm256_cvttps_epi32(my);
    __m256i mx1 = _mm256_add_epi32(mx0, _mm256_set1_epi32(1));
    // A right neighbour equal to the column count becomes 0: with 1000 columns, x0 = 999 pairs
    // with column 0. Rows do not wrap, so the lower tap stops at the last row instead.
    mx1 = _mm256_andnot_si256(_mm256_cmpeq_epi32(mx1, _mm256_set1_epi32(mapCols_)), mx1);
    const __m256i my1 = _mm256_min_epi32(_mm256_add_epi32(my0, _mm256_set1_epi32(1)),
                                         _mm256_set1_epi32(mapRows_ - 1));
    bilinear8::Taps8 mt;
    sampleWeights(mx, my, mx0, my0, mt);
    alignas(32) int32_t cx0[8], cx1[8], rowA0[8], rowA1[8], rowM0[8], rowM1[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(cx0), mx0);
    _mm256_store_si256(reinterpret_cast<__m256i*>(cx1), mx1);
    const __m256i aStep = _mm256_set1_epi32(alphaStep_), mStep = _mm256_set1_epi32(mapStep_);
    _mm256_store_si256(reinterpret_cast<__m256i*>(rowA0), _mm256_mullo_epi32(my0, aStep));
    _mm256_store_si256(reinterpret_cast<__m256i*>(rowA1), _mm256_mullo_epi32(my1, aStep));
    _mm256_store_si256(reinterpret_cast<__m256i*>(rowM0), _mm256_mullo_epi32(my0, mStep));
    _mm256_store_si256(reinterpret_cast<__m256i*>(rowM1), _mm256_mullo_epi32(my1, mStep));
    // Lanes whose right neighbour wraps to column 0 (or is the only column).
    const int wraps = _mm256_movemask_ps(
        _mm256_castsi256_ps(_mm256_cmpeq_epi32(mx1, _mm256_setzero_si256())));
    bool wrap[8];
    // x0 is never negative here, so x1 can be 0 only after a wrap, which makes the zero test
    // sufficient.
    for (int k = 0; k < 8; ++k) wrap[k] = (wraps >> k) & 1;
    const __m256i maskVec = _mm256_load_si256(reinterpret_cast<const __m256i*>(masks));
    const int lensCount = static_cast<int>(lenses_.size());
    for (int i = 0; i < lensCount; ++i) {
      if (!(any & (1 << i))) continue;
      const Lens& L = lenses_[static_cast<size_t>(i)];
      const __m256i bit = _mm256_set1_epi32(1 << i);
      // A lane takes part only if its mask holds this lens's bit; the alpha test below narrows it
      // further.
      __m256 act = _mm256_castsi256_ps(
          _mm256_cmpeq_epi32(_mm256_and_si256(maskVec, bit), bit));
      __m128d top[8], bottom[8];
      for (int k = 0; k < 8; ++k) {
        top[k] = pairAt(L.alpha + rowA0[k], cx0[k], cx1[k], wrap[k]);
        bottom[k] = pairAt(L.alpha + rowA1[k], cx0[k], cx1[k], wrap[k]);
      }
      __m256 p00, p01, p10, p11;
      {
        const __m256 t0 = _mm256_castpd_ps(_mm256_set_m128d(_mm_unpacklo_pd(top[2], top[3]),
                                                            _mm_unpacklo_pd(top[0], top[1])));
        const __m256 t1 = _mm256_castpd_ps(_mm256_set_m128d(_mm_unpacklo_pd(top[6], top[7]),
                                                            _mm_unpacklo_pd(top[4], top[5])));
        const __m256 b0 = _mm256_castpd_ps(_mm256_set_m128d(
            _mm_unpacklo_pd(bottom[2], bottom[3]), _mm_unpacklo_pd(bottom[0], bottom[1])));
        const __m256 b1 = _mm256_castpd_ps(_mm256_set_m128d(
            _mm_unpacklo_pd(bottom[6], bottom[7]), _mm_unpacklo_pd(bottom[4], bottom[5])));
        bilinear8::splitPairs8(t0, t1, p00, p01);
        bilinear8::splitPairs8(b0, b1, p10, p11);
      }
      const __m256 alpha = weighted4(mt, p00, p01, p10, p11);
      // Zero, negative and NaN alphas all fail this comparison. Testing before the map is read
      // saves the rest of the work for lenses that add nothing to the group.
      act = _mm256_and_ps(act, _mm256_cmp_ps(alpha, _mm256_setzero_ps(), _CMP_GT_OQ));
      const int actBits = _mm256_movemask_ps(act);
      if (actBits == 0) continue;
      for (int k = 0; k < 8; ++k) {
        top[k] = quadAt(L.map + rowM0[k], cx0[k], cx1[k], wrap[k]);
        bottom[k] = quadAt(L.map + rowM1[k], cx0[k], cx1[k], wrap[k]);
      }
      __m256 u00, v00, u01, v01, u10, v10, u11, v11;
      splitQuads(top, u00, v00, u01, v01);
      splitQuads(bottom, u10, v10, u11, v11);
      const __m256 u = weighted4(mt, u00, u01, u10, u11);
      const __m256 v = weighted4(mt, v00, v01, v10, v11);
      const __m256 lxRaw = _mm256_mul_ps(u, _mm256_set1_ps(L.scaleX));
      const __m256 lyRaw = _mm256_mul_ps(v, _mm256_set1_ps(L.scaleY));
      // The unclamped values are kept apart because the fallback path passes them to lensSample,
      // which clamps for itself.
      const __m256 lx = clampPos(lxRaw, _mm256_set1_ps(static_cast<float>(L.cols - 1)));
      const __m256 ly = clampPos(lyRaw, _mm256_set1_ps(static_cast<float>(L.rows - 1)));
      const __m256i ix = _mm256_cvttps_epi32(lx), iy = _mm256_cvttps_epi32(ly);
      const __m256i iy1 = _mm256_min_epi32(_mm256_add_epi32(iy, _mm256_set1_epi32(1)),
                                           _mm256_set1_epi32(L.rows - 1));
      bilinear8::Taps8 lt;
      sampleWeights(lx, ly, ix, iy, lt);
      // Pixels x0 and x0 + 1 of both rows in one load each; at the last column the second one
      // has weight 0 exactly, as in the scalar sample. Lanes left out read offset 0.
      const __m256i on = _mm256_castps_si256(act);
      const __m256i c0 = _mm256_mullo_epi32(ix, _mm256_set1_epi32(CN));
      const __m256i step = _mm256_set1_epi32(L.step);
      // For three channels, ix = 10, iy = 2 and a step of 3000 give 6000 + 30 = 6030. Masking with
      // the active lanes turns the offsets of the others into 0.
      const __m256i o0 = _mm256_and_si256(on, _mm256_add_epi32(_mm256_mullo_epi32(iy, step), c0));
      const __m256i o1 = _mm256_and_si256(on, _mm256_add_epi32(_mm256_mullo_epi32(iy1, step), c0));
      const __m256 am = _mm256_and_ps(alpha, act);
      sum = _mm256_add_ps(sum, am);
      // Eight-byte reads; the last pixels of the image are read one at a time.
      const __m256 late = _mm256_castsi256_ps(_mm256_cmpgt_epi32(o1, _mm256_set1_epi32(L.limit)));
      if (_mm256_movemask_ps(late) == 0) {
        alignas(32) int32_t oa[8], ob[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(oa), o0);
        _mm256_store_si256(reinterpret_cast<__m256i*>(ob), o1);
        const uchar* d = L.data;
        const __m256i ta = _mm256_setr_epi64x(load64(d + oa[0]), load64(d + oa[1]),
                                              load64(d + oa[2]), load64(d + oa[3]));
        const __m256i tb = _mm256_setr_epi64x(load64(d + oa[4]), load64(d + oa[5]),
                                              load64(d + oa[6]), load64(d + oa[7]));
        const __m256i ba = _mm256_setr_epi64x(load64(d + ob[0]), load64(d + ob[1]),
                                              load64(d + ob[2]), load64(d + ob[3]));
        const __m256i bb = _mm256_setr_epi64x(load64(d + ob[4]), load64(d + ob[5]),
                                              load64(d + ob[6]), load64(d + ob[7]));
        const __m256i g00 = lowWords(ta, tb), g10 = lowWords(ba, bb);
        // Shifting out the first pixel's CN bytes brings the right neighbour to the bottom of its
        // lane; with three channels that is a shift of 24 bits.
        const __m256i g01 = lowWords(_mm256_srli_epi64(ta, 8 * CN), _mm256_srli_epi64(tb, 8 * CN));
        const __m256i g11 = lowWords(_mm256_srli_epi64(ba, 8 * CN), _mm256_srli_epi64(bb, 8 * CN));
        for (int c = 0; c < CN; ++c) {
          const __m256 smp = weighted4(lt, channelOf(g00, c), channelOf(g01, c),
                                       channelOf(g10, c), channelOf(g11, c));
          acc[c] = _mm256_add_ps(acc[c], _mm256_mul_ps(am, smp));
        }
      } else {
        alignas(32) float xs[8], ys[8], smp[CN][8];
        _mm256_store_ps(xs, lxRaw);
        _mm256_store_ps(ys, lyRaw);
        for (int k = 0; k < 8; ++k) {
          float one[CN] = {0};
          // Inactive lanes keep the zeros of one. The active ones use the same weights as the wide
          // path, so which path a group takes depends only on where its pixels lie.
          if (actBits & (1 << k)) lensSample<cv::Vec<uchar, CN>>(*L.image, xs[k], ys[k], one);
          for (int c = 0; c < CN; ++c) smp[c][k] = one[c];
        }
        for (int c = 0; c < CN; ++c) {
          acc[c] = _mm256_add_ps(acc[c], _mm256_mul_ps(am, _mm256_load_ps(smp[c])));
        }
      }
    }
  }
  // Where no lens contributed, the divisor is 1 and the pixel comes out as 0 rather than as the
  // NaN of 0 / 0.
  const __m256 div = _mm256_blendv_ps(_mm256_set1_ps(1.0f), sum,
                                      _mm256_cmp_ps(sum, _mm256_setzero_ps(), _CMP_GT_OQ));
  __m256 mean[CN];
  for (int c = 0; c < CN; ++c) mean[c] = _mm256_div_ps(acc[c], div);
  // With values given, the function ends here without touching dst, so dst may then be null.
  if (values != nullptr) {
    alignas(32) float m[CN][8];
    for (int c = 0; c < CN; ++c) _mm256_store_ps(m[c], mean[c]);
    for (int k = 0; k < n; ++k) {
      for (int c = 0; c < CN; ++c) values[k * CN + c] = m[c][k];
    }
    return;
  }
  __m256i q[CN];
  for (int c = 0; c < CN; ++c) {
    // Adding 0.5 before truncation rounds to nearest: 99.6 becomes 100.1 and then 100. The cap
    // follows the addition, so 255.3 ends as 255. Channel values must stay within 255, as they are
    // merged by shifts below.
    q[c] = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_set1_ps(maxVal_[c]),
                                             _mm256_add_ps(mean[c], _mm256_set1_ps(0.5f))));
  }
  __m256i bytes;
  if constexpr (CN == 1) {
    // Two narrowing packs, 32 to 16 and 16 to 8 bits, leave the eight results in the low eight
    // bytes.
    const __m128i p =
        _mm_packs_epi32(_mm256_castsi256_si128(q[0]), _mm256_extracti128_si256(q[0], 1));
    bytes = _mm256_castsi128_si256(_mm_packus_epi16(p, p));
  } else if constexpr (CN == 2) {
    // Both channels share one 16-bit value, so a single unsigned pack yields the interleaved
    // pairs; a signed pack would saturate second-channel values from 128 up.
    const __m256i w = _mm256_or_si256(q[0], _mm256_slli_epi32(q[1], 8));
    const __m128i p = _mm_packus_epi32(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
    bytes = _mm256_castsi128_si256(p);
  } else {
    // Each pixel fills three bytes of its 32-bit word, and the empty fourth must be squeezed out
    // before storing.
    const __m256i w = _mm256_or_si256(_mm256_or_si256(q[0], _mm256_slli_epi32(q[1], 8)),
                                      _mm256_slli_epi32(q[2], 16));
    bytes = bilinear8::squeezeThreeBytes(w);
  }
  if (n == 8) {
    bilinear8::storeGroup<CN>(dst, bytes);
  } else {
    // A short group goes through a buffer so that exactly n * CN bytes reach dst and nothing
    // beyond the span is overwritten.
    alignas(32) uchar tmp[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(tmp), bytes);
    std::memcpy(dst, tmp, static_cast<size_t>(n * CN));
  }
}

// A span of 19 pixels runs as groups of 8, 8 and 3. pos advances by two floats per pixel, the
// outputs by cn_ elements. If values is null, dst must be given.
void SpanBlender::run(const float* pos, int n, uchar* dst, float* values) const {
  for (int x = 0; x < n; x += 8) {
    const int m = std::min(8, n - x);
    uchar* d = dst == nullptr ? nullptr : dst + x * cn_;
    float* v = values == nullptr ? nullptr : values + x * cn_;
    if (cn_ == 1) group<1>(pos + 2 * x, m, d, v);
    else if (cn_ == 2) group<2>(pos + 2 * x, m, d, v);
    else group<3>(pos + 2 * x, m, d, v);
  }
}

#else

// Writes nothing; ready() is false in such a build, so callers have to blend by another route.
void SpanBlender::run(const float*, int, uchar*, float*) const {}

#endif

}  // namespace blend
}  // namespace stitcher_ostra
}  // namespace vlm
