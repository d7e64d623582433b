// The dual-lens fisheye objects CreateObject makes: the dynamic-stitch sphere and plane, which
// ask the render model for a dynamic stitcher, and the dynamic-vertex sphere and plane. They
// carry their creation options; their drawing is still to come, so they draw nothing yet.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "RenderObject/Fisheye/FisheyeRenderObject.h"

namespace zelrender {

// Shared by the four: no programs yet, so nothing is drawn.
class DualFisheyeObjectBase : public FisheyeRenderObject {
 public:
  using FisheyeRenderObject::FisheyeRenderObject;
  int RequiredTextureCount() override;
  void UpdateParams(Oryol::Camera*, bool) override {}
  void Draw() override {}
  std::map<std::string, Oryol::ShaderSetup> GetShaderSetups() override { return {}; }
  void ApplyTexParam(MediaTexture*) override {}
};

class DynamicStatichDoubleFisheyeRenderObject : public DualFisheyeObjectBase {
 public:
  DynamicStatichDoubleFisheyeRenderObject(const FisheyeObjectSetup& setup, const std::string& name)
      : DualFisheyeObjectBase(setup, name) {}

  void SetImageFusionEnable(bool enable) { imageFusionEnabled_ = enable; }
  void SetColorAdjustEnable(bool enable) { colorAdjustEnabled_ = enable; }
  void SetUseExternalMap(bool use) { useExternalMap_ = use; }
  void SetDualLensOptions(uint8_t first, uint8_t second) {
    dualLensOption0_ = first;
    dualLensOption1_ = second;
  }
  bool IsColorAdjustEnabled() const { return colorAdjustEnabled_; }
  bool UsesExternalMap() const { return useExternalMap_; }
  uint8_t DualLensOption(int i) const { return i == 0 ? dualLensOption0_ : dualLensOption1_; }

  bool RequiresDynamicStitcher() override { return !useExternalMap_; }
  bool IsImageFusionEnabled() override { return imageFusionEnabled_; }

 protected:
  bool imageFusionEnabled_ = false;
  bool colorAdjustEnabled_ = false;
  bool useExternalMap_ = false;
  uint8_t dualLensOption0_ = 0;
  uint8_t dualLensOption1_ = 0;
};

class DynamicStitchDoubleFisheyeStitchObject : public DualFisheyeObjectBase {
 public:
  DynamicStitchDoubleFisheyeStitchObject(const FisheyeObjectSetup& setup, const std::string& name)
      : DualFisheyeObjectBase(setup, name) {}

  void SetImageFusionEnable(bool enable) { imageFusionEnabled_ = enable; }
  void SetColorAdjustEnable(bool enable) { colorAdjustEnabled_ = enable; }
  void SetUseExternalMap(bool use) { useExternalMap_ = use; }
  void SetDualLensOptions(uint8_t first, uint8_t second) {
    dualLensOption0_ = first;
    dualLensOption1_ = second;
  }
  bool IsColorAdjustEnabled() const { return colorAdjustEnabled_; }
  bool UsesExternalMap() const { return useExternalMap_; }
  uint8_t DualLensOption(int i) const { return i == 0 ? dualLensOption0_ : dualLensOption1_; }

  bool RequiresDynamicStitcher() override { return !useExternalMap_; }
  bool IsImageFusionEnabled() override { return imageFusionEnabled_; }

 protected:
  bool imageFusionEnabled_ = false;
  bool colorAdjustEnabled_ = false;
  bool useExternalMap_ = false;
  uint8_t dualLensOption0_ = 0;
  uint8_t dualLensOption1_ = 0;
};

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
