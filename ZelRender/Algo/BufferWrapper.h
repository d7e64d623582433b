// One image of fixed size reachable both as engine resources (a texture and a render pass that
// the render thread blits into and out of) and as memory the CPU or another API reads and
// writes. CVPixelBufferWrapper keeps the pixels in an IOSurface-backed BGRA pixel buffer shared
// with GL through a texture cache, plus a 2D copy that shaders sample; OpenGLTextureWrapper is a
// plain 2D texture read back with pixel reads; AHardwareBufferWrapper never initialises here.
// Render thread only, with the engine's GL context current.
#pragma once

#include <cstdint>

#include "Gfx/Gfx.h"
#include "Resource/Id.h"
#include "Resource/ResourceLabel.h"
#include "platform/corevideo/cv_pixel_buffer.h"

namespace Oryol {
class AppContext;
}  // namespace Oryol

namespace zelrender {

struct BufferUsage {
  static constexpr uint32_t CPU_READ = 1;
  static constexpr uint32_t CPU_WRITE = 2;
  static constexpr uint32_t GPU_SAMPLING = 4;
  static constexpr uint32_t GPU_RENDERING = 8;
};

class BufferWrapperInterface {
 public:
  virtual ~BufferWrapperInterface() = default;
  virtual bool Init(Oryol::AppContext* context) = 0;
  // The whole source stretched onto the whole image.
  virtual bool CopyFromTexture(const Oryol::Id& srcTexture, const Oryol::Id& srcPass,
                               bool wait) = 0;
  // One blit of the source pass's rectangle onto the image's; reversed corners mirror.
  virtual bool CopyFromTexture(const Oryol::Id& srcTexture, const Oryol::Id& srcPass, bool wait,
                               int32_t srcX0, int32_t srcY0, int32_t srcX1, int32_t srcY1,
                               int32_t dstX0, int32_t dstY0, int32_t dstX1, int32_t dstY1) = 0;
  virtual bool CopyToTexture(const Oryol::Id& dstTexture, const Oryol::Id& dstPass,
                             bool wait) = 0;
  // Tightly packed RGBA rows to or from CPU memory of `size` bytes.
  virtual bool DownloadData(void* dst, int32_t size) = 0;
  virtual bool UploadData(const void* src, int32_t size) = 0;
  virtual int GetGLID() = 0;
  virtual int GetWidth() = 0;
  virtual int GetHeight() = 0;
  virtual Oryol::Id GetOryolID() = 0;
  virtual Oryol::Id GetPassID() = 0;
  // Makes GetOryolID's texture show the image's current content.
  virtual void MakeToShaderSampled() = 0;
};

class BufferWrapperBase : public BufferWrapperInterface {
 public:
  BufferWrapperBase(int32_t width, int32_t height, uint32_t usage);
  // Destroys the engine resources of the wrapper's label (freed at the end of the frame).
  ~BufferWrapperBase() override;
  BufferWrapperBase(const BufferWrapperBase&) = delete;
  BufferWrapperBase& operator=(const BufferWrapperBase&) = delete;

  // Every wrapper class has its own; the base's are fatal checks.
  bool Init(Oryol::AppContext* context) override;
  bool CopyFromTexture(const Oryol::Id& srcTexture, const Oryol::Id& srcPass,
                       bool wait) override;
  bool CopyFromTexture(const Oryol::Id& srcTexture, const Oryol::Id& srcPass, bool wait,
                       int32_t srcX0, int32_t srcY0, int32_t srcX1, int32_t srcY1, int32_t dstX0,
                       int32_t dstY0, int32_t dstX1, int32_t dstY1) override;
  bool CopyToTexture(const Oryol::Id& dstTexture, const Oryol::Id& dstPass, bool wait) override;
  bool DownloadData(void* dst, int32_t size) override;
  bool UploadData(const void* src, int32_t size) override;
  // Fatal checks before a successful Init.
  int GetGLID() override;
  int GetWidth() override;
  int GetHeight() override;
  Oryol::Id GetOryolID() override;
  Oryol::Id GetPassID() override;
  void MakeToShaderSampled() override {}

 protected:
  // A transfer moves exactly bufferWidth * bufferHeight RGBA pixels; any other size is a fatal
  // check.
  static void CheckTransferSize(int64_t bufferWidth, int64_t bufferHeight, int32_t size);
  // The context an Init works in; the destructor reaches its Gfx only while it lives, since a
  // filter holding the wrapper may outlive the render loop.
  void BindContext(Oryol::AppContext* context);

  bool initialized_ = false;
  int32_t width_;
  int32_t height_;
  uint32_t usage_;
  int32_t glID_ = 0;
  Oryol::AppContext* renderContext_ = nullptr;
  Oryol::GfxWeakRef gfxRef_;
  Oryol::ResourceLabel label_;  // invalid until Init
  Oryol::Id texture_;
  Oryol::Id pass_;
};

class CVPixelBufferWrapper : public BufferWrapperBase {
 public:
  // The usage flags are not read.
  CVPixelBufferWrapper(int32_t width, int32_t height, uint32_t usage);
  ~CVPixelBufferWrapper() override;

  bool Init(Oryol::AppContext* context) override;
  // `size` must be width * height * 4: BGRA in the buffer, RGBA in CPU memory.
  bool DownloadData(void* dst, int32_t size) override;
  bool UploadData(const void* src, int32_t size) override;
  // The 2D shader copy under the OpenGL backend.
  Oryol::Id GetOryolID() override;
  // Blits the pixel-buffer texture onto the shader copy.
  void MakeToShaderSampled() override;

  // Not retained for the caller.
  CVPixelBufferRef GetCVPixelBuffer() { return pixelBuffer_; }

 private:
  struct Private;
  Private* private_;
  int32_t backend_ = 0;
  Oryol::Id shaderTexture_;
  Oryol::Id shaderPass_;
  CVPixelBufferRef pixelBuffer_ = nullptr;
  CVImageBufferRef glTexture_ = nullptr;  // a CVOpenGLTextureRef
};

// Usage 6 (CPU_WRITE | GPU_SAMPLING): a streaming texture the CPU uploads to; usage 9
// (CPU_READ | GPU_RENDERING): a render target read back with pixel reads. Any other usage is a
// fatal check in Init.
class OpenGLTextureWrapper : public BufferWrapperBase {
 public:
  OpenGLTextureWrapper(int32_t width, int32_t height, uint32_t usage);

  bool Init(Oryol::AppContext* context) override;
  // Tightly packed RGBA rows, bottom first; `size` must be width * height * 4.
  bool DownloadData(void* dst, int32_t size) override;
  bool UploadData(const void* src, int32_t size) override;
};

class AHardwareBufferWrapper : public BufferWrapperBase {
 public:
  AHardwareBufferWrapper(int32_t width, int32_t height, uint32_t usage);

  bool Init(Oryol::AppContext* context) override;
  bool DownloadData(void* dst, int32_t size) override;
  bool UploadData(const void* src, int32_t size) override;

  static bool IsSupportAndroidAHardwareBuffer() { return false; }
};

}  // namespace zelrender
