// Marker correspondences between neighbouring lenses for the marker refinement. Every lens is
// given as a cube view rendered with the current calibration onto one common cube (two rows of
// three faces), so a pixel position shows the same panorama direction in every view. SURF
// features are detected in all views in parallel, matched cell by cell (mutual best matches),
// kept where the two cube directions agree and share a face, screened by a RANSAC 3-D affine fit
// and thinned to at most 40 per lens pair; each kept pair is stored as fisheye pixels with the
// lens index: (x, y, lens) in matchPointsA / matchPointsB.
//
//   vlm::MarkerMatcher0 matcher;
//   matcher.setOffset(offset);
//   matcher.setSrcImages(images);
//   matcher.addImage(views, masks);   // one 8-bit view and mask per lens
//   matcher.getMatchPoints(a, b);
#pragma once

#include <list>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <vector>

#include "lens/offset.h"

namespace vlm {

// k distinct indices of 0 .. n - 1 (partial Fisher-Yates shuffle; k <= n), from a generator of
// its own seeded with the time in whole seconds.
std::vector<int> randVector(int k, int n);

// The rotation of lens `lens`'s cube view: identity turned by pitch (second + 90), yaw (third),
// roll (first), each multiplied on the right; 3 x 3 CV_32F. The identity when the offset has no
// angles for that lens.
cv::Mat markerViewRotation(const vlm::Offset& offset, int lens);

class MarkerMatcher0 {
 public:
  MarkerMatcher0();

  void setOffset(const vlm::Offset& offset);
  void setSrcImages(const std::vector<cv::Mat>& images);
  void addImage(std::vector<cv::Mat>& views, std::vector<cv::Mat>& masks);
  // Detection on one thread per view, then matchLensPairs. A detector failure in a worker is
  // rethrown here once every worker has been joined.
  void detectAndCompute(std::vector<cv::Mat>& views, std::vector<cv::Mat>& masks);
  // Steps after detection over `keypoints` and `descriptors`: lens pairs at ring distance 1,
  // then 2; replaces matchPointsA and matchPointsB.
  void matchLensPairs(const std::vector<cv::Mat>& views);
  // Appends the cross-checked matches of one lens pair (view pixels); cells 2 and 3 and cells
  // outside the six never match. Catches every exception.
  void getMatchPoints(cv::Mat& descA, cv::Mat& descB, std::vector<cv::KeyPoint>& keypointsA,
                      std::vector<cv::KeyPoint>& keypointsB, std::vector<cv::Point2f>& pointsA,
                      std::vector<cv::Point2f>& pointsB, cv::Mat& viewA, cv::Mat& viewB);
  void getMatchPoints(std::list<cv::Vec3f>& a, std::list<cv::Vec3f>& b) const;

  // Two cube directions are a candidate pair when they lie within about 11.5 degrees and on the
  // same cube face.
  static bool directionsAgree(const cv::Vec3f& a, const cv::Vec3f& b);
  // Appends a random sample of min(2n/3, 40) of the n candidates (none for n < 2).
  static void appendSample(const std::vector<cv::Vec3f>& candidatesA,
                           const std::vector<cv::Vec3f>& candidatesB, std::list<cv::Vec3f>& a,
                           std::list<cv::Vec3f>& b);

  std::vector<cv::Mat> srcImages;
  std::vector<cv::Mat> descriptors;
  std::vector<std::vector<cv::KeyPoint>> keypoints;
  vlm::Offset offset;
  cv::Ptr<cv::Feature2D> detector;
  cv::Ptr<cv::DescriptorMatcher> matcher;
  std::list<cv::Vec3f> matchPointsA;
  std::list<cv::Vec3f> matchPointsB;
};

}  // namespace vlm
