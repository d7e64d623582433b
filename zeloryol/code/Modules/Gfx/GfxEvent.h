// The display's framebuffer-size change, handed to Gfx::Subscribe callbacks.
#pragma once

#include <functional>

#include "Gfx/GfxSetup.h"

namespace Oryol {

class GfxEvent {
 public:
  enum Type { DisplayModified = 0 };
  int type = DisplayModified;
  Oryol::DisplayAttrs displayAttrs;
};

typedef std::function<void(const GfxEvent&)> GfxEventHandler;

}  // namespace Oryol
