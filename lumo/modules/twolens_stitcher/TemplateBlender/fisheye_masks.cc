// Fisheye masks of TemplateBlenderImpl: the image circle of each lens at the mask angle, cut
// back by row scans where a profile of limit angles says the camera shades the lens, then
// feathered by a distance transform.
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "lens/lens_type.h"
#include "logging/llog.h"
#include "twolens_stitcher/TemplateBlender/TemplateBlenderImpl.h"
#include "twolens_stitcher/TemplateBlender/fisheye_mask_profiles.h"

namespace vlm {
namespace stitcher {

namespace {

// Used wherever radians and degrees are converted. Directions, limits, fields of view and mask
// angles are all in degrees here.
constexpr double kPiD = 3.14159265358979323846;
// Applies to both mask sides and to one lens's share of the side-by-side image. A row count above
// it is refused before anything is allocated.
constexpr int kMaxMaskSide = 16384;
// Far enough off any mask to draw nothing there, small enough for cv::circle's arithmetic.
constexpr float kFarPixel = 1 << 20;

// Turns a fixed table into a vector so that shrinkLimits can change the limits of a copy. Element
// 0 is the direction, element 1 the limit.
template <size_t N>
std::vector<cv::Vec2f> profileOf(const std::array<MaskProfilePoint, N>& table) {
  std::vector<cv::Vec2f> p;
  p.reserve(N);
  for (const MaskProfilePoint& q : table) p.emplace_back(q.direction, q.limit);
  return p;
}

// A linear search, enough for short lists of lens types.
template <typename List>
bool listed(const List& list, int value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Pulls every limit towards the hemisphere (90.5 degrees); shrinkRate >= 1 puts them all there.
void shrinkLimits(std::vector<cv::Vec2f>& profile, float shrinkRate) {
  // The negated comparison leaves the profile alone for zero, negative and NaN rates alike.
  if (!(shrinkRate > 0.0f)) return;
  // A rate of 0.5 takes a limit of 99.5 to 9 * 0.5 + 90.5 = 95. The clamp at 0 keeps rates above 1
  // from pushing limits past 90.5 to the other side.
  const float f = std::max(0.0f, 1.0f - shrinkRate);
  for (cv::Vec2f& q : profile) q[1] = (q[1] - 90.5f) * f + 90.5f;
}

// One slope per segment, so one entry fewer than points. Neighbouring directions must differ, as
// their difference is the divisor. Take the slopes after shrinkLimits, which changes the limits
// they are made of.
std::vector<float> slopesOf(const std::vector<cv::Vec2f>& p) {
  std::vector<float> s;
  for (size_t i = 0; i + 1 < p.size(); ++i)
    s.push_back((p[i + 1][1] - p[i][1]) / (p[i + 1][0] - p[i][0]));
  return s;
}

// The limit angle of the last segment holding alpha; false where none does. Descending
// profiles hold (a_{i+1}, a_i] when eitherWay is set.
bool limitAt(const std::vector<cv::Vec2f>& profile, const std::vector<float>& slopes, float alpha,
             bool eitherWay, float& limit) {
  bool found = false;
  // There is no early exit, so a later segment overrides an earlier one, and a profile without
  // slopes finds nothing.
  for (size_t i = 0; i + 1 < profile.size() && i < slopes.size(); ++i) {
    const float a0 = profile[i][0], a1 = profile[i + 1][0];
    // Half-open ranges give a direction shared by two ascending segments to the later one. The
    // last direction of an ascending profile belongs to no segment.
    if ((a0 <= alpha && alpha < a1) || (eitherWay && a1 < alpha && alpha <= a0)) {
      // Linear interpolation: between (0, 90.5) and (30, 93.5) the slope is 0.1, so alpha 15 gives
      // 92.
      limit = slopes[i] * (alpha - a0) + profile[i][1];
      found = true;
    }
  }
  return found;
}

float degrees(float radians) {
  return static_cast<float>(static_cast<double>(radians * 180.0f) / kPiD);
}

// Radius in working pixels of a lens at a polar angle: its curve, normalised by lens 0's curve
// at half a field of view, times the lens's circle radius and the working scale.
struct LensRadius {
  // Five coefficients, constant term first; curve() reads all five without checking the size.
  std::vector<double> coeffs;
  float circle = 0.0f, norm = 1.0f, scale = 1.0f;

  float curve(double t) const {
    const double* c = coeffs.data();
    return static_cast<float>(c[0] + c[1] * t + c[2] * t * t + c[3] * t * t * t +
                              c[4] * t * t * t * t);
  }
  // For a lens of lens 0's type, theta at half the field of view gives exactly circle * scale.
  float operator()(float theta) const { return curve(theta) * circle / norm * scale; }
};

// The order matters: norm has to be taken while coeffs still hold type0's curve, before the second
// load brings in the lens's own.
LensRadius lensRadius(Lens::LENSTYPE type, float circle, Lens::LENSTYPE type0, float fovj,
                      float scale) {
  LensRadius r;
  getLensPolyCoeffs(r.coeffs, type0);
  r.norm = r.curve(fovj / 2.0);
  getLensPolyCoeffs(r.coeffs, type);
  r.circle = circle;
  r.scale = scale;
  return r;
}

// Truncation to a whole pixel; values off every mask (or not numbers) land far outside.
int pixelOf(float v) {
  // Converting NaN or an out-of-range float to int is undefined, hence this test and the clamp
  // before the cast.
  if (std::isnan(v)) return static_cast<int>(-kFarPixel);
  return static_cast<int>(std::min(std::max(v, -kFarPixel), kFarPixel));
}

// trunc(v) within [lo, hi].
int rowOf(float v, int lo, int hi) {
  // Both comparisons are negated so that NaN returns lo. With bounds 0 and 200, 12.9 gives 12 and
  // 250 gives 200, which still serves as an exclusive end row.
  if (!(v > static_cast<float>(lo))) return lo;
  if (!(v < static_cast<float>(hi))) return hi;
  return static_cast<int>(v);
}

// A radius that is not a number draws nothing; one beyond every mask covers the mask.
void drawCircle(cv::Mat& mask, int x, int y, float radius) {
  if (std::isnan(radius) || radius < 0.0f) return;
  // Twice kFarPixel, because the centre itself may have been clamped to kFarPixel in x and y:
  // about 1.42 * kFarPixel then separates it from the mask, and the circle must still cover it.
  const int r = static_cast<int>(std::min(radius, 2.0f * kFarPixel));
  cv::circle(mask, cv::Point(x, y), r, cv::Scalar(255), -1, cv::LINE_8, 0);
}

// create() keeps a buffer that already has this size and type, old pixels included, so the
// clearing is needed.
void allocate(std::vector<cv::Mat>& masks, int rows, int cols) {
  masks.resize(2);
  for (cv::Mat& m : masks) {
    m.create(rows, cols, CV_8UC1);
    m.setTo(0);
  }
}

// 0 outside, rising by factor per pixel of distance from the border, 1 inside.
void feather(cv::Mat& mask, float factor) {
  cv::Mat distance;
  // Measures each lit pixel's distance to the nearest zero pixel and needs an 8-bit mask.
  cv::distanceTransform(mask, distance, cv::DIST_L2, cv::DIST_MASK_5, CV_32F);
  // The mask becomes CV_32F here, so drawing and row scans have to be finished before. With a
  // factor of 0.25, a pixel 2 away from the border gets 0.5, and from 4 on the threshold below
  // holds it at 1.
  distance.convertTo(mask, CV_32F, factor, 0);
  cv::threshold(mask, mask, 1, 1, cv::THRESH_TRUNC);
}

}  // namespace

// Gate for the builders and erosions: it logs and returns false before they index the per-lens
// vectors or divide by half an image width.
bool TemplateBlenderImpl::maskInputsUsable(int width, int height, const char* function) const {
  const size_t n = 2;
  bool ok = lensType.size() == n && fov.size() == n && circleCenterX.size() == n &&
            circleCenterY.size() == n && circleRadius.size() == n && imageWidth.size() == n &&
            imageHeight.size() == n && width >= 1 && height >= 1 && width <= kMaxMaskSide &&
            height <= kMaxMaskSide;
  // Testing ok first keeps the indexing behind the size checks above.
  for (size_t i = 0; ok && i < n; ++i) {
    // A width of at least 2 keeps imageWidth / 2, the divisor of the mask scale, at 1 or more.
    ok = imageWidth[i] >= 2 && imageHeight[i] >= 1 && imageWidth[i] / 2 <= kMaxMaskSide &&
         imageHeight[i] <= kMaxMaskSide;
  }
  if (!ok) {
    ::vlm::LLogMessage("TemplateBlenderImpl", function, __LINE__, ::vlm::LOG_LEVEL_E).stream()
        << "lumo: " << function << ": no two lens circles and image sizes, or a mask of " << width
        << " x " << height << " (sides 1 to " << kMaxMaskSide << ")";
  }
  return ok;
}

// Picks one builder by the type of lens 0 alone. A type found in none of the lists leaves masks as
// they came in.
void TemplateBlenderImpl::calcFisheyeMaskv(std::vector<cv::Mat>& masks, int width, int height,
                                           float shrinkRate, float maskAngle) {
  // Only the two vectors read in this method are checked; the chosen builder checks the rest.
  if (lensType.size() != 2 || fov.size() != 2) {
    ::vlm::LLogMessage("TemplateBlenderImpl", "calcFisheyeMaskv", 550, ::vlm::LOG_LEVEL_E).stream()
        << "lumo: fov.size() or lensType.size() is not 2";
    return;
  }
  // A negative angle asks for the default: a field of view of 200 gives 98. Below 4 degrees of
  // view the result is still negative, which the plain circle branch replaces with the lens's own
  // default.
  if (maskAngle < 0.0f) maskAngle = fov[0] * 0.5f - 2.0f;
  const int type = lensType[0];
  if (listed(kSORRAK2MaskLensTypes, type)) {
    calcFisheyeMaskSORRAK2AndProtector(masks, width, height, maskAngle, shrinkRate);
  } else if (type == kSORRARMaskLensType) {
    if (kessaMaskFlag) {
      calcFisheyeMaskKessaAndProtector(masks, width, height, maskAngle, shrinkRate);
    } else {
      calcFisheyeMaskSORRAR(masks, width, height, maskAngle, shrinkRate);
    }
  } else if (listed(kSORRAK3MaskLensTypes, type)) {
    calcFisheyeMaskSORRAK3AndProtector(masks, width, height, maskAngle, shrinkRate);
  } else {
    for (const CircleMaskLens& lens : kCircleMaskLenses) {
      if (lens.lensType != type) continue;
      calcFisheyeMaskDrawCircle(masks, width, height,
                                maskAngle < 0.0f ? lens.defaultAngle : maskAngle, shrinkRate);
      return;
    }
  }
}

// Walks each row from one side towards the middle and clears pixels until one lies within its
// limit radius. a and b are the lens centre in mask pixels, scale is mask pixels per lens pixel.
void TemplateBlenderImpl::erodeRows(cv::Mat& mask, const std::vector<cv::Vec2f>& profile,
                                    const std::vector<float>& slopes, float a, float b, float scale,
                                    int lens, float maskAngle, int rowBegin, int rowEnd,
                                    bool fromLeft) const {
  // Rows are written as bytes, so a mask that has already been feathered to float is refused.
  if (mask.type() != CV_8UC1) return;
  const LensRadius radius =
      lensRadius(lensType[lens], circleRadius[lens], lensType[0], fov[lens], scale);
  // The radius used for directions that the profile does not cover.
  const float G = radius(maskAngle);
  const int C = mask.cols;
  // Callers may pass rows beyond the mask; clamping keeps ptr() inside it.
  rowBegin = std::max(rowBegin, 0);
  rowEnd = std::min(rowEnd, mask.rows);
  for (int r = rowBegin; r < rowEnd; ++r) {
    uchar* row = mask.ptr<uchar>(r);
    const float J = static_cast<float>(r) - b;
    // False at the first pixel within the limit: the row ends there.
    auto clears = [&](int c) {
      const float L = static_cast<float>(c) - a;
      // Folds the direction into 0 (horizontal) to 90 (vertical), so left and right, above and
      // below share one profile: L = -100, J = -100 gives 45. At the centre itself 0 / 0 is NaN,
      // which matches no segment.
      const float alpha = degrees(std::atan(std::fabs(J / L)));
      float limit = 0.0f;
      const float N = limitAt(profile, slopes, alpha, false, limit) ? radius(limit) : G;
      // Negated so that a NaN radius ends the row instead of clearing it.
      if (!(std::sqrt(L * L + J * J) > N)) return false;
      row[c] = 0;
      return true;
    };
    if (fromLeft) {
      // Neither direction touches column C / 2: with 200 columns this loop covers 0 to 99 and the
      // other 199 down to 101.
      for (int c = 0; c < C / 2 && clears(c); ++c) {
      }
    } else {
      for (int c = C - 1; c > C / 2 && clears(c); --c) {
      }
    }
  }
}

// Erosion for upright masks, with the lens centre taken from the side-by-side frame and the side
// chosen by the caller.
void TemplateBlenderImpl::calcFisheyeMaskErodeCircleMethord1(
    cv::Mat& mask, const std::vector<cv::Vec2f>& profile, const std::vector<float>& slopes,
    int lens, float maskAngle, int rowBegin, int rowEnd, bool fromLeft) {
  // An empty range or another lens index returns here quietly, before the check that logs.
  if (rowBegin >= rowEnd || (lens != 0 && lens != 1)) return;
  if (!maskInputsUsable(mask.cols, std::max(mask.rows, 1), "calcFisheyeMaskErodeCircleMethord1"))
    return;
  const int half = imageWidth[lens] / 2;
  // Mask pixels per lens pixel: an 800 pixel mask of a 200 pixel lens image gives 4. With lens 1's
  // centre at x = 300, a becomes (300 - 200) * 4 = 400.
  const float E = static_cast<float>(mask.cols) / static_cast<float>(half);
  const float a = (circleCenterX[lens] - (lens == 1 ? static_cast<float>(half) : 0.0f)) * E;
  const float b = circleCenterY[lens] * E;
  erodeRows(mask, profile, slopes, a, b, E, lens, maskAngle, rowBegin, rowEnd, fromLeft);
}

// Erosion for turned masks: the caller gives the centre in lens pixels, and refSize is the lens
// image side that lies along the mask's columns. Lens 0 is scanned from the right, lens 1 from the
// left.
void TemplateBlenderImpl::calcFisheyeMaskErodeCircleMethord2(cv::Mat& mask,
                                                             const std::vector<cv::Vec2f>& profile,
                                                             const std::vector<float>& slopes,
                                                             float centerX, float centerY,
                                                             int refSize, int lens, float maskAngle,
                                                             int rowBegin, int rowEnd) {
  if (rowBegin >= rowEnd || (lens != 0 && lens != 1) || refSize < 1) return;
  if (!maskInputsUsable(mask.cols, std::max(mask.rows, 1), "calcFisheyeMaskErodeCircleMethord2"))
    return;
  const float E = static_cast<float>(mask.cols) / static_cast<float>(refSize);
  erodeRows(mask, profile, slopes, centerX * E, centerY * E, E, lens, maskAngle, rowBegin, rowEnd,
            lens != 0);
}

// Draws both circles, cuts them by row scans, applies the cold shoe cuts and feathers last, so
// that one ramp follows the combined border.
void TemplateBlenderImpl::calcFisheyeMaskSORRAK2AndProtector(std::vector<cv::Mat>& masks, int width,
                                                             int height, float maskAngle,
                                                             float shrinkRate) {
  if (!maskInputsUsable(width, height, "calcFisheyeMaskSORRAK2AndProtector")) return;
  std::vector<cv::Vec2f> profile = profileOf(kSORRAK2MaskProfile);
  shrinkLimits(profile, shrinkRate);
  // The circle has to shrink with the limits: at rate 0.5 a last limit of 99.5 becomes 95 and caps
  // an angle of 98 there. At rate 1 everything meets at 90.5.
  if (shrinkRate > 0.0f) maskAngle = std::min(maskAngle, profile.back()[1]);
  const std::vector<float> slopes = slopesOf(profile);
  // Allocated only after the checks, so refused input leaves the caller's masks unchanged.
  allocate(masks, height, width);
  const int half = imageWidth[0] / 2;
  const float E = static_cast<float>(width) / static_cast<float>(half);
  // The protector shades the side away from the other lens; 41 and 42 are mounted turned.
  const bool lens0FromLeft = !listed(kSORRAK2MaskFromRightLensTypes, lensType[0]);
  const float s = 0.9396926f;  // sin 70 degrees, the profile's last direction
  for (int k = 0; k < 2; ++k) {
    const float a = (circleCenterX[k] - (k == 1 ? static_cast<float>(half) : 0.0f)) * E;
    const float b = circleCenterY[k] * E;
    const float R = lensRadius(lensType[k], circleRadius[k], lensType[0], fov[0], E)(maskAngle);
    drawCircle(masks[k], pixelOf(a), pixelOf(b), R);
    // The same truncation and cap as in drawCircle, so the row band fits the circle really drawn.
    // NaN gives 0, hence r0 equal to r1 and no scan.
    const float drawn = std::isnan(R) ? 0.0f : std::trunc(std::min(R, 2.0f * kFarPixel));
    // With b = 400 and drawn = 300 the band is rows 118 to 680. Rim pixels above or below it lie
    // past the profile's last direction, where only the circle itself limits the mask.
    const int r0 = rowOf(std::max(0.0f, b - drawn * s), 0, height);
    const int r1 = rowOf(std::min(static_cast<float>(height), b + drawn * s), 0, height);
    calcFisheyeMaskErodeCircleMethord1(masks[k], profile, slopes, k, maskAngle, r0, r1,
                                       k == 0 ? lens0FromLeft : !lens0FromLeft);
  }
  // Flag 1 cuts above and below, 2 only above, 3 only below; other values cut nothing. Both calls
  // need the masks still in 8 bits.
  if (coldShoeFlag == 1 || coldShoeFlag == 2) {
    calcFisheyeMaskSORRAK2ColdShoe(masks, width, height, maskAngle, false, shrinkRate);
  }
  if (coldShoeFlag == 1 || coldShoeFlag == 3) {
    calcFisheyeMaskSORRAK2ColdShoe(masks, width, height, maskAngle, true, shrinkRate);
  }
  for (cv::Mat& m : masks) feather(m, kProtectorMaskFeather);
}

// Cuts further into masks that are already drawn. It loads a profile of its own, so the shrink is
// applied to it afresh, and masks of another count, size or type are left alone without a record.
void TemplateBlenderImpl::calcFisheyeMaskSORRAK2ColdShoe(std::vector<cv::Mat>& masks, int width,
                                                         int height, float maskAngle, bool lower,
                                                         float shrinkRate) {
  if (masks.size() != 2) return;
  for (const cv::Mat& m : masks) {
    if (m.rows != height || m.cols != width || m.type() != CV_8UC1) return;
  }
  if (!maskInputsUsable(width, height, "calcFisheyeMaskSORRAK2ColdShoe")) return;
  std::vector<cv::Vec2f> profile = profileOf(kColdShoeMaskProfile);
  shrinkLimits(profile, shrinkRate);
  if (shrinkRate > 0.0f) maskAngle = std::min(maskAngle, profile.back()[1]);
  const std::vector<float> slopes = slopesOf(profile);
  const float E = static_cast<float>(width) / static_cast<float>(imageWidth[0] / 2);
  // Ties the row band to the profile's last direction; changing the table moves the band with it.
  const float s = std::sin(profile.back()[0] * static_cast<float>(kPiD) / 180.0f);
  const float h = static_cast<float>(height);
  for (int k = 0; k < 2; ++k) {
    const float R = lensRadius(lensType[k], circleRadius[k], lensType[0], fov[0], E)(maskAngle);
    const float b = circleCenterY[k] * E;
    // Rows grow downwards. With b = 400, R = 300 and a last direction of 57 degrees, the upper cut
    // starts at row 148 and stops before 400; the lower one runs from 400 to 650.
    const int r0 =
        lower ? rowOf(std::max(0.0f, b), 0, height) : rowOf(std::max(0.0f, b - R * s), 0, height);
    const int r1 =
        lower ? rowOf(std::min(h, b + R * s), 0, height) : rowOf(std::min(h, b), 0, height);
    // Where the two lens images meet in the side-by-side frame.
    calcFisheyeMaskErodeCircleMethord1(masks[k], profile, slopes, k, maskAngle, r0, r1, k == 1);
  }
}

// Unlike the folded scans of erodeRows, this one uses full directions and a separate profile per
// lens, and cuts each row from both sides.
void TemplateBlenderImpl::calcFisheyeMaskSORRAR(std::vector<cv::Mat>& masks, int width, int height,
                                                float maskAngle, float shrinkRate) {
  if (!maskInputsUsable(width, height, "calcFisheyeMaskSORRAR")) return;
  std::vector<cv::Vec2f> profiles[2] = {profileOf(kSORRARMaskProfileLens0),
                                        profileOf(kSORRARMaskProfileLens1)};
  for (std::vector<cv::Vec2f>& p : profiles) shrinkLimits(p, shrinkRate);
  // Lens 0's last limit caps the angle for both lenses.
  if (shrinkRate > 0.0f) maskAngle = std::min(maskAngle, profiles[0].back()[1]);
  allocate(masks, height, width);
  const int half = imageWidth[0] / 2;
  const float E = static_cast<float>(width) / static_cast<float>(half);
  for (int k = 0; k < 2; ++k) {
    const std::vector<float> slopes = slopesOf(profiles[k]);
    const float a = (circleCenterX[k] - (k == 1 ? static_cast<float>(half) : 0.0f)) * E;
    const float b = circleCenterY[k] * E;
    const LensRadius radius = lensRadius(lensType[k], circleRadius[k], lensType[0], fov[0], E);
    const float R = radius(maskAngle);
    cv::Mat& mask = masks[k];
    drawCircle(mask, pixelOf(a), pixelOf(b), R);
    // The upper part only: the body shades the lens from above 10 degrees below the centre.
    const float limitRow = b - R * 0.17364818f;
    // With b = 400 and R = 300 limitRow is about 347.9, so rows 0 to 347 are scanned. A NaN radius
    // gives no rows.
    const int rows = rowOf(std::ceil(limitRow), 0, height);
    for (int r = 0; r < rows; ++r) {
      uchar* row = mask.ptr<uchar>(r);
      const float dy = static_cast<float>(r) - b;
      // False at the first lit pixel within the limit: the pass ends there.
      auto clears = [&](int c) {
        // Passes over the dark pixels outside the circle; stopping at them would end the row
        // before it reached the lens image.
        if (row[c] == 0) return true;
        const float dx = static_cast<float>(c) - a;
        // Subtracting the row from b turns the downward axis up: 0 is right, 90 up, 180 left. A
        // pixel 100 left of and 100 above the centre gives 135.
        const float alpha = degrees(std::atan2(b - static_cast<float>(r), dx));
        float limit = 0.0f;
        // The descending segments are accepted here, as these profiles run from larger to smaller
        // directions.
        const float N = limitAt(profiles[k], slopes, alpha, true, limit) ? radius(limit) : R;
        if (!(std::sqrt(dx * dx + dy * dy) > N)) return false;
        row[c] = 0;
        return true;
      };
      if (width >= 2) {
        for (int c = 0; c < width / 2 && clears(c); ++c) {
        }
      }
      if (width - 1 > width / 2) {
        for (int c = width - 1; c > width / 2 && clears(c); --c) {
        }
      }
    }
  }
  for (cv::Mat& m : masks) feather(m, kSORRARMaskFeather);
}

// Builds each mask in a turned copy so that the row scan can cut the part below the centre, then
// turns it back. The profile comes by value because the shrink edits it.
void TemplateBlenderImpl::calcFisheyeMaskRotated(std::vector<cv::Mat>& masks, int width, int height,
                                                 float maskAngle, float shrinkRate,
                                                 std::vector<cv::Vec2f> profile,
                                                 bool sineOfLastPoint) {
  const char* name =
      sineOfLastPoint ? "calcFisheyeMaskKessaAndProtector" : "calcFisheyeMaskSORRAK3AndProtector";
  // Has to precede the division by half below.
  if (!maskInputsUsable(width, height, name)) return;
  const int half = imageWidth[0] / 2;
  // A non-square lens image keeps its aspect: the height follows the width.
  const int64_t rows64 = half != imageHeight[0]
                             ? static_cast<int64_t>(width) * imageHeight[0] / half
                             : static_cast<int64_t>(height);
  // The derived height needs its own check. Capping it at one above the largest side makes the
  // cast to int fit while an oversized height is still refused.
  if (!maskInputsUsable(width, static_cast<int>(std::min<int64_t>(rows64, kMaxMaskSide + 1)),
                        name)) {
    return;
  }
  const int rows = static_cast<int>(rows64);
  shrinkLimits(profile, shrinkRate);
  if (shrinkRate > 0.0f) maskAngle = std::min(maskAngle, profile.back()[1]);
  const std::vector<float> slopes = slopesOf(profile);
  allocate(masks, rows, width);
  const float E = static_cast<float>(width) / static_cast<float>(half);
  const float s = sineOfLastPoint ? std::sin(profile.back()[0] * static_cast<float>(kPiD) / 180.0f)
                                  : 0.9396926f;  // sin 70 degrees
  for (int k = 0; k < 2; ++k) {
    // Turned a quarter counter-clockwise, the part below the lens centre lies on the right,
    // where the row scan starts.
    cv::Mat turned;
    // The mask is still blank; this gives turned its swapped size, width rows by rows columns.
    cv::rotate(masks[k], turned, cv::ROTATE_90_COUNTERCLOCKWISE);
    const float xk = circleCenterX[k] - static_cast<float>(k * half);
    // The turn makes y the column and counts rows back from the right edge. Both are cut to whole
    // lens pixels before scaling, so circle and scan share one centre.
    const float column = static_cast<float>(pixelOf(circleCenterY[k]));
    const float row = static_cast<float>(pixelOf(static_cast<float>(half) - xk));
    const float R = lensRadius(lensType[k], circleRadius[k], lensType[0], fov[0], E)(maskAngle);
    drawCircle(turned, pixelOf(E * column), pixelOf(E * row), R);
    const float drawn = std::isnan(R) ? 0.0f : std::trunc(std::min(R, 2.0f * kFarPixel));
    const int r0 = rowOf(std::max(0.0f, E * row - drawn * s), 0, width);
    const int r1 = rowOf(std::min(static_cast<float>(width), E * row + drawn * s), 0, width);
    // Index 0 goes in for both masks, since it selects the scan from the right; 1 would cut the
    // part above the centre.
    calcFisheyeMaskErodeCircleMethord2(turned, profile, slopes, column, row, imageHeight[0], 0,
                                       maskAngle, r0, r1);
    cv::rotate(turned, masks[k], cv::ROTATE_90_CLOCKWISE);
  }
  for (cv::Mat& m : masks) feather(m, kProtectorMaskFeather);
}

void TemplateBlenderImpl::calcFisheyeMaskKessaAndProtector(std::vector<cv::Mat>& masks, int width,
                                                           int height, float maskAngle,
                                                           float shrinkRate) {
  // True makes the row band follow the profile's last direction instead of the fixed 70 degrees.
  calcFisheyeMaskRotated(masks, width, height, maskAngle, shrinkRate, profileOf(kKessaMaskProfile),
                         true);
}

void TemplateBlenderImpl::calcFisheyeMaskSORRAK3AndProtector(std::vector<cv::Mat>& masks, int width,
                                                             int height, float maskAngle,
                                                             float shrinkRate) {
  calcFisheyeMaskRotated(masks, width, height, maskAngle, shrinkRate,
                         profileOf(kSORRAK3MaskProfile), false);
}

// Draws and feathers at lens image size and resizes afterwards, so the ramp's width counts in lens
// pixels, whatever mask size is asked for.
void TemplateBlenderImpl::calcFisheyeMaskDrawCircle(std::vector<cv::Mat>& masks, int width,
                                                    int height, float maskAngle, float shrinkRate) {
  if (!maskInputsUsable(width, height, "calcFisheyeMaskDrawCircle")) return;
  double angle = maskAngle;
  if (shrinkRate > 0.0f) {
    // The same pull as shrinkLimits, applied to the single angle: 98 at rate 0.5 becomes 94.25.
    angle = std::max(0.0, 1.0 - static_cast<double>(shrinkRate)) * (maskAngle - 90.5) + 90.5;
  }
  const int half = imageWidth[0] / 2;
  allocate(masks, imageHeight[0], half);
  // Lens 0's curve for both lenses, in single precision.
  std::vector<double> c;
  getLensPolyCoeffs(c, lensType[0]);
  const float cf[5] = {static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]),
                       static_cast<float>(c[3]), static_cast<float>(c[4])};
  auto curve = [&cf](float t) {
    return cf[0] + cf[1] * t + cf[2] * t * t + cf[3] * t * t * t + cf[4] * t * t * t * t;
  };
  for (int k = 0; k < 2; ++k) {
    // Each lens is normalised at half its own field of view. Where that brings the divisor close
    // to 0, R grows huge and drawCircle fills the mask.
    const float R = curve(static_cast<float>(angle)) * circleRadius[k] / curve(fov[k] / 2.0f);
    const float x = circleCenterX[k] - (k == 1 ? static_cast<float>(half) : 0.0f);
    drawCircle(masks[k], pixelOf(x), pixelOf(circleCenterY[k]), R);
    feather(masks[k], kCircleMaskFeather);
    cv::Mat resized;
    // Stretches to exactly the requested size, without keeping the lens image's aspect.
    cv::resize(masks[k], resized, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
    masks[k] = resized;
  }
}

}  // namespace stitcher
}  // namespace vlm
