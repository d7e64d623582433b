// Draws one texture as a quad that covers the viewport: plainly, box down-sampled, or padded
// (repeat or mirror) into a larger buffer. Each draw issues one draw call into the pass that
// is open. Render thread only, with the context's graphics facade set up.
#pragma once

#include <cstdint>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>
#include <optional>

#include "Gfx/Gfx.h"
#include "Gfx/GfxSetup.h"
#include "Resource/Id.h"
#include "Resource/ResourceLabel.h"

namespace Oryol {
class AppContext;
}  // namespace Oryol

namespace zelrender {

enum class PaddingType : int32_t { None = 0, Repeat = 1, Mirror = 2 };

class Graphics {
 public:
  struct DrawOptions {
    std::optional<bool> flipY;             // true: vertically flipped
    std::optional<glm::vec4> viewport;     // x, y, width, height in pixels
    std::optional<glm::mat4> uvTransform;  // plain draw only
  };

  // Builds the quad mesh under a resource label of its own.
  explicit Graphics(Oryol::AppContext* context);
  // Destroys the resources of that label while the Gfx lives; kept past the render loop (on
  // any thread) it touches nothing of the engine.
  ~Graphics();
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;

  void DrawQuad(Oryol::Id texture, const DrawOptions& options);
  // Averages the source over the box of source texels per output pixel.
  void DrawQuadWithBoxSampling(Oryol::Id texture, const DrawOptions& options);
  // The image (its size in texels) wrapped around horizontally into a wider buffer of the same
  // height; any other sizes fall back to DrawQuad, non-positive ones draw nothing.
  void DrawQuadWithRepeatPadding(Oryol::Id texture, const DrawOptions& options, glm::vec2 imageSize,
                                 glm::vec2 bufferSize);
  // The image mirrored into the right and high-v paddings of a larger buffer.
  void DrawQuadWithMirrorPadding(Oryol::Id texture, const DrawOptions& options, glm::vec2 imageSize,
                                 glm::vec2 bufferSize);

  // Through the facade's shader and pipeline caches, for the pass attributes given.
  Oryol::Id GetQuadPipeline(const Oryol::DisplayAttrs& attrs);
  Oryol::Id GetNormalPipeline(const Oryol::DisplayAttrs& attrs);
  // Invalid for PaddingType::None.
  Oryol::Id GetPaddingPipeline(const Oryol::DisplayAttrs& attrs, PaddingType type);

  // The vertex layout of the quad mesh: position Float3, texcoord0 Float2.
  static const Oryol::VertexLayout& QuadLayout();

 private:
  Oryol::Gfx& gfx() const;
  Oryol::Id Pipeline(const Oryol::DisplayAttrs& attrs, const Oryol::ShaderSetup& shader);
  // The common steps: draw state, viewport; returns the vertical sign of the flip.
  float Prepare(Oryol::Id pipeline, Oryol::Id texture, const DrawOptions& options,
                const Oryol::DisplayAttrs& attrs);
  // A padding program's draw: the flipped quad, then its four-float fragment block.
  void DrawPadded(const Oryol::ShaderSetup& program, Oryol::Id texture,
                  const DrawOptions& options, const float (&padding)[4]);

  Oryol::AppContext* context_;
  Oryol::GfxWeakRef gfxRef_;
  Oryol::ResourceLabel label_;
  Oryol::Id quadMesh_;
};

}  // namespace zelrender
