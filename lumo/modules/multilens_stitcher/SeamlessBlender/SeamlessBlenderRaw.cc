/*
 * Blends raw sensor frames by measuring the seam flow on grey images developed from them.
 * blendImage develops the frames in use to 8-bit grey, bends the shared map with them, and then
 * passes the raw frames to the template blender. The DNG parameters should be set before init,
 * since beforeInit hands them to the template blender.
 */
#include "multilens_stitcher/SeamlessBlender/SeamlessBlenderRaw.h"

#include "isp/white_balance.h"
#include "logging/llog.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderRaw.h"
#include "multilens_stitcher/TopBtmFixer/TopBtmFixer.h"

#define SBR_LOG(lvl, fn) \
  ::vlm::LLogMessage("SeamlessBlenderRaw", fn, __LINE__, ::vlm::LOG_LEVEL_##lvl).stream()

namespace vlm {
namespace stitcher_ostra {

SeamlessBlenderRaw::SeamlessBlenderRaw() { mBlenderType = RAW_CPU; }

SeamlessBlenderRaw::~SeamlessBlenderRaw() = default;

// A template blender that already exists is not told of new parameters; it takes another init to
// pass them on.
void SeamlessBlenderRaw::setDngParams(const lumo::DngImageParams& params) {
  mDngParams = std::make_shared<lumo::DngImageParams>(params);
}

void SeamlessBlenderRaw::beforeInit() {
  auto raw = std::make_shared<TemplateBlenderRaw>();
  if (mDngParams) raw->setDngParams(*mDngParams);
  mTemplateBlender = raw;
}

// Dereferences mDngParams, so callers check it first.
void SeamlessBlenderRaw::developGrey(const cv::Mat& raw, cv::Mat& grey) const {
  if (grey.size() != raw.size() || grey.type() != CV_8UC1) grey.create(raw.size(), CV_8UC1);
  lumo::isp::RawProcessOption option;
  option.whiteBalance = true;
  option.subtractBlack = true;
  option.correctVignette = true;
  cv::Mat developed, discarded;
  lumo::isp::RawProcess(raw, developed, *mDngParams, discarded, option);
  // The range is what remains above black: white 4095 and black 255 give 3840.
  const int range = static_cast<int>(mDngParams->whiteLevel - mDngParams->blackLevels(0, 0));
  lumo::isp::FastGoodGray(developed, grey, mDngParams->rawType, range, true);
}

int SeamlessBlenderRaw::blendImage(std::vector<cv::_InputArray> images,
                                   std::vector<cv::_InputOutputArray> outputs) {
  if (!mDngParams) {
    SBR_LOG(E, "blendImage") << "lumo: no DNG parameters, call setDngParams first";
    return 0;
  }
  std::vector<cv::Mat> all, used;
  if (!selectFrames(images, "blendImage", all, used)) return 0;
  // The seams index the lenses in use, so only their grey images go to the seam step.
  std::vector<cv::Mat> grey(used.size());
  for (size_t i = 0; i < used.size(); ++i) developGrey(used[i], grey[i]);
  // The scale is 1 because the grey images are already 8-bit.
  getOpFisheye2SphereMap(grey, mFisheye2SphereMap, 1.0f, 0);
  mTemplateBlender->blendImage(images, outputs);
  return 0;
}

void SeamlessBlenderRaw::setTopFixerImage(std::vector<cv::_InputArray> images) {
  if (!mTopFixerFlag) return;
  if (!mTopBtmFixer || !mTemplateBlender) {
    SBR_LOG(W, "setTopFixerImage") << "lumo: no top fixer, init with the top fixer on first";
    return;
  }
  std::vector<cv::Mat> all, used;
  if (!selectFrames(images, "setTopFixerImage", all, used)) return;
  const int type = all[0].type();
  std::vector<cv::Mat> list;
  // Images that are already 8-bit colour are used as they are. Frame 0 decides for the whole list.
  if (type == CV_8UC3) {
    list = all;
  } else if (type == CV_16UC1) {
    if (!mDngParams) {
      SBR_LOG(E, "setTopFixerImage") << "lumo: no DNG parameters, call setDngParams first";
      return;
    }
    SBR_LOG(I, "setTopFixerImage") << "Preprocess raw";
    list.resize(all.size());
    for (int k = 0; k < mAllLensNum; ++k) developGrey(all[static_cast<size_t>(k)], list[k]);
    SBR_LOG(I, "setTopFixerImage") << "Preprocess raw finished";
  } else {
    SBR_LOG(E, "setTopFixerImage") << "lumo: Unknown image type";
    return;
  }
  restorePlainMap();
  // The qualified name bypasses virtual dispatch and runs the TemplateBlenderImpl version, as the
  // list no longer holds raw frames.
  mTemplateBlender->TemplateBlenderImpl::setTopFixerImage({cv::_InputArray(list)});
  const int64 start = cv::getTickCount();
  // The selection is made again from list, because used still holds the input frames and not the
  // developed ones.
  std::vector<cv::Mat> inUse;
  for (int k = 0; k < mAllLensNum; ++k) {
    if (mAvailableIndexVect[k]) inUse.push_back(list[static_cast<size_t>(k)]);
  }
  finishTopFixer(inUse, 1.0f, true);
  SBR_LOG(I, "setTopFixerImage")
      << "Seamless topFixer time:"
      << static_cast<double>(cv::getTickCount() - start) / cv::getTickFrequency();
}

}  // namespace stitcher_ostra
}  // namespace vlm
