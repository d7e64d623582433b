// CPU logo painters over cv::Mat frames. Placement fills 400 x 200 whole-sphere tables when the
// logo, its angle or the rotation changes; painting looks every pixel's direction up in them.
// Each table build and each painted plane runs on six std::thread bands.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "logo/logo_base.h"
#include "logo/logo_picture.h"

namespace vlm {

class LogoCPU : public LogoBase {
 public:
  void setRotation(cv::InputArray rotation) override;
  // One matrix, or a vector of planes each painted with the logo plane of its index.
  void postLogo(cv::InputOutputArray image) override;

  void init(int width, int height, float angle);
  void getSphereMap(cv::Mat& map);
  void getRotMaskAndMap(const cv::Mat& rotation, int width, int height, float angle);
  // One plane (or half plane). Planes under two rows, with another channel count than the logo
  // plane, or of a type other than 8- or 16-bit with 1 to 3 channels are left alone.
  void postLogo(cv::Mat& plane, const cv::Mat& logo, const cv::Mat& alpha);

  cv::Mat logoMask;   // 8U, 255 where the logo covers the cell
  cv::Mat logoMap;    // 32FC2, logo (u, v) near the logo; (-2, -2) where never computed
  cv::Mat sphereMap;  // 32FC4, unit direction of each cell
  cv::Mat rotation;   // 3 x 3 float, row-major
  std::vector<cv::Mat> logoImages;
  cv::Mat logoAlpha;
  bool rotationDirty = false;
  float logoAngle = 0.f;

 protected:
  void setLogoPicture(cv::InputArray image, float angle, LogoLayout layout);

 private:
  void placeIfDirty();
};

class LogoCPUBGR : public LogoCPU {
 public:
  void setLogoImage(cv::InputArray) override {}
  void setLogoImage(cv::InputArray image, float angle) override;
};

class LogoCPUNV12 : public LogoCPU {
 public:
  void setLogoImage(cv::InputArray) override {}
  void setLogoImage(cv::InputArray image, float angle) override;
};

class LogoCPUYUV420P : public LogoCPU {
 public:
  void setLogoImage(cv::InputArray) override {}
  void setLogoImage(cv::InputArray image, float angle) override;
};

// The rotation placement uses: nine single-channel elements as a 3 x 3 float matrix; anything
// else counts as empty and gives the identity.
cv::Mat placementRotation(const cv::Mat& rotation);

}  // namespace vlm
