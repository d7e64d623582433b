// Two-plane frames from system memory: nv12 and p010le, CUDA frames of those formats (copied
// to the host first) and any VideoToolbox frame (its pixel buffer locked and read).
#pragma once

#include "TextureLoader/TextureLoader.h"

namespace zelrender {

class Nv12TextureLoader : public TextureLoader {
 public:
  using TextureLoader::TextureLoader;

  bool CanLoadFrame(const std::shared_ptr<vlm::MediaSample>& sample) const override;
  std::shared_ptr<TextureFrame> CreateTextureFrame(
      const std::shared_ptr<vlm::MediaSample>& sample) override;
  bool CanResuseTextureFrame(const std::shared_ptr<TextureFrame>& frame,
                             const std::shared_ptr<vlm::MediaSample>& sample) const override;
  void SyncLoadingFrame() override;
  bool LoadFrame(const std::shared_ptr<vlm::MediaSample>& sample,
                 const std::shared_ptr<TextureFrame>& frame, int32_t index) override;
};

}  // namespace zelrender
