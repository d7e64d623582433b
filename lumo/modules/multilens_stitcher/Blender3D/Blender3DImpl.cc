// Blender3DImpl: what init builds once (maps, weights, mask alpha, flow).
#include "multilens_stitcher/Blender3D/Blender3DImpl.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <exception>

#include "flow/optical_flow.h"
#include "logging/llog.h"
#include "multilens_stitcher/Blender3D/getImageThreaded.h"
#include "multilens_stitcher/Geometry/Dewarp.h"
#include "multilens_stitcher/Geometry/Transform.h"

// The level is pasted onto LOG_LEVEL_, so callers pass a bare letter such as E.
#define B3I_LOG(lvl, fn) \
  ::vlm::LLogMessage("Blender3DImpl", fn, __LINE__, ::vlm::LOG_LEVEL_##lvl).stream()

namespace vlm {
namespace stitcher_ostra {

namespace {

const float kTwoPi = 6.2831855f;

cv::Mat_<float> identity3() { return cv::Mat_<float>::eye(3, 3); }

inline cv::Vec3f rotate(const float* R, const cv::Vec3f& v) {
  return cv::Vec3f(R[0] * v[0] + R[1] * v[1] + R[2] * v[2], R[3] * v[0] + R[4] * v[1] + R[5] * v[2],
                   R[6] * v[0] + R[7] * v[1] + R[8] * v[2]);
}

inline float length(const cv::Vec3f& a) {
  return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
}

// Rotation from sphere directions into the rect view turned by fi and theta.
cv::Mat_<float> sphereToView(float fi, float theta) {
  cv::Mat_<float> P = identity3();
  Transform::rotYaw(fi, P[0]);
  Transform::rotPitch(theta, P[0]);
  // The transpose inverts the rotation that getSphere2RectMap builds. Both must apply yaw and then
  // pitch with the same angles, or the projection no longer matches the rect maps.
  return cv::Mat_<float>(P.t());
}

// Projects a sphere direction into a rect view of cols x rows; false when it lies behind the
// view or outside it.
inline bool projectToRect(const float* P, const cv::Vec3f& v, float dist, float cols, float rows,
                          float& rectX, float& rectY) {
  const cv::Vec3f a = rotate(P, v);
  // The view looks along negative x. The negated comparison also rejects a NaN.
  if (!(a[0] < 0.0f)) return false;
  // Inverts the pixel-to-direction formula of getSphere2RectMap: in a 400 x 400 view the direction
  // straight ahead lands on (200, 200). The row is subtracted because z points up while rows count
  // down.
  rectX = (cols + a[1] * dist / (-a[0])) * 0.5f;
  rectY = (rows - a[2] * dist / (-a[0])) * 0.5f;
  return rectX >= 0.0f && rectX <= cols - 1.0f && rectY >= 0.0f && rectY <= rows - 1.0f;
}

inline float sampleAlpha(const cv::Mat& alpha, float x, float y) {
  cv::Vec<float, 1> out;
  Transform::slerp00(alpha, cv::Vec2f(x, y), out, 1);
  return out[0];
}

// Twice the focal length in pixels, since the callers halve after projecting. For 400 columns and
// 110 degrees it is about 280, so column 0 lies at -400 / 280 = -1.43, the tangent of 55 degrees.
inline float viewDist(int cols, float hfov) {
  const double t = std::tan(hfov * CV_PI / 360.0);
  return static_cast<float>(cols / t);
}

}  // namespace

Blender3DImpl::Blender3DImpl() = default;
Blender3DImpl::~Blender3DImpl() = default;

// For each rect pixel, builds the viewing ray, rotates it onto the sphere and stores the
// sphere-image position of its longitude and latitude. With an 800 x 400 sphere and an identity
// rotation, the centre ray (-1, 0, 0) has longitude pi and latitude pi / 2, giving (400, 199.5).
void Blender3DImpl::getSphere2RectMap(cv::Mat& map, int sphereWidth, int sphereHeight, float hfov,
                                      float fi, float theta) {
  cv::Mat_<float> R = identity3();
  Transform::rotYaw(fi, R[0]);
  Transform::rotPitch(theta, R[0]);
  const double t = std::tan(hfov * CV_PI / 360.0);
  map.setTo(cv::Scalar::all(0));
  if (map.rows == 0 || map.cols == 0) return;
  const int cols = map.cols, rows = map.rows;
  // Must equal viewDist for the same width and angle, because projectToRect undoes this scaling.
  const float dist = static_cast<float>(cols / t);
  const float sw = static_cast<float>(sphereWidth);
  const float sh1 = static_cast<float>(sphereHeight - 1);
  for (int i = 0; i < rows; ++i) {
    cv::Vec2f* out = map.ptr<cv::Vec2f>(i);
    for (int j = 0; j < cols; ++j) {
      const cv::Vec3f v(-1.0f, static_cast<float>(2 * j - cols) / dist,
                        static_cast<float>(rows - 2 * i) / dist);
      const cv::Vec3f a = rotate(R[0], v);
      float lon = std::atan2(a[1], a[0]);
      // Brings atan2's range to 0..2 pi; a negative longitude would otherwise map beyond the right
      // edge of the sphere image.
      if (lon < 0) lon += kTwoPi;
      const float lat = std::acos(a[2] / length(a));
      out[j] = cv::Vec2f(sw - lon * sw / kTwoPi,
                         static_cast<float>(static_cast<double>(lat * sh1) / CV_PI));
    }
  }
}

// Marks with 1 the sphere directions within half of fov around the z axis of the rotated frame;
// everything else becomes 0. A fov of 180 covers a hemisphere, 198 reaches 9 degrees past it.
void Blender3DImpl::getFisheyeAlpha(cv::Mat& alpha, const cv::Mat& sphereMap, float fov,
                                    cv::Mat_<float>& rotation, float yaw) {
  alpha.setTo(cv::Scalar::all(0));
  // The clone is needed because cv::Mat assignment shares data: turning Q in place would otherwise
  // change the caller's rotation, which buildMaps uses again.
  cv::Mat_<float> Q = rotation.clone();
  Transform::rotYaw(yaw, Q[0]);
  const float half = static_cast<float>(fov * CV_PI / 360.0);
  const int rows = std::min(alpha.rows, sphereMap.rows),
            cols = std::min(alpha.cols, sphereMap.cols);
  for (int i = 0; i < rows; ++i) {
    const cv::Vec3f* v = sphereMap.ptr<cv::Vec3f>(i);
    float* out = alpha.ptr<float>(i);
    for (int j = 0; j < cols; ++j) {
      const cv::Vec3f a = rotate(Q[0], v[j]);
      const float angle = std::acos(a[2] / length(a));
      // A zero-length direction gives NaN, fails both tests and stays 0.
      if (angle >= 0.0f && angle <= half) out[j] = 1.0f;
    }
  }
}

// Splits the coverage between two lenses. Inside the rect view the own lens takes the sampled rect
// alpha and the partner the remainder, so 0.25 leaves 0.75. Covered pixels outside the view keep
// the full coverage for the own lens.
void Blender3DImpl::getFisheyeAlphaFromRectAlpha(const cv::Mat& coverage, cv::Mat& ownAlpha,
                                                 cv::Mat& partnerAlpha, const cv::Mat& sphereMap,
                                                 const cv::Mat& rectAlpha, float hfov, float fi,
                                                 float theta) {
  coverage.copyTo(ownAlpha);
  if (rectAlpha.empty()) return;
  const cv::Mat_<float> P = sphereToView(fi, theta);
  const float dist = viewDist(rectAlpha.cols, hfov);
  const float cols = static_cast<float>(rectAlpha.cols), rows = static_cast<float>(rectAlpha.rows);
  for (int i = 0; i < coverage.rows; ++i) {
    const float* cov = coverage.ptr<float>(i);
    const cv::Vec3f* v = sphereMap.ptr<cv::Vec3f>(i);
    float* own = ownAlpha.ptr<float>(i);
    float* partner = partnerAlpha.ptr<float>(i);
    for (int j = 0; j < coverage.cols; ++j) {
      if (!(cov[j] > 0.0f)) continue;
      float rectX, rectY;
      if (!projectToRect(P[0], v[j], dist, cols, rows, rectX, rectY)) continue;
      const float value = sampleAlpha(rectAlpha, rectX, rectY);
      own[j] = value;
      // At 1 the partner pixel is left as it was, so partnerAlpha must arrive allocated at the
      // coverage's size and zeroed.
      if (value < 1.0f) partner[j] = 1.0f - value;
    }
  }
}

// Writes rect-map coordinates back into a lens's sphere map, but only where the lens has weight
// and the rect alpha lies strictly between 0 and 1. Outside that band the lens map keeps its
// earlier values, so changes to the rect map affect the blend zone only.
void Blender3DImpl::getFisheyeMapFromRectMap(cv::Mat& lensMap, const cv::Mat& lensAlpha,
                                             const cv::Mat& sphereMap, const cv::Mat& rectMap,
                                             const cv::Mat& rectAlpha, float hfov, float fi,
                                             float theta) {
  // One position samples both rectMap and rectAlpha, so their sizes must agree.
  if (rectAlpha.empty() || rectMap.size() != rectAlpha.size()) return;
  const cv::Mat_<float> P = sphereToView(fi, theta);
  const float dist = viewDist(rectAlpha.cols, hfov);
  const float cols = static_cast<float>(rectAlpha.cols), rows = static_cast<float>(rectAlpha.rows);
  for (int i = 0; i < lensAlpha.rows; ++i) {
    const float* w = lensAlpha.ptr<float>(i);
    const cv::Vec3f* v = sphereMap.ptr<cv::Vec3f>(i);
    cv::Vec2f* out = lensMap.ptr<cv::Vec2f>(i);
    for (int j = 0; j < lensAlpha.cols; ++j) {
      if (!(w[j] > 0.0f)) continue;
      float rectX, rectY;
      if (!projectToRect(P[0], v[j], dist, cols, rows, rectX, rectY)) continue;
      const float value = sampleAlpha(rectAlpha, rectX, rectY);
      if (value > 0.0f && value < 1.0f) {
        Transform::slerp00(rectMap, cv::Vec2f(rectX, rectY), out[j], 2);
      }
    }
  }
}

// Builds a left half row by row, from a rising edge ramp and a falloff with angle, then mirrors it
// to the right. For W = 800 the edge ramp spans columns 200 to 255, the plain falloff 256 to 399
// and the mirror 400 to 600. The first and last rows stay 0.
cv::Mat Blender3DImpl::maskAlphaRamp(const cv::Mat& coverage, const cv::Mat& sphereMap) {
  const int W = coverage.cols, H = coverage.rows;
  cv::Mat mask = cv::Mat::zeros(H, W, CV_32F);
  if (H < 3) return mask;
  const int q = W / 4, h = W / 2, t = 3 * W / 4;
  const float k = static_cast<float>(W) * 0.32f;
  const int a = static_cast<int>(k);
  const float kMaxDist = 0.8f;
  // -0.19999999 in single precision: distVal reaches 0 at 90 degrees from the centre.
  const float kDistSpan = kMaxDist - 1.0f;
  // r is the angle from the negative x axis in units of 90 degrees. Up to 72 degrees the value is
  // 1; at 81 degrees r is 0.9 and the value 0.5.
  const auto distVal = [&](const cv::Vec3f& v) {
    const float r = static_cast<float>(static_cast<double>(2.0f * std::acos(-v[0])) / CV_PI);
    return r <= kMaxDist ? 1.0f : 1.0f + (r - kMaxDist) / kDistSpan;
  };
  // An S-curve that keeps 0, 0.5 and 1 fixed and flattens both ends; 0.25 becomes about 0.088. The
  // two branches meet at 0.5, so there is no step.
  const auto gamma = [](float w) {
    const double lamda = 2.5;
    const double g =
        w <= 0.5f ? 0.5 * std::pow(2.0 * w, lamda) : 1.0 - 0.5 * std::pow(2.0 * (1.0 - w), lamda);
    return static_cast<float>(g);
  };
  for (int i = 1; i <= H - 2; ++i) {
    const float* cov = coverage.ptr<float>(i);
    const cv::Vec3f* v = sphereMap.ptr<cv::Vec3f>(i);
    float* out = mask.ptr<float>(i);
    float s = 0.0f;
    // Starts at 1 or later because the body reads column c - 1.
    for (int c = std::max(q, 1); c < W && static_cast<float>(c) < k; ++c) {
      // Coverage starts here, so the ramp is stretched from this column to k. With k = 256 and a
      // start at 207, s is 50: the ramp is 0.02 at 207 and 0.98 at 255. Until a rise is seen s is
      // 0 and the pixels stay 0.
      if (cov[c - 1] < cov[c]) s = k - static_cast<float>(c) + 1.0f;
      if (s > 0.0f) {
        out[c] = gamma(std::min(1.0f - (k - static_cast<float>(c)) / s, distVal(v[c])));
      }
    }
    for (int c = std::max(a, 0); c <= h - 1 && c < W; ++c) out[c] = gamma(distVal(v[c]));
    // Needs the finished left half: for W = 800, column 400 copies 399 and column 600 copies 199,
    // which was never filled and is 0.
    for (int c = h; c <= t && c < W; ++c) out[c] = out[W - 1 - c];
  }
  return mask;
}

void Blender3DImpl::getMaskAlpha() {
  mMaskAlpha = maskAlphaRamp(mFisheyeAlpha, mSphereMap);
  // Multiplying before the blur lets the blur soften the coverage edge as well as the ramp.
  mMaskAlpha = mMaskAlpha.mul(mFisheyeAlpha);
  cv::GaussianBlur(mMaskAlpha, mMaskAlpha, cv::Size(7, 7), 2.0, 2.0);
}

// Builds one lens's sphere-to-fisheye map and resamples it through mSphere2RectMap, so the rect
// map gives fisheye coordinates per rect pixel. Both the pair indices and mSphere2RectMap must be
// valid by now.
void Blender3DImpl::initLens(int l, cv::Mat& fisheyeMap, cv::Mat& mask, cv::Mat& rectMap) {
  fisheyeMap = cv::Mat::zeros(mSphereHeight, mSphereWidth, CV_32FC2);
  mask = cv::Mat::zeros(mSphereHeight, mSphereWidth, CV_8U);
  rectMap = cv::Mat::zeros(mRectHeight, mRectWidth, CV_32FC2);
  cv::Mat R = cv::Mat::eye(3, 3, CV_32F);
  float* r = R.ptr<float>();
  // These rotations do not commute, so their order matters. The last one, mViewYaw, is the same
  // for both lenses and puts them in one common view.
  Transform::rotPitch(mPitch[l] + 90.0f, r);
  Transform::rotYaw(mYaw[l], r);
  Transform::rotRoll(mRoll[l], r);
  Transform::rotYaw(mViewYaw, r);
  Dewarp::getMap(fisheyeMap, mask, mSphereMap, mCircleX[l], mCircleY[l], mCircleR[l],
                 static_cast<int>(mLensTypes[l]), mWidths[l], mHeights[l], mSphereWidth,
                 mSphereHeight, R);
  getImageThreaded<cv::Vec2f>(fisheyeMap, rectMap, mSphere2RectMap, 0, 0, 8);
}

void Blender3DImpl::initLeft() {
  initLens(mFirstLensIndex, mLeftFisheyeMap, mLeftMask, mLeftRectMap);
}

void Blender3DImpl::initRight() {
  initLens(mSecondLensIndex, mRightFisheyeMap, mRightMask, mRightRectMap);
}

int Blender3DImpl::doInit() {
  // Cleared first, so a repeated init that fails does not leave the instance marked ready with
  // partly replaced maps.
  mInitialised = false;
  if (!lensPairInRange()) {
    B3I_LOG(E, "doInit") << "lens pair " << mFirstLensIndex << ", " << mSecondLensIndex
                         << " outside the offset's " << mLensNum << " lenses";
    return 0;
  }
  try {
    buildMaps();
  } catch (const std::exception& e) {
    B3I_LOG(E, "doInit") << "doInit: " << e.what();
    return 0;
  }
  mInitialised = true;
  return 1;
}

// Order matters: the sphere maps feed the coverage and lens maps, the mirror test must finish
// before the coverage is split into lens weights, and the mask alpha needs that final coverage.
void Blender3DImpl::buildMaps() {
  mSphereMap = cv::Mat::zeros(mSphereHeight, mSphereWidth, CV_32FC3);
  mSphere2RectMap = cv::Mat::zeros(mRectHeight, mRectWidth, CV_32FC2);
  Transform::getSphereMap(mSphereMap);
  getSphere2RectMap(mSphere2RectMap, mSphereWidth, mSphereHeight, mHfov, mFi, mTheta);

  mFisheyeAlpha = cv::Mat::zeros(mSphereHeight, mSphereWidth, CV_32F);
  mLeftFisheyeAlpha = cv::Mat::zeros(mSphereHeight, mSphereWidth, CV_32F);
  mRightFisheyeAlpha = cv::Mat::zeros(mSphereHeight, mSphereWidth, CV_32F);
  mRectAlpha = cv::Mat::zeros(mRectHeight, mRectWidth, CV_32F);

  cv::Mat_<float> R = identity3();
  Transform::rotPitch(90.0f, R[0]);
  getFisheyeAlpha(mFisheyeAlpha, mSphereMap, 180.0f, R, 0.0f);

  // A separate copy, so the mirror test below can clear mFisheyeAlpha while still reading
  // unchanged values for the opposite column.
  cv::Mat L = mFisheyeAlpha.clone();
  if (m3dType == 0) {
    getFisheyeAlpha(L, mSphereMap, 198.0f, R, -30.0f);
  } else if (m3dType == 1) {
    getFisheyeAlpha(L, mSphereMap, 198.0f, R, 30.0f);
  }
  // Mirror test: the eye keeps only what its view and its mirrored view both cover.
  const int cols = mFisheyeAlpha.cols;
  for (int i = 0; i < mFisheyeAlpha.rows; ++i) {
    float* fa = mFisheyeAlpha.ptr<float>(i);
    const float* l = L.ptr<float>(i);
    for (int j = 0; j < cols; ++j) {
      // In an 800-column row, column 100 survives only if the turned view covers both 100 and 699.
      if (fa[j] > 0.0f && (l[j] == 0.0f || l[cols - 1 - j] == 0.0f)) fa[j] = 0.0f;
    }
  }

  mRectAlpha.setTo(cv::Scalar::all(0));
  for (int r = 0; r < mRectAlpha.rows; ++r) {
    float* out = mRectAlpha.ptr<float>(r);
    for (int c = 0; c < mRectAlpha.cols; ++c) {
      const float dy = static_cast<float>(r) - mCy, dx = static_cast<float>(c) - mCx;
      // For the left eye of a 400 x 400 view the centre is (380, 200). On row 200, column 212 is
      // at distance 168 and gets 0, column 196 at 184 gets 0.5, and column 180 at 200 gets 1.
      const float d = std::sqrt(dy * dy + dx * dx);
      if (d > mMinRadius && d <= mMaxRadius) {
        out[c] = (d - mMinRadius) / (mMaxRadius - mMinRadius);
      } else if (d > mMaxRadius) {
        out[c] = 1.0f;
      }
    }
  }

  // The left eye's own lens is the first of the pair, the other eye's the second; the partner
  // fills the disc around the ramp centre, where the rect alpha is 0.
  if (m3dType == 0) {
    getFisheyeAlphaFromRectAlpha(mFisheyeAlpha, mLeftFisheyeAlpha, mRightFisheyeAlpha, mSphereMap,
                                 mRectAlpha, mHfov, mFi, mTheta);
  } else {
    getFisheyeAlphaFromRectAlpha(mFisheyeAlpha, mRightFisheyeAlpha, mLeftFisheyeAlpha, mSphereMap,
                                 mRectAlpha, mHfov, mFi, mTheta);
  }

  initLeft();
  initRight();

  mOpticalFlow = lumo::of::OpticalFlow::create(lumo::of::ALGO_DIS, false);
  // The flow fields have the size of the flow region, not of the rect view, and start as zero
  // motion.
  mFlowL2R = cv::Mat_<cv::Vec2f>::zeros(mRoi.height, mRoi.width);
  mFlowR2L = cv::Mat_<cv::Vec2f>::zeros(mRoi.height, mRoi.width);
  getMaskAlpha();
}

}  // namespace stitcher_ostra
}  // namespace vlm
