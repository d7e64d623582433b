// A six-lens ring with parallax for the seamless blender's tests and benchmark: the lenses sit
// on a small ring, each looking out along its own radius, and see a near textured band (a
// vertical cylinder around the rig) in front of a far textured sphere. The frames are rendered
// through each lens's own table from the lens's position; the reference is the view from the
// rig centre, which no single lens has.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sb_test {

struct ParallaxRig {
  int lenses = 6;
  int frameSize = 512;       // square frames
  int lensType = 1;          // 220 degrees
  float ringRadius = 0.1f;   // lens centres, in scene units
  float bandRadius = 1.5f;   // the near band
  float bandHalfHeight = 1.2f;
  float farRadius = 200.0f;  // the far sphere
  uint64_t seed = 36;
};

// The offset text of the rig's lenses (the lens ring of template_blender_rig).
std::string parallaxOffset(const ParallaxRig& rig);

// One CV_8UC3 frame per lens, each seen from the lens's own position.
std::vector<cv::Mat> renderParallaxFrames(const ParallaxRig& rig, int fineWidth = 2400);

// The equirectangular view from the rig centre (CV_8UC3, width x height).
cv::Mat renderCentreView(const ParallaxRig& rig, int width, int height);

// The colour (BGR, 0-255) seen from the rig centre along a unit direction, for references on
// other pixel grids; the scene is built once, when this is called.
std::function<cv::Vec3f(const cv::Vec3f&)> centreView(const ParallaxRig& rig);

}  // namespace sb_test
