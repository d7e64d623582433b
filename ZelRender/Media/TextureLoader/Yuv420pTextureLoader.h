// Three-plane YUV frames from system memory, 8 and 10 bit; one instance per chroma layout.
#pragma once

#include "TextureLoader/TextureLoader.h"

namespace zelrender {

class Yuv420pTextureLoader : public TextureLoader {
 public:
  enum class YuvFormat : int32_t {
    YUV420 = 0,  // chroma of half width and half height
    YUV422 = 1,  // half width, full height
    YUV444 = 2,  // full size
  };

  Yuv420pTextureLoader(Oryol::AppContext* context, bool async, YuvFormat format)
      : TextureLoader(context, async), format_(format) {}

  bool CanLoadFrame(const std::shared_ptr<vlm::MediaSample>& sample) const override;
  std::shared_ptr<TextureFrame> CreateTextureFrame(
      const std::shared_ptr<vlm::MediaSample>& sample) override;
  bool CanResuseTextureFrame(const std::shared_ptr<TextureFrame>& frame,
                             const std::shared_ptr<vlm::MediaSample>& sample) const override;
  void SyncLoadingFrame() override;
  bool LoadFrame(const std::shared_ptr<vlm::MediaSample>& sample,
                 const std::shared_ptr<TextureFrame>& frame, int32_t index) override;

  YuvFormat GetYuvFormat() const { return format_; }
  // Leave each frame's upload until its planes are first read (TextureFrame::EnsureUploaded),
  // which then keeps the GL state it finds.
  void SetDeferUpload(bool defer) { deferUpload_ = defer; }

 private:
  void ChromaSize(int w, int h, int* cw, int* ch) const;

  YuvFormat format_;
  bool deferUpload_ = false;
};

}  // namespace zelrender
