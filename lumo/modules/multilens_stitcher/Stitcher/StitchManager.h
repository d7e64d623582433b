// The previewer's one calibration entry: lens version 10 goes to the offset refinement driver
// (vlm::StitcherManager, the marker refinement), every other lens version to the automatic
// calibrator of the six-lens ring (MultiCamAutoCalib). getOffset puts the per-lens translations
// of the offset given to initParams back into the result.
//
//   vlm::StitchManager manager;
//   manager.initParams(offsetText, widths, heights);
//   manager.setFixedOption(true, false, true);
//   manager.addImage(lensImages);   // the whole calibration runs here
//   std::string text;
//   manager.getOffset(text, vlm::OFFSETTYPE(0));
//
// Nothing is caught here: the automatic calibrator's cv::Exception (-28 list lengths, -212 lens
// count of an offset text, -10 incompatible size, -5 nothing left to refine) passes through
// initParams, addImage and getOffset, and so does a failed thread start of the refinement. The
// caller must catch them.
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "lens/lens_type.h"
#include "multilens_stitcher/AutoCalib/MultiCamAutoCalib.h"
#include "multilens_stitcher/AutoCalib/offset_type.h"
#include "multilens_stitcher/Stitcher/StitcherManager.h"
#include "multilens_stitcher/Stitcher/platform_type.h"
#include "multilens_stitcher/TemplateBlender/blender_types.h"

namespace vlm {

class StitchManager {
 public:
  StitchManager() = default;
  StitchManager(const StitchManager&) = delete;
  StitchManager& operator=(const StitchManager&) = delete;

  // Lens version 8 mirrors the centre y of lenses 1, 3 and 5 in the caller's list (those of
  // them that are present). Other versions than 10 need six lenses, or nothing is set up.
  void initParams(std::vector<float>& centerX, std::vector<float>& centerY,
                  std::vector<float>& radius, std::vector<int>& widths, std::vector<int>& heights,
                  std::vector<vlm::Lens::LENSTYPE>& lensTypes, vlm::Lens::LENSVER version,
                  vlm::PANOTYPE panoType, vlm::PLATFORM platform);
  // Circles scaled by widths[k] / stored width of lens k. A width list shorter than the lens
  // count, or a stored width of 0, leaves the back end an empty text.
  void initParams(const std::string& offset, std::vector<int>& widths,
                  std::vector<int>& heights);
  void setFixedOption(bool fixCentre, bool fixRadius, bool fixRotation);
  // Lens version 8 hands the back end flipped copies of images 1, 3 and 5; the caller's images
  // are left as they are.
  void addImage(std::vector<cv::Mat>& images);
  // The back end's result (0 without a back end, `text` then unchanged); the type is ignored.
  int getOffset(std::string& text, vlm::OFFSETTYPE type);

  std::string inputOffset;
  vlm::Lens::LENSVER lensVersion = -1;
  std::shared_ptr<IAutoCalib> autoCalib;
  std::shared_ptr<vlm::StitcherManager> stitcherManager;
};

}  // namespace vlm
