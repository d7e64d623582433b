// The fork-joins of the marker and direct refinement, also run under ThreadSanitizer: the lens
// threads of the marker stitcher's init, the detection threads of the marker matcher and the
// eleven rendering workers of the direct optimiser's Jacobian.
#include <gtest/gtest.h>

#include <list>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "marker_rig.h"
#include "multilens_stitcher/Stitcher/DirectOptimizer.h"
#include "multilens_stitcher/Stitcher2/MarkerStitcher/MarkerMatcher.h"
#include "multilens_stitcher/Stitcher2/MarkerStitcher/MarkerStitcher.h"

namespace {

// Both stitchers and both matchers get identical input, so any difference between a pair comes
// from the run itself, such as the order in which threads finish.
TEST(StitcherConcurrency, MarkerInitAndDetectionAreRepeatable) {
  const auto_calib_rig::Rig rig = auto_calib_rig::MakeTruthRig(71, 0.5, cv::Size(320, 320));
  const std::vector<cv::Vec3f> angles = marker_rig::RingAngles(72, 0.5f);
  const vlm::Offset offset = marker_rig::MakeOffset(rig, angles);
  vlm::MarkerStitcher first, second;
  first.init(offset);
  second.init(offset);
  ASSERT_EQ(first.cubeMaps.size(), 6u);
  for (int k = 0; k < 6; ++k) {
    // NORM_INF is the largest absolute difference, so 0 demands equality in every element, with no
    // tolerance.
    EXPECT_EQ(cv::norm(first.cubeMaps[k], second.cubeMaps[k], cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(first.cubeMasks[k], second.cubeMasks[k], cv::NORM_INF), 0);
  }

  // Detection on one thread per view, on small textured views.
  std::vector<cv::Mat> views, masks;
  // The fixed seed draws the same circles on every run.
  cv::RNG rng(73);
  for (int k = 0; k < 6; ++k) {
    cv::Mat view(200, 300, CV_8UC3, cv::Scalar::all(0));
    for (int i = 0; i < 60; ++i) {
      // The upper bounds are exclusive: centres stay inside the 300 x 200 view and radii run from
      // 2 to 8.
      cv::circle(view, cv::Point(rng.uniform(0, 300), rng.uniform(0, 200)), rng.uniform(2, 9),
                 cv::Scalar(rng.uniform(0, 255), rng.uniform(0, 255), rng.uniform(0, 255)),
                 cv::FILLED);
    }
    views.push_back(view);
    masks.push_back(cv::Mat(200, 300, CV_8UC1, cv::Scalar(255)));
  }
  vlm::MarkerMatcher0 a, b;
  a.setOffset(offset);
  b.setOffset(offset);
  a.addImage(views, masks);
  b.addImage(views, masks);
  ASSERT_EQ(a.keypoints.size(), 6u);
  for (int k = 0; k < 6; ++k) {
    // Without this check two matchers that found nothing would count as repeatable.
    EXPECT_GT(a.keypoints[k].size(), 0u);
    EXPECT_EQ(a.keypoints[k].size(), b.keypoints[k].size());
    EXPECT_EQ(cv::norm(a.descriptors[k], b.descriptors[k], cv::NORM_INF), 0);
  }
}

TEST(StitcherConcurrency, JacobianWorkersAreRepeatable) {
  vlm::Offset offset;
  offset.setCircleNum(2);
  // Each braced list holds one value per lens, slightly different between the two.
  offset.setCircle({160, 161}, {160, 159}, {150, 151});
  offset.setEuler({0, 1}, {0, 2}, {0, 3});
  offset.setSize({320, 320}, {320, 320});
  offset.setLensType({40, 40});
  std::vector<cv::Mat> images;
  cv::RNG rng(74);
  for (int k = 0; k < 2; ++k) {
    cv::Mat image(320, 320, CV_8UC3);
    // The upper bound is exclusive, so channel values run from 1 to 255 and no pixel is black.
    rng.fill(image, cv::RNG::UNIFORM, 1, 256);
    images.push_back(image);
  }
  vlm::DirectOptimizer optimizer;
  optimizer.setOffset(offset);
  cv::Mat r1, r2;
  // Both calls use the same optimiser, tables and offset, and write to separate outputs, r1 and
  // r2.
  const cv::Mat j1 =
      optimizer.computeJacobian(images, optimizer.radiusTable, optimizer.angleStep, offset, r1);
  const cv::Mat j2 =
      optimizer.computeJacobian(images, optimizer.radiusTable, optimizer.angleStep, offset, r2);
  // cv::Size takes the width first, so this is 9 columns by 36 * 1200 * 3 = 129600 rows.
  ASSERT_EQ(j1.size(), cv::Size(9, 36 * 1200 * 3));
  EXPECT_EQ(cv::norm(j1, j2, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(r1, r2, cv::NORM_INF), 0);
  // Two all-zero matrices would also match, so the last column must hold some non-zero derivative.
  EXPECT_GT(cv::countNonZero(j1.col(8)), 0);
}

}  // namespace
