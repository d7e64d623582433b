// The source fed from outside: producers (the previewer's render view, the player's video
// queue) put decoded sample groups; the render thread turns them into textures through one
// video texture and presents them. The queue runs in MAILBOX mode with room for three groups
// counting the one on screen, so a producer never waits: under overload the newest groups
// replace pending ones that have not begun loading.
//
// Threads: PutSample from any thread; SetAttached from the thread that sets the source on the
// render loop; everything else on the render thread. No lock of its own: the video texture's
// queue is the only hand-over.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "GL/GLVideoTexture.h"
#include "Source/Sequence/Source.h"

namespace vlm {
struct VideoSampleGroup;
}

namespace zelrender {

class SequenceSource : public Source {
 public:
  // The player's build keeps two groups (the texture counts that as three).
#if defined(ZELRENDER_PLAYER_BUILD)
  static constexpr uint64_t kQueueCapacity = 2;
#else
  static constexpr uint64_t kQueueCapacity = 3;
#endif

  // Previous and new sample group of a presentation change (either may be empty).
  using FrameChangeCallback = std::function<void(const std::shared_ptr<vlm::VideoSampleGroup>&,
                                                 const std::shared_ptr<vlm::VideoSampleGroup>&)>;

  // The flag has no effect.
  explicit SequenceSource(bool unused);
  ~SequenceSource() override;
  SequenceSource(const SequenceSource&) = delete;
  SequenceSource& operator=(const SequenceSource&) = delete;

  // Any thread. Empty pointers, groups without samples and every group after Destroy are
  // ignored.
  void PutSample(const std::shared_ptr<vlm::VideoSampleGroup>& group);

  void Init() override;
  // Final: the queue accepts nothing afterwards, also after a further Init.
  void Destroy() override;
  bool PrepareAndCheckUpdate() override;
  void SetDeferredUploads(bool defer) override;
  void SetFrameQueuedListener(
      std::function<void(const std::shared_ptr<MediaTextureGroup>&)> listener) override;
  // Only in a frame where PrepareAndCheckUpdate answered true.
  void Update() override;
  std::shared_ptr<MediaTextureGroup> GetPresentingFrameGroup() override;
  void SetAttached(bool attached) override;

  // Render thread; called from Update.
  void SetFrameChangeCallback(FrameChangeCallback callback) { frameChanged_ = std::move(callback); }

  bool IsAttached() const { return attached_; }
  // For the owner's diagnostics and the tests.
  const std::shared_ptr<GLVideoTexture>& GetVideoTexture() const { return videoTexture_; }

 protected:
  // Tests build the source over their own texture and mode.
  SequenceSource(std::shared_ptr<GLVideoTexture> texture, GLVideoTexture::QueueMode mode);

  GLVideoTexture::QueueMode queueMode_ = GLVideoTexture::QueueMode::MAILBOX;

 private:
  std::shared_ptr<GLVideoTexture> videoTexture_;
  std::shared_ptr<MediaTextureGroup> presentingFrameGroup_;
  FrameChangeCallback frameChanged_;
  bool attached_ = false;
};

}  // namespace zelrender
