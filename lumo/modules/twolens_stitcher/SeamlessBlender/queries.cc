// Maps, alphas, flows and belts handed out (headers on the members' buffers, or the wrapped
// layouts with one column repeating column 0), and the maps and alphas handed in.
#include <vector>

#include "kerfabase/parallel_rows.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderImpl.h"

namespace vlm {
namespace stitcher {

namespace {

// Types 1 and 2 both ask for the extra column. They differ only in wrappedLensMap, where type 2
// also rescales x; the alpha getters treat them alike.
bool wrapped(MAPTYPE type) { return type == 1 || type == 2; }

// dst (rows x (cols + 1)) = src with column 0 repeated at the right.
void wrapInto(const cv::Mat& src, cv::Mat& dst) {
  // dst has to be allocated beforehand with src's type and one more column, because both copies go
  // through sub-headers of it.
  src.copyTo(dst(cv::Rect(0, 0, src.cols, src.rows)));
  if (src.cols > 0) dst.col(0).copyTo(dst.col(src.cols));
}

}  // namespace

void SeamlessBlenderImpl::getLeftAlpha(cv::InputOutputArray out) { out.assign(leftSphereAlpha); }
void SeamlessBlenderImpl::getRightAlpha(cv::InputOutputArray out) { out.assign(rightSphereAlpha); }
void SeamlessBlenderImpl::getFish2SphereMap(cv::InputOutputArray out) {
  out.assign(fisheye2SphereMap);
}
void SeamlessBlenderImpl::getLeftMap(cv::InputOutputArray out) {
  // Before the regions are set, the caller gets an empty Mat instead of an out-of-range access to
  // mapROI.
  out.assign(mapROI.size() > 0 ? fisheye2SphereMap(mapROI[0]) : cv::Mat());
}
void SeamlessBlenderImpl::getRightMap(cv::InputOutputArray out) {
  out.assign(mapROI.size() > 1 ? fisheye2SphereMap(mapROI[1]) : cv::Mat());
}
void SeamlessBlenderImpl::getSphere2LineMap(cv::InputOutputArray left,
                                            cv::InputOutputArray right) {
  left.assign(leftSphere2LineMap);
  right.assign(rightSphere2LineMap);
}
void SeamlessBlenderImpl::getLine2SphereMap(cv::InputOutputArray out) {
  out.assign(leftLine2SphereMap);
}
void SeamlessBlenderImpl::getFlow(cv::InputOutputArray left, cv::InputOutputArray right) {
  left.assign(leftFlow);
  right.assign(rightFlow);
}
void SeamlessBlenderImpl::getBeltImages(cv::InputOutputArray left, cv::InputOutputArray right) {
  left.assign(leftBeltImage);
  right.assign(rightBeltImage);
}

void SeamlessBlenderImpl::getLeftMap(cv::InputOutputArray out, MAPTYPE type) {
  // The plain layout is a view into the member map, while the wrapped one is a fresh copy with
  // adjusted values.
  if (!wrapped(type)) return getLeftMap(out);
  wrappedLensMap(out, 0, type);
}

void SeamlessBlenderImpl::getRightMap(cv::InputOutputArray out, MAPTYPE type) {
  if (!wrapped(type)) return getRightMap(out);
  wrappedLensMap(out, 1, type);
}

void SeamlessBlenderImpl::wrappedLensMap(cv::InputOutputArray out, int lens, MAPTYPE type) {
  // An unusable request overwrites out with an empty Mat, so the caller cannot mistake older
  // contents for a result.
  if (mapROI.size() <= static_cast<size_t>(lens) || fisheye2SphereMap.empty() ||
      fisheyeWidth.empty() || fisheyeHeight.empty()) {
    out.assign(cv::Mat());
    return;
  }
  const cv::Rect R = mapROI[lens];
  cv::Mat M = cv::Mat::zeros(R.height, R.width + 1, fisheye2SphereMap.type());
  fisheye2SphereMap(R).copyTo(M(cv::Rect(0, 0, R.width, R.height)));
  // Half a pixel in normalised units: a width of 4000 gives 0.000125. Entry 0 supplies the size
  // for both lenses.
  const float a = 0.5f / static_cast<float>(fisheyeWidth[0]);
  const float b = 0.5f / static_cast<float>(fisheyeHeight[0]);
  const bool perLens = type == 2;
  kerfa::ParallelRows(0, M.rows, 1, [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      cv::Vec2f* p = M.ptr<cv::Vec2f>(r);
      for (int c = 0; c < R.width; ++c) {
        float& x = p[c][0];
        // Entries whose x is zero, negative or NaN stay as they are, y included.
        if (!(x > 0.0f)) continue;
        // Type 2 stretches the lens's half of the image to the full range: x = 0.25 for lens 0 and
        // x = 0.75 for lens 1 both become 0.5. This precedes the half-pixel step, which would
        // otherwise be doubled.
        if (perLens) x = lens == 0 ? 2.0f * x : 2.0f * (x - 0.5f);
        x += a;
        p[c][1] += b;
      }
    }
  });
  // Copied after the loop so that the repeated column carries the adjusted coordinates.
  M.col(0).copyTo(M.col(R.width));
  out.assign(M);
}

void SeamlessBlenderImpl::getRightTemplateAlpha(cv::InputOutputArray out, MAPTYPE type) {
  if (!wrapped(type)) {
    out.assign(rightTemplateAlpha);
    return;
  }
  const int alphaType = rightTemplateAlpha.empty() ? CV_32F : rightTemplateAlpha.type();
  cv::Mat M = cv::Mat::zeros(mapHeight, mapWidth + 1, alphaType);
  // An alpha that is empty or of another size leaves the zeros, so the caller still receives the
  // wrapped dimensions.
  if (rightTemplateAlpha.size() == cv::Size(mapWidth, mapHeight)) wrapInto(rightTemplateAlpha, M);
  out.assign(M);
}

void SeamlessBlenderImpl::getLeftTemplateAlpha(cv::InputOutputArray out, MAPTYPE type) {
  const int alphaType = leftTemplateAlpha.empty() ? CV_32F : leftTemplateAlpha.type();
  const bool fits = leftTemplateAlpha.size() == cv::Size(mapWidth, mapHeight);
  // A single Mat receives the first alpha set, a vector of Mat up to two sets, and other kinds of
  // output are left untouched.
  if (out.isMat()) {
    if (!wrapped(type)) {
      out.assign(leftTemplateAlpha);
      return;
    }
    cv::Mat M = cv::Mat::zeros(mapHeight, mapWidth + 1, alphaType);
    if (fits) wrapInto(leftTemplateAlpha, M);
    out.assign(M);
    return;
  }
  if (!out.isMatVector()) return;
  // This is the caller's own vector, so resizing it and assigning its elements is visible outside.
  std::vector<cv::Mat>& list = *static_cast<std::vector<cv::Mat>*>(out.getObj());
  const size_t sets = sphereAlphas.size() >= 2 ? 2 : 1;
  // A shorter vector would be written past its end.
  if (list.size() < sets) list.resize(sets);
  const bool second = sphereAlphas.size() >= 2 && mapROI.size() > 0;
  if (!wrapped(type)) {
    list[0] = leftTemplateAlpha;
    if (second) list[1] = sphereAlphas[1](mapROI[0]);
    return;
  }
  // A buffer that already has the wrapped layout is kept and written in place; zeros go only into
  // a newly created one.
  cv::Mat& first = list[0];
  if (first.rows != mapHeight || first.cols != mapWidth + 1 || first.type() != alphaType ||
      first.data == nullptr) {
    first.create(mapHeight, mapWidth + 1, alphaType);
    first.setTo(0);
  }
  if (fits) wrapInto(leftTemplateAlpha, first);
  if (second) {
    list[1] = cv::Mat::zeros(mapHeight, mapWidth + 1, alphaType);
    const cv::Mat set1 = sphereAlphas[1](mapROI[0]);
    // wrapInto needs matching size and type; otherwise the second set stays zero.
    if (set1.size() == cv::Size(mapWidth, mapHeight) && set1.type() == alphaType) {
      wrapInto(set1, list[1]);
    }
  }
}

void SeamlessBlenderImpl::setFisheye2SphereMap(cv::InputArray map) {
  fisheye2SphereMap = map.getMat();
  getFisheye2LineMap();
  if (templateBlender) templateBlender->setFisheye2SphereMap(fisheye2SphereMap);
}

void SeamlessBlenderImpl::setFisheye2SphereMapForStillVane(cv::InputArray map) {
  fisheye2SphereMap = map.getMat();
  // In place: the caller's buffer is converted as well.
  if (fisheyeArrangement == FISHEYE_SIDE_BY_SIDE) convertFisheye2SphereMap_57KTo4K(fisheye2SphereMap);
  getFisheye2LineMap();
  if (templateBlender) templateBlender->setFisheye2SphereMap(fisheye2SphereMap);
}

void SeamlessBlenderImpl::setTemplateAlpha(cv::InputArray alpha) {
  if (templateBlender) templateBlender->setAlpha(alpha);
}

int SeamlessBlenderImpl::cancelBlend() {
  // With no template blender there is nothing to cancel, which counts as 0.
  if (!templateBlender) return 0;
  return templateBlender->cancelBlend();
}

// Squeezes x into the half of a side-by-side image that belongs to the row's lens: x = 0.6 becomes
// 0.3 in the upper rows and 0.8 in the lower ones. With an odd row count the middle row goes with
// the lower half. Maps of another type are left unconverted.
void SeamlessBlenderImpl::convertFisheye2SphereMap_57KTo4K(cv::Mat& map) {
  if (map.rows == 0 || map.type() != CV_32FC2) return;
  const int h = map.rows / 2;
  kerfa::ParallelRows(0, map.rows, 1, [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      cv::Vec2f* p = map.ptr<cv::Vec2f>(r);
      const double shift = r < h ? 0.0 : 0.5;
      for (int c = 0; c < map.cols; ++c) {
        // Entries with neither coordinate positive are skipped; the shift would turn an unset (0,
        // 0) in the lower half into x = 0.5, which looks like a real position.
        if (p[c][0] > 0.0f || p[c][1] > 0.0f) {
          p[c][0] = static_cast<float>(0.5 * static_cast<double>(p[c][0]) + shift);
        }
      }
    }
  });
}

}  // namespace stitcher
}  // namespace vlm
