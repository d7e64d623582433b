// A decoded picture on the GPU: its colour vocabulary (ColorFormat, ColorSpace, the YUV-to-RGB
// constants), one native texture per plane (STex), and the frame record that carries the
// planes with their size, format, conversion matrix and GPU sync event. Render thread only;
// the sync event alone may be waited on from other threads.
#pragma once

#include <cstdint>
#include <functional>
#include <glm/mat4x4.hpp>
#include <memory>
#include <vector>

#include "Gfx/GfxTypes.h"

namespace Oryol {
class Gfx;
}
namespace vlm {
struct MediaSample;
}

namespace zelrender {

class GPUSyncEvent;
class TextureLoader;

// Loaders, media textures, converters and readers exchange these codes as numbers.
enum class ColorFormat : int32_t {
  NV12_Video = 0,
  NV12_Full = 1,
  YUV420P_Video = 2,
  YUV420P_Full = 3,
  P010_Video = 4,
  P010_Full = 5,
  YUV420P10_Video = 6,
  YUV420P10_Full = 7,
  YUV422P = 8,
  YUV422P10 = 9,
  YUV444P = 10,
  YUV444P10 = 11,
  RGB24 = 12,
  RGBA32 = 13,
  RGB48 = 14,
  RGBA64 = 15,
  // 16, 17: further YUV codes; 18, 19: further RGB codes. No loader makes them.
  OES_Video = 20,
  OES_Full = 21,
};

enum class ColorSpace : int32_t { Unspecified = 0, BT709 = 1, BT601 = 2 };

// The derived sets of colour formats.
bool IsRgbColorFormat(ColorFormat format);        // 12-15, 18, 19
bool IsOESColorFormat(ColorFormat format);        // 20, 21
bool IsFullRangeColorFormat(ColorFormat format);  // 1, 3, 5, 7, 21
bool Is16BitColorFormat(ColorFormat format);      // 4-7, 9, 11, 14, 15
int SubPlaneCount(ColorFormat format);            // native textures after the first

// Column-major, applied to (Y, U, V, 1) with U and V centred on 0.
extern const glm::mat4 kYUVToRGBMatrix_BT601;
extern const glm::mat4 kYUVToRGBMatrix_BT709;

// One native GL texture name with its texture type; owns the GL texture.
class STex {
 public:
  enum class API : int32_t { OpenGL = 0 };

  STex(uint32_t nativeId, Oryol::TextureType::Code textureType, API api = API::OpenGL);
  // OpenGL: deletes the texture (a context sharing it must be current).
  virtual ~STex();
  STex(const STex&) = delete;
  STex& operator=(const STex&) = delete;

  uint32_t NativeId() const { return nativeId_; }
  Oryol::TextureType::Code TextureType() const { return textureType_; }

 protected:
  uint32_t nativeId_;
  Oryol::TextureType::Code textureType_;
  API api_;
};

class TextureFrame {
 public:
  // The loaders store their asynchronous flag here; nothing reads it back.
  enum class ContextShared : int32_t { NotShared = 0, Shared = 1 };

  // The plane list must not be empty (a fatal check). Computes the colour conversion once.
  TextureFrame(std::vector<std::unique_ptr<STex>> nativeTextures, int32_t width, int32_t height,
               ColorFormat colorFormat, ColorSpace colorSpace, ContextShared contextShared,
               bool lowBitSamples, bool upsideDown);
  virtual ~TextureFrame();
  TextureFrame(const TextureFrame&) = delete;
  TextureFrame& operator=(const TextureFrame&) = delete;

  ColorFormat GetColorFormat() const { return colorFormat_; }
  ColorSpace GetColorSpace() const { return colorSpace_; }
  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return height_; }
  float GetRotation() const { return rotation_; }
  void SetRotation(float rotation) { rotation_ = rotation; }
  bool IsUpsideDown() const { return upsideDown_; }
  ContextShared GetContextShared() const { return contextShared_; }
  const std::vector<std::unique_ptr<STex>>& GetNativeTextures() const { return nativeTexures_; }
  const glm::mat4& GetTextureMatrix() const { return textureMatrix_; }

  // RGB = M * (Y, U - offset, V - offset, 1) on normalised samples.
  const glm::mat4& GetColorConvertMatrix() const { return colorConvertMatrix_; }
  float GetUVOffset() const { return uvOffset_; }

  bool IsRgbTexture() const { return IsRgbColorFormat(colorFormat_); }
  bool IsOESTexture() const { return IsOESColorFormat(colorFormat_); }
  int GetSubPlaneCount() const { return SubPlaneCount(colorFormat_); }

  // A fence after the draws issued so far on `gfx`.
  void SignalConsumed(Oryol::Gfx* gfx);
  // Whether the GPU has finished drawing from the frame: 0 polls, a negative time-out waits up
  // to 60 s. A frame never signalled counts as consumed.
  bool WaitConsumed(int32_t timeoutMs);

  // Keeps the decoded frame (and any hardware buffer in it) alive while the textures show it.
  void SetUnderlyingSample(std::shared_ptr<vlm::MediaSample> sample);
  const std::shared_ptr<vlm::MediaSample>& GetUnderlyingSample() const { return sample_; }

  // An upload of the planes left until something reads them: a picture shown through its CPU
  // reduction never is. EnsureUploaded runs it once; readers of the native textures call it.
  void SetPendingUpload(std::function<void()> upload) { pendingUpload_ = std::move(upload); }
  bool HasPendingUpload() const { return static_cast<bool>(pendingUpload_); }
  void EnsureUploaded();

  // The loader that made the frame (not owned); set and read by the video texture.
  void SetTextureLoader(TextureLoader* loader) { loader_ = loader; }
  TextureLoader* GetTextureLoader() const { return loader_; }

 private:
  void ComputeColorConversion();

  std::vector<std::unique_ptr<STex>> nativeTexures_;
  int32_t width_;
  int32_t height_;
  ColorFormat colorFormat_;
  ColorSpace colorSpace_;
  ContextShared contextShared_;
  float rotation_ = 0.0f;
  bool upsideDown_;
  glm::mat4 textureMatrix_{1.0f};
  bool lowBitSamples_;
  std::shared_ptr<GPUSyncEvent> syncEvent_;
  glm::mat4 colorConvertMatrix_{1.0f};
  float uvOffset_ = 0.0f;
  std::shared_ptr<vlm::MediaSample> sample_;
  TextureLoader* loader_ = nullptr;
  std::function<void()> pendingUpload_;
};

}  // namespace zelrender
