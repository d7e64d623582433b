/*
 * Checks the compression map at hand-computed points, on the tie between wide and tall frames, and
 * on refused outputs. The caller allocates the map, and its size sets the grid onto which the
 * frame is scaled.
 */
#include "isp/pov_compress_map.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace lumo {
namespace isp {
namespace {

TEST(POVCompressMap, KnownPoints) {
  struct Case {
    int width, height, rows, cols;
    int i, j;
    float x, y;
  };
  // The last row is the third with width and height, rows and columns, and x and y swapped, so the
  // two orientations must mirror each other.
  const Case cases[] = {
      {1920, 1080, 50, 100, 0, 0, 0.5f, 0.5f},
      {1920, 1080, 50, 100, 25, 50, 960.5f, 540.5f},
      {1920, 1080, 50, 100, 12, 75, 1503.8328f, 275.6072f},
      {1080, 1920, 100, 50, 75, 12, 275.6072f, 1503.8328f},
  };
  for (const Case& c : cases) {
    cv::Mat map(c.rows, c.cols, CV_32FC2, cv::Scalar(-1, -1));
    const aError err = GetPOVCompressMap(c.width, c.height, map);
    EXPECT_EQ(err.code, 0);
    EXPECT_EQ(err.message, "");
    EXPECT_EQ(err.module, "lumo");
    const cv::Vec2f v = map.at<cv::Vec2f>(c.i, c.j);
    EXPECT_NEAR(v[0], c.x, 2e-3) << c.i << "," << c.j;
    EXPECT_NEAR(v[1], c.y, 2e-3) << c.i << "," << c.j;
  }
}

TEST(POVCompressMap, SquareFramesBendAlongY) {
  // Equal sides take the second branch: the sine runs along y, x only gets the cubic.
  cv::Mat square(40, 40, CV_32FC2), tall(40, 40, CV_32FC2);
  ASSERT_EQ(GetPOVCompressMap(800, 800, square).code, 0);
  ASSERT_EQ(GetPOVCompressMap(800, 801, tall).code, 0);
  const cv::Vec2f a = square.at<cv::Vec2f>(10, 20), b = tall.at<cv::Vec2f>(10, 20);
  EXPECT_FLOAT_EQ(a[0], b[0]);
  // Row 10 of 40 (v = -0.5): ys = 10 + k1 sin(-pi/2) 20.
  EXPECT_NEAR(a[1], (10 - 0.065971654343409 * 20 - 20) * 20 + 400 + 0.5, 1e-3);
}

TEST(POVCompressMap, RefusedMapsStayUntouched) {
  // The single channel is what gets refused, and the fill of 7 reveals a write made before the
  // refusal.
  cv::Mat one(4, 4, CV_32FC1, cv::Scalar(7));
  cv::Mat empty;
  EXPECT_EQ(GetPOVCompressMap(100, 50, one).code, -10);
  EXPECT_EQ(GetPOVCompressMap(100, 50, empty).code, -10);
  EXPECT_EQ(cv::norm(one, cv::Mat(4, 4, CV_32FC1, cv::Scalar(7)), cv::NORM_INF), 0);
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace isp
}  // namespace lumo
