// Turns the render loop into a frame grabber: each frame the root model is rendered at the
// capture size into an offscreen pass, read back into a decoded frame for the callback, and the
// captured picture is shown in the window through a plane model. Set the configuration
// members, then hand the capturer to the render loop, which calls Init and OnRender on its
// render thread (inside its render mutex) and drops the capturer once IsValid is false.
#pragma once

#include <functional>
#include <glm/vec4.hpp>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

namespace Oryol {
class AppContext;
class Gfx;
class RenderPassPool;
struct RenderPassItem;
}  // namespace Oryol

namespace zelrender {

class PlaneRenderModel;
class RenderModel;
class SceneRenderer;
class TextureReader;

class HybridRenderCapturer {
 public:
  using FrameCallback = std::function<void(std::shared_ptr<AVFrame>)>;
  using FrameAllocator =
      std::function<std::shared_ptr<AVFrame>(int width, int height, int pixelFormat)>;

  HybridRenderCapturer();
  ~HybridRenderCapturer();
  HybridRenderCapturer(const HybridRenderCapturer&) = delete;
  HybridRenderCapturer& operator=(const HybridRenderCapturer&) = delete;

  // Render thread, with the context's Gfx set up. A second Init replaces everything.
  void Init(Oryol::AppContext* context);
  // Instead of the window renderer's Render, once per frame.
  void OnRender(const glm::vec4& viewport, SceneRenderer* windowRenderer,
                const std::shared_ptr<RenderModel>& rootModel);
  bool Inited() const { return inited_; }
  // False once maxFrames_ (> 0) frames were captured.
  bool IsValid() const;
  int FrameCount() const { return frameCount_; }

  // Configuration, set by the owner before handing the capturer on.
  std::vector<int> pixelFormats_;  // FFmpeg pixel formats, most wanted first
  void* cudaContext_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  int maxFrames_ = 0;  // 0 or less: unlimited
  FrameCallback onFrame_;  // must be set
  FrameAllocator frameAllocator_;  // may be empty

  Oryol::AppContext* appContext = nullptr;

 private:
  Oryol::Gfx& gfx() const;
  void Release();

  std::unique_ptr<SceneRenderer> sceneRenderer_;
  std::unique_ptr<Oryol::RenderPassPool> passPool_;
  std::unique_ptr<Oryol::RenderPassItem> capturePass_;
  std::unique_ptr<TextureReader> reader_;
  std::shared_ptr<PlaneRenderModel> displayModel_;
  int frameCount_ = 0;
  bool inited_ = false;
};

}  // namespace zelrender
