// The offset refinement of lens version 10 cameras: holds the calibration being refined and runs
// the marker refinement over one image per lens (refineMethod 0, the only one selected; 1 is
// the direct refinement, 2 the marker refinement with the direct one as fall-back). Writes
// "markerStitcher time:" / "directStitcher time:" and "offset:" lines on standard output.
//
//   vlm::StitcherManager manager;
//   manager.initParams(offsetText);
//   manager.setFixedOption(true, false, true);
//   manager.setImage(lensImages);   // the whole refinement
//   manager.getOffset(text);
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "lens/lens_type.h"
#include "lens/offset.h"

namespace vlm {

class StitcherManager {
 public:
  // A text the offset reader refuses leaves the offset as it was.
  void initParams(std::string text);
  void initParams(std::vector<float> centerX, std::vector<float> centerY,
                  std::vector<float> radius, std::vector<int> widths, std::vector<int> heights,
                  std::vector<vlm::Lens::LENSTYPE> lensTypes, vlm::Lens::LENSVER version);
  void setFixedOption(bool centre, bool radius, bool rotation);
  // Nothing with fewer than three lenses. Exceptions of the stitchers pass through, leaving the
  // offset unchanged.
  void setImage(std::vector<cv::Mat>& images);
  // Always 0; `out` keeps its text when the offset cannot be written.
  int getOffset(std::string& out);

  vlm::Offset offset;
  int refineMethod = 0;
  bool fixCentre = false;
  bool fixRadius = false;
  bool fixRotation = false;
};

}  // namespace vlm
