/*
 * Adjusts calibration text to lens images that were cropped and resized. Convert loads the text
 * into a vlm::Offset, takes out its centres, sizes and radii or intrinsics, splits a shared
 * two-lens image into halves, maps each lens, joins the halves and writes the record back. If any
 * step refuses, convertOffset copies the source instead.
 */
#include "lens/offset_crop.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "lens/offset.h"

namespace vlm {
namespace OffsetConvert {
namespace {

// Cross-multiplying in 64 bits avoids both rounding and int overflow: 4000 x 3000 and 1920 x 1440
// both give 5760000.
bool SameAspect(int64_t w1, int64_t h1, int64_t w2, int64_t h2) { return w1 * h2 == h1 * w2; }

// The rewrite itself; false when the source must come back unchanged.
bool Convert(const std::string& src, std::string& dst, int srcWidth, int srcHeight, int cropWidth,
             int cropHeight, int dstWidth, int dstHeight, float cropShiftX, float cropShiftY) {
  if (srcWidth <= 0 || srcHeight <= 0 || cropWidth <= 0 || cropHeight <= 0 || dstWidth <= 0 ||
      dstHeight <= 0) {
    return false;
  }
  if (!SameAspect(dstWidth, dstHeight, cropWidth, cropHeight)) return false;
  Offset offset;
  if (Offset::isValidOffset(src) != 0) return false;
  offset.setOffset(src);

  const bool intrinsics = offset.getOffsetVersion() == 3;
  std::vector<float> cx, cy, radius, fx, fy, xi;
  if (intrinsics) {
    offset.getCircle(cx, cy, fx, fy, xi);
  } else {
    offset.getCircle(cx, cy, radius);
  }
  std::vector<int> widths, heights;
  offset.getSize(widths, heights);
  int n = 0;
  offset.getCircleNum(n);
  const size_t lenses = static_cast<size_t>(n);

  // Two lenses share one image: treat each half as a lens image of its own.
  bool sideBySide = false;
  if (n == 2) {
    // The longer side tells the layouts apart. In a 5760 x 2880 image half is 2880, so a second
    // centre at x 4320 means side by side and becomes 1440; in a 2880 x 5760 image x 1440 means
    // stacked, and y is reduced instead.
    const int half = std::max(widths[0], heights[0]) / 2;
    sideBySide = cx[1] > static_cast<float>(half);
    if (sideBySide) {
      widths[0] /= 2;
      widths[1] /= 2;
      cx[1] -= static_cast<float>(half);
    } else {
      heights[0] /= 2;
      heights[1] /= 2;
      cy[1] -= static_cast<float>(half);
    }
  }

  const float shiftX = static_cast<float>(srcWidth - cropWidth) * 0.5f - cropShiftX;
  const float shiftY = static_cast<float>(srcHeight - cropHeight) * 0.5f - cropShiftY;
  // One factor serves both axes because the target was checked to have the crop's aspect ratio;
  // the check in the loop does the same for s.
  const float t = static_cast<float>(dstWidth) / static_cast<float>(cropWidth);
  for (size_t i = 0; i < lenses; ++i) {
    // A halved image of width or height 1 has nothing left to scale by.
    if (widths[i] <= 0 || heights[i] <= 0) return false;
    if (!SameAspect(widths[i], heights[i], srcWidth, srcHeight)) return false;
    const float s = static_cast<float>(srcWidth) / static_cast<float>(widths[i]);
    // Scale to the source, cut, then resize: with a lens 2000 wide, source 4000, crop 3840, target
    // 1920 and no shift, a centre at 1000 becomes (1000 * 2 - 80) * 0.5 = 960.
    cx[i] = (cx[i] * s - shiftX) * t;
    cy[i] = (cy[i] * s - shiftY) * t;
    if (intrinsics) {
      fx[i] = fx[i] * s * t;
      fy[i] = fy[i] * s * t;
    } else {
      radius[i] = radius[i] * s * t;
    }
    widths[i] = dstWidth;
    heights[i] = dstHeight;
  }

  if (n == 2) {
    // Keeps the doubling below within int.
    if ((sideBySide ? dstWidth : dstHeight) > INT_MAX / 2) return false;
    if (sideBySide) {
      // Has to come before the doubling, while widths[0] is still the width of one half.
      cx[1] += static_cast<float>(widths[0]);
      widths[0] *= 2;
      widths[1] *= 2;
    } else {
      cy[1] += static_cast<float>(heights[0]);
      heights[0] *= 2;
      heights[1] *= 2;
    }
  }

  if (intrinsics) {
    offset.setCircle(cx, cy, fx, fy, xi);
  } else {
    offset.setCircle(cx, cy, radius);
  }
  offset.setSize(widths, heights);
  return offset.getOffset(dst);
}

}  // namespace

void convertOffset(const std::string& src, std::string& dst, int srcWidth, int srcHeight,
                   int cropWidth, int cropHeight, int dstWidth, int dstHeight, float cropShiftX,
                   float cropShiftY) {
  if (!Convert(src, dst, srcWidth, srcHeight, cropWidth, cropHeight, dstWidth, dstHeight,
               cropShiftX, cropShiftY)) {
    dst = src;
  }
}

}  // namespace OffsetConvert
}  // namespace vlm
