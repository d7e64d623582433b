#include "underwater/underwater_correction_simd_v2.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "Utils/cvt_color.h"
#include "isp/fast_guided_filter.h"
#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"

namespace lumo {

namespace {

constexpr const char* kFile = "underwater_correction_simd_v2";
constexpr float kJustBelowHalf = 0.49999997f;  // the largest float below 0.5
constexpr int kBlock = UnderwaterCorrectionSimdV2::kBlock;

void LogCheck(const char* function, const char* condition, int line) {
  vlm::LLogMessage(kFile, function, line, vlm::LOG_LEVEL_E).stream()
      << "lumo: " << function << ": " << condition;
}

// Blocks of 32 pixels, then the P mod 32 remaining pixels one at a time; each pixel once.
template <typename BlockBody, typename PixelBody>
void BlocksThenRest(int pixels, BlockBody block, PixelBody pixel) {
  const int blocks = pixels / kBlock;
  kerfa::ParallelRows(0, blocks, 1, [&](int b, int e) {
    for (int i = b; i < e; ++i) block(i * kBlock);
  });
  kerfa::ParallelRows(blocks * kBlock, pixels, 1, [&](int b, int e) {
    for (int p = b; p < e; ++p) pixel(p);
  });
}

}  // namespace

void UnderwaterCorrectionSimdV2::ChannelCompensateBrighten(const cv::Mat& in, cv::Mat& out,
                                                           int bi) {
  if (in.type() != CV_8UC4) {
    LogCheck("ChannelCompensateBrighten", "CV_8UC4 != in_img.type()", __LINE__);
    return;
  }
  float m[3];
  SampledMeans(in, m);
  const float mb = m[bi], mg = m[1], mr = m[bi ^ 2];
  if (mg < 0.1f || mb < 0.1f || mr > 254.0f) {
    in.copyTo(out);
    compensation_skipped_ = true;
    return;
  }
  compensation_skipped_ = false;
  ChannelCompensateBgraSimd(in, out, mb, mg, mr, bi);
}

void UnderwaterCorrectionSimdV2::ChannelCompensateBgraSimd(const cv::Mat& src, cv::Mat& dst,
                                                           float mean_b, float mean_g,
                                                           float mean_r, int bi) {
  if (src.type() != CV_8UC4) {
    LogCheck("ChannelCompensateBgraSimd", "CV_8UC4 != src.type()", __LINE__);
    return;
  }
  const int ri = bi ^ 2;
  const CompensationWeights w = Weights(mean_b, mean_g, mean_r, bi);
  if (!dst.isContinuous()) dst.release();  // a view's rows are not packed
  dst.create(src.rows, src.cols, CV_8UC4);
  cv::Mat grey(src.rows, src.cols, CV_8UC1);
  const int pixels = src.rows * src.cols;
  const uint8_t* in = src.ptr<uint8_t>();
  uint8_t* out = dst.ptr<uint8_t>();
  uint8_t* g = grey.ptr<uint8_t>();
  const int s = w.s, t = w.t;

  // Block rules: clamp, then add just under a half and truncate; the target adds a rounded
  // increment in integers; 15-bit luma.
  auto block = [&](int first) {
    float red[kBlock], inc[kBlock];
    int vt[kBlock];
    for (int q = 0; q < kBlock; ++q) {
      const uint8_t* v = in + 4 * (first + q);
      const float fr = v[ri];
      const float r = fr + (255.0f - fr) * (static_cast<float>(v[1]) * w.k_rg +
                                            static_cast<float>(v[bi]) * w.k_rb);
      red[q] = std::min(std::max(r, 0.0f), 255.0f) + kJustBelowHalf;
      const int prod = (255 - v[t]) * v[s];
      inc[q] = std::max(0.0f, static_cast<float>(prod) * w.k_st + kJustBelowHalf);
      vt[q] = v[t];
    }
    for (int q = 0; q < kBlock; ++q) {
      const int p = first + q;
      const uint8_t* v = in + 4 * p;
      uint8_t* o = out + 4 * p;
      const int r = static_cast<int>(red[q]);
      const int target = std::min(255, vt[q] + static_cast<int>(inc[q]));
      o[s] = v[s];
      o[3] = v[3];
      o[t] = static_cast<uint8_t>(target);
      o[ri] = static_cast<uint8_t>(r);
      g[p] = static_cast<uint8_t>((3735 * o[bi] + 19235 * o[1] + 9798 * o[ri] + 16384) >> 15);
    }
  };
  // Remaining pixels: the base rules (round half to even of the whole sum); 14-bit luma.
  auto pixel = [&](int p) {
    const uint8_t* v = in + 4 * p;
    uint8_t* o = out + 4 * p;
    const float vs = v[s], vtf = v[t], fr = v[ri], fb = v[bi], fg = v[1];
    const uint8_t target = cv::saturate_cast<uint8_t>((255.0f - vtf) * w.k_st * vs + vtf);
    const uint8_t r = cv::saturate_cast<uint8_t>(fr + (255.0f - fr) * (fb * w.k_rb + fg * w.k_rg));
    o[s] = v[s];
    o[3] = v[3];
    o[t] = target;
    o[ri] = r;
    g[p] = static_cast<uint8_t>((1868 * o[bi] + 9617 * o[1] + 4899 * o[ri] + 8192) >> 14);
  };
  BlocksThenRest(pixels, block, pixel);

  const float e = BrightenExponent(cv::mean(grey)[0] / 255.0);
  if (e >= 0.0f) return;
  float table[256];
  BrightenTable(e, table);
  const int lanes[3] = {bi, 1, ri};
  BlocksThenRest(
      pixels,
      [&](int first) {
        for (int q = 0; q < kBlock; ++q) {
          const int p = first + q;
          const int add = std::min(255, static_cast<int>(std::max(0.0f, table[g[p]] + kJustBelowHalf)));
          uint8_t* o = out + 4 * p;
          for (int c : lanes) o[c] = static_cast<uint8_t>(std::min(255, o[c] + add));
        }
      },
      [&](int p) {
        const int add = cv::saturate_cast<uint8_t>(table[g[p]]);
        uint8_t* o = out + 4 * p;
        for (int c : lanes) o[c] = static_cast<uint8_t>(std::min(255, o[c] + add));
      });
}

cv::Mat UnderwaterCorrectionSimdV2::DarkChannel(const cv::Mat& img) {
  return UnderwaterCorrectionBase::DarkChannel(img);  // channels 0 to 2 of four: alpha ignored
}

cv::Vec3f UnderwaterCorrectionSimdV2::AtmosphericLight(const cv::Mat& img, const cv::Mat& grey,
                                                       const cv::Mat& dark) {
  return UnderwaterCorrectionBase::AtmosphericLight(img, grey, dark);
}

cv::Mat UnderwaterCorrectionSimdV2::TransmissionMap(const cv::Mat& img, cv::Vec3f A) {
  cv::Mat t(img.rows, img.cols, CV_32FC1);
  const int cn = img.channels();
  const uint8_t* src = img.ptr<uint8_t>();
  float* out = t.ptr<float>();
  const float omega = coeffs_.haze_omega;
  const float inv[3] = {1.0f / A[0], 1.0f / A[1], 1.0f / A[2]};
  BlocksThenRest(
      img.rows * img.cols,
      [&](int first) {
        for (int q = 0; q < kBlock; ++q)
          out[first + q] = Transmission(src + cn * (first + q), A, inv, omega, true);
      },
      [&](int p) { out[p] = Transmission(src + cn * p, A, inv, omega, false); });
  const int side = MorphologyWindow(img);
  cv::dilate(t, t, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(side, side)));
  return t;
}

void UnderwaterCorrectionSimdV2::HazeTransmissionMapCalc(const cv::Mat& in, cv::Mat& t) {
  cv::Mat small;
  cv::resize(in, small, cv::Size(small_width_, small_height_), 0, 0, cv::INTER_LINEAR);
  cv::Mat grey;
  // The frames here are always laid out B, G, R, A (blue index 0), whatever the caller's
  // format was before conversion.
  const aError err = ConvertImageFormat(small, BGRA32, GRAY, grey, false, FULL, BT601);
  if (err.code != kErrOk) {
    ForwardError(err, kFile, __LINE__);
    return;
  }
  const cv::Mat dark = DarkChannel(small);
  cv::Vec3f A;
  SmoothAirlight(FindAirlight(small, grey, dark, &A), A);
  t = TransmissionMap(small, airlight_);
  cv::Mat grey_f;
  grey.convertTo(grey_f, CV_32F);
  isp::GuidedFilter(grey_f, t, t, 30, static_cast<double>(coeffs_.guided_eps), 2, 65535);
}

}  // namespace lumo
