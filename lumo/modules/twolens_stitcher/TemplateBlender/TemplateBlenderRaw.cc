/*
 * Develops one stacked raw frame into a side-by-side 16-bit colour image, raises its rims and
 * hands it to the inherited blend. blendImage drives these steps in that order, and rawPreprocess
 * refuses a frame until setDngParams has been called. The rim step works in place on views of the
 * developed image, so the blend reads the raised pixels. The demosaicer, the rim gain map and its
 * resized squares are kept between frames and changed without a lock, so frames of one object must
 * go through one at a time.
 */
#include "twolens_stitcher/TemplateBlender/TemplateBlenderRaw.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <exception>

#include "isp/common.h"
#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"
#include "twolens_stitcher/ColorAdjustment/ColorAdjustmentRaw.h"

#define TBR_LOG(fn, line) \
  ::vlm::LLogMessage("TemplateBlenderRaw", fn, line, ::vlm::LOG_LEVEL_E).stream()

namespace vlm {
namespace stitcher {

namespace {

// The negated test also sends NaN to 0, and the upper limit is applied before rounding so that the
// cast cannot wrap: 70000 gives 65535, 12.5 gives 13.
inline ushort roundTo16(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 65535.0f) return 65535;
  return static_cast<ushort>(std::lround(v));
}

}  // namespace

void TemplateBlenderRaw::setDngParams(const lumo::DngImageParams& params) {
  dngParams = std::make_shared<lumo::DngImageParams>(params);
}

int TemplateBlenderRaw::rawPreprocess(const cv::Mat& raw, cv::Mat& out) {
  if (!dngParams) {
    TBR_LOG("rawPreprocess", 19) << "lumo: no DNG parameters set";
    return -1;
  }
  const lumo::DngImageParams& p = *dngParams;
  // The black level and scale of each colour: the first pattern position of that colour.
  const uint32_t filter = lumo::isp::FilterCodeFromRawType(p.rawType);
  const float white = p.whiteLevel;
  float factor[3];
  for (int c = 0; c < 3; ++c) {
    float black = 0.0f;
    for (int pos = 0; pos < 4; ++pos) {
      // The code holds two bits per pattern position, lowest bits first, and positions run along
      // the rows. For 0x94 the colours are 0, 1, 1, 2, so colour 1 takes its black level from
      // position 1, which is blackLevels(0, 1).
      if (static_cast<int>((filter >> (2 * pos)) & 3u) == c) {
        black = p.blackLevels(pos / 2, pos % 2);
        break;
      }
    }
    // A white level at or below the black level has no range to scale to.
    if (!(white > black) || !(white <= 65535.0f) || !std::isfinite(p.neutral[c])) {
      TBR_LOG("rawPreprocess", 26) << "lumo: white level " << white
                                   << " is not above black level " << black << " of colour "
                                   << c << " (or not a 16-bit level)";
      return -1;
    }
    // The cast drops the fraction, so a gap of 0.5 passes the test above and still gives 0; the
    // next check keeps that out of the division below.
    const ushort d = static_cast<ushort>(white - black);
    if (d == 0) {
      TBR_LOG("rawPreprocess", 26) << "lumo: white level " << white << " and black level "
                                   << black << " leave no range";
      return -1;
    }
    // Stretches the range left after black subtraction back to the white level, weighted by the
    // neutral value. With white 16383, black 1023 and neutral 0.5, d is 15360 and a value of 15360
    // becomes 8191.5.
    factor[c] = p.neutral[c] * white / static_cast<float>(d);
  }
  cv::Mat processed;
  lumo::isp::RawProcessOption option;
  option.whiteBalance = true;
  option.subtractBlack = true;
  option.correctVignette = true;
  cv::Mat unused;
  const lumo::aError err = lumo::isp::RawProcess(raw, processed, p, unused, option);
  if (err.code != 0) {
    TBR_LOG("rawPreprocess", 26) << "lumo: " << err;
    return -1;
  }
  // The demosaicer is bound to one raw type, so it is reused from frame to frame and rebuilt only
  // when the parameters bring another type.
  if (!demosaic || demosaicRawType_ != static_cast<int>(p.rawType)) {
    demosaic = lumo::isp::Demosaic::Create(p.rawType, 65535.0f, lumo::isp::Demosaic::RCD,
                                           lumo::isp::Demosaic::OUTPUT_RGB);
    demosaicRawType_ = static_cast<int>(p.rawType);
  }
  cv::Mat developed;
  if (demosaic) demosaic->Exec(processed, developed);
  // Also catches a demosaicer that could not be created: developed is then still empty and its
  // type is not CV_16UC3. Two rows are the least that can be split between the lenses.
  if (developed.type() != CV_16UC3 || developed.rows < 2 || developed.size() != raw.size()) {
    TBR_LOG("rawPreprocess", 26) << "lumo: the demosaic gave no 16-bit colour frame";
    return -1;
  }
  kerfa::ParallelRows(0, developed.rows, 1, [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      cv::Vec3w* row = developed.ptr<cv::Vec3w>(r);
      for (int x = 0; x < developed.cols; ++x) {
        for (int c = 0; c < 3; ++c) {
          // The cap at the white level comes before rounding, so bright pixels clip there and not
          // at 65535.
          row[x][c] = roundTo16(std::min(static_cast<float>(row[x][c]) * factor[c], white));
        }
      }
    }
  });
  // Both halves need equal heights for hconcat, so an odd last row is dropped. A developed frame
  // of 6000 rows by 3000 columns comes out as 3000 rows by 6000 columns.
  const int half = developed.rows / 2;
  cv::hconcat(developed.rowRange(0, half), developed.rowRange(half, 2 * half), out);
  return 0;
}

int TemplateBlenderRaw::blendImage(cv::InputArray raw, cv::InputOutputArray panorama) {
  // OpenCV reports its errors by throwing; the catch below turns them into the same -1 as the
  // tested failures.
  try {
    const cv::Mat input = raw.getMat();
    cv::Mat developed;
    if (rawPreprocess(input, developed) < 0) {
      TBR_LOG("blendImage", 98) << "lumo: failed to preprocess raw. ";
      return -1;
    }
    if (panorama.kind() != cv::_InputArray::MAT || panorama.type() != CV_16UC3 ||
        panorama.empty() || panorama.getMat().data == nullptr) {
      TBR_LOG("blendImage", 103) << "lumo: output is empty, init output image first. ";
      return -1;
    }
    // The vector entry shares its pixels with developed, so the gain written through it is already
    // in the image that blend reads.
    std::vector<cv::Mat> frames = {developed};
    compensateFisheyeEdgeIntensity(frames);
    blend(developed, panorama, 0);
    return 0;
  } catch (const std::exception& e) {
    TBR_LOG("blendImage", 98) << "lumo: failed to preprocess raw. " << e.what();
    return -1;
  }
}

// Works in place. Input of the wrong size or type is logged and leaves the image unchanged.
void TemplateBlenderRaw::applyGainMapOnFisheye(const cv::Mat& gain, cv::Mat& image,
                                               const cv::Mat& mask) {
  if (gain.size() != image.size() || gain.type() != CV_32FC1 || image.type() != CV_16UC3 ||
      (!mask.empty() && (mask.size() != image.size() || mask.type() != CV_8UC1))) {
    TBR_LOG("applyGainMapOnFisheye", 114) << "invalid input\n";
    return;
  }
  kerfa::ParallelRows(0, image.rows, 1, [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      const float* g = gain.ptr<float>(r);
      const uchar* m = mask.empty() ? nullptr : mask.ptr<uchar>(r);
      cv::Vec3w* px = image.ptr<cv::Vec3w>(r);
      for (int x = 0; x < image.cols; ++x) {
        if (m && !m[x]) continue;
        for (int c = 0; c < 3; ++c) px[x][c] = roundTo16(static_cast<float>(px[x][c]) * g[x]);
      }
    }
  });
}

void TemplateBlenderRaw::compensateFisheyeEdgeIntensity(std::vector<cv::Mat>& fisheyes) {
  if (lensType.empty()) {
    TBR_LOG("compensateFisheyeEdgeIntensity", 144) << "blender is not initialized";
    return;
  }
  if ((lensType[0] != 52 && lensType[0] != 39) || fisheyes.empty()) return;
  // Built on first use and then kept; if the build leaves it empty, the frame goes on uncorrected
  // and the next one tries again.
  if (edgeGainMap.empty()) calcFisheyeLuminaceCompensateAlpha(edgeGainMap, 200, 100, true);
  if (edgeGainMap.empty()) return;
  cv::Mat views[2];
  int half = 0;
  if (fisheyes.size() == 1) {
    // Both views are headers into the frame, not copies. With an odd width the last column belongs
    // to neither and keeps its values.
    half = fisheyes[0].cols / 2;
    if (half < 1) return;
    views[0] = fisheyes[0](cv::Rect(0, 0, half, fisheyes[0].rows));
    views[1] = fisheyes[0](cv::Rect(half, 0, half, fisheyes[0].rows));
  } else {
    views[0] = fisheyes[0];
    views[1] = fisheyes[1];
  }
  // Each lens's square in the layout the map was built in: stacked (2a x a) or side by side
  // (b x 2b).
  const bool stacked = edgeGainMap.rows == 2 * edgeGainMap.cols;
  // A map of 400 rows by 200 columns is stacked and gives squares of side 200; one of 100 rows by
  // 200 columns is side by side and gives side 100.
  const int side = stacked ? edgeGainMap.cols : edgeGainMap.rows;
  for (int i = 0; i < 2; ++i) {
    if (views[i].empty()) continue;
    const cv::Rect square = stacked ? cv::Rect(0, i * side, side, side)
                                    : cv::Rect(i * side, 0, side, side);
    if (edgeGains_[i].size() != views[i].size()) {
      cv::resize(edgeGainMap(square), edgeGains_[i], views[i].size(), 0, 0, cv::INTER_LINEAR);
    }
    // Pixels with a gain of 1 or less are skipped, so this step can only brighten. The comparison
    // yields the CV_8UC1 mask that applyGainMapOnFisheye asks for.
    cv::Mat mask = edgeGains_[i] > 1.0f;
    applyGainMapOnFisheye(edgeGains_[i], views[i], mask);
  }
}

// Returns without a record, leaving colorAdjustmentRaw as it was, unless the flag is on, the DNG
// parameters are set and the lens types and map rectangles exist.
void TemplateBlenderRaw::initColorAdjustment() {
  if (!colorAdjustFlag || !dngParams || lensType.empty() || mapROI.size() < 2 ||
      static_cast<int>(mapROI.size()) < lensCount) {
    return;
  }
  const Lens::LENSTYPE t = lensType[0];
  const float overlap = (t == 19 || t == 33 || t == 41 || t == 62 || t == 71) ? 195.0f : 186.0f;
  const int W = mapWidth, H = mapHeight;
  cv::Mat a0 = cv::Mat::zeros(H, W, CV_32F), b0 = cv::Mat::zeros(H, W, CV_32F);
  // The angle passed is the overlap beyond a half sphere: 195 gives 15 degrees and 186 gives 6.
  // The second alpha uses a fixed 50.
  getLeftSphereAlpha(a0, cv::Mat(), overlap - 180.0f, 1, false, false);
  getLeftSphereAlpha(b0, cv::Mat(), 50.0f, 1, false, false);
  // The second lens gets the complement, so the two weights of a pixel add up to 1, such as 0.25
  // and 0.75.
  const cv::Mat a[2] = {a0, 1.0 - a0}, b[2] = {b0, 1.0 - b0};
  colorAdjustmentRaw = std::make_shared<ColorAdjustmentRaw>();
  std::vector<cv::Mat> maps, gainAlphas, spreadAlphas;
  // Stops at two lenses because a and b hold two entries each.
  for (int i = 0; i < lensCount && i < 2; ++i) {
    maps.push_back(fisheye2SphereMap(mapROI[i]));
    gainAlphas.push_back(a[i]);
    spreadAlphas.push_back(b[i]);
  }
  colorAdjustmentRaw->setAlphaAndMaps(maps, gainAlphas, spreadAlphas);
  colorAdjustmentRaw->setOverlapAngle(overlap);
}

}  // namespace stitcher
}  // namespace vlm
