// zelrender::FacingControlFeature: how the sphere and plane-stitching models let the footage
// camera's default facing be changed after they are built.
#pragma once

#include "Base/VelmoraCamera.h"

namespace zelrender {

class FacingControlFeature {
 public:
  virtual void UpdateDefaultFacing(VelmoraCamera::Facing facing) = 0;
  virtual VelmoraCamera::Facing GetCurrentDefaultFacing() = 0;
  virtual ~FacingControlFeature() = default;
};

}  // namespace zelrender
