/*
 * Builds lookup tables over a W x H panorama at init: a direction per pixel and, per lens, a
 * fisheye position and a blend weight, stacked as H-row blocks that mapROI addresses. For each
 * plane, blend refreshes colour gains and seams, chooseKernel picks a kernel, and runKernel checks
 * the tables and runs it over the output. Size, angle and arrangement must be set before init,
 * which computes the tables from them; the rotation is read while blending. Many matrices are
 * views of one buffer, so a write through one shows in the others.
 */
#include "twolens_stitcher/TemplateBlender/TemplateBlenderImpl.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "Utils/global_config.h"
#include "kerfabase/parallel_rows.h"
#include "lens/lens_map.h"
#include "lens/polynomial_roots.h"
#include "logging/llog.h"
#include "twolens_stitcher/ColorAdjustment/ColorAdjust.h"
#include "twolens_stitcher/ColorAdjustment/ColorAdjustment.h"
#include "twolens_stitcher/ColorAdjustment/ColorAdjustmentRaw.h"
#include "twolens_stitcher/ColorAdjustment/TransformSampler.h"
#include "twolens_stitcher/TemplateBlender/SeamFinder.h"
#include "twolens_stitcher/TemplateBlender/blend_kernels.h"

// The level letter is pasted onto LOG_LEVEL_, and __LINE__ expands where the macro is used, so
// TBI_LOG(E, "blend") logs at LOG_LEVEL_E with the caller's line.
#define TBI_LOG(lvl, fn) \
  ::vlm::LLogMessage("TemplateBlenderImpl", fn, __LINE__, ::vlm::LOG_LEVEL_##lvl).stream()

namespace vlm {
namespace stitcher {

using namespace blend_detail;

namespace {

cv::Mat identity3() { return cv::Mat::eye(3, 3, CV_32F); }

// The lens orientation of the offset's Euler angles (pitch + 90, yaw, roll, in that order).
cv::Mat lensRotation(float r, float p, float y) {
  // The turns are applied in place to nine row-major floats, which lie without gaps because the
  // matrix is freshly made. Rotations do not commute, so changing the order of the calls changes
  // the orientation.
  cv::Mat R = identity3();
  float* m = R.ptr<float>();
  Transform::rotPitch(p + 90.0f, m);
  Transform::rotYaw(y, m);
  Transform::rotRoll(r, m);
  return R;
}

// Coefficients are in ascending order and five must be present. With c = {0, 2, 0, 0, 1} and t = 2
// the sum is 4 + 16 = 20.
double poly(const std::vector<double>& c, double t) {
  return c[0] + c[1] * t + c[2] * t * t + c[3] * t * t * t + c[4] * t * t * t * t;
}

// A matrix larger than 3 x 3 passes too; readMatrix3x3 then takes its top-left corner.
bool isMatrix3x3(const cv::Mat& m) {
  return m.type() == CV_32FC1 && m.dims == 2 && m.rows >= 3 && m.cols >= 3 && m.data;
}

// The top-left 3 x 3 floats, row-major, whatever the matrix's row step.
bool readMatrix3x3(const cv::Mat& m, float* out) {
  // On false the output is untouched. alphaGeometry and cube2SphereCoord take that result to mean
  // that no rotation is applied.
  if (!isMatrix3x3(m)) return false;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[3 * r + c] = m.at<float>(r, c);
  }
  return true;
}

}  // namespace

TemplateBlenderImpl::TemplateBlenderImpl() = default;
TemplateBlenderImpl::~TemplateBlenderImpl() = default;

// Narrower than the base's list: a true request survives for types 0 and 13, while type 14, which
// the base accepts, ends as false. As there, the blender type must be set first.
void TemplateBlenderImpl::setColorAdjustment(bool flag) {
  colorAdjustFlag = (blenderType == 0 || blenderType == 13) ? flag : false;
}

// getMat gives a header on the argument's data, not a copy, so that storage must outlive the
// blends. The shape is not tested here; runKernel refuses to draw when the matrix is neither empty
// nor a float matrix of at least 3 x 3.
void TemplateBlenderImpl::setRotation(cv::InputArray r) { rotation = r.getMat(); }

void TemplateBlenderImpl::getColorAdjustAlpha(cv::OutputArray out) { out.assign(colorAdjustAlpha); }

void TemplateBlenderImpl::getLeftColorAdjustAlpha(cv::OutputArray out) {
  // br().y is one past the last row of the lens block, so this asks that the whole block exist.
  // Before init, or without a gain map, the output is left as it was.
  if (mapROI.size() < 1 || colorAdjustAlpha.rows < mapROI[0].br().y) return;
  out.assign(colorAdjustAlpha(mapROI[0]));
}

void TemplateBlenderImpl::getRightColorAdjustAlpha(cv::OutputArray out) {
  if (mapROI.size() < 2 || colorAdjustAlpha.rows < mapROI[1].br().y) return;
  out.assign(colorAdjustAlpha(mapROI[1]));
}

// getMap allocates its own map during init, so a map set earlier is replaced; call this
// afterwards. It must be CV_32FC2 with mapWidth columns and at least two blocks of mapHeight rows,
// or runKernel draws nothing.
void TemplateBlenderImpl::setFisheye2SphereMap(cv::InputArray map) {
  fisheye2SphereMap = map.getMat();
}

void TemplateBlenderImpl::setFisheye2SphereMapForStillVane(cv::InputArray map) {
  fisheye2SphereMap = map.getMat();
  // The conversion is handed the kept header, whose pixels are the caller's. A map of another
  // type, with gaps between its rows, or for another arrangement is kept as given.
  if (fisheyeArrangement == FISHEYE_SIDE_BY_SIDE && fisheye2SphereMap.type() == CV_32FC2 &&
      fisheye2SphereMap.isContinuous()) {
    Transform::convertFisheye2SphereMap_57KTo4K(fisheye2SphereMap, 0);
  }
}

void TemplateBlenderImpl::setColorGainMap(cv::Mat map) { colorGainMap = map; }

void TemplateBlenderImpl::getLeftAlpha(cv::InputOutputArray out) { out.assign(leftAlpha); }
void TemplateBlenderImpl::getRightAlpha(cv::InputOutputArray out) { out.assign(rightAlpha); }

void TemplateBlenderImpl::getLeftMap(cv::InputOutputArray out) {
  if (mapROI.size() < 1 || fisheye2SphereMap.rows < mapROI[0].br().y) return;
  out.assign(fisheye2SphereMap(mapROI[0]));
}

void TemplateBlenderImpl::getRightMap(cv::InputOutputArray out) {
  if (mapROI.size() < 2 || fisheye2SphereMap.rows < mapROI[1].br().y) return;
  out.assign(fisheye2SphereMap(mapROI[1]));
}

void TemplateBlenderImpl::compensateFisheyeEdgeIntensity(std::vector<cv::Mat>&) {
  ::vlm::LLogMessage("TemplateBlenderImpl", "compensateFisheyeEdgeIntensity", 71,
                     ::vlm::LOG_LEVEL_I)
          .stream()
      << "not supported function:compensateFisheyeEdgeIntensity";
}

// Needs the maps, mapROI and lens vectors that setOffset and getMapAndAlpha fill, so init calls it
// after them. With fewer than two blocks, or a method other than 0, nothing is built.
void TemplateBlenderImpl::initColorAdjustment() {
  if (!colorAdjustFlag || colorAdjustMethodType != 0 || mapROI.size() < 2) return;
  // The colour object measures the overlap on narrow 10-degree alphas; the blends use the
  // configured angle.
  getAlpha(panoType, 10.0f);
  colorAdjustment = std::make_shared<vlm::ColorAdjustment>();
  std::vector<cv::Mat> alphas = {leftAlpha, 1.0 - leftAlpha};
  std::vector<cv::Mat> maps = {fisheye2SphereMap(mapROI[0]), fisheye2SphereMap(mapROI[1])};
  colorAdjustment->setOffset(offset);
  colorAdjustment->setSphereMap(sphereMap);
  colorAdjustment->setEye2SphereAlpha(alphas);
  colorAdjustment->setEye2SphereMap(maps);
  // The blender's method 0 is the object's mean adjustment (1); a 0 there computes nothing and
  // leaves zero gains.
  colorAdjustment->setMethodType(1);
  const Lens::LENSTYPE t = lensType[0];
  colorAdjustment->setBGRAlphaCompensate(t == 15 || t == 23 || t == 28);
  // getAlpha writes the same members for both angles, so without this second call the frames would
  // blend over 10 degrees. It also has to come before init hands alpha views to the seam finder
  // and to ColorAdjust.
  getAlpha(panoType, blendAngle);
}

// The five vectors must cover two lenses, but only lens 0's image size is tested for being
// positive. a and b must each lie in 1 to 16384.
bool TemplateBlenderImpl::gainMapInputsUsable(int a, int b) const {
  constexpr int kMaxSide = 16384;
  if (imageWidth.size() < 2 || imageHeight.size() < 2 || circleCenterX.size() < 2 ||
      circleCenterY.size() < 2 || circleRadius.size() < 2) {
    return false;
  }
  return imageWidth[0] > 0 && imageHeight[0] > 0 && a > 0 && b > 0 && a <= kMaxSide &&
         b <= kMaxSide;
}

// Two lenses with usable geometry; anything else would divide by zero into inf/NaN maps.
bool TemplateBlenderImpl::offsetUsable() const {
  const size_t n = 2;
  if (lensCount != 2 || lensType.size() != n || fov.size() != n || circleCenterX.size() != n ||
      circleCenterY.size() != n || circleRadius.size() != n || roll.size() != n ||
      pitch.size() != n || yaw.size() != n || imageWidth.size() != n || imageHeight.size() != n) {
    return false;
  }
  for (size_t i = 0; i < n; ++i) {
    // calcSphere2FisheyeMap works with half the image width in whole pixels; a width of 1 would
    // make that half 0 and collapse all its columns onto one.
    if (imageWidth[i] < 2 || imageHeight[i] < 2) return false;
    // Written as a negated comparison so that NaN is refused as well; a plain <= 0 test would let
    // it through.
    if (!(circleRadius[i] > 0.0f) || !(fov[i] > 0.0f)) return false;
  }
  return true;
}

// The steps build on each other: setOffset fills the lens vectors, getMapAndAlpha makes the tables
// and mapROI, and the helpers after it take views of both. Failures come back as codes:
// kErrInvalidParam for an unusable offset, kErrException for a std::exception thrown by a step.
lumo::aError TemplateBlenderImpl::init(const std::string& offsetText) {
  try {
    beforeInit();
    offsetStr = offsetText;
    setOffset(offsetText);
    if (!offsetUsable()) return lumo::aError(lumo::kErrInvalidParam, "", "lumo");
    // Has to precede getMapAndAlpha, because getAlpha sizes its list of alpha sets from this flag.
    // It is raised here but not lowered, so a flag the owner set stays set.
    if ((lensType[0] == 59 || lensType[0] == 33) && !standUpFlag) dualAlphaSetFlag = true;
    getMapAndAlpha(panoType);
    initColorAdjustment();
    // The bands are views into sphereAlpha, so the cuts that SeamFinder::setImage makes later
    // change the very weights the kernels read. They belong to alpha set 0, which getAlpha has
    // just made current.
    if (seamFinderFlag) {
      seamFinder = std::make_shared<vlm::SeamFinder>();
      std::vector<cv::Mat> alphaBands, mapBands;
      for (int i = 0; i < lensCount; ++i) {
        alphaBands.push_back(sphereAlpha(mapROI[i]));
        mapBands.push_back(fisheye2SphereMap(mapROI[i]));
      }
      seamFinder->setSphereMap(sphereMap);
      seamFinder->setEye2SphereAlpha(alphaBands);
      seamFinder->setEye2SphereMap(mapBands);
    }
    if (lensType[0] == 27 || lensType[0] == 17) {
      colorAdjust = std::make_shared<vlm::ColorAdjust>();
      colorAdjust->setOffset(offsetStr);
      colorAdjust->setSphereMap(sphereMap);
      colorAdjust->setEye2SphereAlpha({leftAlpha, rightAlpha});
      colorAdjust->setEye2SphereMap({fisheye2SphereMap(mapROI[0]), fisheye2SphereMap(mapROI[1])});
      colorAdjust->init();
      // For lens type 27 with BGR_CPU output chooseKernel uses this matrix as the gain, whether or
      // not colour adjustment is switched on. The clone on the next line keeps the values apart
      // from later changes.
      colorAdjustAlpha = colorAdjust->getCompensation();
      colorAdjustCompensation = colorAdjustAlpha.clone();
      sphere2FisheyeMap = cv::Mat::zeros(400, 200, CV_32FC2);
      for (int i = 0; i < 2; ++i) {
        // The block already has the asked size and type, so the call fills it in place. If it had
        // to allocate, the result would stay in this local header and sphere2FisheyeMap would keep
        // its zeros.
        cv::Mat block = sphere2FisheyeMap(cv::Rect(0, 200 * i, 200, 200));
        calcSphere2FisheyeMap(block, -1.0f, 200, 200, i);
      }
    }
    // With weight 1 everywhere stereoRows gives s * 1 + 0 * background, so the background shows
    // only where a smaller weight is put in.
    if (panoType == 9 || panoType == 7) {
      panoLeftRightWeight = cv::Mat(mapHeight, mapWidth, CV_32F, cv::Scalar(1.0));
    }
    if (fisheyeMaskFlag) calcFisheyeMaskv(fisheyeMasks, 800, 800, 0.0f, -1.0f);
    // Runs after the branch for types 27 and 17 because calcFisheyeAlphav reuses a
    // sphere2FisheyeMap that exists and builds an 800-wide one only when it is empty.
    if (fisheyeAlphaFlag) calcFisheyeAlphav(fisheyeAlphas, fisheyeAlphaIndexMap, 800, 800);
    afterInit();
    return lumo::aError(lumo::kErrOk, "", "lumo");
  } catch (const std::exception& e) {
    // The callback is copied first, so the function tested for being set is the same one that is
    // called.
    const std::function<void(std::string)> report = lumo::GlobalConfig::error_msg_retrive_func_;
    if (report) {
      std::ostringstream text;
      text << "exceptionMsg: " << e.what() << "offsetStr: " << offsetStr << "\n"
           << "mapWidth: " << mapWidth << " mapHeight: " << mapHeight
           << " sphereMap.cols: " << sphereMap.cols << " sphereMap.rows: " << sphereMap.rows
           << "\n";
      report(text.str());
    }
    return lumo::aError(lumo::kErrException, "", "lumo");
  }
}

// The rescaling comes last and must run once per map: getMap and flipLeftMap work in side-by-side
// units, where each lens owns half of the image width, and a second pass would stretch the
// positions again.
void TemplateBlenderImpl::getMapAndAlpha(PANOTYPE type) {
  getMap(type);
  getAlpha(type, blendAngle);
  if (fisheyeArrangement == FISHEYE_SEPARATE) changeFisheye2SphereMap();
}

void TemplateBlenderImpl::getMap(PANOTYPE type) {
  const int W = mapWidth, H = mapHeight;
  // Checked before anything is allocated; init reports the throw with the sizes. A single row
  // has no latitude step (row r sits at r / (H - 1) of a half turn).
  constexpr int kMaxMapWidth = 16384, kMaxMapHeight = 8192;
  if (W < 1 || W > kMaxMapWidth || H < 2 || H > kMaxMapHeight) {
    std::ostringstream text;
    text << "map size " << W << " x " << H << " is outside 1 to " << kMaxMapWidth << " x 2 to "
         << kMaxMapHeight << "; ";
    throw std::invalid_argument(text.str());
  }
  sphereMap = cv::Mat(H, W, CV_32FC3);
  getSphereMap(sphereMap);
  fisheye2SphereMap = cv::Mat(H * lensCount, W, CV_32FC2, cv::Scalar(0, 0));
  mapROI.clear();
  // Lens i owns rows i * H to (i + 1) * H - 1; with H = 400, lens 1 starts at row 400. The alphas
  // and gain maps are stacked the same way, so these rectangles serve them too.
  for (int i = 0; i < lensCount; ++i) mapROI.emplace_back(0, i * H, W, H);
  // The directions and rectangles are ready for any offset version, but positions are computed for
  // version 0 alone; otherwise they stay at (0, 0).
  if (offsetVersion != 0) return;
  float override = -1.0f;
  // Type 39 passes 1.05 times its field of view, so 200 degrees become 210; other types pass -1.
  if (lensType[0] == 39) override = static_cast<float>(static_cast<double>(fov[0]) * 1.05);
  // Each task writes the block of its own lens and only reads the shared direction table, so no
  // lock is needed.
  kerfa::ParallelForEach(0, lensCount, 1, [&](int i) {
    cv::Mat R = lensRotation(roll[i], pitch[i], yaw[i]);
    // True when both sides hold or neither does: lens 0 is turned for PANO, lens 1 for other
    // types. The turned lens is the one getAlpha treats as looking along +x, so the two choices
    // must change together.
    if ((type == PANO) == (i == 0)) Transform::rotYaw(180.0f, R.ptr<float>());
    cv::Mat block = fisheye2SphereMap(mapROI[i]);
    Dewarp::getMap(block, sphereMap, circleCenterX[i], circleCenterY[i], circleRadius[i],
                   lensType[i], imageWidth[i], imageHeight[i], W, H, R, override);
    if (i == 0 && lensVersion == 5) flipLeftMap(block);
  });
}

// Rows run from pole to pole with both included, while columns stop one step short of a full turn
// because column cols equals column 0. With 800 columns, column 0 looks along +x, column 200 along
// -y and column 400 along -x. At least two rows are needed, or the latitude divides by zero;
// getMap refuses fewer.
void TemplateBlenderImpl::getSphereMap(cv::Mat& mat) {
  if (mat.rows < 1) return;
  const int rows = mat.rows, cols = mat.cols;
  kerfa::ParallelRows(0, rows, 1, [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      const float theta = static_cast<float>(r * kPi / (rows - 1));
      const float st = std::sin(theta), ct = std::cos(theta);
      cv::Vec3f* row = mat.ptr<cv::Vec3f>(r);
      for (int c = 0; c < cols; ++c) {
        const float phi = kTwoPi - static_cast<float>(c) * kTwoPi / static_cast<float>(cols);
        row[c] = cv::Vec3f(std::cos(phi) * st, std::sin(phi) * st, ct);
      }
    }
  });
}

// Mirrors x about 0.25, the middle of the left half of a side-by-side image: 0.1 becomes 0.4. That
// holds only in side-by-side units, so it must come before changeFisheye2SphereMap.
void TemplateBlenderImpl::flipLeftMap(cv::Mat& map) {
  const int rows = std::min(map.rows, mapHeight), cols = std::min(map.cols, mapWidth);
  kerfa::ParallelRows(0, rows, 1, [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      cv::Vec2f* row = map.ptr<cv::Vec2f>(r);
      for (int c = 0; c < cols; ++c) row[c][0] = 0.5f - row[c][0];
    }
  });
}

// Turns positions within a side-by-side image into positions within each lens's own image. The
// upper half of the rows is lens 0, where 0.2 becomes 0.4; the lower is lens 1, where 0.7 becomes
// 0.4.
void TemplateBlenderImpl::changeFisheye2SphereMap() {
  cv::Mat& map = fisheye2SphereMap;
  const int half = map.rows / 2;
  kerfa::TaskGroup halves;
  auto run = [&map](int begin, int end, bool upper) {
    for (int r = begin; r < end; ++r) {
      cv::Vec2f* row = map.ptr<cv::Vec2f>(r);
      for (int c = 0; c < map.cols; ++c) {
        // Positions at or below 0 are left alone, and so is NaN, for which the comparison is
        // false.
        if (!(row[c][0] > 0.0f)) continue;
        row[c][0] = upper ? 2.0f * row[c][0] : (row[c][0] - 0.5f) * 2.0f;
      }
    }
  };
  halves.run([&] { run(0, half, true); });
  halves.run([&] { run(half, map.rows, false); });
  // Both tasks hold references to locals of this function, so they have to finish before it
  // returns.
  halves.wait();
}

void TemplateBlenderImpl::calcSphere2FisheyeMap(cv::Mat& map, float fovArg, int width,
                                                int height, int lens) {
  if (map.rows != height || map.cols != width || map.type() != CV_32FC2) {
    map = cv::Mat::zeros(height, width, CV_32FC2);
  }
  // An argument of -1 selects the lens's own field of view, and the smaller of the two wins. A
  // 200-degree lens with an argument of 180 gives g = 90 degrees in radians, the exclusive limit
  // on the angle from the lens axis.
  const float fUse = fovArg == -1.0f ? fov[lens] : fovArg;
  const float g = static_cast<float>(std::min(fov[lens], fUse) * kPi / 180.0 / 2.0);
  cv::Mat R = lensRotation(roll[lens], pitch[lens], yaw[lens]);
  if (lens == 0) Transform::rotYaw(180.0f, R.ptr<float>());
  // The transpose of a rotation is its inverse, so it carries a ray from the lens frame back into
  // the panorama's frame.
  const cv::Matx33f Rt = cv::Matx33f(R.ptr<float>()).t();
  std::vector<double> coeffs;
  getLensPolyCoeffs(coeffs, lensType[lens]);
  // S is the polynomial's value at the edge of the field of view. Dividing by the circle radius
  // ties pixels to it, so a pixel on the circle's rim stands for half the field of view.
  const double S = poly(coeffs, fov[lens] / 2.0);
  const double tableFov = getLensFov(lensType[lens]);
  const int wi = imageWidth[lens], hi = imageHeight[lens];
  const float m = static_cast<float>(wi / 2);
  // The grid covers one lens's half of the side-by-side image, so lens 1's centre is moved by the
  // half width: with a 6000-pixel image a centre at 4500 becomes 1500.
  const float x0 = circleCenterX[lens] - (lens == 1 ? m : 0.0f);
  const float cy = circleCenterY[lens], radius = circleRadius[lens];
  const float W = static_cast<float>(mapWidth), Hm1 = static_cast<float>(mapHeight - 1);
  kerfa::ParallelRows(0, height, 1, [&](int begin, int end) {
    for (int t = begin; t < end; ++t) {
      cv::Vec2f* row = map.ptr<cv::Vec2f>(t);
      const float u = static_cast<float>(t) * static_cast<float>(hi) / static_cast<float>(height);
      for (int k = 0; k < width; ++k) {
        const float a = static_cast<float>(k) * m / static_cast<float>(width) - x0;
        const float b = u - cy;
        const float q = std::sqrt(a * a + b * b);
        // Written before the tests, so that each continue below leaves (-1, -1), the marker
        // convertAlphaSphere2Fisheye treats as no position.
        row[k] = cv::Vec2f(-1.0f, -1.0f);
        if (q > radius) continue;
        // Looks for the angle whose polynomial value is q * S / radius by moving that value into
        // the constant term and solving for zero. Angles are in degrees here, from 0 to the type's
        // field of view, and become radians afterwards.
        double c[5] = {coeffs[0] - q * S / radius, coeffs[1], coeffs[2], coeffs[3], coeffs[4]};
        const double theta = solveQuartic(c, 0.0, tableFov);
        // No root: the solver's -1 is no angle at all.
        if (theta < 0.0) continue;
        const float thetaR = static_cast<float>(theta * kPi / 180.0);
        if (g <= thetaR) continue;
        const float p = std::atan2(b, a);
        cv::Vec3f ray(std::cos(p) * std::sin(thetaR), std::sin(p) * std::sin(thetaR),
                      std::cos(thetaR));
        cv::Vec3f d = Rt * ray;
        const float n = std::sqrt(d.dot(d));
        if (!(n > 0.0f)) continue;
        d /= n;
        // Rounding can push the component slightly past 1, where acos would give NaN.
        const float lat = std::acos(std::min(1.0f, std::max(-1.0f, d[2])));
        const float lon = std::atan2(d[1], d[0]);
        const float twoPi = static_cast<float>(2.0 * kPi);
        const float uu =
            (twoPi - (lon < 0.0f ? lon + twoPi : lon)) / static_cast<float>(kPi) * 0.5f;
        // Lens 0 straddles the panorama's left and right edge, so its left part is moved one width
        // on to keep neighbouring positions close. At W = 800, uu = 0.1 is stored as 880 rather
        // than 80, and convertAlphaSphere2Fisheye brings it back.
        row[k] = cv::Vec2f(W * (lens == 0 && uu < 0.5f ? uu + 1.0f : uu),
                           Hm1 * lat / static_cast<float>(kPi));
      }
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Alphas

bool TemplateBlenderImpl::needSmallerBlendAngleBottom() {
  // This query has a side effect: types 16 and 62 also set bottomBlendAngle to 0, and that value
  // stays for later calls. Callers must therefore read bottomBlendAngle after asking, as both
  // getLeftSphereAlpha overloads do.
  if (droneFlag || lensType.empty()) return false;
  switch (lensType[0]) {
    case 16: case 62:
      bottomBlendAngle = 0.0f;
      return true;
    case 13: case 17: case 19: case 24: case 27: case 29: case 33: case 38: case 39: case 40:
    case 41: case 42: case 43: case 44: case 52: case 59: case 64: case 71: case 77: case 78:
    case 79:
      return true;
    default:
      return false;
  }
}

namespace {

// The ramp across the band of half angle h around 90 degrees from the axis; false where no
// weight is formed.
inline bool ramp(double beta, float h, float& value) {
  // With h = 5 the weight is 1 up to 85 degrees, 0.5 at 90 and 0 at 95; beyond that no weight is
  // formed. With h = 0 each accepted angle takes the first branch, so the division by 2 * h is not
  // reached.
  if (!(beta >= 0.0 && beta <= 90.0 + h)) return false;
  value = beta <= 90.0 - h ? 1.0f : static_cast<float>(1.0 - (beta - (90.0 - h)) / (2.0 * h));
  return true;
}

// Holds the values that are the same for all pixels of one alpha pass, worked out once and then
// only read by the row tasks. d is in degrees, and R counts only while rotate is set.
struct AlphaGeometry {
  double d = 0;
  cv::Vec3f axis1, axis2;  // the halves 180 <= t <= 360 and 0 <= t < 180
  float R[9] = {};
  bool rotate = false;
  bool standUp = false;
};

// A half turn makes the first row (-1, 0, 0), and the sign change turns it into +x. That is why
// callers ask for lens 1 of 2 when they want the ramp about +x.
cv::Vec3f yawAxis(double gamma) {
  cv::Mat m = identity3();
  Transform::rotYaw(static_cast<float>(gamma), m.ptr<float>());
  return cv::Vec3f(-m.at<float>(0, 0), -m.at<float>(0, 1), -m.at<float>(0, 2));
}

AlphaGeometry alphaGeometry(int lensCount, int lens, const cv::Mat& rotation, bool standUp) {
  AlphaGeometry g;
  double e = 0;
  if (lensCount >= 2) {
    // Lens 1 of 2 gives d = 180 and e = 0, so both halves share one axis. Lens 1 of 4 gives d = 90
    // and e = 45, with axes at 135 and 45 degrees.
    g.d = lens * 360.0 / lensCount;
    e = (180.0 - 360.0 / lensCount) / 2.0;
  } else if (lensCount == 1) {
    g.d = 180.0;
  }
  g.axis1 = yawAxis(g.d + e);
  g.axis2 = yawAxis(g.d - e);
  g.rotate = readMatrix3x3(rotation, g.R);
  g.standUp = standUp;
  return g;
}

// The direction of a pixel after the alpha rotations, with its half t and its angle from the
// half's axis.
inline void alphaDirection(const AlphaGeometry& g, const cv::Vec3f& s, cv::Vec3f& v, double& t,
                           double& beta) {
  v = s;
  if (g.rotate) {
    const float* R = g.R;
    v = cv::Vec3f(R[0] * s[0] + R[1] * s[1] + R[2] * s[2], R[3] * s[0] + R[4] * s[1] + R[5] * s[2],
                  R[6] * s[0] + R[7] * s[1] + R[8] * s[2]);
  }
  // A quarter turn about x: straight up, (0, 0, 1), becomes (0, -1, 0). It follows the matrix, so
  // the rotation acts in the frame before standing up.
  if (g.standUp) v = cv::Vec3f(v[0], -v[2], v[1]);
  // Adding 360 keeps the sum from going negative, since atan2 yields no less than -180 and d is
  // not negative. For d = 180 and a longitude of -90 degrees, 450 wraps to 90 and axis2 is taken.
  t = std::fmod(g.d + std::atan2(v[1], v[0]) * 180.0 / kPi + 360.0, 360.0);
  const cv::Vec3f& axis = t >= 180.0 ? g.axis1 : g.axis2;
  // A direction on the axis itself may round just past 1.
  const float dot = std::min(1.0f, std::max(-1.0f, axis.dot(v)));
  beta = std::acos(dot) * 180.0 / kPi;
}

void copyEdgeRows(cv::Mat& alpha) {
  // All pixels of a pole row share practically one direction, so their own weights would not vary
  // by column; the neighbouring row's weights take their place. With fewer than three rows there
  // is no inner row to copy.
  if (alpha.rows < 3) return;
  alpha.row(1).copyTo(alpha.row(0));
  alpha.row(alpha.rows - 2).copyTo(alpha.row(alpha.rows - 1));
}

}  // namespace

void TemplateBlenderImpl::getLeftSphereAlpha(cv::Mat& alpha, const cv::Mat& rotationIn,
                                             float angle, int lens, bool noTaper,
                                             bool bottomRule) {
  const float h = angle / 2.0f;
  // The member itself is lowered, so a narrow angle also limits the bottom angle of later calls.
  bottomBlendAngle = std::min(bottomBlendAngle, h);
  float hb = h;
  if (bottomRule && needSmallerBlendAngleBottom()) hb = bottomBlendAngle / 2.0f;
  const AlphaGeometry g = alphaGeometry(lensCount, lens, rotationIn, standUpFlag);
  const int rows = std::min(alpha.rows, sphereMap.rows), cols = std::min(alpha.cols, sphereMap.cols);
  kerfa::ParallelRows(0, rows, 1, [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      const cv::Vec3f* s = sphereMap.ptr<cv::Vec3f>(r);
      float* out = alpha.ptr<float>(r);
      for (int c = 0; c < cols; ++c) {
        cv::Vec3f v;
        double t, beta;
        alphaDirection(g, s[c], v, t, beta);
        float hh = h;
        // Below the horizon the half angle shrinks linearly with z. For a tapering type at 10
        // degrees with bottomBlendAngle 2, h is 5 and hb is 1: 5 at the horizon, 3 at z = -0.5 and
        // 1 at the bottom. When hb equals h nothing changes.
        if (v[2] < 0.0f && !noTaper) hh = h + (h - hb) * v[2];
        float value;
        // Where no weight is formed the pixel keeps what it had, so the caller must hand in a
        // zeroed block; getAlpha does.
        if (ramp(beta, hh, value)) out[c] = value;
      }
    }
  });
  copyEdgeRows(alpha);
}

void TemplateBlenderImpl::getLeftSphereAlpha(cv::Mat& alpha, const cv::Mat& rotationIn,
                                             float angle, float smallest, float lo0, float hi0,
                                             float lo1, float hi1, int lens, bool add) {
  // In add mode only pixels inside a band are rewritten, so two empty bands leave nothing to do.
  if (lo1 == hi1 && lo0 == hi0 && add) return;
  const float lo[2] = {lo0, lo1}, hi[2] = {hi0, hi1};
  float outer[2], inner[2];
  for (int k = 0; k < 2; ++k) {
    // The outer tenth of a band is a transition. From -1 to -0.5 the upper one starts at -0.55.
    // The lower one is dropped when both bands start at the same height; otherwise it would end at
    // -0.95.
    outer[k] = hi[k] - 0.1f * (hi[k] - lo[k]);
    inner[k] = lo0 == lo1 ? lo[k] : lo[k] + 0.1f * (hi[k] - lo[k]);
  }
  const float h = angle / 2.0f;
  bottomBlendAngle = std::min(bottomBlendAngle, h);
  const float hb = needSmallerBlendAngleBottom() ? bottomBlendAngle / 2.0f : h;
  auto edge = [&](float z) { return z < 0.0f ? h + (h - hb) * z : h; };
  float eLo[2], eHi[2];
  for (int k = 0; k < 2; ++k) {
    eLo[k] = edge(lo[k]);
    eHi[k] = edge(hi[k]);
  }
  const AlphaGeometry g = alphaGeometry(lensCount, lens, rotationIn, standUpFlag);
  const int rows = std::min(alpha.rows, sphereMap.rows), cols = std::min(alpha.cols, sphereMap.cols);
  kerfa::ParallelRows(0, rows, 1, [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      const cv::Vec3f* s = sphereMap.ptr<cv::Vec3f>(r);
      float* out = alpha.ptr<float>(r);
      for (int c = 0; c < cols; ++c) {
        cv::Vec3f v;
        double t, beta;
        alphaDirection(g, s[c], v, t, beta);
        const float Z = v[2];
        const bool inBand0 = Z >= lo[0] && Z <= hi[0], inBand1 = Z >= lo[1] && Z <= hi[1];
        if (add && !inBand0 && !inBand1) continue;
        const float hz = Z < 0.0f ? h + (h - hb) * Z : h;
        float hk[2];
        for (int k = 0; k < 2; ++k) {
          // The half angle runs linearly from smallest, at the inner end of the transition, to the
          // normal value at the band's edge, which avoids a jump in blend width. With smallest 0,
          // eHi 5 and a transition from -0.55 to -0.5, z = -0.525 gives 2.5.
          if (outer[k] < Z && Z < hi[k] && eHi[k] > smallest) {
            hk[k] = smallest + (Z - outer[k]) * (eHi[k] - smallest) / (hi[k] - outer[k]);
          } else if (lo[k] < Z && Z < inner[k] && eLo[k] > smallest) {
            hk[k] = smallest + (inner[k] - Z) * (eLo[k] - smallest) / (inner[k] - lo[k]);
          } else if (inner[k] < Z && Z < outer[k]) {
            // The minimum keeps the band from widening a ramp that the bottom taper has already
            // made narrower.
            hk[k] = std::min(hz, smallest);
          } else {
            hk[k] = hz;
          }
        }
        float value = -1.0f, formed;
        // Band 0 shapes the half with t from 180 up and band 1 the other, which lets a caller
        // narrow the blend on one side alone. The -1 in value means that no weight was formed.
        if (t >= 180.0) {
          if (ramp(beta, hk[0], formed)) value = formed;
        } else if (ramp(beta, hk[1], formed)) {
          value = formed;
        }
        // Despite its name, add replaces the weight of each pixel it reaches, writing 0 where none
        // is formed, while pixels outside both bands were skipped above. Without it, pixels
        // lacking a new weight keep the old one.
        if (add) {
          out[c] = std::max(value, 0.0f);
        } else if (value > -1.0f) {
          out[c] = value;
        }
      }
    }
  });
  copyEdgeRows(alpha);
}

// Bit j is set where alpha j is above zero: weights 0.3 and 0.7 give 3, weights 0 and 1 give 2.
// Kernels use the bits to skip sampling lenses that add nothing. A byte holds eight bits, hence
// the limit of eight alphas.
void TemplateBlenderImpl::getAlphaIndex(std::vector<cv::Mat>& alphas, cv::Mat& index) {
  if (alphas.empty()) return;
  const int rows = alphas[0].rows, cols = alphas[0].cols;
  if (index.empty() || index.dims != 2 || index.type() != CV_8UC1 || index.rows != rows ||
      index.cols != cols) {
    index.create(rows, cols, CV_8UC1);
  }
  index.setTo(0);
  const size_t n = std::min<size_t>(alphas.size(), 8);
  for (size_t j = 0; j < n; ++j) {
    // An alpha of the wrong type or size ends the work with the index already cleared, so by its
    // bits no lens takes part.
    if (alphas[j].type() != CV_32FC1 || alphas[j].rows < rows || alphas[j].cols < cols) return;
  }
  kerfa::ParallelRows(0, rows, 1, [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      uchar* out = index.ptr<uchar>(r);
      for (size_t j = 0; j < n; ++j) {
        const float* a = alphas[j].ptr<float>(r);
        for (int c = 0; c < cols; ++c) {
          if (a[c] > 0.0f) out[c] = static_cast<uchar>(out[c] | (1u << j));
        }
      }
    }
  });
}

void TemplateBlenderImpl::getAlpha(PANOTYPE type, float angle) {
  const int W = mapWidth, H = mapHeight;
  cv::Mat turn;
  // For any other lens count the matrix stays empty, which alphaGeometry reads as no rotation; the
  // same holds when the offset yields no body frame.
  if (lensCount == 2) getRotationFromIMUToBody(offsetStr, turn);
  smallestBlendAngle = (standUpFlag || bulletTimeVideoFlag) ? 0.0f : 1.0f;
  const size_t n = dualAlphaSetFlag ? 2 : 1;
  sphereAlphas.resize(n);
  alphaIndexMaps.resize(n);
  for (size_t k = 0; k < n; ++k) {
    // The zeros matter, because getLeftSphereAlpha leaves pixels without a weight as they are.
    sphereAlphas[k] = cv::Mat::zeros(H * lensCount, W, CV_32FC1);
    alphaIndexMaps[k] = cv::Mat::zeros(H, W, CV_8UC1);
  }
  alphaIndex = 0;
  sphereAlpha = sphereAlphas[0];
  alphaIndexMap = alphaIndexMaps[0];
  // The ramp is the weight of the lens that looks along +x: lens 0 for PANO, lens 1 otherwise.
  auto blocks = [&](size_t set, cv::Mat& forward, cv::Mat& other) {
    // Assigning these headers copies no pixels, so writing through forward and other fills the
    // blocks of the chosen alpha set.
    cv::Mat l = sphereAlphas[set](mapROI[0]), r = sphereAlphas[set](mapROI[1]);
    forward = type == PANO ? l : r;
    other = type == PANO ? r : l;
  };
  leftAlpha = sphereAlpha(mapROI[0]);
  rightAlpha = sphereAlpha(mapROI[1]);
  cv::Mat forward, other;
  blocks(0, forward, other);
  if (standUpFlag || lensType[0] == 41 || lensType[0] == 42 || lensType[0] == 71 ||
      lensType[0] == 77) {
    // Both bands cover the small cap at the bottom, z from -1 to -0.9848, where the blend narrows
    // to smallestBlendAngle.
    getLeftSphereAlpha(forward, turn, angle, smallestBlendAngle, -1.0f, -0.9848077f, -1.0f,
                       -0.9848077f, 1, false);
  } else {
    getLeftSphereAlpha(forward, turn, angle, 1, false, true);
  }
  if (coldShoeFlag > 0) {
    // The values are the lower and upper z for band 0, then for band 1. Flag 1 narrows both halves
    // of the sphere, 2 only the half with t below 180, 3 only the other. Larger flags leave both
    // bands empty, and the call returns at once.
    float b[4] = {0, 0, 0, 0};
    if (coldShoeFlag == 1) {
      b[0] = -1.0f, b[1] = -0.5f, b[2] = -1.0f, b[3] = -0.5f;
    } else if (coldShoeFlag == 2) {
      b[2] = -1.0f, b[3] = -0.5f;
    } else if (coldShoeFlag == 3) {
      b[0] = -1.0f, b[1] = -0.5f;
    }
    getLeftSphereAlpha(forward, turn, angle, 0.0f, b[0], b[1], b[2], b[3], 1, true);
  }
  // Taken after the last change to forward, so that the two weights add up to 1 at each pixel. The
  // size and type already match, so the result lands in the other lens's block instead of a new
  // matrix.
  cv::subtract(1.0, forward, other);
  std::vector<cv::Mat> set0 = {leftAlpha, rightAlpha};
  getAlphaIndex(set0, alphaIndexMaps[0]);
  if (dualAlphaSetFlag) {
    blocks(1, forward, other);
    // Band 0 is empty and band 1 spans z from -0.669 to 0.669, so the second set narrows the blend
    // around the horizon on the half with t below 180 only.
    getLeftSphereAlpha(forward, turn, angle, smallestBlendAngle, 0.0f, 0.0f, -0.6691306f,
                       0.6691306f, 1, false);
    cv::subtract(1.0, forward, other);
    std::vector<cv::Mat> set1 = {sphereAlphas[1](mapROI[0]), sphereAlphas[1](mapROI[1])};
    getAlphaIndex(set1, alphaIndexMaps[1]);
  }
}

void TemplateBlenderImpl::setAlphaIndex(int index) {
  if (index < 0 || static_cast<size_t>(index) >= sphereAlphas.size() ||
      static_cast<size_t>(index) >= alphaIndexMaps.size()) {
    TBI_LOG(W, "setAlphaIndex") << "alpha index " << index << " outside the " << sphereAlphas.size()
                                << " alpha sets; keeping set " << alphaIndex;
    return;
  }
  // Only headers move, so switching costs no copying. leftAlpha, rightAlpha and the bands given to
  // the seam finder go on referring to set 0.
  alphaIndex = index;
  sphereAlpha = sphereAlphas[index];
  alphaIndexMap = alphaIndexMaps[index];
}

void TemplateBlenderImpl::setAlpha(cv::InputArray alphas) {
  std::vector<cv::Mat> list;
  alphas.getMatVector(list);
  // Surplus images are ignored, and a lens without an image keeps its weights.
  const size_t n = std::min(list.size(), mapROI.size());
  for (size_t i = 0; i < n && static_cast<int>(i) < lensCount; ++i) {
    if (list[i].type() != CV_32FC1 || list[i].empty() || sphereAlpha.rows < mapROI[i].br().y) {
      TBI_LOG(E, "setAlpha") << "lumo: alpha " << i << " is not a single-channel float image";
      continue;
    }
    cv::Mat block = sphereAlpha(mapROI[i]);
    // The block already has the target size and type, so resize fills it in place and the weights
    // reach sphereAlpha, that is, the current alpha set.
    cv::resize(list[i], block, block.size(), 0, 0, cv::INTER_LINEAR);
  }
}

void TemplateBlenderImpl::bilinearMapSample(const cv::Mat& map, const cv::Point2f& point,
                                            cv::Point2f& out, const cv::Point2f& invalid,
                                            const cv::Point2f& period,
                                            const cv::Point2f& halfPeriod, bool wrapX,
                                            bool wrapY, bool skipInvalid, bool unwrap) {
  if (point.x < 0 || point.y < 0) {
    out = invalid;
    return;
  }
  // An unusable map leaves the result as the caller set it; convertAlphaSphere2Fisheye starts from
  // (-1, -1), so the pixel counts as having no position.
  if (map.empty() || map.type() != CV_32FC2) return;
  auto axis = [](float v, int size, bool wrap, int& i0, int& i1, float& f) {
    if (wrap && v >= size) v = std::fmod(v, static_cast<float>(size));
    // Clamping keeps both neighbours inside the map: with size 800 and no wrapping, 799.5 becomes
    // 799, its right neighbour is 799 again and the fraction is 0.
    v = std::min(std::max(v, 0.0f), static_cast<float>(size - 1));
    i0 = static_cast<int>(v);
    i1 = i0 + 1;
    if (wrap && i1 == size) i1 = 0;
    i1 = std::min(i1, size - 1);
    f = v - static_cast<float>(i0);
  };
  int x0, x1, y0, y1;
  float fx, fy;
  axis(point.x, map.cols, wrapX, x0, x1, fx);
  axis(point.y, map.rows, wrapY, y0, y1, fy);
  cv::Point2f v[4] = {map.at<cv::Point2f>(y0, x0), map.at<cv::Point2f>(y0, x1),
                      map.at<cv::Point2f>(y1, x0), map.at<cv::Point2f>(y1, x1)};
  float w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
  // Must run before the unwrapping below, which may shift a marker corner so that it no longer
  // equals invalid. Dividing by the sum at the end spreads the lost weight over the corners that
  // remain.
  if (skipInvalid) {
    for (int i = 0; i < 4; ++i) {
      if (v[i].x == invalid.x && v[i].y == invalid.y) w[i] = 0;
    }
  }
  if (unwrap) {
    // Pairs (00, 10), (00, 01), (00, 11), (10, 01), (10, 11), (01, 11).
    static const int pairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    for (const auto& p : pairs) {
      cv::Point2f& a = v[p[0]];
      cv::Point2f& b = v[p[1]];
      // Raises the smaller of two values that lie more than half a period apart. With period 800,
      // 790 and 10 become 790 and 810 and average to 800 instead of 400. The result may therefore
      // reach or pass the period, and the caller has to wrap it.
      if (std::fabs(a.x - b.x) > halfPeriod.x) (a.x < b.x ? a.x : b.x) += period.x;
      if (std::fabs(a.y - b.y) > halfPeriod.y) (a.y < b.y ? a.y : b.y) += period.y;
    }
  }
  const float sum = w[0] + w[1] + w[2] + w[3];
  // All usable corners have weight 0, so there is nothing to divide by and the point has no
  // position.
  if (sum == 0) {
    out = invalid;
    return;
  }
  cv::Point2f acc(0, 0);
  for (int i = 0; i < 4; ++i) acc += v[i] * w[i];
  out = acc / sum;
}

int TemplateBlenderImpl::convertAlphaSphere2Fisheye(const cv::Mat& alpha, const cv::Mat& map,
                                                    cv::Mat& out, int width, int height) {
  if (out.cols != width && out.rows != height) {
    // Pixels that find no panorama position keep this starting value: 1 for a three-channel alpha,
    // 0 for others.
    out = cv::Mat(height, width, CV_32F, cv::Scalar(alpha.channels() == 3 ? 1.0 : 0.0));
  }
  if (out.type() != CV_32FC1 || out.cols < 1) return out.rows;
  // One ratio serves both axes, so the map and the output need the same proportions. An 800-wide
  // map and a 400-wide output give 2, and output pixel 10 reads map position 20.
  const float scale = static_cast<float>(map.cols) / static_cast<float>(out.cols);
  const cv::Point2f invalid(-1, -1);
  const cv::Point2f period(static_cast<float>(mapWidth), static_cast<float>(mapHeight));
  const cv::Point2f halfPeriod(mapWidth / 2.0f, mapHeight / 2.0f);
  cv::Mat a;
  if (!alpha.empty()) cv::extractChannel(alpha, a, 0);
  if (!a.empty()) a.convertTo(a, CV_32F);
  kerfa::ParallelRows(0, out.rows, 1, [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      float* row = out.ptr<float>(i);
      for (int j = 0; j < out.cols; ++j) {
        cv::Point2f p(-1, -1);
        bilinearMapSample(map, cv::Point2f(j * scale, i * scale), p, invalid, period, halfPeriod,
                          false, false, true, true);
        if (p.x < 0 || p.y < 0) continue;
        if (a.empty()) {
          row[j] = 0.0f;
          continue;
        }
        float x = p.x;
        // Positions can lie past the right edge, both from lens 0's shifted half and from the
        // unwrapping in bilinearMapSample; 880 on an 800-wide alpha becomes 80.
        if (x >= a.cols) x = std::fmod(x, static_cast<float>(a.cols));
        const float y = std::min(p.y, static_cast<float>(a.rows - 1));
        const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
        // The panorama closes on itself sideways but not over the poles, so the right neighbour of
        // the last column is column 0, while the row below the last stays the last.
        const int x1 = x0 + 1 >= a.cols ? 0 : x0 + 1, y1 = std::min(y0 + 1, a.rows - 1);
        const float fx = x - x0, fy = y - y0;
        row[j] = a.at<float>(y0, x0) * (1 - fx) * (1 - fy) + a.at<float>(y0, x1) * fx * (1 - fy) +
                 a.at<float>(y1, x0) * (1 - fx) * fy + a.at<float>(y1, x1) * fx * fy;
      }
    }
  });
  return out.rows;
}

void TemplateBlenderImpl::calcFisheyeAlphav(std::vector<cv::Mat>& alphas, cv::Mat& index,
                                            int width, int height) {
  alphas.resize(2);
  if (sphere2FisheyeMap.empty()) {
    sphere2FisheyeMap = cv::Mat::zeros(1600, 800, CV_32FC2);
    for (int i = 0; i < 2; ++i) {
      cv::Mat block = sphere2FisheyeMap(cv::Rect(0, 800 * i, 800, 800));
      calcSphere2FisheyeMap(block, -1.0f, 800, 800, i);
    }
  }
  // The map may be the 400 x 200 one from init or the 1600 x 800 one made above, so the lens
  // halves are found from its own row count.
  const int half = sphere2FisheyeMap.rows / 2;
  const cv::Mat top = sphere2FisheyeMap.rowRange(0, half);
  const cv::Mat bottom = sphere2FisheyeMap.rowRange(half, 2 * half);
  convertAlphaSphere2Fisheye(leftAlpha, top, alphas[0], width, height);
  convertAlphaSphere2Fisheye(rightAlpha, bottom, alphas[1], width, height);
  cv::Mat narrow = cv::Mat::zeros(mapHeight, mapWidth, CV_32F);
  cv::Mat turn;
  getRotationFromIMUToBody(offsetStr, turn);
  // The index comes from a separate, untapered ramp whose angle is the field of view beyond 185
  // degrees: a 200-degree lens gives 15. It is drawn into a local panorama, so the blend alphas
  // stay untouched.
  getLeftSphereAlpha(narrow, turn, fov[0] - 185.0f, 1, true, true);
  std::vector<cv::Mat> pair = {narrow, 1.0 - narrow};
  getAlphaIndex(pair, index);
}

// ---------------------------------------------------------------------------------------------
// IMU-to-body rotation

namespace {

// A zero vector comes back as zero, not as NaN, so degenerate input has to be caught by the
// callers' own tests.
cv::Mat unit(const cv::Mat& v) {
  cv::Mat out;
  cv::normalize(v, out, 1.0, 0.0, cv::NORM_L2);
  return out;
}

double dot3(const cv::Mat& a, const cv::Mat& b) {
  double s = 0;
  for (int i = 0; i < 3; ++i) s += static_cast<double>(a.at<float>(i)) * b.at<float>(i);
  return s;
}

bool inBodyList(Lens::LENSTYPE t) {
  switch (t) {
    case 33: case 38: case 39: case 40: case 41: case 42: case 43: case 44: case 51: case 52:
    case 59: case 62: case 64: case 71:
      return true;
    default:
      return false;
  }
}

}  // namespace

void TemplateBlenderImpl::getRotationFromIMUToBody(std::string offsetText, cv::Mat& rotationOut) {
  vlm::Offset parsed;
  parsed.setOffset(offsetText);
  std::vector<float> a, b, c;
  parsed.getEuler(a, b, c);
  // Both lenses' angles are read; a one-lens (or unparsed) offset has no body frame.
  if (a.size() < 2 || b.size() < 2 || c.size() < 2) return;
  std::vector<Lens::LENSTYPE> types;
  parsed.getLensType(types);
  if (types.empty()) return;
  const float a0 = a[0], b0 = b[0], c0 = c[0];
  // Reads lens 0 alone: an exact multiple of 90 from 0 to 180 with the two other angles at zero
  // yields no rotation. Like the other early returns, this leaves the output as the caller passed
  // it.
  if ((a0 == 0.0f || a0 == 90.0f || a0 == 180.0f) && b0 == 0.0f && c0 == 0.0f) return;
  const Lens::LENSTYPE type = types[0];
  if (!inBodyList(type)) return;

  cv::Mat R0 = lensRotation(a0, b0, c0);
  // The same half turn getMap gives lens 0 for PANO, so both orientations refer to one panorama
  // frame before their axes are compared.
  Transform::rotYaw(180.0f, R0.ptr<float>());
  cv::Mat R1 = lensRotation(a[1], b[1], c[1]);
  cv::Mat A0, A1;
  cv::invert(R0, A0, cv::DECOMP_LU);
  cv::invert(R1, A1, cv::DECOMP_LU);
  const cv::Mat ex = (cv::Mat_<float>(3, 1) << 1, 0, 0);
  const cv::Mat ey = (cv::Mat_<float>(3, 1) << 0, 1, 0);
  const cv::Mat ez = (cv::Mat_<float>(3, 1) << 0, 0, 1);
  // z is the optical axis in lens coordinates, so the inverse orientations applied to ez give the
  // directions in which the two lenses look.
  const cv::Mat u0 = unit(A0 * ez), u1 = unit(A1 * ez);
  cv::Mat X, Y, Z;
  // Catches axes less than about 0.8 degrees from one line, whether equal or opposite. Their cross
  // product would be nearly zero and its direction mostly rounding, so the frame is taken from
  // lens 0's own image axes instead.
  if (static_cast<float>(1.0 - std::fabs(dot3(u0, u1))) < 0.0001f) {
    if (type == 71) {
      Z = unit(-(A0 * ey));
      Y = unit(-(A0 * ex));
    } else {
      Z = unit(-(A0 * ex));
      Y = unit(A0 * ey);
    }
  } else {
    // m bisects the two optical axes, k is normal to their plane, and p lies in that plane at
    // right angles to m. For axes (1, 0, 0) and (-0.6, 0, -0.8), k is +y and p is about (-0.894,
    // 0, -0.447).
    const cv::Mat m = unit(u0 + u1);
    const cv::Mat k = unit(u0.cross(u1));
    const cv::Mat p = unit(k.cross(m));
    const cv::Mat pz = p.cross(ez);
    // p along ez leaves no plane to build the frame in: the frame would be zero.
    if (cv::norm(pz) < 1e-4) return;
    Z = p.cross(pz);
    // Crossing twice with p leaves the part of the vertical that is perpendicular to p, with
    // either sign. The flips pick the Z that points up and the Y with a positive y, so the order
    // in which the lenses are named does not turn the frame over.
    if (dot3(Z, ez) < 0) Z = -Z;
    Y = p.cross(Z);
    if (dot3(Y, ey) < 0) Y = -Y;
    Y = unit(Y);
    Z = unit(Z);
  }
  X = unit(Y.cross(Z));
  if (rotationOut.dims != 2 || rotationOut.rows != 3 || rotationOut.cols != 3 ||
      rotationOut.type() != CV_32FC1 || rotationOut.data == nullptr) {
    // A matrix that is already 3 x 3 float is written in place, so other headers on the same data
    // see the result too.
    rotationOut.create(3, 3, CV_32FC1);
  }
  cv::Mat frame(3, 3, CV_32FC1);
  // The columns are the body axes, so the inverse turns a vector into its coordinates along them:
  // X itself becomes (1, 0, 0).
  X.copyTo(frame.col(0));
  Y.copyTo(frame.col(1));
  Z.copyTo(frame.col(2));
  cv::Mat inverse;
  cv::invert(frame, inverse, cv::DECOMP_LU);
  inverse.copyTo(rotationOut);
}

// ---------------------------------------------------------------------------------------------
// Blends

namespace {

const char* kernelName(BlendKernel k) {
  switch (k) {
    case BlendKernel::kAlphaBlend: return "alphaBlend";
    case BlendKernel::kWithMLP: return "alphaBlendWithMLP";
    case BlendKernel::kWithColorGain: return "alphaBlendWithColorGain";
    case BlendKernel::kWithFishmask: return "alphaBlendWithFishmask";
    case BlendKernel::kWithFishAlpha: return "alphaBlendWithFishAlpha";
    case BlendKernel::kLogo:
    case BlendKernel::kLogoBGRAlpha: return "alphaBlendLogo";
    case BlendKernel::kCubeLogo: return "alphaCubeBlendLogo";
    case BlendKernel::kStereo: return "alphaBlend3d_PanoLeftRight";
    default: return "blend";
  }
}

// Has to agree with the type branches in runKernel. Several of those end in an else, so a type
// accepted here without a branch there would be read with the wrong element type or channel count.
bool outputTypeFits(BlendKernel k, int type) {
  switch (k) {
    case BlendKernel::kAlphaBlend:
      return type == CV_8UC1 || type == CV_8UC2 || type == CV_8UC3 || type == CV_16UC1 ||
             type == CV_16UC3;
    case BlendKernel::kWithMLP: return type == CV_8UC3;
    case BlendKernel::kWithColorGain:
    case BlendKernel::kLogo:
    case BlendKernel::kLogoBGRAlpha: return type == CV_8UC3 || type == CV_16UC3;
    case BlendKernel::kWithFishmask: return type == CV_8UC1 || type == CV_8UC2 || type == CV_8UC3;
    case BlendKernel::kWithFishAlpha: return type == CV_8UC3;
    case BlendKernel::kCubeLogo: return type == CV_8UC1 || type == CV_8UC2 || type == CV_8UC3;
    case BlendKernel::kStereo:
      return type == CV_8UC1 || type == CV_8UC2 || type == CV_8UC3 || type == CV_16UC1 ||
             type == CV_16UC3;
    default: return false;
  }
}

// More rows than needed are accepted, but the width must match exactly.
bool stackedFits(const cv::Mat& m, int type, int W, int H, int lenses) {
  return m.type() == type && m.dims == 2 && m.cols == W && m.rows >= H * lenses && m.data;
}

// The blend with a per-channel gain and the nadir logo (8-bit logo on 8-bit output only).
template <typename V>
void logoRows(const Common& shared, const Logo& logo, cv::Mat& out) {
  const int cols = out.cols;
  // A 16-bit output is drawn without the logo, whose pixels are 8-bit values and would need
  // scaling first.
  const bool drawLogo = logo.on() && std::is_same<V, uchar>::value;
  forTiles(out.rows, cols, shared, [&](int r, int cBegin, int cEnd) {
    const Common k = shared;
    V* o = out.ptr<V>(r);
    for (int c = cBegin; c < cEnd; ++c) {
      float S[3] = {}, A = 0.0f;
      float px = 0, py = 0;
      Cell cell{};
      const bool placed = k.pos.cell(r, c, px, py, cell);
      if (placed) {
        const uchar bits = lensBits(k.index, cell);
        for (int l = 0; l < k.lensCount; ++l) {
          if (!(bits & (1u << l))) continue;
          float a;
          sampleFloat<1>(k.alphas[l], cell, &a);
          if (!(a > 0.0f)) continue;
          float m[2], s[3], g[3];
          sampleFloat<2>(k.maps[l], cell, m);
          sampleFisheye<V, 3>(k.lenses[l], m[0], m[1], s);
          sampleFloat<3>(k.gains[l], cell, g);
          for (int ch = 0; ch < 3; ++ch) S[ch] += s[ch] * a * g[ch];
          A += a;
        }
      }
      // Dividing by the weight sum keeps brightness even where weights do not add up to 1: two
      // weights of 0.3 are divided by 0.6. Without any weight the divisor is 1 and the pixel comes
      // out black.
      const float Ad = A > 0.0f ? A : 1.0f;
      cv::Vec2f q;
      if (drawLogo && placed && logo.at(px, py, k.pos.H, q)) {
        cv::Vec<uchar, 1> t(static_cast<uchar>(0));
        cv::Vec3b L(0, 0, 0);
        Transform::slerp10(logo.alpha, q, t, 1);
        Transform::slerp10(logo.image, q, L, 3);
        // Alpha 255 shows the logo alone, 0 the picture alone, and 51 mixes in a fifth of the
        // logo.
        const float tf = static_cast<float>(t[0]) / 255.0f;
        for (int ch = 0; ch < 3; ++ch) {
          o[c * 3 + ch] = roundToElement<V>((S[ch] / Ad) * (1.0f - tf) + L[ch] * tf + 0.5f);
        }
      } else {
        for (int ch = 0; ch < 3; ++ch) o[c * 3 + ch] = roundToElement<V>(S[ch] / Ad + 0.5f);
      }
    }
  });
}

template <int CN>
void cubeRows(const Common& shared, const Logo& logo, const cv::Mat& rotationIn, cv::Mat& out) {
  // The output is three faces wide and two high, so a face is a third of the width; 1536 columns
  // give faces of 512.
  const int cols = out.cols, S = out.cols / 3;
  const int W = shared.pos.W, H = shared.pos.H;
  const Plane logoPlane(logo.image);
  forTiles(out.rows, cols, shared, [&](int r, int cBegin, int cEnd) {
    const Common k = shared;
    uchar* o = out.ptr<uchar>(r);
    for (int c = cBegin; c < cEnd; ++c) {
      float sum[CN] = {}, A = 0.0f;
      float px = 0, py = 0;
      // The rotation is applied here, on the cube direction, so the panorama position that comes
      // back is already rotated and must not be turned again.
      TemplateBlenderImpl::cube2SphereCoord(static_cast<float>(c), static_cast<float>(r), px, py,
                                            S, W, H, rotationIn);
      Cell cell{};
      const bool placed = panoCell(px, py, W, H, cell);
      if (placed) {
        const uchar bits = lensBits(k.index, cell);
        for (int l = 0; l < k.lensCount; ++l) {
          if (!(bits & (1u << l))) continue;
          float a;
          sampleFloat<1>(k.alphas[l], cell, &a);
          if (!(a > 0.0f)) continue;
          float m[2], s[CN];
          sampleFloat<2>(k.maps[l], cell, m);
          sampleFisheye<uchar, CN>(k.lenses[l], m[0], m[1], s);
          for (int ch = 0; ch < CN; ++ch) sum[ch] += s[ch] * a;
          A += a;
        }
      }
      const float Ad = A > 0.0f ? A : 1.0f;
      cv::Vec2f q;
      Cell lc{};
      // The logo position also needs a cell of its own in the logo picture, because the logo's
      // colour is interpolated by hand below; without one the plain blend is written.
      if (placed && logo.at(px, py, H, q) &&
          panoCell(q[0], q[1], logoPlane.cols, logoPlane.rows, lc)) {
        cv::Vec<uchar, 1> t(static_cast<uchar>(0));
        Transform::slerp10(logo.alpha, q, t, 1);
        const float tf = static_cast<float>(t[0]) / 255.0f;
        const uchar* r0 = logoPlane.row<uchar>(lc.y0);
        const uchar* r1 = logoPlane.row<uchar>(lc.y1);
        for (int ch = 0; ch < CN; ++ch) {
          const float L = r0[lc.x0 * CN + ch] * lc.w00 + r0[lc.x1 * CN + ch] * lc.w10 +
                          r1[lc.x0 * CN + ch] * lc.w01 + r1[lc.x1 * CN + ch] * lc.w11;
          o[c * CN + ch] = truncateToElement<uchar>((sum[ch] / Ad) * (1.0f - tf) + L * tf + 0.5f);
        }
      } else {
        for (int ch = 0; ch < CN; ++ch) o[c * CN + ch] = truncateToElement<uchar>(sum[ch] / Ad + 0.5f);
      }
    }
  });
}

// Side-by-side stereo: each half of a row shows the middle 180 degrees of one lens alone.
template <typename V, int CN>
void stereoRows(const Common& shared, const Plane& weight, float background, int panoType,
                cv::Mat& out) {
  // The halves show the middle of the panorama: with 1600 columns, i from 0 to 799 reads columns
  // 400 to 1199. Type 9 puts lens 0 on the right, type 7 on the left.
  const int C = out.cols, half = C / 2, quarter = C / 4;
  const int start[2] = {panoType == 9 ? half : 0, panoType == 9 ? 0 : half};
  // Tiles run over half the width because each step writes one pixel in both halves.
  forTiles(out.rows, half, shared, [&](int r, int iBegin, int iEnd) {
    const Common k = shared;
    V* o = out.ptr<V>(r);
    for (int i = iBegin; i < iEnd; ++i) {
      float px = static_cast<float>(quarter + i) * k.pos.sx;
      float py = static_cast<float>(r) * k.pos.sy;
      float w = 0.0f;
      Cell cell{};
      // The weight is looked up before the rotation is applied to px and py, so the mask stays
      // fixed to the output while the picture turns beneath it.
      if (!weight.empty() && panoCell(px, py, weight.cols, weight.rows, cell)) {
        sampleFloat<1>(weight, cell, &w);
      }
      const bool placed = k.pos.rotate(px, py) && panoCell(px, py, k.pos.W, k.pos.H, cell);
      for (int l = 0; l < 2; ++l) {
        float s[CN] = {};
        if (placed) {
          float m[2];
          sampleFloat<2>(k.maps[l], cell, m);
          sampleFisheye<V, CN>(k.lenses[l], m[0], m[1], s);
        }
        V* dst = o + static_cast<size_t>(start[l] + i) * CN;
        for (int ch = 0; ch < CN; ++ch) {
          // Fades from the lens to the background as w falls: at 0.25, a quarter of the sample and
          // three quarters of the background. An unplaced pixel has a zero sample but still
          // receives its share of background.
          dst[ch] = roundToElement<V>(s[ch] * w + (1.0f - w) * background + 0.5f);
        }
      }
    }
  });
}

// Turns a run-time matrix type into compile-time arguments: fn gets a dummy element and a constant
// whose types name the template parameters. Unlisted types call nothing, but runKernel has refused
// those before.
template <typename Fn>
void byType(int type, Fn fn) {
  switch (type) {
    case CV_8UC1: fn(uchar(), std::integral_constant<int, 1>()); break;
    case CV_8UC2: fn(uchar(), std::integral_constant<int, 2>()); break;
    case CV_8UC3: fn(uchar(), std::integral_constant<int, 3>()); break;
    case CV_16UC1: fn(ushort(), std::integral_constant<int, 1>()); break;
    case CV_16UC3: fn(ushort(), std::integral_constant<int, 3>()); break;
    default: break;
  }
}

}  // namespace

BlendKernel TemplateBlenderImpl::plainKernel() const {
  // With both flags set the fisheye alpha wins over the mask, and neither matters outside PANO.
  if (panoType == PANO) {
    if (fisheyeAlphaFlag) return BlendKernel::kWithFishAlpha;
    if (fisheyeMaskFlag) return BlendKernel::kWithFishmask;
    return BlendKernel::kAlphaBlend;
  }
  if (panoType == 7 || panoType == 9) return BlendKernel::kStereo;
  return BlendKernel::kNone;
}

// Cube output comes first, then lens type 27 with BGR output, then the colour method. A gain that
// is absent or of the wrong size falls back to the plain kernel, so the frame loses its colour
// correction but is still drawn; gain stays empty in that case.
BlendKernel TemplateBlenderImpl::chooseKernel(int, cv::Mat& gain) {
  const int W = mapWidth, H = mapHeight;
  auto gainFits = [&](const cv::Mat& g) { return stackedFits(g, CV_32FC3, W, H, 2); };
  if (transformType == CUBE) return BlendKernel::kCubeLogo;
  if (transformType != SPHERE) return BlendKernel::kNone;
  if (!lensType.empty() && lensType[0] == 27 && blenderType == BGR_CPU) {
    if (!gainFits(colorAdjustAlpha)) return plainKernel();
    gain = colorAdjustAlpha;
    return BlendKernel::kLogo;
  }
  if (!colorAdjustFlag) return plainKernel();
  switch (colorAdjustMethodType) {
    case 5:
      // The raw colour adjustment refreshed the gain map (colorGainStep) once it exists.
      if (!colorAdjustmentRaw || !gainFits(colorGainMap)) return plainKernel();
      gain = colorGainMap;
      return BlendKernel::kWithColorGain;
    case 4:
      if (!gainFits(colorGainMap)) return plainKernel();
      gain = colorGainMap;
      return BlendKernel::kWithMLP;
    case 0: {
      if (!colorAdjustment) return plainKernel();
      cv::Mat g;
      colorAdjustment->getBGRAlpha(g);
      if (!gainFits(g)) return plainKernel();
      gain = g;
      return BlendKernel::kLogoBGRAlpha;
    }
    default:
      return BlendKernel::kNone;
  }
}

void TemplateBlenderImpl::runKernel(BlendKernel kernel, const std::vector<cv::Mat>& lensList,
                                    cv::Mat& out, const cv::Mat& gain, int planeIndex) {
  const char* name = kernelName(kernel);
  if (!outputTypeFits(kernel, out.type())) {
    TBI_LOG(E, name) << "lumo: not supported outImage type!";
    return;
  }
  const int W = mapWidth, H = mapHeight;
  // The row scale divides by out.rows - 1, so the panorama kernels need two rows. The cube needs
  // three columns, or its face size would be 0.
  if (kernel == BlendKernel::kCubeLogo ? out.cols < 3 || out.rows < 1 : out.rows < 2) {
    TBI_LOG(E, name) << "lumo: output of " << out.cols << " x " << out.rows
                     << " is too small to blend into";
    return;
  }
  // Stereo shows one lens per half, and the fisheye alpha kernel brings its own weights and index,
  // so neither depends on sphereAlpha here.
  const bool needsAlpha = kernel != BlendKernel::kStereo && kernel != BlendKernel::kWithFishAlpha;
  const cv::Mat& index = kernel == BlendKernel::kWithFishAlpha ? fisheyeAlphaIndexMap : alphaIndexMap;
  // Done before any view is taken, since cutting mapROI out of a smaller matrix would throw. The
  // sphere table is asked for only with a rotation, which needs directions rather than plain
  // columns.
  if (mapROI.size() < 2 || !stackedFits(fisheye2SphereMap, CV_32FC2, W, H, 2) ||
      (needsAlpha && !stackedFits(sphereAlpha, CV_32FC1, W, H, 2)) ||
      (kernel != BlendKernel::kStereo && !stackedFits(index, CV_8UC1, W, H, 1)) ||
      (!rotation.empty() && !isMatrix3x3(rotation)) ||
      (!rotation.empty() && !stackedFits(sphereMap, CV_32FC3, W, H, 1))) {
    TBI_LOG(E, name) << "lumo: maps and alphas do not fit the " << W << " x " << H
                     << " map (init not run or wrong maps set)";
    return;
  }
  for (int l = 0; l < 2; ++l) {
    const cv::Mat& m = lensList[l];
    if (m.empty() || m.dims != 2 || m.type() != out.type()) {
      TBI_LOG(E, name) << "lumo: lens image " << l << " is empty or not of the output's type";
      return;
    }
  }
  Common k;
  k.lensCount = 2;
  k.cancel = &cancelState;
  k.vectorKernels = vectorKernels_;
  k.sideBySide = fisheyeArrangement == FISHEYE_SIDE_BY_SIDE;
  for (int l = 0; l < 2; ++l) {
    k.lenses[l] = Plane(lensList[l]);
    k.maps[l] = Plane(fisheye2SphereMap(mapROI[l]));
    if (needsAlpha) k.alphas[l] = Plane(sphereAlpha(mapROI[l]));
    if (!gain.empty()) k.gains[l] = Plane(gain(mapROI[l]));
  }
  k.index = Plane(index);
  k.pos.W = W;
  k.pos.H = H;
  k.pos.sx = static_cast<float>(W) / static_cast<float>(out.cols);
  // Rows map end to end, so the last output row meets the last map row, while columns use the full
  // width because the panorama wraps. For an 800 x 400 map and a 1600 x 800 output, sx is 0.5 and
  // sy is 399 / 799.
  k.pos.sy = static_cast<float>(H - 1) / static_cast<float>(out.rows - 1);
  if (!rotation.empty()) {
    k.pos.rotated = readMatrix3x3(rotation, k.pos.R);
    k.pos.sphere = Plane(sphereMap);
  }
  // Needs the scales and rotation set just above. The position data keeps a bare pointer into this
  // vector, so it has to stay alive until the kernel has finished.
  const std::vector<ColumnCell> columns = columnTable(k.pos, out.cols);
  if (!columns.empty()) k.pos.columns = columns.data();
  Logo logo;
  if (planeIndex >= 0 && static_cast<size_t>(planeIndex) < logoImages.size() &&
      static_cast<size_t>(planeIndex) < logoAlphas.size()) {
    const cv::Mat& image = logoImages[planeIndex];
    const cv::Mat& alpha = logoAlphas[planeIndex];
    if (!image.empty()) {
      if (image.type() == CV_8UC(out.channels()) && alpha.type() == CV_8UC1 && image.cols > 0) {
        logo.image = image;
        logo.alpha = alpha;
        // The logo's height as a share of a 2:1 panorama of the same width: 200 rows by 1600
        // columns give 200 / 800 = 0.25. scale converts panorama columns to logo columns, here 2
        // for an 800-wide map.
        logo.fraction = static_cast<float>(image.rows) / (0.5f * static_cast<float>(image.cols));
        logo.scale = static_cast<float>(image.cols) / static_cast<float>(W);
      } else {
        TBI_LOG(E, name) << "lumo: logo of plane " << planeIndex
                         << " does not fit the output; drawn without it";
      }
    }
  }
  // Empty, or a mask or fisheye alpha of another type, counts as weight 0.
  const std::vector<cv::Mat>& weights =
      kernel == BlendKernel::kWithFishAlpha ? fisheyeAlphas : fisheyeMasks;
  // runKernel leaves a missing or unfit weight plane at its default, and the frame is still drawn.
  for (int l = 0; l < 2 && l < static_cast<int>(weights.size()); ++l) {
    if (weights[l].type() == CV_32FC1 && weights[l].dims == 2) k.weights[l] = Plane(weights[l]);
  }
  const int type = out.type();
  switch (kernel) {
    case BlendKernel::kAlphaBlend:
      byType(type, [&](auto v, auto cn) {
        alphaBlendRows<decltype(v), decltype(cn)::value, Weight::kPlain>(k, out);
      });
      break;
    case BlendKernel::kWithMLP:
      alphaBlendRows<uchar, 3, Weight::kMLP>(k, out);
      break;
    case BlendKernel::kWithColorGain:
      if (type == CV_8UC3) alphaBlendRows<uchar, 3, Weight::kColorGain>(k, out);
      else alphaBlendRows<ushort, 3, Weight::kColorGain>(k, out);
      break;
    case BlendKernel::kWithFishmask:
      if (type == CV_8UC1) alphaBlendRows<uchar, 1, Weight::kMask>(k, out);
      else if (type == CV_8UC2) alphaBlendRows<uchar, 2, Weight::kMask>(k, out);
      else fishmaskRows3(k, out);
      break;
    case BlendKernel::kWithFishAlpha:
      fishAlphaRows(k, out);
      break;
    case BlendKernel::kLogo:
    case BlendKernel::kLogoBGRAlpha:
      if (type == CV_8UC3) logoRows<uchar>(k, logo, out);
      else logoRows<ushort>(k, logo, out);
      break;
    case BlendKernel::kCubeLogo:
      if (type == CV_8UC1) cubeRows<1>(k, logo, rotation, out);
      else if (type == CV_8UC2) cubeRows<2>(k, logo, rotation, out);
      else cubeRows<3>(k, logo, rotation, out);
      break;
    case BlendKernel::kStereo: {
      // In NV12 a chroma value of 128 means no colour, so the planes after the first fade to
      // neutral; the first plane and BGR output fade to 0.
      const float background = planeIndex > 0 && blenderType != BGR_CPU ? 128.0f : 0.0f;
      Plane weight;
      if (panoLeftRightWeight.type() == CV_32FC1) weight = Plane(panoLeftRightWeight);
      byType(type, [&](auto v, auto cn) {
        stereoRows<decltype(v), decltype(cn)::value>(k, weight, background, panoType, out);
      });
      break;
    }
    default:
      break;
  }
}

void TemplateBlenderImpl::colorGainStep(const std::vector<cv::Mat>& lensList) {
  if (!colorAdjustFlag || colorAdjustMethodType != 5 || transformType != SPHERE) return;
  // chooseKernel gives this combination the gain from ColorAdjust, so a raw gain map would be
  // computed for nothing.
  if (!lensType.empty() && lensType[0] == 27 && blenderType == BGR_CPU) return;
  if (!colorAdjustmentRaw) initColorAdjustment();
  if (!colorAdjustmentRaw) return;
  // A failed gain must not cost the frame: chooseKernel then uses the earlier map if it fits and
  // the plain kernel if it does not.
  try {
    colorAdjustmentRaw->getColorAlpha(lensList, colorGainMap, 0);
  } catch (const std::exception& e) {
    TBI_LOG(E, "blend") << "lumo: colour gain failed, the last gain map is kept: " << e.what();
  }
}

int TemplateBlenderImpl::blend(cv::InputArray images, cv::InputOutputArray out, int planeIndex) {
  std::vector<cv::Mat> lensList;
  if (images.kind() == cv::_InputArray::MAT) {
    const cv::Mat m = images.getMat();
    // A single picture holds both lenses, so both entries share its header; in side-by-side units
    // the positions in the maps pick the half.
    lensList = {m, m};
  } else if (images.kind() == cv::_InputArray::STD_VECTOR_MAT) {
    images.getMatVector(lensList);
  } else {
    TBI_LOG(I, "blend") << "blend" << "wrong input!";
    return -1;
  }
  if (lensList.size() < 2) {
    TBI_LOG(E, "blend") << "lumo: " << lensList.size() << " lens images for 2 lenses";
    return -1;
  }
  if (out.kind() != cv::_InputArray::MAT) {
    TBI_LOG(E, "blend") << "lumo: the output is not one image";
    return -1;
  }
  // The header points at the caller's pixels, so the output must already have its final size and
  // type; it is not allocated here.
  cv::Mat output = out.getMat();
  // The gains and seams must be brought up to date from this picture before chooseKernel and
  // runKernel, which read the gain map and the cut alphas.
  if (colorAdjustFlag && colorAdjustMethodType == 0 && colorAdjustment) {
    colorAdjustment->setImage(lensList);
  }
  if (seamFinderFlag && seamFinder && lensList[0].type() == CV_8UC3 &&
      lensList[1].type() == CV_8UC3) {
    seamFinder->setImage(lensList);
  }
  colorGainStep(lensList);
  cv::Mat gain;
  const BlendKernel kernel = chooseKernel(planeIndex, gain);
  if (kernel == BlendKernel::kNone) {
    // Warns once per object, because the same settings would repeat the message for each plane of
    // each frame.
    if (!noKernelWarned_) {
      noKernelWarned_ = true;
      TBI_LOG(W, "blend") << "no blend for transform type " << transformType << ", pano type "
                          << panoType << ", colour adjustment " << colorAdjustFlag << " method "
                          << colorAdjustMethodType << ": nothing is written";
    }
    return 0;
  }
  runKernel(kernel, lensList, output, gain, planeIndex);
  return 0;
}

int TemplateBlenderImpl::blendImage(cv::InputArray images, cv::InputOutputArray out) {
  if (images.kind() == cv::_InputArray::MAT) {
    blend(images, out, 0);
  } else if (images.kind() == cv::_InputArray::STD_VECTOR_MAT) {
    std::vector<cv::Mat> in, outs;
    images.getMatVector(in);
    if (out.kind() != cv::_InputArray::STD_VECTOR_MAT) {
      TBI_LOG(E, "blendImage") << "lumo: planes in, but the output is not a list of planes";
      return -1;
    }
    out.getMatVector(outs);
    // The counts are compared before any plane is drawn, so a short list does not leave a
    // half-written frame. Extra output planes are left untouched.
    if (outs.size() < in.size()) {
      TBI_LOG(E, "blendImage") << "lumo: " << in.size() << " input planes, " << outs.size()
                               << " output planes";
      return -1;
    }
    // The index doubles as the plane number, which selects the logo plane and, in stereo, the
    // background value.
    for (size_t i = 0; i < in.size(); ++i) blend(in[i], outs[i], static_cast<int>(i));
  }
  // Returns the cancel flag, 0 or -1 after cancelBlend, rather than what blend returned. The
  // overload with separate left and right images returns 0 instead.
  return cancelState.load();
}

int TemplateBlenderImpl::blendImage(cv::InputArray left, cv::InputArray right,
                                    cv::InputOutputArray out) {
  if (left.kind() == cv::_InputArray::MAT) {
    std::vector<cv::Mat> lensList = {left.getMat(), right.getMat()};
    blend(lensList, out, 0);
    return 0;
  }
  if (left.kind() == cv::_InputArray::STD_VECTOR_MAT) {
    std::vector<cv::Mat> l, r, outs;
    left.getMatVector(l);
    if (right.kind() != cv::_InputArray::STD_VECTOR_MAT ||
        out.kind() != cv::_InputArray::STD_VECTOR_MAT) {
      TBI_LOG(E, "blendImage") << "lumo: left planes need right and output planes";
      return -1;
    }
    right.getMatVector(r);
    out.getMatVector(outs);
    if (r.size() < l.size() || outs.size() < l.size()) {
      TBI_LOG(E, "blendImage") << "lumo: " << l.size() << " left planes, " << r.size()
                               << " right, " << outs.size() << " output";
      return -1;
    }
    for (size_t i = 0; i < l.size(); ++i) {
      // Pairs plane i of both sides, so both lists must use the same plane order; the earlier size
      // test keeps r[i] and outs[i] in range.
      std::vector<cv::Mat> lensList = {l[i], r[i]};
      blend(lensList, outs[i], static_cast<int>(i));
    }
    return 0;
  }
  TBI_LOG(I, "blendImage") << "blendImage" << "wrong input!";
  return -1;
}

void TemplateBlenderImpl::setLogoImage(const std::vector<cv::_InputArray>& images,
                                       const std::vector<cv::_InputArray>& alphas) {
  // Tested before the lists are cleared, so a refused call keeps the old logo. Surplus alphas are
  // ignored.
  if (alphas.size() < images.size()) {
    TBI_LOG(E, "setLogoImage") << "lumo: " << images.size() << " logo images, " << alphas.size()
                               << " logo alphas; the logo is left as it was";
    return;
  }
  logoImages.clear();
  logoAlphas.clear();
  logoImages.resize(images.size());
  logoAlphas.resize(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    // Headers only, no pixels are copied, so the logo's storage must outlive the blends that draw
    // it.
    logoImages[i] = images[i].getMat();
    logoAlphas[i] = alphas[i].getMat();
  }
}

void TemplateBlenderImpl::cube2SphereCoord(float x, float y, float& mapX, float& mapY, int S,
                                           int W, int H, const cv::Mat& rotationIn) {
  const float fs = static_cast<float>(S);
  // Takes the pixel's centre as a fraction of the face and widens it by 1 percent about the
  // middle, so that faces reach slightly past their edges. With S = 100, t = 49.5 stays at 0.5 and
  // t = 0 gives 0.00005 instead of 0.005.
  auto n = [fs](float t) { return ((t + 0.5f) / fs - 0.5f) * 1.01f + 0.5f; };
  float d[3];
  // The upper row of faces looks along +y, -y and +z, the lower one along -z, -x and +x. Each face
  // lies on a cube of edge 1 around the origin, so one component is fixed at plus or minus 0.5.
  if (y < fs) {
    if (x < fs) {
      d[0] = n(x) - 0.5f, d[1] = 0.5f, d[2] = 0.5f - n(y);
    } else if (x < 2 * fs) {
      d[0] = 0.5f - n(x - fs), d[1] = -0.5f, d[2] = 0.5f - n(y);
    } else {
      d[0] = 0.5f - n(y), d[1] = n(x - 2 * fs) - 0.5f, d[2] = 0.5f;
    }
  } else {
    if (x < fs) {
      d[0] = n(y - fs) - 0.5f, d[1] = n(x) - 0.5f, d[2] = -0.5f;
    } else if (x < 2 * fs) {
      d[0] = -0.5f, d[1] = n(x - fs) - 0.5f, d[2] = 0.5f - n(y - fs);
    } else {
      d[0] = 0.5f, d[1] = 0.5f - n(x - 2 * fs), d[2] = 0.5f - n(y - fs);
    }
  }
  float R[9];
  if (readMatrix3x3(rotationIn, R)) {
    const float e[3] = {R[0] * d[0] + R[1] * d[1] + R[2] * d[2],
                        R[3] * d[0] + R[4] * d[1] + R[5] * d[2],
                        R[6] * d[0] + R[7] * d[1] + R[8] * d[2]};
    d[0] = e[0], d[1] = e[1], d[2] = e[2];
  }
  // The fixed component keeps the length at 0.5 or more, and a rotation preserves it, so the
  // divisions below do not meet zero.
  const float nn = static_cast<float>(std::sqrt(static_cast<double>(d[0]) * d[0] +
                                                static_cast<double>(d[1]) * d[1] +
                                                static_cast<double>(d[2]) * d[2]));
  // y is negated because columns run against the longitude, as in getSphereMap: +y gives -0.25,
  // which becomes 0.75, column 600 of 800.
  float u = static_cast<float>(std::atan2(-d[1] / nn, d[0] / nn) / 6.283185307179586);
  if (u < 0) u += 1.0f;
  mapX = static_cast<float>(W) * u;
  mapY = static_cast<float>((H - 1) * (std::acos(d[2] / nn) / kPi));
}

}  // namespace stitcher
}  // namespace vlm
