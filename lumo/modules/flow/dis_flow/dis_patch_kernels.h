// Patch kernels shared by the dense inverse search and the belt flow: sampling of a displaced
// patch in the bordered second image and the photometric sums of one patch.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>  // CV_SSE2
#if CV_SSE2
#include <immintrin.h>
#endif

#include "flow/dis_flow/dis_flow_impl.h"
#include "kerfabase/cpu_features.h"
#include "kerfabase/parallel_rows.h"

namespace lumo {
namespace flow {
namespace dis_detail {

inline constexpr float INF = 1e10f;
inline constexpr float EPS = 0.001f;
// NaN goes to the lower bound, so a broken initial flow can never become an undefined index.
inline float ClampNaNLow(float v, float lo, float hi) {
  v = v > lo ? v : lo;
  return v < hi ? v : hi;
}

// The kernel forms: kReference is the plain form every faster one is checked against (scalar
// loops, the four-lane sums of an 8 x 8 patch, one thread for the structure tensor); kVector
// adds the vector densification, the patch sums over a template converted once per patch and
// the split structure tensor; kAvx2 takes the template sums eight lanes wide, where the
// processor has AVX2. All give the same bits; tests cap the form to compare them.
enum class SimdPath { kReference = 0, kVector = 1, kAvx2 = 2 };

inline std::atomic<int>& SimdPathCap() {
  static std::atomic<int> cap{(int)SimdPath::kAvx2};
  return cap;
}
inline void SetSimdPathCap(SimdPath p) { SimdPathCap().store((int)p); }

// The widest form this build and processor can run.
inline SimdPath BestSimdPath() {
#if CV_SSE2 && (defined(__GNUC__) || defined(__clang__))
  static const SimdPath best =
      kerfa::CpuHas(kerfa::CpuFeature::kAvx2) ? SimdPath::kAvx2 : SimdPath::kVector;
  return best;
#elif CV_SSE2
  return SimdPath::kVector;
#else
  return SimdPath::kReference;
#endif
}

inline SimdPath ActiveSimdPath() {
  return (SimdPath)std::min(SimdPathCap().load(std::memory_order_relaxed), (int)BestSimdPath());
}

inline int FloorLog2(int q) {
  int l = 0;
  while (q > 1) {
    q >>= 1;
    ++l;
  }
  return l;
}

// Below this many patches or pixels a level is done on the calling thread: handing it to the
// workers costs more than the work. Stripes stay what they are, so the results do too. The
// ThreadSanitizer build hands every level over, so that the sanitizer checks each loop.
inline constexpr int kParallelPatches = 32;
// Pixels, or pixel and covering-patch pairs for the densification.
inline constexpr int kParallelPixels = 4096;

// `work` is the level's patch or pixel count, compared with `parallel_from`.
template <typename Body>
inline void RunStripes(int nstripes, const Body& body, long long work = -1,
                       long long parallel_from = 0) {
  if (work >= 0 && work < parallel_from && !kerfa::ParallelOnStdThreads()) {
    for (int k = 0; k < nstripes; ++k) body(k, k + 1);
    return;
  }
  kerfa::ParallelRows(0, nstripes, 1, [&](int b, int e) { body(b, e); },
                      kerfa::Partitioner::kAuto);
}

// Bilinear sampling position of a displaced patch in the bordered second image.
struct Sample {
  int x0, y0;
  float w00, w01, w10, w11;
};

inline Sample SampleAt(const DISOpticalFlowImpl& d, int i, int j, float u, float v) {
  const float x = ClampNaNLow(j + u + d.border_size, float(d.border_size - d.patch_size + 1),
                              float(d.border_size + d.w - 1));
  const float y = ClampNaNLow(i + v + d.border_size, float(d.border_size - d.patch_size + 1),
                              float(d.border_size + d.h - 1));
  Sample s;
  s.x0 = (int)x;
  s.y0 = (int)y;
  // With the border at least the patch size x and y are positive, where truncation is floor.
  const float fx = x >= 0.f ? x - (float)s.x0 : x - std::floor(x);
  const float fy = y >= 0.f ? y - (float)s.y0 : y - std::floor(y);
  s.w00 = (1.f - fy) * (1.f - fx);
  s.w01 = (1.f - fy) * fx;
  s.w10 = fy * (1.f - fx);
  s.w11 = fy * fx;
  return s;
}

struct PatchSums {
  float sd = 0, sd2 = 0, sxd = 0, syd = 0;
  int k = 0;
};

// The inverse-compositional gradient descent of one patch from (*cx, *cy), with the patch's
// structure tensor (xx, xy, yy) and gradient sums (sum_x, sum_y): at most `iterations` steps,
// ending when the distance stops falling or, with `gated`, when the sample leaves the valid
// masks. `sums(i, j, sample)` gives the patch sums with gradients; `n_all` is the pixel count
// used for the mean normalisation when `pixel_counts` is false. Returns the last distance
// reached, INF when none.
template <typename Gate, typename GradSums>
inline float DescendPatch(const DISOpticalFlowImpl& d, int i, int j, float xx, float xy, float yy,
                          float sum_x, float sum_y, int iterations, bool gated, bool pixel_counts,
                          float n_all, const Gate& gate, const GradSums& sums, float* cx,
                          float* cy) {
  float det = xx * yy - xy * xy;
  if (std::fabs(det) < EPS) det = EPS;
  const float invH11 = yy / det, invH12 = -xy / det, invH22 = xx / det;
  float prev = INF;
  for (int it = 0; it < iterations; ++it) {
    const Sample s = SampleAt(d, i, j, *cx, *cy);
    if (gated && !gate(i, j, s)) break;
    float dUx = 0, dUy = 0, D = INF;
    const PatchSums ps = sums(i, j, s);
    if (ps.k > 0) {
      dUx = ps.sxd;
      dUy = ps.syd;
      D = ps.sd2;
      if (d.use_mean_normalization) {
        const float n = pixel_counts ? (float)ps.k : n_all;
        dUx -= sum_x * ps.sd / n;
        dUy -= sum_y * ps.sd / n;
        D -= ps.sd * ps.sd / n;
      }
    }
    *cx -= invH11 * dUx + invH12 * dUy;
    *cy -= invH12 * dUx + invH22 * dUy;
    if (D >= prev) break;
    prev = D;
  }
  return prev;
}

// The level's images a patch reads, as raw rows.
struct PatchImages {
  const uchar* I0;
  size_t s0;
  const uchar* I1;
  size_t s1;
  const short* Ix;
  const short* Iy;
  size_t sd;
  const uchar* m0;
  size_t sm0;
  const uchar* m1;
  size_t sm1;
};

// The views a patch search reads; the masks are left null when `masks` is false.
inline PatchImages MakePatchImages(const cv::Mat& I0, const cv::Mat& I1, const cv::Mat& I0x,
                                   const cv::Mat& I0y, const cv::Mat* mask0,
                                   const cv::Mat* mask1, bool masks) {
  PatchImages im;
  im.I0 = I0.ptr<uchar>();
  im.s0 = I0.step1();
  im.I1 = I1.ptr<uchar>();
  im.s1 = I1.step1();
  im.Ix = I0x.ptr<short>();
  im.Iy = I0y.ptr<short>();
  im.sd = I0x.step1();
  im.m0 = masks ? mask0->ptr<uchar>() : nullptr;
  im.sm0 = masks ? mask0->step1() : 0;
  im.m1 = masks ? mask1->ptr<uchar>() : nullptr;
  im.sm1 = masks ? mask1->step1() : 0;
  return im;
}

#if CV_SSE2
// Eight bytes to two times four floats.
inline void LoadRow8(const uchar* p, __m128& lo, __m128& hi) {
  const __m128i z = _mm_setzero_si128();
  const __m128i x = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), z);
  lo = _mm_cvtepi32_ps(_mm_unpacklo_epi16(x, z));
  hi = _mm_cvtepi32_ps(_mm_unpackhi_epi16(x, z));
}

// Eight signed 16-bit values to two times four floats.
inline void LoadRow8(const short* p, __m128& lo, __m128& hi) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  lo = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16));
  hi = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16));
}

inline float HSum(__m128 v) {
  __m128 s = _mm_add_ps(v, _mm_movehl_ps(v, v));
  s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
  return _mm_cvtss_f32(s);
}

// Patch size 8 without per-pixel masks: four lanes, two halves per row; each second-image row
// is converted once and reused as the lower row of the next.
template <bool kGrad>
PatchSums Sums8(const PatchImages& im, int i, int j, const Sample& s) {
  const __m128 w00 = _mm_set1_ps(s.w00), w01 = _mm_set1_ps(s.w01), w10 = _mm_set1_ps(s.w10),
               w11 = _mm_set1_ps(s.w11);
  __m128 ad = _mm_setzero_ps(), ad2 = _mm_setzero_ps(), ax = _mm_setzero_ps(),
         ay = _mm_setzero_ps();
  const uchar* row = im.I1 + s.y0 * im.s1 + s.x0;
  __m128 a0l, a0h, a1l, a1h;
  LoadRow8(row, a0l, a0h);
  LoadRow8(row + 1, a1l, a1h);
  for (int r = 0; r < 8; ++r) {
    row += im.s1;
    __m128 b0l, b0h, b1l, b1h, il, ih;
    LoadRow8(row, b0l, b0h);
    LoadRow8(row + 1, b1l, b1h);
    LoadRow8(im.I0 + (i + r) * im.s0 + j, il, ih);
    const __m128 dl = _mm_sub_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(w00, a0l), _mm_mul_ps(w01, a1l)),
                   _mm_add_ps(_mm_mul_ps(w10, b0l), _mm_mul_ps(w11, b1l))),
        il);
    const __m128 dh = _mm_sub_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(w00, a0h), _mm_mul_ps(w01, a1h)),
                   _mm_add_ps(_mm_mul_ps(w10, b0h), _mm_mul_ps(w11, b1h))),
        ih);
    ad = _mm_add_ps(ad, _mm_add_ps(dl, dh));
    ad2 = _mm_add_ps(ad2, _mm_add_ps(_mm_mul_ps(dl, dl), _mm_mul_ps(dh, dh)));
    if (kGrad) {
      const size_t o = (i + r) * im.sd + j;
      __m128 xl, xh, yl, yh;
      LoadRow8(im.Ix + o, xl, xh);
      LoadRow8(im.Iy + o, yl, yh);
      ax = _mm_add_ps(ax, _mm_add_ps(_mm_mul_ps(xl, dl), _mm_mul_ps(xh, dh)));
      ay = _mm_add_ps(ay, _mm_add_ps(_mm_mul_ps(yl, dl), _mm_mul_ps(yh, dh)));
    }
    a0l = b0l;
    a0h = b0h;
    a1l = b1l;
    a1h = b1h;
  }
  PatchSums out;
  out.sd = HSum(ad);
  out.sd2 = HSum(ad2);
  if (kGrad) {
    out.sxd = HSum(ax);
    out.syd = HSum(ay);
  }
  out.k = 64;
  return out;
}

// The first image and its derivatives under one 8 x 8 patch, as floats: the part of the sums
// that stays the same for every candidate and descent step of the patch.
struct Template8 {
  alignas(16) float i0[64];
  alignas(16) float ix[64];
  alignas(16) float iy[64];
};

inline void LoadTemplate8(const PatchImages& im, int i, int j, Template8* t) {
  for (int r = 0; r < 8; ++r) {
    __m128 lo, hi;
    LoadRow8(im.I0 + (i + r) * im.s0 + j, lo, hi);
    _mm_store_ps(t->i0 + 8 * r, lo);
    _mm_store_ps(t->i0 + 8 * r + 4, hi);
    const size_t o = (i + r) * im.sd + j;
    LoadRow8(im.Ix + o, lo, hi);
    _mm_store_ps(t->ix + 8 * r, lo);
    _mm_store_ps(t->ix + 8 * r + 4, hi);
    LoadRow8(im.Iy + o, lo, hi);
    _mm_store_ps(t->iy + 8 * r, lo);
    _mm_store_ps(t->iy + 8 * r + 4, hi);
  }
}

#if defined(__GNUC__) || defined(__clang__)
#define LUMO_DIS_AVX2 1
// Eight bytes to eight floats.
__attribute__((target("avx2"))) inline __m256 LoadRow8Avx2(const uchar* p) {
  const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(x));
}

// The two halves of a row added lane by lane, as the four-lane form adds its two halves.
__attribute__((target("avx2"))) inline __m128 FoldHalves(__m256 v) {
  return _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
}

// Sums8 over a template, a whole patch row per operation. Every lane does what the four-lane
// form does for its pixel (no fused multiply-add: AVX2 alone is enabled), and the halves are
// folded into the same four accumulators, so the bits are the same.
template <bool kGrad>
__attribute__((target("avx2"))) PatchSums Sums8Avx2(const Template8& t, const PatchImages& im,
                                                    const Sample& s) {
  const __m256 w00 = _mm256_set1_ps(s.w00), w01 = _mm256_set1_ps(s.w01),
               w10 = _mm256_set1_ps(s.w10), w11 = _mm256_set1_ps(s.w11);
  __m128 ad = _mm_setzero_ps(), ad2 = _mm_setzero_ps(), ax = _mm_setzero_ps(),
         ay = _mm_setzero_ps();
  const uchar* row = im.I1 + s.y0 * im.s1 + s.x0;
  __m256 a0 = LoadRow8Avx2(row), a1 = LoadRow8Avx2(row + 1);
  for (int r = 0; r < 8; ++r) {
    row += im.s1;
    const __m256 b0 = LoadRow8Avx2(row), b1 = LoadRow8Avx2(row + 1);
    const __m256 d = _mm256_sub_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(w00, a0), _mm256_mul_ps(w01, a1)),
                      _mm256_add_ps(_mm256_mul_ps(w10, b0), _mm256_mul_ps(w11, b1))),
        _mm256_loadu_ps(t.i0 + 8 * r));
    ad = _mm_add_ps(ad, FoldHalves(d));
    ad2 = _mm_add_ps(ad2, FoldHalves(_mm256_mul_ps(d, d)));
    if (kGrad) {
      ax = _mm_add_ps(ax, FoldHalves(_mm256_mul_ps(_mm256_loadu_ps(t.ix + 8 * r), d)));
      ay = _mm_add_ps(ay, FoldHalves(_mm256_mul_ps(_mm256_loadu_ps(t.iy + 8 * r), d)));
    }
    a0 = b0;
    a1 = b1;
  }
  PatchSums out;
  out.sd = HSum(ad);
  out.sd2 = HSum(ad2);
  if (kGrad) {
    out.sxd = HSum(ax);
    out.syd = HSum(ay);
  }
  out.k = 64;
  return out;
}
#endif

// Sums8 over a template: the same operations in the same order, so the same bits.
template <bool kGrad>
PatchSums Sums8(const Template8& t, const PatchImages& im, const Sample& s) {
  const __m128 w00 = _mm_set1_ps(s.w00), w01 = _mm_set1_ps(s.w01), w10 = _mm_set1_ps(s.w10),
               w11 = _mm_set1_ps(s.w11);
  __m128 ad = _mm_setzero_ps(), ad2 = _mm_setzero_ps(), ax = _mm_setzero_ps(),
         ay = _mm_setzero_ps();
  const uchar* row = im.I1 + s.y0 * im.s1 + s.x0;
  __m128 a0l, a0h, a1l, a1h;
  LoadRow8(row, a0l, a0h);
  LoadRow8(row + 1, a1l, a1h);
  for (int r = 0; r < 8; ++r) {
    row += im.s1;
    __m128 b0l, b0h, b1l, b1h;
    LoadRow8(row, b0l, b0h);
    LoadRow8(row + 1, b1l, b1h);
    const __m128 dl = _mm_sub_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(w00, a0l), _mm_mul_ps(w01, a1l)),
                   _mm_add_ps(_mm_mul_ps(w10, b0l), _mm_mul_ps(w11, b1l))),
        _mm_load_ps(t.i0 + 8 * r));
    const __m128 dh = _mm_sub_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(w00, a0h), _mm_mul_ps(w01, a1h)),
                   _mm_add_ps(_mm_mul_ps(w10, b0h), _mm_mul_ps(w11, b1h))),
        _mm_load_ps(t.i0 + 8 * r + 4));
    ad = _mm_add_ps(ad, _mm_add_ps(dl, dh));
    ad2 = _mm_add_ps(ad2, _mm_add_ps(_mm_mul_ps(dl, dl), _mm_mul_ps(dh, dh)));
    if (kGrad) {
      ax = _mm_add_ps(ax, _mm_add_ps(_mm_mul_ps(_mm_load_ps(t.ix + 8 * r), dl),
                                     _mm_mul_ps(_mm_load_ps(t.ix + 8 * r + 4), dh)));
      ay = _mm_add_ps(ay, _mm_add_ps(_mm_mul_ps(_mm_load_ps(t.iy + 8 * r), dl),
                                     _mm_mul_ps(_mm_load_ps(t.iy + 8 * r + 4), dh)));
    }
    a0l = b0l;
    a0h = b0h;
    a1l = b1l;
    a1h = b1h;
  }
  PatchSums out;
  out.sd = HSum(ad);
  out.sd2 = HSum(ad2);
  if (kGrad) {
    out.sxd = HSum(ax);
    out.syd = HSum(ay);
  }
  out.k = 64;
  return out;
}
#endif

template <bool kGrad, bool kPixelMask>
PatchSums SumsAny(const PatchImages& im, int p, int i, int j, const Sample& s) {
  PatchSums out;
  for (int r = 0; r < p; ++r) {
    const uchar* a = im.I1 + (s.y0 + r) * im.s1 + s.x0;
    const uchar* b = a + im.s1;
    const uchar* i0 = im.I0 + (i + r) * im.s0 + j;
    const short* ix = im.Ix + (i + r) * im.sd + j;
    const short* iy = im.Iy + (i + r) * im.sd + j;
    for (int c = 0; c < p; ++c) {
      if (kPixelMask && (!im.m0[(i + r) * im.sm0 + j + c] ||
                         !im.m1[(s.y0 + r) * im.sm1 + s.x0 + c]))
        continue;
      const float d = s.w00 * a[c] + s.w01 * a[c + 1] + s.w10 * b[c] + s.w11 * b[c + 1] - i0[c];
      out.sd += d;
      out.sd2 += d * d;
      if (kGrad) {
        out.sxd += ix[c] * d;
        out.syd += iy[c] * d;
      }
      ++out.k;
    }
  }
  if (!kPixelMask) out.k = p * p;
  return out;
}


}  // namespace dis_detail
}  // namespace flow
}  // namespace lumo
