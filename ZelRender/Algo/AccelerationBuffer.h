// The images the effect handles hand between GL and an algorithm outside it, and the pipeline
// of them: each frame the render thread blits into a free buffer and fences it; once every
// buffer is in flight the consumer fetches the oldest, waits for its fence, reads it and
// releases it. A queue can pad the frame (repeat or mirror border) while copying it. Render
// thread only; no locks.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "Algo/BufferWrapper.h"
#include "Resource/Id.h"
#include "TextureLoader/Graphics.h"      // PaddingType
#include "TextureLoader/TextureFrame.h"  // ColorFormat

namespace Oryol {
class AppContext;
class Gfx;
}  // namespace Oryol

namespace zelrender {

class GPUSyncEvent;

// Every operation goes to the wrapper of its type.
class AccelerationBuffer : public BufferWrapperInterface {
 public:
  enum class Type : int32_t {
    CVPIXELBUFFER = 1,    // CVPixelBufferWrapper
    AHARDWAREBUFFER = 2,  // AHardwareBufferWrapper
    OPENGL = 3,           // OpenGLTextureWrapper
  };

  AccelerationBuffer(int32_t width, int32_t height, uint32_t usage, ColorFormat format);
  // Any other type is a fatal check.
  AccelerationBuffer(int32_t width, int32_t height, uint32_t usage, ColorFormat format,
                     Type type);

  bool Init(Oryol::AppContext* context) override;
  bool CopyFromTexture(const Oryol::Id& srcTexture, const Oryol::Id& srcPass,
                       bool wait) override;
  bool CopyFromTexture(const Oryol::Id& srcTexture, const Oryol::Id& srcPass, bool wait,
                       int32_t srcX0, int32_t srcY0, int32_t srcX1, int32_t srcY1, int32_t dstX0,
                       int32_t dstY0, int32_t dstX1, int32_t dstY1) override;
  bool CopyToTexture(const Oryol::Id& dstTexture, const Oryol::Id& dstPass, bool wait) override;
  bool DownloadData(void* dst, int32_t size) override;
  bool UploadData(const void* src, int32_t size) override;
  int GetGLID() override;
  int GetWidth() override;
  int GetHeight() override;
  Oryol::Id GetOryolID() override;
  Oryol::Id GetPassID() override;
  void MakeToShaderSampled() override;

  // The wrapper's pixel buffer (not retained), or null for the other kinds.
  CVPixelBufferRef GetPixelBufferRef();

 private:
  [[maybe_unused]] ColorFormat colorFormat_;  // recorded for the handles; not read here
  Type type_;
  [[maybe_unused]] uint32_t usage_;
  std::shared_ptr<BufferWrapperBase> buffer_;
};

struct BufferItem {
  std::shared_ptr<AccelerationBuffer> buffer;
  std::shared_ptr<GPUSyncEvent> event;  // signalled after the copy into the buffer
  double timestamp = 0;
};

class AcclerationBufferQueue {
 public:
  explicit AcclerationBufferQueue(int32_t capacity);
  ~AcclerationBufferQueue();
  AcclerationBufferQueue(const AcclerationBufferQueue&) = delete;
  AcclerationBufferQueue& operator=(const AcclerationBufferQueue&) = delete;

  // Builds `capacity` free items; a type of 0 means CVPIXELBUFFER. A buffer that fails to
  // initialise is logged, ends the building and gives false.
  bool Init(int32_t width, int32_t height, uint32_t usage, AccelerationBuffer::Type type,
            Oryol::AppContext* context, PaddingType padding);
  int FreeSize() const { return static_cast<int>(freeItems_.size()); }

  // The whole source into the next free buffer, upside down when flip is set (OpenGL
  // backend). False when no item is free.
  bool Blit(const Oryol::Id& srcTexture, const Oryol::Id& srcPass, Oryol::Gfx& gfx, bool flip,
            double timestamp);
  bool Blit(const Oryol::Id& srcTexture, const Oryol::Id& srcPass, Oryol::Gfx& gfx,
            int32_t srcX0, int32_t srcY0, int32_t srcX1, int32_t srcY1, int32_t dstX0,
            int32_t dstY0, int32_t dstX1, int32_t dstY1);
  // The oldest filled item, its copy finished, once `capacity` items are filled; else empty.
  std::shared_ptr<BufferItem> Fetch();
  bool Release(const std::shared_ptr<BufferItem>& item);
  // Every filled item back to the free ones.
  void Clear();

 private:
  int32_t capacity_;
  std::deque<std::shared_ptr<BufferItem>> freeItems_;
  std::deque<std::shared_ptr<BufferItem>> filledItems_;  // oldest first
  std::unique_ptr<Graphics> graphics_;
  PaddingType padding_ = PaddingType::None;
};

}  // namespace zelrender
