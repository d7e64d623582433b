/*
 * Runs one refinement round: calibration to cube maps, images to views, views to point pairs,
 * pairs to a refined calibration. The maps and masks made by init are reused by each setImages
 * call, so init must come first and must be repeated when the calibration changes. The fit starts
 * from the stored offset and hands its result out without storing it.
 */
#include "multilens_stitcher/Stitcher2/MarkerStitcher/MarkerStitcher.h"

#include <algorithm>
#include <stdexcept>

#include "logging/llog.h"
#include "kerfabase/parallel_rows.h"
#include "multilens_stitcher/Geometry/Dewarper.h"
#include "multilens_stitcher/Geometry/Transform.h"
#include "multilens_stitcher/Stitcher2/MarkerStitcher/MarkerMatcher.h"
#include "multilens_stitcher/Stitcher2/MarkerStitcher/MarkerOptimizer.h"

namespace vlm {

void MarkerStitcher::setFixedOption(bool centre, bool radius, bool rotation) {
  fixCentre = centre;
  fixRadius = radius;
  fixRotation = rotation;
}

void MarkerStitcher::init(const vlm::Offset& value) {
  offset = value;
  int n = 0;
  offset.getCircleNum(n);
  // A negative count would turn into a huge size in the resizes below.
  n = std::max(n, 0);
  cubeMaps.clear();
  cubeMasks.clear();
  cubeMaps.resize(static_cast<size_t>(n));
  cubeMasks.resize(static_cast<size_t>(n));
  // Each lens thread writes only its own, pre-sized entries.
  kerfa::ParallelBands(n, [this](int i) {
    stitcher_ostra::Dewarper dewarper;
    dewarper.setOffset(offset);
    dewarper.setRotation(markerViewRotation(offset, i));
    // Two rows of three faces: 800 rows by 1200 columns, each entry a pair of floats.
    cv::Mat map(2 * kFaceSide, 3 * kFaceSide, CV_32FC2, cv::Scalar::all(0));
    cv::Mat mask(2 * kFaceSide, 3 * kFaceSide, CV_8UC1, cv::Scalar::all(0));
    dewarper.getCubeMap(map, i, mask, kFaceWidening);
    cubeMaps[i] = map;
    cubeMasks[i] = mask;
  });
}

void MarkerStitcher::setImages(std::vector<std::vector<cv::Mat>>& imageSets) {
  try {
    if (imageSets.empty()) throw std::invalid_argument("no image set");
    // Only the first set is used; copying the vector shares the pixel data.
    std::vector<cv::Mat> images = imageSets.front();
    // Every image needs its own cube map: a set of another size would read past them.
    if (images.size() != cubeMaps.size()) throw std::invalid_argument("image count");
    std::vector<cv::Mat> views(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
      views[i] = cv::Mat(cubeMaps[i].size(), CV_8UC3, cv::Scalar::all(0));
      stitcher_ostra::Transform::getImageNorm(images[i], views[i], cubeMaps[i], cubeMasks[i],
                                              kSampleThreads);
    }
    MarkerMatcher0 matcher;
    matcher.setOffset(offset);
    matcher.setSrcImages(images);
    matcher.addImage(views, cubeMasks);
    std::list<cv::Vec3f> a, b;
    matcher.getMatchPoints(a, b);
    // Swapped in last, so an exception before this point keeps the earlier pairs.
    matchPointsA.swap(a);
    matchPointsB.swap(b);
  } catch (...) {
    LLogMessage("MarkerStitcher", "setImages", 99, LOG_LEVEL_E).stream() << "lumo: error";
  }
}

void MarkerStitcher::getOffset(vlm::Offset& out) {
  MarkerOptimizer optimizer;
  optimizer.setOffset(offset);
  optimizer.setMatchPoints(matchPointsA, matchPointsB);
  // The lens polynomial stays fixed here; only centres, radii and angles can move.
  optimizer.setEstiDistort(false);
  optimizer.setFixedOption(fixCentre, fixRadius, fixRotation);
  optimizer.optimizer();
  optimizer.getOffset(out);
}

}  // namespace vlm
