// The abstract base of the two-lens template blenders: the configuration every variant shares,
// the parsed lens offset with its per-lens values, the cancel flag, and a logging default
// (level I) for every operation a variant may leave out.
//
// The owner configures an instance through the setters (and a few flags directly), calls
// `init` once with the offset text, then blends frames on its own thread. Only `cancelBlend`
// may be called from another thread.
#pragma once

#include <opencv2/core.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Utils/aerror.h"
#include "lens/lens_type.h"
#include "lens/offset.h"
#include "twolens_stitcher/TemplateBlender/twolens_types.h"

namespace lumo {
struct DngImageParams;
}

namespace vlm {
namespace stitcher {

class TemplateBlenderBase {
 public:
  TemplateBlenderBase() = default;
  virtual ~TemplateBlenderBase() = default;
  TemplateBlenderBase(const TemplateBlenderBase&) = delete;
  TemplateBlenderBase& operator=(const TemplateBlenderBase&) = delete;

  // Virtual operations, in slot order.
  virtual void setOffset(const std::string& offsetText);
  virtual void setBlendAngle(float degrees) { blendAngle = degrees; }
  virtual void setBlenderType(BLENDERTYPE type) { blenderType = type; }
  virtual void setFisheyeArrangement(FISHEYEARRANGEMENT arrangement) {
    fisheyeArrangement = arrangement;
  }
  virtual void setPanoType(PANOTYPE type) { panoType = type; }
  virtual void setSeamFinderFlag(bool flag) { seamFinderFlag = flag; }
  virtual void setColorAdjustment(bool flag);
  virtual void setColorAdjustMethodType(int method) { colorAdjustMethodType = method; }
  virtual void setAuxValue(const float& value) { auxValue = value; }
  virtual void setTransformType(TRANSFORMTYPE type) { transformType = type; }
  virtual void setCubeMapSize(int size) { cubeMapSize = size; }
  virtual void setMapSize(int width, int height) {
    mapWidth = width;
    mapHeight = height;
  }
  virtual void setRotation(cv::InputArray rotation) = 0;
  virtual void setLogoImage(cv::InputArray) {}
  virtual void setDngParams(const lumo::DngImageParams&) {}
  virtual void setDroneFlag(bool flag) { droneFlag = flag; }
  virtual void setKessaMaskFlag(bool flag) { kessaMaskFlag = flag; }
  virtual int rawPreprocess(const cv::Mat&, cv::Mat&) { return 0; }
  virtual void getColorAdjustAlpha(cv::OutputArray) {}
  virtual void getLeftColorAdjustAlpha(cv::OutputArray) {}
  virtual void getRightColorAdjustAlpha(cv::OutputArray) {}
  virtual lumo::aError init(const std::string& offsetText) = 0;
  virtual void setAlpha(cv::InputArray alphas);
  virtual void setFisheye2SphereMap(cv::InputArray map);
  virtual void setFisheye2SphereMapForStillVane(cv::InputArray map);
  virtual void setCudaAsBlenderFlag(bool flag);
  virtual void setColorGainMap(cv::Mat map);
  // Moves the cancel flag to -1 for good; returns its previous value.
  virtual int cancelBlend() { return cancelState.exchange(-1); }
  virtual int blendImage(cv::InputArray images, cv::InputOutputArray out);
  virtual int blendImage(cv::InputArray left, cv::InputArray right, cv::InputOutputArray out);
  virtual void getLeftAlpha(cv::InputOutputArray out);
  virtual void getRightAlpha(cv::InputOutputArray out);
  virtual void getLeftMap(cv::InputOutputArray out);
  virtual void getRightMap(cv::InputOutputArray out);
  virtual void calcFisheyeLuminaceCompensateAlpha(cv::InputOutputArray out, int width,
                                                  int height, bool flag);
  virtual void calcFisheyeAlphav(std::vector<cv::Mat>& alphas, cv::Mat& index, int width,
                                 int height);
  virtual void calcFisheyeMaskv(std::vector<cv::Mat>& masks, int width, int height, float a,
                                float b);
  virtual void beforeInit() {}
  virtual void afterInit() {}

  // Set by the owner directly before `init`, or by `init` (dualAlphaSetFlag).
  bool seamFinderFlag = false;
  bool colorAdjustFlag = false;
  bool fisheyeMaskFlag = false;
  bool fisheyeAlphaFlag = false;
  bool standUpFlag = false;
  bool dualAlphaSetFlag = false;
  bool bulletTimeVideoFlag = false;
  bool kessaMaskFlag = false;
  int32_t coldShoeFlag = 0;

 protected:
  TRANSFORMTYPE transformType = SPHERE;
  PANOTYPE panoType = PANO;
  BLENDERTYPE blenderType = NV12_CPU;
  int32_t fisheyeArrangement = FISHEYE_SIDE_BY_SIDE;
  int32_t colorAdjustMethodType = 0;
  vlm::Offset offset;
  std::string offsetStr;
  std::vector<Lens::LENSTYPE> lensType;
  std::vector<float> fov;
  std::vector<float> circleCenterX, circleCenterY, circleRadius;
  std::vector<float> roll, pitch, yaw;
  std::vector<int32_t> imageWidth, imageHeight;
  Lens::LENSVER lensVersion = -1;
  int32_t offsetVersion = 0;
  int32_t mapWidth = 800;
  int32_t mapHeight = 400;
  int32_t cubeMapSize = 256;
  int32_t lensCount = 0;
  float blendAngle = 10.0f;
  float bottomBlendAngle = 2.0f;
  bool droneFlag = false;
  float auxValue = 5.0f;
  // 0 while blending is allowed, -1 after cancelBlend; rows read it once each.
  std::atomic<int32_t> cancelState{0};
};

}  // namespace stitcher
}  // namespace vlm
