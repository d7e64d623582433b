// Draws an RGB texture into an NV12 picture packed in an RGBA8 target of W / 4 x 3H / 2 texels,
// so one read-back yields the NV12 bytes: H rows of luma, then H / 2 rows of interleaved
// chroma. Render thread only.
#pragma once

#include <cstdint>
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "Gfx/GfxSetup.h"
#include "Resource/Id.h"
#include "Resource/ResourceLabel.h"
#include "TextureLoader/TextureFrame.h"

namespace Oryol {
class AppContext;
}

namespace zelrender {

// Rows (Y, U, V) applied to (R, G, B), stored row-major in the upper 3 x 3.
extern const glm::mat4 kRGBToYUVMatrix_BT601;
extern const glm::mat4 kRGBToYUVMatrix_BT709;

class RgbToYuvConverter {
 public:
  // `format` 0 (NV12 video range) or 1 (full range); other formats draw nothing useful.
  RgbToYuvConverter(ColorFormat format, ColorSpace colorSpace, int32_t width, int32_t height,
                    bool flip, bool lumaFirst);
  ~RgbToYuvConverter();
  RgbToYuvConverter(const RgbToYuvConverter&) = delete;
  RgbToYuvConverter& operator=(const RgbToYuvConverter&) = delete;

  void Init(Oryol::AppContext* context);
  void UpdateTexture(Oryol::Id rgbTexture);
  // The caller has begun the target pass.
  void Draw();

  // The filled blocks, for tests and the texture readers.
  const glm::vec4& LumaFragment() const { return lumaFS_; }
  const glm::vec4* ChromaFragment() const { return chromaFS_; }
  const glm::vec4* LumaVertex() const { return lumaVS_; }
  const glm::vec4* ChromaVertex() const { return chromaVS_; }

 private:
  Oryol::Gfx* gfx() const;

  Oryol::AppContext* appContext_ = nullptr;
  ColorFormat format_;
  ColorSpace colorSpace_;
  int32_t width_;
  int32_t height_;
  bool flip_;
  bool lumaFirst_;
  Oryol::ResourceLabel label_;
  glm::vec4 lumaVS_[6];
  glm::vec4 chromaVS_[6];
  glm::vec4 lumaFS_{0.0f};
  glm::vec4 chromaFS_[3];
  Oryol::DrawState lumaDraw_;
  Oryol::DrawState chromaDraw_;
  uint32_t hashes_[4] = {0, 0, 0, 0};  // luma VS, FS; chroma VS, FS
};

}  // namespace zelrender
