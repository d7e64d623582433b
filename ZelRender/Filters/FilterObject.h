// The post filter the scene renderer drives: a full-screen draw that reads the previous pass's
// colour texture (or, for an in-pass filter, draws over the scene's own pass). Effect filters
// derive from it and supply their resources, pipeline and parameters. Render thread only.
#pragma once

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>
#include <vector>

#include "Engine/Render/RenderPassPool.h"
#include "Gfx/GfxSetup.h"
#include "Gfx/GfxState.h"
#include "Resource/Id.h"
#include "Resource/ResourceLabel.h"

namespace Oryol {
class AppContext;
class Gfx;
}  // namespace Oryol

namespace zelrender {

enum AspectMode : int { EQUAL_INPUT = 0, EQUAL_SCREEN = 1 };
enum OutputSizeMode : int { SCREEN = 0, INPUT = 1 };

class FilterObject {
 public:
  FilterObject() = default;
  virtual ~FilterObject();
  FilterObject(const FilterObject&) = delete;
  FilterObject& operator=(const FilterObject&) = delete;

  // Once per context; a new context frees the previous label's resources first.
  void Init(Oryol::AppContext* context);
  // True: draws straight into the current pass.
  virtual bool InPass() const { return false; }

  // Begins the first pass of the list (the default pass when it is null) with the action,
  // sets up the pipeline for that pass, draws and ends the pass.
  virtual void Draw(const glm::vec4& viewport, const std::vector<Oryol::RenderPassItem*>& passes,
                    const Oryol::PassAction& action);
  // Into the pass already begun.
  virtual void Draw(const glm::vec4& viewport);

  virtual void UpdateTextures(const std::vector<Oryol::Id>& textures,
                              const std::vector<Oryol::RenderPassItem>& passes);
  virtual void UpdateTextures(const std::vector<Oryol::Id>& textures);
  virtual void SetInscribedRegion(const glm::vec4& region) { inscribedRegion_ = region; }
  const glm::vec4& GetInscribedRegion() const { return inscribedRegion_; }

  glm::vec2 GetFixedOutputSize() const;
  void SetFixedOutputSize(const glm::vec2& size) {
    hasFixedOutputSize_ = true;
    fixedOutputSize_ = size;
  }

  int aspectMode = EQUAL_INPUT;
  int outputSizeMode = SCREEN;
  bool hasFixedOutputSize_ = false;
  glm::vec2 fixedOutputSize_{0.0f};
  // Written by the scene renderer before every chain draw.
  double currentMediaTextureTimeMs_ = 0.0;
  double mediaTimeMs_ = 0.0;
  int srcSerialId_ = 0;
  int prevSrcSerialId_ = 0;

 protected:
  // Under the filter's own resource label, once per context.
  virtual void InitResources() {}
  virtual void SetupPipeline(const Oryol::DisplayAttrs& passAttrs) { (void)passAttrs; }
  virtual void SetInputTexture(const Oryol::Id& texture) { inputTexture_ = texture; }
  virtual void ApplyParams() {}
  Oryol::Gfx& gfx() const;

  Oryol::AppContext* appContext_ = nullptr;
  Oryol::ResourceLabel label_;
  // Pipeline and full-screen mesh set by the subclass; nothing is drawn while either is invalid.
  Oryol::DrawState drawState_;
  Oryol::Id inputTexture_;
  glm::vec4 inscribedRegion_{0.0f};
};

}  // namespace zelrender
