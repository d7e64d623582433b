// Evens out the brightness of the two belt images before their flow is measured: per row band,
// the interquartile mean inside the part both lenses see, measured on half-size copies.
#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderImpl.h"

// Measures how much brighter one belt is than the other, row by row on reduced copies, and adds
// the smoothed difference to one of them. initGridsForBeltIntensityAdjust must run first: it
// prepares a list of rectangles for each reduced row, which adjustIntensityOfInputImage hands to
// calcRectMeanVal for both belts. The two steps share beltIntensityGridScale, and the number of
// lists must equal the reduced belt height or the images stay unchanged.
#define SBN_LOG(lvl, fn) \
  ::vlm::LLogMessage("SeamlessBlenderImpl", fn, __LINE__, ::vlm::LOG_LEVEL_##lvl).stream()

namespace vlm {
namespace stitcher {

void SeamlessBlenderImpl::initGridsForBeltIntensityAdjust(
    const cv::Mat& mask, std::vector<std::vector<cv::Rect>>& grids) {
  const float f = beltIntensityGridScale;
  const int Wg = static_cast<int>(static_cast<float>(flowRect.width) * f);
  const int Hg = static_cast<int>(static_cast<float>(beltHeight) * f);
  grids.clear();
  if (Wg <= 0 || Hg <= 0) return;
  // Sized before the parallel loop, in which each row appends to its own list and so needs no
  // lock.
  grids.resize(Hg);
  std::vector<cv::Vec2i> ranges(Hg, cv::Vec2i(0, Wg));
  if (!mask.empty()) {
    cv::Mat small;
    cv::resize(mask, small, cv::Size(Wg, Hg), 0, 0, cv::INTER_LINEAR);
    for (int i = 0; i < Hg; ++i) {
      const uchar* row = small.ptr<uchar>(i);
      int first = -1, last = -1;
      for (int c = 0; c < Wg; ++c) {
        if (row[c] == 0) continue;
        if (first < 0) first = c;
        last = c;
      }
      // A row without mask pixels gets an empty range at the middle. Since ranges are intersected
      // below, one such row leaves its whole interval without a rectangle.
      ranges[i] = first < 0 ? cv::Vec2i(Wg / 2, Wg / 2) : cv::Vec2i(first, last);
    }
  }
  // Limits the measurement to about the middle two thirds: columns 15 to 75 for a width of 90.
  const int bandLo = Wg / 2 - Wg / 3, bandHi = Wg / 2 + Wg / 3;
  kerfa::ParallelRows(0, Hg, 1, [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      std::vector<cv::Vec2i> intervals;
      // The window of eight rows wraps around the belt's ends. With 100 rows, row 1 uses 97 to 100
      // and 0 to 5, and row 98 uses 0 to 2 and 94 to 100, the end being exclusive.
      if (i - 4 < 0) {
        intervals.emplace_back(i - 4 + Hg, Hg);
      } else if (i + 4 > Hg) {
        intervals.emplace_back(0, i + 4 - Hg);
      }
      intervals.emplace_back(std::max(i - 4, 0), std::min(i + 4, Hg));
      for (const cv::Vec2i& iv : intervals) {
        const int g = std::max(iv[0], 0), h = iv[1];
        int m = 0, l = Wg;
        for (int r = g; r < h; ++r) {
          // The largest start and the smallest end give the columns shared by all rows of the
          // interval.
          m = std::max(m, ranges[r][0]);
          l = std::min(l, ranges[r][1]);
        }
        int x = m, e = l;
        if (m > l) x = e = Wg / 2;
        x = std::max(x, bandLo);
        e = std::min(e, bandHi);
        const cv::Rect rect(x, g, e - x, h - g);
        // Empty rectangles would only be logged and skipped on every frame.
        if (rect.width > 0 && rect.height > 0) grids[i].push_back(rect);
      }
    }
  });
}

// Averages the middle half of the pixel values through a histogram, so very dark or bright spots
// have little effect. Pixels in overlapping rectangles count once for each. Returns 0 for an
// unsupported image type or when no pixel was counted.
float SeamlessBlenderImpl::calcRectMeanVal(const cv::Mat& image, const std::vector<cv::Rect>& rects) {
  if (image.channels() != 1 || image.depth() != CV_8U) return 0.0f;
  int hist[256] = {};
  long n = 0;
  const cv::Rect whole(0, 0, image.cols, image.rows);
  for (const cv::Rect& r : rects) {
    const long area = static_cast<long>(r.width) * r.height;
    if (area <= 0 || r.width <= 0 || (r & whole) != r) {
      SBN_LOG(E, "calcRectMeanVal") << "rect is out of range: rects[i].area=" << area
                                    << ", rects: " << r.x << " " << r.y << " " << r.width << " "
                                    << r.height;
      continue;
    }
    for (int y = r.y; y < r.y + r.height; ++y) {
      const uchar* p = image.ptr<uchar>(y);
      for (int x = r.x; x < r.x + r.width; ++x) ++hist[p[x]];
    }
    n += area;
  }
  if (n == 0) return 0.0f;
  const long lo = static_cast<long>(0.25 * static_cast<double>(n));
  const long hi = static_cast<long>(0.75 * static_cast<double>(n));
  long c = 0, s = 0;
  float a = 0.0f;
  for (int v = 0; v < 256; ++v) {
    c = static_cast<long>(static_cast<float>(c + hist[v]));
    long w = 0;
    // w is how many pixels of value v lie between the quartiles, and s how many were taken before.
    // For four pixels of 10 and four of 20, lo = 2 and hi = 6: value 10 contributes 2, value 20
    // the remaining 2, and the mean is 15.
    if (lo <= c && c <= hi) {
      w = c - lo - s;
    } else if (c > hi && c - hist[v] <= hi) {
      w = hi - lo - s;
    }
    a += static_cast<float>(v) * static_cast<float>(w);
    s += w;
  }
  // s can be 0 even with pixels present: for a single pixel both quartile positions are 0.
  return s > 0 ? a / static_cast<float>(s) : 0.0f;
}

void SeamlessBlenderImpl::adjustIntensityOfInputImage(
    cv::Mat& leftBelt, cv::Mat& rightBelt, const std::vector<std::vector<cv::Rect>>& grids) {
  const float f = beltIntensityGridScale;
  const int Hs = static_cast<int>(static_cast<float>(leftBelt.rows) * f);
  if (grids.size() != static_cast<size_t>(Hs)) {
    SBN_LOG(E, "adjustIntensityOfInputImage")
        << "grids.size() != small_h, grids.size()=" << grids.size() << ", small_h=" << Hs;
    return;
  }
  const int Ws = static_cast<int>(f * static_cast<float>(leftBelt.cols));
  if (Hs <= 0 || Ws <= 0 || leftBelt.size() != rightBelt.size()) return;
  cv::Mat small0, small1;
  cv::resize(leftBelt, small0, cv::Size(Ws, Hs), 0, 0, cv::INTER_LINEAR);
  cv::resize(rightBelt, small1, cv::Size(Ws, Hs), 0, 0, cv::INTER_LINEAR);
  std::vector<float> d(Hs, 0.0f);
  kerfa::ParallelRows(0, Hs, 1, [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      // A row without rectangles yields 0 for both belts and hence no correction.
      d[i] = calcRectMeanVal(small0, grids[i]) - calcRectMeanVal(small1, grids[i]);
    }
  });
  float sum = 0.0f;
  for (float v : d) sum += v;
  const float mean = sum / static_cast<float>(Hs);
  // The belt that is darker on average is changed. With left at 120 and right at 110, d is 10 and
  // the right belt gets +10; with 100 and 110, d is -10 and the sign flip gives the left belt +10.
  // Single rows may still be lowered.
  cv::Mat& target = mean > 0.0f ? rightBelt : leftBelt;
  const float sign = mean > 0.0f ? 1.0f : -1.0f;
  cv::Mat offsets(Hs, Ws, CV_32F);
  for (int i = 0; i < Hs; ++i) offsets.row(i).setTo(sign * d[i]);
  cv::Mat resized;
  // Enlarging with interpolation blends the offsets of neighbouring rows, avoiding visible steps.
  cv::resize(offsets, resized, target.size(), 0, 0, cv::INTER_LINEAR);
  cv::Mat level;
  // The sum is made in float so that negative offsets survive; converting back rounds and
  // saturates, so 250 + 10 becomes 255.
  target.convertTo(level, CV_32F);
  level += resized;
  level.convertTo(target, CV_8U);
}

}  // namespace stitcher
}  // namespace vlm
