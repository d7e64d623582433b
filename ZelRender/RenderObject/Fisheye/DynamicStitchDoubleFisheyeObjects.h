// The dynamic-stitch dual-lens sphere and plane, which ask the render model for a dynamic
// stitcher unless the host hands its own maps over.
#pragma once

#include <cstdint>
#include <string>

#include "RenderObject/Fisheye/DualFisheyeObjectBase.h"

namespace zelrender {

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

}  // namespace zelrender
