/*
 * Supplies the pixel arithmetic for exposure fusion and tone mapping. For fusion, computeWeightMap
 * rates the pixels of an exposure, computeAlpha3 rescales three weight maps so that the blend
 * meets a target brightness, and weightedFusion3 blends with them. For tone mapping,
 * tonemapping_guided chains the guided filter, the threshold search and the brightness
 * compression, while two other functions remap by histogram. Many loops walk a matrix through a
 * pointer to its first element, so those matrices must be stored without row gaps.
 */
#include "HDR/hdr_common.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"

namespace lumo {
namespace hdr_common {

namespace {

constexpr int kPixelGrain = 4096;

// Continuous element count of a matrix (rows * columns for two dimensions).
size_t PixelCount(const cv::Mat& m) { return m.total(); }

// trunc(v) clamped to 0..255; NaN counts as 0.
inline int TruncIndex(float v) {
  // The negated test also catches NaN, which must not reach the integer cast.
  if (!(v > 0.f)) return 0;
  if (v >= 255.f) return 255;
  return static_cast<int>(v);
}

inline uint8_t ClampTrunc(float v) {
  if (!(v > 0.f)) return 0;
  if (v >= 255.f) return 255;
  return static_cast<uint8_t>(static_cast<int>(v));
}

}  // namespace

// A weight is the colour spread, highest minus lowest channel, plus 255 times a Gaussian of the
// mean around centre. The mean is an integer from 0 to 255, so a table replaces pow per pixel.
// With centre 128 and spread 50, the pixel (168, 178, 188) gets 20 + 255 * 0.607, about 175.
// spread must not be 0.
void computeWeightMap(const cv::Mat& src, cv::Mat& weight, float centre, float spread) {
  weight.create(src.rows, src.cols, CV_32FC1);
  weight.setTo(0);
  float table[256];
  const float denom = (spread + spread) * spread;
  for (int i = 0; i < 256; ++i) {
    const float d = static_cast<float>(i) - centre;
    table[i] = 255.f * std::pow(2.71828f, -(d * d) / denom);
  }
  const int channels = src.channels();
  const uint8_t* in = src.ptr<uint8_t>();
  float* out = weight.ptr<float>();
  kerfa::ParallelRows(0, static_cast<int>(PixelCount(src)), kPixelGrain, [&](int b, int e) {
    for (int p = b; p < e; ++p) {
      const uint8_t* px = in + static_cast<size_t>(p) * channels;
      const int bl = px[0], gr = px[1], rd = px[2];
      const int hi = std::max(bl, std::max(gr, rd));
      const int lo = std::min(bl, std::min(gr, rd));
      out[p] = static_cast<float>(hi - lo) + table[(bl + gr + rd) / 3];
    }
  });
}

// Multiplies a pixel's three weights by one factor, so their ratio stays and the weighted sum of
// the scaled means meets the scaled target. With scale 1, offset 1, means 50, 100, 200, weights
// 0.2, 0.5, 0.3 and target 180, the sum is 10.2 + 50.5 + 60.3 = 121, so alpha = 181 / 121 = 1.496.
// The weight maps are overwritten and need one value per image pixel.
template <typename T>
void computeAlpha3(const cv::Mat& img1, const cv::Mat& img2, const cv::Mat& img3,
                   const cv::Mat& target, float scale, float offset, bool capAtBrightest,
                   cv::Mat& w1, cv::Mat& w2, cv::Mat& w3) {
  const int ch = target.channels();
  const T* a = img1.ptr<T>();
  const T* b = img2.ptr<T>();
  const T* c = img3.ptr<T>();
  const float* t = target.ptr<float>();
  float* p1 = w1.ptr<float>();
  float* p2 = w2.ptr<float>();
  float* p3 = w3.ptr<float>();
  const int n = img1.rows * img1.cols;
  kerfa::ParallelRows(0, n, kPixelGrain, [&](int begin, int end) {
    for (int p = begin; p < end; ++p) {
      const size_t o = static_cast<size_t>(p) * ch;
      int s1 = 0, s2 = 0, s3 = 0;
      float st = 0.f;
      for (int k = 0; k < ch; ++k) {
        s1 += a[o + k];
        s2 += b[o + k];
        s3 += c[o + k];
        st += t[o + k];
      }
      const int m1 = s1 / ch, m2 = s2 / ch, m3 = s3 / ch;
      float tv = st / static_cast<float>(ch);
      // Keeps the target from asking for more than the brightest of the three exposures has at
      // this pixel.
      if (capAtBrightest) tv = std::min(tv, static_cast<float>(std::max(m1, std::max(m2, m3))));
      const float num = tv / scale + offset;
      const float k1 = std::trunc(static_cast<float>(m1) / scale + offset);
      const float k2 = std::trunc(static_cast<float>(m2) / scale + offset);
      const float k3 = std::trunc(static_cast<float>(m3) / scale + offset);
      const float alpha = num / ((k1 * p1[p] + k2 * p2[p]) + k3 * p3[p]);
      p1[p] *= alpha;
      p2[p] *= alpha;
      p3[p] *= alpha;
    }
  });
}

template void computeAlpha3<uint8_t>(const cv::Mat&, const cv::Mat&, const cv::Mat&,
                                     const cv::Mat&, float, float, bool, cv::Mat&, cv::Mat&,
                                     cv::Mat&);

void weightedFusion3(const cv::Mat& img1, const cv::Mat& img2, const cv::Mat& img3,
                     const cv::Mat& w1, const cv::Mat& w2, const cv::Mat& w3, float scale,
                     float offset, cv::Mat& out) {
  const int rows = img1.rows, cols = img1.cols;
  if (out.empty() || out.dims != 2 || out.type() != CV_8UC3 || out.rows != rows ||
      out.cols != cols) {
    out.create(rows, cols, CV_8UC3);
    out.setTo(0);
  }
  const int wr = w1.rows, wc = w1.cols;
  // Weight maps may be smaller than the images and are read bilinearly. With 250 weight rows for
  // 1000 image rows, y = 10 falls at 2.5 and mixes rows 2 and 3 equally; the last row and column
  // repeat at the edge.
  const float sy = static_cast<float>(wr) / static_cast<float>(rows);
  const float sx = static_cast<float>(wc) / static_cast<float>(cols);
  const cv::Mat* imgs[3] = {&img1, &img2, &img3};
  const cv::Mat* ws[3] = {&w1, &w2, &w3};
  kerfa::ParallelRows(0, rows, 1, [&](int b, int e) {
    for (int y = b; y < e; ++y) {
      const float fyy = static_cast<float>(y) * sy;
      const int y0 = static_cast<int>(fyy);
      const float fy = fyy - static_cast<float>(y0);
      const int y1 = std::min(wr - 1, y0 + 1);
      const uint8_t* rowIn[3];
      const float* w0r[3];
      const float* w1r[3];
      for (int k = 0; k < 3; ++k) {
        rowIn[k] = imgs[k]->ptr<uint8_t>() + static_cast<size_t>(y) * cols * 3;
        w0r[k] = ws[k]->ptr<float>(y0);
        w1r[k] = ws[k]->ptr<float>(y1);
      }
      uint8_t* o = out.ptr<uint8_t>(y);
      for (int x = 0; x < cols; ++x) {
        const float fxx = static_cast<float>(x) * sx;
        const int x0 = static_cast<int>(fxx);
        const float fx = fxx - static_cast<float>(x0);
        const int x1 = std::min(wc - 1, x0 + 1);
        float w[3];
        for (int k = 0; k < 3; ++k) {
          w[k] = w0r[k][x0] * ((1.f - fy) * (1.f - fx)) + w0r[k][x1] * ((1.f - fy) * fx) +
                 w1r[k][x0] * (fy * (1.f - fx)) + w1r[k][x1] * (fy * fx);
        }
        for (int c = 0; c < 3; ++c) {
          const size_t i = static_cast<size_t>(x) * 3 + c;
          const float v = ((rowIn[0][i] / scale + offset) * w[0] +
                           (rowIn[1][i] / scale + offset) * w[1]) +
                          (rowIn[2][i] / scale + offset) * w[2];
          // Undoes the scale and offset applied before weighting, then rounds and clamps to
          // 0..255. Weights from computeAlpha3 fit the scale and offset they were computed with,
          // so both calls need the same pair.
          o[i] = cv::saturate_cast<uint8_t>((v - offset) * scale);
        }
      }
    }
  });
}

// Edge-preserving smoothing with the image as its own guide. a is near 0 in flat areas, where the
// local mean comes out, and near 1 at strong edges, where the pixel is kept. The input is divided
// by 255, so eps is in squared 0..1 units: with eps = 0.01 a local deviation of 0.1 gives a = 0.5.
// The output is on the 0..1 scale too, and the caller has to scale it back.
void guidedFilter(cv::Mat img, int radius, double eps, cv::Mat& out) {
  const cv::Size k(2 * radius + 1, 2 * radius + 1);
  cv::Mat I;
  img.convertTo(I, CV_32F, 0.00392156862745098);
  cv::Mat meanI, meanII;
  cv::boxFilter(I, meanI, CV_32F, k, cv::Point(-1, -1), true, cv::BORDER_DEFAULT);
  cv::boxFilter(I.mul(I), meanII, CV_32F, k, cv::Point(-1, -1), true, cv::BORDER_DEFAULT);
  cv::Mat var = meanII - meanI.mul(meanI);
  cv::Mat a = var / (var + cv::Scalar::all(eps));
  cv::Mat b = meanI - a.mul(meanI);
  cv::Mat meanA, meanB;
  cv::boxFilter(a, meanA, CV_32F, k, cv::Point(-1, -1), true, cv::BORDER_DEFAULT);
  cv::boxFilter(b, meanB, CV_32F, k, cv::Point(-1, -1), true, cv::BORDER_DEFAULT);
  out = meanA.mul(I) + meanB;
}

void computeLowUpThreshold(const cv::Mat& img, float lowRatio, float upRatio, float& low,
                           float& up) {
  if (img.depth() != CV_32F) {
    LLOG(E) << "lumo: image is not 32F";
    low = 0.f;
    up = 255.f;
    return;
  }
  const size_t total = img.total();
  size_t step = total / 120000;
  if (step < 2) step = 1;
  const int ch = img.channels();
  const float* data = img.ptr<float>();
  std::vector<float> lows, highs;
  for (size_t p = 0; p < total; p += step) {
    for (int c = 0; c < ch; ++c) {
      const float v = data[p * ch + c];
      if (v < 0.f) {
        lows.push_back(v);
      } else if (v > 255.f) {
        highs.push_back(v);
      }
    }
  }
  std::sort(lows.begin(), lows.end());
  std::sort(highs.begin(), highs.end());
  // The ratios count among the sampled values outside 0..255, not among all samples. With 5000
  // high values and upRatio 0.001 the upper index is 4999 - 5 = 4994, leaving five values above
  // it. An empty list puts the index out of range and yields the defaults 0 and 255.
  const long lowIndex = static_cast<long>(lowRatio * static_cast<float>(lows.size()));
  low = (lowIndex >= 0 && lowIndex < static_cast<long>(lows.size())) ? lows[lowIndex] : 0.f;
  const float nh = static_cast<float>(highs.size());
  const long upIndex = static_cast<long>((nh - 1.f) - upRatio * nh);
  up = (upIndex >= 0 && upIndex < static_cast<long>(highs.size())) ? highs[upIndex] : 255.f;
}

void compressBrightness(cv::Mat& img, float lowKnee, float highKnee, float lowThreshold,
                        float upThreshold, int) {
  // Straight lines outside the knees: lowThreshold goes to 0 and upThreshold to 255, while the
  // knees map to themselves, so the curve has no jump. With lowKnee 64 and lowThreshold -64, k1 =
  // 0.5 and o1 = 32. Values beyond the thresholds still end up outside 0..255.
  const float k1 = lowKnee / (lowKnee - lowThreshold);
  const float o1 = -k1 * lowThreshold;
  const float k2 = (255.f - highKnee) / (upThreshold - highKnee);
  const float o2 = highKnee - k2 * highKnee;
  float* data = img.ptr<float>();
  const int n = static_cast<int>(img.total() * img.channels());
  kerfa::ParallelRows(0, n, kPixelGrain, [&](int b, int e) {
    for (int i = b; i < e; ++i) {
      const float v = data[i];
      if (v < lowKnee) {
        data[i] = v * k1 + o1;
      } else if (v > highKnee) {
        data[i] = v * k2 + o2;
      }
    }
  });
}

// Moves the channels away from the pixel's mean by the gain: (100, 150, 200) with gain 1.5 becomes
// (75, 150, 225). A gain below 1 pulls them towards grey. The image must have three 8-bit
// channels.
void enhanceSatulation(cv::Mat& img, float gain, int) {
  uint8_t* data = img.ptr<uint8_t>();
  const int n = static_cast<int>(img.total());
  kerfa::ParallelRows(0, n, kPixelGrain, [&](int b, int e) {
    for (int p = b; p < e; ++p) {
      uint8_t* px = data + static_cast<size_t>(p) * 3;
      const float m = static_cast<float>(px[0] + px[1] + px[2]) / 3.0f;
      for (int c = 0; c < 3; ++c) {
        px[c] = ClampTrunc(std::trunc((static_cast<float>(px[c]) - m) * gain + m));
      }
    }
  });
}

void tonemapping_guided(cv::Mat& img, int) {
  cv::Mat base;
  guidedFilter(img, 21, 0.01, base);
  base *= 255.0;
  cv::Mat detail = img - base;
  const size_t n = img.total() * img.channels();
  float* d = detail.ptr<float>();
  float* bs = base.ptr<float>();
  const float kneeSlope = 0.33f;
  for (size_t i = 0; i < n; ++i) {
    const float e = d[i];
    float k = e;
    // Detail beyond 15 levels keeps a third of its slope and the rest moves to the base, so base
    // plus detail is unchanged here: e = 45 leaves 24.9 and adds 20.1 to the base.
    if (e > 15.f) {
      k = 15.f + (e - 15.f) * kneeSlope;
    } else if (e < -15.f) {
      k = -15.f + (e + 15.f) * kneeSlope;
    }
    bs[i] += e - k;
    d[i] = k;
  }
  float low = 0.f, up = 255.f;
  computeLowUpThreshold(img, 0.001f, 0.001f, low, up);
  compressBrightness(base, 64.f, 192.f, low, up, -1);
  float gain[256];
  for (int i = 0; i < 256; ++i) {
    const float x = 127.5f - static_cast<float>(i);
    // Detail gain by base brightness: 1.25 in the mid-tones, falling to the floor of 1 about 95
    // levels either side of 127.5.
    gain[i] = std::max(1.f, 1.25f * std::pow(2.71828f, (x * x) / -40871.67578125f));
  }
  float* out = img.ptr<float>();
  for (size_t i = 0; i < n; ++i) out[i] = d[i] * gain[TruncIndex(bs[i])] + bs[i];
}

// Builds one curve for the whole single-channel image: a cumulative histogram with limited bin
// counts, scaled to end at 255. Masked-out pixels do not shape the curve but are still mapped by
// it. The image must not be constant, since the bin scale divides by its range.
void tonemapping_clahe(cv::Mat& img, const cv::Mat& mask) {
  constexpr int kBins = 1500;
  const bool useMask = mask.data != nullptr && mask.total() > 0;
  double mn = 0, mx = 0;
  cv::minMaxLoc(img.reshape(1, 1), &mn, &mx);
  if (mx > 1000) mx = 1000;
  if (mn < -500) mn = -500;
  const float scale = static_cast<float>(1499.0 / (mx - mn));
  const double lo = mn;
  auto bin = [&](float v) {
    const double b = (static_cast<double>(v) - lo) * scale + 0.5;
    if (!(b >= 1.0)) return 0;
    if (b > 1499.0) return 1499;
    return static_cast<int>(b);
  };
  const int n = static_cast<int>(img.total());
  float* data = img.ptr<float>();
  const uint8_t* m = useMask ? mask.ptr<uint8_t>() : nullptr;
  std::vector<int> bins(kBins, 0);
  int counted = 0;
  for (int i = 0; i < n; ++i) {
    if (m != nullptr && m[i] == 0) continue;
    ++bins[bin(data[i])];
    ++counted;
  }
  // Holding the counts between 1 / 1.2 and 1.2 times the average keeps the curve close to a
  // straight line: 1500000 counted pixels average 1000 per bin, so the limits are about 833 and
  // 1200.
  const int upper = static_cast<int>(static_cast<float>(counted) * 1.2f / 1500.f);
  const int lower = static_cast<int>(static_cast<float>(counted) / 1.2f / 1500.f);
  for (int& b : bins) b = std::min(upper, std::max(lower, b));
  std::vector<float> cdf(kBins);
  cdf[0] = static_cast<float>(bins[0]);
  for (int i = 1; i < kBins; ++i) cdf[i] = cdf[i - 1] + static_cast<float>(bins[i]);
  const float norm = 255.f / cdf[kBins - 1];
  for (float& c : cdf) c *= norm;
  kerfa::ParallelRows(0, n, kPixelGrain, [&](int b, int e) {
    for (int i = b; i < e; ++i) data[i] = cdf[bin(data[i])];
  });
}

// Stretches the image linearly in two rounds. The first compares its dark end with secondRef and
// its bright end with firstRef; the second swaps the references and uses a fresh histogram. An end
// is the bin where the count from that side reaches 0.05 percent of the samples. The references
// need one byte per image pixel.
void tonemapping_histref(cv::Mat& img, const cv::Mat& firstRef, const cv::Mat& secondRef,
                         const cv::Mat& mask) {
  if (img.type() != CV_32FC1) {
    LLOG(E) << "lumo: image should be CV32FC1";
    return;
  }
  const bool useMask = mask.data != nullptr && mask.total() > 0;
  const int stride = (img.rows / 2000) * 2 + 2;
  const int total = static_cast<int>(img.total());
  const uint8_t* r1 = firstRef.ptr<uint8_t>();
  const uint8_t* r2 = secondRef.ptr<uint8_t>();
  const uint8_t* m = useMask ? mask.ptr<uint8_t>() : nullptr;
  float* data = img.ptr<float>();
  int hFirst[256] = {0}, hSecond[256] = {0}, hImage[256] = {0};
  int n = 0;
  for (int i = 0; i < total; i += stride) {
    if (m != nullptr && m[i] == 0) continue;
    ++hFirst[r1[i]];
    ++hSecond[r2[i]];
    ++hImage[TruncIndex(data[i] + 0.5f)];
    ++n;
  }
  // Below 2000 samples d is 0 and the ends stay at -1 and 256, so the slope is 257 / 257 = 1 and
  // the image keeps its values.
  const int d = static_cast<int>(static_cast<float>(n) * 0.0005f);
  // First bin, walking from bin `first` by `step`, whose cumulative count reaches `target` (the
  // last bin when none does); the count reached.
  auto tail = [](const int* h, int target, int* reached, int first, int step) {
    int s = 0;
    for (int k = first; k >= 0 && k < 256; k += step) {
      s += h[k];
      if (s >= target) {
        if (reached) *reached = s;
        return k;
      }
    }
    if (reached) *reached = s;
    return first + 255 * step;
  };
  auto lowTail = [&](const int* h, int target, int* reached) {
    return tail(h, target, reached, 0, 1);
  };
  auto highTail = [&](const int* h, int target, int* reached) {
    return tail(h, target, reached, 255, -1);
  };
  int lowSecond = -1, lowImage = -1, highFirst = 256, highImage = 256;
  if (d >= 1) {
    lowSecond = lowTail(hSecond, d, nullptr);
    lowImage = lowTail(hImage, d, nullptr);
    highFirst = highTail(hFirst, d, nullptr);
    highImage = highTail(hImage, d, nullptr);
  }
  {
    // lo is never above lowImage and hi never below highImage, so the stretch does not narrow the
    // range. Ends 20 and 220 with lo = 10 and hi = 250 give a slope of 1.2.
    const int lo = std::min(lowSecond, lowImage), hi = std::max(highFirst, highImage);
    const double s = static_cast<float>(hi - lo) / static_cast<float>(highImage - lowImage);
    img = (img - lowImage) * s + lo;
    data = img.ptr<float>();
  }
  std::fill(hImage, hImage + 256, 0);
  for (int i = 0; i < total; i += stride) {
    if (m != nullptr && m[i] == 0) continue;
    const float v = data[i] + 0.5f;
    int b = 0;
    if (v >= 255.f) {
      b = 255;
    } else if (v > 0.f) {
      b = std::min(255, std::max(0, cvRound(v)));
    }
    ++hImage[b];
  }
  int lowFirst = -1, highSecond = 256;
  lowImage = -1;
  highImage = 256;
  if (d >= 1) {
    int s1 = 0, s2 = 0;
    lowFirst = lowTail(hFirst, d, &s1);
    // s1 is the count the reference really reached, which exceeds d when a bin is large. Using it
    // as the target compares equal shares of both histograms.
    lowImage = lowTail(hImage, s1, nullptr);
    highSecond = highTail(hSecond, d, &s2);
    highImage = highTail(hImage, s2, nullptr);
  }
  const int lo = std::min(lowFirst, lowImage), hi = std::max(highSecond, highImage);
  const double s = static_cast<float>(hi - lo) / static_cast<float>(highImage - lowImage);
  img = (img - lowImage) * s + lo;
}

}  // namespace hdr_common
}  // namespace lumo
