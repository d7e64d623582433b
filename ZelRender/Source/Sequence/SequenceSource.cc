/*
 * Passes sample groups from producers to the render thread through one video texture and holds the
 * group now on screen. PutSample only queues; on the render side PrepareAndCheckUpdate asks the
 * texture for a ready group, then Update takes it over and reports the change. appContext has to
 * be set before Init, which hands it to the texture.
 */
#include "Source/Sequence/SequenceSource.h"

#include "MediaTexture/MediaTextureGroup.h"
#include "av_toolbox/VideoSampleGroup.h"

namespace zelrender {

SequenceSource::SequenceSource(bool)
    : SequenceSource(std::make_shared<GLVideoTexture>(true, kQueueCapacity),
                     GLVideoTexture::QueueMode::MAILBOX) {}

SequenceSource::SequenceSource(std::shared_ptr<GLVideoTexture> texture,
                               GLVideoTexture::QueueMode mode)
    : queueMode_(mode), videoTexture_(std::move(texture)) {}

SequenceSource::~SequenceSource() {
  presentingFrameGroup_.reset();
  videoTexture_.reset();
}

void SequenceSource::PutSample(const std::shared_ptr<vlm::VideoSampleGroup>& group) {
  videoTexture_->QueueFrame(group);
}

void SequenceSource::Init() {
  videoTexture_->SetQueueMode(queueMode_);
  videoTexture_->Init(appContext);
}

void SequenceSource::Destroy() {
  presentingFrameGroup_.reset();
  videoTexture_->AbortQueue();
  videoTexture_->Deinit();
}

void SequenceSource::SetDeferredUploads(bool defer) { videoTexture_->SetDeferUploads(defer); }

void SequenceSource::SetFrameQueuedListener(
    std::function<void(const std::shared_ptr<MediaTextureGroup>&)> listener) {
  videoTexture_->SetQueuedListener(std::move(listener));
}

bool SequenceSource::PrepareAndCheckUpdate() { return videoTexture_->PrepareAndCheckUpdate(); }

void SequenceSource::Update() {
  // Keeps the outgoing sample group alive past the reset below, so the callback can still compare
  // old and new. With groups 2 and 3 queued, the first call reports (empty, 2) and the next (2,
  // 3).
  std::shared_ptr<vlm::VideoSampleGroup> previous;
  if (presentingFrameGroup_) previous = presentingFrameGroup_->GetSampleGroup();
  presentingFrameGroup_.reset();
  presentingFrameGroup_ = videoTexture_->Update();
  if (frameChanged_) {
    frameChanged_(previous, presentingFrameGroup_ ? presentingFrameGroup_->GetSampleGroup()
                                                  : std::shared_ptr<vlm::VideoSampleGroup>());
  }
}

std::shared_ptr<MediaTextureGroup> SequenceSource::GetPresentingFrameGroup() {
  return presentingFrameGroup_;
}

// The video texture keeps no such flag; nothing reads it beyond this record.
void SequenceSource::SetAttached(bool attached) { attached_ = attached; }

}  // namespace zelrender
