#include "Util/GPULimits.h"

#include <QGuiApplication>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "Core/App/AppContext.h"
#include "Gfx/Gfx.h"

namespace zelrender {

namespace {

constexpr int kLastFeatureCode = 16;

std::once_flag probeOnce;
std::set<int> supported;  // written only inside the once-guarded probe
std::atomic<int> probes{0};

// An engine environment of its own: a fresh context, its core, and a 1 x 1 offscreen Gfx
// without multisampling or sharing; an exhausted surface pool leaves the Gfx invalid.
void Probe() {
  probes++;
  // The engine's surface pool is built by its platform set-up, which needs the Qt GUI
  // application: without it there are no surfaces to be had.
  if (qGuiApp == nullptr) return;
  Oryol::AppContext context;
  context.core()->Setup();
  Oryol::GfxSetup setup = Oryol::GfxSetup::Offscreen(nullptr, nullptr);
  setup.Width = 1;
  setup.Height = 1;
  setup.SampleCount = 1;
  setup.TolerateNoSurface = true;
  Oryol::Gfx& gfx = *context.gfx();
  gfx.Setup(setup);
  if (gfx.IsValid()) {
    for (int code = 0; code <= kLastFeatureCode; code++) {
      if (gfx.QueryFeature(static_cast<Oryol::GfxFeature::Code>(code))) supported.insert(code);
    }
    gfx.Discard();
  }
  context.core()->Discard();
}

}  // namespace

bool GPULimits::IsFeatureSupport(Oryol::GfxFeature::Code feature) {
  // A thread of its own keeps the caller's current GL context untouched.
  std::call_once(probeOnce, [] {
    std::thread([] {
      try {
        Probe();
      } catch (...) {
        supported.clear();  // a failed probe answers false, as without graphics
      }
    }).join();
  });
  return supported.count(int(feature)) != 0;
}

int GPULimits::ProbeCount() { return probes.load(); }

}  // namespace zelrender
