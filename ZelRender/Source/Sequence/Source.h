// The frame source the render loop pulls from: once per frame it asks whether a new group is
// ready, makes it the presenting one, and draws the presenting group. The loop stores its
// render context into the source right before Init.
#pragma once

#include <functional>
#include <memory>

namespace Oryol {
class AppContext;
}

namespace zelrender {

class MediaTextureGroup;

class Source {
 public:
  virtual ~Source() = default;

  // Render thread, except SetAttached (the thread that hands the source to the loop).
  virtual void Init() = 0;
  virtual void Destroy() = 0;
  // True when a new frame group is ready to present.
  virtual bool PrepareAndCheckUpdate() = 0;
  virtual void Update() = 0;
  // A copy; empty when nothing is presenting.
  virtual std::shared_ptr<MediaTextureGroup> GetPresentingFrameGroup() = 0;
  virtual void SetAttached(bool attached) = 0;
  // Whether frames may be uploaded only when their textures are first read; before Init.
  virtual void SetDeferredUploads(bool /*defer*/) {}
  // Told of each group as it is queued, on the thread that queues it. Sources that queue
  // nothing ignore it.
  virtual void SetFrameQueuedListener(
      std::function<void(const std::shared_ptr<MediaTextureGroup>&)> /*listener*/) {}

  // Not owned.
  Oryol::AppContext* appContext = nullptr;
};

}  // namespace zelrender
