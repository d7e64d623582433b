// A six-lens ring rig built with the lens tables of the geometry toolbox, and frames of a
// textured ceiling and floor rendered from each lens's own position, for the zenith and nadir
// fixer's tests and benchmark.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <vector>

#include "multilens_stitcher/TopBtmFixer/TopBtmFixer.h"

namespace vlm {

// Replaces the fixer's seam losses by a script: kind 0 the top cap over all lenses, 1 the
// bottom cap, 2 the top cap around one lens; the script gets the candidate just applied.
class TopBtmFixerTestPeer {
 public:
  static void scriptLoss(TopBtmFixer& fixer,
                         std::function<float(int kind, int lens, float candidate)> script) {
    fixer.lossScript_ = [script](TopBtmFixer::LossKind kind, int lens, float candidate) {
      return script(static_cast<int>(kind), lens, candidate);
    };
  }
  // One ceiling candidate of the search: the polar bands and the top cap view maps rebuilt.
  static void applyCeiling(TopBtmFixer& fixer, float ceiling) {
    fixer.applyCeiling(ceiling, 10000);
  }
};

}  // namespace vlm

namespace tbf_test {

struct Rig {
  int lensCount = 0;
  int sphereWidth = 0, sphereHeight = 0;
  int frameSize = 0;       // square fisheye frames
  float ringRadius = 0;    // camera points lie on a horizontal ring of this radius
  int lensType = 1;
  cv::Mat sphere;          // CV_32FC3 directions of the sphere pixels
  cv::Mat stacked;         // the owner's map: one CV_32FC2 block per lens
  std::vector<cv::Mat> maps;  // headers on the blocks of `stacked`
  std::vector<cv::Mat> rotations;
  std::vector<cv::Vec3f> points;
  std::vector<float> seams;   // wedge centres of the seams between lens k and k + 1
  std::vector<cv::Rect> rois;

  // Longitude (radians, the sphere map's convention) of lens k's optical axis.
  double axisAzimuth(int k) const;
};

// Lenses looking out horizontally, evenly spaced, at azimuths 360 k / lensCount.
Rig makeRig(int lensCount, int frameSize, float ringRadius, int sphereWidth = 800,
            int sphereHeight = 400);

// The owner's configuration steps, in their order.
void configure(vlm::TopBtmFixer& fixer, Rig& rig, int panoType = 0);

// 8-bit grey (channels 1) or BGR (channels 3) frames of a ceiling `ceiling` above and a floor
// `floor` below the rig centre, each lens seeing the scene from its camera point. Only the
// polar bands (50 degrees around each pole) are drawn; the rest of each frame stays black.
// The scene is splatted through a fine table of about `entriesPerPixel` entries per frame
// pixel along each axis.
std::vector<cv::Mat> renderScene(const Rig& rig, float ceiling, float floor, int channels,
                                 uint32_t seed, int entriesPerPixel = 3);

}  // namespace tbf_test
