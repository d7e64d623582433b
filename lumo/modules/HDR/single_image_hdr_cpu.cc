/*
 * Runs both algorithm versions on the CPU and carries the fused grey level back to the full-size
 * colour frame. fused_ is made at the working size, enlarged together with the grey I1, and the
 * colour channels are scaled by about (fused + 1) / (grey + 1). Version 1 does this in transfer,
 * and calReflect with calEnhance is the same arithmetic in two steps; version 2 uses calcHdrImage,
 * which also tempers the gain by saturation and brightness. The row functions use vector steps
 * where available and finish each row pixel by pixel. init must come before any frame.
 */
#include "HDR/single_image_hdr_cpu.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
// Marks builds that contain the AVX2 functions. These carry their own target attribute, so the
// rest of the code keeps the baseline instruction set, and a run-time check decides whether they
// are called.
#define SIHDR_AVX2 1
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

// Keeps the frame size for the caller's size check and hands the base class the working size.
// saturation_ is filled only for version 2, and the scalar loop of HdrRows reads it, so
// CalcHdrImage needs an object initialised as V2.
aError singleImageHdrCpu::init(int width, int height) {
  if (width <= 0 || height <= 0) return aError(kErrInvalidParam, "", "lumo");
  frameWidth_ = width;
  frameHeight_ = height;
  const cv::Size work = workingSize(width, height);
  // The qualified name calls the base body directly; an unqualified call would come back to this
  // override.
  singleImageHdrBase::init(work.width, work.height);
  if (version_ == singleImageHdr::V2) initV2Maps();
  return aError();
}

aError singleImageHdrCpu::hdrImage(const cv::Mat& in, cv::Mat& out) {
  return version_ == singleImageHdr::V1 ? hdrImageV1(in, out) : hdrImageV2(in, out);
}

aError singleImageHdrCpu::hdrVideoFrame(const cv::Mat& in, cv::Mat& out) {
  return hdrImage(in, out);
}

// Makes I1 first, then runs steps on this thread while a task converts the colour frame and
// enlarges I1. Both sides read images_[0], so steps must not write it, nor touch colour_ or
// enlargedGrey_. True means that I1, colour_ and enlargedGrey_ are ready for this frame; false
// means nothing was done and the caller must convert the input itself.
bool singleImageHdrCpu::inputAlongside(const cv::Mat& in, const std::function<void()>& steps) {
  // The shortcut takes grey straight from BGR. Other formats go through convertInput, and the skin
  // map needs the shrunken colour frame that only convertInput makes.
  if (pixelFormat_ != BGR24 || skinProtection_) return false;
  // BGR and BGRA frames give the same grey.
  cv::Mat grey;
  cv::cvtColor(in, grey, cv::COLOR_BGR2GRAY);
  cv::resize(grey, images_[0], images_[0].size(), 0, 0, cv::INTER_AREA);
  runPair(
      [&] {
        cv::cvtColor(in, colour_, cv::COLOR_BGR2BGRA);
        cv::resize(images_[0], enlargedGrey_, in.size(), 0, 0, cv::INTER_LINEAR);
      },
      steps);
  return true;
}

aError singleImageHdrCpu::hdrImageV1(const cv::Mat& in, cv::Mat& out) {
  if (isEmptyInput(in)) return aError(kErrEof, "", "lumo");
  // cpuStep on an empty frame takes the I1 in place.
  const bool alongside = inputAlongside(in, [&] { cpuStep(cv::Mat(), colour_); });
  // The sequential route: cpuStep converts the frame itself, and transfer then has to enlarge the
  // grey image.
  if (!alongside) cpuStep(in, colour_);
  transfer(colour_, images_[0], fused_, out, alongside);
  // transfer writes BGR or BGRA directly, so only I420 is left to convert.
  if (pixelFormat_ == YUV420) convertOutput(out);
  return aError();
}

namespace {

#if defined(__SSE2__)
// Four bytes to four floats.
inline __m128 Bytes4(const uchar* p) {
  // memcpy reads four bytes from any alignment; interleaving with zeros twice then widens each to
  // an int.
  int v;
  std::memcpy(&v, p, sizeof(v));
  const __m128i zero = _mm_setzero_si128();
  const __m128i w = _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero);
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(w, zero));
}

// Twelve bytes (three BGR pixels' worth of four pixels) into f[0..2], read without going past.
inline void Bytes12(const uchar* p, __m128 f[3]) {
  int v;
  // Eight bytes and then four, so the read ends exactly at the fourth BGR pixel.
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
  // The lanes, low to high, become p0 p0 p0 p1, then p1 p1 p2 p2, then p2 p3 p3 p3, matching
  // twelve bytes that run b g r b, g r b g, r b g r. _MM_SHUFFLE names the highest lane first.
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
  // The packs saturate, so the mask has to come first: 300 would otherwise become 255 where the
  // scalar cast gives 44. Masked values fit in 0..255 and pass through both packs unchanged.
  const __m128i m = _mm_set1_epi32(0xFF);
  return _mm_packus_epi16(_mm_packs_epi32(_mm_and_si128(a, m), _mm_and_si128(b, m)),
                          _mm_packs_epi32(_mm_and_si128(c, m), _mm_and_si128(d, m)));
}

// Four BGRA pixels as twelve BGR bytes: every fourth byte dropped.
inline void StoreBgrOfBgra(uchar* p, __m128i bytes) {
  const unsigned long long lo = static_cast<unsigned long long>(_mm_cvtsi128_si64(bytes));
  const unsigned long long hi =
      static_cast<unsigned long long>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(bytes, bytes)));
  // a and b each hold two pixels squeezed into 48 bits. The first word takes all six bytes of a
  // and the first two of b, and the tail takes the other four of b, so exactly twelve bytes are
  // written.
  const unsigned long long a = (lo & 0xFFFFFFull) | ((lo >> 8) & 0xFFFFFF000000ull);
  const unsigned long long b = (hi & 0xFFFFFFull) | ((hi >> 8) & 0xFFFFFF000000ull);
  const unsigned long long word = a | (b << 48);
  const unsigned tail = static_cast<unsigned>(b >> 16);
  std::memcpy(p, &word, sizeof(word));
  std::memcpy(p + 8, &tail, sizeof(tail));
}

inline void Store12(uchar* p, __m128i v) {
  // Eight bytes, then four: a full 16-byte store would run past the fourth pixel.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  const int last = _mm_cvtsi128_si32(_mm_srli_si128(v, 8));
  std::memcpy(p + 8, &last, sizeof(last));
}

// Where the four-pixel steps stop: BGR steps touch exactly their pixels; BGRA steps read or
// write one float of the pixel after them, so one pixel is left for the scalar tail.
template <int CN>
constexpr int VectorEnd(int cols) {
  // With 8 columns the BGR steps start at 0 and 4 and cover the row; the BGRA steps start only at
  // 0 and leave four pixels to the scalar loop.
  return CN == 3 ? cols - 3 : cols - 4;
}
#endif

// Divides each colour channel by the enlarged grey plus 1, which keeps black pixels from dividing
// by zero: channel 50 over grey 99 gives 0.5. The result has three floats a pixel even for BGRA,
// so the input and output pointers advance at different rates.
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

// Multiplies the quotient from ReflectRows by the fused level plus 1, cuts it to a whole byte
// value and, unless s is 1, mixes it with the original channel. A quotient of 0.5 and a fused
// level of 149 give 75; at s = 0.5 with an original of 50 the mix is 62.5 and 62 is stored.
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
          // The fraction is dropped before the mix, as in the scalar loop; mixing the unrounded
          // value could give a different byte in the vector part of a row than in its tail.
          q[k] = _mm_cvttps_epi32(t);
          if (!plain) {
            const __m128 v = _mm_cvtepi32_ps(q[k]);
            q[k] = _mm_cvttps_epi32(_mm_min_ps(
                _mm_max_ps(_mm_add_ps(_mm_mul_ps(sv, v), _mm_mul_ps(rest, cf[k])), zero), top));
          }
        }
        q[3] = _mm_setzero_si128();
        // q[3] only fills the register; Store12 writes the first twelve bytes and drops it.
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
        // The fourth lane of each q[i] was computed from the next pixel's first quotient and is
        // not an alpha value. The mask removes it and puts the source alpha in its place.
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

// The version-1 transfer in one pass: calReflect's quotient and calEnhance's product per
// channel of a BGRA frame, written as BGRA (OCN 4, alpha kept) or straight as BGR (OCN 3).
#if defined(SIHDR_AVX2)
// Eight BGRA pixels stored as BGRA (OCN 4) or as 24 BGR bytes (OCN 3).
template <int OCN>
__attribute__((target("avx2"))) inline void StorePixels8(uchar* o, __m256i packed) {
  if (OCN == 4) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), packed);
    return;
  }
  // Each lane's four BGRA pixels packed to twelve BGR bytes.
  const __m128i squeeze = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m128i a = _mm_shuffle_epi8(_mm256_castsi256_si128(packed), squeeze);
  const __m128i b = _mm_shuffle_epi8(_mm256_extracti128_si256(packed, 1), squeeze);
  // Each half is stored as eight bytes and then four, so 24 bytes are written and no more. A
  // 16-byte store for the second half would run four bytes past the eighth pixel, which at the end
  // of a row can be memory of the next row, perhaps being written by another band.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o), a);
  const int at = _mm_cvtsi128_si32(_mm_srli_si128(a, 8));
  std::memcpy(o + 8, &at, sizeof(at));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 12), b);
  const int bt = _mm_cvtsi128_si32(_mm_srli_si128(b, 8));
  std::memcpy(o + 20, &bt, sizeof(bt));
}

// Channel k of eight BGRA pixels as floats.
__attribute__((target("avx2"))) inline __m256 Channel8(__m256i px, int k) {
  // Blue is the lowest byte of each little-endian pixel, so k = 0, 1, 2 select blue, green and
  // red.
  return _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, 8 * k), _mm256_set1_epi32(0xFF)));
}

// Eight bytes to eight floats.
__attribute__((target("avx2"))) inline __m256 Bytes8(const uchar* p) {
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// Eight pixels a step with the same operations as the four-pixel steps; returns the first
// pixel left.
template <int OCN>
__attribute__((target("avx2"))) int TransferRowAvx2(const uchar* c, const uchar* g, const float* f,
                                                    float s, uchar* o, int cols) {
  const bool plain = s == 1.0f;
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 zero = _mm256_setzero_ps();
  const __m256 top = _mm256_set1_ps(255.0f);
  const __m256 sv = _mm256_set1_ps(s);
  const __m256 rest = _mm256_set1_ps(1.0f - s);
  const __m256i low = _mm256_set1_epi32(0xFF);
  int x = 0;
  // Loads and stores touch exactly eight pixels here, so a step may end on the last column;
  // HdrRowAvx2 stops one pixel earlier.
  for (; x + 8 <= cols; x += 8) {
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 4 * x));
    const __m256 d = _mm256_add_ps(Bytes8(g + x), one);
    const __m256 e = _mm256_add_ps(_mm256_loadu_ps(f + x), one);
    __m256i packed = _mm256_andnot_si256(_mm256_set1_epi32(0x00FFFFFF), px);  // alpha kept
    for (int k = 0; k < 3; ++k) {
      const __m256 ch = Channel8(px, k);
      const __m256 t = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(e, _mm256_div_ps(ch, d)), zero), top);
      __m256i v = _mm256_cvttps_epi32(t);
      if (!plain) {
        const __m256 mixed =
            _mm256_add_ps(_mm256_mul_ps(sv, _mm256_cvtepi32_ps(v)), _mm256_mul_ps(rest, ch));
        v = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(mixed, zero), top));
      }
      // v is within 0..255, so shifting it puts the channel in its own byte without disturbing the
      // others already gathered. For BGR output StorePixels8 drops the alpha byte.
      packed = _mm256_or_si256(packed, _mm256_slli_epi32(_mm256_and_si256(v, low), 8 * k));
    }
    StorePixels8<OCN>(o + OCN * x, packed);
  }
  return x;
}
#endif

// The colour frame must be BGRA whatever OCN is, since every path steps it by four bytes. F and G
// must already have its size. For channel 50, grey 99 and fused level 149 the result is 150 * (50
// / 100) = 75.
template <int OCN>
void TransferRows(const cv::Mat& colour, const cv::Mat& G, const cv::Mat& F, float s, cv::Mat& out,
                  int begin, int end) {
  const int cols = colour.cols;
  const bool plain = s == 1.0f;
#if defined(SIHDR_AVX2)
  // Looked up once for each template instance; initialising a local static is thread-safe, so
  // bands may arrive here together.
  static const bool avx2 = __builtin_cpu_supports("avx2");
#endif
  for (int y = begin; y < end; ++y) {
    const uchar* c = colour.ptr<uchar>(y);
    const uchar* g = G.ptr<uchar>(y);
    const float* f = F.ptr<float>(y);
    uchar* o = out.ptr<uchar>(y);
    int x = 0;
#if defined(SIHDR_AVX2)
    if (avx2) x = TransferRowAvx2<OCN>(c, g, f, s, o, cols);
#endif
#if defined(__SSE2__)
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 zero = _mm_setzero_ps();
    const __m128 top = _mm_set1_ps(255.0f);
    const __m128 sv = _mm_set1_ps(s);
    const __m128 rest = _mm_set1_ps(1.0f - s);
    // Starts where the AVX2 steps stopped, taking at most one more group of four, or does nearly
    // the whole row when AVX2 is absent.
    for (; x + 4 <= cols; x += 4) {
      const __m128 d = _mm_add_ps(Bytes4(g + x), one);
      const __m128 e = _mm_add_ps(_mm_loadu_ps(f + x), one);
      __m128 ch[4] = {Bytes4(c + 4 * x), Bytes4(c + 4 * x + 4), Bytes4(c + 4 * x + 8),
                      Bytes4(c + 4 * x + 12)};
      _MM_TRANSPOSE4_PS(ch[0], ch[1], ch[2], ch[3]);  // one channel of the four pixels each
      __m128 q[4];
      for (int k = 0; k < 3; ++k) {
        const __m128 t = _mm_min_ps(_mm_max_ps(_mm_mul_ps(e, _mm_div_ps(ch[k], d)), zero), top);
        __m128i v = _mm_cvttps_epi32(t);
        if (!plain) {
          const __m128 mixed =
              _mm_add_ps(_mm_mul_ps(sv, _mm_cvtepi32_ps(v)), _mm_mul_ps(rest, ch[k]));
          v = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(mixed, zero), top));
        }
        q[k] = _mm_castsi128_ps(v);
      }
      // Alpha went through float only for the transpose; values 0..255 survive that exactly.
      q[3] = _mm_castsi128_ps(_mm_cvttps_epi32(ch[3]));
      _MM_TRANSPOSE4_PS(q[0], q[1], q[2], q[3]);  // back to one pixel each
      const __m128i bytes = LowBytes(_mm_castps_si128(q[0]), _mm_castps_si128(q[1]),
                                     _mm_castps_si128(q[2]), _mm_castps_si128(q[3]));
      if (OCN == 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 4 * x), bytes);
      } else {
        StoreBgrOfBgra(o + 3 * x, bytes);
      }
    }
#endif
    for (; x < cols; ++x) {
      const float d = static_cast<float>(g[x]) + 1.0f;
      const float e = f[x] + 1.0f;
      for (int k = 0; k < 3; ++k) {
        const float t = std::min(std::max(e * (c[4 * x + k] / d), 0.0f), 255.0f);
        float v = static_cast<float>(static_cast<int>(t));
        if (!plain) {
          const float mixed = s * v + (1.0f - s) * static_cast<float>(c[4 * x + k]);
          // Needed for strengths outside 0..1: at s = 1.5, a transferred value of 200 and an
          // original of 50 give 300 - 25 = 275, which must stop at 255 before the cast to a byte.
          v = std::min(std::max(mixed, 0.0f), 255.0f);
        }
        o[OCN * x + k] = static_cast<uchar>(static_cast<int>(v));
      }
      if (OCN == 4) o[4 * x + 3] = c[4 * x + 3];
    }
  }
}

}  // namespace

// First half of the version-1 transfer as a step of its own. It takes a BGR or BGRA frame and
// allocates the reflectance, which calEnhance then expects together with the same colour frame.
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

// Second half of the version-1 transfer. out is not allocated here, so it must come in with the
// size and channel count of colour. enlargedFused_ is overwritten, as it is by transfer and
// calcHdrImage.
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

// Enlarges both grey levels and applies them in one pass, without storing the quotient. colour
// must be BGRA, while the channels of out follow pixelFormat_. greyEnlarged says that
// inputAlongside already filled enlargedGrey_ for this frame; passing true without that would
// divide by whatever grey image the buffer held before.
void singleImageHdrCpu::transfer(const cv::Mat& colour, const cv::Mat& I1, const cv::Mat& fused,
                                 cv::Mat& out, bool greyEnlarged) {
  cv::Mat& G = enlargedGrey_;
  cv::Mat& F = enlargedFused_;
  if (!greyEnlarged) cv::resize(I1, G, colour.size(), 0, 0, cv::INTER_LINEAR);
  cv::resize(fused, F, colour.size(), 0, 0, cv::INTER_LINEAR);
  const bool bgr = pixelFormat_ == BGR24;
  out.create(colour.size(), bgr ? CV_8UC3 : CV_8UC4);
  const float s = strength_;
  kerfa::ParallelRows(0, colour.rows, kRowGrain, [&](int begin, int end) {
    if (bgr) {
      TransferRows<3>(colour, G, F, s, out, begin, end);
    } else {
      TransferRows<4>(colour, G, F, s, out, begin, end);
    }
  });
}

// Bounds the fused level where I1 is 63 or darker, in place. It may not fall below the pixel's own
// level nor rise above (1 + (f / 64)^2) times it: level 32 is kept within 32..40, level 63 within
// 63..124, and black stays black. Brighter pixels are left as they are. Both images must have the
// same size.
void singleImageHdrCpu::shadowClamp(const cv::Mat& I1, cv::Mat& fused) {
  kerfa::ParallelRows(0, I1.rows, kRowGrain, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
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
  });
}

// Version 2 uses the fixed curve for I2 and limits the shadows instead of stretching the fused
// range as cpuStep does. Neither strength_ nor the skin map enters this path.
aError singleImageHdrCpu::hdrImageV2(const cv::Mat& in, cv::Mat& out) {
  if (isEmptyInput(in)) {
    LLOG(I) << "input empty";
    return aError(kErrEof, "", "lumo");
  }
  // Reads images_[0] and writes only the other two images, the weights, guided_ and fused_, which
  // is what allows inputAlongside to run it next to the colour conversion.
  const auto steps = [&] {
    applyV2Curve(images_[0], images_[1]);
    makeI3(images_[0], images_[2]);
    calWeights(images_, weights_);
    fuse();
    shadowClamp(images_[0], fused_);
  };
  const bool alongside = inputAlongside(in, steps);
  if (!alongside) {
    convertInput(in, images_[0], colour_);
    steps();
  }
  const bool bgr = pixelFormat_ == BGR24;
  // Must come before calcHdrImage, which looks at the channel count of out to decide whether to
  // drop alpha. I420 frames are held as BGRA until convertOutput.
  out.create(colour_.size(), bgr ? CV_8UC3 : colour_.type());
  calcHdrImage(colour_, images_[0], fused_, out, alongside);
  if (!bgr) convertOutput(out);
  return aError();
}

namespace {

#if defined(SIHDR_AVX2)
// HdrRows' four-pixel steps on eight BGRA pixels; returns the first pixel left. Every pixel
// after a step is in the row, as there.
template <int OCN>
__attribute__((target("avx2"))) int HdrRowAvx2(const uchar* c, const uchar* g, const float* fr,
                                               uchar* o, int cols) {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 top = _mm256_set1_ps(255.0f);
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 zero = _mm256_setzero_ps();
  const __m256 sign = _mm256_set1_ps(-0.0f);
  const __m256i topI = _mm256_set1_epi32(255);
  const __m256i low = _mm256_set1_epi32(0xFF);
  int x = 0;
  // With 16 columns this loop takes pixels 0 to 7, the four-pixel loop of HdrRows takes 8 to 11,
  // and the scalar loop the last four.
  for (; x + 8 < cols; x += 8) {
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 4 * x));
    // Converting to int and back cuts the fraction towards zero, like std::trunc in the scalar
    // loop.
    const __m256 f = _mm256_cvtepi32_ps(_mm256_cvttps_epi32(_mm256_loadu_ps(fr + x)));
    __m256 w = _mm256_div_ps(_mm256_add_ps(f, one), _mm256_add_ps(Bytes8(g + x), one));
    const __m256 gain = _mm256_cmp_ps(w, one, _CMP_GT_OQ);
    const __m256 b = Channel8(px, 0), gr = Channel8(px, 1), r = Channel8(px, 2);
    if (_mm256_movemask_ps(gain)) {
      const __m256i sum = _mm256_add_epi32(_mm256_cvttps_epi32(b),
                                           _mm256_add_epi32(_mm256_cvttps_epi32(gr), _mm256_cvttps_epi32(r)));
      // Multiplying by 21846 and keeping the high 16 bits divides by 3 and drops the remainder, as
      // the scalar integer division does: 765 gives 255 and 764 gives 254.
      const __m256 m = _mm256_cvtepi32_ps(_mm256_mulhi_epu16(sum, _mm256_set1_epi32(21846)));
      const __m256 far = _mm256_max_ps(
          _mm256_andnot_ps(sign, _mm256_sub_ps(b, m)),
          _mm256_max_ps(_mm256_andnot_ps(sign, _mm256_sub_ps(gr, m)),
                        _mm256_andnot_ps(sign, _mm256_sub_ps(r, m))));
      // The table entry falls as the distance from the mean grows, so the smallest of three
      // entries is the one for the largest distance. One maximum therefore replaces three table
      // reads.
      const __m256 sat =
          _mm256_sub_ps(one, _mm256_min_ps(_mm256_div_ps(far, _mm256_set1_ps(127.0f)), one));
      w = _mm256_blendv_ps(w, _mm256_add_ps(one, _mm256_mul_ps(sat, _mm256_sub_ps(w, one))), gain);
    }
    // Only lanes that do not brighten may take the highlight roll-off; this is the else branch of
    // the scalar code. Testing the mask first skips the work when no lane needs it.
    const __m256 bright = _mm256_andnot_ps(gain, _mm256_cmp_ps(f, _mm256_set1_ps(231.0f), _CMP_GE_OQ));
    if (_mm256_movemask_ps(bright)) {
      const __m256 d0 = _mm256_div_ps(_mm256_sub_ps(top, f), _mm256_set1_ps(25.0f));
      const __m256 d = _mm256_mul_ps(d0, d0);
      w = _mm256_blendv_ps(w, _mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(w, d), one), d), bright);
    }
    __m256 v[3] = {_mm256_mul_ps(b, w), _mm256_mul_ps(gr, w), _mm256_mul_ps(r, w)};
    const __m256 largest = _mm256_max_ps(v[0], _mm256_max_ps(v[1], v[2]));
    const __m256 over = _mm256_cmp_ps(largest, top, _CMP_GT_OQ);
    if (_mm256_movemask_ps(over)) {
      // Scaling all three channels by the same factor brings the largest to 255 and keeps their
      // ratios, where clamping each one alone would shift the hue.
      const __m256 scale = _mm256_div_ps(top, largest);
      for (int k = 0; k < 3; ++k) v[k] = _mm256_blendv_ps(v[k], _mm256_mul_ps(v[k], scale), over);
    }
    __m256i packed = _mm256_andnot_si256(_mm256_set1_epi32(0x00FFFFFF), px);  // alpha kept
    for (int k = 0; k < 3; ++k) {
      const __m256i t = _mm256_cvttps_epi32(_mm256_max_ps(_mm256_add_ps(v[k], half), zero));
      const __m256i big = _mm256_cmpgt_epi32(t, topI);
      const __m256i q = _mm256_blendv_epi8(t, topI, big);
      packed = _mm256_or_si256(packed, _mm256_slli_epi32(_mm256_and_si256(q, low), 8 * k));
    }
    StorePixels8<OCN>(o + OCN * x, packed);
  }
  return x;
}
#endif

// OCN: the output's channels, the colour frame's or, from BGRA, 3 (alpha dropped). S is the
// saturation table of initV2Maps; the vector steps work its formula out instead of reading it.
template <int CN, int OCN = CN>
void HdrRows(const cv::Mat& colour, const cv::Mat& G, const cv::Mat& F, const cv::Mat& S,
             cv::Mat& out, int begin, int end) {
  const int cols = colour.cols;
#if defined(SIHDR_AVX2)
  static const bool avx2 = __builtin_cpu_supports("avx2");
#endif
  for (int y = begin; y < end; ++y) {
    const uchar* c = colour.ptr<uchar>(y);
    const uchar* g = G.ptr<uchar>(y);
    const float* fr = F.ptr<float>(y);
    uchar* o = out.ptr<uchar>(y);
    int x = 0;
#if defined(SIHDR_AVX2)
    // The eight-pixel steps load BGRA, so BGR frames skip them. c and o are moved on by hand
    // because the loops below advance the pointers, while g and fr are still indexed by x.
    if (CN == 4 && avx2) {
      x = HdrRowAvx2<OCN>(c, g, fr, o, cols);
      c += CN * x;
      o += OCN * x;
    }
#endif
#if defined(__SSE2__)
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 top = _mm_set1_ps(255.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 zero = _mm_setzero_ps();
    const __m128i topI = _mm_set1_epi32(255);
    // Every pixel reads (and a BGR pixel writes) its four bytes: the pixel after the last one
    // is always in the row.
    for (const int stop = cols - 4; x < stop; x += 4, c += 4 * CN, o += 4 * OCN) {
      const __m128 f = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_loadu_ps(fr + x)));
      __m128 w = _mm_div_ps(_mm_add_ps(f, one), _mm_add_ps(Bytes4(g + x), one));
      const __m128 gain = _mm_cmpgt_ps(w, one);
      // For a BGR frame the fourth byte of each load is the next pixel's blue, so lane a is not
      // alpha then; its bytes are overwritten by the pixels that follow.
      __m128 b = Bytes4(c), gr = Bytes4(c + CN), r = Bytes4(c + 2 * CN), a = Bytes4(c + 3 * CN);
      _MM_TRANSPOSE4_PS(b, gr, r, a);  // now one channel of the four pixels each
      if (_mm_movemask_ps(gain)) {
        // The saturation table's entry for the channel farthest from the mean m: the weakest.
        const __m128i sum = _mm_add_epi32(_mm_cvttps_epi32(b),
                                          _mm_add_epi32(_mm_cvttps_epi32(gr), _mm_cvttps_epi32(r)));
        // sum / 3 for sums up to 765.
        const __m128 m = _mm_cvtepi32_ps(_mm_mulhi_epu16(sum, _mm_set1_epi32(21846)));
        const __m128 sign = _mm_set1_ps(-0.0f);
        const __m128 far = _mm_max_ps(
            _mm_andnot_ps(sign, _mm_sub_ps(b, m)),
            _mm_max_ps(_mm_andnot_ps(sign, _mm_sub_ps(gr, m)), _mm_andnot_ps(sign, _mm_sub_ps(r, m))));
        const __m128 sat = _mm_sub_ps(one, _mm_min_ps(_mm_div_ps(far, _mm_set1_ps(127.0f)), one));
        const __m128 raised = _mm_add_ps(one, _mm_mul_ps(sat, _mm_sub_ps(w, one)));
        w = _mm_or_ps(_mm_and_ps(gain, raised), _mm_andnot_ps(gain, w));
      }
      // The mask is taken from the gain test made before w was tempered, so a lane goes through
      // one of the two adjustments at most.
      const __m128 bright = _mm_andnot_ps(gain, _mm_cmpge_ps(f, _mm_set1_ps(231.0f)));
      if (_mm_movemask_ps(bright)) {
        const __m128 d0 = _mm_div_ps(_mm_sub_ps(top, f), _mm_set1_ps(25.0f));
        const __m128 d = _mm_mul_ps(d0, d0);
        const __m128 roll = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(w, d), one), d);
        w = _mm_or_ps(_mm_and_ps(bright, roll), _mm_andnot_ps(bright, w));
      }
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
        // Adding a half before the cut rounds to nearest; the maximum with 0 keeps negative levels
        // from wrapping.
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
      if (OCN == 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), bytes);
      } else if (CN == 4) {
        StoreBgrOfBgra(o, bytes);
      } else {
        // In order, so each pixel's fourth byte is overwritten by the next pixel.
        alignas(16) uchar px[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(px), bytes);
        for (int i = 0; i < 4; ++i) std::memcpy(o + 3 * i, px + 4 * i, 4);
      }
    }
#endif
    for (; x < cols; ++x, c += CN, o += OCN) {
      const float f = std::trunc(fr[x]);
      // The gain for all channels. For fused 150.7, grey 99 and colour 100, 99, 98 the raw gain is
      // 151 / 100 = 1.51. The channel farthest from the mean is 1 away, so s is 126 / 127, the
      // gain about 1.506, and the first channel becomes 151.
      float w = (f + 1.0f) / (static_cast<float>(g[x]) + 1.0f);
      if (w > 1.0f) {
        // The weakest channel decides, so saturated colours are not pushed out of gamut.
        const int m = (c[0] + c[1] + c[2]) / 3;
        const float s = std::min(S.ptr<float>(c[0])[m],
                                 std::min(S.ptr<float>(c[1])[m], S.ptr<float>(c[2])[m]));
        w = 1.0f + s * (w - 1.0f);
      } else if (f >= 231.0f) {
        // Near white a darkening gain is drawn back to 1, fully so at a fused level of 255. At
        // 243, d is (12 / 25)^2 = 0.23, so a gain of 0.96 becomes about 0.99.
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
      if (OCN == 4) o[3] = c[3];
    }
  }
}

}  // namespace

void singleImageHdrCpu::CalcHdrImage(const cv::Mat& colour, const cv::Mat& I1,
                                     const cv::Mat& fused, cv::Mat& out) {
  // Passing false makes the grey image be enlarged from I1, so this entry does not depend on an
  // earlier inputAlongside.
  calcHdrImage(colour, I1, fused, out, false);
}

// out must already be allocated at the size of colour, with three channels or the same number as
// colour, because the rows are written straight into it. greyEnlarged has the meaning it has in
// transfer. Each band writes only its own rows, and the enlarged images are complete before the
// bands start.
void singleImageHdrCpu::calcHdrImage(const cv::Mat& colour, const cv::Mat& I1,
                                     const cv::Mat& fused, cv::Mat& out, bool greyEnlarged) {
  cv::Mat& G = enlargedGrey_;
  cv::Mat& F = enlargedFused_;
  if (!greyEnlarged) cv::resize(I1, G, colour.size(), 0, 0, cv::INTER_LINEAR);
  cv::resize(fused, F, colour.size(), 0, 0, cv::INTER_LINEAR);
  const bool four = colour.channels() == 4;
  const bool toBgr = four && out.channels() == 3;
  kerfa::ParallelRows(0, colour.rows, kRowGrain, [&](int begin, int end) {
    if (toBgr) {
      HdrRows<4, 3>(colour, G, F, saturation_, out, begin, end);
    } else if (four) {
      HdrRows<4>(colour, G, F, saturation_, out, begin, end);
    } else {
      HdrRows<3>(colour, G, F, saturation_, out, begin, end);
    }
  });
}

}  // namespace lumo
