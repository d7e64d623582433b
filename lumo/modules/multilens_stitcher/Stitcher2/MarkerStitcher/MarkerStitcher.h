// One marker refinement of a lens calibration: init builds every lens's cube view map and mask
// (one thread per lens), setImages renders the lens images through them and has the marker
// matcher find correspondences between neighbouring lenses, getOffset fits the calibration to
// them with the marker optimiser.
//
//   vlm::MarkerStitcher stitcher;
//   stitcher.setFixedOption(fixCentre, fixRadius, fixRotation);
//   stitcher.init(offset);
//   stitcher.setImages(imageSets);   // the first set: one 8-bit BGR image per lens
//   stitcher.getOffset(offset);
#pragma once

#include <list>
#include <opencv2/core.hpp>
#include <vector>

#include "lens/offset.h"

namespace vlm {

class MarkerStitcher {
 public:
  void setFixedOption(bool centre, bool radius, bool rotation);
  // Rethrows the first failure of a lens thread (or a failed thread start) once all started
  // threads are joined.
  void init(const vlm::Offset& value);
  // Any failure, including an image set whose size is not the lens count, is logged as
  // "lumo: error" and leaves the match lists as they were.
  void setImages(std::vector<std::vector<cv::Mat>>& imageSets);
  bool isValid() const { return true; }
  void getOffset(vlm::Offset& out);

  static constexpr int kFaceSide = 400;
  static constexpr float kFaceWidening = 1.1f;
  static constexpr int kSampleThreads = 8;

  vlm::Offset offset;
  std::vector<cv::Mat> cubeMaps;
  std::vector<cv::Mat> cubeMasks;
  std::list<cv::Vec3f> matchPointsA;
  std::list<cv::Vec3f> matchPointsB;
  bool fixCentre = false;
  bool fixRadius = false;
  bool fixRotation = false;
};

}  // namespace vlm
