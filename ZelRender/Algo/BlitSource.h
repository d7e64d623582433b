// The pass and size a whole-image copy reads from: the source pass's colour attachment, or a
// pass made over a render-target source texture (freed at the end of the engine frame), or,
// with neither, the default framebuffer over the fallback size. A pass without a colour
// attachment, or a source texture that is not a render target, is a fatal check. Render thread.
#pragma once

#include <cstdint>

#include "Resource/Id.h"

namespace Oryol {
class Gfx;
}  // namespace Oryol

namespace zelrender {

struct BlitSource {
  Oryol::Id pass;
  int32_t width = 0;
  int32_t height = 0;
};

BlitSource ResolveBlitSource(Oryol::Gfx& gfx, const Oryol::Id& srcTexture,
                             const Oryol::Id& srcPass, int32_t fallbackWidth,
                             int32_t fallbackHeight);

}  // namespace zelrender
