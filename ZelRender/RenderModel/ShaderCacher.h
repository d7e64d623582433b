// Creates the render library's frequently used programs once, when the render loop starts, so
// that later shader requests for the same setup names find them already made: the colour
// converters, the plain, remapping and fisheye objects, and the beautify, LUT, blend,
// watermark and animation filters. Render thread only.
#pragma once

#include <vector>

#include "Gfx/GfxSetup.h"
#include "Resource/ResourceLabel.h"

namespace Oryol {
class AppContext;
}

namespace zelrender {

class ShaderCacher {
 public:
  // The owner sets `appContext` first; without one the process stops.
  void Create();
  // Destroys everything created under the label, the programs included, so that later
  // requests compile them again; a second call does nothing.
  void Destroy();
  // The set-ups `Create` makes shaders of, in creation order; each carries a locator named
  // after its program.
  static std::vector<Oryol::ShaderSetup> Setups();

  Oryol::ResourceLabel label = Oryol::ResourceLabel(Oryol::ResourceLabel::Invalid);
  Oryol::AppContext* appContext = nullptr;
};

}  // namespace zelrender
