// The base the four dual-lens fisheye objects start from.
#pragma once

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

}  // namespace zelrender
