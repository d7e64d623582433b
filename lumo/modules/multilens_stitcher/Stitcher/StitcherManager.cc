/*
 * Holds one offset that a refinement takes as its start and overwrites with its result. An
 * initParams overload fills it, setImage picks the marker or the direct path by refineMethod, and
 * getOffset writes it out as text. The fixing options go to the marker path alone and must be set
 * before setImage.
 */
#include "multilens_stitcher/Stitcher/StitcherManager.h"

#include <cstdint>
#include <iostream>
#include <memory>

#include "multilens_stitcher/Stitcher/DirectStitcher.h"
#include "multilens_stitcher/Stitcher2/MarkerStitcher/MarkerStitcher.h"

namespace vlm {

namespace {

double secondsSince(int64_t start) {
  return static_cast<double>(cv::getTickCount() - start) / cv::getTickFrequency();
}

void runDirect(vlm::Offset& offset, std::vector<std::vector<cv::Mat>>& sets) {
  const int64_t start = cv::getTickCount();
  auto direct = std::make_shared<DirectStitcher>();
  // The direct stitcher refines its own copy; offset is written once addImages has returned.
  direct->init(offset);
  direct->addImages(sets);
  direct->getOffset(offset);
  std::cout << "directStitcher time:" << secondsSince(start) << std::endl;
}

}  // namespace

void StitcherManager::initParams(std::string text) { offset.setOffset(text); }

void StitcherManager::initParams(std::vector<float> centerX, std::vector<float> centerY,
                                 std::vector<float> radius, std::vector<int> widths,
                                 std::vector<int> heights,
                                 std::vector<vlm::Lens::LENSTYPE> lensTypes,
                                 vlm::Lens::LENSVER version) {
  // The count has to be read before centerX is moved from.
  offset.setCircleNum(static_cast<int>(centerX.size()));
  offset.setCircle(std::move(centerX), std::move(centerY), std::move(radius));
  std::vector<float> first, second, third;
  // The caller passes no angles, so the starting ones come from the lens version.
  vlm::Lens::getEuler(first, second, third, version);
  offset.setEuler(first, second, third);
  offset.setSize(std::move(widths), std::move(heights));
  offset.setLensType(std::move(lensTypes));
  offset.setVersion(version);
}

void StitcherManager::setFixedOption(bool centre, bool radius, bool rotation) {
  fixCentre = centre;
  fixRadius = radius;
  fixRotation = rotation;
}

void StitcherManager::setImage(std::vector<cv::Mat>& images) {
  int n = 0;
  offset.getCircleNum(n);
  if (n < 3) return;
  std::vector<std::vector<cv::Mat>> sets(1, images);
  if (refineMethod == 0 || refineMethod == 2) {
    const int64_t start = cv::getTickCount();
    auto marker = std::make_shared<MarkerStitcher>();
    marker->setFixedOption(fixCentre, fixRadius, fixRotation);
    marker->init(offset);
    marker->setImages(sets);
    // With method 0 the marker result is taken even when isValid is false; with method 2 an
    // invalid result is dropped and the direct path runs instead.
    if (marker->isValid() || refineMethod != 2) {
      marker->getOffset(offset);
    } else {
      runDirect(offset, sets);
    }
    // After a fall-back this time includes the direct run, which has already printed its own.
    std::cout << "markerStitcher time:" << secondsSince(start) << std::endl;
  } else if (refineMethod == 1) {
    runDirect(offset, sets);
  }
}

int StitcherManager::getOffset(std::string& out) {
  offset.getOffset(out);
  std::cout << "offset:" << out.c_str() << std::endl;
  return 0;
}

}  // namespace vlm
