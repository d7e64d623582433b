// Packed RGB and RGBA frames, 8 and 16 bit, into one texture made at creation and refilled.
#pragma once

#include "TextureLoader/TextureLoader.h"

namespace zelrender {

class RgbTextureLoader : public TextureLoader {
 public:
  using TextureLoader::TextureLoader;

  bool CanLoadFrame(const std::shared_ptr<vlm::MediaSample>& sample) const override;
  std::shared_ptr<TextureFrame> CreateTextureFrame(
      const std::shared_ptr<vlm::MediaSample>& sample) override;
  // The same size and the same pixel format: the storage made at creation is refilled.
  bool CanResuseTextureFrame(const std::shared_ptr<TextureFrame>& frame,
                             const std::shared_ptr<vlm::MediaSample>& sample) const override;
  void SyncLoadingFrame() override;
  bool LoadFrame(const std::shared_ptr<vlm::MediaSample>& sample,
                 const std::shared_ptr<TextureFrame>& frame, int32_t index) override;
};

}  // namespace zelrender
