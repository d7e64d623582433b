/*
 * Runs one SURF detector over three masked textures, first serially and then from four parallel
 * bands, and demands identical keypoints and descriptors. The serial pass must come first because
 * its results are the reference. Each band writes only to its own row of a preallocated result
 * table, and the comparison runs after the bands, on the calling thread.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kerfabase/parallel_rows.h"
#include "platform/xfeatures2d/test/surf_texture.h"
#include "platform/xfeatures2d/xfeatures2d.h"

namespace {

struct Features {
  std::vector<cv::KeyPoint> keypoints;
  cv::Mat descriptors;
};

// The size checks use ASSERT because the loop indexes b by a's count and cv::norm needs equal
// shapes. An infinity norm of 0 means that no element differs.
void ExpectSame(const Features& a, const Features& b) {
  ASSERT_EQ(a.keypoints.size(), b.keypoints.size());
  for (size_t i = 0; i < a.keypoints.size(); ++i) {
    EXPECT_EQ(a.keypoints[i].pt, b.keypoints[i].pt);
    EXPECT_EQ(a.keypoints[i].size, b.keypoints[i].size);
    EXPECT_EQ(a.keypoints[i].angle, b.keypoints[i].angle);
    EXPECT_EQ(a.keypoints[i].response, b.keypoints[i].response);
  }
  ASSERT_EQ(a.descriptors.size(), b.descriptors.size());
  EXPECT_EQ(cv::norm(a.descriptors, b.descriptors, cv::NORM_INF), 0.0);
}

// One detector shared by several threads, as the overlap matcher uses it: every call gives
// what a call on its own gives.
TEST(SurfConcurrencyTest, ConcurrentCallsEqualSerialOnes) {
  const cv::Ptr<cv::xfeatures2d::SURF> surf = cv::xfeatures2d::SURF::create(100, 4, 3, false, false);
  std::vector<cv::Mat> images;
  std::vector<cv::Mat> masks;
  for (int i = 0; i < 3; ++i) {
    images.push_back(surf_test::MakeTexture(cv::Size(160 + 16 * i, 140), 100 + i));
    cv::Mat mask(images.back().size(), CV_8UC1, cv::Scalar(255));
    if (i == 1) mask(cv::Rect(0, 0, 60, 140)).setTo(0);
    masks.push_back(mask);
  }
  std::vector<Features> serial(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    surf->detectAndCompute(images[i], masks[i], serial[i].keypoints, serial[i].descriptors);
    ASSERT_FALSE(serial[i].keypoints.empty());
  }
  constexpr int kThreads = 4;
  constexpr int kRounds = 2;
  std::vector<std::vector<Features>> got(kThreads, std::vector<Features>(kRounds));
  kerfa::ParallelBands(kThreads, [&](int t) {
    for (int r = 0; r < kRounds; ++r) {
      // Shifting by t makes threads overlap on images: thread 0 takes images 0 and 1, thread 1
      // takes 1 and 2, thread 2 takes 2 and 0, and thread 3 again 0 and 1.
      const size_t i = static_cast<size_t>(t + r) % images.size();
      surf->detectAndCompute(images[i], masks[i], got[t][r].keypoints, got[t][r].descriptors);
    }
  });
  for (int t = 0; t < kThreads; ++t) {
    for (int r = 0; r < kRounds; ++r) {
      SCOPED_TRACE(testing::Message() << "thread " << t << " round " << r);
      ExpectSame(got[t][r], serial[static_cast<size_t>(t + r) % images.size()]);
    }
  }
}

}  // namespace
