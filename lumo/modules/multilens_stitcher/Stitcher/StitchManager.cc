/*
 * Routes a calibration to one of two back ends behind a single interface. initParams records the
 * lens version and creates the back end; setFixedOption, addImage and getOffset branch on that
 * version and return early when its back end is absent. The calls therefore go in the order
 * initParams, options, images, result.
 */
#include "multilens_stitcher/Stitcher/StitchManager.h"

#include "lens/offset.h"

namespace vlm {

namespace {

constexpr vlm::Lens::LENSVER kMarkerVersion = 10;
constexpr vlm::Lens::LENSVER kFlippedVersion = 8;
constexpr int kFlippedLenses[] = {1, 3, 5};

}  // namespace

void StitchManager::initParams(std::vector<float>& centerX, std::vector<float>& centerY,
                               std::vector<float>& radius, std::vector<int>& widths,
                               std::vector<int>& heights,
                               std::vector<vlm::Lens::LENSTYPE>& lensTypes,
                               vlm::Lens::LENSVER version, vlm::PANOTYPE panoType,
                               vlm::PLATFORM) {
  lensVersion = version;
  if (version == kFlippedVersion) {
    for (int k : kFlippedLenses) {
      if (static_cast<size_t>(k) >= centerY.size() || static_cast<size_t>(k) >= heights.size()) {
        continue;
      }
      // Row y of an image of height h lands on h - 1 - y after the vertical flip in addImage: with
      // h = 3000, y = 1000 becomes 1999.
      centerY[k] = static_cast<float>(heights[k] - 1) - centerY[k];
    }
  }
  if (version == kMarkerVersion) {
    stitcherManager = std::make_shared<vlm::StitcherManager>();
    stitcherManager->initParams(centerX, centerY, radius, widths, heights, lensTypes, version);
    return;
  }
  if (centerX.size() != 6) return;
  autoCalib = std::make_shared<MultiCamAutoCalib>();
  autoCalib->initParams(centerX, centerY, radius, widths, heights, lensTypes, version, panoType);
}

void StitchManager::initParams(const std::string& offset, std::vector<int>& widths,
                               std::vector<int>& heights) {
  // Kept as given, since getOffset reads the translations from it.
  inputOffset = offset;
  vlm::Offset record;
  record.setOffset(offset);
  std::vector<float> cx, cy, radius;
  record.getCircle(cx, cy, radius);
  std::vector<int> storedWidths, storedHeights;
  record.getSize(storedWidths, storedHeights);
  int n = 0;
  record.getCircleNum(n);
  std::string text;
  bool scaled = true;
  for (int k = 0; k < n; ++k) {
    // A missing width or a stored width of 0 cannot scale the lens: the lists do not match.
    if (static_cast<size_t>(k) >= widths.size() || static_cast<size_t>(k) >= storedWidths.size() ||
        static_cast<size_t>(k) >= cx.size() || storedWidths[k] == 0) {
      scaled = false;
      break;
    }
    // One factor from the widths scales both centre coordinates and the radius, so the images must
    // keep the stored aspect ratio. A stored width of 3840 and a given one of 1920 give s = 0.5,
    // and a centre at 1000 moves to 500.
    const float s = static_cast<float>(widths[k]) / static_cast<float>(storedWidths[k]);
    cx[k] *= s;
    cy[k] *= s;
    radius[k] *= s;
  }
  // The record is written to text when each lens could be scaled; otherwise the partly scaled
  // lists are dropped.
  if (scaled) {
    record.setCircle(cx, cy, radius);
    record.setSize(widths, heights);
    record.getOffset(text);
  }
  record.getVersion(lensVersion);
  if (lensVersion == kMarkerVersion) {
    stitcherManager = std::make_shared<vlm::StitcherManager>();
    stitcherManager->initParams(text);
    return;
  }
  autoCalib = std::make_shared<MultiCamAutoCalib>();
  autoCalib->initParams(text, widths.empty() ? 0 : widths[0], heights.empty() ? 0 : heights[0]);
}

void StitchManager::setFixedOption(bool fixCentre, bool fixRadius, bool fixRotation) {
  if (lensVersion == kMarkerVersion) {
    if (stitcherManager) stitcherManager->setFixedOption(fixCentre, fixRadius, fixRotation);
    return;
  }
  if (!autoCalib) return;
  // The calibrator's flags say what to refine, so each fix option is inverted.
  autoCalib->refineCenter = !fixCentre;
  autoCalib->refineRadius = !fixRadius;
  autoCalib->refineRotation = !fixRotation;
}

void StitchManager::addImage(std::vector<cv::Mat>& images) {
  // Copying the vector copies the Mat headers and shares the pixels, so a flip has to write into a
  // new Mat.
  std::vector<cv::Mat> given = images;
  if (lensVersion == kFlippedVersion) {
    // Flipped copies: the caller keeps its images for later calibrations.
    for (int k : kFlippedLenses) {
      if (static_cast<size_t>(k) >= given.size()) continue;
      cv::Mat flipped;
      cv::flip(given[k], flipped, 0);
      given[k] = flipped;
    }
  }
  if (lensVersion == kMarkerVersion) {
    if (stitcherManager) stitcherManager->setImage(given);
    return;
  }
  if (autoCalib) autoCalib->addImage(given);
}

int StitchManager::getOffset(std::string& text, vlm::OFFSETTYPE) {
  int result = 0;
  if (lensVersion == kMarkerVersion) {
    if (!stitcherManager) return 0;
    result = stitcherManager->getOffset(text);
  } else {
    if (!autoCalib) return 0;
    result = autoCalib->getOffset(text, vlm::OFFSETTYPE(0));
  }
  // The back end's text is parsed again, given the input's translations and written back, so this
  // must follow the back end call.
  vlm::Offset given;
  given.setOffset(inputOffset);
  vlm::Offset produced;
  produced.setOffset(text);
  std::vector<cv::Vec3f> translations;
  given.getTs(translations);
  produced.setTs(translations);
  produced.getOffset(text);
  return result;
}

}  // namespace vlm
