// A six-lens ring rendered from a textured sphere through a known calibration: the lens images,
// noise-free feature matches between lenses, and the offset text of the calibration, so that a
// calibration can be run against a truth it must recover.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "lens/calib_extrinsics.h"
#include "lens/fisheye_camera.h"

namespace auto_calib_rig {

struct Rig {
  int lensType = 40;    // 200 degrees
  int lensVersion = 7;  // ring turning positively about x
  cv::Size size{960, 960};
  std::vector<tagFisheyeIntrincParams<float>> intrinsics;
  std::vector<tagExtrincParams<float>> extrinsics;  // lens ray = R * rig ray
};

// The ideal ring (lens k turned k * 60 degrees about x) tilted by up to `tiltDegrees` per lens,
// circles a few pixels off the image centre; all draws from `seed`.
Rig MakeTruthRig(uint32_t seed, double tiltDegrees = 0.5, cv::Size size = cv::Size(960, 960));
// The rig with every centre moved by up to `centrePixels` and every rotation turned by up to
// `rotationDegrees` about a random axis.
Rig Perturb(const Rig& rig, uint32_t seed, double centrePixels, double rotationDegrees);

// Six 8-bit BGR lens images of the same textured sphere (the texture drawn from `seed`).
std::vector<cv::Mat> RenderLensImages(const Rig& rig, uint32_t seed);

// `perPair` exact correspondences for every lens pair at ring distance 1 or 2, as the overlap
// matching hands them to the bundle adjustment.
void MakeCorrespondences(const Rig& rig, int perPair, uint32_t seed,
                         std::vector<std::vector<cv::Point2f>>& points,
                         std::vector<std::vector<cv::DMatch>>& matches);

// The legacy six-lens offset text of the rig.
std::string OffsetText(const Rig& rig);

cv::Matx33f Rotation(const tagExtrincParams<float>& record);
// The largest angle (degrees) between lens k's rotation relative to lens 0 in `estimate` and in
// `truth`, over k = 1..5.
double RelativeRotationError(const std::vector<tagExtrincParams<float>>& estimate,
                             const std::vector<tagExtrincParams<float>>& truth);

}  // namespace auto_calib_rig
