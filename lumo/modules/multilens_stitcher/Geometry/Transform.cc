#include "multilens_stitcher/Geometry/Transform.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "kerfabase/cpu_features.h"
#include "multilens_stitcher/Geometry/fixed_bilinear8.h"
#include "multilens_stitcher/Geometry/thread_bands.h"

namespace vlm {
namespace stitcher_ostra {

namespace {

const float kDegToRad = 0.017453292f;
const float kTwoPi = 6.2831855f;

void postMultiply(float* m, const float r[9]) {
  float out[9];
  for (int row = 0; row < 3; ++row) {
    for (int k = 0; k < 3; ++k) {
      out[3 * row + k] =
          m[3 * row] * r[k] + m[3 * row + 1] * r[3 + k] + m[3 * row + 2] * r[6 + k];
    }
  }
  std::memcpy(m, out, sizeof(out));
}

void angleCosSin(float angle, float& c, float& s) {
  const float theta = std::fmod(angle, 360.0f) * kDegToRad;
  c = std::cos(theta);
  s = std::sin(theta);
}

// Map position of output row i / column j in the stretched map.
struct MapStretch {
  float rr, cr;
  MapStretch(const cv::Mat& map, const cv::Mat& dst)
      : rr(static_cast<float>(map.rows) / static_cast<float>(dst.rows)),
        cr(static_cast<float>(map.cols) / static_cast<float>(dst.cols)) {}
};

// Rows in blocks of kBlockRows over `threads` threads, each taking the next block as it comes
// free: on a busy machine a thread held up by other work then does not hold up the whole call,
// as a fixed band per thread would. A block is at most a tile's height: 48 rows read each
// source line into cache fewer times than 16 (a tenth to a fifth faster on a 3-channel
// fisheye); smaller outputs take blocks down to 16 rows, so that every thread gets about four.
const int kBlockRows = 48, kMinBlockRows = 16;

void runRowBlocks(int rows, int threads, const std::function<void(int, int)>& rowsBody) {
  if (threads < 1 || rows <= 0) return;
  const int blockRows = std::min(kBlockRows, std::max(kMinBlockRows, rows / (4 * threads)));
  const int blocks = (rows + blockRows - 1) / blockRows;
  std::atomic<int> next{0};
  auto take = [&](int) {
    for (int b = next.fetch_add(1, std::memory_order_relaxed); b < blocks;
         b = next.fetch_add(1, std::memory_order_relaxed)) {
      rowsBody(b * blockRows, std::min(rows, (b + 1) * blockRows));
    }
  };
  const int count = std::min(threads, blocks);
  if (count == 1) {
    take(0);
    return;
  }
  detail::runThreads(count, take);
}

template <size_t Bytes>
void nnRows(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, MapStretch st, int r0,
            int r1) {
  for (int i = r0; i < r1; ++i) {
    const float mrf = std::max(std::min(static_cast<float>(i) * st.rr,
                                        static_cast<float>(map.rows - 1)), 0.0f);
    const cv::Vec2f* mrow = map.ptr<cv::Vec2f>(static_cast<int>(mrf));
    uchar* out = dst.ptr<uchar>(i);
    for (int j = 0; j < dst.cols; ++j) {
      const float mcf = std::max(std::min(static_cast<float>(j) * st.cr,
                                          static_cast<float>(map.cols - 1)), 0.0f);
      const cv::Vec2f v = mrow[static_cast<int>(mcf)];
      float sx = v[0] * static_cast<float>(src.cols - 1);
      float sy = v[1] * static_cast<float>(src.rows - 1);
      int x0, x1, y0, y1;
      detail::clampAxis(sx, src.cols, x0, x1);
      detail::clampAxis(sy, src.rows, y0, y1);
      std::memcpy(out + j * Bytes, src.ptr<uchar>(y0) + x0 * Bytes, Bytes);
    }
  }
}

template <typename Elem>
void bilinearRows(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, const cv::Mat& mask,
                  MapStretch st, int r0, int r1) {
  const float sw = static_cast<float>(src.cols - 1), sh = static_cast<float>(src.rows - 1);
  for (int i = r0; i < r1; ++i) {
    const uchar* m = mask.ptr<uchar>(i);
    Elem* out = dst.ptr<Elem>(i);
    for (int j = 0; j < dst.cols; ++j) {
      if (m[j] == 0) continue;
      cv::Vec2f uv;
      Transform::slerp00(map, cv::Vec2f(static_cast<float>(j) * st.cr,
                                        static_cast<float>(i) * st.rr), uv, 2);
      Transform::slerp00(src, cv::Vec2f(uv[0] * sw, uv[1] * sh), out[j], Elem::channels);
    }
  }
}

template <typename Elem>
void ucharRows(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, float scale,
               MapStretch st, int r0, int r1) {
  const int cn = Elem::channels;
  const float sw = static_cast<float>(src.cols), sh = static_cast<float>(src.rows);
  for (int i = r0; i < r1; ++i) {
    uchar* out = dst.ptr<uchar>(i);
    for (int j = 0; j < dst.cols; ++j) {
      cv::Vec2f uv;
      Transform::slerp00(map, cv::Vec2f(static_cast<float>(j) * st.cr,
                                        static_cast<float>(i) * st.rr), uv, 2);
      Elem v;
      Transform::slerp00(src, cv::Vec2f(uv[0] * sw, uv[1] * sh), v, cn);
      for (int k = 0; k < cn; ++k) {
        const int q = static_cast<int>(static_cast<float>(v[k]) * scale + 0.5f);
        out[j * cn + k] = static_cast<uchar>(std::min(q, 255));
      }
    }
  }
}

#if defined(__SSE2__)
// Vector forms of the three row functions above: the same single-precision operations in the
// same order, four output pixels at a time, so every byte they write equals the scalar one.

// Walks a band of output rows in tiles: neighbouring output pixels read neighbouring source
// pixels, so a tile keeps its source area in cache where whole rows would not. Tile columns
// start at multiples of eight; the tiles of one block of rows go left to right, so a pixel's
// right neighbour is always written after it.
const int kTileRows = kBlockRows, kTileCols = 512;

template <typename Body>
inline void forTiles(int r0, int r1, int cols, Body body) {
  for (int ib = r0; ib < r1; ib += kTileRows) {
    const int ie = std::min(ib + kTileRows, r1);
    for (int jb = 0; jb < cols; jb += kTileCols) {
      const int je = std::min(jb + kTileCols, cols);
      for (int i = ib; i < ie; ++i) body(i, jb, je);
    }
  }
}

// The vector helpers are inlined into both vector paths, so that the AVX2 rows never call
// out into code of the other encoding.
#define VLM_INLINE inline __attribute__((always_inline))

// Map-stretch columns of one call: for output column j, the two map columns and the weight a
// of the clamp-clamp sample at j * cr. Padded to whole groups of eight with column 0.
struct StretchColumns {
  std::vector<int> x0, x1;
  std::vector<float> a;
  StretchColumns(int dstCols, int mapCols, float cr) {
    const int n = (dstCols + 7) / 8 * 8;
    x0.assign(n, 0);
    x1.assign(n, 0);
    a.assign(n, 1.0f);
    for (int j = 0; j < dstCols; ++j) {
      float x = static_cast<float>(j) * cr;
      detail::clampAxis(x, mapCols, x0[j], x1[j]);
      a[j] = static_cast<float>(x0[j]) + 1.0f - x;
    }
  }
};

// One element of the nearest remap. Odd element sizes move as one wider word when wordFits:
// its tail stays inside the source row and lands on the next output pixel, which is written
// afterwards.
template <size_t Bytes>
VLM_INLINE void copyNearest(const uchar* from, uchar* to, bool wordFits) {
  if (Bytes == 3 || Bytes == 6) {
    constexpr size_t kWide = Bytes == 3 ? 4 : 8;
    if (wordFits) {
      uchar word[kWide];
      std::memcpy(word, from, kWide);
      std::memcpy(to, word, kWide);
      return;
    }
  }
  std::memcpy(to, from, Bytes);
}

// Two map entries (x, y) side by side.
VLM_INLINE __m128 loadPair(const float* p, const float* q) {
  return _mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))),
                      reinterpret_cast<const __m64*>(q));
}

// The clamp rule on four lanes: min first (a NaN stays), then max with 0 (a NaN becomes 0).
VLM_INLINE __m128 clampLanes(__m128 u, __m128 limit) {
  return _mm_max_ps(_mm_min_ps(limit, u), _mm_setzero_ps());
}

// Bilinear weights from a and b, as in detail::sample.
struct Weights4 {
  __m128 w00, w01, w10, w11;
  VLM_INLINE Weights4(__m128 a, __m128 b) {
    const __m128 ab = _mm_mul_ps(a, b);
    w00 = ab;
    w01 = _mm_sub_ps(b, ab);
    w10 = _mm_sub_ps(a, ab);
    w11 = _mm_add_ps(_mm_sub_ps(_mm_sub_ps(_mm_set1_ps(1.0f), a), b), ab);
  }
};

VLM_INLINE __m128 blend4(__m128 w00, __m128 p00, __m128 w01, __m128 p01, __m128 w10,
                         __m128 p10, __m128 w11, __m128 p11) {
  return _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(w00, p00), _mm_mul_ps(w01, p01)),
                               _mm_mul_ps(w10, p10)),
                    _mm_mul_ps(w11, p11));
}

// Normalised map positions (x, y) of output columns j .. j + 3 of one row, sampled clamp-clamp.
struct MapRow {
  const float* m0;
  const float* m1;
  __m128 b;
  VLM_INLINE MapRow(const cv::Mat& map, int i, float rr) {
    float y = static_cast<float>(i) * rr;
    int y0, y1;
    detail::clampAxis(y, map.rows, y0, y1);
    m0 = map.ptr<float>(y0);
    m1 = map.ptr<float>(y1);
    b = _mm_set1_ps(static_cast<float>(y0) + 1.0f - y);
  }
  VLM_INLINE void at(const StretchColumns& sc, int j, __m128& x, __m128& y) const {
    const Weights4 w(_mm_loadu_ps(&sc.a[j]), b);
    const int* c0 = &sc.x0[j];
    const int* c1 = &sc.x1[j];
    const __m128 lo = blend4(
        _mm_unpacklo_ps(w.w00, w.w00), loadPair(m0 + 2 * c0[0], m0 + 2 * c0[1]),
        _mm_unpacklo_ps(w.w01, w.w01), loadPair(m0 + 2 * c1[0], m0 + 2 * c1[1]),
        _mm_unpacklo_ps(w.w10, w.w10), loadPair(m1 + 2 * c0[0], m1 + 2 * c0[1]),
        _mm_unpacklo_ps(w.w11, w.w11), loadPair(m1 + 2 * c1[0], m1 + 2 * c1[1]));
    const __m128 hi = blend4(
        _mm_unpackhi_ps(w.w00, w.w00), loadPair(m0 + 2 * c0[2], m0 + 2 * c0[3]),
        _mm_unpackhi_ps(w.w01, w.w01), loadPair(m0 + 2 * c1[2], m0 + 2 * c1[3]),
        _mm_unpackhi_ps(w.w10, w.w10), loadPair(m1 + 2 * c0[2], m1 + 2 * c0[3]),
        _mm_unpackhi_ps(w.w11, w.w11), loadPair(m1 + 2 * c1[2], m1 + 2 * c1[3]));
    x = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    y = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
  }
};

// 2 * cn bytes (cn of 1 or 2) as the low bytes of an int.
VLM_INLINE int loadBits32(const uchar* p, int cn) {
  if (cn == 1) return p[0] | (p[1] << 8);
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// One source element widened to float lanes (channel k in lane k).
template <typename V, int CN>
VLM_INLINE __m128 loadElement(const V* p) {
  if (sizeof(V) == 1) {
    uint32_t bits = p[0];
    if (CN > 1) bits |= static_cast<uint32_t>(p[1]) << 8;
    if (CN > 2) bits |= static_cast<uint32_t>(p[2]) << 16;
    const __m128i z = _mm_setzero_si128();
    const __m128i v = _mm_unpacklo_epi16(
        _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(bits)), z), z);
    return _mm_cvtepi32_ps(v);
  }
  uint64_t bits = p[0];
  if (CN > 1) bits |= static_cast<uint64_t>(p[1]) << 16;
  if (CN > 2) bits |= static_cast<uint64_t>(p[2]) << 32;
  const __m128i v = _mm_unpacklo_epi16(_mm_cvtsi64_si128(static_cast<long long>(bits)),
                                       _mm_setzero_si128());
  return _mm_cvtepi32_ps(v);
}

// Elements x0 and x0 + 1 of a row in one load, when the bytes read stay inside the row
// (x0 <= lastCol - 2 for three channels, x0 <= lastCol - 1 otherwise); lanes past CN are
// left over from the neighbour and never stored.
template <typename V, int CN>
VLM_INLINE bool pairFits(int x0, int lastCol) {
  return x0 <= lastCol - (CN == 3 ? 2 : 1);
}

template <typename V, int CN>
VLM_INLINE void loadPair(const V* row, int x0, __m128& p0, __m128& p1) {
  const __m128i z = _mm_setzero_si128();
  __m128i w;
  if constexpr (sizeof(V) == 1) {
    const uchar* p = reinterpret_cast<const uchar*>(row + x0 * CN);
    const __m128i b = CN == 3 ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))
                              : _mm_cvtsi32_si128(loadBits32(p, CN));
    w = _mm_unpacklo_epi8(b, z);
  } else {
    w = CN == 3 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x0 * 3))
                : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x0 * CN));
  }
  p0 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(w, z));
  const __m128i next = CN == 3 ? _mm_srli_si128(w, 6) : CN == 2 ? _mm_srli_si128(w, 4)
                                                                  : _mm_srli_si128(w, 2);
  p1 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(next, z));
}

// static_cast<V>(static_cast<int>(v)) per lane for getImageNorm's output, whose samples lie
// in V's range (clamped positions give weights in [0, 1] that sum to 1, so the truncation
// of a sample of values in [0, max] is in [0, max]): 16-bit lanes sign-extended for packing.
template <typename V>
VLM_INLINE __m128i truncateToElement(__m128 v) {
  const __m128i i = _mm_cvttps_epi32(v);
  if (sizeof(V) == 1) return i;
  return _mm_srai_epi32(_mm_slli_epi32(i, 16), 16);
}

// static_cast<uchar>(min(q, 255)) per lane.
VLM_INLINE __m128i scaleToUcharExact(__m128i q) {
  const __m128i c255 = _mm_set1_epi32(255);
  const __m128i over = _mm_cmpgt_epi32(q, c255);
  q = _mm_or_si128(_mm_and_si128(over, c255), _mm_andnot_si128(over, q));
  return _mm_and_si128(q, c255);
}

// trunc(float(e) * scale + 0.5) per lane, e the truncated sample. storeElement's saturating
// packs then give min(q, 255), which is the scalar rule for every q >= 0 and for INT_MIN (an
// overflow); a negative scale (outside the contract) takes the exact form of the scalar cast.
VLM_INLINE __m128i scaleToUchar(__m128i e, __m128 scale, bool negativeScale) {
  __m128i q = _mm_cvttps_epi32(
      _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(e), scale), _mm_set1_ps(0.5f)));
  return negativeScale ? scaleToUcharExact(q) : q;
}

// Stores the CN lanes of one element. With spill, a three-channel element is written with a
// fourth value after it.
template <typename T, int CN>
VLM_INLINE void storeElement(__m128i v, T* out, bool spill) {
  if (sizeof(T) == 1) {
    const __m128i b = _mm_packus_epi16(_mm_packs_epi32(v, v), v);
    const int32_t bits = _mm_cvtsi128_si32(b);
    if (CN == 3 && spill) {
      std::memcpy(out, &bits, 4);
    } else {
      std::memcpy(out, &bits, CN);
    }
    return;
  }
  const __m128i h = _mm_packs_epi32(v, v);  // lanes already sign-extended from 16 bits
  if (CN == 3 && spill) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), h);
    return;
  }
  alignas(16) T lanes[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), h);
  std::memcpy(out, lanes, CN * sizeof(T));
}

// Source positions of output pixels: indices and weights of the clamp-clamp sample, four at
// a time.
struct SourceTaps {
  alignas(32) int32_t x0[8], y0[8];
  alignas(32) float w00[8], w01[8], w10[8], w11[8];
  VLM_INLINE void compute(__m128 x, __m128 y, __m128 limX, __m128 limY, int at = 0) {
    x = clampLanes(x, limX);
    y = clampLanes(y, limY);
    const __m128i ix = _mm_cvttps_epi32(x), iy = _mm_cvttps_epi32(y);
    const __m128 one = _mm_set1_ps(1.0f);
    const Weights4 w(_mm_sub_ps(_mm_add_ps(_mm_cvtepi32_ps(ix), one), x),
                     _mm_sub_ps(_mm_add_ps(_mm_cvtepi32_ps(iy), one), y));
    _mm_store_si128(reinterpret_cast<__m128i*>(x0 + at), ix);
    _mm_store_si128(reinterpret_cast<__m128i*>(y0 + at), iy);
    _mm_store_ps(w00 + at, w.w00);
    _mm_store_ps(w01 + at, w.w01);
    _mm_store_ps(w10 + at, w.w10);
    _mm_store_ps(w11 + at, w.w11);
  }
};

template <typename V, bool Uchar>
using OutOf = typename std::conditional<Uchar, uchar, V>::type;

// One output element of a multi-channel bilinear remap from rows a (y0) and b (y1) of the
// source, the weights broadcast over the lanes.
template <typename V, int CN, bool Uchar>
VLM_INLINE void samplePixel(const V* a, const V* b, int x0, int lastCol, __m128 w00, __m128 w01,
                        __m128 w10, __m128 w11, OutOf<V, Uchar>* o, bool spill, __m128 vscale,
                        bool negativeScale) {
  __m128 p00, p01, p10, p11;
  if (pairFits<V, CN>(x0, lastCol)) {
    loadPair<V, CN>(a, x0, p00, p01);
    loadPair<V, CN>(b, x0, p10, p11);
  } else {
    const int x1 = std::min(x0 + 1, lastCol);
    p00 = loadElement<V, CN>(a + x0 * CN);
    p01 = loadElement<V, CN>(a + x1 * CN);
    p10 = loadElement<V, CN>(b + x0 * CN);
    p11 = loadElement<V, CN>(b + x1 * CN);
  }
  const __m128 v = blend4(w00, p00, w01, p01, w10, p10, w11, p11);
  if (Uchar) {
    storeElement<OutOf<V, Uchar>, CN>(scaleToUchar(_mm_cvttps_epi32(v), vscale, negativeScale),
                                      o, spill);
  } else {
    storeElement<OutOf<V, Uchar>, CN>(truncateToElement<V>(v), o, spill);
  }
}

// What a row function of the bilinear remaps needs of one call.
template <bool Uchar>
struct BilinearCall {
  const cv::Mat& src;
  cv::Mat& dst;
  const cv::Mat& map;
  const cv::Mat& mask;
  float scale;
  const StretchColumns& sc;
  MapStretch st;
};

// The bilinear remaps, vector form. Uchar selects getImageNormUchar's output (scaled 8-bit,
// source position x * cols) over getImageNorm's (src's type, x * (cols - 1), masked).
template <typename V, int CN, bool Uchar>
void bilinearRowsSse2(const BilinearCall<Uchar>& c, int r0, int r1) {
  typedef OutOf<V, Uchar> Out;
  const cv::Mat& src = c.src;
  const float sw = static_cast<float>(Uchar ? src.cols : src.cols - 1);
  const float sh = static_cast<float>(Uchar ? src.rows : src.rows - 1);
  const __m128 vsw = _mm_set1_ps(sw), vsh = _mm_set1_ps(sh), vscale = _mm_set1_ps(c.scale);
  const bool negativeScale = c.scale < 0;
  const __m128 limX = _mm_set1_ps(static_cast<float>(src.cols - 1));
  const __m128 limY = _mm_set1_ps(static_cast<float>(src.rows - 1));
  const int lastCol = src.cols - 1, lastRow = src.rows - 1;
  const int cols = c.dst.cols;
  SourceTaps t;
  forTiles(r0, r1, cols, [&](int i, int jb, int je) {
    const MapRow mr(c.map, i, c.st.rr);
    const uchar* m = Uchar ? nullptr : c.mask.template ptr<uchar>(i);
    Out* out = c.dst.template ptr<Out>(i);
    for (int j = jb; j < je; j += 4) {
      if (!Uchar) {
        uint32_t any = 0;
        for (int k = 0; k < 4 && j + k < cols; ++k) any |= m[j + k];
        if (any == 0) continue;
      }
      __m128 x, y;
      mr.at(c.sc, j, x, y);
      t.compute(_mm_mul_ps(x, vsw), _mm_mul_ps(y, vsh), limX, limY);
      const int n = std::min(4, cols - j);
      if (CN == 1) {
        alignas(16) int32_t p[4][4] = {};
        for (int k = 0; k < n; ++k) {
          const V* a = src.ptr<V>(t.y0[k]);
          const V* b = src.ptr<V>(std::min(t.y0[k] + 1, lastRow));
          const int x0 = t.x0[k], x1 = std::min(x0 + 1, lastCol);
          p[0][k] = a[x0];
          p[1][k] = a[x1];
          p[2][k] = b[x0];
          p[3][k] = b[x1];
        }
        const __m128 v = blend4(
            _mm_load_ps(t.w00), _mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<__m128i*>(p[0]))),
            _mm_load_ps(t.w01), _mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<__m128i*>(p[1]))),
            _mm_load_ps(t.w10), _mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<__m128i*>(p[2]))),
            _mm_load_ps(t.w11), _mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<__m128i*>(p[3]))));
        alignas(16) int32_t lanes[4];
        if (Uchar) {
          // Saturated as storeElement does, lane by lane.
          const __m128i q = scaleToUchar(_mm_cvttps_epi32(v), vscale, negativeScale);
          _mm_store_si128(reinterpret_cast<__m128i*>(lanes),
                          _mm_packus_epi16(_mm_packs_epi32(q, q), q));
          const uchar* bytes = reinterpret_cast<const uchar*>(lanes);
          for (int k = 0; k < n; ++k) out[j + k] = static_cast<Out>(bytes[k]);
        } else {
          _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_cvttps_epi32(v));
          for (int k = 0; k < n; ++k) {
            if (m[j + k] != 0) out[j + k] = static_cast<Out>(lanes[k]);
          }
        }
        continue;
      }
      // Per pixel: weights broadcast from their lanes, both neighbours of a row in one load.
      const __m128 w00 = _mm_load_ps(t.w00), w01 = _mm_load_ps(t.w01);
      const __m128 w10 = _mm_load_ps(t.w10), w11 = _mm_load_ps(t.w11);
      auto pixel = [&](auto lane) {
        constexpr int k = decltype(lane)::value;
        if (k >= n) return;
        if (!Uchar && m[j + k] == 0) return;
        constexpr int sel = _MM_SHUFFLE(k, k, k, k);
        // Three channels go out in one wider store when the lane past them lands on the next
        // pixel of this row, which this loop writes afterwards.
        const bool spill = CN == 3 && j + k + 1 < cols && (Uchar || m[j + k + 1] != 0);
        samplePixel<V, CN, Uchar>(src.ptr<V>(t.y0[k]), src.ptr<V>(std::min(t.y0[k] + 1, lastRow)),
                                  t.x0[k], lastCol, _mm_shuffle_ps(w00, w00, sel),
                                  _mm_shuffle_ps(w01, w01, sel), _mm_shuffle_ps(w10, w10, sel),
                                  _mm_shuffle_ps(w11, w11, sel), out + (j + k) * CN, spill,
                                  vscale, negativeScale);
      };
      pixel(std::integral_constant<int, 0>());
      pixel(std::integral_constant<int, 1>());
      pixel(std::integral_constant<int, 2>());
      pixel(std::integral_constant<int, 3>());
    }
  });
}

#if defined(__GNUC__) && defined(__x86_64__)
#define VLM_TARGET_AVX2 __attribute__((target("avx2")))
// Helpers of the AVX2 rows, inlined so that no vector value crosses a call.
#define VLM_INLINE_AVX2 inline __attribute__((target("avx2"), always_inline))
// The row bodies of the AVX2 rows, called by forTiles once per row of a tile.
#define VLM_AVX2_LAMBDA __attribute__((target("avx2")))

using namespace bilinear8;

// Both neighbours of a row for two output pixels (from their left neighbours' bytes p and
// q), widened to 16 bits: pixel k in the low 128 bits, pixel k + 1 in the high ones.
template <typename V, int CN>
VLM_TARGET_AVX2 inline __m256i loadPairs2(const uchar* p, const uchar* q) {
  if constexpr (sizeof(V) == 1) {
    const __m128i lo = CN == 3 ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))
                               : _mm_cvtsi32_si128(loadBits32(p, CN));
    const __m128i hi = CN == 3 ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q))
                               : _mm_cvtsi32_si128(loadBits32(q, CN));
    return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(lo, hi));
  } else {
    const __m128i* a = reinterpret_cast<const __m128i*>(p);
    const __m128i* b = reinterpret_cast<const __m128i*>(q);
    const __m128i lo = CN == 3 ? _mm_loadu_si128(a) : _mm_loadl_epi64(a);
    const __m128i hi = CN == 3 ? _mm_loadu_si128(b) : _mm_loadl_epi64(b);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
  }
}

template <int CN>
VLM_TARGET_AVX2 inline void splitPairs2(__m256i w, __m256& first, __m256& second) {
  const __m256i z = _mm256_setzero_si256();
  first = _mm256_cvtepi32_ps(_mm256_unpacklo_epi16(w, z));
  second = _mm256_cvtepi32_ps(_mm256_unpacklo_epi16(_mm256_srli_si256(w, 2 * CN), z));
}

// clampLanes, eight wide.
VLM_TARGET_AVX2 inline __m256 clampLanes8(__m256 u, __m256 limit) {
  return _mm256_max_ps(_mm256_min_ps(limit, u), _mm256_setzero_ps());
}

// MapRow::at for eight columns j .. j + 7 of a map of dst's size (so a = b = 1, x1 = x0 + 1
// and y1 the row m1), from row pointers at column j: the same blend with the same weights.
VLM_TARGET_AVX2 inline void unitMapSample8(const float* m0, const float* m1, __m256& x,
                                           __m256& y) {
  const Weights4 w(_mm_set1_ps(1.0f), _mm_set1_ps(1.0f));
  const __m256 w00 = _mm256_set_m128(w.w00, w.w00), w01 = _mm256_set_m128(w.w01, w.w01);
  const __m256 w10 = _mm256_set_m128(w.w10, w.w10), w11 = _mm256_set_m128(w.w11, w.w11);
  __m256 half[2];
  for (int h = 0; h < 2; ++h) {
    const float* a = m0 + 8 * h;
    const float* b = m1 + 8 * h;
    half[h] = _mm256_add_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(w00, _mm256_loadu_ps(a)),
                                    _mm256_mul_ps(w01, _mm256_loadu_ps(a + 2))),
                      _mm256_mul_ps(w10, _mm256_loadu_ps(b))),
        _mm256_mul_ps(w11, _mm256_loadu_ps(b + 2)));
  }
  // [x0 y0 x1 y1 | x2 y2 x3 y3], [x4 .. | ..] to x0 .. x7 and y0 .. y7.
  const __m256 xs = _mm256_shuffle_ps(half[0], half[1], _MM_SHUFFLE(2, 0, 2, 0));
  const __m256 ys = _mm256_shuffle_ps(half[0], half[1], _MM_SHUFFLE(3, 1, 3, 1));
  x = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(xs), _MM_SHUFFLE(3, 1, 2, 0)));
  y = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(ys), _MM_SHUFFLE(3, 1, 2, 0)));
}

// What taps8 needs of one call: the factors from normalised to source positions and the
// clamp limits.
struct TapScales8 {
  __m256 sw, sh, limX, limY;
  VLM_INLINE_AVX2 TapScales8(const cv::Mat& src, float fx, float fy)
      : sw(_mm256_set1_ps(fx)), sh(_mm256_set1_ps(fy)),
        limX(_mm256_set1_ps(static_cast<float>(src.cols - 1))),
        limY(_mm256_set1_ps(static_cast<float>(src.rows - 1))) {}
};

VLM_INLINE_AVX2 Taps8 taps8(const MapRow& mr, const StretchColumns& sc, bool unitRead,
                                   int j, const TapScales8& s) {
  __m256 mx, my;
  if (unitRead) {
    unitMapSample8(mr.m0 + 2 * j, mr.m1 + 2 * j, mx, my);
  } else {
    __m128 xl, yl, xh, yh;
    mr.at(sc, j, xl, yl);
    mr.at(sc, j + 4, xh, yh);
    mx = _mm256_set_m128(xh, xl);
    my = _mm256_set_m128(yh, yl);
  }
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 x = clampLanes8(_mm256_mul_ps(mx, s.sw), s.limX);
  const __m256 y = clampLanes8(_mm256_mul_ps(my, s.sh), s.limY);
  Taps8 t;
  t.ix = _mm256_cvttps_epi32(x);
  t.iy = _mm256_cvttps_epi32(y);
  const __m256 a = _mm256_sub_ps(_mm256_add_ps(_mm256_cvtepi32_ps(t.ix), one), x);
  const __m256 b = _mm256_sub_ps(_mm256_add_ps(_mm256_cvtepi32_ps(t.iy), one), y);
  const __m256 ab = _mm256_mul_ps(a, b);
  t.w00 = ab;
  t.w01 = _mm256_sub_ps(b, ab);
  t.w10 = _mm256_sub_ps(a, ab);
  t.w11 = _mm256_add_ps(_mm256_sub_ps(_mm256_sub_ps(one, a), b), ab);
  return t;
}

// How many of the n pixels from column j on a bilinear row writes: those whose mask byte is
// set, or all of them without a mask (getImageNormUchar).
inline int pixelsToWrite(const uchar* mask, int j, int n) {
  if (mask == nullptr) return n;
  if (n == 8) {
    // Inside a mask, all eight bytes set: no byte of the word is zero.
    uint64_t v;
    std::memcpy(&v, mask + j, 8);
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    if (((v - ones) & ~v & highs) == 0) return 8;
    if (v == 0) return 0;
  }
  int set = 0;
  for (int k = 0; k < n; ++k) set += mask[j + k] != 0;
  return set;
}

// Row i + k of a map (its last row past the end). A map of dst's size is read row after row in
// pieces of a tile's width: each piece is a stream of its own too short for the hardware to
// fetch ahead, so the rows read k rows later are asked for early, one line per eight pixels.
inline const float* mapRowAhead(const cv::Mat& map, int i, int k) {
  return map.ptr<float>(std::min(i + k, map.rows - 1));
}

inline void prefetchLine(const float* p) {
  _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
}

// A map of dst's size is read at whole positions: each pixel's weights are those of
// a = b = 1, and the columns of a group of eight lie side by side.
template <bool Uchar>
bool readsMapAtWholePositions(const BilinearCall<Uchar>& c) {
  return c.map.cols == c.dst.cols && c.map.rows == c.dst.rows && c.st.cr == 1.0f &&
         c.st.rr == 1.0f;
}

// Stores two neighbouring elements from the lanes of lo and hi (values of T's range); the
// first is written with its spill (the second follows), the second with one when asked.
template <typename T, int CN>
VLM_TARGET_AVX2 inline void storePair(__m128i lo, __m128i hi, T* o, bool spill) {
  if constexpr (sizeof(T) == 1) {
    const __m128i x = _mm_packus_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128());
    const int32_t first = _mm_cvtsi128_si32(x), second = _mm_extract_epi32(x, 1);
    std::memcpy(o, &first, CN == 3 ? 4 : CN);
    std::memcpy(o + CN, &second, spill ? 4 : CN);
  } else {
    const __m128i x = _mm_packus_epi32(lo, hi);
    alignas(16) T lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), x);
    std::memcpy(o, lanes, (CN == 3 ? 4 : CN) * sizeof(T));
    std::memcpy(o + CN, lanes + 4, (spill ? 4 : CN) * sizeof(T));
  }
}

// Lane k of w in the low half, lane k + 1 in the high half.
VLM_TARGET_AVX2 inline __m256 pairLanes(__m256 w, __m256i index) {
  return _mm256_permutevar8x32_ps(w, index);
}

// The multi-channel bilinear remaps eight output pixels at a time: positions eight wide, the
// samples of two pixels in one register. The same operations in the same order as the
// scalar rows; single pixels (row ends, borders, masked neighbours) take the SSE2 form.
template <typename V, int CN, bool Uchar>
VLM_TARGET_AVX2 void bilinearRowsAvx2(const BilinearCall<Uchar>& c, int r0, int r1) {
  typedef OutOf<V, Uchar> Out;
  const cv::Mat& src = c.src;
  const float sw = static_cast<float>(Uchar ? src.cols : src.cols - 1);
  const float sh = static_cast<float>(Uchar ? src.rows : src.rows - 1);
  const __m128 vscale = _mm_set1_ps(c.scale);
  const __m256 vscale8 = _mm256_set1_ps(c.scale), half8 = _mm256_set1_ps(0.5f);
  const TapScales8 scales(src, sw, sh);
  const bool negativeScale = c.scale < 0, unitScale = c.scale == 1.0f;
  const SourceRows8 rows(src, static_cast<int>(CN * sizeof(V)), CN);  // fits: pairFits
  const __m256i pairIndex[4] = {_mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1),
                                _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3),
                                _mm256_setr_epi32(4, 4, 4, 4, 5, 5, 5, 5),
                                _mm256_setr_epi32(6, 6, 6, 6, 7, 7, 7, 7)};
  const int lastCol = src.cols - 1, lastRow = src.rows - 1;
  const int cols = c.dst.cols;
  const uchar* sdata = src.data;
  const size_t sstep = src.step[0];
  const int mapCols = c.map.cols;
  const bool unit = readsMapAtWholePositions(c);
  SourceTaps t;
  forTiles(r0, r1, cols, [&](int i, int jb, int je) VLM_AVX2_LAMBDA {
    const MapRow mr(c.map, i, c.st.rr);
    const uchar* m = Uchar ? nullptr : c.mask.template ptr<uchar>(i);
    Out* out = c.dst.template ptr<Out>(i);
    const float* ahead = unit ? mapRowAhead(c.map, i, 2) : nullptr;
    for (int j = jb; j < je; j += 8) {
      if (unit) prefetchLine(ahead + 2 * j);
      const int n = std::min(8, cols - j);
      if (pixelsToWrite(m, j, n) == 0) continue;
      const Taps8 tp = taps8(mr, c.sc, unit && j + 8 < mapCols, j, scales);
      const __m256i ix = tp.ix, iy = tp.iy;
      const __m256 w00 = tp.w00, w01 = tp.w01, w10 = tp.w10, w11 = tp.w11;
      _mm256_store_si256(reinterpret_cast<__m256i*>(t.x0), ix);
      _mm256_store_si256(reinterpret_cast<__m256i*>(t.y0), iy);
      _mm256_store_ps(t.w00, w00);
      _mm256_store_ps(t.w01, w01);
      _mm256_store_ps(t.w10, w10);
      _mm256_store_ps(t.w11, w11);
      alignas(32) int32_t oa[8], ob[8];
      const int fits = rows.offsets(tp, oa, ob);
      for (int k = 0; k < n; k += 2) {
        const bool pair = k + 1 < n && ((fits >> k) & 3) == 3 &&
                          (Uchar || (m[j + k] != 0 && m[j + k + 1] != 0));
        if (!pair) {
          for (int q = k; q < std::min(k + 2, n); ++q) {
            if (!Uchar && m[j + q] == 0) continue;
            const bool spill = CN == 3 && j + q + 1 < cols && (Uchar || m[j + q + 1] != 0);
            samplePixel<V, CN, Uchar>(
                reinterpret_cast<const V*>(sdata + t.y0[q] * sstep),
                reinterpret_cast<const V*>(sdata + std::min(t.y0[q] + 1, lastRow) * sstep),
                t.x0[q], lastCol, _mm_set1_ps(t.w00[q]), _mm_set1_ps(t.w01[q]),
                _mm_set1_ps(t.w10[q]), _mm_set1_ps(t.w11[q]), out + (j + q) * CN, spill,
                vscale, negativeScale);
          }
          continue;
        }
        __m256 p00, p01, p10, p11;
        splitPairs2<CN>(loadPairs2<V, CN>(sdata + oa[k], sdata + oa[k + 1]), p00, p01);
        splitPairs2<CN>(loadPairs2<V, CN>(sdata + ob[k], sdata + ob[k + 1]), p10, p11);
        const __m256i index = pairIndex[k >> 1];
        const __m256 v = _mm256_add_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(pairLanes(w00, index), p00),
                                        _mm256_mul_ps(pairLanes(w01, index), p01)),
                          _mm256_mul_ps(pairLanes(w10, index), p10)),
            _mm256_mul_ps(pairLanes(w11, index), p11));
        // Truncated samples lie in V's range (see truncateToElement).
        __m256i e = _mm256_cvttps_epi32(v);
        __m128i lo, hi;
        if (Uchar) {
          // With scale 1, trunc(e * 1 + 0.5) is e itself (e below 2^16).
          if (!unitScale) {
            e = _mm256_cvttps_epi32(
                _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(e), vscale8), half8));
          }
          lo = _mm256_castsi256_si128(e);
          hi = _mm256_extracti128_si256(e, 1);
          if (negativeScale) {
            lo = scaleToUcharExact(lo);
            hi = scaleToUcharExact(hi);
          }
        } else {
          lo = _mm256_castsi256_si128(e);
          hi = _mm256_extracti128_si256(e, 1);
        }
        const bool spill = CN == 3 && j + k + 2 < cols && (Uchar || m[j + k + 2] != 0);
        storePair<Out, CN>(lo, hi, out + (j + k) * CN, spill);
      }
    }
  });
}

// getImageNorm (masked, source position x * (cols - 1)) and getImageNormUchar (x * cols) of
// 8-bit sources, eight output pixels at a time.
template <int CN, bool Uchar>
VLM_TARGET_AVX2 void fixedRowsAvx2(const BilinearCall<Uchar>& c, int r0, int r1) {
  const cv::Mat& src = c.src;
  const TapScales8 scales(src, static_cast<float>(Uchar ? src.cols : src.cols - 1),
                          static_cast<float>(Uchar ? src.rows : src.rows - 1));
  const FixedFinish finish{!Uchar || c.scale == 1.0f, _mm256_set1_ps(c.scale)};
  const SourceRows8 rows(src, CN, CN);
  const int lastCol = src.cols - 1, cols = c.dst.cols;
  const uchar* sdata = src.data;
  const bool unit = readsMapAtWholePositions(c);
  alignas(32) int32_t oa[8], ob[8];
  alignas(32) uchar res[32];
  forTiles(r0, r1, cols, [&](int i, int jb, int je) VLM_AVX2_LAMBDA {
    const MapRow mr(c.map, i, c.st.rr);
    const uchar* m = Uchar ? nullptr : c.mask.template ptr<uchar>(i);
    uchar* out = c.dst.template ptr<uchar>(i);
    const float* ahead = unit ? mapRowAhead(c.map, i, 2) : nullptr;
    for (int j = jb; j < je; j += 8) {
      if (unit) prefetchLine(ahead + 2 * j);
      const int n = std::min(8, cols - j);
      const int set = pixelsToWrite(m, j, n);
      if (set == 0) continue;
      const Taps8 t = taps8(mr, c.sc, unit && j + 8 < c.map.cols, j, scales);
      const FixedWeights8 w(t);
      uchar* to = out + j * CN;
      __m256i va, vb;
      if (rows.offsets(t, va, vb) == 0xFF) {
        const __m256i v = fixedPixels8<CN>(sdata, Lanes8(va), Lanes8(vb), w, finish);
        if (set == 8) {
          storeGroup<CN>(to, v);
          continue;
        }
        _mm256_store_si256(reinterpret_cast<__m256i*>(res), v);
      } else {
        // A source column at the right border: the same sums, one pixel at a time.
        _mm256_store_si256(reinterpret_cast<__m256i*>(oa), va);
        _mm256_store_si256(reinterpret_cast<__m256i*>(ob), vb);
        fixedPixelsEach<CN>(sdata, oa, ob, t, w, lastCol, n, finish, c.scale, res);
      }
      for (int k = 0; k < n; ++k) {
        if (Uchar || m[j + k] != 0) std::memcpy(to + k * CN, res + k * CN, CN);
      }
    }
  });
}

// Byte offsets of columns ix in a row of Bytes-byte elements: shifts and adds where they do,
// the 32-bit multiply (slow on some cores) otherwise.
template <size_t Bytes>
VLM_INLINE_AVX2 __m256i elementOffsets(__m256i ix, __m256i bytes) {
  if constexpr (Bytes == 1) return ix;
  if constexpr (Bytes == 2) return _mm256_slli_epi32(ix, 1);
  if constexpr (Bytes == 3) return _mm256_add_epi32(ix, _mm256_slli_epi32(ix, 1));
  if constexpr (Bytes == 4) return _mm256_slli_epi32(ix, 2);
  return _mm256_mullo_epi32(ix, bytes);
}

// Nearest-lower remap, eight output pixels at a time: map cells side by side when the map has
// dst's size, positions and byte offsets eight wide.
template <size_t Bytes>
VLM_TARGET_AVX2 void nnRowsAvx2(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map,
                                const int* mapCols, MapStretch st, int r0, int r1) {
  const __m256 vsw = _mm256_set1_ps(static_cast<float>(src.cols - 1));
  const __m256 vsh = _mm256_set1_ps(static_cast<float>(src.rows - 1));
  const __m256i step8 = _mm256_set1_epi32(static_cast<int>(src.step[0]));
  const __m256i bytes8 = _mm256_set1_epi32(static_cast<int>(Bytes));
  const int cols = dst.cols, lastCol = src.cols - 1;
  const __m256i lastCol8 = _mm256_set1_epi32(lastCol);
  const bool unit = map.cols == cols && st.cr == 1.0f;
  const uchar* sdata = src.data;
  alignas(32) int32_t xs[8], off[8];
  forTiles(r0, r1, cols, [&](int i, int jb, int je) VLM_AVX2_LAMBDA {
    const float mrf = std::max(std::min(static_cast<float>(i) * st.rr,
                                        static_cast<float>(map.rows - 1)), 0.0f);
    const float* mrow = map.ptr<float>(static_cast<int>(mrf));
    uchar* out = dst.ptr<uchar>(i);
    const bool unitRows = unit && map.rows == dst.rows && st.rr == 1.0f;
    const float* ahead = unitRows ? mapRowAhead(map, i, 1) : nullptr;
    for (int j = jb; j < je; j += 8) {
      if (unitRows) prefetchLine(ahead + 2 * j);
      __m256 lo, hi;  // (x, y) of pixels j .. j + 3 and j + 4 .. j + 7
      if (unit && j + 8 <= cols) {
        lo = _mm256_loadu_ps(mrow + 2 * j);
        hi = _mm256_loadu_ps(mrow + 2 * j + 8);
      } else {
        const int* c = mapCols + j;
        lo = _mm256_set_m128(loadPair(mrow + 2 * c[2], mrow + 2 * c[3]),
                             loadPair(mrow + 2 * c[0], mrow + 2 * c[1]));
        hi = _mm256_set_m128(loadPair(mrow + 2 * c[6], mrow + 2 * c[7]),
                             loadPair(mrow + 2 * c[4], mrow + 2 * c[5]));
      }
      const __m256 xs4 = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
      const __m256 ys4 = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
      const __m256 x = _mm256_castpd_ps(
          _mm256_permute4x64_pd(_mm256_castps_pd(xs4), _MM_SHUFFLE(3, 1, 2, 0)));
      const __m256 y = _mm256_castpd_ps(
          _mm256_permute4x64_pd(_mm256_castps_pd(ys4), _MM_SHUFFLE(3, 1, 2, 0)));
      const __m256i ix = _mm256_cvttps_epi32(clampLanes8(_mm256_mul_ps(x, vsw), vsw));
      const __m256i iy = _mm256_cvttps_epi32(clampLanes8(_mm256_mul_ps(y, vsh), vsh));
      const __m256i offv = _mm256_add_epi32(_mm256_mullo_epi32(iy, step8),
                                            elementOffsets<Bytes>(ix, bytes8));
      const int n = std::min(8, cols - j);
      if constexpr (Bytes <= 4) {
        // A whole group in one or two stores; three-byte elements are read as words, so
        // only where the word stays inside the source row.
        if (n == 8 && (Bytes != 3 || _mm256_movemask_ps(_mm256_castsi256_ps(
                                         _mm256_cmpgt_epi32(lastCol8, ix))) == 0xFF)) {
          const Lanes8 lanes(offv);
          if constexpr (Bytes == 1) {
            storeGroup<1>(out + j, _mm256_castsi128_si256(gather8x8(sdata, lanes)));
          } else if constexpr (Bytes == 2) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * j), gather16x8(sdata, lanes));
          } else if constexpr (Bytes == 4) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * j),
                                _mm256_set_m128i(gather32x4(sdata, lanes, 4),
                                                 gather32x4(sdata, lanes, 0)));
          } else {
            storeGroup<3>(out + 3 * j,
                          squeezeThreeBytes(_mm256_set_m128i(gather32x4(sdata, lanes, 4),
                                                             gather32x4(sdata, lanes, 0))));
          }
          continue;
        }
      }
      _mm256_store_si256(reinterpret_cast<__m256i*>(xs), ix);
      _mm256_store_si256(reinterpret_cast<__m256i*>(off), offv);
      for (int k = 0; k < n; ++k) {
        copyNearest<Bytes>(sdata + off[k], out + (j + k) * Bytes,
                           xs[k] < lastCol && j + k + 1 < cols);
      }
    }
  });
}
#endif  // __GNUC__ && __x86_64__

// Nearest-lower remap, vector form: map cells per column worked out once per call.
template <size_t Bytes>
void nnRowsSse2(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, const int* mapCols,
                MapStretch st, int r0, int r1) {
  const __m128 vsw = _mm_set1_ps(static_cast<float>(src.cols - 1));
  const __m128 vsh = _mm_set1_ps(static_cast<float>(src.rows - 1));
  const int cols = dst.cols, lastCol = src.cols - 1;
  alignas(16) int32_t xs[4], ys[4];
  forTiles(r0, r1, cols, [&](int i, int jb, int je) {
    const float mrf = std::max(std::min(static_cast<float>(i) * st.rr,
                                        static_cast<float>(map.rows - 1)), 0.0f);
    const float* mrow = map.ptr<float>(static_cast<int>(mrf));
    uchar* out = dst.ptr<uchar>(i);
    for (int j = jb; j < je; j += 4) {
      const int* c = mapCols + j;
      const __m128 lo = loadPair(mrow + 2 * c[0], mrow + 2 * c[1]);
      const __m128 hi = loadPair(mrow + 2 * c[2], mrow + 2 * c[3]);
      const __m128 x = _mm_mul_ps(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)), vsw);
      const __m128 y = _mm_mul_ps(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)), vsh);
      _mm_store_si128(reinterpret_cast<__m128i*>(xs), _mm_cvttps_epi32(clampLanes(x, vsw)));
      _mm_store_si128(reinterpret_cast<__m128i*>(ys), _mm_cvttps_epi32(clampLanes(y, vsh)));
      const int n = std::min(4, cols - j);
      for (int k = 0; k < n; ++k) {
        copyNearest<Bytes>(src.ptr<uchar>(ys[k]) + xs[k] * Bytes, out + (j + k) * Bytes,
                           xs[k] < lastCol && j + k + 1 < cols);
      }
    }
  });
}
#endif  // __SSE2__

}  // namespace

namespace detail {

namespace {

// One element of composeMaps: mapB at the position a[0], a[1] holds.
inline void composePixel(const float* a, const float* mapB, float* o, int widthB, int heightB,
                         size_t strideB, bool wrapY) {
  float x = a[0], y = a[1];
  int x0, x1, y0, y1;
  wrapAxis(x, widthB, x0, x1);
  if (wrapY) wrapAxis(y, heightB, y0, y1); else clampAxis(y, heightB, y0, y1);
  const float fa = static_cast<float>(x0) + 1.0f - x;
  const float fb = static_cast<float>(y0) + 1.0f - y;
  const float w00 = fa * fb, w01 = fb - fa * fb, w10 = fa - fa * fb,
              w11 = 1.0f - fa - fb + fa * fb;
  const float* b0 = mapB + y0 * strideB;
  const float* b1 = mapB + y1 * strideB;
  for (int k = 0; k < 2; ++k) {
    o[k] = w00 * b0[2 * x0 + k] + w01 * b0[2 * x1 + k] + w10 * b1[2 * x0 + k] +
           w11 * b1[2 * x1 + k];
  }
}

void composeRows(const float* mapA, const float* mapB, float* out, int widthA, int heightA,
                 int widthB, int heightB, size_t strideA, size_t strideB, size_t strideOut,
                 bool wrapY) {
  for (int i = 0; i < heightA; ++i) {
    const float* a = mapA + i * strideA;
    float* o = out + i * strideOut;
    for (int j = 0; j < widthA; ++j) composePixel(a + 2 * j, mapB, o + 2 * j, widthB, heightB, strideB, wrapY);
  }
}

#if defined(VLM_TARGET_AVX2)
// composeRows eight elements at a time with the same float operations; groups with an x (or,
// where y wraps, a y) outside the second map (which wraps through fmod) or not a number go
// element by element. mapB (an even stride of floats) is indexed with 32-bit pair offsets.
template <bool WrapY>
VLM_TARGET_AVX2 void composeRowsAvx2(const float* mapA, const float* mapB, float* out,
                                     int widthA, int heightA, int widthB, int heightB,
                                     size_t strideA, size_t strideB, size_t strideOut) {
  const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
  const __m256 fw = _mm256_set1_ps(static_cast<float>(widthB));
  const __m256 fh = _mm256_set1_ps(static_cast<float>(heightB));
  const __m256 lastY = _mm256_set1_ps(static_cast<float>(heightB - 1));
  const __m256i lastRow = _mm256_set1_epi32(heightB - 1), lastCol = _mm256_set1_epi32(widthB - 1);
  const __m256i oneI = _mm256_set1_epi32(1);
  const __m256i pairStride = _mm256_set1_epi32(static_cast<int>(strideB / 2));
  for (int i = 0; i < heightA; ++i) {
    const float* a = mapA + i * strideA;
    float* o = out + i * strideOut;
    int j = 0;
    for (; j + 8 <= widthA; j += 8) {
      __m256 x, y;
      loadPairs8(a + 2 * j, x, y);
      __m256 inside = _mm256_and_ps(_mm256_cmp_ps(x, zero, _CMP_GE_OQ),
                                    _mm256_cmp_ps(x, fw, _CMP_LT_OQ));
      if (WrapY) {
        inside = _mm256_and_ps(inside, _mm256_and_ps(_mm256_cmp_ps(y, zero, _CMP_GE_OQ),
                                                     _mm256_cmp_ps(y, fh, _CMP_LT_OQ)));
      }
      if (_mm256_movemask_ps(inside) != 0xFF) {
        for (int k = j; k < j + 8; ++k) {
          composePixel(a + 2 * k, mapB, o + 2 * k, widthB, heightB, strideB, WrapY);
        }
        continue;
      }
      if (!WrapY) {
        y = _mm256_min_ps(lastY, y);
        y = _mm256_and_ps(_mm256_cmp_ps(y, zero, _CMP_GE_OQ), y);
      }
      const __m256i x0 = _mm256_cvttps_epi32(x), y0 = _mm256_cvttps_epi32(y);
      const __m256i xn = _mm256_add_epi32(x0, oneI), yn = _mm256_add_epi32(y0, oneI);
      const __m256i x1 = _mm256_andnot_si256(_mm256_cmpgt_epi32(xn, lastCol), xn);
      // The row after the last wraps to row 0, or stays on the last where y is clamped.
      const __m256i y1 = WrapY ? _mm256_andnot_si256(_mm256_cmpgt_epi32(yn, lastRow), yn)
                               : _mm256_min_epi32(yn, lastRow);
      const __m256 fa = _mm256_sub_ps(_mm256_add_ps(_mm256_cvtepi32_ps(x0), one), x);
      const __m256 fb = _mm256_sub_ps(_mm256_add_ps(_mm256_cvtepi32_ps(y0), one), y);
      const __m256 ab = _mm256_mul_ps(fa, fb);
      const __m256 w[4] = {ab, _mm256_sub_ps(fb, ab), _mm256_sub_ps(fa, ab),
                           _mm256_add_ps(_mm256_sub_ps(_mm256_sub_ps(one, fa), fb), ab)};
      const __m256i r0 = _mm256_mullo_epi32(y0, pairStride);
      const __m256i r1 = _mm256_mullo_epi32(y1, pairStride);
      const __m256i corner[4] = {_mm256_add_epi32(r0, x0), _mm256_add_epi32(r0, x1),
                                 _mm256_add_epi32(r1, x0), _mm256_add_epi32(r1, x1)};
      weightedPairs8(mapB, corner, w, o + 2 * j);
    }
    for (; j < widthA; ++j) {
      composePixel(a + 2 * j, mapB, o + 2 * j, widthB, heightB, strideB, WrapY);
    }
  }
}
#endif

}  // namespace

void composeMaps(RemapPath path, const float* mapA, const float* mapB, float* out, int widthA,
                 int heightA, int widthB, int heightB, size_t strideA, size_t strideB,
                 size_t strideOut, bool wrapY) {
  if (widthA <= 0 || heightA <= 0) return;
#if defined(VLM_TARGET_AVX2)
  if (path == RemapPath::kAvx2 && remapPathRuns(path) && strideB % 2 == 0 &&
      static_cast<double>(strideB) * heightB < 2147483647.0) {
    (wrapY ? composeRowsAvx2<true> : composeRowsAvx2<false>)(
        mapA, mapB, out, widthA, heightA, widthB, heightB, strideA, strideB, strideOut);
    return;
  }
#endif
  (void)path;
  composeRows(mapA, mapB, out, widthA, heightA, widthB, heightB, strideA, strideB, strideOut,
              wrapY);
}

void composeMaps(const float* mapA, const float* mapB, float* out, int widthA, int heightA,
                 int widthB, int heightB, size_t strideA, size_t strideB, size_t strideOut,
                 bool wrapY) {
  composeMaps(fastestRemapPath(), mapA, mapB, out, widthA, heightA, widthB, heightB, strideA,
              strideB, strideOut, wrapY);
}

}  // namespace detail

void Transform::rotRoll(float angle, float* matrix) {
  float c, s;
  angleCosSin(angle, c, s);
  const float r[9] = {1, 0, 0, 0, c, -s, 0, s, c};
  postMultiply(matrix, r);
}

void Transform::rotPitch(float angle, float* matrix) {
  float c, s;
  angleCosSin(angle, c, s);
  const float r[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
  postMultiply(matrix, r);
}

void Transform::rotYaw(float angle, float* matrix) {
  float c, s;
  angleCosSin(angle, c, s);
  const float r[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
  postMultiply(matrix, r);
}

namespace detail {

void sphereMapReference(cv::Mat& map) {
  const int rows = map.rows, cols = map.cols;
  const int band = (rows + 5) / 6;
  runThreads(6, [&](int k) {
    for (int r = k * band; r < (k + 1) * band && r < rows; ++r) {
      const float theta = static_cast<float>(r * M_PI / (rows - 1));
      const float st = std::sin(theta), ct = std::cos(theta);
      cv::Vec3f* row = map.ptr<cv::Vec3f>(r);
      for (int c = 0; c < cols; ++c) {
        const float phi = kTwoPi - static_cast<float>(c) * kTwoPi / static_cast<float>(cols);
        row[c] = cv::Vec3f(st * std::cos(phi), st * std::sin(phi), ct);
      }
    }
  });
}

}  // namespace detail

void Transform::getSphereMap(cv::Mat& map) {
  // The azimuth depends on the column only: its cosine and sine are worked out once per
  // column (the same calls on the same values as per pixel), leaving a product per element.
  const int rows = map.rows, cols = map.cols;
  std::vector<float> cosPhi(cols), sinPhi(cols);
  for (int c = 0; c < cols; ++c) {
    const float phi = kTwoPi - static_cast<float>(c) * kTwoPi / static_cast<float>(cols);
    cosPhi[c] = std::cos(phi);
    sinPhi[c] = std::sin(phi);
  }
  const int band = (rows + 5) / 6;
  detail::runThreads(6, [&](int k) {
    for (int r = k * band; r < (k + 1) * band && r < rows; ++r) {
      const float theta = static_cast<float>(r * M_PI / (rows - 1));
      const float st = std::sin(theta), ct = std::cos(theta);
      float* row = map.ptr<float>(r);
      for (int c = 0; c < cols; ++c) {
        row[3 * c] = st * cosPhi[c];
        row[3 * c + 1] = st * sinPhi[c];
        row[3 * c + 2] = ct;
      }
    }
  });
}

void Transform::slerpMap2(const cv::Mat& map, const cv::Vec2f& point, cv::Vec2f& out) {
  slerp10(map, point, out, 2);
}

void Transform::slerpMap3(const cv::Mat& map, const cv::Vec2f& point, cv::Vec3f& out) {
  slerp10(map, point, out, 3);
}

void Transform::slerpFloat(const float* data, float x, float y, float* out, int width,
                           int height, int channels) {
  int x0, x1, y0, y1;
  detail::wrapAxis(x, width, x0, x1);
  detail::clampAxis(y, height, y0, y1);
  const float a = static_cast<float>(x0) + 1.0f - x;
  const float b = static_cast<float>(y0) + 1.0f - y;
  const float w00 = a * b, w01 = b - a * b, w10 = a - a * b, w11 = 1.0f - a - b + a * b;
  const size_t cn = channels > 0 ? static_cast<size_t>(channels) : 0;
  const float* p00 = data + (static_cast<size_t>(y0) * width + x0) * cn;
  const float* p01 = data + (static_cast<size_t>(y0) * width + x1) * cn;
  const float* p10 = data + (static_cast<size_t>(y1) * width + x0) * cn;
  const float* p11 = data + (static_cast<size_t>(y1) * width + x1) * cn;
  for (int k = 0; k < channels; ++k) {
    out[k] = w00 * p00[k] + w01 * p01[k] + w10 * p10[k] + w11 * p11[k];
  }
}

void Transform::mapMerge(float* mapA, float* mapB, float* out, int widthA, int heightA,
                         int widthB, int heightB) {
  detail::composeMaps(mapA, mapB, out, widthA, heightA, widthB, heightB,
                      2 * static_cast<size_t>(std::max(widthA, 0)),
                      2 * static_cast<size_t>(widthB),
                      2 * static_cast<size_t>(std::max(widthA, 0)), false);
}

namespace detail {

bool remapPathRuns(RemapPath path) {
  switch (path) {
    case RemapPath::kScalar: return true;
#if defined(__SSE2__)
    case RemapPath::kSse2: return true;
#if defined(VLM_TARGET_AVX2)
    case RemapPath::kAvx2: return kerfa::CpuHas(kerfa::CpuFeature::kAvx2);
#endif
#endif
    default: return false;
  }
}

RemapPath fastestRemapPath() {
  // Worked out once: the CPU does not change under the process.
  static const RemapPath fastest = remapPathRuns(RemapPath::kAvx2)   ? RemapPath::kAvx2
                                   : remapPathRuns(RemapPath::kSse2) ? RemapPath::kSse2
                                                                     : RemapPath::kScalar;
  return fastest;
}

void imageNormNearest(RemapPath path, const cv::Mat& src, cv::Mat& dst, const cv::Mat& map,
                      int threads) {
  typedef void (*Rows)(const cv::Mat&, cv::Mat&, const cv::Mat&, MapStretch, int, int);
  Rows rows = nullptr;
  size_t bytes = 0;
  switch (src.type()) {
    case CV_8UC1: rows = nnRows<1>; bytes = 1; break;
    case CV_8UC2: rows = nnRows<2>; bytes = 2; break;
    case CV_8UC3: rows = nnRows<3>; bytes = 3; break;
    case CV_16UC1: rows = nnRows<2>; bytes = 2; break;
    case CV_16UC2: rows = nnRows<4>; bytes = 4; break;
    case CV_16UC3: rows = nnRows<6>; bytes = 6; break;
    default: throw UnsupportedTypeError();
  }
  if (threads < 1) return;
  const MapStretch st(map, dst);
  std::function<void(int, int)> body = [&](int r0, int r1) { rows(src, dst, map, st, r0, r1); };
#if defined(__SSE2__)
  std::vector<int> mapCols;
  if (path != RemapPath::kScalar) {
    mapCols.assign((dst.cols + 7) / 8 * 8, 0);
    for (int j = 0; j < dst.cols; ++j) {
      mapCols[j] = static_cast<int>(std::max(
          std::min(static_cast<float>(j) * st.cr, static_cast<float>(map.cols - 1)), 0.0f));
    }
    typedef void (*VecRows)(const cv::Mat&, cv::Mat&, const cv::Mat&, const int*, MapStretch,
                            int, int);
    VecRows vec = nullptr;
    switch (bytes) {
      case 1: vec = nnRowsSse2<1>; break;
      case 2: vec = nnRowsSse2<2>; break;
      case 3: vec = nnRowsSse2<3>; break;
      case 4: vec = nnRowsSse2<4>; break;
      default: vec = nnRowsSse2<6>; break;
    }
#if defined(VLM_TARGET_AVX2)
    // The AVX2 rows address the source with 32-bit offsets.
    if (path == RemapPath::kAvx2 && remapPathRuns(RemapPath::kAvx2) &&
        static_cast<double>(src.step[0]) * src.rows < 2147483647.0) {
      switch (bytes) {
        case 1: vec = nnRowsAvx2<1>; break;
        case 2: vec = nnRowsAvx2<2>; break;
        case 3: vec = nnRowsAvx2<3>; break;
        case 4: vec = nnRowsAvx2<4>; break;
        default: vec = nnRowsAvx2<6>; break;
      }
    }
#endif
    body = [&, vec](int r0, int r1) { vec(src, dst, map, mapCols.data(), st, r0, r1); };
  }
#else
  (void)path;
  (void)bytes;
#endif
  runRowBlocks(dst.rows, threads, body);
}

namespace {

#if defined(__SSE2__)
template <bool Uchar>
using VecBilinearRows = void (*)(const BilinearCall<Uchar>&, int, int);

template <bool Uchar, int CN>
VecBilinearRows<Uchar> vectorRowsOfChannels(RemapPath path, const cv::Mat& src,
                                            bool fixedPoint) {
  const int depth = src.depth();
#if defined(VLM_TARGET_AVX2)
  // The AVX2 rows address the source with 32-bit offsets.
  const bool small = static_cast<double>(src.step[0]) * src.rows < 2147483647.0;
  if (path == RemapPath::kAvx2 && small && remapPathRuns(RemapPath::kAvx2)) {
    if (depth == CV_8U && fixedPoint) return fixedRowsAvx2<CN, Uchar>;
    if (CN > 1) {
      if (depth == CV_8U) return bilinearRowsAvx2<uchar, CN, Uchar>;
      return bilinearRowsAvx2<ushort, CN, Uchar>;
    }
  }
#else
  (void)path;
  (void)fixedPoint;
#endif
  if (depth == CV_8U) return bilinearRowsSse2<uchar, CN, Uchar>;
  return bilinearRowsSse2<ushort, CN, Uchar>;
}

// The vector row function of a supported source type; fixedPoint allows the fixed-point rows
// for 8-bit sources (getImageNormUchar's scale in [0, 1], where they keep the bound).
template <bool Uchar>
VecBilinearRows<Uchar> vectorBilinearRows(RemapPath path, const cv::Mat& src,
                                          bool fixedPoint) {
  if (src.channels() == 1) return vectorRowsOfChannels<Uchar, 1>(path, src, fixedPoint);
  if (src.channels() == 2) return vectorRowsOfChannels<Uchar, 2>(path, src, fixedPoint);
  return vectorRowsOfChannels<Uchar, 3>(path, src, fixedPoint);
}
#endif

}  // namespace

void imageNorm(RemapPath path, const cv::Mat& src, cv::Mat& dst, const cv::Mat& map,
               const cv::Mat& mask, int threads) {
  void (*rows)(const cv::Mat&, cv::Mat&, const cv::Mat&, const cv::Mat&, MapStretch, int,
               int) = nullptr;
  switch (src.type()) {
    case CV_8UC1: rows = bilinearRows<cv::Vec<uchar, 1>>; break;
    case CV_8UC2: rows = bilinearRows<cv::Vec<uchar, 2>>; break;
    case CV_8UC3: rows = bilinearRows<cv::Vec<uchar, 3>>; break;
    case CV_16UC1: rows = bilinearRows<cv::Vec<ushort, 1>>; break;
    case CV_16UC3: rows = bilinearRows<cv::Vec<ushort, 3>>; break;
    default: throw UnsupportedTypeError();
  }
  if (threads < 1) return;
  const MapStretch st(map, dst);
#if defined(__SSE2__)
  if (path != RemapPath::kScalar) {
    const StretchColumns sc(dst.cols, map.cols, st.cr);
    const BilinearCall<false> call{src, dst, map, mask, 0.0f, sc, st};
    const VecBilinearRows<false> vec = vectorBilinearRows<false>(path, src, true);
    runRowBlocks(dst.rows, threads, [&](int r0, int r1) { vec(call, r0, r1); });
    return;
  }
#else
  (void)path;
#endif
  runRowBlocks(dst.rows, threads,
               [&](int r0, int r1) { rows(src, dst, map, mask, st, r0, r1); });
}

void imageNormUchar(RemapPath path, const cv::Mat& src, cv::Mat& dst, const cv::Mat& map,
                    float scale, int threads) {
  void (*rows)(const cv::Mat&, cv::Mat&, const cv::Mat&, float, MapStretch, int, int) =
      nullptr;
  const int cn = src.channels();
  if (src.depth() == CV_8U) {
    if (cn == 1) rows = ucharRows<cv::Vec<uchar, 1>>;
    if (cn == 2) rows = ucharRows<cv::Vec<uchar, 2>>;
    if (cn == 3) rows = ucharRows<cv::Vec<uchar, 3>>;
  } else if (src.depth() == CV_16U) {
    if (cn == 1) rows = ucharRows<cv::Vec<ushort, 1>>;
    if (cn == 2) rows = ucharRows<cv::Vec<ushort, 2>>;
    if (cn == 3) rows = ucharRows<cv::Vec<ushort, 3>>;
  }
  if (rows == nullptr) throw UnsupportedTypeError();
  if (threads < 1) return;
  const MapStretch st(map, dst);
#if defined(__SSE2__)
  if (path != RemapPath::kScalar) {
    const StretchColumns sc(dst.cols, map.cols, st.cr);
    const cv::Mat noMask;
    const BilinearCall<true> call{src, dst, map, noMask, scale, sc, st};
    const VecBilinearRows<true> vec = vectorBilinearRows<true>(
        path, src, scale >= 0.0f && scale <= 1.0f);
    runRowBlocks(dst.rows, threads, [&](int r0, int r1) { vec(call, r0, r1); });
    return;
  }
#else
  (void)path;
#endif
  runRowBlocks(dst.rows, threads,
               [&](int r0, int r1) { rows(src, dst, map, scale, st, r0, r1); });
}

}  // namespace detail

void Transform::getImageNorm_nn(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map,
                                int threads) {
  detail::imageNormNearest(detail::fastestRemapPath(), src, dst, map, threads);
}

void Transform::getImageNorm(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map,
                             const cv::Mat& mask, int threads) {
  detail::imageNorm(detail::fastestRemapPath(), src, dst, map, mask, threads);
}

void Transform::getImageNormUchar(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map,
                                  float scale, int threads) {
  detail::imageNormUchar(detail::fastestRemapPath(), src, dst, map, scale, threads);
}

}  // namespace stitcher_ostra
}  // namespace vlm
