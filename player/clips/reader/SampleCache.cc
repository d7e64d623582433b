/*
 * Remembers the last sample in one of two forms: a strong reference, or, for a MediaCodec frame
 * that is not marked as the decoder's last, a weak record that lets the surface go. Set empties
 * both slots before it fills one, so at most one is in use. Get prefers the strong sample and
 * otherwise asks the record, which builds a sample around the frame description, with the original
 * meta and companion, once the real one has gone.
 */
#include "SampleCache.h"

#include "av_toolbox/frame_util.h"
#include "logging/llog.h"

namespace vlm {

SampleCache::WeakMediaSample::WeakMediaSample(const std::shared_ptr<MediaSample>& sample)
    : sample_(sample), meta_(sample->meta), companion_(sample->companion) {
  infoFrame_ = NewAVFrame();
  if (infoFrame_ && sample->frame_) {
    infoFrame_->width = sample->frame_->width;
    infoFrame_->height = sample->frame_->height;
    infoFrame_->format = sample->frame_->format;
    // Copies timestamps, colour properties and side data but no picture buffers, so the record
    // does not keep the surface alive.
    av_frame_copy_props(infoFrame_.get(), sample->frame_.get());
  }
}

std::shared_ptr<MediaSample> SampleCache::WeakMediaSample::GetMediaSample() const {
  if (auto sample = sample_.lock()) return sample;
  LLOG(I) << "sample has released, info sample will be used instead";
  auto sample = std::make_shared<MediaSample>(infoFrame_);
  sample->companion = companion_;
  sample->meta = meta_;
  return sample;
}

void SampleCache::Set(const std::shared_ptr<MediaSample>& sample) {
  Clear();
  if (!sample) return;
  if (sample->frame_ && sample->frame_->format == AV_PIX_FMT_MEDIACODEC) {
    auto it = sample->meta->metadata.find("isLastFrameFromDecoder");
    const bool last = it != sample->meta->metadata.end() && any_cast<bool>(it->second);
    // A missing key counts as not last, so an unmarked surface is held weakly.
    if (!last) {
      weak_ = std::make_shared<WeakMediaSample>(sample);
      return;
    }
  }
  sample_ = sample;
}

std::shared_ptr<MediaSample> SampleCache::Get() const {
  if (sample_) return sample_;
  if (weak_) return weak_->GetMediaSample();
  return nullptr;
}

void SampleCache::Clear() {
  sample_.reset();
  weak_.reset();
}

}  // namespace vlm
