#include "Filters/FilterObject.h"

#include "Core/App/AppContext.h"
#include "Core/Assertion.h"
#include "Gfx/Gfx.h"
#include "logging/llog.h"

namespace zelrender {

FilterObject::~FilterObject() {
  if (appContext_ && label_.IsValid() && appContext_->gfx()->IsValid()) {
    appContext_->gfx()->DestroyResources(label_);
  }
}

Oryol::Gfx& FilterObject::gfx() const {
  o_assert(this->appContext_);
  return *appContext_->gfx();
}

void FilterObject::Init(Oryol::AppContext* context) {
  if (context == appContext_) return;
  if (appContext_ && label_.IsValid() && appContext_->gfx()->IsValid()) {
    appContext_->gfx()->DestroyResources(label_);
  }
  label_ = Oryol::ResourceLabel();
  drawState_ = Oryol::DrawState();
  appContext_ = context;
  if (!appContext_) return;
  gfx().PushResourceLabel();
  InitResources();
  label_ = gfx().PopResourceLabel();
}

void FilterObject::Draw(const glm::vec4& viewport,
                        const std::vector<Oryol::RenderPassItem*>& passes,
                        const Oryol::PassAction& action) {
  const Oryol::RenderPassItem* pass = passes.empty() ? nullptr : passes.front();
  if (pass) {
    gfx().BeginPass(pass->passId, action);
  } else {
    gfx().BeginPass(action);
  }
  SetupPipeline(gfx().PassAttrs());
  Draw(viewport);
  gfx().EndPass();
}

void FilterObject::Draw(const glm::vec4& viewport) {
  if (!drawState_.Pipeline.IsValid() || !drawState_.Mesh[0].IsValid()) return;
  gfx().ApplyDrawState(drawState_);
  gfx().ApplyViewPort(static_cast<int>(viewport.x), static_cast<int>(viewport.y),
                      static_cast<int>(viewport.z), static_cast<int>(viewport.w));
  ApplyParams();
  gfx().Draw(0);
}

void FilterObject::UpdateTextures(const std::vector<Oryol::Id>& textures,
                                  const std::vector<Oryol::RenderPassItem>& passes) {
  (void)passes;
  UpdateTextures(textures);
}

void FilterObject::UpdateTextures(const std::vector<Oryol::Id>& textures) {
  if (!textures.empty()) SetInputTexture(textures.front());
}

glm::vec2 FilterObject::GetFixedOutputSize() const {
  LCHECK(hasFixedOutputSize_);
  return fixedOutputSize_;
}

}  // namespace zelrender
