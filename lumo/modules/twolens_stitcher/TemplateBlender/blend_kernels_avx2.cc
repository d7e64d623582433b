// The plain two-lens blend of 8-bit images, eight output pixels at a time with AVX2.
#include "twolens_stitcher/TemplateBlender/blend_kernels.h"

#include "kerfabase/cpu_features.h"
#include "multilens_stitcher/Geometry/fixed_bilinear8.h"

namespace vlm {
namespace stitcher {
namespace blend_detail {

#if defined(__GNUC__) && defined(__x86_64__)

namespace {

#define VLM_BLEND_AVX2 __attribute__((target("avx2")))

using bilinear8::FixedFinish;
using bilinear8::loadPairs8;
using bilinear8::FixedWeights8;
using bilinear8::SourceRows8;
using bilinear8::Taps8;

// The column table as three arrays, padded to whole groups of eight with column 0.
struct ColumnLanes {
  std::vector<int32_t> x0, x1;
  std::vector<float> fx;
  ColumnLanes(const ColumnCell* cells, int cols) {
    const size_t n = static_cast<size_t>(cols + 7) / 8 * 8;
    x0.assign(n, cells[0].x0);
    x1.assign(n, cells[0].x1);
    fx.assign(n, cells[0].fx);
    for (int c = 0; c < cols; ++c) {
      x0[c] = cells[c].x0;
      x1[c] = cells[c].x1;
      fx[c] = cells[c].fx;
    }
  }
};

// Lane i of element vector k belongs to pixel (8k + i) / CN.
template <int CN>
VLM_INLINE_AVX2 __m256i pixelOfElement(int k) {
  if (CN == 2) return k == 0 ? _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3)
                             : _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
  if (CN == 3) {
    if (k == 0) return _mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2);
    if (k == 1) return _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5);
    return _mm256_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7);
  }
  return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
}

// Element vector k (elements 8k .. 8k + 7) of 8 * CN bytes held from byte 0 on.
template <int CN>
VLM_INLINE_AVX2 __m256 elementsAsFloat(__m256i bytes, int k) {
  const __m128i lo = _mm256_castsi256_si128(bytes);
  const __m128i part = k == 0 ? lo : k == 1 ? _mm_srli_si128(lo, 8)
                                            : _mm256_extracti128_si256(bytes, 1);
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(part));
}

// Up to three vectors of eight 32-bit values (each in 0 .. 255) to 8 * CN bytes from byte 0.
template <int CN>
VLM_INLINE_AVX2 __m256i packElements(const __m256i* v) {
  const __m256i z = _mm256_setzero_si256();
  const __m256i a = _mm256_packs_epi32(v[0], CN > 1 ? v[1] : z);
  const __m256i b = _mm256_packs_epi32(CN > 2 ? v[2] : z, z);
  return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b),
                                     _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// sampleFloat of one channel at eight cells of the same rows r0, r1.
VLM_INLINE_AVX2 __m256 gridSample(const float* r0, const float* r1, __m256i i0, __m256i i1,
                                  __m256 w00, __m256 w10, __m256 w01, __m256 w11) {
  return _mm256_add_ps(
      _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_i32gather_ps(r0, i0, 4), w00),
                                  _mm256_mul_ps(_mm256_i32gather_ps(r0, i1, 4), w10)),
                    _mm256_mul_ps(_mm256_i32gather_ps(r1, i0, 4), w01)),
      _mm256_mul_ps(_mm256_i32gather_ps(r1, i1, 4), w11));
}

// Where the eight cells of a group lie within eight (or, for outputs narrower than the grid,
// sixteen) grid columns from the first one (base), each grid row is read as one window and the
// columns picked from it: the same values as the gathers, without them.
struct GridWindow {
  bool on = false, wide = false;
  int base = 0;
  __m256i i0, i1;  // x0 - base, x1 - base
};

VLM_INLINE_AVX2 bool allWithin(__m256i i0, __m256i i1, int last) {
  // Unsigned: lanes below base (the wrap to column 0) fail too.
  const __m256i m = _mm256_set1_epi32(last);
  const __m256i in0 = _mm256_cmpeq_epi32(_mm256_max_epu32(i0, m), m);
  const __m256i in1 = _mm256_cmpeq_epi32(_mm256_max_epu32(i1, m), m);
  return _mm256_movemask_epi8(_mm256_and_si256(in0, in1)) == -1;
}

VLM_INLINE_AVX2 GridWindow gridWindow(__m256i x0, __m256i x1, int W) {
  GridWindow g;
  g.base = _mm_cvtsi128_si32(_mm256_castsi256_si128(x0));
  const __m256i b = _mm256_set1_epi32(g.base);
  g.i0 = _mm256_sub_epi32(x0, b);
  g.i1 = _mm256_sub_epi32(x1, b);
  if (g.base + 8 <= W && allWithin(g.i0, g.i1, 7)) {
    g.on = true;
  } else if (g.base + 16 <= W && allWithin(g.i0, g.i1, 15)) {
    g.on = g.wide = true;
  }
  return g;
}

// Eight or sixteen values of one grid row from base on.
struct RowWindow {
  __m256 lo, hi;
};

VLM_INLINE_AVX2 __m256 pick(const RowWindow& w, __m256i index, bool wide) {
  const __m256 lo = _mm256_permutevar8x32_ps(w.lo, index);
  if (!wide) return lo;
  const __m256 high = _mm256_castsi256_ps(_mm256_cmpgt_epi32(index, _mm256_set1_epi32(7)));
  return _mm256_blendv_ps(lo, _mm256_permutevar8x32_ps(w.hi, index), high);
}

VLM_INLINE_AVX2 RowWindow loadWindow(const float* p, bool wide) {
  const __m256 lo = _mm256_loadu_ps(p);
  return {lo, wide ? _mm256_loadu_ps(p + 8) : lo};
}

// gridSample from windows of the two rows.
VLM_INLINE_AVX2 __m256 windowSample(const RowWindow& v0, const RowWindow& v1,
                                    const GridWindow& g, __m256 w00, __m256 w10, __m256 w01,
                                    __m256 w11) {
  return _mm256_add_ps(
      _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(pick(v0, g.i0, g.wide), w00),
                                  _mm256_mul_ps(pick(v0, g.i1, g.wide), w10)),
                    _mm256_mul_ps(pick(v1, g.i0, g.wide), w01)),
      _mm256_mul_ps(pick(v1, g.i1, g.wide), w11));
}

// The x and y windows of a two-channel grid row.
VLM_INLINE_AVX2 void loadPairWindows(const float* row, const GridWindow& g, RowWindow& x,
                                     RowWindow& y) {
  loadPairs8(row + 2 * g.base, x.lo, y.lo);
  if (g.wide) {
    loadPairs8(row + 2 * g.base + 16, x.hi, y.hi);
  } else {
    x.hi = x.lo;
    y.hi = y.lo;
  }
}

// The lens bits of eight cells from byte windows of the two index rows.
VLM_INLINE_AVX2 __m256i windowBits(const uchar* b0, const uchar* b1, const GridWindow& g) {
  RowWindow v[2];
  const uchar* rows[2] = {b0 + g.base, b1 + g.base};
  for (int i = 0; i < 2; ++i) {
    const __m128i bytes = g.wide ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[i]))
                                 : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[i]));
    v[i].lo = _mm256_castsi256_ps(_mm256_cvtepu8_epi32(bytes));
    v[i].hi = _mm256_castsi256_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(bytes, 8)));
  }
  const __m256 a = _mm256_or_ps(pick(v[0], g.i0, g.wide), pick(v[0], g.i1, g.wide));
  const __m256 b = _mm256_or_ps(pick(v[1], g.i0, g.wide), pick(v[1], g.i1, g.wide));
  return _mm256_castps_si256(_mm256_or_ps(a, b));
}

// The fisheye cell of fisheyeCell for eight lanes (inactive lanes at the first pixel), as taps
// of the fixed-point sampler.
VLM_INLINE_AVX2 Taps8 fisheyeTaps(const Plane& img, __m256 mx, __m256 my, __m256 active) {
  const __m256 limX = _mm256_set1_ps(static_cast<float>(img.cols - 1));
  const __m256 limY = _mm256_set1_ps(static_cast<float>(img.rows - 1));
  __m256 qx = _mm256_mul_ps(mx, _mm256_set1_ps(static_cast<float>(img.cols)));
  __m256 qy = _mm256_mul_ps(my, _mm256_set1_ps(static_cast<float>(img.rows)));
  // qx >= 0 ? min(qx, limit) : 0, NaN to 0; inactive lanes to 0 as well.
  qx = _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(qx, _mm256_setzero_ps(), _CMP_GE_OQ), active),
                     _mm256_min_ps(qx, limX));
  qy = _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(qy, _mm256_setzero_ps(), _CMP_GE_OQ), active),
                     _mm256_min_ps(qy, limY));
  Taps8 t;
  t.ix = _mm256_cvttps_epi32(qx);
  t.iy = _mm256_cvttps_epi32(qy);
  const __m256 fx = _mm256_sub_ps(qx, _mm256_cvtepi32_ps(t.ix));
  const __m256 fy = _mm256_sub_ps(qy, _mm256_cvtepi32_ps(t.iy));
  bilinear8::fractionWeights8(fx, fy, t.w00, t.w01, t.w10, t.w11);
  return t;
}

// One lens's part of a group of eight output pixels: its weights (0 where the lens does not
// count) and where and how the fixed-point sampler reads it.
struct LensTaps {
  Taps8 t;
  __m256 w;
  alignas(32) int32_t oa[8], ob[8];
  int fits;
  bool any;
};

// The panorama samples of a group and each lens's taps; the fisheye rows they will read are
// prefetched, so that the misses of a whole row segment overlap.
template <int CN>
VLM_INLINE_AVX2 void groupTaps(const Common& k, const ColumnLanes& lanes, int c, int y0, int y1,
                               __m256 vfy, LensTaps* lt) {
  const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&lanes.x0[c]));
  const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&lanes.x1[c]));
  // setWeights' names: w10 is the upper right corner, w01 the lower left.
  __m256 w00, w10, w01, w11;
  bilinear8::fractionWeights8(_mm256_loadu_ps(&lanes.fx[c]), vfy, w00, w10, w01, w11);
  const uchar* b0 = k.index.row<uchar>(y0);
  const uchar* b1 = k.index.row<uchar>(y1);
  const GridWindow g = gridWindow(x0, x1, k.pos.W);
  __m256i vbits;
  if (g.on) {
    vbits = windowBits(b0, b1, g);
  } else {
    alignas(32) int32_t bits[8];
    for (int i = 0; i < 8; ++i) {
      const int a = lanes.x0[c + i], b = lanes.x1[c + i];
      bits[i] = b0[a] | b0[b] | b1[a] | b1[b];
    }
    vbits = _mm256_load_si256(reinterpret_cast<const __m256i*>(bits));
  }
  for (int l = 0; l < 2; ++l) {
    LensTaps& L = lt[l];
    L.any = false;
    const __m256i bit = _mm256_set1_epi32(1 << l);
    __m256 active = _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(vbits, bit), bit));
    if (_mm256_movemask_ps(active) == 0) continue;
    const Plane& al = k.alphas[l];
    const float* a0 = al.row<float>(y0);
    const float* a1 = al.row<float>(y1);
    const __m256 a = g.on ? windowSample(loadWindow(a0 + g.base, g.wide),
                                         loadWindow(a1 + g.base, g.wide), g, w00, w10, w01, w11)
                          : gridSample(a0, a1, x0, x1, w00, w10, w01, w11);
    active = _mm256_and_ps(active, _mm256_cmp_ps(a, _mm256_setzero_ps(), _CMP_GT_OQ));
    if (_mm256_movemask_ps(active) == 0) continue;
    const Plane& mp = k.maps[l];
    const float* m0 = mp.row<float>(y0);
    const float* m1 = mp.row<float>(y1);
    __m256 mx, my;
    if (g.on) {
      RowWindow x0v, y0v, x1v, y1v;
      loadPairWindows(m0, g, x0v, y0v);
      loadPairWindows(m1, g, x1v, y1v);
      mx = windowSample(x0v, x1v, g, w00, w10, w01, w11);
      my = windowSample(y0v, y1v, g, w00, w10, w01, w11);
    } else {
      const __m256i ex0 = _mm256_add_epi32(x0, x0), ex1 = _mm256_add_epi32(x1, x1);
      const __m256i oneI = _mm256_set1_epi32(1);
      mx = gridSample(m0, m1, ex0, ex1, w00, w10, w01, w11);
      my = gridSample(m0, m1, _mm256_add_epi32(ex0, oneI), _mm256_add_epi32(ex1, oneI), w00,
                      w10, w01, w11);
    }
    const Plane& img = k.lenses[l];
    L.t = fisheyeTaps(img, mx, my, active);
    L.w = _mm256_and_ps(a, active);
    L.fits = SourceRows8(img.step, img.rows, img.cols, CN, CN).offsets(L.t, L.oa, L.ob);
    L.any = true;
    const int lanesOn = _mm256_movemask_ps(active);
    for (int i = 0; i < 8; ++i) {
      if (!(lanesOn & (1 << i))) continue;
      _mm_prefetch(reinterpret_cast<const char*>(img.data + L.oa[i]), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(img.data + L.ob[i]), _MM_HINT_T0);
    }
  }
}

template <int CN>
VLM_BLEND_AVX2 void plainRowsAvx2(const Common& shared, const ColumnLanes& lanes, cv::Mat& out) {
  const int H = shared.pos.H;
  constexpr int kGroups = 8;  // a tile's columns (64) in groups of eight
  forTiles(out.rows, out.cols, shared, [&](int r, int cBegin, int cEnd) VLM_BLEND_AVX2 {
    const Common& k = shared;
    const float y = std::min(std::max(static_cast<float>(r) * k.pos.sy, 0.0f),
                             static_cast<float>(H - 1));
    const int y0 = static_cast<int>(y), y1 = std::min(y0 + 1, H - 1);
    const float fy = y - static_cast<float>(y0);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 vfy = _mm256_set1_ps(fy);
    const FixedFinish finish{true, _mm256_set1_ps(1.0f)};
    uchar* o = out.ptr<uchar>(r);
    alignas(32) uchar res[32];
    LensTaps taps[kGroups][2];
    for (int c0 = cBegin; c0 < cEnd; c0 += 8 * kGroups) {
      const int c1 = std::min(cEnd, c0 + 8 * kGroups);
      for (int c = c0, g = 0; c < c1; c += 8, ++g) {
        groupTaps<CN>(k, lanes, c, y0, y1, vfy, taps[g]);
      }
      for (int c = c0, g = 0; c < c1; c += 8, ++g) {
        __m256 S[CN], A = _mm256_setzero_ps();
        for (int e = 0; e < CN; ++e) S[e] = _mm256_setzero_ps();
        for (int l = 0; l < 2; ++l) {
          const LensTaps& L = taps[g][l];
          if (!L.any) continue;
          const Plane& img = k.lenses[l];
          const FixedWeights8 fw(L.t);
          __m256i s;
          if (L.fits == 0xFF) {
            s = bilinear8::fixedPixels8<CN>(img.data, L.oa, L.ob, fw, finish);
          } else {
            bilinear8::fixedPixelsEach<CN>(img.data, L.oa, L.ob, L.t, fw, img.cols - 1, 8,
                                           finish, 1.0f, res);
            s = _mm256_load_si256(reinterpret_cast<const __m256i*>(res));
          }
          for (int e = 0; e < CN; ++e) {
            const __m256 we = _mm256_permutevar8x32_ps(L.w, pixelOfElement<CN>(e));
            S[e] = _mm256_add_ps(S[e], _mm256_mul_ps(we, elementsAsFloat<CN>(s, e)));
          }
          A = _mm256_add_ps(A, L.w);
        }
        const __m256 Ad = _mm256_blendv_ps(one, A, _mm256_cmp_ps(A, _mm256_setzero_ps(),
                                                                  _CMP_GT_OQ));
        __m256i v[CN];
        for (int e = 0; e < CN; ++e) {
          const __m256 d = _mm256_permutevar8x32_ps(Ad, pixelOfElement<CN>(e));
          v[e] = _mm256_cvttps_epi32(
              _mm256_add_ps(_mm256_div_ps(S[e], d), _mm256_set1_ps(0.5f)));
        }
        const __m256i bytes = packElements<CN>(v);
        const int n = std::min(8, cEnd - c);
        if (n == 8) {
          bilinear8::storeGroup<CN>(o + c * CN, bytes);
        } else {
          _mm256_store_si256(reinterpret_cast<__m256i*>(res), bytes);
          std::memcpy(o + c * CN, res, static_cast<size_t>(n) * CN);
        }
      }
    }
  });
}

}  // namespace

bool alphaBlendRowsAvx2(const Common& shared, cv::Mat& out) {
  if (!kerfa::CpuHas(kerfa::CpuFeature::kAvx2)) return false;
  if (out.depth() != CV_8U || out.channels() > 3 || shared.lensCount != 2 ||
      shared.pos.columns == nullptr || shared.pos.rotated) {
    return false;
  }
  for (const Plane& img : shared.lenses) {
    // The fixed-point rows address each lens with 32-bit byte offsets.
    if (img.empty() || static_cast<double>(img.step) * img.rows >= 2147483647.0) return false;
  }
  const ColumnLanes lanes(shared.pos.columns, out.cols);
  switch (out.channels()) {
    case 1: plainRowsAvx2<1>(shared, lanes, out); break;
    case 2: plainRowsAvx2<2>(shared, lanes, out); break;
    default: plainRowsAvx2<3>(shared, lanes, out); break;
  }
  return true;
}

#else

bool alphaBlendRowsAvx2(const Common&, cv::Mat&) { return false; }

#endif

}  // namespace blend_detail
}  // namespace stitcher
}  // namespace vlm
