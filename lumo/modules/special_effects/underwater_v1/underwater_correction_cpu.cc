/*
 * Corrects one frame at a time on the CPU. Both public entries go through Frame, which handles end
 * of stream and size checks, and then Process, which runs the stages in a fixed order on work_
 * (linear 16-bit) and result8_ (8-bit). The masks are measured on the red-lifted image, and the
 * blending mask serves twice: it weights the white-balance analysis and later the final mix.
 * Gains, stretch points and the frame count stay in the object between frames, so one instance
 * serves one stream and its calls must not overlap.
 */
#include "underwater_v1/underwater_correction_cpu.h"

#include <algorithm>
#include <cmath>

#include "Utils/cvt_color.h"
#include "isp/bgr_auto_wb.h"
#include "isp/curve.h"
#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"

namespace lumo {

namespace {

constexpr const char* kFile = "underwater_correction_cpu";

bool IsEmpty(const cv::Mat& m) { return m.data == nullptr || m.total() == 0; }

// One loop over the flat pixel index, grain 1; every image here is continuous.
template <typename Body>
void ForEachPixel(int count, Body body) {
  kerfa::ParallelRows(0, count, 1, [&](int b, int e) {
    for (int p = b; p < e; ++p) body(p);
  });
}

}  // namespace

aError UnderwaterCorrectionCpu::ProcessImage(const cv::Mat& in, cv::Mat& out) {
  return Frame(in, out, false);
}

aError UnderwaterCorrectionCpu::ProcessVideoFrame(const cv::Mat& in, cv::Mat& out) {
  return Frame(in, out, true);
}

aError UnderwaterCorrectionCpu::Frame(const cv::Mat& in, cv::Mat& out, bool video) {
  // An empty input means end of stream and is handled before CheckParam, which would report it as
  // a bad parameter. eof_ stays set, so later calls return kErrEof even with a valid frame.
  if (IsEmpty(in)) {
    eof_ = true;
    return aError(kErrEof, "", "lumo");
  }
  if (eof_) return aError(kErrEof, "", "lumo");
  const aError checked = CheckParam(in, out, true);
  if (checked.code != 0) return checked;
  video_mode_ = video;
  return CatchAll([&] { return Process(in, out); });
}

aError UnderwaterCorrectionCpu::Process(const cv::Mat& in, cv::Mat& out) {
  cv::Mat source;
  aError err = ConvertImageFormat(in, pixel_format_, BGR24, source, true, VIDEO);
  if (err.code != 0) {
    vlm::LLogMessage(kFile, "Process", __LINE__, vlm::LOG_LEVEL_E).stream() << "lumo: " << err;
    return err;
  }
  if (!source.isContinuous()) source = source.clone();
  // This only widens the type: level 200 stays 200, so it can index the 256-entry inv_gamma_
  // table, which then spreads it over 16 bits.
  source.convertTo(work_, CV_16UC3);
  isp::UseCurve(work_, work_, CV_16UC3, inv_gamma_);
  RedCompensate(work_);
  const cv::Mat blending = BlendingMask(work_);
  const cv::Mat highlight = HighlightMask(work_, 65535);

  cv::Mat analysis(work_.size(), CV_16UC3);
  {
    const float* m = blending.ptr<float>();
    const float* h = highlight.ptr<float>();
    const uint16_t* s = work_.ptr<uint16_t>();
    uint16_t* d = analysis.ptr<uint16_t>();
    ForEachPixel(static_cast<int>(work_.total()), [&](int p) {
      // Maps the blending mask to a weight: 0.2 gives 0, 0.5 gives 0.5 and 0.8 gives 1. Taking the
      // larger of this and the highlight mask keeps the weight from going negative and gives
      // bright pixels full weight.
      const float f = std::max(h[p], (m[p] - 0.2f) / 0.6f);
      for (int c = 0; c < 3; ++c) d[3 * p + c] = cv::saturate_cast<uint16_t>(s[3 * p + c] * f);
    });
  }
  cv::Vec3f measured(1, 1, 1);
  isp::BgrAutoWBAnalyze(analysis, 65535, measured);
  wb_gains_ = SmoothGains(wb_gains_, measured, smoothing_, video_mode_ && frame_count_ > 0);
  isp::BgrAutoWBApply(work_, work_, 65535, wb_gains_);

  if (result8_.empty()) result8_.create(in.size(), CV_8UC3);
  isp::UseCurve(work_, result8_, CV_8UC3, gamma_);
  if (video_mode_) {
    WhiteFix(result8_, 0.002f, 0.999f, white_low_, white_high_, smoothing_);
  } else {
    // Local markers of -1 switch smoothing off for a still and leave the stored video points
    // untouched.
    cv::Vec3f low(-1, -1, -1), high(-1, -1, -1);
    WhiteFix(result8_, 0.002f, 0.999f, low, high, smoothing_);
  }
  Blend(result8_, source, blending);

  err = ConvertImageFormat(result8_, BGR24, pixel_format_, out, false, VIDEO);
  if (err.code != 0) {
    vlm::LLogMessage(kFile, "Process", __LINE__, vlm::LOG_LEVEL_E).stream() << "lumo: " << err;
    return err;
  }
  ++frame_count_;
  return aError();
}

cv::Vec3f UnderwaterCorrectionCpu::SmoothGains(const cv::Vec3f& previous, const cv::Vec3f& measured,
                                               float weight, bool smooth) {
  if (!smooth) return measured;
  const float rp = previous[0] / previous[2];
  const float rn = measured[0] / measured[2];
  cv::Vec3f gains;
  // With gains (1, 1, 2) before and (1, 1, 4) now, rp is 0.5 and rn 0.25. 0.5 exceeds 1.5 * 0.25 =
  // 0.375, so this counts as a jump and the last gain becomes 0.7 * 4 + 0.3 * 2 = 3.4; a weight of
  // 0.98 would have given only 2.04.
  if (rp > 1.5 * rn || 0.66 * rn > rp) {
    for (int c = 0; c < 3; ++c) gains[c] = 0.7f * measured[c] + 0.3f * previous[c];
  } else {
    for (int c = 0; c < 3; ++c) gains[c] = measured[c] * (1 - weight) + previous[c] * weight;
  }
  return gains;
}

void UnderwaterCorrectionCpu::RedCompensate(const cv::_InputOutputArray& image) {
  cv::Mat img = image.getMat();
  CV_Assert(img.type() == CV_16UC3);
  const bool packed = img.isContinuous();
  if (!packed) img = img.clone();
  const int rows = img.rows, cols = img.cols, n = rows * cols;
  // Every 16-bit value's float (value × the single-precision 1 / 65535): the float image of
  // the stage, looked up instead of stored.
  static const std::vector<float> kFloat = [] {
    std::vector<float> t(65536);
    const float s = 1.0f / 65535.0f;
    for (int v = 0; v < 65536; ++v) t[v] = static_cast<float>(v) * s;
    return t;
  }();
  const float* F = kFloat.data();

  double sum[3] = {0, 0, 0};
  long count = 0;
  // A block must start before the size minus 8, so a side of 8 pixels or fewer yields no block,
  // and 1080 rows give starts 0 to 1064.
  for (int y0 = 0; y0 < rows - 8; y0 += 8) {
    for (int x0 = 0; x0 < cols - 8; x0 += 8) {
      bool bright = false;
      double block[3] = {0, 0, 0};
      for (int y = y0; y < y0 + 8 && !bright; ++y) {
        const uint16_t* row = img.ptr<uint16_t>(y) + 3 * x0;
        for (int k = 0; k < 24; k += 3) {
          const float b = F[row[k]], g = F[row[k + 1]], r = F[row[k + 2]];
          // One channel over 0.8 in one pixel discards the whole block. block[] is kept apart from
          // sum[] so that the pixels already added are dropped with it.
          if (b > 0.8f || g > 0.8f || r > 0.8f) {
            bright = true;
            break;
          }
          block[0] += b;
          block[1] += g;
          block[2] += r;
        }
      }
      if (bright) continue;
      for (int c = 0; c < 3; ++c) sum[c] += block[c];
      count += 64;
    }
  }
  const float mB = static_cast<float>(sum[0]) / static_cast<float>(count);
  const float mG = static_cast<float>(sum[1]) / static_cast<float>(count);
  const float mR = static_cast<float>(sum[2]) / static_cast<float>(count);
  const float kR = mG - mR, kB = mG - mB;
  uint16_t* px = img.ptr<uint16_t>();
  if (kR > 0 && kB >= 0) {
    ForEachPixel(n, [&](int p) {
      uint16_t* v = px + 3 * p;
      const float B = F[v[0]], G = F[v[1]], R = F[v[2]];
      // The lift grows with green and shrinks as red rises. With means of 0.4 for green and 0.1
      // for red, kR is 0.3, and a pixel with those same values gets 0.1 + 1.4 * 0.3 * 0.4 = 0.268.
      v[2] = cv::saturate_cast<uint16_t>((R + (1.5f - R) * kR * G) * 65535.0f);
      v[0] = cv::saturate_cast<uint16_t>((B + (1.0f - B) * kB * G) * 65535.0f);
      v[1] = cv::saturate_cast<uint16_t>(G * 65535.0f);
    });
  } else if (kR > 0 && kB < 0) {
    // Blue has the highest mean here, so red is lifted by its distance from blue. kB is negative,
    // which makes the subtraction below raise green: with kB -0.1, 0.4 becomes 0.4 + 0.6 * 0.1 *
    // 0.4 = 0.424.
    const float kBR = mB - mR;
    ForEachPixel(n, [&](int p) {
      uint16_t* v = px + 3 * p;
      const float B = F[v[0]], G = F[v[1]], R = F[v[2]];
      v[2] = cv::saturate_cast<uint16_t>((R + (1.5f - R) * kBR * G) * 65535.0f);
      v[1] = cv::saturate_cast<uint16_t>((G - (1.0f - G) * kB * G) * 65535.0f);
      v[0] = cv::saturate_cast<uint16_t>(B * 65535.0f);
    });
  } else {
    return;  // no counting block (the means are not numbers), or no cast to lift
  }
  if (!packed) img.copyTo(image);
}

cv::Mat UnderwaterCorrectionCpu::BlendingMask(const cv::Mat& image) {
  CV_Assert(image.type() == CV_16UC3 && image.isContinuous());
  cv::Mat mask(image.size(), CV_32FC1);
  const uint16_t* s = image.ptr<uint16_t>();
  float* m = mask.ptr<float>();
  ForEachPixel(static_cast<int>(image.total()), [&](int p) {
    // The 10 added to both sides avoids a division by zero and steadies dark pixels: black gives
    // 3, capped to 0.8. Red 1000 against blue 10000 gives 1010 / 10010 * 3, about 0.30.
    const float w = ((s[3 * p + 2] + 10.0f) / (s[3 * p] + 10.0f)) * 3.0f;
    m[p] = w < 0.1f ? 0.1f : std::min(w, 0.8f);
  });
  return mask;
}

cv::Mat UnderwaterCorrectionCpu::HighlightMask(const cv::Mat& image, int maximum) {
  CV_Assert(image.type() == CV_16UC3 && image.isContinuous());
  cv::Mat mask = cv::Mat::zeros(image.size(), CV_32FC1);
  const int t = (maximum / 10) * 9;
  const uint16_t* s = image.ptr<uint16_t>();
  float* m = mask.ptr<float>();
  ForEachPixel(static_cast<int>(image.total()), [&](int p) {
    if (s[3 * p + 1] > t || s[3 * p] > t) m[p] = 1.0f;
  });
  return mask;
}

void UnderwaterCorrectionCpu::Blend(cv::Mat& result, const cv::Mat& source, const cv::Mat& mask) {
  CV_Assert(result.type() == CV_8UC3 && source.type() == CV_8UC3 && mask.type() == CV_32FC1);
  CV_Assert(result.size() == source.size() && result.size() == mask.size());
  CV_Assert(result.isContinuous() && source.isContinuous() && mask.isContinuous());
  uint8_t* r = result.ptr<uint8_t>();
  const uint8_t* s = source.ptr<uint8_t>();
  const float* m = mask.ptr<float>();
  ForEachPixel(static_cast<int>(result.total()), [&](int p) {
    const float w = m[p];
    for (int c = 0; c < 3; ++c)
      r[3 * p + c] = static_cast<uint8_t>(r[3 * p + c] * w + (1 - w) * s[3 * p + c]);
  });
}

void UnderwaterCorrectionCpu::WhiteFix(cv::Mat& image, float low_fraction, float high_fraction,
                                       cv::Vec<float, 3>& low, cv::Vec<float, 3>& high,
                                       float weight) {
  CV_Assert(image.depth() == CV_8U && image.channels() >= 3 && image.isContinuous());
  CV_Assert(histograms_.size() >= 3);
  const int cn = image.channels();
  const int n = static_cast<int>(image.total());
  for (int c = 0; c < 3; ++c) std::fill(histograms_[c].begin(), histograms_[c].end(), 0u);
  const uint8_t* px = image.ptr<uint8_t>();
  uint32_t* h0 = histograms_[0].data();
  uint32_t* h1 = histograms_[1].data();
  uint32_t* h2 = histograms_[2].data();
  for (int p = 0; p < n; ++p, px += cn) {
    ++h0[px[0]];
    ++h1[px[1]];
    ++h2[px[2]];
  }

  float lo[3], hi[3];
  for (int c = 0; c < 3; ++c) {
    const std::vector<uint32_t>& H = histograms_[c];
    uint32_t C[255];
    // Levels 0 and 255 are left out of the running counts, so clipped pixels don't pull the
    // stretch points.
    C[0] = 0;
    C[1] = H[1];
    for (int k = 2; k <= 254; ++k) C[k] = C[k - 1] + H[k];
    const float T = static_cast<float>(C[254]);
    int l = 1;
    if (T * low_fraction > C[1]) {
      l = 254;
      for (int k = 2; k <= 254; ++k)
        if (C[k] >= T * low_fraction) {
          l = k;
          break;
        }
    }
    int h = 255;
    // Searches down for the last level within the fraction and takes the one above it: with T 1000
    // and counts of 998 at level 240 and 1000 at 241, h is 241. With no counted pixel this test is
    // false and the points stay at 1 and 255.
    if (T > T * high_fraction) {
      h = 1;  // no level at or below the fraction
      for (int k = 253; k >= 1; --k)
        if (C[k] <= T * high_fraction) {
          h = k + 1;
          break;
        }
    }
    lo[c] = static_cast<float>(l);
    hi[c] = static_cast<float>(h);
  }
  const uint8_t M = static_cast<uint8_t>(std::max({hi[0], hi[1], hi[2]}));
  // Keeps each high point at about four fifths of the highest one or above, which limits how far a
  // weak channel is stretched: M 240 gives E 192.
  const int E = (M / 5) * 4;
  for (float& h : hi) h = std::max(h, static_cast<float>(E));
  if (low[0] != -1.0f) {
    for (int c = 0; c < 3; ++c) {
      lo[c] = lo[c] * (1 - weight) + low[c] * weight;
      hi[c] = hi[c] * (1 - weight) + high[c] * weight;
    }
  }
  for (int c = 0; c < 3; ++c) {
    low[c] = lo[c];
    high[c] = hi[c];
  }
  const float base = std::min({lo[0], lo[1], lo[2]});
  const float spread = std::max({hi[0], hi[1], hi[2]}) - base;
  float scale[3];
  // Stretches each channel's own span to the common one. With base 10, spread 210 and a channel
  // running from 30 to 180, the scale is 1.4, so level 100 becomes 70 * 1.4 + 10 = 108. The tiny
  // addend prevents a division by zero when both points coincide.
  for (int c = 0; c < 3; ++c) scale[c] = spread / (hi[c] - lo[c] + 0.000001f);
  const float top = M;
  // The stretch depends on the level and channel only: one table per channel.
  uint8_t table[3][256];
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v)
      table[c][v] = static_cast<uint8_t>(std::max(0.0f, std::min(top, (v - lo[c]) * scale[c] + base + 0.5f)));
  uint8_t* d = image.ptr<uint8_t>();
  ForEachPixel(n, [&](int p) {
    uint8_t* v = d + cn * p;
    v[0] = table[0][v[0]];
    v[1] = table[1][v[1]];
    v[2] = table[2][v[2]];
  });
}

}  // namespace lumo
