// A texture frame as engine textures that render objects bind: the main plane and, for planar
// YUV, the chroma planes, made over the frame's own GL textures (nothing is allocated). Also the
// picture's rotation and flip, and the questions the colour converters ask about it.
// Render thread only.
#pragma once

#include <cstdint>
#include <glm/mat4x4.hpp>
#include <memory>
#include <string>
#include <vector>

#include "Gfx/Gfx.h"
#include "Gfx/GfxTypes.h"
#include "Resource/Id.h"
#include "Resource/ResourceLabel.h"

namespace zelrender {

class TextureFrame;
class ColorConverter;
class ColorConverterFactory;

class MediaTexture {
 public:
  // With a valid `externalTexture` nothing is made and the texture is only forwarded; otherwise
  // `frame` must not be null (fatal checks, as for a null `gfx`).
  MediaTexture(Oryol::Gfx* gfx, int32_t width, int32_t height,
               const std::shared_ptr<TextureFrame>& frame,
               Oryol::Id externalTexture = Oryol::Id::InvalidId());
  // Frees its textures while the Gfx lives; kept past the render loop (on any thread) it
  // touches nothing of the engine.
  ~MediaTexture();
  MediaTexture(const MediaTexture&) = delete;
  MediaTexture& operator=(const MediaTexture&) = delete;

  Oryol::Id GetTexture() const;
  Oryol::Id GetSubPlaneTexture(int32_t index) const;  // invalid when out of range
  int32_t GetSubPlaneCount() const { return static_cast<int32_t>(subPlaneTextures_.size()); }
  // "OES", "NV12", "YUV" or "RGB".
  std::string GetLayoutFormat() const;
  Oryol::TextureType::Code GetTextureSampleType() const;

  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return height_; }
  float GetRotation() const { return rotation_; }
  void SetRotation(float rotation) { rotation_ = rotation; }
  bool IsUpsideDown() const { return upsideDown_; }
  void SetUpsideDown(bool upsideDown) { upsideDown_ = upsideDown; }
  // Every texel's alpha is 1 (a colour conversion's output): blending it over a target gives
  // the texture itself, so a draw of it may skip the blend.
  bool IsOpaque() const { return opaque_; }
  void SetOpaque(bool opaque) { opaque_ = opaque; }

  // After the draws that sample the texture.
  void SignalConsumed();
  glm::mat4 GetColorConvertMatrix() const;
  float GetUVOffset() const;
  const std::shared_ptr<TextureFrame>& BackendFrame() const { return frame_; }

  // Whether two textures can share one colour converter.
  static bool TypeSame(const MediaTexture* a, const MediaTexture* b);

  std::shared_ptr<ColorConverterFactory> GetConverterFactory() const;
  bool UpdateConverter(ColorConverter* converter) const;
  bool IsCompatibleConverter(const ColorConverter* converter) const;

  // Copied onto a converted texture by the scene renderer.
  glm::mat4 textureMatrix{1.0f};

 private:
  // The frame's answers count only without an external texture.
  const TextureFrame* Frame() const;
  void CreateTextures();

  Oryol::Gfx* gfx_;
  Oryol::GfxWeakRef gfxRef_;
  int32_t width_;
  int32_t height_;
  float rotation_ = 0.0f;
  bool upsideDown_ = false;
  bool opaque_ = false;
  std::shared_ptr<TextureFrame> frame_;
  Oryol::Id externalTexture_;
  Oryol::ResourceLabel label_;
  Oryol::Id mainTexture_;
  std::vector<Oryol::Id> subPlaneTextures_;
};

}  // namespace zelrender
