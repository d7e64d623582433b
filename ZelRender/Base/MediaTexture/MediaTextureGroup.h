// One presentation step on the render side: the decoded sample group and one frame record per
// stream (record 0 the main samples, record 1 the second list when it has samples). Made on the
// producer's thread with the samples only; the records are set once, on the render thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "MediaTexture/FrameTextureData.h"
#include "av_toolbox/VideoSampleGroup.h"
#include "av_toolbox/MediaPosition.h"

namespace zelrender {

class MediaTexture;

class MediaTextureGroup {
 public:
  explicit MediaTextureGroup(const std::shared_ptr<vlm::VideoSampleGroup>& sampleGroup);
  MediaTextureGroup(const std::shared_ptr<vlm::VideoSampleGroup>& sampleGroup,
                    const std::vector<std::shared_ptr<MediaTexture>>& textures);

  // Once per group; `textures` holds the main samples' textures then the second list's.
  void SetTextures(const std::vector<std::shared_ptr<MediaTexture>>& textures);

  // A stream of more than two samples gets no entries (an E record); HasEmptyRecord tells the
  // caller so that it can drop the group.
  static void WrapToTextureData(const std::vector<std::shared_ptr<vlm::MediaSample>>& samples,
                                const std::vector<std::shared_ptr<MediaTexture>>& textures,
                                size_t first, std::vector<TextureData>& out);
  bool HasEmptyRecord() const;

  const std::shared_ptr<vlm::VideoSampleGroup>& GetSampleGroup() const { return sampleGroup_; }
  const std::vector<std::shared_ptr<FrameTextureData>>& GetFrameTextures() const {
    return frameTextures_;
  }
  const std::shared_ptr<FrameTextureData>& GetFrameTexture(int32_t index) const;
  std::vector<std::shared_ptr<MediaTexture>> GetMediaTextures() const;

  // From the first main sample's metadata; the group must hold one.
  vlm::IdxTimed GetSrcIdxTimed() const;
  double GetMediaTimeMs() const;

 private:
  std::vector<std::shared_ptr<FrameTextureData>> frameTextures_;
  std::shared_ptr<vlm::VideoSampleGroup> sampleGroup_;
};

}  // namespace zelrender
