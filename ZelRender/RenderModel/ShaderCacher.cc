/*
 * Makes a fixed list of shader programs in one pass and ties them to a single resource label, so
 * that they can be destroyed together. Create walks the list between a label push and its pop and
 * keeps the popped label; Destroy spends that label and resets it. The label is thus the sole
 * record of whether programs are held, and the context must be set whenever one is.
 */
#include "RenderModel/ShaderCacher.h"

#include <vector>

#include "Core/App/AppContext.h"
#include "Core/Assertion.h"
#include "Filters/ColorAdjustment/BeautifyFilters.h"
#include "Filters/ColorAdjustment/LutFilter.h"
#include "Filters/Composite/BlendFilters.h"
#include "Filters/Effect/EffectFilters.h"
#include "Gfx/Gfx.h"
#include "Programs/ShaderPrograms.h"
#include "RenderObject/Fisheye/FisheyePrograms/DynamicStitchPrograms.h"
#include "RenderObject/Fisheye/FisheyePrograms/DynamicVertexDoublePrograms.h"
#include "RenderObject/Fisheye/FisheyePrograms/SingleFisheyePrograms.h"
#include "iosource/performance_tracking.h"

namespace zelrender {

// Builds a fresh list on each call and needs no context. The _YUV and _NV12 variants are programs
// of their own, so each needs its own entry to be made ahead of use.
std::vector<Oryol::ShaderSetup> ShaderCacher::Setups() {
  return {
      NV12ToRGBProgram::Setup(),
      YUV420PToRGBProgram::Setup(),
      NormalProgram::Setup(),
      NormalProgram_YUV::Setup(),
      NormalProgram_NV12::Setup(),
      NormalProgramSingleFetch::Setup(),
      Remap::Setup(),
      DynamicVertexDoubleFisheyeRenderProgram::Setup(),
      DynamicVertexDoubleFisheyeRenderProgram_YUV::Setup(),
      DynamicVertexDoubleFisheyeRenderProgram_NV12::Setup(),
      DynamicVertexDoubleFisheye2TexturesRenderProgram::Setup(),
      DynamicVertexDoubleFisheye2TexturesRenderProgram_YUV::Setup(),
      DynamicVertexDoubleFisheye2TexturesRenderProgram_NV12::Setup(),
      DynamicVertexSingleFisheyeRenderProgram::Setup(),
      DynamicVertexSingleFisheyeRenderProgram_YUV::Setup(),
      DynamicVertexSingleFisheyeRenderProgram_NV12::Setup(),
      DynamicStitchDoubleFisheyeRenderProgram::Setup(),
      DynamicStitchDoubleFisheyeRenderProgram_YUV::Setup(),
      DynamicStitchDoubleFisheyeRenderProgram_NV12::Setup(),
      DynamicStitchDoubleFisheye2TextureRenderProgram::Setup(),
      DynamicStitchDoubleFisheye2TextureRenderProgram_YUV::Setup(),
      DynamicStitchDoubleFisheye2TextureRenderProgram_NV12::Setup(),
      DynamicStitchDoubleFisheyeStitchProgram::Setup(),
      DynamicStitchDoubleFisheyeStitchProgram_YUV::Setup(),
      DynamicStitchDoubleFisheyeStitchProgram_NV12::Setup(),
      DynamicStitchDoubleFisheye2TextureStitchProgram::Setup(),
      DynamicStitchDoubleFisheye2TextureStitchProgram_YUV::Setup(),
      DynamicStitchDoubleFisheye2TextureStitchProgram_NV12::Setup(),
      BeautifyLevel1Program::Setup(),
      BeautifyLevel2Program::Setup(),
      BeautifyLevel3Program::Setup(),
      BeautifyLevel4Program::Setup(),
      BeautifyLevel5Program::Setup(),
      LutProgram::Setup(),
      AlphaBlendProgram::Setup(),
      AlphaMaskBlendProgram::Setup(),
      WatermarkProgram::Setup(),
      LottieProgram::Setup(),
  };
}

void ShaderCacher::Create() {
  o_assert_text(this->appContext, "this->appContext");
  vlm::PerformanceTrackingObj timer("make shader cache");
  std::vector<Oryol::ShaderSetup> setups = Setups();
  Oryol::Gfx* gfx = appContext->gfx();
  // Resources created from here to the pop carry the new label. Push and pop must stay paired, or
  // resources created later by others would fall under it and go with Destroy.
  gfx->PushResourceLabel();
  // The returned ids are dropped: the label is enough for destruction, and later requests find the
  // programs by name.
  for (const Oryol::ShaderSetup& setup : setups) gfx->CreateResource(setup);
  // Only one label is kept, so call Destroy before a repeated Create, or the earlier label is
  // overwritten.
  label = gfx->PopResourceLabel();
}

void ShaderCacher::Destroy() {
  // Covers both never created and already destroyed; it comes before the context check, so an
  // unused cacher may be destroyed without a context.
  if (!label.IsValid()) return;
  o_assert_text(this->appContext, "this->appContext");
  // The programs are named shaders, which a plain label destruction keeps.
  appContext->gfx()->DestroyResourcesWithNamedShaders(label);
  label = Oryol::ResourceLabel(Oryol::ResourceLabel::Invalid);
}

}  // namespace zelrender
