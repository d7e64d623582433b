// The repeat stage's memory of the last delivered sample. A hardware surface of the platform's
// media codec belongs to the decoder's surface pool and must not be held: for such a frame only
// a weak reference and a description of the frame are kept, and a sample is rebuilt from the
// description when the real one is gone.
#pragma once

#include <memory>

#include "av_toolbox/MediaSample.h"

namespace vlm {

class SampleCache {
 public:
  class WeakMediaSample {
   public:
    explicit WeakMediaSample(const std::shared_ptr<MediaSample>& sample);
    // The real sample while it lives, else one around the info frame (logged).
    std::shared_ptr<MediaSample> GetMediaSample() const;

   private:
    std::weak_ptr<MediaSample> sample_;
    std::shared_ptr<AVFrame> infoFrame_;
    std::shared_ptr<MediaSampleMeta> meta_;
    std::shared_ptr<void> companion_;
  };

  // An empty sample empties the cache. A meta value "isLastFrameFromDecoder" that is not a bool
  // throws std::bad_cast.
  void Set(const std::shared_ptr<MediaSample>& sample);
  std::shared_ptr<MediaSample> Get() const;
  void Clear();
  bool HoldsWeakRecord() const { return weak_ != nullptr; }

 private:
  std::shared_ptr<MediaSample> sample_;
  std::shared_ptr<WeakMediaSample> weak_;
};

}  // namespace vlm
