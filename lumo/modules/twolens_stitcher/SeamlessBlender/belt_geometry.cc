// The belt's geometry: belt-to-panorama maps, the panorama-to-belt map of the blend band, the
// seamless blend weight, the fisheye-to-line filter and composition, the flow-warped band and
// the parameters of the alpha-index test.
#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>

#include "kerfabase/parallel_rows.h"
#include "lens/lens_map.h"
#include "logging/llog.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderImpl.h"
#include "twolens_stitcher/SeamlessBlender/band_warp.h"
#include "twolens_stitcher/SeamlessBlender/lens_type_rules.h"

// Builds per-pixel lookup tables that carry image positions between the panorama, the two belts
// and the fisheye images. sphere2LineMap gives the panorama position of each belt pixel, and
// composeFisheye2LineMap reads the fisheye-to-sphere map at those positions to get fisheye
// coordinates for the belt. On the way back, getLeftLine2SphereMap and the weight from
// getLeftSphereAlpha tell the band warp where a panorama pixel lies on the belt and how far the
// flow moves it. The sphere-to-line maps must therefore exist before getFisheye2LineMap, and both
// sets before initRenderBoundParams, which reads their rows.
#define SBG_LOG(lvl, fn) \
  ::vlm::LLogMessage("SeamlessBlenderImpl", fn, __LINE__, ::vlm::LOG_LEVEL_##lvl).stream()

namespace vlm {
namespace stitcher {

namespace {

using band_warp::clampedCorners;
using band_warp::Corners;

constexpr float kTwoPi = 6.2831855f;
constexpr double kDegToRad = M_PI / 180.0;
// Written to both coordinates of a rejected belt pixel. Being negative, it fails the range test of
// calcLineImageMask, so such pixels drop out of the belt masks.
constexpr float kInvalid = -20.0f;

// Row-major 3 x 3 matrix. The input and output of apply must be different arrays, because v is
// still read after out[0] has been written.
struct Rot {
  float m[9];
  void apply(const float v[3], float out[3]) const {
    for (int r = 0; r < 3; ++r)
      out[r] = m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2];
  }
};

Rot rz(float degrees) {
  Rot r = {{1, 0, 0, 0, 1, 0, 0, 0, 1}};
  Transform::rotYaw(degrees, r.m);
  return r;
}

// Panorama position of a direction on a W x H grid.
inline void panoPosition(const float v[3], int W, int H, float& x, float& y) {
  // atan2 gives -pi to pi, so 6 pi minus phi stays positive and fmod needs no correction for
  // negative values. With W = 800, phi = pi/2 gives 5.5 pi, which wraps to 1.5 pi and x = 600.
  // Columns scale by W because they wrap around, rows by H - 1 because the first and last row are
  // the two poles.
  const float phi = std::atan2(v[1], v[0]);
  // Rounding can push a unit vector's z slightly past 1, where acos would return NaN, hence the
  // clamp.
  const float theta = std::acos(std::max(-1.0f, std::min(1.0f, v[2])));
  x = std::fmod(3.0f * kTwoPi - phi, kTwoPi) * static_cast<float>(W) / kTwoPi;
  y = static_cast<float>(static_cast<double>(theta * static_cast<float>(H - 1)) / M_PI);
}

// An empty image or one of another type reads as 0. calcLineAlphaEdge relies on this: without a
// template alpha no column passes its threshold.
inline float sample1(const cv::Mat& img, float x, float y) {
  if (img.empty() || img.type() != CV_32FC1) return 0.0f;
  const Corners c = clampedCorners(x, y, img.cols, img.rows);
  const float* r0 = img.ptr<float>(c.y0);
  const float* r1 = img.ptr<float>(c.y1);
  return (1 - c.fy) * ((1 - c.fx) * r0[c.x0] + c.fx * r0[c.x1]) +
         c.fy * ((1 - c.fx) * r1[c.x0] + c.fx * r1[c.x1]);
}


// e of the sphere-to-line rotations: the lens's turn plus the layout's.
float lensTurn(int k, int n, PANOTYPE panoType) {
  // With two lenses, lens 1 turns by 180 degrees; LEFT_EYE makes that 270 and RIGHT_EYE 90, half a
  // lens step either way.
  float e = static_cast<float>(k) * 360.0f / static_cast<float>(n);
  if (panoType == LEFT_EYE) e += 180.0f / static_cast<float>(n);
  if (panoType == RIGHT_EYE) e += -180.0f / static_cast<float>(n);
  return e;
}

struct BeltScale {
  float dTheta;  // degrees per row
  float s;       // belt pixels per radian
};
// Needs at least two rows, which the callers check, since the angles a0 and a1 fall on the first
// and last row. The scale s makes a column step at the belt's centre as long as a row step: 0 to
// 360 degrees over 721 rows gives 0.5 degrees per row, 720 pixels per turn and s of about 114.6.
BeltScale beltScale(float a0, float a1, int Hb) {
  BeltScale b;
  b.dTheta = (a1 - a0) / static_cast<float>(Hb - 1);
  b.s = (360.0f / b.dTheta) / kTwoPi;
  return b;
}

// Treats the belt as a unit cylinder around the x axis: the row sets the angle around the axis and
// the column the shift along it. Each point is normalised to a direction, turned by R and
// converted to a panorama position. A sign of -1 flips x and y together, which is half a turn
// around z.
void sphere2LineMap(cv::Mat& map, const Rot& R, float sign, float a0, float a1, int W, int H) {
  const int Hb = map.rows, Wb = map.cols;
  if (Hb < 2 || Wb < 1) return;
  const BeltScale b = beltScale(a0, a1, Hb);
  kerfa::ParallelRows(0, Hb, 1, [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      const double th = (a0 + static_cast<float>(r) * b.dTheta) * kDegToRad;
      const float sn = static_cast<float>(std::sin(th)), cs = static_cast<float>(std::cos(th));
      cv::Vec2f* row = map.ptr<cv::Vec2f>(r);
      for (int c = 0; c < Wb; ++c) {
        // Zero at the middle of the belt and positive to its left; for 180 columns the middle is
        // 89.5.
        const float t = ((static_cast<float>(Wb) - 1.0f) * 0.5f - static_cast<float>(c)) / b.s;
        float v[3] = {sign * t, -sign * sn, cs};
        const float n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (float& x : v) x /= n;
        float u[3];
        R.apply(v, u);
        panoPosition(u, W, H, row[c][0], row[c][1]);
      }
    }
  });
}

}  // namespace

// The yaw is the negative of the one in getLeftLine2SphereMap, so the two maps undo each other;
// change them together. With three lenses the fixed part is (180 - 120) / 2 = 30 degrees, with two
// it is 0.
void SeamlessBlenderImpl::getLeftSphere2LineMap(cv::Mat& map, int lensIndex) {
  const int n = lensCount;
  const float e = lensTurn(lensIndex, n, panoType);
  const Rot R = rz(-((180.0f - 360.0f / static_cast<float>(n)) * 0.5f + e));
  sphere2LineMap(map, R, 1.0f, beltStartAngle, beltEndAngle, mapWidth, mapHeight);
}

// Takes the fixed part of the yaw with the opposite sign and starts half a turn away: for lens 0
// of three the yaw is +30 degrees where the left belt has -30.
void SeamlessBlenderImpl::getRightSphere2LineMap(cv::Mat& map, int lensIndex) {
  const int n = lensCount;
  const float e = lensTurn(lensIndex, n, panoType);
  const Rot R = rz(-((180.0f - 360.0f / static_cast<float>(n)) * (-0.5f) + e));
  sphere2LineMap(map, R, -1.0f, beltStartAngle, beltEndAngle, mapWidth, mapHeight);
}

// Inverts the left sphere2LineMap: each panorama direction is turned into the belt's frame, then
// its shift along the cylinder gives the column and its angle around it the row. The belt size
// comes from beltWidth and beltHeight, so the forward map must have that size too. Pixels outside
// the blend band keep whatever the map held.
void SeamlessBlenderImpl::getLeftLine2SphereMap(cv::Mat& map, const cv::Mat& alpha, int lensIndex) {
  const int n = lensCount;
  const float e = lensTurn(lensIndex, n, panoType);
  const Rot R = rz((180.0f - 360.0f / static_cast<float>(n)) * 0.5f + e);
  const int Wb = beltWidth, Hb = beltHeight;
  if (Hb < 2 || sphereMap.size() != alpha.size() || map.size() != alpha.size()) return;
  const float a0 = beltStartAngle, a1 = beltEndAngle;
  const BeltScale b = beltScale(a0, a1, Hb);
  // Half of what the belt covers beyond a full turn. An angle that occurs twice on the belt is
  // thereby assigned to the copy farther from the ends: for a belt from -100 to 300 degrees o is
  // 20, so 290 becomes -70 while 270 stays.
  const float o = (a1 - a0 - 360.0f) * 0.5f;
  kerfa::ParallelRows(0, alpha.rows, 1, [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      const float* a = alpha.ptr<float>(r);
      const cv::Vec3f* dir = sphereMap.ptr<cv::Vec3f>(r);
      cv::Vec2f* out = map.ptr<cv::Vec2f>(r);
      for (int c = 0; c < alpha.cols; ++c) {
        // Weights of exactly 0 or 1 need no belt position, as the band warp works strictly between
        // them.
        if (!(a[c] > 0.0f && a[c] < 1.0f)) continue;
        float u[3];
        R.apply(&dir[c][0], u);
        const float len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        for (float& x : u) x /= len;
        // Dividing x by the distance from the axis projects the direction back onto the unit
        // cylinder, the reverse of the normalisation in sphere2LineMap.
        const float col = (static_cast<float>(Wb) - 1.0f) * 0.5f -
                          (u[0] / std::sqrt(u[1] * u[1] + u[2] * u[2])) * b.s;
        float th = static_cast<float>(std::atan2(-u[1], u[2]) / kDegToRad);
        th = std::fmod(th + 360.0f, 360.0f);
        if (th >= a1 - o) th -= 360.0f;
        out[c] = cv::Vec2f(col, (th - a0) / b.dTheta);
      }
    }
  });
}

// Weights each panorama pixel by its angle from the lens's axis, with a linear ramp centred on 90
// degrees. Pixels past the ramp are not written, so alpha must hold 0 there beforehand.
void SeamlessBlenderImpl::getLeftSphereAlpha(cv::Mat& alpha, int lensIndex) {
  const int n = lensCount;
  if (n <= 0 || sphereMap.size() != alpha.size()) return;
  const float d = 360.0f / static_cast<float>(n);
  // Tilt of the two seam planes for lenses less than 180 degrees apart: 0 for two lenses, where R1
  // and R2 coincide, and 30 degrees for three.
  const float q = (180.0f - d) * 0.5f;
  const Rot R1 = rz(static_cast<float>(lensIndex) * d + q);
  const Rot R2 = rz(static_cast<float>(lensIndex) * d - q);
  const float h = blendAngle * 0.5f;
  const float hb = lens_rules::in(lens_rules::kLowerBlendAngleAtBottom, lens0Type())
                       ? lowerBlendAngle * 0.5f
                       : h;
  kerfa::ParallelRows(0, alpha.rows, 1, [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      const cv::Vec3f* dir = sphereMap.ptr<cv::Vec3f>(r);
      float* a = alpha.ptr<float>(r);
      for (int c = 0; c < alpha.cols; ++c) {
        const float x = dir[c][0], y = dir[c][1], z = dir[c][2];
        const double lambda = std::fmod(
            static_cast<double>(lensIndex) * d + std::atan2(y, x) / kDegToRad + 360.0, 360.0);
        // Below the horizon the half width goes linearly from h to hb at the lower pole. With h =
        // 10 and hb = 4, z = -0.5 gives 7.
        const float hp = z < 0.0f ? h + (h - hb) * z : h;
        const Rot* R = nullptr;
        if (lambda >= 180.0 && lambda <= 360.0) {
          R = &R1;
        } else if (lambda >= 0.0 && lambda < 180.0) {
          R = &R2;
        } else {
          continue;
        }
        // Only the x component of the turned direction is needed, so one matrix row suffices;
        // delta is then the angle from the turned frame's negative x axis.
        const double dot = -(R->m[0] * x + R->m[1] * y + R->m[2] * z);
        const float delta =
            static_cast<float>(std::acos(std::max(-1.0, std::min(1.0, dot))) / kDegToRad);
        if (delta > 90.0f + hp) continue;
        // For hp = 10 the weight is 1 up to 80 degrees, 0.5 at 90 and 0 at 100. With hp = 0 the
        // division is never reached, because delta is either above 90 and skipped or takes the
        // first branch.
        a[c] = delta <= 90.0f - hp ? 1.0f : 1.0f - (delta - (90.0f - hp)) / (2.0f * hp);
      }
    }
  });
}

// Cuts each belt row where the fisheye x coordinate jumps by more than 0.005 between neighbours,
// searching from the middle outwards: to the right in the left map, to the left in the right map.
// Everything beyond the first jump becomes invalid, even if it is smooth again. Maps of unequal
// size or wrong type are left as they are.
void SeamlessBlenderImpl::filterFisheye2LineMap(cv::Mat& leftMap, cv::Mat& rightMap) {
  if (leftMap.type() != CV_32FC2 || rightMap.type() != CV_32FC2 ||
      leftMap.size() != rightMap.size()) {
    return;
  }
  const int cols = leftMap.cols, half = cols / 2;
  kerfa::ParallelRows(0, leftMap.rows, 1, [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      cv::Vec2f* p = leftMap.ptr<cv::Vec2f>(r);
      // In a belt of 180 columns the search starts with columns 90 and 91; a jump between 120 and
      // 121 keeps 120 and clears 121 to 179.
      for (int k = half; k <= cols - 2; ++k) {
        if (std::fabs(p[k + 1][0] - p[k][0]) > 0.005f) {
          for (int j = k + 1; j < cols; ++j) p[j] = cv::Vec2f(kInvalid, kInvalid);
          break;
        }
      }
    }
  });
  kerfa::ParallelRows(0, rightMap.rows, 1, [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      cv::Vec2f* p = rightMap.ptr<cv::Vec2f>(r);
      // The limit of cols - 1 keeps the start inside very narrow belts: with two columns, half + 1
      // would already be past the end.
      for (int k = std::min(half + 1, cols - 1); k >= 1; --k) {
        if (std::fabs(p[k][0] - p[k - 1][0]) > 0.005f) {
          for (int j = 0; j <= k - 1; ++j) p[j] = cv::Vec2f(kInvalid, kInvalid);
          break;
        }
      }
    }
  });
}

void SeamlessBlenderImpl::composeFisheye2LineMap(const cv::Mat& sphere2Line,
                                                 const cv::Mat& fisheye2Sphere, cv::Mat& out) {
  const int Wb = sphere2Line.cols, Hb = sphere2Line.rows;
  const int W = fisheye2Sphere.cols, H = fisheye2Sphere.rows;
  if (Wb < 1 || Hb < 1 || W < 1 || H < 1) return;
  // Strides count floats, not pixels, so a continuous two-channel row of 180 pixels has 360. They
  // also let the fisheye-to-sphere map be a region of a wider one, whose rows are not adjacent in
  // memory.
  const int strideA = static_cast<int>(sphere2Line.step1());
  const int strideB = static_cast<int>(fisheye2Sphere.step1());
  const int strideOut = static_cast<int>(out.step1());
  float* b = const_cast<float*>(fisheye2Sphere.ptr<float>(0));
  // Bands of rows composed side by side; each band is the same merge over fewer rows.
  kerfa::ParallelRows(0, Hb, 16, [&](int begin, int end) {
    // Each band gets its own belt rows but the whole fisheye-to-sphere map, since a belt row may
    // point anywhere in the panorama.
    Transform::mapMerge(const_cast<float*>(sphere2Line.ptr<float>(begin)), b, out.ptr<float>(begin),
                        Wb, end - begin, W, H, strideA, strideB, strideOut);
  });
}

// The output maps must already be allocated at the belt's size with two float channels; they are
// checked like the inputs, and on a mismatch nothing is written.
void SeamlessBlenderImpl::getFisheye2LineMap(const cv::Mat& leftFisheye2SphereMap,
                                             const cv::Mat& rightFisheye2SphereMap,
                                             const cv::Mat& leftSphere2LineMap,
                                             const cv::Mat& rightSphere2LineMap,
                                             cv::Mat& leftFisheye2LineMap,
                                             cv::Mat& rightFisheye2LineMap) {
  const cv::Size belt = leftSphere2LineMap.size();
  const cv::Size source = leftFisheye2SphereMap.size();
  const auto fits = [](const cv::Mat& m, cv::Size size) {
    return m.type() == CV_32FC2 && m.size() == size;
  };
  if (belt.empty() || source.empty() || !fits(rightSphere2LineMap, belt) ||
      !fits(leftSphere2LineMap, belt) || !fits(leftFisheye2LineMap, belt) ||
      !fits(rightFisheye2LineMap, belt) || !fits(leftFisheye2SphereMap, source) ||
      !fits(rightFisheye2SphereMap, source)) {
    SBG_LOG(E, "getFisheye2LineMap") << "lumo: maps of unequal sizes or types";
    return;
  }
  kerfa::TaskGroup tasks;
  tasks.run([&] {
    composeFisheye2LineMap(leftSphere2LineMap, leftFisheye2SphereMap, leftFisheye2LineMap);
  });
  tasks.run([&] {
    composeFisheye2LineMap(rightSphere2LineMap, rightFisheye2SphereMap, rightFisheye2LineMap);
  });
  // The filter reads and changes both maps, so both compositions have to be finished first. The
  // tasks also refer to this function's arguments.
  tasks.wait();
  filterFisheye2LineMap(leftFisheye2LineMap, rightFisheye2LineMap);
}

void SeamlessBlenderImpl::getFisheye2LineMap() {
  if (mapROI.size() != 2) {
    SBG_LOG(E, "getFisheye2LineMap") << "mapROI is not initialized";
    return;
  }
  const cv::Rect all(0, 0, fisheye2SphereMap.cols, fisheye2SphereMap.rows);
  // A rectangle that changes when clipped to the map reaches outside it, and taking that region
  // from the cv::Mat would throw.
  if ((mapROI[0] & all) != mapROI[0] || (mapROI[1] & all) != mapROI[1]) {
    SBG_LOG(E, "getFisheye2LineMap") << "lumo: the fisheye-to-sphere map does not hold both lenses";
    return;
  }
  getFisheye2LineMap(fisheye2SphereMap(mapROI[0]), fisheye2SphereMap(mapROI[1]), leftSphere2LineMap,
                     rightSphere2LineMap, leftFisheye2LineMap, rightFisheye2LineMap);
}

// Rejects unsuitable inputs without a message and leaves out unchanged. An empty flow is allowed
// and means no shift; a flow that is present must have two float channels, though its size may
// differ from F.
void SeamlessBlenderImpl::getLeftLineSphereMap(const cv::Mat& F, const cv::Mat& flow,
                                               const cv::Mat& alpha, const cv::Mat& L, cv::Mat& out,
                                               int) {
  if (out.type() != CV_32FC2 || alpha.type() != CV_32FC1 || L.type() != CV_32FC2 ||
      F.type() != CV_32FC2 || F.empty() || alpha.size() != out.size() || L.size() != out.size() ||
      (!flow.empty() && flow.type() != CV_32FC2)) {
    return;
  }
  const bool haveFlow = !flow.empty();
  // Without a flow the shift is zero and p is clamped to F alone.
  const float maxX = static_cast<float>((haveFlow ? std::min(flow.cols, F.cols) : F.cols) - 1);
  // Using the smaller size keeps a clamped position valid in both images: 100 flow rows and 120
  // rows of F give a limit of 99.
  const float maxY = static_cast<float>((haveFlow ? std::min(flow.rows, F.rows) : F.rows) - 1);
  const band_warp::BandWarp warp{F, flow, alpha, L, out, haveFlow, maxX, maxY};
  kerfa::ParallelRows(0, out.rows, 1, [&](int begin, int end) {
    band_warp::bandWarpRows(warp, begin, end, true);
  });
}

// Both sides share one computation; what makes it the right side is the maps the caller passes.
void SeamlessBlenderImpl::getRightLineSphereMap(const cv::Mat& F, const cv::Mat& flow,
                                                const cv::Mat& alpha, const cv::Mat& L,
                                                cv::Mat& out, int unused) {
  getLeftLineSphereMap(F, flow, alpha, L, out, unused);
}

// Turns fixed belt angles into the rows and columns of the alpha-index test. Without
// bodyOcclusionFlag or without belt rows, the earlier values stay.
void SeamlessBlenderImpl::initRenderBoundParams() {
  if (!bodyOcclusionFlag) return;
  const int rows = leftFisheye2LineMap.rows;
  if (rows < 1) return;
  const float dr = (beltEndAngle - beltStartAngle) / static_cast<float>(rows);
  // Adding 0.5 rounds to the nearest row. For 0 to 360 degrees over 720 rows, dr is 0.5, so the
  // range starts at row 118, has 148 rows, and the alpha edge is measured at its middle, row 192.
  const int rowBegin = static_cast<int>((59.0f - beltStartAngle) / dr + 0.5f);
  const int rowCount = static_cast<int>(74.0f / dr + 0.5f);
  calcLineAlphaEdge(rowBegin + rowCount / 2, alphaEdgeCol, alphaEdgeColMirrored,
                    alphaEdgeRightAlpha);
  // With dr = 0.5 and a flow width of 180 this gives column 99, and 81 for its mirror.
  renderBoundCol = static_cast<int>(4.44f / dr + static_cast<float>(flowRect.width) * 0.5f + 0.5f);
  renderBoundColMirrored = flowRect.width - renderBoundCol;
  // Rows past the belt (the 59 ... 133 degree part moved out by the camera mode) are not
  // tested; a range with no row left is none at all.
  const int b = std::min(std::max(rowBegin, 0), rows);
  // Bounding the end by b prevents a negative length: a range from -300 to -100 ends as 0 to 0 and
  // is stored as -1, -1.
  const int e = std::min(std::max(rowBegin + rowCount, b), rows);
  renderBoundRowBegin = b < e ? b : -1;
  renderBoundRowEnd = b < e ? e : -1;
}

// Finds the rightmost belt column of the row where the left template alpha, read at the column's
// panorama position, exceeds the threshold. If there is none, both columns are -1 and rightAlpha
// keeps its value.
void SeamlessBlenderImpl::calcLineAlphaEdge(int row, int& column, int& mirroredColumn,
                                            float& rightAlpha) {
  const float threshold = static_cast<int>(optflowType) == 5 ? 0.05f : 0.01f;
  column = -1;
  mirroredColumn = -1;
  if (row < 0 || row >= leftSphere2LineMap.rows || leftSphere2LineMap.type() != CV_32FC2) return;
  const int Wb = leftSphere2LineMap.cols;
  const cv::Vec2f* p = leftSphere2LineMap.ptr<cv::Vec2f>(row);
  for (int i = Wb - 1; i >= 0; --i) {
    if (sample1(leftTemplateAlpha, p[i][0], p[i][1]) > threshold) {
      column = i;
      mirroredColumn = Wb - i;
      break;
    }
  }
  if (column < 0) return;
  // The right weight is the complement of the left one at the edge, or 1 when no left weight
  // exists.
  rightAlpha =
      leftSphereAlpha.empty() ? 1.0f : 1.0f - sample1(leftSphereAlpha, p[column][0], p[column][1]);
}

}  // namespace stitcher
}  // namespace vlm
