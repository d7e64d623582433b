// Whether the GPU offers an optional engine feature. All features are probed once per process
// on a private offscreen context of their own thread, so the caller's current GL context is
// left alone; later calls are a set lookup. Any thread.
#pragma once

#include "Gfx/GfxTypes.h"

namespace zelrender {

class GPULimits {
 public:
  // The first call blocks until the probe is over. Without the engine's platform set-up (no
  // offscreen surface to be had) every answer is false for the rest of the process.
  static bool IsFeatureSupport(Oryol::GfxFeature::Code feature);
  // How many probes ran in this process: 0 or 1.
  static int ProbeCount();
};

}  // namespace zelrender
