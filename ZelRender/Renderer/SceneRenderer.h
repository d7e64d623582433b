// Draws the root render model once per frame: converts a new texture group to RGB where the
// models cannot sample it (when asked, shrinking a picture far larger than a flat view first),
// renders a composite's sub-models into pooled passes, runs the post filters as a chain of
// pooled passes and places the last one centred in the viewport.
// Render thread only; no lock of its own.
#pragma once

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>
#include <glm/ext/vector_int2.hpp>
#include <functional>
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
class PictureReducer;
class ReduceAhead;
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
  // A planar YUV frame shown by a plain flat model at a fifth of its size or less is shrunk to
  // the view's size on the CPU before its conversion, and again when the view's size changes.
  // The picture stays the one the full-size conversion shows, apart from colours that clamp.
  void SetReduceLargePictures(bool on);
  bool ReducesLargePictures() const { return reduceLargePictures_; }
  // The size of the last reduced picture; 0 x 0 when the last frame was shown at full size.
  glm::ivec2 ReducedSize() const { return reducedSize_; }
  // For the frame source: told of each group queued (on the thread that queues it), so that
  // its picture is reduced before its turn. Safe to call after this renderer is gone.
  std::function<void(const std::shared_ptr<MediaTextureGroup>&)> FrameQueuedListener() const;
  // For tests: the reductions made ahead of time.
  const std::shared_ptr<ReduceAhead>& Ahead() const { return ahead_; }

  // For tests and tools: the pools while initialised.
  Oryol::RenderPassPool* PassPool() const { return passPool_.get(); }
  Oryol::RenderPassPool* ConvertPassPool() const { return convertPassPool_.get(); }
  const Oryol::RenderPassItem& DownsamplePass() const { return downsamplePass_; }

 private:
  Oryol::Gfx& gfx() const;
  bool Multisampled() const;
  // The view-sized group of `group` for `model` at a view of `view` pixels, or null.
  std::shared_ptr<MediaTextureGroup> ReduceForView(RenderModel* model,
                                                   const std::shared_ptr<MediaTextureGroup>& group,
                                                   const glm::ivec2& view);
  // Shows the last group again when a reduced picture was made for another view size.
  void FollowView(RenderModel* model, const glm::vec4& viewport);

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
  bool reduceLargePictures_ = false;
  std::shared_ptr<ReduceAhead> ahead_;
  std::unique_ptr<PictureReducer> reducer_;
  // The last group handed over with the model and view size it was shown for; compared by
  // address only, the model is not used through it.
  std::shared_ptr<MediaTextureGroup> lastGroup_;
  const RenderModel* lastModel_ = nullptr;
  glm::ivec2 lastGroupView_{0, 0};
  glm::ivec2 lastView_{0, 0};
  glm::ivec2 reducedSize_{0, 0};
};

}  // namespace zelrender
