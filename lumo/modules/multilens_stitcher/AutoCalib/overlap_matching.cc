/*
 * Produces the screened feature matches between neighbouring lenses of the ring. Images are
 * remapped through BuildUnfoldTopMap's tables, matched pairwise, and the matches of the two view
 * sets are joined by MergeViewMatches; RejectZeroRayMatches and ScreenMatchPairs then work on the
 * rays of the keypoints. A match is stored once, in the list of the lower lens index, with imgIdx
 * naming the other lens. Rejection only sets imgIdx to -1 and removes nothing, so list positions
 * and pointers to matches stay valid. Merging has to come before any rejection, and the zero-ray
 * rejection before the screening.
 */
#include "multilens_stitcher/AutoCalib/overlap_matching.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "lens/rotation_helpers.h"
#include "logging/llog.h"


#include "platform/xfeatures2d/xfeatures2d.h"

namespace {

constexpr int kMaxPairInliers = 25;
constexpr int kMinPairInliers = 10;
// Two accepted halves bring at least 6 + 6 = 12 inliers, so a split pair that passes here also
// passes kMinPairInliers.
constexpr int kMinHalfInliers = 6;
constexpr int kRansacIterations = 2100;

// The records of the pair screening belong to the calibrator's matching step.
#define MATCHING_LOG                                                                        \
  ::vlm::LLogMessage("MultiCamAutoCalib", "detectAndMatchPoints", __LINE__, ::vlm::LOG_LEVEL_I) \
      .stream()

// A lone neighbour passes untested, since there is no second distance to compare with; an empty
// list fails. With a ratio of 0.7, distances 60 and 100 pass, 80 and 100 do not.
bool PassesRatio(const std::vector<cv::DMatch>& list, float ratio) {
  return list.size() == 1 || (list.size() == 2 && list[0].distance < ratio * list[1].distance);
}

}  // namespace

cv::Point3f RotateRay(const cv::Mat& R, const cv::Point3f& v) {
  const float* m = R.ptr<float>();
  return cv::Point3f(m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
                     m[6] * v.x + m[7] * v.y + m[8] * v.z);
}

// The edge of the hemisphere lies 180 * pi / 2 = 282.7 pixels from the centre, so its circle just
// fills the square view.
EquidistFisheyeCamera<float> UnfoldViewCamera() {
  return EquidistFisheyeCamera<float>(282.5f, 282.5f, 180.0f, 3.1415927f);
}

cv::Ptr<cv::Feature2D> CreateOverlapDetector() {
  return cv::xfeatures2d::SURF::create(100, 4, 3, false, false);
}

// Works backwards from each view pixel to the lens pixel it shows, which leaves no holes in the
// unfolded image. If the view side rounds to less than 1, map is left as it was.
void BuildUnfoldTopMap(cv::Mat& map, FisheyeCamera<float>& fisheyeCamera,
                       EquidistFisheyeCamera<float>& viewCamera, cv::Mat& rotation) {
  const int n = static_cast<int>(std::lround(viewCamera.f * viewCamera.fov));
  if (n < 1) return;
  map.create(n, n, CV_32FC2);
  cv::Mat R;
  // The converted copy is float and continuous, as RotateRay needs for its raw pointer, whatever
  // depth the caller's matrix has.
  rotation.convertTo(R, CV_32F);
  for (int r = 0; r < n; ++r) {
    cv::Vec2f* row = map.ptr<cv::Vec2f>(r);
    for (int c = 0; c < n; ++c) {
      cv::Point3f v(0, 0, 0);
      viewCamera.toRay(cv::Point2f(static_cast<float>(c), static_cast<float>(r)), v);
      cv::Point2f pixel;
      fisheyeCamera.projection(RotateRay(R, v), pixel);
      row[c] = cv::Vec2f(pixel.x, pixel.y);
    }
  }
}

cv::Mat BuildCentreMask(int side) {
  cv::Mat mask = cv::Mat::zeros(side, side, CV_8UC1);
  const cv::Point centre(static_cast<int>(side * 0.5), static_cast<int>(side * 0.5));
  // Draws only the outline; the fill below starts at the centre and stops at it. For a side of 565
  // the centre is 282 and the radius 113.
  cv::circle(mask, centre, static_cast<int>(0.2 * side), cv::Scalar(255), 2, cv::LINE_8);
  // Zero tolerances fill only pixels equal to the black seed, and 4-connectivity keeps the fill
  // from slipping diagonally through the outline. The inversion afterwards turns the white disc
  // into the blocked area.
  cv::floodFill(mask, centre, cv::Scalar(255), nullptr, cv::Scalar(0), cv::Scalar(0), 4);
  cv::bitwise_not(mask, mask);
  return mask;
}

// Detects on all images first, then compares each admissible pair in both directions and keeps a
// match only if both sides choose each other and both pass the ratio test.
int detectAndMatchFeatures(const cv::Ptr<cv::Feature2D>& detector,
                           const std::vector<cv::Mat>& images,
                           std::vector<std::vector<cv::KeyPoint>>& keypoints,
                           std::vector<std::vector<cv::DMatch>>& matches, const cv::Mat& mask,
                           float ratioMargin) {
  const int n = static_cast<int>(images.size());
  keypoints.assign(images.size(), {});
  matches.resize(images.size());
  std::vector<cv::Mat> descriptors(images.size());
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9));
  for (int i = 0; i < n; ++i) {
    cv::Mat grey = images[i];
    // grey shares the caller's pixels until this conversion, which allocates a new buffer because
    // the channel count differs, so the input image is not overwritten.
    if (images[i].channels() == 3) cv::cvtColor(images[i], grey, cv::COLOR_BGR2GRAY);
    cv::Mat detectionMask = grey > 0;
    // Shrinks the valid area by 4 pixels around black regions, so that their artificial edges
    // yield no keypoints. The default border value keeps the image's own borders from being
    // eroded.
    cv::erode(detectionMask, detectionMask, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
              cv::morphologyDefaultBorderValue());
    if (!mask.empty()) cv::bitwise_and(detectionMask, mask, detectionMask);
    detector->detect(grey, keypoints[i], detectionMask);
    // compute may drop keypoints it cannot describe and edits the list accordingly, so descriptor
    // row k belongs to keypoint k. The matches rely on that.
    detector->compute(images[i], keypoints[i], descriptors[i]);
  }
  cv::BFMatcher matcher(cv::NORM_L2, false);
  const float ratio = 1.0f - ratioMargin;
  for (int g = 0; g < n; ++g) {
    for (int i = g + 1; i < n; ++i) {
      // The second test closes the ring. With n = 6, differences 1 and 2 pass the first test, 4
      // and 5 the second, and only the opposite lens at 3 is skipped.
      if (!(i - g < 3 || i - g >= n - 2)) continue;
      if (descriptors[g].empty() || descriptors[i].empty()) continue;
      std::vector<std::vector<cv::DMatch>> forward;
      std::vector<std::vector<cv::DMatch>> backward;
      matcher.knnMatch(descriptors[g], descriptors[i], forward, 2);
      matcher.knnMatch(descriptors[i], descriptors[g], backward, 2);
      for (const std::vector<cv::DMatch>& list : forward) {
        if (!PassesRatio(list, ratio)) continue;
        const cv::DMatch& m = list[0];
        if (m.trainIdx < 0 || m.trainIdx >= static_cast<int>(backward.size())) continue;
        // knnMatch returns one list per query descriptor, so the backward list of a train
        // descriptor is found directly by its index.
        const std::vector<cv::DMatch>& back = backward[m.trainIdx];
        if (!PassesRatio(back, ratio) || back[0].trainIdx != m.queryIdx) continue;
        // The matcher saw a single train image, so its own imgIdx says nothing about the lens; the
        // index i is stored there instead, and the later steps select pairs by it.
        matches[g].emplace_back(m.queryIdx, m.trainIdx, i, (m.distance + back[0].distance) * 0.5f);
      }
    }
  }
  return 0;
}

int detectAndMatchSURFFeatures(const std::vector<cv::Mat>& images,
                               std::vector<std::vector<cv::KeyPoint>>& keypoints,
                               std::vector<std::vector<cv::DMatch>>& matches, float ratioMargin) {
  return detectAndMatchFeatures(CreateOverlapDetector(), images, keypoints, matches, cv::Mat(),
                                ratioMargin);
}

int detectAndMatchSURFFeatures(const std::vector<cv::Mat>& images,
                               std::vector<std::vector<cv::KeyPoint>>& keypoints,
                               std::vector<std::vector<cv::DMatch>>& matches, const cv::Mat& mask,
                               float ratioMargin) {
  return detectAndMatchFeatures(CreateOverlapDetector(), images, keypoints, matches, mask,
                                ratioMargin);
}

// Entry k of the ray lists belongs to the k-th reference added by this call, so matchRefs should
// come in empty if the three are to share indices. A first ray with x = 0 or NaN falls in neither
// half.
void getMatchPairs(const std::vector<std::vector<cv::Point3f>>& rays,
                   std::vector<std::vector<cv::DMatch>>& matches, int first, int second,
                   std::vector<cv::DMatch*>& matchRefs, std::vector<cv::Point3f>& firstRays,
                   std::vector<cv::Point3f>& secondRays, bool negativeHalf) {
  const std::vector<cv::Point3f> a = rays[first];
  const std::vector<cv::Point3f> b = rays[second];
  firstRays.clear();
  secondRays.clear();
  for (cv::DMatch& m : matches[first]) {
    if (m.imgIdx != second) continue;
    const cv::Point3f& ra = a[m.queryIdx];
    if (negativeHalf ? !(ra.x < 0) : !(ra.x > 0)) continue;
    // Points into matches[first], so that list must not grow or shrink while the references are in
    // use.
    matchRefs.push_back(&m);
    firstRays.push_back(ra);
    secondRays.push_back(b[m.trainIdx]);
  }
}

template <typename P>
void getMatchPairs(const std::vector<std::vector<P>>& rays,
                   std::vector<std::vector<cv::DMatch>>& matches, int first, int second,
                   std::vector<cv::DMatch*>& matchRefs, std::vector<P>& firstRays,
                   std::vector<P>& secondRays) {
  const std::vector<P> a = rays[first];
  const std::vector<P> b = rays[second];
  matchRefs.clear();
  firstRays.clear();
  secondRays.clear();
  for (cv::DMatch& m : matches[first]) {
    // Also skips rejected matches, whose index -1 equals no lens.
    if (m.imgIdx != second) continue;
    matchRefs.push_back(&m);
    firstRays.push_back(a[m.queryIdx]);
    secondRays.push_back(b[m.trainIdx]);
  }
}

// The template body is in this source file, so other files can link only the types instantiated
// here; a new ray type needs its own line.
template void getMatchPairs<cv::Point3f>(const std::vector<std::vector<cv::Point3f>>&,
                                         std::vector<std::vector<cv::DMatch>>&, int, int,
                                         std::vector<cv::DMatch*>&, std::vector<cv::Point3f>&,
                                         std::vector<cv::Point3f>&);

// Lists of up to 25 come back unchanged and use no draws. Longer ones come back in drawing order,
// without repeats. If one bin holds 2 inliers and another 40, the result has both of the 2 and 23
// of the 40.
std::vector<int> ThinInliers(const std::vector<cv::Point3f>& firstRays, std::vector<int> inliers,
                             const std::function<int()>& draw) {
  if (static_cast<int>(inliers.size()) > kMaxPairInliers) {
    float lo = firstRays[inliers[0]].x;
    float hi = lo;
    for (int k : inliers) {
      lo = std::min(lo, firstRays[k].x);
      hi = std::max(hi, firstRays[k].x);
    }
    const float step = (hi - lo) / 9.0f;
    // Nine steps over eight bins: the top ninth shares bin 0 with the bottom one.
    std::vector<std::vector<int>> bins(8);
    for (int k : inliers) {
      // Rays that all share one x give a step of 0 and go into bin 0, avoiding the division. The
      // modulo below keeps the indices from 8 upwards inside the eight bins.
      const int index = step > 0 ? static_cast<int>(std::floor((firstRays[k].x - lo) / step)) : 0;
      bins[static_cast<size_t>(index % 8)].push_back(k);
    }
    // Holds pointers to the bins that still have entries, so bins itself must not be resized from
    // here on.
    std::vector<std::vector<int>*> ring;
    for (std::vector<int>& bin : bins) {
      if (!bin.empty()) ring.push_back(&bin);
    }
    inliers.clear();
    size_t at = 0;
    while (static_cast<int>(inliers.size()) < kMaxPairInliers && !ring.empty()) {
      std::vector<int>& bin = *ring[at];
      // The cast comes before the modulo, so even a negative draw gives a valid position.
      const size_t pick = static_cast<size_t>(draw()) % bin.size();
      inliers.push_back(bin[pick]);
      // Overwrites the drawn entry with the last one and shortens the bin, so no inlier is drawn
      // twice and nothing has to be shifted.
      bin[pick] = bin.back();
      bin.pop_back();
      if (bin.empty()) {
        // The next bin moves into position at, so the index advances only when nothing was erased.
        ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(at));
      } else {
        ++at;
      }
      if (at >= ring.size()) at = 0;
    }
  }
  if (static_cast<int>(inliers.size()) > kMaxPairInliers) inliers.resize(kMaxPairInliers);
  return inliers;
}


// Assumes that the keypoints of each lens are joined in the same order, negative view first. With
// 100 negative keypoints in lens 0 and 80 in lens 1, a positive match from 5 to 7 becomes 105 to
// 87.
std::vector<std::vector<cv::DMatch>> MergeViewMatches(
    const std::vector<int>& negativeKeypointCounts,
    const std::vector<std::vector<cv::DMatch>>& negativeMatches,
    const std::vector<std::vector<cv::DMatch>>& positiveMatches) {
  std::vector<std::vector<cv::DMatch>> merged(negativeMatches.size());
  for (size_t i = 0; i < merged.size(); ++i) {
    merged[i] = negativeMatches[i];
    if (i >= positiveMatches.size()) continue;
    for (cv::DMatch m : positiveMatches[i]) {
      m.queryIdx += negativeKeypointCounts[i];
      // Uses imgIdx as an array index, so the positive matches must not yet contain rejected
      // entries with -1.
      m.trainIdx += negativeKeypointCounts[static_cast<size_t>(m.imgIdx)];
      merged[i].push_back(m);
    }
  }
  return merged;
}

void RejectZeroRayMatches(const std::vector<std::vector<cv::Point3f>>& rays,
                          std::vector<std::vector<cv::DMatch>>& matches) {
  for (size_t i = 0; i < matches.size(); ++i) {
    for (cv::DMatch& m : matches[i]) {
      // An already rejected match has no second lens, and -1 must not index rays.
      if (m.imgIdx < 0) continue;
      if (rays[i][m.queryIdx].x == 0 || rays[m.imgIdx][m.trainIdx].x == 0) m.imgIdx = -1;
    }
  }
}

// Each pair is tried as two halves if asked, then as a whole if that gave nothing. Zero-ray
// matches have to be rejected beforehand: one whose first ray has x = 0 is in neither half and
// would keep its imgIdx when the halves are accepted.
bool ScreenMatchPairs(const std::vector<std::vector<cv::Point3f>>& rays,
                      std::vector<std::vector<cv::DMatch>>& matches, bool splitOverlapMatching,
                      const std::function<int()>& draw, const std::optional<uint32_t>& ransacSeed) {
  auto ransac = [&ransacSeed](std::vector<cv::Point3f>& a, std::vector<cv::Point3f>& b,
                              std::vector<int>& inliers, double threshold) {
    cv::Mat rotation;
    if (ransacSeed) {
      return RotationOnlyRansic(a, b, inliers, rotation, threshold, kRansacIterations, 0,
                                *ransacSeed);
    }
    return RotationOnlyRansic(a, b, inliers, rotation, threshold, kRansacIterations, 0);
  };
  const int lensCount = static_cast<int>(matches.size());
  bool success = true;
  for (int i = 0; i < lensCount; ++i) {
    for (int j = i + 1; j < lensCount; ++j) {
      std::vector<cv::DMatch*> refs;
      std::vector<cv::Point3f> firstRays;
      std::vector<cv::Point3f> secondRays;
      std::vector<int> inliers;
      int count = 0;
      if (splitOverlapMatching) {
        std::vector<cv::DMatch*> positiveRefs;
        std::vector<cv::Point3f> positiveFirst;
        std::vector<cv::Point3f> positiveSecond;
        std::vector<int> positiveInliers;
        getMatchPairs(rays, matches, i, j, refs, firstRays, secondRays, true);
        getMatchPairs(rays, matches, i, j, positiveRefs, positiveFirst, positiveSecond, false);
        const int negativeCount = ransac(firstRays, secondRays, inliers, 0.0008);
        const int positiveCount = ransac(positiveFirst, positiveSecond, positiveInliers, 0.0008);
        // Both halves must hold on their own. Otherwise count stays 0 and the whole pair is tried
        // below with the tighter threshold.
        if (negativeCount >= kMinHalfInliers && positiveCount >= kMinHalfInliers) {
          const int former = static_cast<int>(refs.size());
          refs.insert(refs.end(), positiveRefs.begin(), positiveRefs.end());
          firstRays.insert(firstRays.end(), positiveFirst.begin(), positiveFirst.end());
          secondRays.insert(secondRays.end(), positiveSecond.begin(), positiveSecond.end());
          // Inlier numbers of the positive half start at 0 and are shifted to its place in the
          // joined lists: after 40 negative matches, inlier 3 becomes 43.
          for (int k : positiveInliers) inliers.push_back(k + former);
          count = negativeCount + positiveCount;
        }
      }
      if (count == 0) {
        // A failed half may have left indices here that refer to the old lists, which the next
        // call replaces.
        inliers.clear();
        getMatchPairs<cv::Point3f>(rays, matches, i, j, refs, firstRays, secondRays);
        count = ransac(firstRays, secondRays, inliers, 0.0003);
      }
      if (count >= kMinPairInliers) {
        const std::vector<int> kept = ThinInliers(firstRays, inliers, draw);
        std::vector<bool> keep(refs.size(), false);
        for (int k : kept) keep[static_cast<size_t>(k)] = true;
        for (size_t k = 0; k < refs.size(); ++k) {
          // Writes through the pointer into the caller's match list, so this is where the thinning
          // takes effect.
          if (!keep[k]) refs[k]->imgIdx = -1;
        }
        continue;
      }
      for (cv::DMatch* ref : refs) ref->imgIdx = -1;
      // Neighbours are consecutive lenses or the first and last, such as 0 and 5 of six. A failed
      // pair two places apart is rejected silently, and the loop goes on after any failure so that
      // the remaining pairs are screened too.
      if (j == i + 1 || (i == 0 && j == lensCount - 1)) {
        MATCHING_LOG << "image: " << i << " and image:" << j << " is not matched.";
        MATCHING_LOG << "<<<<<<<" << "good match num: " << count;
        MATCHING_LOG << "<<<<<<<" << "total match num: " << refs.size();
        success = false;
      }
    }
  }
  return success;
}
