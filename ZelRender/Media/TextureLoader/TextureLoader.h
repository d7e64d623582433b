// Texture loaders: each turns one decoded video sample into GPU textures. A loader says whether
// it takes a sample, makes a texture frame with empty textures of the right formats and sizes,
// says whether a frame it made can take a new sample, and uploads a sample into such a frame.
// Render thread only, with the render GL context current; loaders call OpenGL directly.
#pragma once

#include <cstdint>
#include <memory>

#include "TextureLoader/TextureFrame.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace Oryol {
class AppContext;
}
namespace vlm {
struct MediaSample;
}

namespace zelrender {

// The colour format code of an FFmpeg pixel format and colour range. A combination without a
// code is a fatal check.
ColorFormat MakeColorFormat(AVPixelFormat format, AVColorRange range);

// BT709 for AVCOL_SPC_BT709, BT601 for any other matrix.
ColorSpace MakeYuvColorSpace(AVColorSpace space);

class TextureLoader {
 public:
  TextureLoader(Oryol::AppContext* context, bool async) : context_(context), async_(async) {}
  virtual ~TextureLoader() = default;
  TextureLoader(const TextureLoader&) = delete;
  TextureLoader& operator=(const TextureLoader&) = delete;

  virtual bool CanLoadFrame(const std::shared_ptr<vlm::MediaSample>& sample) const = 0;
  // Null on failure; the caller then tries the next loader.
  virtual std::shared_ptr<TextureFrame> CreateTextureFrame(
      const std::shared_ptr<vlm::MediaSample>& sample) = 0;
  // The frame frees its own textures.
  virtual void DestroyTextureFrame(const std::shared_ptr<TextureFrame>& frame);
  virtual bool CanResuseTextureFrame(const std::shared_ptr<TextureFrame>& frame,
                                     const std::shared_ptr<vlm::MediaSample>& sample) const = 0;
  virtual void SyncLoadingFrame() = 0;
  virtual bool LoadFrame(const std::shared_ptr<vlm::MediaSample>& sample,
                         const std::shared_ptr<TextureFrame>& frame, int32_t index) = 0;

  bool IsAsync() const { return async_; }
  void SetSyncAfterLoad(bool sync) { syncAfterLoad_ = sync; }

 protected:
  TextureFrame::ContextShared Shared() const {
    return async_ ? TextureFrame::ContextShared::Shared : TextureFrame::ContextShared::NotShared;
  }
  // The end of every successful load: the optional sync and the stream's rotation.
  void FinishLoad(const std::shared_ptr<vlm::MediaSample>& sample, TextureFrame& frame);

  Oryol::AppContext* context_;
  bool async_;
  bool syncAfterLoad_ = false;
};

namespace texture_loader {

// Generates `count` texture names, each bound to `target` with linear filtering and edge
// clamping; GL errors and zero names are logged, and creation goes on.
void GenTextures(int count, uint32_t target, uint32_t* names, const char* file, int line);
// Logs a pending GL error as "glGetError: ..., file: ..., line:...".
void LogGlError(const char* file, int line);
const char* GlErrorName(uint32_t error);

}  // namespace texture_loader

}  // namespace zelrender
