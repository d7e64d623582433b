// Draws the root render model once per frame: converts a new texture group to RGB where the
// models cannot sample it, renders a composite's sub-models into pooled passes, runs the post
// filters as a chain of pooled passes and places the last one centred in the viewport.
// Render thread only; no lock of its own.
#pragma once

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>
#include <memory>
#include <string>

#include "Engine/Render/RenderPassPool.h"
#include "Gfx/GfxTypes.h"
#include "logging/fps_logger.h"

namespace Oryol {
class AppContext;
class Gfx;
}  // namespace Oryol

namespace zelrender {

class ColorConvertCache;
class MediaTextureGroup;
class RenderModel;

class SceneRenderer {
 public:
  SceneRenderer();
  ~SceneRenderer();
  SceneRenderer(const SceneRenderer&) = delete;
  SceneRenderer& operator=(const SceneRenderer&) = delete;

  // Null target: the default framebuffer.
  void Init(Oryol::AppContext* context, Oryol::RenderPassItem* target);
  void Destroy();

  void UpdateTextureGroup(RenderModel* model, std::shared_ptr<MediaTextureGroup> group);
  bool IsMediaTextureNeedsConvert(const std::shared_ptr<MediaTextureGroup>& group) const;
  std::shared_ptr<MediaTextureGroup> ConvertMediaTextureGroup(
      const std::shared_ptr<MediaTextureGroup>& group);

  void Render(const glm::vec4& viewport, RenderModel* model);
  // The wrap mode is accepted for the sub-model passes' sake and not used here.
  void Render(RenderModel* model, const glm::vec4& viewport, Oryol::TextureWrapMode::Code wrap,
              Oryol::RenderPassItem* target);
  void RenderClearColor();

  static bool TryInscribeRecInSphere(RenderModel* model, const glm::vec2& size, glm::vec4& rect);

  // Off unless the embedding program turns them on.
  void SetDownsample(bool on) { downsample_ = on; }
  void SetFpsLogEnabled(bool on) { fpsLogEnabled_ = on; }
  void SetConvertSubPlaneTextures(bool on) { convertSubPlaneTextures_ = on; }

  // For tests and tools: the pools while initialised.
  Oryol::RenderPassPool* PassPool() const { return passPool_.get(); }
  Oryol::RenderPassPool* ConvertPassPool() const { return convertPassPool_.get(); }
  const Oryol::RenderPassItem& DownsamplePass() const { return downsamplePass_; }

 private:
  Oryol::Gfx& gfx() const;
  bool Multisampled() const;

  glm::vec4 clearColor_{0.1f, 0.1f, 0.1f, 1.0f};
  std::unique_ptr<Oryol::RenderPassPool> convertPassPool_;
  std::unique_ptr<ColorConvertCache> colorConvertCache_;
  std::unique_ptr<Oryol::RenderPassPool> passPool_;
  Oryol::RenderPassItem* targetPass_ = nullptr;
  Oryol::AppContext* appContext_ = nullptr;
  bool downsample_ = false;
  Oryol::RenderPassItem downsamplePass_;
  bool fpsLogEnabled_ = false;
  vlm::FPSLogger fpsLogger_{"render", 1.0};
  bool convertSubPlaneTextures_ = false;
};

}  // namespace zelrender
