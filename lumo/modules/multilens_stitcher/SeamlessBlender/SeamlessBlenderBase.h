// The abstract base of every optical-flow seamless blender: the configuration of one instance
// (its place in the facade, types, the lens offset of all and of the available lenses, the seam
// positions, the line-strip geometry, the flow method) and a logging "not supported" default for
// every operation a back end may leave out. It holds no image data.
//
// An instance is configured, then `init` of the concrete class builds its maps; one thread drives
// an instance at a time.
#pragma once

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

#include "Utils/aerror.h"
#include "lens/offset.h"
#include "multilens_stitcher/TemplateBlender/blender_types.h"

namespace lumo {
struct DngImageParams;
namespace of {
class OpticalFlow;
}
}  // namespace lumo

namespace vlm {

// The method that measures the flow across each seam; values without a name act as DIS.
enum OPTFLOWTYPE : int {
  SURROUND360 = 0,
  DIS = 1,
  DYNAMIC_STITCHER = 4,
  FDS = 5,
};

// Scale of the line strips on which the seam flows run; values without a name act as SLOW.
enum SPEED : int {
  FAST = 0,
  MEDIUM = 1,
  SLOW = 2,
};

namespace stitcher_ostra {

class DynamicStitcher;

class SeamlessBlenderBase {
 public:
  SeamlessBlenderBase() = default;
  virtual ~SeamlessBlenderBase() = default;
  SeamlessBlenderBase(const SeamlessBlenderBase&) = delete;
  SeamlessBlenderBase& operator=(const SeamlessBlenderBase&) = delete;

  virtual void setOffset(const std::string& offsetText);
  virtual void setSpeed(SPEED speed);
  virtual void setOpticalFlowBlendAngle(float angle) { mOpticalFlowBlendAngle = angle; }
  virtual void setBlendAngle(float angle) { mBlendAngle = angle; }
  virtual void setPanoType(PANOTYPE type) { mPanoType = type; }
  virtual void setBlenderType(BLENDERTYPE type) { mBlenderType = type; }
  virtual void setBitType(BITTYPE type) { mBitType = type; }
  virtual void setDngParams(const lumo::DngImageParams&) {}
  virtual void setVR180Flag(bool flag) { mVR180Flag = flag; }
  virtual void setTopFixer(bool flag) { mTopFixerFlag = flag; }
  virtual void setAuxFlag(bool flag) { mAuxFlag = flag; }
  virtual void setAvailableIndexVect(const std::vector<bool>& flags);
  virtual void initLinePose();
  virtual void setSeamLinePosOffset(const std::vector<float>& offsets);
  virtual void setColorAdjustment(bool flag) { mColorAdjustment = flag; }
  virtual void setAuxValue(const float& value) { mAuxValue = value; }
  virtual void resetTopFixer();
  virtual void setTransformType(TRANSFORMTYPE type) { mTransformType = type; }
  virtual void setOptflowType(OPTFLOWTYPE type) { mOptflowType = type; }
  virtual void setInstanceIndex(int index, int count) {
    mInstanceIndex = index;
    mInstanceNum = count;
  }
  virtual void setOutROI(const cv::Rect& roi) { mOutROI = roi; }
  virtual void setMapSize(int width, int height) {
    mMapWidth = width;
    mMapHeight = height;
  }
  virtual void setTopColorAdjust(float value) { mTopColorAdjust = value; }
  virtual void setRefineTopFixerFlag(bool flag) { mRefineTopFixerFlag = flag; }
  virtual void setLogoImage(const cv::_InputArray&) {}
  virtual void setLogoImage(const std::vector<cv::_InputArray>&,
                            const std::vector<cv::_InputArray>&) {}
  virtual void setFisheye2SphereMap(const cv::_InputArray& map, bool perLens);
  virtual void setFisheye2SphereMap();
  virtual void setRotation(const cv::_InputArray& rotation) = 0;
  virtual lumo::aError init(const std::string& offsetText) = 0;
  virtual void initDynamicStitcher(int a, int b, const std::vector<int>& list, std::string text);
  virtual void setTopFixerUpdateFlags(bool ceiling, bool floor) {
    mUpdateCeilingFlag = ceiling;
    mUpdateFloorFlag = floor;
  }
  virtual void setTopFixerImage(std::vector<cv::_InputArray> images);
  virtual void updateTopFixer(std::vector<cv::_InputArray> images);
  virtual int blendImage(std::vector<cv::_InputArray> images,
                         std::vector<cv::_InputOutputArray> outputs);
  virtual int blendFrame(std::vector<cv::_InputArray> images,
                         std::vector<cv::_InputOutputArray> outputs);
  virtual int blendLine(const cv::_InputArray& images, int index, const cv::_OutputArray& left,
                        const cv::_OutputArray& right);
  virtual int blendLine(const cv::_InputArray& images, const cv::_OutputArray& left,
                        const cv::_OutputArray& right);
  virtual int setFrame(std::vector<cv::_InputArray> images, const cv::_InputOutputArray& map);
  virtual int templateBlendFrame();
  virtual void resetFrame() { mFrameReset = true; }
  virtual void spareHook() {}
  virtual void getFisheye2SphereMap(const cv::_InputOutputArray& out);
  virtual void getSphereAlpha(const cv::_InputOutputArray& out);
  virtual void getSphereAlphaIndex(const cv::_InputOutputArray& out);
  virtual void getSeamLinePos(std::vector<float>& out);
  virtual lumo::aError RenderLine();
  virtual void beforeInit() {}
  virtual void afterInit() {}

  // The strip size from the angles and the SPEED rule.
  void initLine();
  // Appends one flow object per seam, chosen by mOptflowType.
  void initOpticalFlow(std::vector<std::shared_ptr<lumo::of::OpticalFlow>>& flows);
  // Factor that brings a sample of the configured bit depth to 8 bits.
  float getColor2UcharAlpha();
  // One dynamic stitcher per seam is set up (OPTFLOWTYPE 4 runs them, otherwise DIS).
  bool dynamicStitchersReady(const std::vector<std::shared_ptr<DynamicStitcher>>& stitchers) const;
  // The two-way flow of one seam between its two 8-bit strip images: the seam's dynamic
  // stitcher on grey strips where there is one per seam, otherwise its flow object.
  void seamFlow(const std::vector<std::shared_ptr<lumo::of::OpticalFlow>>& flows,
                const std::vector<std::shared_ptr<DynamicStitcher>>& stitchers, int seam,
                cv::Mat& left, cv::Mat& right, cv::Mat& flowL2R, cv::Mat& flowR2L, int motion);

  int mInstanceIndex = 0;
  int mInstanceNum = 1;
  TRANSFORMTYPE mTransformType = SPHERE;
  PANOTYPE mPanoType = PANO;
  BLENDERTYPE mBlenderType = BGR_CPU;
  BITTYPE mBitType = BIT8;
  SPEED mSpeed = SLOW;
  vlm::Offset mOffset;
  std::string mAvailableOffsetStr;
  vlm::Offset mFullOffset;
  std::string mOffsetStr;
  std::vector<vlm::Lens::LENSTYPE> mLensTypes;
  std::vector<float> mLensFovs;
  std::vector<float> mCircleX, mCircleY, mCircleR;
  std::vector<float> mRoll, mPitch, mYaw;
  std::vector<int> mWidths, mHeights;
  int mMapWidth = 800;
  int mMapHeight = 400;
  int mLensNum = 0;
  int mAllLensNum = 0;
  int mPixelsPerDegree = 9;
  int mLineWidth = 0;
  int mLineHeight = 0;
  int mScaledLineWidth = 0;
  int mScaledLineHeight = 0;
  float mOpticalFlowBlendAngle = 20.0f;
  float mBlendAngle = 0.5f;
  float mLineStartAngle = -5.0f;
  float mLineEndAngle = 185.0f;
  float mLineMarginAngle = 5.0f;
  bool mFrameReset = true;
  cv::Rect mOutROI{0, 0, 0, 0};
  OPTFLOWTYPE mOptflowType = DIS;
  int mTemporalFilterLevel = 1;
  bool mTopFixerFlag = false;
  bool mUpdateCeilingFlag = false;
  bool mUpdateFloorFlag = false;
  bool mRefineTopFixerFlag = true;
  float mAuxValue = 2.0f;
  bool mAuxFlag = false;
  bool mColorAdjustment = false;
  std::vector<float> mSeamLinePos;
  std::vector<bool> mAvailableIndexVect;
  bool mAllLensAvailable = true;
  bool mVR180Flag = false;
  float mTopColorAdjust = 0.0f;
  std::vector<float> mSeamLinePosOffset;

 private:
  void applyScaleRule();
};

}  // namespace stitcher_ostra
}  // namespace vlm
