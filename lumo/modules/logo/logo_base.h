// What every logo painter shares: the settings, the bit-depth table and the virtual operations.
#pragma once

#include <opencv2/core.hpp>

#include "logo/logo.h"

namespace vlm {

class LogoBase {
 public:
  virtual ~LogoBase() = default;
  virtual void setLogoImage(cv::InputArray image) = 0;
  // Painters override this; the base only says it cannot.
  virtual void setLogoImage(cv::InputArray image, float angle);
  virtual void setRotation(cv::InputArray rotation) = 0;
  virtual void postLogo(cv::InputOutputArray image) = 0;

  // Stores the type; bitAlpha follows the table for 0..4 and stays otherwise.
  void setBitType(Logo::BITTYPE type);

  Logo::TRANSFORMTYPE transformType = Logo::TRANSFORM_EQUIRECT;
  Logo::PANOTYPE panoType = Logo::PANO_SINGLE;
  Logo::BITTYPE bitType = Logo::BIT_8;
  // Size (columns x rows) of the whole-sphere tables.
  const int logoMapWidth = 400;
  const int logoMapHeight = 200;
  int bitAlpha = 1;
};

}  // namespace vlm
