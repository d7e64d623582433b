#include "stitch/template_blender_base.h"

#include "logging/llog.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlender.h"
#include "stitch/stitch_param.h"

using vlm::stitcher_ostra::TemplateBlender;
using namespace blender_base_detail;

namespace {

// Both blends run the engine's one blend: 1 done, 0 refused, -1 before Init.
int BlendOnce(TemplateBlender* engine, const std::vector<cv::_InputArray>& inputs,
              const std::vector<cv::_InputOutputArray>& outputs, const char* function) {
  LLOG(I) << "blend start";
  if (!engine) return -1;
  try {
    return engine->blendImage(inputs, outputs) ? 1 : 0;
  } catch (...) {
    return BlendExceptionCode(function);
  }
}

}  // namespace

int TemplateBlenderBase::Init(StitchParam& param, vlm::PANOTYPE panoType,
                              vlm::BLENDERTYPE blenderType, vlm::SPEED /*speed*/, int mapWidth,
                              int mapHeight) {
  // A malformed offset or an odd image size raises cv::Exception inside the engine; it must not
  // end the stitch thread.
  try {
    templateBlender = std::make_shared<TemplateBlender>(blenderType, panoType);
    TemplateBlender& engine = *templateBlender;
    if (mapWidth != 0 && mapHeight != 0) engine.setMapSize(mapWidth, mapHeight);
    engine.setRefineTopFixerFlag(RefineTopFixer(param));
    engine.setTopFixer(param.blend.useTopFixer);
    engine.setAvailableIndexVect(buildAvailableIndexVect(param));
    engine.setBitType(StrategyBitType(param, blenderType));
    engine.setBlendAngle(param.blend.templateBlendAngle);
    engine.setColorAdjustment(param.blend.enableColorAdjustment);
    if (mapStore) engine.setMapStore(mapStore);
    // Raw input develops with them, and colour equalisation reads them at init.
    if (param.blend.hasDngParams) engine.setDngParams(param.blend.dngParams);
    return engine.init(param.blend.panoOffset) ? 0 : 1012;
  } catch (const cv::Exception& e) {
    vlm::WriteCStringOrNull(LLOG(I) << "init template blender; code:" << e.code << ";message:",
                            e.what());
    return 2000 - e.code;
  }
}

// Before Init there is no engine: the operations do nothing, the blends answer -1.
void TemplateBlenderBase::setRotation(const cv::_InputArray& rotation) {
  if (templateBlender) templateBlender->setRotation(rotation);
}

int TemplateBlenderBase::BlendImage(std::vector<cv::_InputArray> inputs,
                                    std::vector<cv::_InputOutputArray> outputs) {
  return BlendOnce(templateBlender.get(), inputs, outputs, "BlendImage");
}

// The template engine has no frame variant.
int TemplateBlenderBase::BlendFrame(std::vector<cv::_InputArray> inputs,
                                    std::vector<cv::_InputOutputArray> outputs) {
  return BlendOnce(templateBlender.get(), inputs, outputs, "BlendFrame");
}

int TemplateBlenderBase::BlendImage(std::vector<CVPixelBufferRef>, CVPixelBufferRef) {
  return -1;
}

int TemplateBlenderBase::BlendFrame(std::vector<CVPixelBufferRef>, CVPixelBufferRef) {
  return -1;
}

void TemplateBlenderBase::setTopFixer(bool flag) {
  if (templateBlender) templateBlender->setTopFixer(flag);
}

void TemplateBlenderBase::setFisheye2SphereMap(const cv::_InputArray& map) {
  if (templateBlender) templateBlender->setFisheye2SphereMap(map, true);
}

void TemplateBlenderBase::setTopFixerImage(std::vector<cv::_InputArray> images) {
  if (templateBlender) templateBlender->setTopFixerImage(images);
}

void TemplateBlenderBase::setMapStore(
    std::shared_ptr<vlm::stitcher_ostra::TemplateMapStore> store) {
  mapStore = std::move(store);
}
