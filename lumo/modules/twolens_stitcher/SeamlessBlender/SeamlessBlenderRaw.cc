/*
 * Develops one raw frame, measures the belt flow on an 8-bit grey copy of it and blends the
 * developed colour image into the caller's panorama. The flow step warps fisheye2SphereMap in
 * place before the blend runs, so the two must keep that order. Missing parameters, a failed step
 * or a cv::Exception ends the call with -1.
 */
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderRaw.h"

#include <memory>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "isp/curve.h"
#include "isp/white_balance.h"
#include "logging/llog.h"
#include "twolens_stitcher/TemplateBlender/TemplateBlenderRaw.h"

#define SBR_LOG(lvl, fn) \
  ::vlm::LLogMessage("SeamlessBlenderRaw", fn, __LINE__, ::vlm::LOG_LEVEL_##lvl).stream()

namespace vlm {
namespace stitcher {

SeamlessBlenderRaw::~SeamlessBlenderRaw() { dngParams.reset(); }

void SeamlessBlenderRaw::setDngParams(const lumo::DngImageParams& params) {
  dngParams = std::make_shared<lumo::DngImageParams>(params);
}

void SeamlessBlenderRaw::beforeInit() { templateBlender = std::make_shared<TemplateBlenderRaw>(); }

int SeamlessBlenderRaw::blendImage(cv::InputArray rawIn, cv::InputOutputArray out,
                                   bool videoMode) {
  if (!dngParams) {
    SBR_LOG(E, "blendImage") << "lumo: no DNG parameters set";
    return -1;
  }
  if (!templateBlender) return -1;
  try {
    const cv::Mat raw = rawIn.getMat();
    // Handed over again on each call, so parameters set between two frames take effect at the next
    // blend.
    templateBlender->setDngParams(*dngParams);
    cv::Mat developed;
    if (templateBlender->rawPreprocess(raw, developed) < 0) {
      SBR_LOG(E, "blendImage") << "lumo: failed to preprocess raw";
      return -1;
    }
    cv::Mat grey16;
    cv::cvtColor(developed, grey16, cv::COLOR_BGR2GRAY);
    lumo::LUT<unsigned char> lut;
    lumo::isp::MakeGammaCurveSRGB(static_cast<int>(dngParams->whiteLevel), lut, false);
    cv::Mat grey8;
    lumo::isp::UseCurve<unsigned char>(grey16, grey8, CV_8UC1, lut);
    if (getOpFisheye2SphereMap(grey8, fisheye2SphereMap, videoMode ? 1 : 0).code != 0) return -1;
    // The panorama is not allocated here. By now the map has already been warped for this frame,
    // even when the output is refused.
    if (!out.isMat() || out.type() != CV_16UC3 || out.empty() || out.getMat().data == nullptr) {
      SBR_LOG(E, "blendImage") << "lumo: output is empty, init output image first. ";
      return -1;
    }
    // Edge compensation comes after the flow, which was therefore measured on the uncompensated
    // image.
    std::vector<cv::Mat> fisheyes{developed};
    templateBlender->compensateFisheyeEdgeIntensity(fisheyes);
    templateBlender->blend(fisheyes[0], out, 0);
  } catch (const cv::Exception& e) {
    SBR_LOG(E, "blendImage") << "lumo: " << e.what();
    return -1;
  }
  return 0;
}

}  // namespace stitcher
}  // namespace vlm
