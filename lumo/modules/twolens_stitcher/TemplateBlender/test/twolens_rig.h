// A two-lens camera made by the tests: the offset text of a side-by-side frame, fisheyes
// rendered from a smooth scene through the offset's own lens model (independently of the
// blender), the scene's reference panorama, and a peer that reaches the blender's members.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "twolens_stitcher/TemplateBlender/TemplateBlenderImpl.h"

namespace twolens_rig {

struct Camera {
  int lensType = 14;
  int lensVersion = 1;
  int lensSize = 480;        // each lens's square half of the frame
  float radiusScale = 0.48f; // image circle radius / lensSize
  std::array<float, 2> yaw{{0, 0}}, pitch{{0, 0}}, roll{{0, 0}};
  int frameWidth() const { return 2 * lensSize; }
  int frameHeight() const { return lensSize; }
  float radius() const { return radiusScale * lensSize; }
};

std::string offsetText(const Camera& cam);

// The direction of panorama pixel (row, column) of a W x H grid (row 0 the +z pole, column 0
// along +x, longitude decreasing with the column).
cv::Vec3d panoDirection(int row, int column, int W, int H);

// Smooth colours over the sphere, within 0 .. 255.
cv::Vec3d scene(const cv::Vec3d& direction);

// Grey value noise with features about 1.5 degrees across, within 40 .. 215: texture a block
// matcher can lock on to everywhere, unlike the smooth scene.
cv::Vec3d texturedScene(const cv::Vec3d& direction);

// The side-by-side CV_8UC3 frame of `cam` showing the scene (lens 0 turned half a turn, as
// for the equirectangular layout); black beyond the image circles.
cv::Mat renderFrame(const Camera& cam);
cv::Mat renderFrame(const Camera& cam, const std::function<cv::Vec3d(const cv::Vec3d&)>& view);

// scene() at every pixel of a W x H panorama, rounded to 8 bits.
cv::Mat referencePanorama(int W, int H);

double psnr(const cv::Mat& a, const cv::Mat& b, int rowBegin, int rowEnd);

}  // namespace twolens_rig

namespace vlm {
namespace stitcher {

// Reaches the members a test sets up or reads back.
class TemplateBlenderTestPeer {
 public:
  explicit TemplateBlenderTestPeer(TemplateBlenderImpl& b) : b_(b) {}
  BlendKernel chooseKernel(int plane = 0) {
    cv::Mat gain;
    return b_.chooseKernel(plane, gain);
  }
  cv::Mat& sphereAlpha() { return b_.sphereAlpha; }
  cv::Mat& alphaIndexMap() { return b_.alphaIndexMap; }
  cv::Mat& fisheyeAlphaIndexMap() { return b_.fisheyeAlphaIndexMap; }
  cv::Mat& colorAdjustAlpha() { return b_.colorAdjustAlpha; }
  cv::Mat& panoLeftRightWeight() { return b_.panoLeftRightWeight; }
  cv::Mat& sphere2FisheyeMap() { return b_.sphere2FisheyeMap; }
  std::vector<cv::Mat>& fisheyeMasks() { return b_.fisheyeMasks; }
  std::vector<cv::Mat>& fisheyeAlphas() { return b_.fisheyeAlphas; }
  std::vector<cv::Mat>& logoImages() { return b_.logoImages; }
  std::vector<cv::Mat>& logoAlphas() { return b_.logoAlphas; }
  std::vector<cv::Mat>& sphereAlphas() { return b_.sphereAlphas; }
  std::vector<cv::Mat>& alphaIndexMaps() { return b_.alphaIndexMaps; }
  cv::Mat& leftAlpha() { return b_.leftAlpha; }
  cv::Mat& rightAlpha() { return b_.rightAlpha; }
  cv::Mat& rotation() { return b_.rotation; }
  float bottomBlendAngle() const { return b_.bottomBlendAngle; }
  float smallestBlendAngle() const { return b_.smallestBlendAngle; }
  int alphaIndex() const { return b_.alphaIndex; }
  std::shared_ptr<vlm::ColorAdjustment>& colorAdjustment() { return b_.colorAdjustment; }
  std::vector<cv::Rect>& mapROI() { return b_.mapROI; }
  std::vector<vlm::Lens::LENSTYPE>& lensType() { return b_.lensType; }
  std::vector<float>& fov() { return b_.fov; }
  std::vector<int32_t>& imageWidth() { return b_.imageWidth; }
  bool& vectorKernels() { return b_.vectorKernels_; }

 private:
  TemplateBlenderImpl& b_;
};

}  // namespace stitcher
}  // namespace vlm
