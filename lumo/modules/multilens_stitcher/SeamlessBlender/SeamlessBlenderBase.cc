/*
 * Does the seam work that needs no particular back end: it reads the lens offset, places a seam
 * between neighbouring available lenses, sizes the line strips, and creates and runs one flow
 * object per seam. Order matters: setOffset supplies the lens counts that initLinePose and
 * initOpticalFlow read, and initLine must precede initOpticalFlow because the FDS limits divide by
 * the scaled strip height. seamFlow then uses those flow objects, or the dynamic stitchers,
 * according to mOptflowType. The other operations are defaults that log and return, for blenders
 * that do not override them.
 */
#include "multilens_stitcher/SeamlessBlender/SeamlessBlenderBase.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

#include "flow/optical_flow.h"
#include "lens/lens_type.h"
#include "logging/llog.h"
#include "multilens_stitcher/DynamicStitcher/DynamicStitcher.h"

#define SBB_LOG(lvl, fn) \
  ::vlm::LLogMessage("SeamlessBlenderBase", fn, __LINE__, ::vlm::LOG_LEVEL_##lvl).stream()

namespace vlm {
namespace stitcher_ostra {

namespace {

// The line number logged is the one in this helper whoever calls it, so the function name is what
// identifies the caller.
void notSupportedFunction(const char* function) {
  SBB_LOG(I, function) << "not supported function:" << function;
}

}  // namespace

// Keeps two views of the lens ring. mFullOffset and mAllLensNum cover all lenses, and initLinePose
// walks that ring; mOffset, mLensNum and the per-lens lists cover only the available ones. An
// index into one view is not valid in the other once a lens is missing.
void SeamlessBlenderBase::setOffset(const std::string& offsetText) {
  mOffsetStr = offsetText;
  mFullOffset = vlm::Offset();
  mFullOffset.setOffset(offsetText);
  mAllLensNum = 0;
  mFullOffset.getCircleNum(mAllLensNum);
  mAvailableOffsetStr.clear();
  mFullOffset.getOffset(mAvailableOffsetStr, mAvailableIndexVect);
  std::vector<cv::Vec3f> translations;
  mFullOffset.getTs(translations);

  // Starts from a fresh Offset and emptied lists, so a second call leaves nothing of the previous
  // lens set behind.
  mOffset = vlm::Offset();
  mOffset.setOffset(mAvailableOffsetStr);
  mLensTypes.clear();
  mRoll.clear();
  mPitch.clear();
  mYaw.clear();
  mCircleX.clear();
  mCircleY.clear();
  mCircleR.clear();
  mWidths.clear();
  mHeights.clear();
  mOffset.getLensType(mLensTypes);
  mOffset.getEuler(mRoll, mPitch, mYaw);
  mOffset.getCircle(mCircleX, mCircleY, mCircleR);
  mOffset.getSize(mWidths, mHeights);
  // The translations are read only for this message; their absence does not stop the setup.
  if (translations.empty()) SBB_LOG(I, "setOffset") << "no camera position found. ";
  mLensFovs.clear();
  for (vlm::Lens::LENSTYPE type : mLensTypes) {
    mLensFovs.push_back(static_cast<float>(getLensFov(type)));
  }
  mLensNum = 0;
  mOffset.getCircleNum(mLensNum);
}

// Adding 0.5 before the cast rounds to the nearest pixel. A 270 x 1710 strip becomes 90 x 570 at
// FAST and 135 x 855 at MEDIUM. Both setSpeed and initLine call this, so the scaled size is right
// whichever comes last.
void SeamlessBlenderBase::applyScaleRule() {
  switch (mSpeed) {
    case FAST:
      mScaledLineWidth = static_cast<int>(static_cast<float>(mLineWidth) / 3.0f + 0.5f);
      mScaledLineHeight = static_cast<int>(static_cast<float>(mLineHeight) / 3.0f + 0.5f);
      break;
    case MEDIUM:
      mScaledLineWidth = static_cast<int>(static_cast<float>(mLineWidth) * 0.5f + 0.5f);
      mScaledLineHeight = static_cast<int>(static_cast<float>(mLineHeight) * 0.5f + 0.5f);
      break;
    default:
      mScaledLineWidth = mLineWidth;
      mScaledLineHeight = mLineHeight;
      break;
  }
}

void SeamlessBlenderBase::setSpeed(SPEED speed) {
  mSpeed = speed;
  applyScaleRule();
}

void SeamlessBlenderBase::setAvailableIndexVect(const std::vector<bool>& flags) {
  // The address test skips the copy when a caller passes the member itself, which then only has
  // its flags scanned.
  if (&flags != &mAvailableIndexVect) mAvailableIndexVect = flags;
  for (bool flag : mAvailableIndexVect) {
    if (!flag) mAllLensAvailable = false;
  }
}

// Puts one seam midway between each available lens and the available lens before it, in degrees,
// with lens k of n centred at k * 360 / n + 180. For six lenses, lens 0 lies at 180 and lens 5 at
// 120, so their seam is at 150. If lens 5 is missing, lens 4 at 60 takes its place and the seam
// moves to 120.
void SeamlessBlenderBase::initLinePose() {
  // Always rebuilt from the lens ring, so that a second init does not correct and shift the
  // seams of the first one again.
  mSeamLinePos.clear();
  // Flags that do not match the full ring in number are ignored and every lens counts as
  // available, which also keeps the lookup in range.
  const bool flagsFit = static_cast<int>(mAvailableIndexVect.size()) == mAllLensNum;
  auto available = [&](int k) { return !flagsFit || mAvailableIndexVect[k]; };
  const float n = static_cast<float>(mAllLensNum);
  for (int f = 0; f < mAllLensNum; ++f) {
    if (!available(f)) continue;
    int h = f;
    // Steps backwards round the ring to the previous available lens. It ends at the latest on f
    // itself, which is known to be available; a lone lens thus gets its seam at its own centre.
    do {
      h = (h + mAllLensNum - 1) % mAllLensNum;
    } while (!available(h));
    const float b = std::fmod(static_cast<float>(h) * 360.0f / n + 180.0f, 360.0f);
    float a = std::fmod(static_cast<float>(f) * 360.0f / n + 180.0f, 360.0f);
    // Unwraps the pair across 0 before averaging: with six lenses, lens 3 is at 0 and lens 2 at
    // 300, so a becomes 360 and the middle is 330 instead of 150.
    if (a < b) a += 360.0f;
    mSeamLinePos.push_back(std::fmod((b + a) * 0.5f, 360.0f));
  }
  const size_t seams = mSeamLinePos.size();
  // Corrections are subtracted only if there is exactly one per seam; otherwise they are ignored.
  // Adding 360 keeps the fmod argument from going negative for corrections no larger than 360.
  if (mSeamLinePosOffset.size() == seams) {
    for (size_t i = 0; i < seams; ++i) {
      mSeamLinePos[i] = std::fmod(mSeamLinePos[i] - mSeamLinePosOffset[i] + 360.0f, 360.0f);
    }
  }
  // For a single eye the seams move by half the lens spacing, in opposite directions for left and
  // right: 30 degrees with six lenses. This needs an even ring, so it is skipped when a lens is
  // missing. The result is not wrapped again: 330 becomes 360 for the left eye.
  if (mAllLensAvailable && mLensNum >= 1) {
    const float d = 180.0f / static_cast<float>(mLensNum);
    const float shift = mPanoType == LEFT_EYE ? d : (mPanoType == RIGHT_EYE ? -d : 0.0f);
    for (float& pos : mSeamLinePos) pos += shift;
  }
}

void SeamlessBlenderBase::setSeamLinePosOffset(const std::vector<float>& offsets) {
  if (&offsets != &mSeamLinePosOffset) mSeamLinePosOffset = offsets;
}

void SeamlessBlenderBase::resetTopFixer() {
  SBB_LOG(I, "resetTopFixer") << "not supported resetTopFixer";
}

void SeamlessBlenderBase::setFisheye2SphereMap(const cv::_InputArray&, bool) {
  SBB_LOG(I, "setFisheye2SphereMap") << "not supported function";
}

void SeamlessBlenderBase::setFisheye2SphereMap() {
  SBB_LOG(I, "setFisheye2SphereMap") << "not supported function";
}

void SeamlessBlenderBase::initDynamicStitcher(int, int, const std::vector<int>&, std::string) {
  SBB_LOG(I, "initDynamicStitcher") << "not supported DynamicStitcher";
}

void SeamlessBlenderBase::setTopFixerImage(std::vector<cv::_InputArray>) {
  SBB_LOG(I, "setTopFixerImage") << "not supported setTopFixerImage type";
}

void SeamlessBlenderBase::updateTopFixer(std::vector<cv::_InputArray>) {
  SBB_LOG(I, "updateTopFixer") << "not supported updateTopFixer type";
}

// Returns 0 like a finished blend, so only the log tells that nothing was drawn.
int SeamlessBlenderBase::blendImage(std::vector<cv::_InputArray>,
                                    std::vector<cv::_InputOutputArray>) {
  SBB_LOG(I, "blendImage") << "not supported blendImage type";
  return 0;
}

int SeamlessBlenderBase::blendFrame(std::vector<cv::_InputArray>,
                                    std::vector<cv::_InputOutputArray>) {
  SBB_LOG(I, "blendFrame") << "not supported blendFrame type";
  return 0;
}

int SeamlessBlenderBase::blendLine(const cv::_InputArray&, int, const cv::_OutputArray&,
                                   const cv::_OutputArray&) {
  SBB_LOG(I, "blendLine") << "not supported blendFrame type";
  return 0;
}

int SeamlessBlenderBase::blendLine(const cv::_InputArray&, const cv::_OutputArray&,
                                   const cv::_OutputArray&) {
  SBB_LOG(I, "blendLine") << "not supported blendFrame type";
  return 0;
}

int SeamlessBlenderBase::setFrame(std::vector<cv::_InputArray>, const cv::_InputOutputArray&) {
  SBB_LOG(I, "setFrame") << "not supported setFrame type";
  return 0;
}

int SeamlessBlenderBase::templateBlendFrame() {
  SBB_LOG(I, "templateBlendFrame") << "not supported blendFrame type";
  return 0;
}

void SeamlessBlenderBase::getFisheye2SphereMap(const cv::_InputOutputArray&) {
  notSupportedFunction("getFisheye2SphereMap");
}

void SeamlessBlenderBase::getSphereAlpha(const cv::_InputOutputArray&) {
  notSupportedFunction("getSphereAlpha");
}

void SeamlessBlenderBase::getSphereAlphaIndex(const cv::_InputOutputArray&) {
  notSupportedFunction("getSphereAlphaIndex");
}

void SeamlessBlenderBase::getSeamLinePos(std::vector<float>&) {
  notSupportedFunction("getSeamLinePos");
}

// Unlike the int defaults, this one reports the lack of support to its caller as an error.
lumo::aError SeamlessBlenderBase::RenderLine() {
  SBB_LOG(E, "RenderLine") << "not supported";
  return lumo::aError(lumo::kErrUnsupport, "", "lumo");
}

// Height runs along the seam, width across it. The defaults give (185 + 5) * 9 = 1710 rows and (2
// * 5 + 20) * 9 = 270 columns. The angle setters do not recompute this, so it has to run after
// them.
void SeamlessBlenderBase::initLine() {
  mLineHeight = static_cast<int>((mLineEndAngle - mLineStartAngle) *
                                 static_cast<float>(mPixelsPerDegree));
  mLineWidth = static_cast<int>((mLineMarginAngle * 2.0f + mOpticalFlowBlendAngle) *
                                static_cast<float>(mPixelsPerDegree));
  applyScaleRule();
}

// Appends without clearing, so the caller passes an empty list if entry i is to belong to seam i.
// DYNAMIC_STITCHER lands in the last branch and gets DIS objects, which seamFlow uses when the
// stitchers are not set up.
void SeamlessBlenderBase::initOpticalFlow(
    std::vector<std::shared_ptr<lumo::of::OpticalFlow>>& flows) {
  for (int i = 0; i < mLensNum; ++i) {
    if (mOptflowType == SURROUND360) {
      flows.push_back(lumo::of::OpticalFlow::create(lumo::of::ALGO_SURROUND360, false));
    } else if (mOptflowType == FDS) {
      auto flow = std::make_shared<lumo::of::OpticalFlow>(lumo::of::ALGO_FDS, false);
      // Degrees per row of the scaled strip, which turns the angular limits below into pixels at
      // any speed. With 190 degrees on 1710 rows, a is 0.111 and 0.7407 / a is about 6.7 rows; on
      // 570 rows it is about 2.2.
      const float a = (mLineEndAngle - mLineStartAngle) / static_cast<float>(mScaledLineHeight);
      flow->setMaxDisparity(cv::Vec2f(static_cast<float>(mScaledLineWidth), 0.7407f / a),
                            cv::Vec2f(1.4814f / a, 0.7407f / a));
      // Levels other than 0 and 1 leave the filter setting of the new flow object untouched.
      if (mTemporalFilterLevel == 1) {
        flow->setTemporalMedianFilterLevelInDIS(lumo::of::TEMPORAL_FILTER_3_FRAMES);
      } else if (mTemporalFilterLevel == 0) {
        flow->setTemporalMedianFilterLevelInDIS(lumo::of::TEMPORAL_FILTER_10_FRAMES);
      }
      flow->blurSigma = 0.8f;
      flow->init(lumo::of::ALGO_FDS, 0, 0);
      flows.push_back(flow);
    } else {
      flows.push_back(lumo::of::OpticalFlow::create(lumo::of::ALGO_DIS, false));
    }
  }
}

// Ten-bit samples are divided by 4 and twelve-bit ones by 16: 1023 * 0.25 = 255.75 and 4095 *
// 0.0625 = 255.94. For RAW_CPU the factor is 1 whatever the bit depth, with an error logged.
float SeamlessBlenderBase::getColor2UcharAlpha() {
  if (mBlenderType == RAW_CPU) {
    SBB_LOG(E, "getColor2UcharAlpha") << "raw blender is not supported";
    return 1.0f;
  }
  if (mBitType == BIT10) return 0.25f;
  if (mBitType == BIT12) return 0.0625f;
  return 1.0f;
}

bool SeamlessBlenderBase::dynamicStitchersReady(
    const std::vector<std::shared_ptr<DynamicStitcher>>& stitchers) const {
  // The test for a positive lens count keeps an empty list from counting as ready before any lens
  // is known.
  return mLensNum > 0 && stitchers.size() == static_cast<size_t>(mLensNum);
}

// The seam index must be valid for the list that is used: stitchers when they are ready, flows
// otherwise.
void SeamlessBlenderBase::seamFlow(const std::vector<std::shared_ptr<lumo::of::OpticalFlow>>& flows,
                                   const std::vector<std::shared_ptr<DynamicStitcher>>& stitchers,
                                   int seam, cv::Mat& left, cv::Mat& right, cv::Mat& flowL2R,
                                   cv::Mat& flowR2L, int motion) {
  if (mOptflowType == DYNAMIC_STITCHER && dynamicStitchersReady(stitchers)) {
    // Converts in place, so the caller's left and right are single-channel afterwards. Only left
    // is tested; right must have the same channel count.
    if (left.channels() == 3) {
      cv::cvtColor(left, left, cv::COLOR_BGR2GRAY);
      cv::cvtColor(right, right, cv::COLOR_BGR2GRAY);
    }
    stitchers[static_cast<size_t>(seam)]->run(left, right, flowL2R, flowR2L, seam);
    return;
  }
  lumo::of::OpticalFlow& flow = *flows[static_cast<size_t>(seam)];
  // A nonzero motion takes its own path and returns before singleFrameMode is touched; that mode
  // is switched on only for FDS without motion, and nothing here switches it off again.
  if (motion != 0) {
    flow.calcWithMotion(left, right, flowL2R, flowR2L);
    return;
  }
  if (mOptflowType == FDS) flow.singleFrameMode = true;
  flow.calc(left, right, flowL2R, flowR2L);
}

}  // namespace stitcher_ostra
}  // namespace vlm
