// The dynamic-vertex dual-lens sphere and plane.
#pragma once

#include <string>

#include "RenderObject/Fisheye/DualFisheyeObjectBase.h"

namespace zelrender {

class DynamicVertexDoubleFisheyeRenderObject : public DualFisheyeObjectBase {
 public:
  DynamicVertexDoubleFisheyeRenderObject(const FisheyeObjectSetup& setup, const std::string& name)
      : DualFisheyeObjectBase(setup, name) {}
  void SetFrustumCullingEnable(bool enable) { frustumCullingEnabled_ = enable; }
  bool IsFrustumCullingEnabled() const { return frustumCullingEnabled_; }

 private:
  bool frustumCullingEnabled_ = true;
};

class DynamicVertexDoubleFisheyeStitchObject : public DualFisheyeObjectBase {
 public:
  DynamicVertexDoubleFisheyeStitchObject(const FisheyeObjectSetup& setup, const std::string& name)
      : DualFisheyeObjectBase(setup, name) {}
};

}  // namespace zelrender
