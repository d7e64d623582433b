// The neighbourhood filters: `SharpenFilter` (Laplacian sharpening), `SobelEdgeFilter` (Sobel
// edge magnitude of the luminance) and `SketchFilter` (its inverse, a pencil look). The Sobel
// pair draws the luminance into an intermediate pass with an inner `GrayScaleFilter` first;
// the step is one pixel of the viewport. Render thread only.
#pragma once

#include <glm/vec4.hpp>
#include <memory>
#include <string>

#include "Filters/Effect/EffectFilters.h"
#include "Filters/FilterObject.h"

namespace zelrender {

class SharpenFilter : public FilterObject {
 public:
  static const std::string name;
  static const std::string nickname;

  SharpenFilter();
  ~SharpenFilter() override;

  const std::string& GetName() override { return name; }
  const std::string& GetNickname() override { return nickname; }
  Oryol::ShaderSetup GetShaderSetup() override;
  void SetInputTexture(const Oryol::Id& texture) override { drawState_.FSTexture[0] = texture; }
  using FilterObject::Draw;
  void Draw(const glm::vec4& viewport) override;

  void SetSharpness(float sharpness) { params_[1].x = sharpness; }

 protected:
  void ApplyParams() override;

 private:
  // [0] the VSParam block (1 / width, 1 / height), [1] the FSParam block (sharpness).
  std::unique_ptr<glm::vec4[]> params_;
};

// The Sobel route: the luminance into the first pass, the edges into the last one (the default
// framebuffer when it is null). Given fewer than two distinct passes, the intermediate one comes
// from a pool of the filter's own, of the viewport's size.
class SobelEdgeBase : public FilterObject {
 public:
  ~SobelEdgeBase() override;

  int RequiredPassCount() override { return 2; }
  // Both reach the inner grey filter.
  void SetInputTexture(const Oryol::Id& texture) override;
  using FilterObject::UpdateTextures;
  void UpdateTextures(const std::vector<Oryol::Id>& ids) override;
  void Draw(const glm::vec4& viewport, const std::vector<Oryol::RenderPassItem*>& passes,
            const Oryol::PassAction& action) override;
  void Draw(const glm::vec4& viewport) override;

  void SetEdgeStrength(float strength) { params_[1].x = strength; }
  GrayScaleFilter& Gray() { return *grayScaleFilter_; }
  const Oryol::DrawState& State() const { return drawState_; }

 protected:
  SobelEdgeBase();
  void InitResources() override;
  void ApplyParams() override;

 private:
  std::unique_ptr<glm::vec4[]> params_;
  std::unique_ptr<GrayScaleFilter> grayScaleFilter_;
  std::unique_ptr<Oryol::RenderPassPool> ownPasses_;
};

class SobelEdgeFilter : public SobelEdgeBase {
 public:
  static const std::string name;
  static const std::string nickname;
  const std::string& GetName() override { return name; }
  const std::string& GetNickname() override { return nickname; }
  Oryol::ShaderSetup GetShaderSetup() override;
};

class SketchFilter : public SobelEdgeBase {
 public:
  static const std::string name;
  static const std::string nickname;
  const std::string& GetName() override { return name; }
  const std::string& GetNickname() override { return nickname; }
  Oryol::ShaderSetup GetShaderSetup() override;
};

struct SharpenProgram {
  static Oryol::ShaderSetup Setup();
};
struct SobelEdgeProgram {
  static Oryol::ShaderSetup Setup();
};
struct SketchProgram {
  static Oryol::ShaderSetup Setup();
};

}  // namespace zelrender
