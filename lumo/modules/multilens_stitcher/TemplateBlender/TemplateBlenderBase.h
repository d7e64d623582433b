// The abstract base of every multi-lens template blender: the configuration all variants share
// (sizes, types, switches, the parsed lens offset and per-lens lens parameters, seam lines,
// lens availability), the parsing of the offset text and the seam lines, and a logging default
// ("not supported ...", level I) for every operation a variant may leave out.
//
// An instance is configured, then `init` builds its maps once per offset, then frames are
// blended. Calls on one instance must not overlap; operations join their own workers.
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
}

namespace vlm {
namespace stitcher_ostra {

class TemplateMapStore;

class TemplateBlenderBase {
 public:
  TemplateBlenderBase() = default;
  virtual ~TemplateBlenderBase() = default;
  TemplateBlenderBase(const TemplateBlenderBase&) = delete;
  TemplateBlenderBase& operator=(const TemplateBlenderBase&) = delete;

  // Virtual operations, in slot order.
  virtual void setOffset(const std::string& offsetText);
  virtual void setBlendAngle(float angle) { blendAngle = angle; }
  virtual void setPanoType(PANOTYPE type) { panoType = type; }
  virtual void setBitType(BITTYPE type) { bitType = type; }
  virtual void setBlenderType(BLENDERTYPE type) { blenderType = type; }
  virtual void setVR180Flag(bool flag) { mVR180Flag = flag; }
  virtual void setSpareFlag1(bool flag) { spareFlag1 = flag; }
  virtual void setSpareFlag2(bool flag) { spareFlag2 = flag; }
  virtual void setTopFixer(bool flag) { topFixerFlag = flag; }
  virtual void setColorAdjustment(bool flag) { colorAdjustFlag = flag; }
  virtual void setSpareValue(const float& value) { spareValue = value; }
  virtual void initLinePose();
  virtual void setSeamLinePosOffset(const std::vector<float>& offsets);
  virtual void setAvailableIndexVect(const std::vector<bool>& flags);
  virtual void setTransformType(TRANSFORMTYPE type) { transformType = type; }
  virtual void setOutROI(const cv::Rect& roi) { outROI = roi; }
  virtual void setInstanceIndex(int index, int count) {
    instanceIndex = index;
    instanceCount = count;
  }
  virtual void setCubeMapSize(int size) { cubeMapSize = size; }
  virtual void setMapSize(int width, int height) {
    mapWidth = width;
    mapHeight = height;
  }
  virtual void setRotation(const cv::_InputArray& rotation) = 0;
  virtual void setDngParams(const lumo::DngImageParams& params);
  virtual int rawPreprocess(const cv::Mat& in, cv::Mat& out);
  virtual void setLogoImage(const cv::_InputArray& logo);
  virtual void setTopColorAdjust(float value) { topColorAdjust = value; }
  virtual void setFisheye2SphereMap(const cv::_InputArray& map, bool perLens);
  virtual void setRefineTopFixerFlag(bool flag);
  virtual void setLogoImage(const std::vector<cv::_InputArray>& logos,
                            const std::vector<cv::_InputArray>& alphas);
  virtual void getFisheye2SphereMap(const cv::_InputOutputArray& out);
  virtual void getSphereAlpha(const cv::_InputOutputArray& out);
  virtual void getSphereAlphaIndex(const cv::_InputOutputArray& out);
  virtual void getSeamLinePos(std::vector<float>& out);
  virtual lumo::aError init(const std::string& offsetText) = 0;
  virtual void initColorAdjustment() = 0;
  virtual void setAlpha(const cv::_InputArray& alphas);
  virtual int blend(const cv::_InputArray& images, const cv::_InputOutputArray& out, int index);
  // One frame of one plane: the lens images and the output.
  virtual int blendImage(const std::vector<cv::Mat>& images, cv::Mat& out);
  virtual void setFrameMode(int mode) { frameMode = mode; }
  virtual void setTopFixerUpdateFlags(bool ceiling, bool floor) {
    updateCeilingFlag = ceiling;
    updateFloorFlag = floor;
  }
  virtual void setTopFixerImage(std::vector<cv::_InputArray> images);
  virtual void updateTopFixer(std::vector<cv::_InputArray> images);
  virtual void resetTopFixer();
  virtual int blendImage(std::vector<cv::_InputArray> inputs,
                         std::vector<cv::_InputOutputArray> outputs);
  virtual int blendFrame(std::vector<cv::_InputArray> inputs,
                         std::vector<cv::_InputOutputArray> outputs);
  // One frame of one plane: the lens images and the output.
  virtual int blendFrame(const std::vector<cv::Mat>& images, cv::Mat& out);
  virtual int renderOverlap(const cv::_InputArray& images, const cv::_OutputArray& left,
                            const cv::_OutputArray& right);
  virtual void reservedHook() {}
  // Where init takes built maps from and leaves them for later instances (variants without
  // such maps ignore it).
  void setMapStore(std::shared_ptr<TemplateMapStore> store) { mapStore = std::move(store); }
  virtual void beforeInit() {}
  virtual void afterInit() {}

  // Configuration and offset state, read by the variants and by the owners of an instance
  // (the seamless blender sets topFixerFlag itself).
  bool spareFlag1 = false;
  bool spareFlag2 = false;
  bool colorAdjustFlag = false;
  bool topFixerFlag = false;
  bool updateCeilingFlag = false;
  bool updateFloorFlag = false;
  int instanceIndex = 0;
  int instanceCount = 1;
  TRANSFORMTYPE transformType = SPHERE;
  PANOTYPE panoType = PANO;
  BLENDERTYPE blenderType = BGR_CPU;
  BITTYPE bitType = BIT8;
  vlm::Offset offset;
  std::string availableOffsetText;
  vlm::Offset fullOffset;
  std::vector<vlm::Lens::LENSTYPE> lensTypes;
  std::vector<float> circleX, circleY, circleRadius;
  std::vector<float> rollAngles, pitchAngles, yawAngles;
  std::vector<int> lensWidths, lensHeights;
  std::vector<cv::Vec<float, 3>> cameraPoints;
  int mapWidth = 800;
  int mapHeight = 400;
  int cubeMapSize = 256;
  int circleNum = 0;
  int fullCircleNum = 0;
  float blendAngle = 20.0f;
  cv::Rect outROI{0, 0, 0, 0};
  float spareValue = 2.0f;
  float poleFeatherRatio = 0.3f;
  int frameMode = 1;
  float topColorAdjust = 0.0f;
  std::vector<float> seamLinePos;
  std::vector<bool> availableIndexVect;
  bool allLensAvailable = true;
  bool mVR180Flag = false;
  std::vector<float> seamLinePosOffset;
  std::shared_ptr<TemplateMapStore> mapStore;

 protected:
  // True when every per-lens vector of the offset holds circleNum entries, so that the map
  // builders may index them.
  bool lensParamsComplete() const;
};

}  // namespace stitcher_ostra
}  // namespace vlm
