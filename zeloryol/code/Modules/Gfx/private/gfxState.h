// The state record behind one set-up Gfx.
#pragma once

#include "Core/RunLoop.h"
#include "Gfx/GfxSetup.h"
#include "Gfx/private/gfxResourceContainer.h"
#include "Gfx/private/gl/glRenderer.h"
#include "Gfx/private/qt/qtDisplayMgr.h"

namespace Oryol {
class AppContext;
namespace _priv {

template <class KEY>
struct resourceCache {
  // Entries sit inline, so the pipeline cache alone holds 256 complete PipelineSetup keys from the
  // moment gfxState is built.
  static constexpr int MaxEntries = 256;
  struct entry {
    KEY key;
    Id id;
  };
  AppContext* appContext = nullptr;
  entry entries[MaxEntries];
  int numEntries = 0;
  ResourceLabel cacheLabel;
};

struct gfxState {
  Oryol::GfxSetup gfxSetup;
  RunLoop::Id preRunLoopId = 0;
  // Members are destroyed in reverse order, so the display manager, declared before the renderer
  // and the resource container, outlives both.
  qtDisplayMgr displayManager;
  glRenderer renderer;
  gfxResourceContainer resourceContainer;
  bool inPass = false;
  resourceCache<Locator> shaderCache;
  resourceCache<PipelineSetup> pipelineCache;
};

}  // namespace _priv
}  // namespace Oryol
