// OpenCL logo painters: the CPU painters' placement and painting with every table, logo plane
// and frame in device arrays (cv::UMat), run by kernels built through cv::ocl. Failures are
// written to standard output; nothing is returned.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "logo/logo_base.h"
#include "logo/logo_picture.h"

namespace vlm {

// The three launches; each builds its kernel from str_OCLProgram1 + str_OCLProgram2, runs it in
// 16 x 16 groups and waits.
class LogoOCLUtils {
 public:
  static void ocl_getSphereMap(cv::UMat& sphereMap);
  static void ocl_getRotMaskAndMap(cv::UMat& logoMap, cv::UMat& logoMask, const cv::UMat& rotation,
                                   const cv::UMat& sphereMap, int logoWidth, int logoHeight,
                                   float angle);
  // Paints `height` rows of `width` pixels starting `pixelOffset` pixels into a continuous plane.
  static void ocl_postLogo(cv::UMat& image, const cv::UMat& logo, const cv::UMat& alpha,
                           const cv::UMat& logoMap, const cv::UMat& logoMask, int width,
                           int height, int pixelOffset, int bitAlpha);
};

class LogoOCL : public LogoBase {
 public:
  void setRotation(cv::InputArray rotation) override;
  // One device array, or a vector of device-array planes; host matrices are left alone.
  void postLogo(cv::InputOutputArray image) override;

  void init(int width, int height, float angle);

  cv::UMat logoMask;
  cv::UMat logoMap;
  cv::UMat sphereMap;
  cv::UMat rotation;
  std::vector<cv::UMat> logoImages;
  cv::UMat logoAlpha;
  bool rotationDirty = false;
  float logoAngle = 0.f;

 protected:
  void setLogoPicture(cv::InputArray image, float angle, LogoLayout layout);

 private:
  void placeIfDirty();
  void paintPlane(cv::UMat& plane, const cv::UMat& logo, bool halves);
};

class LogoOCLBGR : public LogoOCL {
 public:
  void setLogoImage(cv::InputArray) override {}
  void setLogoImage(cv::InputArray image, float angle) override;
};

class LogoOCLNV12 : public LogoOCL {
 public:
  void setLogoImage(cv::InputArray) override {}
  void setLogoImage(cv::InputArray image, float angle) override;
};

class LogoOCLYUV420P : public LogoOCL {
 public:
  void setLogoImage(cv::InputArray) override {}
  void setLogoImage(cv::InputArray image, float angle) override;
};

}  // namespace vlm
