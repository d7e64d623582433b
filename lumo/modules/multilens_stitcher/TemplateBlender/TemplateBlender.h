// Entry point of the multi-lens template blender. For a back end and pixel format
// (BLENDERTYPE) and an output layout (PANOTYPE) it creates one blender instance, or two for the
// stereo and four-lens VR180 layouts (one per eye, each writing its half of every output plane),
// and forwards every setting, the initialisation and the blending to them in index order on the
// caller's thread. Calls on one facade must not overlap.
#pragma once

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

#include "multilens_stitcher/TemplateBlender/TemplateBlenderBase.h"

namespace vlm {
namespace stitcher_ostra {

class TemplateBlender {
 public:
  TemplateBlender(BLENDERTYPE blenderType, PANOTYPE panoType);
  ~TemplateBlender();
  TemplateBlender(const TemplateBlender&) = delete;
  TemplateBlender& operator=(const TemplateBlender&) = delete;

  void setBitType(BITTYPE type);
  // False when there is no instance (the back end was refused) or an instance failed.
  bool init(const std::string& offsetText);
  void setRotation(const cv::_InputArray& rotation);
  // Instance i receives entry i.
  void setAvailableIndexVect(const std::vector<std::vector<bool>>& flags);
  void setBlendAngle(float angle);
  void setColorAdjustment(bool flag);
  // The raw development parameters; before init when colour equalisation is on.
  void setDngParams(const lumo::DngImageParams& params);
  void setFisheye2SphereMap(const cv::_InputArray& map, bool perLens);
  void setMapSize(int width, int height);
  void setTopFixer(bool flag);
  void setRefineTopFixerFlag(bool flag);
  void setTopFixerImage(std::vector<cv::_InputArray> images);
  // Before init: every instance takes its maps from `store` when it holds them for the same
  // configuration, and leaves the ones it builds there.
  void setMapStore(const std::shared_ptr<TemplateMapStore>& store);
  // False when there is no instance or an instance failed.
  bool blendImage(std::vector<cv::_InputArray> inputs,
                  std::vector<cv::_InputOutputArray> outputs);

  // Probes OpenCL for GPU devices and logs a report of each.
  static bool isOpenclAvailable();

  const std::vector<std::shared_ptr<TemplateBlenderBase>>& getInstances() const {
    return instances;
  }
  int getInstanceCount() const { return instanceCount; }

 private:
  std::vector<std::shared_ptr<TemplateBlenderBase>> instances;
  PANOTYPE panoType;
  BLENDERTYPE blenderType;
  int instanceCount;
};

}  // namespace stitcher_ostra
}  // namespace vlm
