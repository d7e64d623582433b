/*
 * Adjusts images on the CPU, builds the tone curve for highlights and shadows, and draws a
 * histogram. Adjustments that treat each byte on its own go through a 256-entry table and
 * lookupBytes(); those that mix the channels of a pixel go through forEachPixel(), which runs one
 * formula on vectors and on single floats. controlBrightnessMap() shapes four curves with
 * commputeGrayMap() and chains them in mixMap(); highlightAndShadow() then takes the finished
 * table. The adjustments expect an allocated dst of the type and size of src, and return 0 without
 * writing when it does not match.
 */
#include "ImageProc/imageProc_cpu.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumo {
namespace cpuImageProc {
namespace {

// The per-pixel formulas are written once over T = float (one pixel) or cv::v_float32x4 (four
// pixels at a time): the same single-precision operations in the same order, so both give the
// same bits, and rounding to nearest with saturation happens when packing back to bytes.
template <typename T>
T splat(float v);
template <>
inline float splat<float>(float v) {
  return v;
}
template <>
inline cv::v_float32x4 splat<cv::v_float32x4>(float v) {
  return cv::v_setall_f32(v);
}
inline float vmin(float a, float b) { return std::min(a, b); }
inline float vmax(float a, float b) { return std::max(a, b); }
// Both a and b are computed before the choice, in the scalar form as in the vector one, so the
// formulas must tolerate a division by zero in the value that is dropped.
inline float select(bool m, float a, float b) { return m ? a : b; }
inline cv::v_float32x4 vmin(const cv::v_float32x4& a, const cv::v_float32x4& b) {
  return cv::v_min(a, b);
}
inline cv::v_float32x4 vmax(const cv::v_float32x4& a, const cv::v_float32x4& b) {
  return cv::v_max(a, b);
}
inline cv::v_float32x4 select(const cv::v_float32x4& m, const cv::v_float32x4& a,
                              const cv::v_float32x4& b) {
  return cv::v_select(m, a, b);
}

// Sixteen interleaved BGR pixels as three channels of four float vectors each.
inline void load16(const uchar* p, cv::v_float32x4 (&f)[3][4]) {
  // Reads 48 bytes, so the caller must have sixteen whole pixels left in the row. The bytes widen
  // from 8 to 16 to 32 bits before becoming floats; as they stay within 0..255, reading them as
  // signed changes nothing.
  cv::v_uint8x16 ch[3];
  cv::v_load_deinterleave(p, ch[0], ch[1], ch[2]);
  for (int k = 0; k < 3; ++k) {
    cv::v_uint16x8 lo, hi;
    cv::v_expand(ch[k], lo, hi);
    cv::v_uint32x4 q[4];
    cv::v_expand(lo, q[0], q[1]);
    cv::v_expand(hi, q[2], q[3]);
    for (int i = 0; i < 4; ++i) f[k][i] = cv::v_cvt_f32(cv::v_reinterpret_as_s32(q[i]));
  }
}

// Round to nearest (as cvRound) and saturate to 0..255 (as saturate_cast).
inline cv::v_uint8x16 pack16(const cv::v_float32x4 (&v)[4]) {
  // Narrowing happens in two saturating steps, to signed 16 bits and then to unsigned 8 bits:
  // 300.4 rounds to 300 and ends as 255, and -7 ends as 0.
  const cv::v_int16x8 lo = cv::v_pack(cv::v_round(v[0]), cv::v_round(v[1]));
  const cv::v_int16x8 hi = cv::v_pack(cv::v_round(v[2]), cv::v_round(v[3]));
  return cv::v_pack_u(lo, hi);
}

// Runs pixel(b, g, r, out) over every BGR pixel of an 8-bit three-channel pair: sixteen at a
// time, then one by one. `out` receives the unrounded B, G, R results.
template <typename Pixel>
void forEachPixel(const cv::Mat& src, cv::Mat& dst, Pixel pixel) {
  // Going row by row through ptr() copes with padded rows and regions. A batch is loaded in full
  // before it is stored, so dst may be src itself. A row of 20 pixels takes one batch and four
  // single steps.
  for (int y = 0; y < src.rows; ++y) {
    const uchar* in = src.ptr<uchar>(y);
    uchar* out = dst.ptr<uchar>(y);
    int x = 0;
    for (; x + 16 <= src.cols; x += 16) {
      cv::v_float32x4 f[3][4], o[3][4];
      load16(in + 3 * x, f);
      for (int q = 0; q < 4; ++q) {
        cv::v_float32x4 res[3];
        pixel(f[0][q], f[1][q], f[2][q], res);
        for (int k = 0; k < 3; ++k) o[k][q] = res[k];
      }
      cv::v_store_interleave(out + 3 * x, pack16(o[0]), pack16(o[1]), pack16(o[2]));
    }
    for (; x < src.cols; ++x) {
      const uchar* p = in + 3 * x;
      float res[3];
      pixel(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]), res);
      for (int k = 0; k < 3; ++k) out[3 * x + k] = cv::saturate_cast<uchar>(res[k]);
    }
  }
}

// Uses the same coefficients as the OpenCL tint kernel, so a change to one back end has to be made
// in the other too. tintTerm arrives already multiplied by 0.05226, and t is the share of the
// overlay.
template <typename T>
void tintPixel(const T& b8, const T& g8, const T& r8, T (&out)[3], float tintTerm, float t) {
  const T c255 = splat<T>(255.f), half = splat<T>(0.5f), one = splat<T>(1.f), two = splat<T>(2.f);
  const T b = b8 / c255, g = g8 / c255, r = r8 / c255;
  const T Y = splat<T>(0.299f) * r + splat<T>(0.587f) * g + splat<T>(0.114f) * b;
  const T I = splat<T>(0.596f) * r - splat<T>(0.274f) * g - splat<T>(0.322f) * b;
  T Q = splat<T>(0.212f) * r - splat<T>(0.523f) * g + splat<T>(0.311f) * b + splat<T>(tintTerm);
  Q = vmax(splat<T>(-0.5226f), vmin(splat<T>(0.5226f), Q));
  const T rgb[3] = {Y + splat<T>(0.956f) * I + splat<T>(0.621f) * Q,
                    Y - splat<T>(0.272f) * I - splat<T>(0.647f) * Q,
                    Y - splat<T>(1.105f) * I + splat<T>(1.702f) * Q};
  const float warm[3] = {0.93f, 0.54f, 0.0f};  // R, G, B
  for (int k = 0; k < 3; ++k) {
    const T x = rgb[k], w = splat<T>(warm[k]);
    const T o = select(x < half, two * x * w, one - two * (one - x) * (one - w));
    // rgb runs R, G, B and out runs B, G, R, so the index is reversed.
    out[2 - k] = (x * splat<T>(1.f - t) + o * splat<T>(t)) * c255 + half;
  }
}

// The CPU form of the OpenCL saturation kernel. A branch on s is possible because it is the same
// for the whole image; choices that differ between pixels have to go through select().
template <typename T>
void saturationPixel(const T& c0, const T& c1, const T& c2, T (&out)[3], float s) {
  const T c255 = splat<T>(255.f), half = splat<T>(0.5f), one = splat<T>(1.f);
  const T mx = vmax(c0, vmax(c1, c2)), mn = vmin(c0, vmin(c1, c2));
  const T delta = (mx - mn) / c255;
  const T sum = (mx + mn) / c255;
  const T L = sum * half * c255;
  const T in[3] = {c0, c1, c2};
  if (s >= 0.f) {
    const T S = select(sum * half < half, delta / sum, delta / (splat<T>(2.f) - sum));
    // The cap 1 / S - 1 stretches a pixel just to full saturation. With L = 127.5, S = 0.5 and s =
    // 0.8, the plain gain would be 1 / 0.2 - 1 = 4; the cap gives 1, which moves the extremes
    // 63.75 and 191.25 to 0 and 255.
    const T alpha = select(S + splat<T>(s) >= one, one / S - one, splat<T>(1.f / (1.f - s) - 1.f));
    for (int k = 0; k < 3; ++k) out[k] = in[k] + (in[k] - L) * alpha;
  } else {
    for (int k = 0; k < 3; ++k) out[k] = L + (in[k] - L) * splat<T>(1.f + s);
  }
  // Grey pixels are copied as they are.
  const auto grey = delta == splat<T>(0.f);
  // This has to come last: for grey pixels the divisions above yield infinities or NaN, and the
  // selection throws those results away.
  for (int k = 0; k < 3; ++k) out[k] = select(grey, in[k], out[k]);
}

// dst = lut[src] byte by byte, over the rows' channels.
void lookupBytes(const cv::Mat& src, cv::Mat& dst, const uchar (&lut)[256]) {
  // The table is the same for all channels, so a row is treated as a plain run of bytes.
  const int n = src.cols * src.channels();
  for (int y = 0; y < src.rows; ++y) {
    const uchar* in = src.ptr<uchar>(y);
    uchar* out = dst.ptr<uchar>(y);
    for (int i = 0; i < n; ++i) out[i] = lut[in[i]];
  }
}

bool isBgr8(const cv::Mat& src, const cv::Mat& dst) {
  return src.type() == CV_8UC3 && dst.type() == CV_8UC3 && dst.size() == src.size();
}

// Calculates each sample in double, then rounds and saturates it to the range of T. centre is the
// level that factor alone does not move.
template <typename T>
void brightnessContrastT(const cv::Mat& src, cv::Mat& dst, double centre, double brightness,
                         double factor) {
  const int n = src.cols * 3;
  for (int y = 0; y < src.rows; ++y) {
    const T* in = src.ptr<T>(y);
    T* out = dst.ptr<T>(y);
    for (int i = 0; i < n; ++i) {
      out[i] = cv::saturate_cast<T>((in[i] - centre) * factor + centre + brightness);
    }
  }
}

// Table lookup with linear interpolation; out-of-range positions keep `keep`.
float lookup(const float* t, float x, float keep) {
  // Written as !(x >= 0) so that a NaN is refused along with negative positions; a plain x < 0
  // would let it through to the integer cast.
  if (!(x >= 0.f) || x >= 256.f) return keep;
  const int j = static_cast<int>(x);
  // The last entry has no right-hand neighbour, and t[256] would lie outside the table. Elsewhere
  // x = 10.25 gives 0.75 * t[10] + 0.25 * t[11].
  if (j == 255) return t[255];
  const float f = x - static_cast<float>(j);
  return (1.f - f) * t[j] + f * t[j + 1];
}

// Turns the curve by half a turn about its middle, so that what it did to bright levels it now
// does to dark ones: t[5] = 7 becomes t[250] = 248. The temporary is needed because the entries
// are read from the opposite end.
void mirror(float* t) {
  float tmp[256];
  for (int i = 0; i < 256; ++i) tmp[i] = 255.f - t[255 - i];
  std::memcpy(t, tmp, sizeof(tmp));
}

// Gives the curvature that makes the lower curve pass through (pivot, pivot + shift). For pivot
// 192, a shift of -32 gives -32 / 160^2 = -0.00125, and the inverse form in commputeGrayMap() then
// yields (1.4 - 1) * 0.5 / 0.00125 = 160 at 192. A negative shift must stay above -pivot, or d is
// zero or less.
float lowerCurvature(float shift, float pivot) {
  const float d = shift + pivot;
  return shift < 0.f ? shift / (d * d) : shift / (pivot * pivot);
}

}  // namespace

int brightnessConstrast(const cv::Mat& src, cv::Mat& dst, float brightness, float contrast) {
  if (dst.type() != src.type() || dst.size() != src.size()) return 0;
  if (src.type() == CV_8UC3) {
    // One result per input level: the formula once per level, then a lookup.
    uchar lut[256];
    for (int v = 0; v < 256; ++v) {
      lut[v] = cv::saturate_cast<uchar>((v - 127.5) * static_cast<double>(contrast) + 127.5 +
                                        static_cast<double>(brightness));
    }
    lookupBytes(src, dst, lut);
  } else if (src.type() == CV_16UC3) {
    // A table would need 65536 entries here, so the formula runs for each sample.
    brightnessContrastT<ushort>(src, dst, 511.5, brightness, contrast);
  }
  return 0;
}

int colortTintAndTemperature(const cv::Mat& src, cv::Mat& dst, float tintPercent,
                             float temperaturePercent) {
  if (!isBgr8(src, dst)) return 0;
  const float tintTerm = 0.05226f * tintPercent;
  // The lambda is generic because forEachPixel() calls it with vectors for the batches and with
  // floats for the rest of the row.
  forEachPixel(src, dst, [&](const auto& b, const auto& g, const auto& r, auto& out) {
    tintPixel(b, g, r, out, tintTerm, temperaturePercent);
  });
  return 0;
}

int highlightAndShadow(const cv::Mat& src, cv::Mat& dst, float* toneTable) {
  // A null table is treated like an unsupported image: the result is 0 and dst stays as it was.
  if (!isBgr8(src, dst) || toneTable == nullptr) return 0;
  uchar lut[256];
  for (int i = 0; i < 256; ++i) lut[i] = cv::saturate_cast<uchar>(toneTable[i] + 0.5f);
  lookupBytes(src, dst, lut);
  return 0;
}

// Fills curve in two parts: a quadratic, or the inverse of one, up to pivot, and from there a
// power curve that joins it with the same value and slope and ends at (255, 255). The pivot must
// be positive, as the code divides by it.
int commputeGrayMap(float* curve, float pivot, float curvature) {
  const float A = pivot, k = curvature;
  // The inverse form divides by k, so a curvature of zero or nearly zero takes the quadratic,
  // which at k = 0 is the identity.
  const bool inverse = static_cast<double>(k) < -1e-8;
  for (int i = 0; i < 256; ++i) {
    const float fi = static_cast<float>(i);
    const float v = inverse ? (std::sqrt(1.f - 4.f * k * fi) - 1.f) * -0.5f / k : k * fi * fi + fi;
    const float t = std::trunc(255.f - v);
    // Values of 256 or more, or of -1 or less, are not stored and the entry keeps what it held.
    // Entries above the pivot are rewritten by the last loop anyway.
    if (t >= 0.f && t <= 255.f) curve[i] = v;
  }
  float g0, g1;
  // g1 is the value of the lower curve at the pivot and g0 its slope there. For pivot 192 and k =
  // -0.00125, s is 1.4, g1 is 160 and g0 is 0.714.
  if (inverse) {
    const float s = std::sqrt(1.f - 4.f * k * A);
    g1 = (s - 1.f) * -0.5f / k;
    g0 = 1.f / s;
  } else {
    g0 = 1.f + 2.f * k * A;
    g1 = A + k * A * A;
  }
  // Exponent of the upper curve that meets (A, g1) with slope g0 and ends at (255, 255).
  float p = -1.f, r = 0.97f;
  int lastMove = 0;  // +1 up, -1 down
  for (int round = 0; round < 100; ++round) {
    // e is how far the power curve's rise from pivot to 255 exceeds the needed 255 - g1, given
    // slope g0 at the pivot. Too much rise lowers p and too little raises it, and the step halves
    // at each change of direction. For a straight lower curve (g0 = 1, g1 = A) the search settles
    // at p = 1.
    const float e = (std::pow(255.f / A, p) - 1.f) * (g0 * A) / p - (255.f - g1);
    if (e > 0.f) {
      if (lastMove > 0) r *= 0.5f;
      p -= r;
      lastMove = -1;
    } else if (e < 0.f) {
      if (lastMove < 0) r *= 0.5f;
      p += r;
      lastMove = 1;
    }
  }
  // K gives the curve slope g0 at the pivot, and V places its end at 255. With p = 1 and g0 = 1
  // they are 100 and 0, which leaves y = x.
  const float K = (g0 / p) * std::pow(100.f / A, p - 1.f) * 100.f;
  const float V = 255.f - std::pow(2.55f, p) * K;
  // Starts at the first whole level above the pivot: 128 for 127.5 and 193 for 192. Adding 0.5
  // guards the index against a cast that cuts downwards.
  for (float x = std::trunc(A + 1.f); x < 256.f; x += 1.f) {
    curve[static_cast<int>(x + 0.5f)] = std::pow(x / 100.f, p) * K + V;
  }
  return 0;
}

// Chains the curves so that a level passes through m1 first, then m2, m3 and m4. The work runs
// backwards: out becomes m4 after m3, and m2 and m1 are then put in front. A position outside
// 0..256 keeps the entry out already has.
int mixMap(float* m1, float* m2, float* m3, float* m4, float* out) {
  float next[256];
  for (int i = 0; i < 256; ++i) next[i] = lookup(m4, m3[i], out[i]);
  std::memcpy(out, next, sizeof(next));
  // The results go to next because out is read at other positions than i while the new table is
  // being built.
  for (int i = 0; i < 256; ++i) next[i] = lookup(out, m2[i], out[i]);
  std::memcpy(out, next, sizeof(next));
  for (int i = 0; i < 256; ++i) next[i] = lookup(out, m1[i], out[i]);
  std::memcpy(out, next, sizeof(next));
  return 0;
}

// c3 acts on the dark end, c2 on the bright end, and c0 and c1 bend the middle; zero makes a curve
// the identity. With c3 = -64, b is about -32.1, so the curve takes 191 to 158.9, and mirroring
// turns that into 64 rising to 96.1. With c2 = 64, level 192 rises to about 223.6.
int controlBrightnessMap(float c0, float c1, float c2, float c3, float* toneTable) {
  float t1[256] = {}, t2[256] = {}, t3[256] = {}, t4[256] = {};
  const float b = c3 * 0.501960814f;
  commputeGrayMap(t1, 191.f, lowerCurvature(b, 191.f));
  mirror(t1);
  commputeGrayMap(t2, 127.5f, lowerCurvature(c0, 127.5f));
  commputeGrayMap(t3, 127.5f, lowerCurvature(c1, 127.5f));
  mirror(t3);
  const float e = c2 * 0.494117647f;
  commputeGrayMap(t4, 192.f, lowerCurvature(e, 192.f));
  // mixMap() reads the table as its fallback value, so it has to be defined beforehand.
  std::fill(toneTable, toneTable + 256, 0.f);
  return mixMap(t1, t2, t3, t4, toneTable);
}

int saturation(const cv::Mat& src, cv::Mat& dst, float percent) {
  if (!isBgr8(src, dst)) return 0;
  forEachPixel(src, dst, [&](const auto& c0, const auto& c1, const auto& c2, auto& out) {
    saturationPixel(c0, c1, c2, out, percent);
  });
  return 0;
}

int unsharpMask(cv::Mat& src, cv::Mat& dst, int kernelSize, float amount, float sigma,
                int threshold) {
  if (!isBgr8(src, dst)) return 0;
  cv::Mat blur, grey, greyBlur, mask;
  // The default border reflects without repeating the edge pixel, as the index folding in the
  // OpenCL blur kernels does.
  cv::GaussianBlur(src, blur, cv::Size(kernelSize, kernelSize), sigma, sigma);
  cv::cvtColor(src, grey, cv::COLOR_BGR2GRAY);
  cv::cvtColor(blur, greyBlur, cv::COLOR_BGR2GRAY);
  cv::absdiff(grey, greyBlur, mask);
  // The comparison yields bytes of 255 or 0, which both loops below read as on or off.
  mask = mask > threshold;
  const float gain = 1.f + amount;
  const cv::v_float32x4 vGain = cv::v_setall_f32(gain), vAmount = cv::v_setall_f32(amount);
  const cv::v_float32x4 v255 = cv::v_setall_f32(255.f), vOne = cv::v_setall_f32(1.f);
  const cv::v_int32x4 iZero = cv::v_setzero_s32(), i255 = cv::v_setall_s32(255);
  for (int y = 0; y < src.rows; ++y) {
    const uchar* in = src.ptr<uchar>(y);
    const uchar* bl = blur.ptr<uchar>(y);
    const uchar* g = grey.ptr<uchar>(y);
    const uchar* m = mask.ptr<uchar>(y);
    uchar* out = dst.ptr<uchar>(y);
    int x = 0;
    for (; x + 16 <= src.cols; x += 16) {
      cv::v_float32x4 fs[3][4], fb[3][4], res[3][4], w[4];
      load16(in + 3 * x, fs);
      load16(bl + 3 * x, fb);
      cv::v_uint16x8 glo, ghi;
      cv::v_expand(cv::v_load(g + x), glo, ghi);
      cv::v_uint32x4 gq[4];
      cv::v_expand(glo, gq[0], gq[1]);
      cv::v_expand(ghi, gq[2], gq[3]);
      for (int q = 0; q < 4; ++q) w[q] = cv::v_cvt_f32(cv::v_reinterpret_as_s32(gq[q])) / v255;
      for (int k = 0; k < 3; ++k) {
        for (int q = 0; q < 4; ++q) {
          // The sharpened value is rounded and clamped to a whole level before blending, as the
          // scalar tail does with its uchar. Leaving that out would make the last pixels of a row
          // differ from the rest.
          const cv::v_int32x4 r = cv::v_round(vGain * fs[k][q] - vAmount * fb[k][q]);
          const cv::v_float32x4 sharp = cv::v_cvt_f32(cv::v_max(iZero, cv::v_min(i255, r)));
          res[k][q] = sharp * (vOne - w[q]) + fs[k][q] * w[q];
        }
      }
      // Unmasked pixels keep what dst holds.
      cv::v_uint8x16 old[3];
      cv::v_load_deinterleave(out + 3 * x, old[0], old[1], old[2]);
      // Comparing with zero gives each byte all ones or all zeros, the form v_select() needs.
      const cv::v_uint8x16 on = cv::v_load(m + x) != cv::v_setzero_u8();
      cv::v_store_interleave(out + 3 * x, cv::v_select(on, pack16(res[0]), old[0]),
                             cv::v_select(on, pack16(res[1]), old[1]),
                             cv::v_select(on, pack16(res[2]), old[2]));
    }
    for (; x < src.cols; ++x) {
      if (m[x] == 0) continue;
      const float wx = g[x] / 255.f;
      for (int k = 0; k < 3; ++k) {
        const int i = 3 * x + k;
        // With amount 0.5, a sample of 60, a blur of 40 and grey 51, sharp is 90 - 20 = 70 and wx
        // is 0.2, so the result is 70 * 0.8 + 60 * 0.2 = 68.
        const uchar sharp = cv::saturate_cast<uchar>(gain * in[i] - amount * bl[i]);
        out[i] = cv::saturate_cast<uchar>(sharp * (1.f - wx) + in[i] * wx);
      }
    }
  }
  return 0;
}

namespace {

// The picture the histogram counts: 8-bit BGR, or empty for channel counts it cannot show.
cv::Mat asBgr8(const cv::Mat& src) {
  if (src.empty()) return cv::Mat();
  cv::Mat eight = src;
  if (src.depth() == CV_16U) {
    // Dividing by 257 maps 65535 exactly to 255. Depths other than 8 and 16 bits unsigned are
    // rounded and saturated without scaling.
    src.convertTo(eight, CV_8U, 1.0 / 257.0);
  } else if (src.depth() != CV_8U) {
    src.convertTo(eight, CV_8U);
  }
  cv::Mat bgr;
  switch (eight.channels()) {
    case 1: cv::cvtColor(eight, bgr, cv::COLOR_GRAY2BGR); break;
    case 3: bgr = eight; break;
    case 4: cv::cvtColor(eight, bgr, cv::COLOR_BGRA2BGR); break;
    default: break;
  }
  return bgr;
}

}  // namespace

int histogram(const cv::Mat& src, std::vector<cv::Vec4f>& bins, cv::Mat& histogramImage) {
  // An image and a vector of the right shape are reused and cleared, so repeated calls with the
  // same objects do not reallocate them.
  if (histogramImage.rows != 128 || histogramImage.cols != 256 ||
      histogramImage.type() != CV_8UC3) {
    histogramImage.create(128, 256, CV_8UC3);
  }
  histogramImage.setTo(cv::Scalar::all(0));
  if (bins.size() == 256) {
    std::fill(bins.begin(), bins.end(), cv::Vec4f::all(0.f));
  } else {
    bins.assign(256, cv::Vec4f::all(0.f));
  }
  const cv::Mat bgr = asBgr8(src);
  if (!bgr.empty()) {
    // Integer counts: float bins would stop counting past 2^24 pixels.
    std::vector<cv::Vec<int64_t, 4>> counts(256, cv::Vec<int64_t, 4>::all(0));
    for (int y = 0; y < bgr.rows; ++y) {
      const uchar* p = bgr.ptr<uchar>(y);
      for (int x = 0; x < bgr.cols; ++x, p += 3) {
        ++counts[p[0]][0];
        ++counts[p[1]][1];
        ++counts[p[2]][2];
        const int mx = std::max({p[0], p[1], p[2]}), mn = std::min({p[0], p[1], p[2]});
        // The lightness is the rounded-up mean of the largest and smallest channel: 10 and 13 give
        // 12. The largest index is (255 + 255 + 1) / 2 = 255, so it stays within the table.
        ++counts[(mx + mn + 1) / 2][3];
      }
    }
    // Multiplied in double, since rows times cols could overflow an int. The fractions of each
    // channel add up to about 1.
    const double scale = 1.0 / (static_cast<double>(bgr.rows) * bgr.cols);
    for (int i = 0; i < 256; ++i) {
      for (int k = 0; k < 4; ++k) bins[i][k] = static_cast<float>(counts[i][k] * scale);
    }
  }
  for (int i = 0; i < 256; ++i) {
    int top[3];
    for (int k = 0; k < 3; ++k) {
      // A bar reaches full height at 2 percent of the pixels: a bin of 0.01 gives (1 - 0.5) * 128
      // = 64, so rows 64 to 127 are filled. Larger bins go negative and start at row 0. The
      // lightness bin is not drawn.
      const float yk = (1.f - 50.f * bins[i][k]) * 128.f;
      top[k] = yk > 0.f ? static_cast<int>(std::min(yk, 128.f)) : 0;
      for (int r = top[k]; r < 128; ++r) histogramImage.ptr<uchar>(r)[3 * i + k] = 255;
    }
    // Rows above the tallest of the three bars are still black and become grey 128. An empty or
    // unsupported image has no bars, so its whole picture is that grey.
    const int grey = std::min({top[0], top[1], top[2]});
    for (int r = 0; r < grey; ++r) {
      uchar* p = histogramImage.ptr<uchar>(r) + 3 * i;
      p[0] = cv::saturate_cast<uchar>(p[0] + 128);
      p[1] = cv::saturate_cast<uchar>(p[1] + 128);
      p[2] = cv::saturate_cast<uchar>(p[2] + 128);
    }
  }
  return 0;
}

}  // namespace cpuImageProc
}  // namespace lumo
