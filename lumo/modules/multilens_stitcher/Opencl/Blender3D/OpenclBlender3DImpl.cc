/*
 * Blends two lenses into one eye of a stereo panorama on OpenCL buffers. doInit builds the sphere
 * map, the lens maps and the weights, and blending is refused until it has succeeded. A blend call
 * then goes plane by plane: the first plane measures the flow between the two lenses and moves the
 * lens maps, and later planes reuse the moved maps, so plane order matters. The maps, the weights
 * and mVideoMode are members shared by these steps, and m3dType selects the eye.
 */
#include "multilens_stitcher/Opencl/Blender3D/OpenclBlender3DImpl.h"

#include <opencv2/imgproc.hpp>

#include <exception>

#include "flow/optical_flow.h"
#include "logging/llog.h"
#include "multilens_stitcher/Blender3D/Blender3DImpl.h"
#include "multilens_stitcher/Geometry/Transform.h"
#include "multilens_stitcher/Opencl/Blender3D/opencl_vlm_blender3D.h"
#include "multilens_stitcher/Opencl/OpenclDewarp.h"
#include "multilens_stitcher/Opencl/OpenclTransform.h"

#define OB3I_LOG(lvl, fn) \
  ::vlm::LLogMessage("OpenclBlender3DImpl", fn, __LINE__, ::vlm::LOG_LEVEL_##lvl).stream()

namespace vlm {
namespace stitcher_ostra {

namespace ob3 = ::vlm::opencl_vlm_blender3D;

namespace {

cv::UMat upload(const cv::Mat& m) {
  cv::UMat u;
  m.copyTo(u);
  return u;
}

}  // namespace

OpenclBlender3DImpl::OpenclBlender3DImpl() = default;
OpenclBlender3DImpl::~OpenclBlender3DImpl() = default;

int OpenclBlender3DImpl::doInit() {
  // Cleared first, so a failed second doInit leaves an eye that refuses to blend instead of one
  // mixing old and new maps.
  mInitialised = false;
  if (!lensPairInRange()) {
    OB3I_LOG(E, "doInit") << "lens pair " << mFirstLensIndex << ", " << mSecondLensIndex
                          << " outside the offset's " << mLensNum << " lenses";
    return 0;
  }
  try {
    buildMaps();
  } catch (const std::exception& e) {
    OB3I_LOG(E, "doInit") << "doInit: " << e.what();
    return 0;
  }
  mInitialised = true;
  return 1;
}

// The order matters: the alphas read mSphereMap and initLens samples through mSphere2RectMap, so
// both are filled before they are used.
void OpenclBlender3DImpl::buildMaps() {
  const cv::Size sphere(mSphereWidth, mSphereHeight), rect(mRectWidth, mRectHeight);
  mSphereMap = cv::UMat::zeros(sphere, CV_32FC3);
  mSphere2RectMap = cv::UMat::zeros(rect, CV_32FC2);
  openclTransform::opencl_getSphereMap(mSphereMap);
  ob3::ocl_getSphere2RectMap(mSphere2RectMap, mSphereWidth, mSphereHeight, mHfov, mFi, mTheta);

  mFisheyeAlpha = cv::UMat::zeros(sphere, CV_32F);
  mLeftFisheyeAlpha = cv::UMat::zeros(sphere, CV_32F);
  mRightFisheyeAlpha = cv::UMat::zeros(sphere, CV_32F);
  mRectAlpha = cv::UMat::zeros(rect, CV_32F);

  cv::Mat R = cv::Mat::eye(3, 3, CV_32F);
  Transform::rotPitch(90.0f, R.ptr<float>());
  // The first cone is 180 degrees wide; the second is 198 degrees wide and yawed 30 degrees to a
  // side picked by m3dType. Blending clears the first wherever the second, or its left-right
  // mirror, is zero.
  ob3::ocl_getFisheyeAlpha(mFisheyeAlpha, mSphereMap, 180.0f, upload(R));
  cv::UMat A = mFisheyeAlpha.clone();
  Transform::rotYaw(m3dType == 0 ? -30.0f : 30.0f, R.ptr<float>());
  ob3::ocl_getFisheyeAlpha(A, mSphereMap, 198.0f, upload(R));
  ob3::ocl_blendFisheyeAlpha(mFisheyeAlpha, A);

  ob3::ocl_getRectAlpha(mRectAlpha, mCx, mCy, mMinRadius, mMaxRadius);
  // The first output takes the rect alpha and the second its complement, so the eyes swap lens
  // roles. For m3dType 0 the left lens weighs 0 and the right lens 1 within mMinRadius of the rect
  // centre. The second output relies on the zeros set above.
  if (m3dType == 0) {
    ob3::ocl_getFisheyeAlphaFromRectAlpha(mFisheyeAlpha, mLeftFisheyeAlpha, mRightFisheyeAlpha,
                                          mSphereMap, mRectAlpha, mHfov, mFi, mTheta);
  } else {
    ob3::ocl_getFisheyeAlphaFromRectAlpha(mFisheyeAlpha, mRightFisheyeAlpha, mLeftFisheyeAlpha,
                                          mSphereMap, mRectAlpha, mHfov, mFi, mTheta);
  }
  mSphere2RectMap = cv::UMat::zeros(rect, CV_32FC2);
  ob3::ocl_getSphere2RectMap(mSphere2RectMap, mSphereWidth, mSphereHeight, mHfov, mFi, mTheta);

  initLeft();
  initRight();

  mOpticalFlow = lumo::of::OpticalFlow::create(lumo::of::ALGO_DIS, false);
  mFlowL2R = cv::Mat::zeros(mRoi.height, mRoi.width, CV_32FC2);
  mFlowR2L = cv::Mat::zeros(mRoi.height, mRoi.width, CV_32FC2);
  mMaskAlpha = cv::UMat::zeros(sphere, CV_32F);
  getMaskAlpha(mSphereMap, mFisheyeAlpha, mMaskAlpha);
}

// Builds one lens's map over the sphere, then resamples it through mSphere2RectMap to get the same
// coordinates for the flat rect view. i must be a valid lens index, which doInit checks
// beforehand.
void OpenclBlender3DImpl::initLens(int i, cv::UMat& fisheyeMap, cv::UMat& mask,
                                   cv::UMat& rectMap) {
  fisheyeMap = cv::UMat::zeros(mSphereHeight, mSphereWidth, CV_32FC2);
  mask = cv::UMat::zeros(mSphereHeight, mSphereWidth, CV_8U);
  rectMap = cv::UMat::zeros(mRectHeight, mRectWidth, CV_32FC2);
  cv::Mat R = cv::Mat::eye(3, 3, CV_32F);
  float* r = R.ptr<float>();
  Transform::rotPitch(mPitch[i] + 90.0f, r);
  Transform::rotYaw(mYaw[i], r);
  Transform::rotRoll(mRoll[i], r);
  Transform::rotYaw(mViewYaw, r);
  cv::UMat rot = upload(R);
  opencl_vlm::getMapNorm(fisheyeMap, mask, mCircleX[i], mCircleY[i], mCircleR[i], mWidths[i],
                         mHeights[i], mSphereWidth, mSphereHeight, static_cast<int>(mLensTypes[i]),
                         rot, 0, 0, 0, 0, 0.0f, 0.0f);
  openclTransform::getImage(fisheyeMap, rectMap, mSphere2RectMap, 0, 0);
}

void OpenclBlender3DImpl::initLeft() {
  initLens(mFirstLensIndex, mLeftFisheyeMap, mLeftMask, mLeftRectMap);
}

void OpenclBlender3DImpl::initRight() {
  initLens(mSecondLensIndex, mRightFisheyeMap, mRightMask, mRightRectMap);
}

void OpenclBlender3DImpl::getMaskAlpha(const cv::UMat& sphereMap, const cv::UMat& fisheyeAlpha,
                                       cv::UMat& maskAlpha) {
  const cv::Mat A = fisheyeAlpha.getMat(cv::ACCESS_READ).clone();
  const cv::Mat S = sphereMap.getMat(cv::ACCESS_READ).clone();
  // The ramp rule is the CPU eye's; only its inputs come from the device.
  cv::Mat M = Blender3DImpl::maskAlphaRamp(A, S);
  // Multiplying first zeroes the ramp outside the visible area; the blur then softens that edge as
  // well, reaching 3 pixels to either side.
  M = M.mul(A);
  cv::GaussianBlur(M, M, cv::Size(7, 7), 2.0, 2.0, cv::BORDER_REFLECT_101);
  M.copyTo(maskAlpha);
}

void OpenclBlender3DImpl::calcEyeFlow(cv::Mat& left, cv::Mat& right, cv::Mat& flowL2R,
                                      cv::Mat& flowR2L, bool withMotion) {
  if (withMotion) {
    mOpticalFlow->calcWithMotion(left, right, flowL2R, flowR2L);
  } else {
    mOpticalFlow->calc(left, right, flowL2R, flowR2L);
  }
}

int OpenclBlender3DImpl::blendImage(std::vector<cv::_InputArray> images,
                                    std::vector<cv::_InputOutputArray> outputs) {
  mVideoMode = 0;
  return blendPlanes(images, outputs, "blendImage");
}

int OpenclBlender3DImpl::blendFrame(std::vector<cv::_InputArray> images,
                                    std::vector<cv::_InputOutputArray> outputs) {
  mVideoMode = 1;
  return blendPlanes(images, outputs, "blendFrame");
}

// For a 4000 x 4000 STEREO_TOP_LEFT frame, m3dType 0 gets rows 0 to 1999 and m3dType 1 rows 2000
// to 3999. An odd size leaves its last row or column to neither eye. Other layouts give an empty
// rectangle, and then no output pixel is written.
cv::Rect OpenclBlender3DImpl::eyeRegion(int width, int height) const {
  if (m3dType != 0 && m3dType != 1) return cv::Rect();
  if (mPanoType == STEREO_TOP_LEFT) {
    return m3dType == 0 ? cv::Rect(0, 0, width, height / 2)
                        : cv::Rect(0, height / 2, width, height / 2);
  }
  if (mPanoType == VR180_4LENS) {
    return m3dType == 0 ? cv::Rect(0, 0, width / 2, height)
                        : cv::Rect(width / 2, 0, width / 2, height);
  }
  return cv::Rect();
}

int OpenclBlender3DImpl::blendPlanes(const std::vector<cv::_InputArray>& images,
                                     const std::vector<cv::_InputOutputArray>& outputs,
                                     const char* function) {
  if (images.empty()) return 1;
  if (!mInitialised) {
    OB3I_LOG(E, function) << function << ": the eye is not initialised";
    return 0;
  }
  int result = 1;
  try {
    for (size_t p = 0; p < images.size(); ++p) {
      if (p >= outputs.size()) {
        OB3I_LOG(E, function) << function << ": no output for plane " << p;
        return 0;
      }
      cv::UMat O = outputs[p].getUMat();
      const cv::Rect region = eyeRegion(O.cols, O.rows);
      cv::UMat part;
      // part starts as a copy of the region's pixels, so when blend refuses the plane the copy
      // back restores what was there.
      if (region.area() > 0) O(region).copyTo(part);
      // Flow is measured on plane 0 alone; the flag also picks the fill value further down. A
      // failed plane is remembered while the remaining planes are still blended.
      if (blend(images[p], part, 0, p == 0 ? 1 : 0) != 1) result = 0;
      if (region.area() > 0) part.copyTo(O(region));
    }
  } catch (const std::exception& e) {
    OB3I_LOG(E, function) << function << ": " << e.what();
    return 0;
  }
  return result;
}

int OpenclBlender3DImpl::blend(const cv::_InputArray& images, const cv::_InputOutputArray& out, int,
                               int updateFlow) {
  if (!mInitialised) return 0;
  std::vector<cv::UMat> lenses;
  if (images.isUMatVector() || images.isMatVector()) images.getUMatVector(lenses);
  const int count = static_cast<int>(lenses.size());
  // Checked per plane, since each plane brings its own lens vector; an input that is not a vector
  // counts as zero lenses.
  if (mFirstLensIndex < 0 || mSecondLensIndex < 0 || mFirstLensIndex >= count ||
      mSecondLensIndex >= count) {
    OB3I_LOG(E, "blend") << "blend: the plane lacks lens " << mFirstLensIndex << " or "
                         << mSecondLensIndex;
    return 0;
  }
  try {
    const cv::UMat L = lenses[mFirstLensIndex], R = lenses[mSecondLensIndex];
    if (updateFlow == 1 && mRoi.area() > 0) moveMapsAlongFlow(L, R);
    cv::UMat T = out.getUMat();
    ob3::ocl_getImage(T, {L, R}, {mLeftFisheyeMap, mRightFisheyeMap},
                      {mLeftFisheyeAlpha, mRightFisheyeAlpha}, mMaskAlpha, mPanoType, updateFlow);
  } catch (const std::exception& e) {
    OB3I_LOG(E, "blend") << "blend: " << e.what();
    return 0;
  }
  return 1;
}

void OpenclBlender3DImpl::moveMapsAlongFlow(const cv::UMat& L, const cv::UMat& R) {
  // The region is rendered at 4 times its size and averaged back down: a 100 x 50 region becomes
  // 400 x 200, then 100 x 50 again. The flow thus has one vector per region pixel, as the warp
  // expects.
  const int rows = 4 * mRoi.height, cols = 4 * mRoi.width;
  cv::UMat CL = cv::UMat::zeros(rows, cols, L.type());
  cv::UMat CR = cv::UMat::zeros(rows, cols, R.type());
  cv::UMat leftRoi, rightRoi;
  mLeftRectMap(mRoi).copyTo(leftRoi);
  mRightRectMap(mRoi).copyTo(rightRoi);
  openclTransform::getImage(L, CL, leftRoi, 0, 1);
  openclTransform::getImage(R, CR, rightRoi, 0, 1);
  cv::Mat left, right;
  {
    const cv::Mat cl = CL.getMat(cv::ACCESS_RW), cr = CR.getMat(cv::ACCESS_RW);
    cv::resize(cl, left, cv::Size(), 0.25, 0.25, cv::INTER_AREA);
    cv::resize(cr, right, cv::Size(), 0.25, 0.25, cv::INTER_AREA);
  }
  calcEyeFlow(left, right, mFlowL2R, mFlowR2L, mVideoMode == 1);
  // The maps move only along two-float flows of the region's size.
  for (const cv::Mat* flow : {&mFlowL2R, &mFlowR2L}) {
    // On a mismatch the lens maps stay as the last accepted flow left them, and the frame is
    // blended with those.
    if (flow->size() != mRoi.size() || flow->type() != CV_32FC2) {
      OB3I_LOG(E, "blend") << "blend: the eye flow is not a two-float field of the flow region";
      return;
    }
  }
  // The copies start from the unmoved rect maps, so shifts do not add up from frame to frame, and
  // they supply the pixels the warp skips.
  cv::UMat leftOut = mLeftRectMap.clone(), rightOut = mRightRectMap.clone();
  const cv::UMat r2l = upload(mFlowR2L), l2r = upload(mFlowL2R);
  ob3::ocl_slerpOFMap(leftOut, rightOut, mLeftRectMap, mRightRectMap, mRectAlpha, r2l, l2r, mRoi,
                      m3dType);
  // Carries the moved coordinates back to the sphere maps that the image kernel samples. The
  // alphas are fixed after doInit, so the same ramp pixels are rewritten for each flow.
  ob3::ocl_getFisheyeMapFromRectMap(mLeftFisheyeMap, mLeftFisheyeAlpha, mSphereMap, leftOut,
                                    mRectAlpha, mHfov, mFi, mTheta);
  ob3::ocl_getFisheyeMapFromRectMap(mRightFisheyeMap, mRightFisheyeAlpha, mSphereMap, rightOut,
                                    mRectAlpha, mHfov, mFi, mTheta);
}

}  // namespace stitcher_ostra
}  // namespace vlm
