// The pass-through program of the colour-enhancement and underwater filters: the sample of
// "inputTexture" (slot 0) at the quad's texture coordinate, unchanged; no uniform block.
#pragma once

#include "Gfx/GfxSetup.h"

namespace zelrender {

struct TessvinProgram {
  static Oryol::ShaderSetup Setup();
};

}  // namespace zelrender
