// Creates the render library's frequently used programs once, when the render loop starts, so
// that later shader requests for the same setup names find them already made. Render thread
// only.
#pragma once

#include "Resource/ResourceLabel.h"

namespace Oryol {
class AppContext;
}

namespace zelrender {

class ShaderCacher {
 public:
  // The owner sets `appContext` first; without one the process stops.
  void Create();
  // Destroys everything created under the label; a second call does nothing.
  void Destroy();

  Oryol::ResourceLabel label = Oryol::ResourceLabel(Oryol::ResourceLabel::Invalid);
  Oryol::AppContext* appContext = nullptr;
};

}  // namespace zelrender
