/*
 * Passes image operations on to a single wrapper object that the constructor picks from the type.
 * Construction only creates that wrapper; Init must then succeed before copies, transfers or size
 * queries make sense, because the wrapper gets its context and resources there. With no wrapper,
 * copies and transfers answer false, while the getters stop at a fatal check.
 */
#include "Algo/AccelerationBuffer.h"

#include "logging/llog.h"

namespace zelrender {

AccelerationBuffer::AccelerationBuffer(int32_t width, int32_t height, uint32_t usage,
                                       ColorFormat format)
    : AccelerationBuffer(width, height, usage, format, Type::CVPIXELBUFFER) {}

// The format goes no further than colorFormat_: the wrappers are built from width, height and
// usage alone, so a different format does not change the pixels they hold.
AccelerationBuffer::AccelerationBuffer(int32_t width, int32_t height, uint32_t usage,
                                       ColorFormat format, Type type)
    : colorFormat_(format), type_(type), usage_(usage) {
  switch (type) {
    case Type::CVPIXELBUFFER:
      buffer_ = std::make_shared<CVPixelBufferWrapper>(width, height, usage);
      break;
    case Type::AHARDWAREBUFFER:
      buffer_ = std::make_shared<AHardwareBufferWrapper>(width, height, usage);
      break;
    case Type::OPENGL:
      buffer_ = std::make_shared<OpenGLTextureWrapper>(width, height, usage);
      break;
    // The enumerators start at 1, so a zero value ends here too. AcclerationBufferQueue::Init
    // replaces 0 before it constructs a buffer.
    default: LCHECK(false);
  }
}

bool AccelerationBuffer::Init(Oryol::AppContext* context) {
  LCHECK(type_ == Type::CVPIXELBUFFER || type_ == Type::AHARDWAREBUFFER ||
         type_ == Type::OPENGL);
  LCHECK(buffer_ != nullptr);
  // For AHARDWAREBUFFER this is false on every call, so callers have to handle failure.
  return buffer_->Init(context);
}

bool AccelerationBuffer::CopyFromTexture(const Oryol::Id& srcTexture, const Oryol::Id& srcPass,
                                         bool wait) {
  return buffer_ ? buffer_->CopyFromTexture(srcTexture, srcPass, wait) : false;
}

bool AccelerationBuffer::CopyFromTexture(const Oryol::Id& srcTexture, const Oryol::Id& srcPass,
                                         bool wait, int32_t srcX0, int32_t srcY0, int32_t srcX1,
                                         int32_t srcY1, int32_t dstX0, int32_t dstY0,
                                         int32_t dstX1, int32_t dstY1) {
  if (!buffer_) return false;
  // Corners are passed on unordered and unclipped, since their order carries the mirroring.
  return buffer_->CopyFromTexture(srcTexture, srcPass, wait, srcX0, srcY0, srcX1, srcY1, dstX0,
                                  dstY0, dstX1, dstY1);
}

bool AccelerationBuffer::CopyToTexture(const Oryol::Id& dstTexture, const Oryol::Id& dstPass,
                                       bool wait) {
  return buffer_ ? buffer_->CopyToTexture(dstTexture, dstPass, wait) : false;
}

bool AccelerationBuffer::DownloadData(void* dst, int32_t size) {
  return buffer_ ? buffer_->DownloadData(dst, size) : false;
}

bool AccelerationBuffer::UploadData(const void* src, int32_t size) {
  return buffer_ ? buffer_->UploadData(src, size) : false;
}

int AccelerationBuffer::GetGLID() {
  LCHECK(nullptr != buffer_);
  return buffer_->GetGLID();
}

int AccelerationBuffer::GetWidth() {
  // The wrapper has a check of its own on its GL id, so having a wrapper is not enough: an
  // AHARDWAREBUFFER image never gets past it.
  LCHECK(nullptr != buffer_);
  return buffer_->GetWidth();
}

int AccelerationBuffer::GetHeight() {
  LCHECK(nullptr != buffer_);
  return buffer_->GetHeight();
}

Oryol::Id AccelerationBuffer::GetOryolID() {
  LCHECK(nullptr != buffer_);
  return buffer_->GetOryolID();
}

Oryol::Id AccelerationBuffer::GetPassID() {
  LCHECK(buffer_ != nullptr);
  return buffer_->GetPassID();
}

void AccelerationBuffer::MakeToShaderSampled() {
  LCHECK(buffer_ != nullptr);
  // CopyFromTexture does not do this itself. After new content arrives, call this before sampling
  // the texture from GetOryolID; for wrappers without a separate shader copy it does nothing.
  buffer_->MakeToShaderSampled();
}

CVPixelBufferRef AccelerationBuffer::GetPixelBufferRef() {
  LCHECK(buffer_ != nullptr);
  // The wrapper's real class decides here, so the other kinds give null instead of a bad cast.
  auto* wrapper = dynamic_cast<CVPixelBufferWrapper*>(buffer_.get());
  return wrapper ? wrapper->GetCVPixelBuffer() : nullptr;
}

}  // namespace zelrender
