/*
 * Keeps one eye's configuration and turns it into the geometry the back ends read. setOffset
 * unpacks the offset text into per-lens lists, beforeInit derives the pair, flow region, ramp and
 * yaw from them, and lensPairInRange lets a doInit check the pair before indexing those lists.
 */
#include "multilens_stitcher/Blender3D/Blender3DBase.h"

#include <algorithm>

#include "logging/llog.h"

#define B3B_LOG(lvl, fn) \
  ::vlm::LLogMessage("Blender3DBase", fn, __LINE__, ::vlm::LOG_LEVEL_##lvl).stream()

namespace vlm {
namespace stitcher_ostra {

void Blender3DBase::setOffset(const std::string& offsetText) {
  mOffsetStr = offsetText;
  mOffset.setOffset(offsetText);
  mOffset.getCircle(mCircleX, mCircleY, mCircleR);
  mOffset.getEuler(mRoll, mPitch, mYaw);
  mOffset.getSize(mWidths, mHeights);
  mOffset.getLensType(mLensTypes);
  mOffset.getCircleNum(mLensNum);
}

void Blender3DBase::beforeInit() {
  const int n = mLensNum;
  // Without lenses there is no pair to derive and no yaw step; doInit refuses the instance.
  if (mAutoPairLens == 1 && n > 0) {
    if (m3dType == 0) {
      // With six lenses, the left eye with first lens 2 gets second lens 4; the right eye with
      // second lens 3 gets first lens 1. Adding n keeps the right eye's remainder from going
      // negative.
      mSecondLensIndex = (mFirstLensIndex + 2) % n;
    } else if (m3dType == 1) {
      mFirstLensIndex = (mSecondLensIndex + n - 2) % n;
    }
  }
  const float W = static_cast<float>(mRectWidth);
  const float H = static_cast<float>(mRectHeight);
  if (m3dType == 0 || m3dType == 1) {
    mFi = m3dType == 0 ? -30.0f : 30.0f;
    mTheta = 0.0f;
    // For a 400 x 400 view the left region starts at column 180 and the right at 60, both 160
    // wide, so they mirror each other. The radii are 168 and 200, around column 380 or 20.
    const float x = m3dType == 0 ? 0.45f * W : 0.15f * W;
    mRoi = cv::Rect(static_cast<int>(x), 0, static_cast<int>(0.4f * W), mRectHeight);
    mMaxRadius = H * 0.5f;
    mMinRadius = -0.08f * W + mMaxRadius;
    mCx = m3dType == 0 ? W * 0.95f : -0.95f * W + W;
    mCy = mMaxRadius;
  }
  if (n > 0) {
    const float fn = static_cast<float>(n);
    // Uses the second index after pairing: six lenses and index 3 give 30 - 180 = -150 degrees.
    mViewYaw = 180.0f / fn + (static_cast<float>(-mSecondLensIndex) * 360.0f) / fn;
  }
}

int Blender3DBase::init() {
  beforeInit();
  const int result = doInit();
  // Runs even when doInit has returned 0.
  afterInit();
  return result;
}

int Blender3DBase::blendImage(std::vector<cv::_InputArray>, std::vector<cv::_InputOutputArray>) {
  B3B_LOG(I, "blendImage") << "blendImage"
                           << " not supported blend type";
  return 0;
}

int Blender3DBase::blendFrame(std::vector<cv::_InputArray>, std::vector<cv::_InputOutputArray>) {
  B3B_LOG(I, "blendFrame") << "blendFrame"
                           << " not supported blend type";
  return 0;
}

bool Blender3DBase::lensPairInRange() const {
  if (mLensNum <= 0) return false;
  for (const int index : {mFirstLensIndex, mSecondLensIndex}) {
    if (index < 0 || index >= mLensNum) return false;
  }
  // The negative indices are already ruled out, so the cast is sound. Pair 2, 3 needs four entries
  // in each list.
  const size_t need = static_cast<size_t>(std::max(mFirstLensIndex, mSecondLensIndex)) + 1;
  return mCircleX.size() >= need && mCircleY.size() >= need && mCircleR.size() >= need &&
         mRoll.size() >= need && mPitch.size() >= need && mYaw.size() >= need &&
         mWidths.size() >= need && mHeights.size() >= need && mLensTypes.size() >= need;
}

}  // namespace stitcher_ostra
}  // namespace vlm
