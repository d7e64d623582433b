// The one entry to the optical-flow seamless blender: picks the blender class of a back end and
// frame format, builds one instance (two for the two-eye and two-view layouts), forwards every
// setting to the instances and runs them one after the other on the calling thread.
#pragma once

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

#include "Utils/aerror.h"
#include "multilens_stitcher/SeamlessBlender/SeamlessBlenderBase.h"
#include "platform/corevideo/cv_pixel_buffer.h"

namespace lumo {
struct DngImageParams;
}

namespace vlm {
namespace stitcher_ostra {

class SeamlessBlender {
 public:
  SeamlessBlender(BLENDERTYPE blenderType, PANOTYPE panoType);
  ~SeamlessBlender();
  SeamlessBlender(const SeamlessBlender&) = delete;
  SeamlessBlender& operator=(const SeamlessBlender&) = delete;

  void setSpeed(SPEED speed);
  void setMapSize(int width, int height);
  void setTopFixer(bool flag);
  void setRefineTopFixerFlag(bool flag);
  void setBlendAngle(float angle);
  void setOpticalFlowBlendAngle(float angle);
  void setColorAdjustment(bool flag);
  // Entry i goes to instance i; instances without an entry keep their flags.
  void setAvailableIndexVect(const std::vector<std::vector<bool>>& flags);
  void setFisheye2SphereMap(const cv::_InputArray& map, bool perLens);
  void setBitType(BITTYPE type);
  void setDngParams(const lumo::DngImageParams& params);
  void setRotation(const cv::_InputArray& rotation);
  void setOptflowType(OPTFLOWTYPE type);
  void setTopFixerImage(std::vector<cv::_InputArray> images);
  lumo::aError init(const std::string& offsetText);
  int blendImage(std::vector<cv::_InputArray> images, std::vector<cv::_InputOutputArray> outputs);
  // A cv::Exception of one instance is rethrown after every instance has run.
  int blendFrame(std::vector<cv::_InputArray> images, std::vector<cv::_InputOutputArray> outputs);

  // The Metal back end (BLENDERTYPE 21) only: the output size, given to instance 0 before
  // init, and the blends of NV12 pixel buffers (PANOTYPE 0), one input per lens.
  lumo::aError SetOutputSize(int width, int height);
  lumo::aError blendImage(std::vector<CVPixelBufferRef> inputs, CVPixelBufferRef output);
  lumo::aError blendFrame(std::vector<CVPixelBufferRef> inputs, CVPixelBufferRef output);

  std::vector<std::shared_ptr<SeamlessBlenderBase>> mBlenders;
  PANOTYPE mPanoType;
  BLENDERTYPE mBlenderType;
  int mInstanceNum;
};

}  // namespace stitcher_ostra
}  // namespace vlm
