// GPU colour converters: they draw a YUV (or external-image) picture into whatever RGB pass the
// caller has begun. A factory holds the values a converter is made with; the frame functions
// say which factory a texture frame needs and whether an idle converter fits it.
// Render thread only, with the render context current.
#pragma once

#include <cstdint>
#include <glm/mat4x4.hpp>
#include <memory>
#include <vector>

#include "Gfx/Gfx.h"
#include "Gfx/GfxTypes.h"
#include "Resource/Id.h"
#include "Resource/ResourceLabel.h"
#include "TextureLoader/TextureFrame.h"

namespace Oryol {
class AppContext;
}

namespace zelrender {

class ColorConverter {
 public:
  ColorConverter(ColorFormat outputFormat, ColorSpace colorSpace,
                 Oryol::TextureType::Code sampleType, bool srcNV12Layout,
                 const glm::mat4& colorMatrix, float uvOffset)
      : outputFormat_(outputFormat),
        colorSpace_(colorSpace),
        sampleType_(sampleType),
        srcNV12Layout_(srcNV12Layout),
        colorMatrix_(colorMatrix),
        uvOffset_(uvOffset) {}
  virtual ~ColorConverter() = default;
  ColorConverter(const ColorConverter&) = delete;
  ColorConverter& operator=(const ColorConverter&) = delete;

  virtual void Init(Oryol::AppContext* context) { appContext_ = context; }
  // The source planes: [main texture, sub-plane textures...].
  virtual void UpdateTextures(const std::vector<Oryol::Id>& textures, int32_t width,
                              int32_t height) = 0;
  virtual void Draw() = 0;

  Oryol::TextureType::Code GetTextureSampleType() const { return sampleType_; }
  bool IsSrcNV12Layout() const { return srcNV12Layout_; }
  const glm::mat4& GetColorMatrix() const { return colorMatrix_; }
  float GetUVOffset() const { return uvOffset_; }
  ColorFormat GetOutputFormat() const { return outputFormat_; }

 protected:
  Oryol::Gfx* gfx() const;

  Oryol::AppContext* appContext_ = nullptr;
  ColorFormat outputFormat_;
  ColorSpace colorSpace_;
  Oryol::TextureType::Code sampleType_;
  bool srcNV12Layout_;
  glm::mat4 colorMatrix_;
  float uvOffset_;
};

class ColorConverterFactory {
 public:
  virtual std::shared_ptr<ColorConverter> Create() = 0;
  virtual ~ColorConverterFactory() = default;
};

// Two 2D planes (luma, interleaved chroma) or three.
class YuvToRgbConverter : public ColorConverter {
 public:
  YuvToRgbConverter(Oryol::TextureType::Code sampleType, bool nv12Layout,
                    const glm::mat4& colorMatrix, float uvOffset);
  ~YuvToRgbConverter() override;
  void Init(Oryol::AppContext* context) override;
  void UpdateTextures(const std::vector<Oryol::Id>& textures, int32_t width,
                      int32_t height) override;
  void Draw() override;

 private:
  // Vertex matrix, then the fragment block: colour matrix and (chroma offset, 0, 0, 0).
  struct ParamSet {
    glm::mat4 vsMatrix{1.0f};
    glm::mat4 fsMatrix{1.0f};
    glm::vec4 fsOffset{0.0f};
  };
  static_assert(sizeof(ParamSet) == 144, "two 144-byte parameter sets");
  std::unique_ptr<ParamSet[]> params_;  // [0] NV12 layout, [1] three planes
  Oryol::DrawState drawState_;
  Oryol::ResourceLabel label_;
};

// Two rectangle textures addressed in texels (the zero-copy VideoToolbox path).
class OpenGLTextureRectNV12ToRgbConverter : public ColorConverter {
 public:
  OpenGLTextureRectNV12ToRgbConverter(const glm::mat4& colorMatrix, float uvOffset);
  ~OpenGLTextureRectNV12ToRgbConverter() override;
  void Init(Oryol::AppContext* context) override;
  void UpdateTextures(const std::vector<Oryol::Id>& textures, int32_t width,
                      int32_t height) override;
  void Draw() override;
  // How many times the quad was re-shaped for a new size.
  int32_t QuadRewrites() const { return quadRewrites_; }

 private:
  int32_t lastWidth_ = 1;
  int32_t lastHeight_ = 1;
  struct Params {
    glm::mat4 vsMatrix{1.0f};
    glm::mat4 fsMatrix{1.0f};
  };
  std::unique_ptr<Params> params_;
  Oryol::DrawState drawState_;
  Oryol::ResourceLabel label_;
  int32_t quadRewrites_ = 0;
};

// One external image.
class OpenGLOESToRgbConverter : public ColorConverter {
 public:
  OpenGLOESToRgbConverter(const glm::mat4& colorMatrix, float uvOffset);
  ~OpenGLOESToRgbConverter() override;
  void Init(Oryol::AppContext* context) override;
  void UpdateTextures(const std::vector<Oryol::Id>& textures, int32_t width,
                      int32_t height) override;
  void Draw() override;

 private:
  struct Params {
    glm::mat4 vsMatrix{1.0f};
    glm::mat4 fsMatrix{1.0f};
  };
  std::unique_ptr<Params> params_;
  Oryol::DrawState drawState_;
  Oryol::ResourceLabel label_;
};

class YuvToRgbConverterFactory : public ColorConverterFactory {
 public:
  YuvToRgbConverterFactory(Oryol::TextureType::Code sampleType, bool nv12Layout,
                           const glm::mat4& colorMatrix, float uvOffset)
      : sampleType_(sampleType), nv12Layout_(nv12Layout), colorMatrix_(colorMatrix),
        uvOffset_(uvOffset) {}
  std::shared_ptr<ColorConverter> Create() override;

 private:
  Oryol::TextureType::Code sampleType_;
  bool nv12Layout_;
  glm::mat4 colorMatrix_;
  float uvOffset_;
};

class OpenGLTextureRectNV12ToRgbConverterFactory : public ColorConverterFactory {
 public:
  OpenGLTextureRectNV12ToRgbConverterFactory(const glm::mat4& colorMatrix, float uvOffset)
      : colorMatrix_(colorMatrix), uvOffset_(uvOffset) {}
  std::shared_ptr<ColorConverter> Create() override;

 private:
  glm::mat4 colorMatrix_;
  float uvOffset_;
};

class OpenGLOESToRgbConverterFactory : public ColorConverterFactory {
 public:
  OpenGLOESToRgbConverterFactory(const glm::mat4& colorMatrix, float uvOffset)
      : colorMatrix_(colorMatrix), uvOffset_(uvOffset) {}
  std::shared_ptr<ColorConverter> Create() override;

 private:
  glm::mat4 colorMatrix_;
  float uvOffset_;
};

// The texture frame's converter answers.
// The factory a frame needs; null for RGB frames and codes without a converter.
std::shared_ptr<ColorConverterFactory> GetConverterFactory(const TextureFrame& frame);
// RGB frames fit only "no converter"; others a converter of the same layout, sample type and
// (exactly) the same colour matrix.
bool IsCompatibleConverter(const TextureFrame& frame, const ColorConverter* converter);
// Binds the planes into the converter; answers false in every case.
bool UpdateConverter(const TextureFrame& frame, ColorConverter* converter,
                     const std::vector<Oryol::Id>& textures);

// Program set-ups used only by the converters above.
class OpenGLOESToRgbProgram {
 public:
  static Oryol::ShaderSetup Setup();
};
class OpenGLTextureRectNV12ToRgbProgram {
 public:
  static Oryol::ShaderSetup Setup();
};

}  // namespace zelrender
