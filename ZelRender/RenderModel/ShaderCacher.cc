#include "RenderModel/ShaderCacher.h"

#include <vector>

#include "Core/App/AppContext.h"
#include "Core/Assertion.h"
#include "Gfx/Gfx.h"
#include "Programs/ShaderPrograms.h"
#include "iosource/performance_tracking.h"

namespace zelrender {

namespace {

// The render core's programs that the colour converters and the plain and remapping objects
// ask for; each setup carries a locator named after its program, which the shader cache shares.
std::vector<Oryol::ShaderSetup> CachedSetups() {
  return {NV12ToRGBProgram::Setup(),   YUV420PToRGBProgram::Setup(),
          NormalProgram::Setup(),      NormalProgram_YUV::Setup(),
          NormalProgram_NV12::Setup(), Remap::Setup()};
}

}  // namespace

void ShaderCacher::Create() {
  o_assert_text(this->appContext, "this->appContext");
  vlm::PerformanceTrackingObj timer("make shader cache");
  std::vector<Oryol::ShaderSetup> setups = CachedSetups();
  Oryol::Gfx* gfx = appContext->gfx();
  gfx->PushResourceLabel();
  for (const Oryol::ShaderSetup& setup : setups) gfx->CreateResource(setup);
  label = gfx->PopResourceLabel();
}

void ShaderCacher::Destroy() {
  if (!label.IsValid()) return;
  o_assert_text(this->appContext, "this->appContext");
  appContext->gfx()->DestroyResources(label);
  label = Oryol::ResourceLabel(Oryol::ResourceLabel::Invalid);
}

}  // namespace zelrender
