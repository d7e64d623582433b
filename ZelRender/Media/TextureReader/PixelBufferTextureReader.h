// The pixel-buffer reader: the picture drawn into an IOSurface-backed BGRA CoreVideo pixel
// buffer through the OpenGL texture cache, handed on as a VideoToolbox frame or converted from
// the buffer's bytes on the CPU.
#pragma once

#include <memory>
#include <string>

#include "TextureReader/TextureReader.h"
#include "platform/corevideo/cv_opengl_texture_cache.h"
#include "platform/corevideo/cv_pixel_buffer_pool.h"

struct AVFrame;

namespace zelrender {

class PixelBufferTextureReader : public TextureReader {
 public:
  PixelBufferTextureReader() = default;
  ~PixelBufferTextureReader() override;
  PixelBufferTextureReader(const PixelBufferTextureReader&) = delete;
  PixelBufferTextureReader& operator=(const PixelBufferTextureReader&) = delete;

  int Init(Oryol::AppContext* context, int width, int height);

  AVPixelFormat DefaultPixelFormat() const override { return AV_PIX_FMT_VIDEOTOOLBOX; }
  std::vector<AVPixelFormat> SupportedPixelFormats() const override;
  bool ReadFrame(const std::shared_ptr<vlm::MediaSample>& sample,
                 const Oryol::RenderPassItem* source, const std::function<void()>& done) override;

  // Textures made from the cache since its last flush.
  int TexturesSinceFlush() const { return resources_.count; }
  CVOpenGLTextureCacheRef TextureCache() const { return resources_.textureCache; }

 private:
  struct Resources {
    CVOpenGLTextureCacheRef textureCache = nullptr;
    CVPixelBufferPoolRef pool = nullptr;
    int count = 0;
  };

  int SetupResources(int width, int height);
  void ReleaseResources();
  bool FillSample(const std::shared_ptr<vlm::MediaSample>& sample,
                  const std::shared_ptr<AVFrame>& bufferFrame);
  void LogOnce(const char* text);

  Oryol::AppContext* context_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  Resources resources_;
  bool conversionLogged_ = false;
};

}  // namespace zelrender
