// Valid-region masks of the two belts: where both fisheye-to-line maps show image content, cut
// by lens type and camera mode, by the lens-protector fisheye masks and by the cold shoe.
#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "kerfabase/parallel_rows.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderImpl.h"
#include "twolens_stitcher/SeamlessBlender/lens_type_rules.h"

namespace vlm {
namespace stitcher {

namespace {

// Clears the part of the rectangle that lies on the mask.
void clearClipped(cv::Mat& mask, const cv::Rect& rect) {
  // Callers compute rectangles from angles that may lie outside the belt, and an unclipped region
  // would make cv::Mat throw.
  const cv::Rect r = rect & cv::Rect(0, 0, mask.cols, mask.rows);
  if (!r.empty()) mask(r).setTo(0);
}

// Bilinear sample with positions held inside the image. An empty image reads as 0, which
// erodeBeltMasksUsingFisheyeMask treats as masked out.
float sampleClamped(const cv::Mat& m, float x, float y) {
  if (m.empty()) return 0.0f;
  x = std::min(std::max(x, 0.0f), static_cast<float>(m.cols - 1));
  y = std::min(std::max(y, 0.0f), static_cast<float>(m.rows - 1));
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const int x1 = std::min(x0 + 1, m.cols - 1), y1 = std::min(y0 + 1, m.rows - 1);
  const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
  const float* r0 = m.ptr<float>(y0);
  const float* r1 = m.ptr<float>(y1);
  return (1 - fy) * ((1 - fx) * r0[x0] + fx * r0[x1]) + fy * ((1 - fx) * r1[x0] + fx * r1[x1]);
}

}  // namespace

// Starts from 255 for usable pixels and then only takes pixels away, so the cuts can overlap
// freely. Several cuts touch the left mask alone; they reach the right one through the merge at
// the end, and without mergeMasks the right mask does not have them.
void SeamlessBlenderImpl::calcLineImageMask(const cv::Mat& leftMap, const cv::Mat& rightMap,
                                            std::vector<cv::Mat>& masks, bool mergeMasks,
                                            bool erodeMasks) {
  const Lens::LENSTYPE L = lens0Type();
  masks.resize(2);
  for (cv::Mat& m : masks) {
    m.create(leftMap.rows, leftMap.cols, CV_8U);
    m.setTo(255);
  }
  const cv::Mat* maps[2] = {&leftMap, &rightMap};
  for (int i = 0; i < 2; ++i) {
    if (maps[i]->type() != CV_32FC2 || maps[i]->size() != leftMap.size()) {
      masks[i].setTo(0);  // a map that does not fit the belt shows nothing usable
      continue;
    }
    cv::Mat xy[2];
    cv::split(*maps[i], xy);
    // Valid coordinates lie above 0 and up to 1, which also rejects the -20 written by
    // filterFisheye2LineMap. The comparisons yield 255 for invalid pixels, so subtracting from 255
    // inverts them.
    const cv::Mat invalid = (xy[0] <= 0) | (xy[0] > 1.0) | (xy[1] <= 0) | (xy[1] > 1.0);
    masks[i] = 255 - invalid;
    if (erodeMasks) {
      // The 9 x 9 kernel removes four pixels along each invalid area. The default border value
      // does not count as invalid, so the belt's outer edges are not eaten away.
      cv::erode(masks[i], masks[i], cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9)),
                cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    }
  }

  const float a0 = beltStartAngle, a1 = beltEndAngle;
  if (L == 33 && !standUpFlag && !droneFlag && !kessaMaskFlag && leftMap.rows > 0) {
    // Between 40 and 152 degrees each mask loses its far side. With dr = 0.5 and a width of 180, m
    // is 98: from row 80 on, for 224 rows, the left mask loses columns 98 to 179 and the right one
    // 0 to 81, leaving 82 to 97 in common.
    const float dr = (a1 - a0) / static_cast<float>(leftMap.rows);
    const int y0 = static_cast<int>((40.0f - a0) / dr + 0.5f);
    const int rows = static_cast<int>(112.0f / dr + 0.5f);
    const int w = flowRect.width;
    const int m = static_cast<int>(4.0f / dr + static_cast<float>(w) * 0.5f + 0.5f);
    clearClipped(masks[0], cv::Rect(m, y0, w - m, rows));
    clearClipped(masks[1], cv::Rect(0, y0, w - m, rows));
  }

  // If a lens type is in several lists, the widest strip wins because it is tested last.
  int b = 0;
  if (lens_rules::in(lens_rules::kMaskStrip8Degrees, L)) b = 8;
  if (lens_rules::in(lens_rules::kMaskStrip10Degrees, L)) b = 10;
  if (lens_rules::in(lens_rules::kMaskStrip15Degrees, L)) b = 15;
  if (b > 0) {
    const int C =
        static_cast<int>(static_cast<float>(beltHeight) * (static_cast<float>(b) / (a1 - a0)));
    // Leaves a centred strip b degrees wide. For 720 rows over 360 degrees, b = 10 gives C = 20,
    // so at a width of 180 columns 80 to 99 remain. A strip as wide as the belt gives e = 0 and
    // cuts nothing.
    const int e = (flowRect.width - C) / 2;
    if (e > 0) {
      clearClipped(masks[0], cv::Rect(0, 0, e, beltHeight));
      clearClipped(masks[0], cv::Rect(flowRect.width - e, 0, e, beltHeight));
    }
  }

  if (lens_rules::in(lens_rules::kFisheyeMaskErosion, L) || kessaMaskFlag) {
    const int g = masks[0].rows;
    std::vector<cv::Vec2i> ranges;
    // The video modes take precedence over kessaMaskFlag and use the middle rows; the other two
    // cases use both ends of the belt.
    if (selfi4KVideoFlag || bulletTimeVideoFlag) {
      ranges.emplace_back(static_cast<int>(g * 0.35), static_cast<int>(g * 0.65));
    } else if (kessaMaskFlag) {
      ranges.emplace_back(0, static_cast<int>(0.3 * g));
      ranges.emplace_back(static_cast<int>(0.7 * g), g);
    } else {
      ranges.emplace_back(0, static_cast<int>(0.2 * g));
      ranges.emplace_back(static_cast<int>(0.8 * g), g);
    }
    // Works on the member fisheye-to-line maps, not on leftMap and rightMap, so it has an effect
    // only if the masks match the size of those members.
    erodeBeltMasksUsingFisheyeMask(masks, ranges, L == 77 ? 96.0f : -1.0f);
  }

  if (lens_rules::in(lens_rules::kColdShoeClearing, L) && coldShoeFlag > 0) {
    std::vector<cv::Vec2i> ranges;
    calcCodeShoeRangesInBelt(ranges);
    for (const cv::Vec2i& r : ranges) {
      clearClipped(masks[0], cv::Rect(0, r[0], masks[0].cols, r[1] - r[0]));
    }
  }
  if (camBottomFlag && !droneFlag) {
    std::vector<cv::Vec2i> ranges;
    calcCamBottomRangesInBelt(ranges);
    for (const cv::Vec2i& r : ranges) {
      clearClipped(masks[0], cv::Rect(0, r[0], masks[0].cols, r[1] - r[0]));
    }
  }

  // Comes last so that cuts made in one mask hold for both. Afterwards the two cv::Mat headers
  // share one buffer, and a later in-place change to either shows in both.
  if (mergeMasks) {
    masks[0] = masks[0] & masks[1];
    masks[1] = masks[0];
  }
}

// Looks up each valid belt pixel of the given rows in its lens's fisheye mask and clears it where
// that mask is zero. It can clear pixels but never restore them.
void SeamlessBlenderImpl::erodeBeltMasksUsingFisheyeMask(std::vector<cv::Mat>& masks,
                                                         const std::vector<cv::Vec2i>& rowRanges,
                                                         float maskAngle) {
  if (masks.empty()) return;
  std::vector<cv::Mat> fisheyeMasks;
  calcFisheyeMaskv(fisheyeMasks, 400, 400, 0.0f, maskAngle);
  if (fisheyeMasks.size() < 2) return;
  cv::Mat joined;
  const bool sideBySide = fisheyeArrangement == FISHEYE_SIDE_BY_SIDE;
  // In this arrangement the x coordinate spans both lenses, so the masks are joined to match. With
  // two masks 400 wide, x = 0.75 falls on column 600, in the second one.
  if (sideBySide) cv::hconcat(fisheyeMasks[0], fisheyeMasks[1], joined);
  const cv::Mat* maps[2] = {&leftFisheye2LineMap, &rightFisheye2LineMap};
  for (size_t i = 0; i < 2 && i < masks.size(); ++i) {
    const cv::Mat& map = *maps[i];
    cv::Mat& mask = masks[i];
    // A mismatch ends the whole call, so if the first mask does not fit, the second is not
    // processed either.
    if (mask.size() != map.size() || map.type() != CV_32FC2 || mask.type() != CV_8U) return;
    const cv::Mat& look = sideBySide ? joined : fisheyeMasks[i];
    if (!look.empty() && look.type() != CV_32FC1) return;
    const float lw = static_cast<float>(look.cols), lh = static_cast<float>(look.rows);
    for (const cv::Vec2i& range : rowRanges) {
      const int r0 = std::max(range[0], 0), r1 = std::min(range[1], mask.rows);
      if (r0 >= r1) continue;
      kerfa::ParallelRows(r0, r1, 1, [&](int begin, int end) {
        for (int r = begin; r < end; ++r) {
          const cv::Vec2f* p = map.ptr<cv::Vec2f>(r);
          uchar* m = mask.ptr<uchar>(r);
          for (int c = 0; c < mask.cols; ++c) {
            const float x = p[c][0], y = p[c][1];
            if (!(x > 0.0f && x <= 1.0f && y > 0.0f && y <= 1.0f)) continue;
            // The interpolated value is practically zero only if each neighbour with weight is, so
            // pixels on the mask's edge are kept.
            if (sampleClamped(look, x * lw, y * lh) < 1e-8f) m[c] = 0;
          }
        }
      });
    }
  }
}

}  // namespace stitcher
}  // namespace vlm
