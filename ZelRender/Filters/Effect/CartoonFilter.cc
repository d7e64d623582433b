/*
 * Feeds each frame to the cartoon handle and then binds what the handle produced as the texture to
 * draw. UpdateTextures sizes, initialises and runs the handle before it calls the base class
 * version. SetInputTexture asks for the result at the moment it is called, so it must come after
 * Process to bind this frame's output.
 */
#include "Filters/Effect/CartoonFilter.h"

#include "Algo/AlgoUtil.h"
#include "Algo/CartoonHandle.h"
#include "Filters/ColorAdjustment/ColorLookFilters.h"
#include "Gfx/Gfx.h"
#include "logging/llog.h"

namespace zelrender {

const std::string CartoonFilter::name = "CartoonFilter";
const std::string CartoonFilter::nickname = "Cartoon";

CartoonFilter::CartoonFilter()
    : CartoonFilter(CopyMode::DOUBLEBUFFER_COPY, ImageTransferType::AUTO, AlgoAccelType::AUTO) {}

CartoonFilter::CartoonFilter(CopyMode copyMode, ImageTransferType transfer, AlgoAccelType accel)
    : CartoonFilter(std::make_unique<CartoonHandle>(copyMode, transfer, accel)) {}

CartoonFilter::CartoonFilter(std::unique_ptr<CartoonHandle> handle) : handle_(std::move(handle)) {
  LCHECK(handle_ != nullptr);
}

CartoonFilter::~CartoonFilter() = default;

void CartoonFilter::UpdateTextures(const std::vector<Oryol::Id>& ids,
                                   const std::vector<Oryol::RenderPassItem*>& passes) {
  if (passes.empty() || ids.empty()) {
    LLOG(E) << "Invalid RenderPassItems.";
    return;
  }
  auto [width, height] = AlgoUtil::QueryWidthHeightFromTexture(ids.front(), gfx());
  // Even sides, at least 4 x 4.
  width &= ~1;
  height &= ~1;
  // With the low bit cleared, only 0, 2 and 4 are below 5: a side of 3 becomes 2 and then 4, while
  // 7 becomes 6 and stays.
  if (width < 5) width = 4;
  if (height < 5) height = 4;
  if (handle_->Init(GetAppContext(), width, height)) {
    const Oryol::Id pass = passes.front() ? passes.front()->passId : Oryol::Id();
    handle_->Process(gfx(), ids.front(), pass);
  }
  // Runs after a failed Init too, so the frame still reaches the base class.
  FilterObject::UpdateTextures(ids);
}

void CartoonFilter::SetInputTexture(const Oryol::Id& texture) {
  const Oryol::Id result = handle_->ResultTexture();
  if (result.IsValid()) {
    drawState_.FSTexture[0] = result;
    return;
  }
  // A handle whose Init failed has no output: show the frame rather than nothing.
  LLOG(E) << "CartoonFilter: the cartoon handle has no result, drawing the input.";
  drawState_.FSTexture[0] = texture;
}

Oryol::ShaderSetup CartoonFilter::GetShaderSetup() { return ColorLookProgram("OriginProgram"); }

void CartoonFilter::ApplyParams() {
  ApplyUniformBlockByName(gfx(), shaderSetup_, "FSParams", params_, int(sizeof(params_)));
}

}  // namespace zelrender
