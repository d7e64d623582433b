// Concurrent callers of the process-wide fusion state get the results of serial calls.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <thread>
#include <vector>

#include "multilens_stitcher/ColorAdjustment/ColorAdjustment.h"

namespace {

using vlm::stitcher_ostra::ColorAdjustment;

cv::Mat identityMap(int rows, int cols) {
  cv::Mat m(rows, cols, CV_32FC2);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      m.at<cv::Vec2f>(r, c) = cv::Vec2f(float(c) / (cols - 1), float(r) / (rows - 1));
  return m;
}

// Grey levels depend on both lens and variant: lens 1 of variant 2 is 60 + 30 + 20 = 110. A caller
// that got another variant's result would therefore be noticed.
std::vector<cv::Mat> frames(int variant) {
  std::vector<cv::Mat> out;
  for (int i = 0; i < 3; ++i)
    out.push_back(cv::Mat(100, 200, CV_8UC3, cv::Scalar::all(60 + 30 * i + 10 * variant)));
  return out;
}

struct Caller {
  ColorAdjustment adj;
  explicit Caller(int variant) {
    // Each caller has its own seams, so the shared weight maps flip between them.
    adj.setSeamLinePos({0.0f + variant * 10, 120.0f, 240.0f});
    adj.setEye2SphereMap(std::vector<cv::Mat>(3, identityMap(100, 200)));
  }
  cv::Mat run(bool scaled, int variant) {
    cv::Mat alpha;
    std::vector<cv::Mat> f = frames(variant);
    if (scaled)
      adj.getScaledColorAlpha(f, alpha, 255);
    else
      adj.getColorAlpha(f, alpha, 255);
    return alpha;
  }
};

TEST(ColorFusionConcurrency, ParallelCallsMatchSerialOnes) {
  cv::setNumThreads(0);
  constexpr int kThreads = 4;
  std::vector<cv::Mat> expected[2];
  // The serial results come first, before a second thread exists.
  for (int s = 0; s < 2; ++s)
    for (int v = 0; v < kThreads; ++v) expected[s].push_back(Caller(v).run(s == 1, v));
  std::vector<cv::Mat> got[2];
  // Sized before the threads start, so that no later growth moves the elements they write.
  got[0].resize(kThreads);
  got[1].resize(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2 * kThreads; ++t) {
    threads.emplace_back([&got, t] {
      // Threads map to distinct pairs: t = 5 gives s = 1, v = 2. No two write the same element, so
      // got needs no lock. The three repeats give the calls more chances to interleave.
      const int s = t % 2, v = t / 2;
      Caller caller(v);
      for (int k = 0; k < 3; ++k) got[s][v] = caller.run(s == 1, v);
    });
  }
  for (auto& th : threads) th.join();
  for (int s = 0; s < 2; ++s)
    for (int v = 0; v < kThreads; ++v)
      EXPECT_EQ(cv::norm(got[s][v], expected[s][v], cv::NORM_INF), 0) << s << "," << v;
}

}  // namespace
