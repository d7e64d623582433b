// Lens calibration for the preview driver: one image-circle search per lens (in parallel, all
// joined before findCircle returns), default circles from the image size where a search fails,
// and the refined offset text from the calibration facade.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "lens/lens_type.h"
#include "multilens_stitcher/TemplateBlender/blender_types.h"
#include "stitch/fisheye_origin.h"

namespace vlm {
class StitchManager;
namespace stitcher_ostra {
class CircleFinder;
}
}  // namespace vlm

// One lens's circle search.
class CircleFinderRunnable {
 public:
  explicit CircleFinderRunnable(int lensIndex);
  ~CircleFinderRunnable();
  CircleFinderRunnable(const CircleFinderRunnable&) = delete;
  CircleFinderRunnable& operator=(const CircleFinderRunnable&) = delete;

  vlm::stitcher_ostra::CircleFinder* finder() { return circleFinder; }
  // Waits for the search; the first result, if any, becomes (x, y, radius).
  void run();

  float x = 0;
  float y = 0;
  float radius = -1;
  vlm::stitcher_ostra::CircleFinder* circleFinder;
  int lensIndex;
};

class AutoStitcherWrapper {
 public:
  AutoStitcherWrapper(vlm::Lens::LENSVER lensVersion, int lensCount);

  void addOrigin(FisheyeImageOrigin origin);
  void clearOrigin() { origins.clear(); }
  void findCircle();
  void findDefaultCircle();
  // On a calibration error (logged) the text is left as it was.
  void getOffset(std::string& offset, vlm::PANOTYPE panoType, bool useDefault);
  void getOptimizedOffset(const std::string& offset, std::string& result, bool fixedA,
                          bool fixedB, bool fixedC, bool useDefault);

  vlm::Lens::LENSVER lensVersion;
  int lensCount;
  std::vector<cv::Vec3f> circles;  // centre x, centre y, radius in lens pixels
  std::vector<FisheyeImageOrigin> origins;

 private:
  cv::Vec3f DefaultCircle() const;
  cv::Size FirstSourceSize() const;
  std::vector<cv::Mat> BlankImages() const;
  void AddImages(vlm::StitchManager& manager, bool useDefault);
};
