// The abstract base of the stereo blenders: the configuration of one eye instance (offset, the
// stereo lens pair, the eye, layout and back end) and the eye geometry that every back end
// shares (the rect view's yaw, its flow region and the radial ramp of its rect alpha).
//
// "Left" and "right" in lens names mean the first and the second lens of the pair, not the
// eye; the eye is m3dType (0 left, 1 right). An instance is configured, initialised by init
// (beforeInit, doInit, afterInit) and then blends; one thread drives an instance at a time.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "lens/lens_type.h"
#include "lens/offset.h"
#include "multilens_stitcher/TemplateBlender/blender_types.h"

namespace vlm {
namespace stitcher_ostra {

class Blender3DBase {
 public:
  Blender3DBase() = default;
  virtual ~Blender3DBase() = default;
  Blender3DBase(const Blender3DBase&) = delete;
  Blender3DBase& operator=(const Blender3DBase&) = delete;

  virtual void setBlenderType(BLENDERTYPE type) { mBlenderType = type; }
  virtual void setPanoType(PANOTYPE type) { mPanoType = type; }
  virtual void setOffset(const std::string& offsetText);
  virtual void setFirstLensIndex(int index) { mFirstLensIndex = index; }
  virtual void setSecondLensIndex(int index) { mSecondLensIndex = index; }
  virtual void setEyeIndex(int eye) { m3dType = eye; }
  virtual void setAutoPairLens(int flag) { mAutoPairLens = flag; }
  virtual void beforeInit();
  virtual void afterInit() {}
  virtual int doInit() { return 1; }
  // beforeInit, doInit, afterInit; the result of doInit.
  virtual int init();
  virtual int blendImage(std::vector<cv::_InputArray> images,
                         std::vector<cv::_InputOutputArray> outputs);
  virtual int blendFrame(std::vector<cv::_InputArray> images,
                         std::vector<cv::_InputOutputArray> outputs);

  // True when the offset has lenses and both pair indices name one of them, with every
  // per-lens list long enough to be read at both.
  bool lensPairInRange() const;

  std::string mOffsetStr;
  vlm::Offset mOffset;
  int32_t mFirstLensIndex = 2;
  int32_t mSecondLensIndex = 3;
  int32_t mSphereWidth = 800;
  int32_t mSphereHeight = 400;
  float mViewYaw = 210.0f;
  std::vector<float> mCircleX, mCircleY, mCircleR;
  std::vector<float> mRoll, mPitch, mYaw;
  std::vector<int32_t> mWidths, mHeights;
  std::vector<vlm::Lens::LENSTYPE> mLensTypes;
  int32_t mLensNum = 0;
  int32_t m3dType = 0;
  float mHfov = 110.0f;
  float mFi = -30.0f;
  float mTheta = 0.0f;
  int32_t mRectWidth = 400;
  int32_t mRectHeight = 400;
  cv::Rect mRoi{0, 0, 0, 0};
  float mCx = 0.0f, mCy = 0.0f;
  float mMinRadius = 0.0f, mMaxRadius = 0.0f;
  int32_t mVideoMode = 0;
  PANOTYPE mPanoType = STEREO_TOP_LEFT;
  BLENDERTYPE mBlenderType = BGR_CPU;
  int32_t mAutoPairLens = 0;
};

}  // namespace stitcher_ostra
}  // namespace vlm
