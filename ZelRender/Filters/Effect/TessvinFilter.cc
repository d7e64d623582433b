/*
 * Runs the handle on the first input during the texture update, then samples its result through a
 * plain copy shader. UpdateTextures rounds the input's size to even sides, has ConstructTessvin
 * set the mode and initialise the handle, and calls Process only if that succeeded.
 * SetInputTexture then chooses between the handle's result and the given texture.
 */
#include "Filters/Effect/TessvinFilter.h"

#include <algorithm>

#include "Algo/AlgoUtil.h"
#include "Algo/TessvinHandle.h"
#include "Filters/Effect/TessvinProgram.h"
#include "logging/llog.h"

namespace zelrender {

const std::string TessvinFilter::name = "TessvinFilter";
const std::string TessvinFilter::nickname = "Tessvin";

namespace {

// Even, and at least 2: a 1-pixel side would otherwise round to nothing.
int EvenSide(int side) { return std::max(2, side / 2 * 2); }

}  // namespace

TessvinFilter::TessvinFilter()
    : TessvinFilter(CopyMode::DOUBLEBUFFER_COPY, ImageTransferType::AUTO, AlgoAccelType::AUTO) {}

TessvinFilter::TessvinFilter(CopyMode copyMode, ImageTransferType transfer, AlgoAccelType accel)
    : handle_(std::make_shared<TessvinHandle>(copyMode, transfer, accel)) {}

TessvinFilter::~TessvinFilter() = default;

Oryol::ShaderSetup TessvinFilter::GetShaderSetup() { return TessvinProgram::Setup(); }

void TessvinFilter::SetInputTexture(const Oryol::Id& texture) {
  const Oryol::Id result = handle_->ResultTexture();
  drawState_.FSTexture[0] = result.IsValid() ? result : texture;
}

// Called on every valid update, not just the first; the mode is set before Init.
bool TessvinFilter::ConstructTessvin(int width, int height, const Oryol::Id& input) {
  (void)input;
  handle_->SetMode(mode_);
  return handle_->Init(appContext_, width, height, version_);
}

void TessvinFilter::UpdateTextures(const std::vector<Oryol::Id>& ids,
                                   const std::vector<Oryol::RenderPassItem*>& passes) {
  if (passes.empty() || ids.empty() || passes.front() == nullptr) {
    LLOG(E) << "Invalid RenderPassItems.";
    return;
  }
  const auto size = AlgoUtil::QueryWidthHeightFromTexture(ids.front(), gfx());
  // Odd sides are rounded down, so 1921 x 1081 is initialised as 1920 x 1080, while a side of 1
  // becomes 2.
  if (ConstructTessvin(EvenSide(size.first), EvenSide(size.second), ids.front())) {
    handle_->Process(gfx(), ids.front(), passes.front()->passId);
  } else {
    LLOG(E) << "initResult: tessvin handle init failed, drawing the input.";
  }
  // The base update runs whether or not Init succeeded, so the input still reaches the filter
  // after a failure.
  FilterObject::UpdateTextures(ids);
}

}  // namespace zelrender
