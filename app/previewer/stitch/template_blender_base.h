// Adapter over the template (calibration-map) blender facade.
#pragma once

#include <memory>

#include "stitch/blender_base.h"

namespace vlm {
namespace stitcher_ostra {
class TemplateBlender;
}
}  // namespace vlm

class TemplateBlenderBase : public IBlenderBase {
 public:
  // Returns 0 on success, 1012 when the engine's init refuses the offset, and 2000 minus the code
  // of a cv::Exception, so -215 gives 2215. The speed is ignored.
  int Init(StitchParam& param, vlm::PANOTYPE panoType, vlm::BLENDERTYPE blenderType,
           vlm::SPEED speed, int mapWidth, int mapHeight) override;
  void setRotation(const cv::_InputArray& rotation) override;
  int BlendImage(std::vector<cv::_InputArray> inputs,
                 std::vector<cv::_InputOutputArray> outputs) override;
  int BlendFrame(std::vector<cv::_InputArray> inputs,
                 std::vector<cv::_InputOutputArray> outputs) override;
  // The template engine has no pixel-buffer blends: -1.
  int BlendImage(std::vector<CVPixelBufferRef> inputs, CVPixelBufferRef output) override;
  int BlendFrame(std::vector<CVPixelBufferRef> inputs, CVPixelBufferRef output) override;
  void setTopFixer(bool flag) override;
  void setFisheye2SphereMap(const cv::_InputArray& map) override;
  void setTopFixerImage(std::vector<cv::_InputArray> images) override;
  void setMapStore(std::shared_ptr<vlm::stitcher_ostra::TemplateMapStore> store) override;

  // Null until Init constructs the engine, and replaced by a later Init. A refusal with 1012
  // leaves it set, so non-null does not prove success.
  std::shared_ptr<vlm::stitcher_ostra::TemplateBlender> templateBlender;
  // Handed over inside Init only, so a store set afterwards waits for the next Init.
  std::shared_ptr<vlm::stitcher_ostra::TemplateMapStore> mapStore;
};
