#include "HDR/single_image_hdr_cpu.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <opencv2/imgproc.hpp>

#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"

namespace lumo {

namespace {

// Full-size loops run over row bands; every row is written by one body only.
constexpr int kRowGrain = 16;

}  // namespace

singleImageHdrCpu::singleImageHdrCpu(singleImageHdr::AlgVer version) : version_(version) {}
singleImageHdrCpu::~singleImageHdrCpu() = default;

aError singleImageHdrCpu::init(int width, int height) {
  if (width <= 0 || height <= 0) return aError(kErrInvalidParam, "", "lumo");
  frameWidth_ = width;
  frameHeight_ = height;
  const cv::Size work = workingSize(width, height);
  singleImageHdrBase::init(work.width, work.height);
  reflectance_.create(height, width, CV_32FC3);
  if (version_ == singleImageHdr::V2) initV2Maps();
  return aError();
}

aError singleImageHdrCpu::hdrImage(const cv::Mat& in, cv::Mat& out) {
  return version_ == singleImageHdr::V1 ? hdrImageV1(in, out) : hdrImageV2(in, out);
}

aError singleImageHdrCpu::hdrVideoFrame(const cv::Mat& in, cv::Mat& out) {
  return hdrImage(in, out);
}

aError singleImageHdrCpu::hdrImageV1(const cv::Mat& in, cv::Mat& out) {
  if (isEmptyInput(in)) return aError(kErrEof, "", "lumo");
  cpuStep(in, colour_);
  calReflect(colour_, images_[0], reflectance_);
  out.create(colour_.size(), colour_.type());
  calEnhance(colour_, reflectance_, fused_, out);
  convertOutput(out);
  return aError();
}

namespace {

#if defined(__SSE2__)
// Four bytes to four floats.
inline __m128 Bytes4(const uchar* p) {
  int v;
  std::memcpy(&v, p, sizeof(v));
  const __m128i zero = _mm_setzero_si128();
  const __m128i w = _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero);
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(w, zero));
}

// Twelve bytes (three BGR pixels' worth of four pixels) into f[0..2], read without going past.
inline void Bytes12(const uchar* p, __m128 f[3]) {
  int v;
  std::memcpy(&v, p + 8, sizeof(v));
  const __m128i bytes = _mm_unpacklo_epi64(
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_cvtsi32_si128(v));
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_unpacklo_epi8(bytes, zero);
  const __m128i hi = _mm_unpackhi_epi8(bytes, zero);
  f[0] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero));
  f[1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero));
  f[2] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero));
}

// Per-pixel values (p0..p3) spread over four interleaved BGR pixels.
inline void Spread3(__m128 p, __m128 out[3]) {
  out[0] = _mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 0, 0, 0));
  out[1] = _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 2, 1, 1));
  out[2] = _mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 3, 2));
}

inline __m128 Lane(__m128 p, int i) {
  switch (i) {
    case 0: return _mm_shuffle_ps(p, p, _MM_SHUFFLE(0, 0, 0, 0));
    case 1: return _mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 1, 1, 1));
    case 2: return _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 2, 2, 2));
    default: return _mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 3, 3));
  }
}

// The low byte of each of sixteen ints, as the scalar int-to-uchar cast keeps it.
inline __m128i LowBytes(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i m = _mm_set1_epi32(0xFF);
  return _mm_packus_epi16(_mm_packs_epi32(_mm_and_si128(a, m), _mm_and_si128(b, m)),
                          _mm_packs_epi32(_mm_and_si128(c, m), _mm_and_si128(d, m)));
}

inline void Store12(uchar* p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  const int last = _mm_cvtsi128_si32(_mm_srli_si128(v, 8));
  std::memcpy(p + 8, &last, sizeof(last));
}

// Where the four-pixel steps stop: BGR steps touch exactly their pixels; BGRA steps read or
// write one float of the pixel after them, so one pixel is left for the scalar tail.
template <int CN>
constexpr int VectorEnd(int cols) {
  return CN == 3 ? cols - 3 : cols - 4;
}
#endif

template <int CN>
void ReflectRows(const cv::Mat& colour, const cv::Mat& G, cv::Mat& reflectance, int begin,
                 int end) {
  const int cols = colour.cols;
  for (int y = begin; y < end; ++y) {
    const uchar* c = colour.ptr<uchar>(y);
    const uchar* g = G.ptr<uchar>(y);
    float* r = reflectance.ptr<float>(y);
    int x = 0;
#if defined(__SSE2__)
    const __m128 one = _mm_set1_ps(1.0f);
    for (const int stop = VectorEnd<CN>(cols); x < stop; x += 4) {
      const __m128 d = _mm_add_ps(Bytes4(g + x), one);
      if (CN == 3) {
        __m128 v[3], dd[3];
        Bytes12(c + 3 * x, v);
        Spread3(d, dd);
        for (int k = 0; k < 3; ++k) _mm_storeu_ps(r + 3 * x + 4 * k, _mm_div_ps(v[k], dd[k]));
      } else {
        // In order, so each store's fourth lane is overwritten by the next pixel.
        for (int i = 0; i < 4; ++i)
          _mm_storeu_ps(r + 3 * (x + i), _mm_div_ps(Bytes4(c + 4 * (x + i)), Lane(d, i)));
      }
    }
#endif
    for (; x < cols; ++x) {
      const float d = static_cast<float>(g[x]) + 1.0f;
      r[3 * x] = c[CN * x] / d;
      r[3 * x + 1] = c[CN * x + 1] / d;
      r[3 * x + 2] = c[CN * x + 2] / d;
    }
  }
}

template <int CN>
void EnhanceRows(const cv::Mat& colour, const cv::Mat& reflectance, const cv::Mat& F, float s,
                 cv::Mat& out, int begin, int end) {
  const int cols = colour.cols;
  for (int y = begin; y < end; ++y) {
    const uchar* c = colour.ptr<uchar>(y);
    const float* r = reflectance.ptr<float>(y);
    const float* f = F.ptr<float>(y);
    uchar* o = out.ptr<uchar>(y);
    int x = 0;
#if defined(__SSE2__)
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 zero = _mm_setzero_ps();
    const __m128 top = _mm_set1_ps(255.0f);
    const __m128 sv = _mm_set1_ps(s);
    const __m128 rest = _mm_set1_ps(1.0f - s);
    const bool plain = s == 1.0f;
    for (const int stop = VectorEnd<CN>(cols); x < stop; x += 4) {
      const __m128 e = _mm_add_ps(_mm_loadu_ps(f + x), one);
      __m128i q[4];
      if (CN == 3) {
        __m128 ee[3], cf[3];
        Spread3(e, ee);
        if (!plain) Bytes12(c + 3 * x, cf);
        for (int k = 0; k < 3; ++k) {
          const __m128 t =
              _mm_min_ps(_mm_max_ps(_mm_mul_ps(ee[k], _mm_loadu_ps(r + 3 * x + 4 * k)), zero), top);
          q[k] = _mm_cvttps_epi32(t);
          if (!plain) {
            const __m128 v = _mm_cvtepi32_ps(q[k]);
            q[k] = _mm_cvttps_epi32(_mm_min_ps(
                _mm_max_ps(_mm_add_ps(_mm_mul_ps(sv, v), _mm_mul_ps(rest, cf[k])), zero), top));
          }
        }
        q[3] = _mm_setzero_si128();
        Store12(o + 3 * x, LowBytes(q[0], q[1], q[2], q[3]));
      } else {
        for (int i = 0; i < 4; ++i) {
          const __m128 t = _mm_min_ps(
              _mm_max_ps(_mm_mul_ps(Lane(e, i), _mm_loadu_ps(r + 3 * (x + i))), zero), top);
          q[i] = _mm_cvttps_epi32(t);
          if (!plain) {
            const __m128 v = _mm_cvtepi32_ps(q[i]);
            q[i] = _mm_cvttps_epi32(_mm_min_ps(
                _mm_max_ps(_mm_add_ps(_mm_mul_ps(sv, v), _mm_mul_ps(rest, Bytes4(c + 4 * (x + i)))),
                           zero),
                top));
          }
        }
        const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
        const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 4 * x));
        const __m128i bgr = _mm_andnot_si128(alpha, LowBytes(q[0], q[1], q[2], q[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 4 * x),
                         _mm_or_si128(bgr, _mm_and_si128(alpha, src)));
      }
    }
#endif
    if (s == 1.0f) {  // the default: the transfer alone
      for (; x < cols; ++x) {
        const float e = f[x] + 1.0f;
        for (int k = 0; k < 3; ++k) {
          const float t = std::min(std::max(e * r[3 * x + k], 0.0f), 255.0f);
          o[CN * x + k] = static_cast<uchar>(static_cast<int>(t));
        }
        if (CN == 4) o[CN * x + 3] = c[CN * x + 3];
      }
      continue;
    }
    for (; x < cols; ++x) {
      const float e = f[x] + 1.0f;
      for (int k = 0; k < 3; ++k) {
        // trunc, then clamp to 0..255: the same as clamping first and dropping the fraction.
        const float t = std::min(std::max(e * r[3 * x + k], 0.0f), 255.0f);
        const float v = static_cast<float>(static_cast<int>(t));
        // A strength outside [0, 1] extrapolates past the byte range: saturate, never wrap.
        const float mixed = s * v + (1.0f - s) * static_cast<float>(c[CN * x + k]);
        o[CN * x + k] = static_cast<uchar>(static_cast<int>(std::min(std::max(mixed, 0.0f), 255.0f)));
      }
      if (CN == 4) o[CN * x + 3] = c[CN * x + 3];
    }
  }
}

}  // namespace

void singleImageHdrCpu::calReflect(const cv::Mat& colour, const cv::Mat& I1,
                                   cv::Mat& reflectance) {
  cv::Mat G;
  cv::resize(I1, G, colour.size(), 0, 0, cv::INTER_LINEAR);
  reflectance.create(colour.size(), CV_32FC3);
  const bool four = colour.channels() == 4;
  kerfa::ParallelRows(0, colour.rows, kRowGrain, [&](int begin, int end) {
    if (four) {
      ReflectRows<4>(colour, G, reflectance, begin, end);
    } else {
      ReflectRows<3>(colour, G, reflectance, begin, end);
    }
  });
}

void singleImageHdrCpu::calEnhance(const cv::Mat& colour, const cv::Mat& reflectance,
                                   const cv::Mat& fused, cv::Mat& out) {
  cv::Mat& F = enlargedFused_;
  cv::resize(fused, F, reflectance.size(), 0, 0, cv::INTER_LINEAR);
  const bool four = colour.channels() == 4;
  const float s = strength_;
  kerfa::ParallelRows(0, colour.rows, kRowGrain, [&](int begin, int end) {
    if (four) {
      EnhanceRows<4>(colour, reflectance, F, s, out, begin, end);
    } else {
      EnhanceRows<3>(colour, reflectance, F, s, out, begin, end);
    }
  });
}

void singleImageHdrCpu::shadowClamp(const cv::Mat& I1, cv::Mat& fused) {
  for (int y = 0; y < I1.rows; ++y) {
    const uchar* i1 = I1.ptr<uchar>(y);
    float* F = fused.ptr<float>(y);
    for (int x = 0; x < I1.cols; ++x) {
      if (i1[x] > 63) continue;
      const float f = i1[x];
      const float xx = f / 64.0f;
      const float upper = std::trunc((2.0f * xx * xx + 1.0f - xx * xx) * f);
      F[x] = std::max(f, std::min(upper, std::trunc(F[x])));
    }
  }
}

aError singleImageHdrCpu::hdrImageV2(const cv::Mat& in, cv::Mat& out) {
  if (isEmptyInput(in)) {
    LLOG(I) << "input empty";
    return aError(kErrEof, "", "lumo");
  }
  convertInput(in, images_[0], colour_);
  applyV2Curve(images_[0], images_[1]);
  makeI3(images_[0], images_[2]);
  calWeights(images_, weights_);
  fuse();
  shadowClamp(images_[0], fused_);
  out.create(colour_.size(), colour_.type());
  CalcHdrImage(colour_, images_[0], fused_, out);
  convertOutput(out);
  return aError();
}

namespace {

template <int CN>
void HdrRows(const cv::Mat& colour, const cv::Mat& G, const cv::Mat& F, const cv::Mat& S,
             cv::Mat& out, int begin, int end) {
  const int cols = colour.cols;
  for (int y = begin; y < end; ++y) {
    const uchar* c = colour.ptr<uchar>(y);
    const uchar* g = G.ptr<uchar>(y);
    const float* fr = F.ptr<float>(y);
    uchar* o = out.ptr<uchar>(y);
    int x = 0;
#if defined(__SSE2__)
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 top = _mm_set1_ps(255.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 zero = _mm_setzero_ps();
    const __m128i topI = _mm_set1_epi32(255);
    // Every pixel reads (and a BGR pixel writes) its four bytes: the pixel after the last one
    // is always in the row.
    for (const int stop = cols - 4; x < stop; x += 4, c += 4 * CN, o += 4 * CN) {
      const __m128 f = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_loadu_ps(fr + x)));
      __m128 w = _mm_div_ps(_mm_add_ps(f, one), _mm_add_ps(Bytes4(g + x), one));
      const __m128 gain = _mm_cmpgt_ps(w, one);
      const int gainLanes = _mm_movemask_ps(gain);
      if (gainLanes) {
        alignas(16) float ws[4];
        _mm_store_ps(ws, w);
        for (int i = 0; i < 4; ++i) {
          if (!(gainLanes & (1 << i))) continue;
          const uchar* p = c + CN * i;
          const int m = (p[0] + p[1] + p[2]) / 3;
          const float sat = std::min(S.ptr<float>(p[0])[m],
                                     std::min(S.ptr<float>(p[1])[m], S.ptr<float>(p[2])[m]));
          ws[i] = 1.0f + sat * (ws[i] - 1.0f);
        }
        w = _mm_load_ps(ws);
      }
      const __m128 bright = _mm_andnot_ps(gain, _mm_cmpge_ps(f, _mm_set1_ps(231.0f)));
      if (_mm_movemask_ps(bright)) {
        const __m128 d0 = _mm_div_ps(_mm_sub_ps(top, f), _mm_set1_ps(25.0f));
        const __m128 d = _mm_mul_ps(d0, d0);
        const __m128 roll = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(w, d), one), d);
        w = _mm_or_ps(_mm_and_ps(bright, roll), _mm_andnot_ps(bright, w));
      }
      __m128 b = Bytes4(c), gr = Bytes4(c + CN), r = Bytes4(c + 2 * CN), a = Bytes4(c + 3 * CN);
      _MM_TRANSPOSE4_PS(b, gr, r, a);  // now one channel of the four pixels each
      __m128 v0 = _mm_mul_ps(b, w), v1 = _mm_mul_ps(gr, w), v2 = _mm_mul_ps(r, w);
      const __m128 largest = _mm_max_ps(v0, _mm_max_ps(v1, v2));
      const __m128 over = _mm_cmpgt_ps(largest, top);
      if (_mm_movemask_ps(over)) {
        const __m128 scale = _mm_div_ps(top, largest);
        v0 = _mm_or_ps(_mm_and_ps(over, _mm_mul_ps(v0, scale)), _mm_andnot_ps(over, v0));
        v1 = _mm_or_ps(_mm_and_ps(over, _mm_mul_ps(v1, scale)), _mm_andnot_ps(over, v1));
        v2 = _mm_or_ps(_mm_and_ps(over, _mm_mul_ps(v2, scale)), _mm_andnot_ps(over, v2));
      }
      __m128i q[4];
      const __m128 vs[3] = {v0, v1, v2};
      for (int k = 0; k < 3; ++k) {
        const __m128i t = _mm_cvttps_epi32(_mm_max_ps(_mm_add_ps(vs[k], half), zero));
        const __m128i big = _mm_cmpgt_epi32(t, topI);
        q[k] = _mm_or_si128(_mm_and_si128(big, topI), _mm_andnot_si128(big, t));
      }
      q[3] = _mm_cvttps_epi32(a);
      __m128 p0 = _mm_castsi128_ps(q[0]), p1 = _mm_castsi128_ps(q[1]),
             p2 = _mm_castsi128_ps(q[2]), p3 = _mm_castsi128_ps(q[3]);
      _MM_TRANSPOSE4_PS(p0, p1, p2, p3);  // back to one pixel each
      const __m128i bytes = LowBytes(_mm_castps_si128(p0), _mm_castps_si128(p1),
                                     _mm_castps_si128(p2), _mm_castps_si128(p3));
      if (CN == 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), bytes);
      } else {
        // In order, so each pixel's fourth byte is overwritten by the next pixel.
        alignas(16) uchar px[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(px), bytes);
        for (int i = 0; i < 4; ++i) std::memcpy(o + 3 * i, px + 4 * i, 4);
      }
    }
#endif
    for (; x < cols; ++x, c += CN, o += CN) {
      const float f = std::trunc(fr[x]);
      float w = (f + 1.0f) / (static_cast<float>(g[x]) + 1.0f);
      if (w > 1.0f) {
        // The weakest channel decides, so saturated colours are not pushed out of gamut.
        const int m = (c[0] + c[1] + c[2]) / 3;
        const float s = std::min(S.ptr<float>(c[0])[m],
                                 std::min(S.ptr<float>(c[1])[m], S.ptr<float>(c[2])[m]));
        w = 1.0f + s * (w - 1.0f);
      } else if (f >= 231.0f) {
        const float d0 = (255.0f - f) / 25.0f;
        const float d = d0 * d0;
        w = w * d + 1.0f - d;
      }
      float v0 = c[0] * w, v1 = c[1] * w, v2 = c[2] * w;
      const float largest = std::max(v0, std::max(v1, v2));
      if (largest > 255.0f) {
        const float scale = 255.0f / largest;
        v0 *= scale;
        v1 *= scale;
        v2 *= scale;
      }
      // A fused level below −1 gives a negative gain: such pixels go black, never wrap.
      o[0] = static_cast<uchar>(std::clamp(static_cast<int>(v0 + 0.5f), 0, 255));
      o[1] = static_cast<uchar>(std::clamp(static_cast<int>(v1 + 0.5f), 0, 255));
      o[2] = static_cast<uchar>(std::clamp(static_cast<int>(v2 + 0.5f), 0, 255));
      if (CN == 4) o[3] = c[3];
    }
  }
}

}  // namespace

void singleImageHdrCpu::CalcHdrImage(const cv::Mat& colour, const cv::Mat& I1,
                                     const cv::Mat& fused, cv::Mat& out) {
  cv::Mat& G = enlargedGrey_;
  cv::Mat& F = enlargedFused_;
  cv::resize(I1, G, colour.size(), 0, 0, cv::INTER_LINEAR);
  cv::resize(fused, F, colour.size(), 0, 0, cv::INTER_LINEAR);
  const bool four = colour.channels() == 4;
  kerfa::ParallelRows(0, colour.rows, kRowGrain, [&](int begin, int end) {
    if (four) {
      HdrRows<4>(colour, G, F, saturation_, out, begin, end);
    } else {
      HdrRows<3>(colour, G, F, saturation_, out, begin, end);
    }
  });
}

}  // namespace lumo
