// Rim gain maps of TemplateBlenderImpl: radial tables per camera family, or the colour-adjust
// compensation resampled into the fisheye squares (lens type 27).
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "kerfabase/parallel_rows.h"
#include "twolens_stitcher/TemplateBlender/TemplateBlenderImpl.h"
#include "twolens_stitcher/TemplateBlender/fisheye_gain_tables.h"

namespace vlm {
namespace stitcher {

namespace {

// Copies one radial table and, with edgeBoost, adds a linear ramp to its last twelve entries:
// entry 90 gains nothing, entry 95 gains 0.05 and entry 101 gains 0.11. The ramp writes up to
// index 101, so the table must keep 102 entries.
std::vector<float> tableOf(const std::array<float, 102>& t, bool edgeBoost) {
  std::vector<float> v(t.begin(), t.end());
  if (edgeBoost) {
    for (int i = 90; i <= 101; ++i) {
      v[i] = static_cast<float>(static_cast<double>(v[i]) + 0.01 * (i - 90));
    }
  }
  return v;
}

}  // namespace

// Picks the builder from the type of lens 0 alone. Any other type, an empty lensType or an
// argument that is not a cv::Mat leaves the gain map untouched, and edgeBoost has no effect for
// type 27.
void TemplateBlenderImpl::calcFisheyeLuminaceCompensateAlpha(cv::InputOutputArray gainMap, int a,
                                                             int b, bool edgeBoost) {
  if (gainMap.kind() != cv::_InputArray::MAT || lensType.empty()) return;
  cv::Mat& map = gainMap.getMatRef();
  switch (lensType[0]) {
    case 27: calcFisheyeLumiCompensateMapSORRAK(map, a, b); break;
    case 39: calcFisheyeLumiCompensateMapSORRAR(map, a, b, edgeBoost); break;
    case 52: calcFisheyeLumiCompensateMapSORRAK2(map, a, b, edgeBoost); break;
    default: break;
  }
}

// Sizes the map to the image layout, resets it to 1 and returns one view per lens with its circle
// in view coordinates. The views share gainMap's memory, so what the builders write through them
// lands in the map.
void TemplateBlenderImpl::initFisheyeGainMap(cv::Mat& gainMap, cv::Mat& lens0View,
                                             cv::Mat& lens1View, std::vector<float>& circleX,
                                             std::vector<float>& circleY,
                                             std::vector<float>& circleR, int a, int b) {
  const bool stacked = imageHeight[0] == 2 * imageWidth[0];
  const int rows = stacked ? 2 * a : b, cols = stacked ? a : 2 * b;
  if (gainMap.rows != rows || gainMap.cols != cols || gainMap.type() != CV_32FC1) {
    gainMap.create(rows, cols, CV_32FC1);
  }
  // Gain 1 is the baseline the radial fill relies on, since it skips pixels past the table and the
  // middle of a row.
  gainMap.setTo(1.0);
  lens0View = stacked ? gainMap(cv::Rect(0, 0, a, a)) : gainMap(cv::Rect(0, 0, b, b));
  lens1View = stacked ? gainMap(cv::Rect(0, a, a, a)) : gainMap(cv::Rect(b, 0, b, b));
  // One factor scales both axes. With a stacked 2000 x 4000 image and a = 500 the map has 1000
  // rows, so m is 0.25, and a second centre at y = 3000 becomes (3000 - 2000) * 0.25 = 250 in its
  // view.
  const float m = static_cast<float>(gainMap.rows) / static_cast<float>(imageHeight[0]);
  circleX.resize(2);
  circleY.resize(2);
  circleR.resize(2);
  circleX[0] = circleCenterX[0] * m;
  circleY[0] = circleCenterY[0] * m;
  if (stacked) {
    circleX[1] = circleCenterX[1] * m;
    circleY[1] = (circleCenterY[1] - static_cast<float>(imageHeight[1] / 2)) * m;
  } else {
    circleX[1] = (circleCenterX[1] - static_cast<float>(imageWidth[1] / 2)) * m;
    circleY[1] = circleCenterY[1] * m;
  }
  for (int i = 0; i < 2; ++i) circleR[i] = circleRadius[i] * m;
}

// Turns the distance from the centre into a table position, where steps corresponds to the radius
// r. With steps = 100 and r = 250, a pixel 241 away gives g = 96.4, hence 0.6 * table[96] + 0.4 *
// table[97].
void TemplateBlenderImpl::calcFisheyeLumiCompensateMapSORRARImpl(const std::vector<float>& table,
                                                                 cv::Mat& view, int steps,
                                                                 float cx, float cy, float r) {
  // The negated test also rejects a NaN radius.
  if (view.rows < 1 || table.size() < 2 || !(r > 0.0f)) return;
  const float scale = static_cast<float>(steps) / r;
  const int last = static_cast<int>(table.size()) - 1;
  const int cols = view.cols;
  // The gain at x, or false where the pixel is past the table (left as it is).
  auto gainAt = [&](int x, float dy2, float& v) {
    const float dx = static_cast<float>(x) - cx;
    const float g = std::sqrt(dx * dx + dy2) * scale;
    // Keeps i + 1 inside the table, and a NaN position fails the test as well.
    if (!(g < static_cast<float>(last))) return false;
    const int i = static_cast<int>(g);
    v = (static_cast<float>(i + 1) - g) * table[i] + (g - static_cast<float>(i)) * table[i + 1];
    v = std::min(v, 1.5f);
    // Gains at or below 1 become exactly 1, which the equality tests of the row scans need in
    // order to stop.
    if (static_cast<double>(v) - 1.0 < 1e-8) v = 1.0f;
    return true;
  };
  // Each row writes only its own pixels and the table is only read, so rows can run in parallel.
  kerfa::ParallelRows(0, view.rows, 1, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      float* row = view.ptr<float>(y);
      const float dy = static_cast<float>(y) - cy;
      const float dy2 = dy * dy;
      // Only the rim exceeds 1: scan in from both ends and stop at the first pixel of gain 1.
      int x = 0;
      bool reachedOne = false;
      for (; x < cols; ++x) {
        float v;
        if (!gainAt(x, dy2, v)) continue;
        row[x] = v;
        if (v == 1.0f) {
          reachedOne = true;
          break;
        }
      }
      // Without a stop the left scan has already covered the whole row, leaving nothing for the
      // right scan.
      if (!reachedOne) continue;
      for (int xr = cols - 1; xr > x; --xr) {
        float v;
        if (!gainAt(xr, dy2, v)) continue;
        row[xr] = v;
        if (v == 1.0f) break;
      }
    }
  });
}

// Each lens has its own table here, and the unnamed argument is ignored.
void TemplateBlenderImpl::calcFisheyeLumiCompensateMapSORRAR(cv::Mat& gainMap, int, int size,
                                                             bool edgeBoost) {
  if (!gainMapInputsUsable(size, size)) return;
  const std::vector<float> t0 = tableOf(kSORRARGainLens0, edgeBoost);
  const std::vector<float> t1 = tableOf(kSORRARGainLens1, edgeBoost);
  cv::Mat v0, v1;
  std::vector<float> cx, cy, cr;
  initFisheyeGainMap(gainMap, v0, v1, cx, cy, cr, 2 * size, size);
  calcFisheyeLumiCompensateMapSORRARImpl(t0, v0, 100, cx[0], cy[0], cr[0]);
  calcFisheyeLumiCompensateMapSORRARImpl(t1, v1, 100, cx[1], cy[1], cr[1]);
}

// Both lenses share one table, each with its own circle.
void TemplateBlenderImpl::calcFisheyeLumiCompensateMapSORRAK2(cv::Mat& gainMap, int a, int b,
                                                              bool edgeBoost) {
  if (!gainMapInputsUsable(a, b)) return;
  const std::vector<float> t = tableOf(kSORRAK2Gain, edgeBoost);
  cv::Mat v0, v1;
  std::vector<float> cx, cy, cr;
  initFisheyeGainMap(gainMap, v0, v1, cx, cy, cr, a, b);
  calcFisheyeLumiCompensateMapSORRARImpl(t, v0, 100, cx[0], cy[0], cr[0]);
  calcFisheyeLumiCompensateMapSORRARImpl(t, v1, 100, cx[1], cy[1], cr[1]);
}

void TemplateBlenderImpl::calcFisheyeLumiCompensateMapSORRAK(cv::Mat& gainMap, int a, int b) {
  // All inputs are checked before initFisheyeGainMap, so a failed check leaves gainMap as it was.
  if (!gainMapInputsUsable(a, b) || mapROI.size() < 2 ||
      colorAdjustCompensation.rows < mapROI[1].br().y ||
      colorAdjustCompensation.cols < mapROI[1].br().x || sphere2FisheyeMap.rows < 400 ||
      sphere2FisheyeMap.cols < 200 || sphere2FisheyeMap.type() != CV_32FC2) {
    return;
  }
  cv::Mat views[2];
  std::vector<float> cx, cy, cr;
  initFisheyeGainMap(gainMap, views[0], views[1], cx, cy, cr, a, b);
  for (int i = 0; i < 2; ++i) {
    const cv::Mat alpha = colorAdjustCompensation(mapROI[i]);
    // The map holds two 200 x 200 blocks one above the other, lens 0 in rows 0 to 199 and lens 1
    // in rows 200 to 399, hence the minimum size checked above.
    const cv::Mat block = sphere2FisheyeMap(cv::Rect(0, 200 * i, 200, 200));
    convertAlphaSphere2Fisheye(alpha, block, views[i], views[i].cols, views[i].rows);
  }
  // Runs only once both views are converted; an early return keeps the old colorAdjustAlpha.
  if (!colorAdjustAlpha.empty()) colorAdjustAlpha.setTo(cv::Scalar(1, 1, 1, 0));
}

}  // namespace stitcher
}  // namespace vlm
