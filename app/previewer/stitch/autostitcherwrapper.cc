/*
 * Finds one image circle per lens and has vlm::StitchManager turn the circles into an offset text.
 * Origins are added first; findCircle or findDefaultCircle then fills `circles`, which getOffset
 * passes on with the images. getOptimizedOffset starts from an existing offset text instead and
 * does not read `circles`. The image size is taken from the first source of the first origin and
 * applied to every lens. With no origin added, the circles and the offset texts stay as they were.
 */
#include "stitch/autostitcherwrapper.h"

#include <algorithm>
#include <iostream>

#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"
#include "multilens_stitcher/CircleFinder/CircleFinder.h"
#include "multilens_stitcher/Stitcher/StitchManager.h"

using vlm::stitcher_ostra::CircleFinder;

namespace {

// A found radius must exceed this many pixels. The -1 of a search without a result fails the same
// test, so failed and implausibly small circles share one path to the default.
constexpr float kMinRadius = 100;

std::ostream& operator<<(std::ostream& os, const cv::Vec3f& c) {
  return os << c[0] << ";" << c[1] << ";" << c[2];
}

}  // namespace

CircleFinderRunnable::CircleFinderRunnable(int lensIndex)
    : circleFinder(new CircleFinder()), lensIndex(lensIndex) {}

CircleFinderRunnable::~CircleFinderRunnable() { delete circleFinder; }

void CircleFinderRunnable::run() {
  std::vector<float> xs, ys, radii;
  circleFinder->getResult(xs, ys, radii);
  // Returning here leaves radius at -1, which findCircle reads as no result.
  if (xs.empty() || ys.empty() || radii.empty()) return;
  x = xs.front();
  y = ys.front();
  radius = radii.front();
}

// A negative lens count gives an empty `circles`; radius -1 marks a lens whose circle is not set
// yet.
AutoStitcherWrapper::AutoStitcherWrapper(vlm::Lens::LENSVER lensVersion, int lensCount)
    : lensVersion(lensVersion),
      lensCount(lensCount),
      circles(static_cast<size_t>(std::max(lensCount, 0)), cv::Vec3f(0, 0, -1)) {}

void AutoStitcherWrapper::addOrigin(FisheyeImageOrigin origin) {
  // An origin made for another number of lenses is dropped without a log line. Only its capacity
  // is compared, so an origin with too few sources still gets in and findCircle has to check for
  // that.
  if (origin.capacity != static_cast<size_t>(std::max(lensCount, 0))) return;
  origins.push_back(origin);
  LLOG(I) << "add origin; size: " << origins.size();
}

cv::Size AutoStitcherWrapper::FirstSourceSize() const {
  if (origins.empty() || origins.front().sources.empty()) return cv::Size(0, 0);
  return origins.front().sources.front().size();
}

cv::Vec3f AutoStitcherWrapper::DefaultCircle() const {
  const cv::Size size = FirstSourceSize();
  const double cols = size.width;
  const double rows = size.height;
  // The 4:3 test is exact in integers, and a 4:3 picture gets radius 0.48 of its width, any other
  // 0.5. For 4000 x 3000, 12000 equals 12000 and the radius is 1920; for 3840 x 2160, 11520
  // differs from 8640 and the radius is 1920 too.
  const double radius = size.width * 3 == size.height * 4 ? cols * 1920 / 4000 : cols * 1920 / 3840;
  return cv::Vec3f(static_cast<float>(cols * 0.5), static_cast<float>(rows * 0.5),
                   static_cast<float>(radius));
}

void AutoStitcherWrapper::findDefaultCircle() {
  if (origins.empty()) return;
  for (int i = 0; i < lensCount; ++i) {
    const cv::Vec3f circle = DefaultCircle();
    LLOG(I) << "directly use default offset:" << circle;
    circles[static_cast<size_t>(i)] = circle;
  }
}

void AutoStitcherWrapper::findCircle() {
  LLOG(I) << "start to find circle";
  if (origins.empty()) return;
  // A search needs source i of every origin; an origin short of lenses gets the default.
  for (const FisheyeImageOrigin& origin : origins) {
    if (origin.sources.size() < static_cast<size_t>(lensCount)) {
      findDefaultCircle();
      return;
    }
  }
  const cv::Size size = FirstSourceSize();
  std::vector<std::unique_ptr<CircleFinderRunnable>> runnables;
  for (int i = 0; i < lensCount; ++i) {
    auto runnable = std::make_unique<CircleFinderRunnable>(i);
    CircleFinder* finder = runnable->finder();
    finder->addROI(0, 0, 1, 1);
    finder->setRadius(size.width, size.height, origins.front().lensType, lensVersion);
    // One finder takes lens i's picture from every origin, so there is one circle per lens however
    // many origins were added.
    for (FisheyeImageOrigin& origin : origins) finder->addImage(origin.getSourceAt(i));
    runnables.push_back(std::move(runnable));
  }
  // One thread per lens, all joined here; a failed search keeps radius -1.
  kerfa::ParallelBands(lensCount, [&runnables](int i) {
    // Caught per lens, so one failed search costs only its own lens the found circle and the
    // others keep theirs.
    try {
      runnables[static_cast<size_t>(i)]->run();
    } catch (const std::exception& e) {
      LLOG(E) << "circle search of lens " << i << " failed: " << e.what();
    }
  });
  // `circles` is written only after the join, on the calling thread; each worker touches just its
  // own runnable, so no lock is needed.
  for (int i = 0; i < lensCount; ++i) {
    const CircleFinderRunnable& r = *runnables[static_cast<size_t>(i)];
    if (r.radius > kMinRadius) {
      circles[static_cast<size_t>(i)] = cv::Vec3f(r.x, r.y, r.radius);
    } else {
      const cv::Vec3f circle = DefaultCircle();
      LLOG(I) << "use default offset:" << circle;
      circles[static_cast<size_t>(i)] = circle;
    }
  }
}

std::vector<cv::Mat> AutoStitcherWrapper::BlankImages() const {
  const cv::Size size = FirstSourceSize();
  std::vector<cv::Mat> images;
  // Counts by capacity, not by sources present, so there is a blank for each lens even if the
  // origin is short. Needs at least one origin; getOffset and getOptimizedOffset return before
  // this when there is none.
  for (size_t k = 0; k < origins.front().capacity; ++k) {
    images.push_back(cv::Mat::zeros(size, CV_8UC3));
  }
  return images;
}

// Blank frames stand in for the sources when the default offset is asked for.
void AutoStitcherWrapper::AddImages(vlm::StitchManager& manager, bool useDefault) {
  if (useDefault) {
    LLOG(I) << "use default offset";
    std::vector<cv::Mat> images = BlankImages();
    manager.addImage(images);
  } else {
    // Each origin is a separate addImage call with one picture per lens, while the blank set above
    // goes in once whatever the number of origins.
    for (FisheyeImageOrigin& origin : origins) manager.addImage(origin.sources);
  }
}

void AutoStitcherWrapper::getOffset(std::string& offset, vlm::PANOTYPE panoType,
                                    bool useDefault) {
  LLOG(I) << "start to get offset";
  if (origins.empty()) return;
  std::vector<float> xs, ys, radii;
  for (const cv::Vec3f& c : circles) {
    xs.push_back(c[0]);
    ys.push_back(c[1]);
    radii.push_back(c[2]);
  }
  const cv::Size size = FirstSourceSize();
  const size_t n = static_cast<size_t>(std::max(lensCount, 0));
  std::vector<int> widths(n, size.width), heights(n, size.height);
  std::vector<vlm::Lens::LENSTYPE> lensTypes(n, origins.front().lensType);
  // The manager writes into a copy that is assigned back only after success, so an exception part
  // way through cannot leave the caller with a partial text.
  std::string result = offset;
  try {
    auto manager = std::make_unique<vlm::StitchManager>();
    manager->initParams(xs, ys, radii, widths, heights, lensTypes, lensVersion, panoType,
                        vlm::PLATFORM(0));
    AddImages(*manager, useDefault);
    manager->getOffset(result, vlm::OFFSETTYPE(0));
  } catch (const cv::Exception& e) {
    vlm::WriteCStringOrNull(LLOG(E) << "calibration failed; code:" << e.code << ";message:",
                            e.what());
    return;
  }
  offset = result;
}

void AutoStitcherWrapper::getOptimizedOffset(const std::string& offset, std::string& result,
                                             bool fixedA, bool fixedB, bool fixedC,
                                             bool useDefault) {
  if (origins.empty()) return;
  const cv::Size size = FirstSourceSize();
  const size_t n = static_cast<size_t>(std::max(lensCount, 0));
  std::vector<int> widths(n, size.width), heights(n, size.height);
  std::string refined = result;
  try {
    auto manager = std::make_unique<vlm::StitchManager>();
    // This overload takes the offset text in place of circles, lens types and version, so neither
    // circle search has to run first.
    manager->initParams(offset, widths, heights);
    manager->setFixedOption(fixedA, fixedB, fixedC);
    AddImages(*manager, useDefault);
    manager->getOffset(refined, vlm::OFFSETTYPE(0));
  } catch (const cv::Exception& e) {
    vlm::WriteCStringOrNull(LLOG(E) << "offset refinement failed; code:" << e.code
                                    << ";message:",
                            e.what());
    return;
  }
  result = refined;
  std::cout << "use optimized offset: " << result << std::endl;
}
