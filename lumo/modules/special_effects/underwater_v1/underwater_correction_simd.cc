/*
 * Corrects the colours of underwater frames on the CPU, working on 16-bit BGRA. Process lifts the
 * weak channels in work_, builds a darkened copy only to measure white-balance gains, and divides
 * work_ by those gains. A curve then brings the frame down to 8 bits, where a histogram gives the
 * levels for a final stretch. The measured values collect in param_, and each step relies on the
 * ones before it. In video the gains and levels are blended with those of earlier frames, which
 * are kept in members.
 */
#include "underwater_v1/underwater_correction_simd.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Utils/cvt_color.h"
#include "isp/curve.h"
#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"

namespace lumo {

namespace {

constexpr const char* kFile = "underwater_correction_simd";

bool IsEmpty(const cv::Mat& m) { return m.data == nullptr || m.total() == 0; }

void Log(const char* function, int line, const std::string& text) {
  vlm::LLogMessage(kFile, function, line, vlm::LOG_LEVEL_E).stream() << text;
}

// Pixel p of an image in memory order (rows need not be packed).
template <typename T>
T* Pixel(const cv::Mat& m, long p) {
  if (m.isContinuous()) return reinterpret_cast<T*>(m.data) + m.channels() * p;
  // With 10 columns, pixel 23 is column 3 of row 2; the row pointer takes care of any padding.
  return const_cast<T*>(m.ptr<T>(static_cast<int>(p / m.cols))) + m.channels() * (p % m.cols);
}

// Four 16-bit BGRA pixels as four float registers, one per pixel.
inline void Load4x16(const uint16_t* s, __m128 px[4]) {
  // Interleaving with zeros widens the values as unsigned, so those above 32767 stay positive. It
  // reads 16 values from s, so four whole pixels must be left.
  const __m128i zero = _mm_setzero_si128();
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8));
  px[0] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(a, zero));
  px[1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(a, zero));
  px[2] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(b, zero));
  px[3] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(b, zero));
}

// 0 ... 65535 integers back to 16 bits (SSE2 packs signed only: shift by 32768 around it).
inline __m128i Pack16(__m128i lo, __m128i hi) {
  // For example 65535 becomes 32767, which fits a signed 16-bit value, and flipping the top bit
  // gives 65535 again. Inputs outside 0 to 65535 would saturate.
  const __m128i bias = _mm_set1_epi32(32768);
  const __m128i p = _mm_packs_epi32(_mm_sub_epi32(lo, bias), _mm_sub_epi32(hi, bias));
  return _mm_xor_si128(p, _mm_set1_epi16(static_cast<short>(0x8000)));
}

bool Finite(float v) { return std::isfinite(v); }

}  // namespace

aError UnderwaterCorrectionSimd::ProcessImage(const cv::Mat& in, cv::Mat& out) {
  return Frame(in, out, false);
}

aError UnderwaterCorrectionSimd::ProcessVideoFrame(const cv::Mat& in, cv::Mat& out) {
  return Frame(in, out, true);
}

aError UnderwaterCorrectionSimd::Frame(const cv::Mat& in, cv::Mat& out, bool video) {
  const aError checked = CheckParam(in, out, false);
  if (checked.code != 0) return checked;
  video_mode_ = video;
  return CatchAll([&] { return Process(in, out); });
}

aError UnderwaterCorrectionSimd::Process(const cv::Mat& in, cv::Mat& out) {
  if (IsEmpty(in)) {
    Log("Process", __LINE__, "lumo: input image is empty");
    return aError(kErrInvalidParam, "", "lumo");
  }
  if (in.type() == CV_8UC3 || in.type() == CV_8UC4) {
    cv::Mat bgra;
    const aError err = ConvertImageFormat(in, pixel_format_, BGRA32, bgra, false, VIDEO);
    if (err.code != 0) {
      vlm::LLogMessage(kFile, "Process", __LINE__, vlm::LOG_LEVEL_E).stream() << "lumo: " << err;
      return err;
    }
    // The conversion does not scale, so the values are still 0 to 255 when the curve is applied to
    // them.
    bgra.convertTo(work_, CV_16UC4);
    isp::UseCurve(work_, work_, CV_16UC4, inv_gamma_);
  } else if (in.type() == CV_16UC4) {
    work_ = in;  // corrected in place
  }
  if (work_.type() != CV_16UC4 || work_.empty()) {
    Log("Process", __LINE__, "lumo: input image type is not supported");
    return aError(kErrInvalidParam, "", "lumo");
  }
  RedCompensateSimd(work_, param_);
  Masks(work_);
  // dehazed_ serves only to measure the gains; they are applied to work_, so the darkening never
  // reaches the output.
  Dehaze(blending_, highlight_, work_, dehazed_);

  cv::Vec3f gains;
  AutoWbAnalyzeSimd(dehazed_, 65535, gains);
  // A frame without green in its blocks has no gain of its own: keep the last one.
  for (int c = 0; c < 3; ++c) {
    if (!Finite(gains[c])) {
      const float prev = prev_wb_gains_[c];
      gains[c] = frame_count_ > 0 && Finite(prev) && prev > 1e-6f ? prev : 1.0f;
    }
  }
  cv::Vec3f next = gains;
  if (video_mode_ && frame_count_ != 0) {
    const cv::Vec3f& p = prev_wb_gains_;
    const double rp = static_cast<double>(p[0]) / p[2];
    const double rn = static_cast<double>(gains[0]) / gains[2];
    const bool jump = rp > 1.5 * rn || rp < 0.66 * rn;
    // w is the share of the old gains. If blue over red falls from 2.0 to 1.0, then 2.0 > 1.5
    // counts as a jump and the new frame gets 70 percent: a blue gain going from 2.0 to 1.0 is
    // stored as 0.7 + 0.6 = 1.3.
    const float w = jump ? 0.3f : smoothing_;
    for (int c = 0; c < 3; ++c) next[c] = (1 - w) * gains[c] + w * p[c];
  }
  prev_wb_gains_ = next;
  param_.wb_ratio[0] = next[0];
  param_.wb_ratio[1] = next[1];
  param_.wb_ratio[2] = next[2];
  param_.wb_ratio[3] = 1.0f;
  AutoWbApplySimd(work_, 65535, param_);

  // A non-empty out shares its memory with out8_, so the result lands in the caller's image. With
  // an empty out the frame goes to a private buffer, kept between frames, and only the parameters
  // in param_ matter.
  if (!IsEmpty(out)) {
    out8_ = out;
    out8_is_callers_ = true;
  } else if (out8_is_callers_) {
    out8_.release();  // never write into an earlier caller's image
    out8_is_callers_ = false;
  }
  if (out8_.type() != CV_8UC4 || out8_.size() != in.size()) {
    out8_.create(in.size(), CV_8UC4);
    out8_is_callers_ = false;
  }
  isp::UseCurve(work_, out8_, CV_8UC4, gamma_);
  if (video_mode_) {
    WhiteFixAnalyze(out8_, param_, white_low_, white_high_);
  } else {
    // The value −1 means no history, so a still image is not smoothed, and the levels kept for
    // video stay as they were.
    cv::Vec3f low(-1, -1, -1), high(-1, -1, -1);
    WhiteFixAnalyze(out8_, param_, low, high);
  }
  if (!IsEmpty(out)) WhiteFixApplySimd(out8_, param_);
  ++frame_count_;
  return aError();
}

void UnderwaterCorrectionSimd::RedCompensateSimd(cv::Mat& image, CorrectionParam& param) {
  const long n = static_cast<long>(image.total());
  uint64_t sum[3] = {0, 0, 0};
  long count = 0;
  for (long p = 0; p < n; p += 2) {
    const uint16_t* v = Pixel<uint16_t>(image, p);
    // The limit is 0.8 × 65535, so a pixel with a brighter channel does not sway the means. Every
    // second pixel is sampled.
    if (v[0] <= 52428 && v[1] <= 52428 && v[2] <= 52428) {
      sum[0] += v[0];
      sum[1] += v[1];
      sum[2] += v[2];
      ++count;
    }
  }
  const float inv = 1.0f / 65535.0f;
  float mean[3];
  for (int c = 0; c < 3; ++c)
    mean[c] = static_cast<float>(sum[c]) * inv / static_cast<float>(count);  // NaN without pixels
  param.diff[0] = mean[1] - mean[2];
  param.diff[1] = mean[0] - mean[2];
  param.diff[2] = mean[1] - mean[0];
  param.diff[3] = 0.0f;
  const float dx = param.diff[0], dy = param.diff[1], dz = param.diff[2];
  const bool green = dx > 0 && dz >= 0, blue = dx > 0 && dz < 0;
  // Reached when red is not below green, and also when no pixel was counted: the means are then
  // NaN, each comparison is false, and the image stays as it is.
  if (!green && !blue) return;
  const int cols = image.cols;
  kerfa::ParallelRows(0, image.rows, 1, [&](int b, int e) {
    for (int y = b; y < e; ++y) {
      uint16_t* v = image.ptr<uint16_t>(y);
      for (int x = 0; x < cols; ++x, v += 4) {
        const float B = v[0] * inv, G = v[1] * inv, R = v[2] * inv;
        // With means R 0.2, G 0.5 and B 0.4 the green case holds and dx is 0.3. A pixel of R 0.2
        // and G 0.5 then gets 0.2 + 0.3 × 1.3 × 0.5 = 0.395. B, G and R were read beforehand, so
        // no new value feeds another channel.
        const float r = R + (green ? dx : dy) * (1.5f - R) * G;
        v[2] = static_cast<uint16_t>(std::clamp(r, 0.0f, 1.0f) * 65535.0f);
        if (green) {
          v[0] = static_cast<uint16_t>(std::clamp(B + dz * (1.0f - B) * G, 0.0f, 1.0f) * 65535.0f);
        } else {
          // dz is negative in the blue case, so subtracting the term raises green.
          v[1] = static_cast<uint16_t>(std::clamp(G - dz * (1.0f - G) * G, 0.0f, 1.0f) * 65535.0f);
        }
      }
    }
  });
}

// The blending weight is low where red is weak against blue: R 10000 and B 40000 give 3 × 10010 /
// 40010 ≈ 0.75. The added 10 keeps the divisor above zero. The highlight mask is 1 where blue or
// green is very bright.
void UnderwaterCorrectionSimd::Masks(const cv::Mat& image) {
  blending_.create(image.size(), CV_32FC1);
  highlight_.create(image.size(), CV_32FC1);
  const int cols = image.cols;
  const float t = 58977.0f;
  kerfa::ParallelRows(0, image.rows, 1, [&](int rb, int re) {
    for (int y = rb; y < re; ++y) {
      const uint16_t* s = image.ptr<uint16_t>(y);
      float* m = blending_.ptr<float>(y);
      float* h = highlight_.ptr<float>(y);
      int x = 0;
      if (!scalar_) {
        const __m128 ten = _mm_set1_ps(10.0f), three = _mm_set1_ps(3.0f);
        const __m128 lo = _mm_set1_ps(0.1f), hi = _mm_set1_ps(0.8f), one = _mm_set1_ps(1.0f);
        const __m128 tt = _mm_set1_ps(t);
        for (; x + 4 <= cols; x += 4) {
          __m128 px[4];
          Load4x16(s + 4 * x, px);
          _MM_TRANSPOSE4_PS(px[0], px[1], px[2], px[3]);  // now B, G, R, A of four pixels
          // _mm_rcp_ps is an approximate reciprocal, so these weights can differ slightly from
          // those of the scalar loop, which finishes the row.
          const __m128 w = _mm_mul_ps(_mm_mul_ps(three, _mm_add_ps(px[2], ten)),
                                      _mm_rcp_ps(_mm_add_ps(px[0], ten)));
          _mm_storeu_ps(m + x, _mm_min_ps(_mm_max_ps(w, lo), hi));
          const __m128 bright = _mm_or_ps(_mm_cmpgt_ps(px[0], tt), _mm_cmpgt_ps(px[1], tt));
          _mm_storeu_ps(h + x, _mm_and_ps(bright, one));
        }
      }
      for (; x < cols; ++x) {
        const uint16_t* v = s + 4 * x;
        const float w = 3.0f * (v[2] + 10.0f) / (v[0] + 10.0f);
        m[x] = std::min(std::max(w, 0.1f), 0.8f);
        h[x] = v[0] > t || v[1] > t ? 1.0f : 0.0f;
      }
    }
  });
}

void UnderwaterCorrectionSimd::Dehaze(const cv::Mat& blending, const cv::Mat& highlight,
                                      const cv::Mat& image, cv::Mat& out) {
  out.create(image.size(), image.type());
  kerfa::ParallelRows(0, image.rows, 1, [&](int rb, int re) {
    for (int y = rb; y < re; ++y) {
      const uint16_t* s = image.ptr<uint16_t>(y);
      const float* m = blending.ptr<float>(y);
      const float* h = highlight.ptr<float>(y);
      uint16_t* d = out.ptr<uint16_t>(y);
      for (int x = 0; x < image.cols; ++x) {
        // Stretches the weight range 0.2 to 0.8 onto 0 to 1: 0.75 becomes about 0.92, and anything
        // below 0.2 turns black. A highlight has h = 1 and keeps its full value.
        const float t = std::max((m[x] - 0.2f) * 1.6666666f, h[x]);
        for (int c = 0; c < 3; ++c)
          d[4 * x + c] = static_cast<uint16_t>(std::clamp(s[4 * x + c] * t, 0.0f, 65535.0f));
        d[4 * x + 3] = s[4 * x + 3];
      }
    }
  });
}

// Sums the channels in a 4 × 4 grid of blocks, then takes blue and red relative to green after
// leaving out the blocks with the extreme ratios, so one odd area weighs less. Pixels within 25 of
// the limit are skipped as nearly saturated.
void UnderwaterCorrectionSimd::AutoWbAnalyzeSimd(const cv::Mat& image, int limit,
                                                 cv::Vec3f& gains) {
  double sums[16][3] = {};
  const int rows = image.rows, cols = image.cols;
  const int clip = limit - 25;
  std::vector<int> column_block(static_cast<size_t>(std::max(cols, 0)));
  for (int x = 0; x < cols; ++x) column_block[x] = static_cast<int>(4L * x / cols);
  // Each band writes only its own four entries of sums, so the threads need no lock.
  kerfa::ParallelRows(0, 4, 1, [&](int b, int e) {
    for (int band = b; band < e; ++band) {
      const int y0 = static_cast<int>(static_cast<long>(rows) * band / 4);
      const int y1 = static_cast<int>(static_cast<long>(rows) * (band + 1) / 4);
      for (int y = y0; y < y1; ++y) {
        const uint16_t* s = image.ptr<uint16_t>(y);
        for (int x = 0; x < cols - 2; x += 2) {
          double* block = sums[4 * band + column_block[x]];
          for (int k = x; k < x + 2; ++k) {
            const uint16_t* v = s + 4 * k;
            if (v[0] > clip || v[1] > clip || v[2] > clip) continue;
            block[0] += v[0];
            block[1] += v[1];
            block[2] += v[2];
          }
        }
      }
    }
  });
  double bg_max = 0, bg_min = 10000, rg_max = 0, rg_min = 10000;
  int bg_hi = 0, bg_lo = 0, rg_hi = 0, rg_lo = 0;
  double total[3] = {0, 0, 0};
  for (int i = 0; i < 16; ++i) {
    // A block with no counted light gives 0 / 0, and NaN loses each comparison below. One with
    // blue but no green gives infinity and becomes the maximum, which is left out.
    const double bg = sums[i][0] / sums[i][1], rg = sums[i][2] / sums[i][1];
    if (bg > bg_max) bg_max = bg, bg_hi = i;
    if (bg < bg_min) bg_min = bg, bg_lo = i;
    if (rg > rg_max) rg_max = rg, rg_hi = i;
    if (rg < rg_min) rg_min = rg, rg_lo = i;
    for (int c = 0; c < 3; ++c) total[c] += sums[i][c];
  }
  auto gain = [&](int c, int hi, int lo) {
    const double num = total[c] - sums[hi][c] - sums[lo][c];
    const double den = total[1] - sums[hi][1] - sums[lo][1];
    // Too little green remains to divide by; Process replaces the NaN with an earlier gain or 1.
    return den <= 1e-6 ? std::nanf("") : static_cast<float>(num / den);
  };
  gains = cv::Vec3f(gain(0, bg_hi, bg_lo), 1.0f, gain(2, rg_hi, rg_lo));
}

void UnderwaterCorrectionSimd::AutoWbApplySimd(cv::Mat& image, int limit, const CorrectionParam& param) {
  const int cols = image.cols;
  const int used = cols - 2 > 0 ? ((cols - 2 + 1) / 2) * 2 : 0;  // pixels of the pairs x < cols − 2
  const float top = static_cast<float>(std::min(limit, 65535));
  float inv[4];
  // The ratios are relative to green, so dividing by them evens out the channels: a blue ratio of
  // 1.25 turns 50000 into 40000. Alpha is multiplied by 1.
  for (int c = 0; c < 4; ++c) inv[c] = 1.0f / (c == 3 ? 1.0f : param.wb_ratio[c]);
  kerfa::ParallelRows(0, image.rows, 1, [&](int b, int e) {
    for (int y = b; y < e; ++y) {
      uint16_t* s = image.ptr<uint16_t>(y);
      int x = 0;
      if (!scalar_) {
        const __m128 k = _mm_loadu_ps(inv), t = _mm_set1_ps(top), zero = _mm_setzero_ps();
        for (; x + 4 <= used; x += 4) {
          __m128 px[4];
          Load4x16(s + 4 * x, px);
          __m128i q[4];
          // Pack16 needs values from 0 to 65535, so the clamp comes before the conversion.
          for (int i = 0; i < 4; ++i)
            q[i] = _mm_cvttps_epi32(_mm_max_ps(_mm_min_ps(_mm_mul_ps(px[i], k), t), zero));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(s + 4 * x), Pack16(q[0], q[1]));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(s + 4 * x + 8), Pack16(q[2], q[3]));
        }
      }
      for (; x < used; ++x)
        for (int c = 0; c < 4; ++c) {
          const float v = s[4 * x + c] * inv[c];
          s[4 * x + c] = static_cast<uint16_t>(std::max(std::min(v, top), 0.0f));
        }
    }
  });
}

void UnderwaterCorrectionSimd::histogram(const cv::Mat& image) {
  for (int c = 0; c < 3; ++c) std::fill(histograms_[c].begin(), histograms_[c].end(), 0u);
  std::memset(partial_, 0, sizeof(partial_));
  // Six equal runs of pixels each fill a table of their own, so no counter is shared between
  // threads. The division drops a remainder of up to five pixels: 100 pixels give 6 × 16 = 96.
  const long part = static_cast<long>(image.total()) / 6;
  kerfa::ParallelRows(0, 6, 1, [&](int b, int e) {
    for (int i = b; i < e; ++i) {
      for (long p = part * i; p < part * (i + 1); ++p) {
        const uint8_t* v = Pixel<uint8_t>(image, p);
        ++partial_[i][0][v[0]];
        ++partial_[i][1][v[1]];
        ++partial_[i][2][v[2]];
      }
    }
  });
  for (int i = 0; i < 6; ++i)
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 256; ++k) histograms_[c][k] += partial_[i][c][k];
}

void UnderwaterCorrectionSimd::WhiteFixAnalyze(const cv::Mat& image, CorrectionParam& param,
                                               cv::Vec3f& low, cv::Vec3f& high) {
  histogram(image);
  float lo[3], hi[3];
  for (int c = 0; c < 3; ++c) {
    const std::vector<uint32_t>& h = histograms_[c];
    uint32_t C[255] = {};
    C[1] = h[1];
    // Cumulative counts over levels 1 to 254; pure black and 255 are left out, so clipped pixels
    // do not move the limits.
    for (int k = 2; k <= 254; ++k) C[k] = C[k - 1] + h[k];
    const float T = static_cast<float>(C[254]);
    int l = 254;
    // The first level that reaches the low share. With 10000 counted pixels and a share of 0.01,
    // it is the level where the running count reaches 100.
    for (int k = 1; k <= 254; ++k)
      if (C[k] >= white_low_fraction_ * T) {
        l = k;
        break;
      }
    int u = 255;
    // With no pixels counted, T is 0 and the test holds, so the limits become 1 and 255. Otherwise
    // u is one above the highest level whose count is still within the high share.
    if (!(T <= white_high_fraction_ * T)) {
      u = 1;
      for (int k = 253; k >= 1; --k)
        if (C[k] <= white_high_fraction_ * T) {
          u = k + 1;
          break;
        }
    }
    lo[c] = static_cast<float>(l);
    hi[c] = static_cast<float>(u);
  }
  const int H = static_cast<int>(std::max({hi[0], hi[1], hi[2]}));
  // Upper limits of 240, 200 and 120 give H = 240 and A = 48 × 4 = 192, so the last one rises to
  // 192. This bounds how far a weak channel is stretched.
  const int A = (H / 5) * 4;
  for (float& u : hi) u = std::max(u, static_cast<float>(A));
  const float w = smoothing_;
  // Measured levels start at 1, so −1 cannot be mistaken for one. The blended levels are written
  // back below as the history for the next call.
  if (low[0] != -1.0f) {
    for (int c = 0; c < 3; ++c) {
      lo[c] = (1 - w) * lo[c] + w * low[c];
      hi[c] = (1 - w) * hi[c] + w * high[c];
    }
  }
  for (int c = 0; c < 3; ++c) {
    low[c] = lo[c];
    high[c] = hi[c];
  }
  param.real_min = std::min({lo[0], lo[1], lo[2]});
  const float range = std::max({hi[0], hi[1], hi[2]}) - param.real_min;
  for (int c = 0; c < 3; ++c) {
    param.min[c] = lo[c];
    // Maps each channel's limits onto one common range. With lows 10, 20, 30 and highs 240, 200,
    // 192 the range is 230 and green's scale is 230 / 180 ≈ 1.28, so green 200 lands on 180 × 1.28
    // + 10 ≈ 240. The small term avoids a division by zero when both limits are equal.
    param.scale[c] = range / (hi[c] - lo[c] + 1e-6f);
  }
  param.min[3] = 0.0f;
  param.scale[3] = 1.0f;
  param.max_max = static_cast<float>(H);
}

void UnderwaterCorrectionSimd::WhiteFixApplySimd(cv::Mat& image, const CorrectionParam& param) {
  const long pairs = static_cast<long>(image.total()) / 2;
  const float top = std::min(255.0f, std::trunc(param.max_max));
  auto scalar = [&](uint8_t* v) {
    for (int c = 0; c < 3; ++c) {
      // Adding 0.5 before the truncation rounds to the nearest level, and the two bounds keep the
      // result within a byte.
      const float f = std::max(0.0f, (v[c] - param.min[c]) * param.scale[c] + param.real_min + 0.5f);
      v[c] = static_cast<uint8_t>(std::min(top, std::trunc(f)));
    }
  };
  const bool flat = image.isContinuous();
  // The range counts pairs of pixels, not rows, so a share may begin in the middle of a row. The
  // vector path addresses pixels straight from image.data and therefore needs packed rows.
  kerfa::ParallelRows(0, static_cast<int>(pairs), 1, [&](int b, int e) {
    long p = 2L * b;
    const long end = 2L * e;
    if (flat && !scalar_) {
      const __m128 mn = _mm_loadu_ps(param.min), sc = _mm_loadu_ps(param.scale);
      const __m128 add = _mm_set1_ps(param.real_min + 0.5f), zero = _mm_setzero_ps();
      const __m128 t = _mm_set1_ps(top);
      const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
      const __m128i z = _mm_setzero_si128();
      for (; p + 4 <= end; p += 4) {
        uint8_t* s = image.data + 4 * p;
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i lo16 = _mm_unpacklo_epi8(raw, z), hi16 = _mm_unpackhi_epi8(raw, z);
        const __m128i w[4] = {_mm_unpacklo_epi16(lo16, z), _mm_unpackhi_epi16(lo16, z),
                              _mm_unpacklo_epi16(hi16, z), _mm_unpackhi_epi16(hi16, z)};
        __m128i q[4];
        for (int i = 0; i < 4; ++i) {
          const __m128 f = _mm_max_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(w[i]), mn), sc), add), zero);
          q[i] = _mm_cvttps_epi32(_mm_min_ps(f, t));
        }
        __m128i packed = _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
        // The arithmetic above also ran on alpha and shifted it, so the original alpha bytes are
        // put back.
        packed = _mm_or_si128(_mm_andnot_si128(alpha, packed), _mm_and_si128(alpha, raw));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(s), packed);
      }
    }
    for (; p < end; ++p) scalar(Pixel<uint8_t>(image, p));
  });
}

}  // namespace lumo
