// A synthetic two-lens camera for the colour tests: two equidistant fisheyes, lens 0 looking
// along +x and lens 1 along -x, each seeing `fovDegrees`, so that the panorama's x = 0 ring is
// seen by both; the blend alphas ramp across a 10 degree band around that ring.
#pragma once

#include <opencv2/core.hpp>

#include <functional>
#include <string>
#include <vector>

namespace two_lens_rig {

struct Rig {
  int width = 0, height = 0;  // panorama
  int lensSize = 0;           // square lens images
  float radius = 0;           // image circle, centred
  float fovDegrees = 0;
  cv::Mat sphere;                // CV_32FC3, height x width
  std::vector<cv::Mat> alphas;   // two CV_32FC1
  std::vector<cv::Mat> maps;     // two CV_32FC2, normalised lens positions
  std::string offsetText;        // two-lens form, lens type `lensType`

  // Lens pixel (column, row) of direction d in lens i; false outside its field of view.
  bool project(int lens, const cv::Vec3f& d, cv::Vec2f& pixel) const;
  // Direction seen at lens pixel (column, row) of lens i.
  cv::Vec3f direction(int lens, float column, float row) const;
};

// The equirectangular sphere map the rotation maps invert exactly: row 0 is +z, column c has
// longitude 2 pi c / width.
cv::Mat sphereMap(int width, int height);

Rig makeRig(int width, int height, int lensSize, float fovDegrees, int lensType);

// Lens image of lens i (CV_8UC3) with colour scene(direction) times gain, clamped to 8 bits;
// black outside the image circle.
cv::Mat renderLens(const Rig& rig, int lens,
                   const std::function<cv::Vec3f(const cv::Vec3f&)>& scene, float gain);

}  // namespace two_lens_rig
