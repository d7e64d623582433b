// The engine adapters of the preview back ends: IBlenderBase over the seamless (and VR180
// stereo) engine or the template engine, made by BlenderBaseFactory. Init translates the
// stitch-parameter record into the engine's setters and turns engine results and exceptions
// into stitch codes; the blends pass arrays or pixel buffers through.
#pragma once

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "multilens_stitcher/SeamlessBlender/SeamlessBlenderBase.h"
#include "multilens_stitcher/TemplateBlender/blender_types.h"
#include "platform/corevideo/cv_pixel_buffer.h"

class StitchParam;
namespace vlm {
namespace stitcher_ostra {
class TemplateMapStore;
}
}  // namespace vlm

class IBlenderBase {
 public:
  virtual int Init(StitchParam& param, vlm::PANOTYPE panoType, vlm::BLENDERTYPE blenderType,
                   vlm::SPEED speed, int mapWidth, int mapHeight) = 0;
  virtual void setRotation(const cv::_InputArray& rotation) = 0;
  virtual int BlendImage(std::vector<cv::_InputArray> inputs,
                         std::vector<cv::_InputOutputArray> outputs) = 0;
  virtual int BlendFrame(std::vector<cv::_InputArray> inputs,
                         std::vector<cv::_InputOutputArray> outputs) = 0;
  virtual int BlendImage(std::vector<CVPixelBufferRef> inputs, CVPixelBufferRef output) = 0;
  virtual int BlendFrame(std::vector<CVPixelBufferRef> inputs, CVPixelBufferRef output) = 0;
  virtual void setTopFixer(bool flag) = 0;
  virtual void setFisheye2SphereMap(const cv::_InputArray& map) = 0;
  virtual void setTopFixerImage(std::vector<cv::_InputArray> images) = 0;
  // Before Init: where an engine that builds maps takes them from and leaves them.
  virtual void setMapStore(std::shared_ptr<vlm::stitcher_ostra::TemplateMapStore> /*store*/) {}
  virtual ~IBlenderBase() = default;
};

class BlenderBaseFactory {
 public:
  // A new seamless adapter when `seamless`, else a template adapter; the caller owns it.
  static IBlenderBase* CreateBlender(bool seamless);
};

// One lens mask per eye instance: the first from the pano (or left-eye) selection, a second
// from the right-eye selection for the stereo and VR180 modes.
std::vector<std::vector<bool>> buildAvailableIndexVect(const StitchParam& param);

namespace blender_base_detail {

// setRefineTopFixerFlag: the top fixer is refined except for gyro-stabilised video.
bool RefineTopFixer(const StitchParam& param);
// The bit type the strategy resolved; raw blender types take its raw bit type.
vlm::BITTYPE StrategyBitType(const StitchParam& param, vlm::BLENDERTYPE blenderType);
// The stitch code of an exception caught around an engine call, with its log record:
// a cv::Exception gives 2000 minus its code (logged at I), anything else 1016 (logged at E).
int BlendExceptionCode(const char* function);

}  // namespace blender_base_detail
