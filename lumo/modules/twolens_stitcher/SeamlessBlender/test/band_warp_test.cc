// The vector band warp against the scalar rows on random maps, flows and weights: the same
// floats at every pixel, for widths 1 to 70, views with odd strides, with and without a flow,
// flows that are not finite, weights at and beyond the band's ends, filtered map corners and
// belt positions that are not numbers.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "twolens_stitcher/SeamlessBlender/band_warp.h"

namespace band_warp_test {

using vlm::stitcher::band_warp::BandWarp;
using vlm::stitcher::band_warp::bandWarpRows;

// A random CV_32FC2 or CV_32FC1 view into a wider image (odd strides).
cv::Mat randomView(std::mt19937& rng, int rows, int cols, int type, float lo, float hi) {
  cv::Mat wide(rows + 2, cols + 3, type);
  std::uniform_real_distribution<float> d(lo, hi);
  float* p = wide.ptr<float>(0);
  for (size_t i = 0; i < wide.total() * wide.channels(); ++i) p[i] = d(rng);
  return wide(cv::Rect(1, 1, cols, rows));
}

bool sameBits(const cv::Mat& a, const cv::Mat& b) {
  for (int r = 0; r < a.rows; ++r) {
    if (std::memcmp(a.ptr(r), b.ptr(r), a.cols * a.elemSize()) != 0) return false;
  }
  return true;
}

TEST(BandWarp, VectorRowsWriteTheScalarRowsFloats) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (int w = 1; w <= 70; ++w) {
    for (bool haveFlow : {true, false}) {
      const int h = 3 + w % 5;
      const cv::Mat F = randomView(rng, 37, 29, CV_32FC2, -0.05f, 1.0f);
      cv::Mat flow = haveFlow ? randomView(rng, 33, 31, CV_32FC2, -4.0f, 4.0f) : cv::Mat();
      if (haveFlow) {
        flow.at<cv::Vec2f>(3, 4)[0] = nan;
        flow.at<cv::Vec2f>(7, 9)[1] = inf;
      }
      cv::Mat alpha = randomView(rng, h, w, CV_32FC1, -0.2f, 1.2f);
      cv::Mat L = randomView(rng, h, w, CV_32FC2, -3.0f, 40.0f);
      for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
          const float u = unit(rng);
          if (u < 0.05f) alpha.at<float>(r, c) = u < 0.025f ? 0.0f : 1.0f;
          if (u > 0.97f) L.at<cv::Vec2f>(r, c)[u > 0.985f ? 0 : 1] = nan;
        }
      }
      const cv::Mat start = randomView(rng, h, w, CV_32FC2, 0.0f, 1.0f);
      const float maxX = static_cast<float>((haveFlow ? std::min(flow.cols, F.cols) : F.cols) - 1);
      const float maxY = static_cast<float>((haveFlow ? std::min(flow.rows, F.rows) : F.rows) - 1);
      cv::Mat out[2];
      for (int v = 0; v < 2; ++v) {
        out[v] = start.clone();
        const BandWarp warp{F, flow, alpha, L, out[v], haveFlow, maxX, maxY};
        bandWarpRows(warp, 0, h, v == 1);
      }
      ASSERT_TRUE(sameBits(out[0], out[1])) << "width " << w << " flow " << haveFlow;
      EXPECT_FALSE(sameBits(out[0], start)) << "width " << w << ": nothing written";
    }
  }
}

}  // namespace band_warp_test
