// The logo overlay: paints a logo picture, in place, onto equirectangular panoramas around the
// direction that a rotation carries to the nadir. The facade picks one painter by LogoType and
// forwards every call to it; nothing is reported to the caller.
//
//   vlm::Logo logo(vlm::Logo::LOGO_CPU_BGR);
//   logo.setRotation(rotation);        // 3 x 3 float; empty means the identity
//   logo.setLogoImage(picture, 30.f);  // angle from the logo's centre to its corners
//   logo.postLogo(frame);              // as often as wanted
#pragma once

#include <opencv2/core.hpp>

#include <memory>

namespace vlm {

class LogoBase;

class Logo {
 public:
  // Painter by frame layout and device; any other value selects the CPU BGR painter.
  enum LogoType : int {
    LOGO_CPU_BGR = 0,
    LOGO_CPU_YUV420P = 1,
    LOGO_CPU_NV12 = 2,
    LOGO_OCL_BGR = 6,
    LOGO_OCL_YUV420P = 7,
    LOGO_OCL_NV12 = 8,
  };
  // Projection of the painted image; only the equirectangular panorama is known.
  enum TRANSFORMTYPE : int { TRANSFORM_EQUIRECT = 0 };
  // 0: one panorama fills the image; 1: two stacked, each half painted by itself.
  enum PANOTYPE : int { PANO_SINGLE = 0, PANO_STACKED = 1 };
  // Sample depth of 16-bit images: the factor that brings an 8-bit logo sample to their range.
  enum BITTYPE : int { BIT_8 = 0, BIT_10 = 1, BIT_12 = 2, BIT_14 = 3, BIT_16 = 4 };

  explicit Logo(LogoType logoType);
  ~Logo();
  Logo(const Logo&) = delete;
  Logo& operator=(const Logo&) = delete;

  void setTransformType(TRANSFORMTYPE transformType);
  void setPanoType(PANOTYPE panoType);
  void setBitType(BITTYPE bitType);
  void setLogoImage(cv::InputArray image, float angle);
  void setRotation(cv::InputArray rotation);
  void postLogo(cv::InputOutputArray image);

  LogoType logoType;
  std::shared_ptr<LogoBase> painter;
};

}  // namespace vlm
