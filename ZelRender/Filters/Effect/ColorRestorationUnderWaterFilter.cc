/*
 * Pads the frame to a size the correction takes, runs the handle on it and draws the result
 * through a crop. UpdateTextures does the work once per frame and stores the input size, padded
 * size and padding. Draw later rebuilds the crop from those fields, so it must follow the
 * UpdateTextures call for the same frame. ShowsResult is the one test that both the texture choice
 * and the crop depend on, which keeps them in step.
 */
#include "Filters/Effect/ColorRestorationUnderWaterFilter.h"

#include <algorithm>

#include "Algo/AlgoUtil.h"
#include "Algo/BufferPadding.h"
#include "Algo/ColorRestorationUnderWaterHandle.h"
#include "Filters/Effect/TessvinProgram.h"
#include "Gfx/Gfx.h"
#include "logging/llog.h"

namespace zelrender {

const std::string ColorRestorationUnderWaterFilter::name = "ColorRestorationUnderWaterFilter";
const std::string ColorRestorationUnderWaterFilter::nickname = "ColorRestorationUnderWater";

namespace {
constexpr int32_t kAlign = 8;
// The correction's smallest frame: its Open takes 32, but its Init refuses below 64 on a side.
constexpr int32_t kMinSide = 64;
}  // namespace

ColorRestorationUnderWaterFilter::PaddedSize ColorRestorationUnderWaterFilter::PadToCorrectionSize(
    int32_t width, int32_t height) {
  int32_t paddedWidth = width, paddedHeight = height;
  // 1920 x 1080 is aligned on both sides and stays as it is. For 1921 x 1080 the width becomes
  // 1921 + 8 - 1 = 1928 and the height 1080 + 8 - 0 = 1088.
  if (width % kAlign != 0 || height % kAlign != 0) {
    // Both sides grow, a side already aligned by a whole step.
    paddedWidth = width + kAlign - width % kAlign;
    paddedHeight = height + kAlign - height % kAlign;
  }
  // The minimum is itself a multiple of 8, so raising a side to it keeps the alignment: 40 x 40
  // becomes 64 x 64 and counts as grown.
  paddedWidth = std::max(paddedWidth, kMinSide);
  paddedHeight = std::max(paddedHeight, kMinSide);
  // Whatever the copy adds must hold picture, not undefined texels the crop might show.
  const bool grows = paddedWidth != width || paddedHeight != height;
  return {paddedWidth, paddedHeight, grows ? PaddingType::Mirror : PaddingType::None};
}

ColorRestorationUnderWaterFilter::ColorRestorationUnderWaterFilter()
    : ColorRestorationUnderWaterFilter(CopyMode::DOUBLEBUFFER_COPY, ImageTransferType::AUTO,
                                       AlgoAccelType::AUTO, std::string()) {}

ColorRestorationUnderWaterFilter::ColorRestorationUnderWaterFilter(CopyMode copyMode,
                                                                   ImageTransferType transferType,
                                                                   AlgoAccelType accelType,
                                                                   const std::string& lutPath)
    : handle_(std::make_shared<ColorRestorationUnderWaterHandle>(copyMode, transferType,
                                                                 accelType)),
      lutPath_(lutPath) {}

ColorRestorationUnderWaterFilter::~ColorRestorationUnderWaterFilter() = default;

Oryol::ShaderSetup ColorRestorationUnderWaterFilter::GetShaderSetup() {
  return TessvinProgram::Setup();
}

// Both tests are needed: a handle may still hold a result from an earlier frame when the latest
// Init has failed, and algoReady_ rules that one out.
bool ColorRestorationUnderWaterFilter::ShowsResult() const {
  return algoReady_ && handle_->HasResult();
}

void ColorRestorationUnderWaterFilter::SetInputTexture(const Oryol::Id& texture) {
  drawState_.FSTexture[0] = ShowsResult() ? handle_->GetOutputBuffer()->GetOryolID() : texture;
}

void ColorRestorationUnderWaterFilter::UpdateTextures(
    const std::vector<Oryol::Id>& ids, const std::vector<Oryol::RenderPassItem*>& passes) {
  if (passes.empty() || ids.empty() || passes.front() == nullptr) {
    LLOG(E) << "Invalid RenderPassItems.";
    return;
  }
  const bool reset = srcSerialId_ != lastSrcSerialId_;
  const auto [width, height] = AlgoUtil::QueryWidthHeightFromTexture(ids[0], gfx());
  const PaddedSize padded = PadToCorrectionSize(width, height);
  const bool ready =
      handle_->Init(appContext_, padded.width, padded.height, lutPath_, padded.padding);
  if (ready) {
    handle_->Process(gfx(), ids[0], passes.front()->passId, reset);
  } else {
    LLOG(E) << "ColorRestorationUnderWaterFilter :ColorRestorationUnderWaterFilter handle init "
               "failed";
  }
  // Set before the base class call, so that a SetInputTexture reached from it judges this frame's
  // Init and not the previous one's.
  algoReady_ = ready;
  FilterObject::UpdateTextures(ids);
  inputWidth_ = width;
  inputHeight_ = height;
  paddedWidth_ = padded.width;
  paddedHeight_ = padded.height;
  padding_ = padded.padding;
}

// The region is set on each draw, in both cases, because a crop left from a frame with a result
// would otherwise cut into an input drawn in its place.
void ColorRestorationUnderWaterFilter::Draw(const glm::vec4& viewport,
                                            const std::vector<Oryol::RenderPassItem*>& passes,
                                            const Oryol::PassAction& action) {
  // The crop belongs to the padded result; the input stands in uncropped.
  SetTextureMeshRegion(ShowsResult() ? ResolvePaddedTexCropMat(paddedWidth_, paddedHeight_,
                                                               inputWidth_, inputHeight_, padding_)
                                     : glm::mat4(1.0f));
  FilterObject::Draw(viewport, passes, action);
}

}  // namespace zelrender
