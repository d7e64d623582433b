/*
 * Turns the lens offset text into per-lens parameters, computes where the seams between
 * neighbouring lenses lie, and gives the optional operations their do-nothing defaults. setOffset
 * parses twice, once for the whole rig and once for the available lenses, and must run before
 * initLinePose, which reads both lens counts. Seams and per-lens lists are indexed by available
 * lens, not by position in the rig.
 */
#include "multilens_stitcher/TemplateBlender/TemplateBlenderBase.h"

#include <cmath>

#include "logging/llog.h"

#define TBB_LOG(lvl, fn) \
  ::vlm::LLogMessage("TemplateBlenderBase", fn, __LINE__, ::vlm::LOG_LEVEL_##lvl).stream()

namespace vlm {
namespace stitcher_ostra {

namespace {

// Scale from the offset's translation units to the sphere's units.
constexpr double kCameraPointScale = 0.00030625;

void notSupported(const char* function) {
  TBB_LOG(I, function) << "not supported function:" << function;
}

}  // namespace

void TemplateBlenderBase::setOffset(const std::string& offsetText) {
  fullOffset = vlm::Offset();
  fullOffset.setOffset(offsetText);
  // A selection the record cannot write leaves no available lens rather than the old ones.
  availableOffsetText.clear();
  // The flags go in and the text of the selected lenses comes out; parsing that text again gives
  // lists that already leave out the unavailable lenses.
  fullOffset.getOffset(availableOffsetText, availableIndexVect);
  fullOffset.getCircleNum(fullCircleNum);

  offset = vlm::Offset();
  offset.setOffset(availableOffsetText);
  lensTypes.clear();
  rollAngles.clear();
  pitchAngles.clear();
  yawAngles.clear();
  circleX.clear();
  circleY.clear();
  circleRadius.clear();
  lensWidths.clear();
  lensHeights.clear();
  offset.getLensType(lensTypes);
  offset.getEuler(rollAngles, pitchAngles, yawAngles);
  offset.getCircle(circleX, circleY, circleRadius);
  offset.getWidthAndHeight(lensWidths, lensHeights);

  std::vector<cv::Vec3f> all;
  fullOffset.getTs(all);
  cameraPoints.clear();
  if (all.empty()) {
    TBB_LOG(I, "setOffset") << "no camera position found. ";
  } else {
    float sx = 0, sy = 0, sz = 0;
    // The centre is the mean over the full rig, so dropping a lens does not move the positions of
    // the others.
    for (const cv::Vec3f& t : all) {
      sx += t[0];
      sy += t[1];
      sz += t[2];
    }
    const float inv = 1.0f / static_cast<float>(all.size());
    const float mx = sx * inv, my = sy * inv, mz = sz * inv;
    std::vector<cv::Vec3f> available;
    offset.getTs(available);
    auto scaled = [](float d) { return static_cast<float>(d * kCameraPointScale); };
    for (const cv::Vec3f& t : available) {
      // The axes are reversed in order and sign: t[2] lying 100 above the mean gives a first
      // coordinate of -100 * 0.00030625 = -0.030625.
      cameraPoints.emplace_back(-scaled(t[2] - mz), -scaled(t[1] - my), -scaled(t[0] - mx));
    }
  }
  offset.getCircleNum(circleNum);
}

void TemplateBlenderBase::initLinePose() {
  // Always from the base positions, so that a second init does not shift shifted seams.
  const int n = circleNum, N = fullCircleNum;
  seamLinePos.clear();
  const bool flagsFit = static_cast<int>(availableIndexVect.size()) == N;
  auto available = [&](int i) { return !flagsFit || availableIndexVect[i]; };
  // Lens i of N is centred at i * 360 / N + 180 degrees, and its seam lies halfway to the previous
  // available lens j. With N = 4 and lens 1 missing, the centres 180, 0 and 90 give seams 135, 270
  // and 45.
  for (int i = 0; i < N; ++i) {
    if (!available(i)) continue;
    // The search ends at i itself at the latest, because lens i is available; a lone lens gets its
    // own centre as seam.
    int j = (i + N - 1) % N;
    while (!available(j)) j = (j + N - 1) % N;
    float a = std::fmod(static_cast<float>(i) * 360.0f / static_cast<float>(N) + 180.0f, 360.0f);
    const float b =
        std::fmod(static_cast<float>(j) * 360.0f / static_cast<float>(N) + 180.0f, 360.0f);
    // Lifting a above b keeps the midpoint on the arc from j to i: 0 and 180 become 360 and 180,
    // giving 270 and not 90.
    if (a < b) a += 360.0f;
    seamLinePos.push_back(std::fmod((a + b) * 0.5f, 360.0f));
  }
  // Offsets of another length are ignored, not partly applied. Adding 360 before the remainder
  // turns 5 - 10 into 355 instead of -5.
  if (static_cast<int>(seamLinePosOffset.size()) == n &&
      seamLinePosOffset.size() == seamLinePos.size()) {
    for (int k = 0; k < n; ++k) {
      seamLinePos[k] = std::fmod(seamLinePos[k] - seamLinePosOffset[k] + 360.0f, 360.0f);
    }
  }
  if (allLensAvailable && n > 0) {
    const float d = 180.0f / static_cast<float>(n);
    // The eyes' seams move half a lens spacing in opposite directions. With two lenses d is 90, so
    // seams 90 and 270 become 180 and 360 for the left eye, 0 and 180 for the right; no wrap
    // follows.
    if (panoType == LEFT_EYE) {
      for (float& s : seamLinePos) s += d;
    } else if (panoType == RIGHT_EYE) {
      for (float& s : seamLinePos) s -= d;
    }
  }
}

void TemplateBlenderBase::setSeamLinePosOffset(const std::vector<float>& offsets) {
  if (&offsets != &seamLinePosOffset) seamLinePosOffset = offsets;
}

void TemplateBlenderBase::setAvailableIndexVect(const std::vector<bool>& flags) {
  if (&flags == &availableIndexVect) return;
  availableIndexVect = flags;
  for (bool f : flags) {
    if (!f) allLensAvailable = false;
  }
}

void TemplateBlenderBase::setDngParams(const lumo::DngImageParams&) {}

int TemplateBlenderBase::rawPreprocess(const cv::Mat&, cv::Mat&) { return 0; }

void TemplateBlenderBase::setLogoImage(const cv::_InputArray&) {}

void TemplateBlenderBase::setFisheye2SphereMap(const cv::_InputArray&, bool) {
  TBB_LOG(I, "setFisheye2SphereMap") << "not supported function";
}

void TemplateBlenderBase::setRefineTopFixerFlag(bool) {}

void TemplateBlenderBase::setLogoImage(const std::vector<cv::_InputArray>&,
                                       const std::vector<cv::_InputArray>&) {}

void TemplateBlenderBase::getFisheye2SphereMap(const cv::_InputOutputArray&) {
  notSupported("getFisheye2SphereMap");
}

void TemplateBlenderBase::getSphereAlpha(const cv::_InputOutputArray&) {
  notSupported("getSphereAlpha");
}

void TemplateBlenderBase::getSphereAlphaIndex(const cv::_InputOutputArray&) {
  notSupported("getSphereAlphaIndex");
}

void TemplateBlenderBase::getSeamLinePos(std::vector<float>&) { notSupported("getSeamLinePos"); }

void TemplateBlenderBase::setAlpha(const cv::_InputArray&) {
  TBB_LOG(I, "setAlpha") << "not supported blend type";
}

// The 0 returned here equals what TemplateBlenderImpl::blend returns after a frame, so the result
// does not tell the two apart.
int TemplateBlenderBase::blend(const cv::_InputArray&, const cv::_InputOutputArray&, int) {
  TBB_LOG(I, "blend") << "not supported blend type";
  return 0;
}

int TemplateBlenderBase::blendImage(const std::vector<cv::Mat>&, cv::Mat&) {
  TBB_LOG(I, "blendImage") << "not supported blend type";
  return 0;
}

void TemplateBlenderBase::setTopFixerImage(std::vector<cv::_InputArray>) {
  TBB_LOG(I, "setTopFixerImage") << "not supported setTopFixerImage type";
}

void TemplateBlenderBase::updateTopFixer(std::vector<cv::_InputArray>) {
  TBB_LOG(I, "updateTopFixer") << "not supported updateTopFixer type";
}

void TemplateBlenderBase::resetTopFixer() {
  TBB_LOG(I, "resetTopFixer") << "not supported resetTopFixer";
}

int TemplateBlenderBase::blendImage(std::vector<cv::_InputArray>,
                                    std::vector<cv::_InputOutputArray>) {
  TBB_LOG(I, "blendImage") << "not supported blendImage type";
  return 0;
}

int TemplateBlenderBase::blendFrame(std::vector<cv::_InputArray>,
                                    std::vector<cv::_InputOutputArray>) {
  TBB_LOG(I, "blendFrame") << "not supported blendFrame type";
  return 0;
}

int TemplateBlenderBase::blendFrame(const std::vector<cv::Mat>&, cv::Mat&) {
  TBB_LOG(I, "blendFrame") << "not supported blendFrame type";
  return 0;
}

int TemplateBlenderBase::renderOverlap(const cv::_InputArray&, const cv::_OutputArray&,
                                       const cv::_OutputArray&) {
  TBB_LOG(I, "renderOverlap") << "not supported blendFrame type";
  return 0;
}

bool TemplateBlenderBase::lensParamsComplete() const {
  // A negative circleNum would cast to a huge size, but the > 0 test rejects it first.
  // cameraPoints is not covered; topFixerReady compares its length separately.
  const size_t n = static_cast<size_t>(circleNum);
  return circleNum > 0 && lensTypes.size() == n && circleX.size() == n && circleY.size() == n &&
         circleRadius.size() == n && rollAngles.size() == n && pitchAngles.size() == n &&
         yawAngles.size() == n && lensWidths.size() == n && lensHeights.size() == n;
}

}  // namespace stitcher_ostra
}  // namespace vlm
