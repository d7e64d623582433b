// The platform-neutral part of a display: set-up copy, attributes, and the subscribers told
// when the framebuffer size changes.
#pragma once

#include <cstdint>
#include <map>

#include "Gfx/GfxEvent.h"
#include "Gfx/GfxSetup.h"
#include "Gfx/private/gfxPointers.h"

namespace Oryol {
class AppContext;
namespace _priv {

class displayMgrBase {
 public:
  ~displayMgrBase();
  void SetAppContext(AppContext* ctx) { appContext = ctx; }
  void SetupDisplay(const GfxSetup& setup, const gfxPointers& ptrs);
  void DiscardDisplay();
  bool IsDisplayValid() const { return displayValid; }
  const DisplayAttrs& GetDisplayAttrs() const { return displayAttrs; }
  // Called on the owning thread; a subscriber must not subscribe from its callback.
  unsigned Subscribe(GfxEventHandler handler);
  void ProcessSystemEvents();
  void Present() {}

 protected:
  GfxSetup gfxSetup;
  DisplayAttrs displayAttrs;
  uint32_t uniqueIdCounter = 0;
  std::map<unsigned, GfxEventHandler> handlers;
  gfxPointers pointers;
  bool displayValid = false;
  int lastFramebufferWidth = 0;
  int lastFramebufferHeight = 0;
  AppContext* appContext = nullptr;
};

}  // namespace _priv
}  // namespace Oryol
