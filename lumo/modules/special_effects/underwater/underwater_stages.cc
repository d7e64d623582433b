/*
 * Holds the CPU arithmetic of the underwater correction as functions that keep no state of their
 * own; what lasts between frames, the brightening gamma and the airlight, comes in through
 * pointers. Compensation raises red and the weaker of blue and green according to sampled means,
 * and brightening then adds a luma-dependent increment. Haze removal estimates light and
 * transmission on a reduced image and applies them at full size. Three-channel images take these
 * steps in separate functions, while the BGRA path fuses compensation with brightening and stops
 * at the transmission map. Most loops run over a flat pixel index, so their images must have no
 * gaps between rows.
 */
#include "underwater/underwater_stages.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "Utils/cvt_color.h"
#include "isp/curve.h"
#include "isp/fast_guided_filter.h"
#include "isp/lut.h"
#include "kerfabase/parallel_rows.h"

namespace lumo {
namespace underwater {

namespace {

// Per pixel over the flat index; every image here is continuous.
template <typename Body>
void ForEachPixel(int count, Body body) {
  // A body may write only to its own pixel p, so that the result doesn't depend on how the range
  // is split.
  kerfa::ParallelRows(0, count, 1, [&](int b, int e) {
    for (int p = b; p < e; ++p) body(p);
  });
}

// Zero up to a gap of 20, then a ramp of slope 1.5 that meets the identity at 60: a gap of 40
// gives 30, and both branches give 60 at 60, so there is no jump.
float Gain(float d) { return d > 60.0f ? d : std::max(0.0f, (d - 20.0f) * 1.5f); }

}  // namespace

// Balance 0 ... 1 becomes b = -1 ... 1 and shifts red's source between green and blue, while the
// two red coefficients keep the sum s. Strength 1 and balance 0.5 give 2 and -1; balance 1 gives 1
// and 0. Fields not set here, such as min_transmission and the brightness limits, stay as in base.
CorrectionCoefficients CoefficientsFor(const CorrectionCoefficients& base,
                                       const UnderWaterCorrectionParams& p) {
  CorrectionCoefficients c = base;
  const float b = (p.balance - 0.5f) * 2.0f;
  const float s = p.strength;
  c.haze_omega = 0.45f * s;
  c.red_from_green = (2.0f - b) * s;
  c.red_from_blue = (-1.0f + b) * s;
  c.green_from_blue = 0.3f * s;
  c.blue_from_green = 0.6f * s;
  return c;
}

// Counts into histograms first and sums afterwards. Rows are reached through ptr, so a view with
// gaps works too. An image without pixels yields means of 0, which CompensationMeans then rejects.
void SampledMeans(const cv::Mat& img, float means[3]) {
  unsigned hist[3][256] = {};
  const int cn = img.channels();
  for (int r = 0; r < img.rows; r += 4) {
    const uint8_t* row = img.ptr<uint8_t>(r);
    for (int c = 0; c < img.cols; c += 4)
      for (int k = 0; k < 3; ++k) ++hist[k][row[c * cn + k]];
  }
  for (int k = 0; k < 3; ++k) {
    float sum = 0.0f, count = 0.0f;
    for (int i = 0; i < 256; ++i) {
      sum += static_cast<float>(i * static_cast<long>(hist[k][i]));
      count += static_cast<float>(hist[k][i]);
    }
    means[k] = count > 0.0f ? sum / count : 0.0f;
  }
}

// The weaker of blue and green becomes the target t, the stronger the source s. The divisors are
// scaled so that a pixel equal to the means gains exactly coefficient times gap: with blue 120,
// green 100 and 0.3, green rises by 20 * 0.3 = 6. The means mb and mg must be above 0 and mr below
// 255.
CompensationWeights Weights(const CorrectionCoefficients& c, float mb, float mg, float mr,
                            int blue) {
  CompensationWeights w;
  // Equal means give no blue-green term; the formula alone would make 0 · ∞ when both are 255.
  if (mg - mb < 0.0f) {
    w.s = blue, w.t = 1;
    w.k_st = (mb - mg) * (c.green_from_blue / (255.0f - mg) / mb);
  } else {
    w.s = 1, w.t = blue;
    w.k_st = mg == mb ? 0.0f : (mg - mb) * (c.blue_from_green / (255.0f - mb) / mg);
  }
  // For a pixel at the means, red gains both terms in full. With the default coefficients and
  // means of green 100, blue 120 and red 40, that is 2 * 60 - 1 * 80 = 40, taking red to 80.
  w.k_rg = c.red_from_green / (255.0f - mr) / mg * Gain(mg - mr);
  w.k_rb = c.red_from_blue / (255.0f - mr) / mb * Gain(mb - mr);
  return w;
}

bool CompensationMeans(const cv::Mat& img, int bi, float* mean_b, float* mean_g, float* mean_r) {
  float m[3];
  SampledMeans(img, m);
  *mean_b = m[bi], *mean_g = m[1], *mean_r = m[bi ^ 2];
  // These limits keep the divisors in Weights away from zero. The means are written out even when
  // the answer is false.
  return !(*mean_g < 0.1f || *mean_b < 0.1f || *mean_r > 254.0f);
}

bool ChannelCompensate(const CorrectionCoefficients& c, const cv::Mat& in, cv::Mat& out) {
  float mb, mg, mr;
  if (!CompensationMeans(in, 0, &mb, &mg, &mr)) {
    in.copyTo(out);
    return false;
  }
  const CompensationWeights w = Weights(c, mb, mg, mr, 0);
  if (!out.isContinuous()) out.release();  // a view's rows are not packed
  out.create(in.rows, in.cols, CV_8UC3);
  const uint8_t* src = in.ptr<uint8_t>();
  uint8_t* dst = out.ptr<uint8_t>();
  // When both images share one buffer the source channel is already in place and needs no copy.
  const bool alias = src == dst;
  ForEachPixel(in.rows * in.cols, [&](int p) {
    const uint8_t* v = src + 3 * p;
    const float vs = v[w.s], vt = v[w.t], v0 = v[0], v1 = v[1], v2 = v[2];
    uint8_t* o = dst + 3 * p;
    // Both new values are worked out from the floats read above before anything is stored. Red
    // therefore depends on the green and blue of the input, even when working in place.
    const uint8_t t = cv::saturate_cast<uint8_t>((255.0f - vt) * w.k_st * vs + vt);
    const uint8_t r = cv::saturate_cast<uint8_t>(v2 + (255.0f - v2) * (v0 * w.k_rb + v1 * w.k_rg));
    if (!alias) o[w.s] = v[w.s];
    o[w.t] = t;
    o[2] = r;
  });
  return true;
}

bool CompensateBrightenBgra(const CorrectionCoefficients& c, float strength, float smoothing,
                            const cv::Mat& src, cv::Mat& dst, int bi, float* gamma) {
  float mb, mg, mr;
  // Skipping drops the brightening as well, and *gamma stays as the last processed frame left it.
  if (!CompensationMeans(src, bi, &mb, &mg, &mr)) {
    src.copyTo(dst);
    return false;
  }
  ChannelCompensateBgra(c, strength, smoothing, src, dst, mb, mg, mr, bi, gamma);
  return true;
}

void ChannelCompensateBgra(const CorrectionCoefficients& c, float strength, float smoothing,
                           const cv::Mat& src, cv::Mat& dst, float mean_b, float mean_g,
                           float mean_r, int bi, float* gamma) {
  // With a full 0.5, the largest float below 0.5 would add up to 1.0 and truncate to 1; with this
  // constant it stays at 0.
  constexpr float kJustBelowHalf = 0.49999997f;  // the largest float below 0.5
  const int ri = bi ^ 2;
  const CompensationWeights w = Weights(c, mean_b, mean_g, mean_r, bi);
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
    // A whole block is computed before any of it is stored, so dst may share src's buffer and red
    // still sees the uncompensated green and blue.
    float red[kBlock], inc[kBlock];
    int vt[kBlock];
    for (int q = 0; q < kBlock; ++q) {
      const uint8_t* v = in + 4 * (first + q);
      const float fr = v[ri];
      const float r = fr + (255.0f - fr) * (static_cast<float>(v[1]) * w.k_rg +
                                            static_cast<float>(v[bi]) * w.k_rb);
      // Clamping comes before the offset: even 255 only grows to about 255.5, which truncates to
      // 255 and fits a byte.
      red[q] = std::min(std::max(r, 0.0f), 255.0f) + kJustBelowHalf;
      // At most 255 * 255 = 65025, which a float holds exactly.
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
      // Luma is taken from the compensated values just stored. The weights add up to 32768, so
      // white gives exactly 255; 16384 is the half for rounding.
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
    // The same luma with weights adding up to 16384, so white again gives 255.
    g[p] = static_cast<uint8_t>((1868 * o[bi] + 9617 * o[1] + 4899 * o[ri] + 8192) >> 14);
  };
  BlocksThenRest(pixels, block, pixel);

  // The mean needs the whole grey image, so brightening has to be a second pass over the pixels.
  // *gamma is updated here even if the pass is then skipped.
  const float e = BrightenExponent(c, strength, smoothing, cv::mean(grey)[0] / 255.0, gamma);
  // An exponent of zero or more would leave the frame alone or darken it; this stage only
  // brightens.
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
          // All three colours get the same increment, so their differences survive until one
          // reaches 255. Alpha is not among the lanes.
          for (int ch : lanes) o[ch] = static_cast<uint8_t>(std::min(255, o[ch] + add));
        }
      },
      [&](int p) {
        const int add = cv::saturate_cast<uint8_t>(table[g[p]]);
        uint8_t* o = out + 4 * p;
        for (int ch : lanes) o[ch] = static_cast<uint8_t>(std::min(255, o[ch] + add));
      });
}

// Solves m^gamma = target for the grey mean m. With the default gain and limit, m = 0.3 aims at
// 0.45, so gamma is about 0.66 and, at strength 1 on a first frame, the result about -0.34. A mean
// of 0.6 aims at 0.55, giving gamma above 1 and a positive result, which callers take as nothing
// to do.
float BrightenExponent(const CorrectionCoefficients& c, float strength, float smoothing,
                       double m, float* gamma_state) {
  const double target = std::min(c.brightness_gain * m, c.brightness_max);
  double gamma_new = std::log(target) / std::log(m);
  // A black or white mean has no exponent: leave the frame as it is.
  if (!std::isfinite(gamma_new)) gamma_new = 1.0;
  double gamma = gamma_new;
  // A stored 0 means that no frame has set the state yet, so the first gamma is taken whole
  // instead of being blended with zero.
  if (*gamma_state != 0.0f)
    gamma = static_cast<double>(1.0f - smoothing) * gamma_new +
            static_cast<double>(*gamma_state * smoothing);
  *gamma_state = static_cast<float>(gamma);
  // Equals strength * (gamma - 1): strength 0 always gives 0, hence no brightening. Strength is
  // not part of the stored gamma.
  return (static_cast<float>(gamma) * strength + (1.0f - strength)) - 1.0f;
}

void BrightenTable(float e, float table[256]) {
  for (int j = 0; j < 256; ++j) {
    const float x = static_cast<float>(j / 255.0);
    // The amount to add at luma j so that it follows the power curve: for e = -0.5, level 64 gains
    // about 63.7. The cap of 2 keeps the result within three times the luma. It also turns the
    // infinite power at j = 0 into 0 * 2 = 0 instead of a NaN.
    table[j] = static_cast<float>(j) * std::min(std::pow(x, e) - 1.0f, 2.0f);
  }
}

// The three-channel form, working in place on BGR. Grey is taken before the loop, so the
// increments depend on the unbrightened picture.
void AutoBrighten(const CorrectionCoefficients& c, float strength, float smoothing, cv::Mat& img,
                  float* gamma) {
  cv::Mat grey;
  cv::cvtColor(img, grey, cv::COLOR_BGR2GRAY);
  const double m = cv::mean(grey)[0] / 255.0;
  const float e = BrightenExponent(c, strength, smoothing, m, gamma);
  if (e >= 0.0f) return;
  float table[256];
  BrightenTable(e, table);
  uint8_t* px = img.ptr<uint8_t>();
  const uint8_t* g = grey.ptr<uint8_t>();
  ForEachPixel(img.rows * img.cols, [&](int p) {
    const float inc = table[g[p]];
    uint8_t* v = px + 3 * p;
    for (int k = 0; k < 3; ++k) v[k] = cv::saturate_cast<uint8_t>(static_cast<float>(v[k]) + inc);
  });
}

// Always odd, so the window has a centre pixel: a shorter side of 270 gives 2 * 5 + 1 = 11. Below
// 54 it is 1 and the morphology changes nothing.
int MorphologyWindow(const cv::Mat& img) { return 2 * (std::min(img.rows, img.cols) / 54) + 1; }

cv::Mat DarkChannel(const cv::Mat& img) {
  cv::Mat dark(img.rows, img.cols, CV_8UC1);
  const int cn = img.channels();
  const uint8_t* src = img.ptr<uint8_t>();
  uint8_t* d = dark.ptr<uint8_t>();
  ForEachPixel(img.rows * img.cols, [&](int p) {
    const uint8_t* v = src + cn * p;
    d[p] = std::min(v[0], std::min(v[1], v[2]));
  });
  const int side = MorphologyWindow(img);
  // Erosion takes the lowest value in the window. With OpenCV's default border value, places
  // outside the image don't lower it.
  cv::erode(dark, dark, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(side, side)),
            cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
  return dark;
}

// Looks for the brightest grey among the pixels whose dark channel reaches the bound, and takes
// that pixel's colour as the light. img, grey and dark must have the same size.
bool FindAirlight(const CorrectionCoefficients& c, const cv::Mat& img, const cv::Mat& grey,
                  const cv::Mat& dark, cv::Vec3f* A) {
  LUT<unsigned int> hist;
  isp::MakeHistogram(dark, 256, hist, 4);
  const int bound = isp::UpperBound(hist, c.airlight_ratio, nullptr);
  int best = -1, best_grey = 0;
  const int pixels = dark.rows * dark.cols;
  const uint8_t* d = dark.ptr<uint8_t>();
  const uint8_t* g = grey.ptr<uint8_t>();
  for (int p = 0; p < pixels; ++p) {
    // The strict comparison lets the first of equal pixels win and, starting from 0, never accepts
    // a pixel with grey 0. That is how a black image ends with no candidate.
    if (d[p] >= bound && g[p] > best_grey) {
      best_grey = g[p];
      best = p;
    }
  }
  if (best < 0) return false;
  const uint8_t* v = img.ptr<uint8_t>() + img.channels() * best;
  *A = cv::Vec3f(v[0], v[1], v[2]);
  return true;
}

cv::Vec3f NoCandidateAirlight(const cv::Vec3f& airlight) {
  return airlight == cv::Vec3f(0.0f, 0.0f, 0.0f) ? cv::Vec3f(255.0f, 255.0f, 255.0f) : airlight;
}

void SmoothAirlight(bool found, const cv::Vec3f& A, float smoothing, cv::Vec3f* airlight) {
  if (!found) {
    *airlight = NoCandidateAirlight(*airlight);  // a black frame keeps the light it had
    return;
  }
  // All zeros marks a light not set yet, so the first one found is adopted whole.
  if (*airlight == cv::Vec3f(0.0f, 0.0f, 0.0f)) {
    *airlight = A;
    return;
  }
  // The weight smoothing belongs to the old light: at 0.9, an old 200 and a new 100 give 190.
  for (int k = 0; k < 3; ++k)
    (*airlight)[k] = (*airlight)[k] * smoothing + A[k] * (1.0f - smoothing);
}

// For A = (200, 180, 100), a pixel (100, 90, 80) has ratios 0.5, 0.5 and 0.8; with omega 0.45 the
// result is 1 - 0.45 * 0.5 = 0.775. inv is read only when reciprocal is set and may be null
// otherwise.
float Transmission(const uint8_t* px, const cv::Vec3f& A, const float inv[3], float omega,
                   bool reciprocal) {
  // A channel without light takes no part: its ratio would be 0 / 0.
  float lowest = std::numeric_limits<float>::infinity();
  for (int k = 0; k < 3; ++k) {
    if (A[k] == 0.0f) continue;
    const float ratio =
        reciprocal ? static_cast<float>(px[k]) * inv[k] : static_cast<float>(px[k]) / A[k];
    lowest = std::min(lowest, ratio);
  }
  // With no light in any channel the pixel counts as free of haze, and the result is 1.
  if (lowest == std::numeric_limits<float>::infinity()) lowest = 0.0f;
  return 1.0f - omega * lowest;
}

cv::Mat TransmissionMap(const cv::Mat& img, const cv::Vec3f& A, float omega) {
  cv::Mat t(img.rows, img.cols, CV_32FC1);
  const int cn = img.channels();
  const uint8_t* src = img.ptr<uint8_t>();
  float* out = t.ptr<float>();
  ForEachPixel(img.rows * img.cols,
               [&](int p) { out[p] = Transmission(src + cn * p, A, nullptr, omega, false); });
  const int side = MorphologyWindow(img);
  // Dilation takes the window's highest transmission. As omega is not negative, that equals using
  // the window's lowest ratio, the counterpart of the erosion in DarkChannel.
  cv::dilate(t, t, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(side, side)));
  return t;
}

// Works in place on three channels; t must have img's size. With A = 200, a value of 150 at
// transmission 0.5 becomes 100. The floor limits how far noise in dense haze is stretched.
void RemoveWater(cv::Mat& img, const cv::Mat& t, const cv::Vec3f& A, float min_transmission) {
  uint8_t* px = img.ptr<uint8_t>();
  const float* tm = t.ptr<float>();
  ForEachPixel(img.rows * img.cols, [&](int p) {
    const float tt = std::max(min_transmission, tm[p]);
    uint8_t* v = px + 3 * p;
    for (int k = 0; k < 3; ++k)
      v[k] = cv::saturate_cast<uint8_t>((static_cast<float>(v[k]) - A[k]) / tt + A[k]);
  });
}

void HazeRemove(const CorrectionCoefficients& c, cv::Size small_size, float smoothing,
                cv::Mat& img, cv::Vec3f* airlight) {
  cv::Mat small;
  cv::resize(img, small, small_size, 0, 0, cv::INTER_LINEAR);
  cv::Mat grey;
  cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
  const cv::Mat dark = DarkChannel(small);
  cv::Vec3f A;
  const bool found = FindAirlight(c, small, grey, dark, &A);
  // The light has to be settled before the map is made, because TransmissionMap and RemoveWater
  // must divide and subtract with the same smoothed value.
  SmoothAirlight(found, A, smoothing, airlight);
  cv::Mat t = TransmissionMap(small, *airlight, c.haze_omega);
  cv::Mat grey_f;
  grey.convertTo(grey_f, CV_32F);
  // Dilation leaves square steps in the map; filtering it with the grey image as guide fits them
  // to the picture's edges. It has to happen before the enlargement.
  isp::GuidedFilter(grey_f, t, t, 30, static_cast<double>(c.guided_eps), 2, 65535);
  cv::Mat full;
  cv::resize(t, full, img.size(), 0, 0, cv::INTER_LINEAR);
  RemoveWater(img, full, *airlight, c.min_transmission);
}

cv::Mat TransmissionMapBlocks(const cv::Mat& img, const cv::Vec3f& A, float omega) {
  cv::Mat t(img.rows, img.cols, CV_32FC1);
  const int cn = img.channels();
  const uint8_t* src = img.ptr<uint8_t>();
  float* out = t.ptr<float>();
  // A zero in A gives an infinite reciprocal, which is never used because Transmission skips that
  // channel.
  const float inv[3] = {1.0f / A[0], 1.0f / A[1], 1.0f / A[2]};
  BlocksThenRest(
      img.rows * img.cols,
      [&](int first) {
        // Multiplying by a reciprocal can differ from dividing in the last bits, so moving the
        // boundary between blocks and rest can change the output slightly.
        for (int q = 0; q < kBlock; ++q)
          out[first + q] = Transmission(src + cn * (first + q), A, inv, omega, true);
      },
      [&](int p) { out[p] = Transmission(src + cn * p, A, inv, omega, false); });
  const int side = MorphologyWindow(img);
  cv::dilate(t, t, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(side, side)));
  return t;
}

aError HazeTransmissionBgra(const CorrectionCoefficients& c, cv::Size small_size, float smoothing,
                            const cv::Mat& in, cv::Mat& t, cv::Vec3f* airlight) {
  cv::Mat small;
  cv::resize(in, small, small_size, 0, 0, cv::INTER_LINEAR);
  cv::Mat grey;
  const aError converted = ConvertImageFormat(small, BGRA32, GRAY, grey, false, FULL, BT601);
  if (converted.code != kErrOk) return converted;  // the caller logs it
  const cv::Mat dark = DarkChannel(small);  // channels 0 to 2 of four: alpha ignored
  cv::Vec3f A;
  const bool found = FindAirlight(c, small, grey, dark, &A);
  SmoothAirlight(found, A, smoothing, airlight);
  // The map stays at small_size, unlike in HazeRemove, where it is enlarged before use.
  t = TransmissionMapBlocks(small, *airlight, c.haze_omega);
  cv::Mat grey_f;
  grey.convertTo(grey_f, CV_32F);
  isp::GuidedFilter(grey_f, t, t, 30, static_cast<double>(c.guided_eps), 2, 65535);
  return aError();
}

LUT3d<unsigned char> IdentityLut(int range, int step) {
  LUT3d<unsigned char> identity(range, step);
  const int n = identity.nodes();
  cv::Mat& table = identity.table();
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k)
        table.at<cv::Vec3b>(i * n + j, k) = cv::Vec3b(static_cast<uchar>(std::min(255, i * step)),
                                                      static_cast<uchar>(std::min(255, j * step)),
                                                      static_cast<uchar>(std::min(255, k * step)));
  return identity;
}

}  // namespace underwater
}  // namespace lumo
