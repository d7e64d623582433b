/*
 * Holds the logo painters' shared defaults: a notice for image-with-angle calls they don't
 * override, and the sample factor for each bit type.
 */
#include "logo/logo_base.h"

#include <cstdio>

namespace vlm {

void LogoBase::setLogoImage(cv::InputArray /*image*/, float /*angle*/) {
  std::fputs("this logotype doesn't support using origin logo image\n", stdout);
}

void LogoBase::setBitType(Logo::BITTYPE type) {
  static const int kAlpha[5] = {1, 4, 16, 64, 256};
  bitType = type;
  // A negative value becomes a large unsigned one, so a single comparison guards both ends of the
  // table.
  const unsigned index = static_cast<unsigned>(type);
  if (index <= 4) bitAlpha = kAlpha[index];
}

}  // namespace vlm
