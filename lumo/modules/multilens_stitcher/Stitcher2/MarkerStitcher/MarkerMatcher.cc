/*
 * Turns rendered lens views into pairs of fisheye points, each pair taken as the same scene point
 * seen by two lenses. Detection fills one keypoint and descriptor entry per view; then, for each
 * lens pair, descriptors are matched in view pixels, the matches are mapped to fisheye positions
 * and cube directions, disagreeing ones are dropped and a random sample goes into the two result
 * lists. Entry i of one list belongs to entry i of the other. The offset must be set before the
 * views are added and must be the one they were rendered with, because the mapping back relies on
 * it.
 */
#include "multilens_stitcher/Stitcher2/MarkerStitcher/MarkerMatcher.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <opencv2/calib3d.hpp>
#include <random>

#include "kerfabase/parallel_rows.h"
#include "multilens_stitcher/Geometry/Dewarper.h"
#include "multilens_stitcher/Geometry/Transform.h"
#include "platform/xfeatures2d/xfeatures2d.h"

namespace vlm {

namespace {

// Must equal the widening used to build the cube maps, otherwise a view pixel maps back to another
// direction.
constexpr float kFaceWidening = 1.1f;
// The test below is <=, so a pair with 20 candidates is still skipped and 21 is the first count
// that is fitted.
constexpr int kPairMinimum = 20;    // candidates needed for the RANSAC fit
constexpr int kSamplePerPair = 40;  // correspondences kept per lens pair

// The direction scaled onto the cube with corners (+-1, +-1, +-1).
cv::Vec3f onCubeSurface(const cv::Vec3f& v) {
  // The largest component decides the face: (0.2, -0.8, 0.4) has m = 0.8 and becomes (0.25, -1,
  // 0.5), a point on the -y face. A zero vector comes back unchanged and so lies on no face.
  const float m = std::max(std::abs(v[0]), std::max(std::abs(v[1]), std::abs(v[2])));
  // Divided component by component (cv::Vec multiplies by 1 / m), so the largest is exactly 1.
  return m > 0 ? cv::Vec3f(v[0] / m, v[1] / m, v[2] / m) : v;
}

// Fisheye pixels and cube directions of view points of one lens.
void toFisheye(stitcher_ostra::Dewarper& dewarper, const vlm::Offset& offset, int lens,
               const cv::Mat& view, const std::vector<cv::Point2f>& points,
               std::vector<cv::Vec2f>& fisheye, std::vector<cv::Vec3f>& directions) {
  // The dewarper holds this rotation until the next call, so one dewarper can serve lens after
  // lens but not two lenses at once.
  dewarper.setRotation(markerViewRotation(offset, lens));
  fisheye.resize(points.size());
  directions.resize(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    dewarper.cube2Fisheye(cv::Vec2f(points[i].x, points[i].y), fisheye[i], view.cols, view.rows,
                          lens, directions[i], kFaceWidening);
  }
}

}  // namespace

std::vector<int> randVector(int k, int n) {
  std::vector<int> result;
  if (n <= 0 || k <= 0) return result;
  k = std::min(k, n);
  std::vector<int> pool(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) pool[i] = i;
  // A generator of its own: the C library's one is process-wide and not thread-safe.
  std::mt19937 engine(static_cast<std::mt19937::result_type>(std::time(nullptr)));
  result.resize(static_cast<size_t>(k));
  // Slots before i are already drawn and j only ranges over i to n - 1, so no index repeats: with
  // n = 5 and i = 2 the remainder is taken by 3 and j is 2, 3 or 4. Because of the seed, calls
  // with the same k and n within one second return the same indices.
  for (int i = 0; i < k; ++i) {
    const int j = i + static_cast<int>(engine() % static_cast<unsigned>(n - i));
    std::swap(pool[i], pool[j]);
    result[i] = pool[i];
  }
  return result;
}

cv::Mat markerViewRotation(const vlm::Offset& offset, int lens) {
  cv::Mat R = cv::Mat::eye(3, 3, CV_32F);
  std::vector<float> first, second, third;
  offset.getEuler(first, second, third);
  if (lens < 0 || static_cast<size_t>(lens) >= first.size() ||
      static_cast<size_t>(lens) >= second.size() || static_cast<size_t>(lens) >= third.size()) {
    return R;
  }
  // A fresh 3 x 3 matrix is one continuous block, so the helpers can turn its nine floats in
  // place. Rotations do not commute: another order of these calls would give another view, and
  // both the map building and the way back to fisheye pixels depend on this one.
  float* m = R.ptr<float>();
  stitcher_ostra::Transform::rotPitch(second[lens] + 90, m);
  stitcher_ostra::Transform::rotYaw(third[lens], m);
  stitcher_ostra::Transform::rotRoll(first[lens], m);
  return R;
}

// SURF with Hessian threshold 100, 4 octaves of 3 layers, 64-element descriptors and computed
// orientation; the matcher compares descriptors exhaustively by L2 distance.
MarkerMatcher0::MarkerMatcher0()
    : detector(cv::xfeatures2d::SURF::create(100, 4, 3, false, false)),
      matcher(cv::DescriptorMatcher::create("BruteForce")) {}

void MarkerMatcher0::setOffset(const vlm::Offset& value) { offset = value; }

void MarkerMatcher0::setSrcImages(const std::vector<cv::Mat>& images) { srcImages = images; }

void MarkerMatcher0::addImage(std::vector<cv::Mat>& views, std::vector<cv::Mat>& masks) {
  detectAndCompute(views, masks);
}

void MarkerMatcher0::detectAndCompute(std::vector<cv::Mat>& views, std::vector<cv::Mat>& masks) {
  descriptors.clear();
  keypoints.clear();
  const int n = static_cast<int>(views.size());
  // Sized before the workers start, because a resize during detection would move entries that are
  // being written.
  descriptors.resize(static_cast<size_t>(n));
  keypoints.resize(static_cast<size_t>(n));
  // Each worker fills only its own entry; the detector keeps no state between calls.
  kerfa::ParallelBands(n, [&](int i) {
    // An empty mask makes the detector search the whole view, so a mask list shorter than the
    // views is accepted.
    const cv::Mat mask = static_cast<size_t>(i) < masks.size() ? masks[i] : cv::Mat();
    detector->detectAndCompute(views[i], mask, keypoints[i], descriptors[i], false);
  });
  matchLensPairs(views);
}

bool MarkerMatcher0::directionsAgree(const cv::Vec3f& a, const cv::Vec3f& b) {
  const float c = a.dot(b);
  // The limit reads as an angle only for unit vectors: 1 - cos(11.5 degrees) is about 0.02. The
  // negated form also rejects a NaN product.
  if (!(1.0f - c < 0.02f)) return false;
  const cv::Vec3f ca = onCubeSurface(a), cb = onCubeSurface(b);
  for (int axis = 0; axis < 3; ++axis) {
    // A direction on a cube edge has two components of size 1 and counts for both faces. The sign
    // needs no check, since unit vectors on opposite faces are far outside the angle limit.
    if (std::abs(ca[axis]) == 1.0f && std::abs(cb[axis]) == 1.0f) return true;
  }
  return false;
}

void MarkerMatcher0::appendSample(const std::vector<cv::Vec3f>& candidatesA,
                                  const std::vector<cv::Vec3f>& candidatesB,
                                  std::list<cv::Vec3f>& a, std::list<cv::Vec3f>& b) {
  const int n = static_cast<int>(std::min(candidatesA.size(), candidatesB.size()));
  if (n < 2) return;
  // 30 candidates give 20 samples; from 60 on the cap of 40 holds, so a pair with many matches
  // cannot outweigh the others in the fit.
  const int k = std::min(2 * n / 3, kSamplePerPair);
  // The same index j is used for both lists, which keeps them paired by position.
  for (int j : randVector(k, n)) {
    a.push_back(candidatesA[j]);
    b.push_back(candidatesB[j]);
  }
}

void MarkerMatcher0::matchLensPairs(const std::vector<cv::Mat>& views) {
  const int n = static_cast<int>(views.size());
  stitcher_ostra::Dewarper dewarper;
  dewarper.setOffset(offset);
  matchPointsA.clear();
  matchPointsB.clear();
  const int lensCount = std::min(n, static_cast<int>(std::min(keypoints.size(), descriptors.size())));
  for (int d = 1; d <= 2; ++d) {
    for (int g = 0; g < lensCount; ++g) {
      // The ring wraps: with 6 lenses and d = 2, lens 5 is paired with lens 1. With 4 lenses, d =
      // 2 visits each opposite pair in both orders; with 2 lenses it pairs a lens with itself, and
      // the optimiser skips such records.
      const int h = (g + d) % lensCount;
      std::vector<cv::Point2f> pointsA, pointsB;
      cv::Mat viewA = views[g], viewB = views[h];
      getMatchPoints(descriptors[g], descriptors[h], keypoints[g], keypoints[h], pointsA, pointsB,
                     viewA, viewB);
      // Matching swallows exceptions, so one thrown between the two appends could leave the first
      // list longer; the cut restores equal lengths.
      const size_t count = std::min(pointsA.size(), pointsB.size());
      pointsA.resize(count);
      pointsB.resize(count);
      std::vector<cv::Vec2f> fisheyeA, fisheyeB;
      std::vector<cv::Vec3f> dirA, dirB;
      toFisheye(dewarper, offset, g, views[g], pointsA, fisheyeA, dirA);
      toFisheye(dewarper, offset, h, views[h], pointsB, fisheyeB, dirB);

      // Maps a position in the filtered lists QA and QB back to the index of the match, which is
      // needed to find its fisheye pixels after the fit.
      std::vector<size_t> marked;
      std::vector<cv::Vec3f> QA, QB;
      for (size_t i = 0; i < count; ++i) {
        if (!directionsAgree(dirA[i], dirB[i])) continue;
        marked.push_back(i);
        QA.push_back(onCubeSurface(dirA[i]));
        QB.push_back(onCubeSurface(dirB[i]));
      }
      if (static_cast<int>(QA.size()) <= kPairMinimum) continue;
      cv::Mat affine;
      std::vector<uchar> inliers;
      // Only the inlier mask is used, not the transform. The threshold 0.1 is in cube units, where
      // a face is 2 wide, so it is a twentieth of a face; the confidence is 0.99.
      cv::estimateAffine3D(QA, QB, affine, inliers, 0.1, 0.99);
      std::vector<cv::Vec3f> CA, CB;
      for (size_t m = 0; m < marked.size() && m < inliers.size(); ++m) {
        if (!inliers[m]) continue;
        const size_t i = marked[m];
        CA.emplace_back(fisheyeA[i][0], fisheyeA[i][1], static_cast<float>(g));
        CB.emplace_back(fisheyeB[i][0], fisheyeB[i][1], static_cast<float>(h));
      }
      appendSample(CA, CB, matchPointsA, matchPointsB);
    }
  }
}

void MarkerMatcher0::getMatchPoints(cv::Mat& descA, cv::Mat& descB,
                                    std::vector<cv::KeyPoint>& keypointsA,
                                    std::vector<cv::KeyPoint>& keypointsB,
                                    std::vector<cv::Point2f>& pointsA,
                                    std::vector<cv::Point2f>& pointsB, cv::Mat& viewA, cv::Mat&) {
  try {
    if (keypointsA.empty() || keypointsB.empty()) return;
    // A view is two faces high, so half its rows is the face side. The side taken from view A also
    // sorts the keypoints of view B, so both views need the same size.
    const int side = viewA.rows / 2;
    if (side <= 0) return;
    const float s = static_cast<float>(side);
    struct Cell {
      cv::Mat desc;
      std::vector<cv::KeyPoint> points;
    };
    auto sort = [s](const cv::Mat& desc, const std::vector<cv::KeyPoint>& points, Cell* cells) {
      const size_t count = std::min(points.size(), static_cast<size_t>(desc.rows));
      for (size_t j = 0; j < count; ++j) {
        const float x = points[j].pt.x / s, y = points[j].pt.y / s;
        // Outside the two rows of three faces (or not a number): no cell.
        if (!(x >= 0 && x < 3 && y >= 0 && y < 2)) continue;
        // With a side of 400, a keypoint at (450, 500) gives x = 1.125 and y = 1.25, hence cell 1
        // + 3 * 1 = 4.
        const int cell = static_cast<int>(x) + 3 * static_cast<int>(y);
        // Cell 2 is the right face of the top row and cell 3 the left face of the bottom row.
        if (cell == 2 || cell == 3) continue;
        // Descriptor row and keypoint are appended together, so the row numbers in a match index
        // the cell's points directly.
        cells[cell].desc.push_back(desc.row(static_cast<int>(j)));
        cells[cell].points.push_back(points[j]);
      }
    };
    Cell cellsA[6], cellsB[6];
    sort(descA, keypointsA, cellsA);
    sort(descB, keypointsB, cellsB);
    for (int cell = 0; cell < 6; ++cell) {
      if (cellsA[cell].points.empty() || cellsB[cell].points.empty()) continue;
      std::vector<cv::DMatch> m1, m2;
      matcher->match(cellsA[cell].desc, cellsB[cell].desc, m1);
      matcher->match(cellsB[cell].desc, cellsA[cell].desc, m2);
      for (const cv::DMatch& m : m1) {
        // m2 holds one match per descriptor of B in row order, so m's train index finds the
        // reverse match; the bound covers a shorter result.
        if (m.trainIdx < 0 || static_cast<size_t>(m.trainIdx) >= m2.size()) continue;
        if (m2[m.trainIdx].trainIdx != m.queryIdx) continue;
        pointsA.push_back(cellsA[cell].points[m.queryIdx].pt);
        pointsB.push_back(cellsB[cell].points[m.trainIdx].pt);
      }
    }
  } catch (...) {
    // A failed match of one pair leaves what was found so far.
  }
}

void MarkerMatcher0::getMatchPoints(std::list<cv::Vec3f>& a, std::list<cv::Vec3f>& b) const {
  a = matchPointsA;
  b = matchPointsB;
}

}  // namespace vlm
