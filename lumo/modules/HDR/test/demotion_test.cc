#include "HDR/demotion.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace {

cv::Mat Textured(int rows, int cols, uint32_t seed, int lo = 40, int hi = 200) {
  cv::Mat m(rows, cols, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, lo, hi);
  cv::GaussianBlur(m, m, cv::Size(5, 5), 0);
  return m;
}

size_t NonEmptyLabels(const std::vector<std::vector<cv::Point>>& points, size_t from) {
  size_t n = 0;
  for (size_t k = from; k < points.size(); ++k) n += points[k].empty() ? 0 : 1;
  return n;
}

}  // namespace

TEST(Demotion, IdenticalExposuresHaveNoMotion) {
  const cv::Mat img = Textured(60, 80, 1);
  std::vector<cv::Mat> bracket = {img.clone(), img.clone(), img.clone()};
  std::vector<std::vector<cv::Point>> points;
  lumo::Demotion().findMotionPoints(bracket, points);
  ASSERT_FALSE(points.empty());
  EXPECT_EQ(points[0].size(), 60u * 80u);
  EXPECT_EQ(NonEmptyLabels(points, 1), 0u);
}

TEST(Demotion, AMovedObjectIsOneComponent) {
  cv::Mat base(80, 120, CV_8UC3, cv::Scalar(90, 90, 90));
  std::vector<cv::Mat> bracket;
  for (int k = 0; k < 3; ++k) {
    cv::Mat img = base.clone();
    // The same object at another place in the middle exposure.
    const int x = k == 1 ? 70 : 20;
    cv::rectangle(img, cv::Rect(x, 30, 20, 20), cv::Scalar(220, 220, 220), -1);
    bracket.push_back(img);
  }
  std::vector<std::vector<cv::Point>> points;
  lumo::Demotion().findMotionPoints(bracket, points);
  // Both places changed; each is one component.
  EXPECT_EQ(NonEmptyLabels(points, 2), 2u);
  EXPECT_TRUE(points[1].empty());  // nothing on the border
}

TEST(Demotion, AnIsolatedDifferenceDisappearsInTheBlur) {
  cv::Mat grey(40, 40, CV_8UC1);
  cv::RNG(3).fill(grey, cv::RNG::UNIFORM, 40, 200);
  cv::Mat dark;
  cv::cvtColor(grey, dark, cv::COLOR_GRAY2BGR);
  cv::Mat bright = dark.clone();
  bright.at<cv::Vec3b>(20, 20) = cv::Vec3b(255, 255, 255);
  cv::Mat mask, diff;
  lumo::Demotion().findMotionArea(dark, bright, mask, diff);
  EXPECT_GT(diff.at<uint8_t>(20, 20), 50);
  EXPECT_EQ(cv::countNonZero(mask), 0);
}

TEST(Demotion, TheDarknessTestReadsTheDarkerImagesGreyLevel) {
  // Where the darker image is black (grey < 10) nothing counts as motion; a bright blue patch
  // of grey level above 10 does.
  cv::Mat dark(40, 60, CV_8UC3, cv::Scalar(60, 60, 60));
  cv::rectangle(dark, cv::Rect(5, 10, 15, 15), cv::Scalar(0, 0, 0), -1);
  cv::rectangle(dark, cv::Rect(35, 10, 15, 15), cv::Scalar(255, 0, 0), -1);  // grey ~29
  cv::Mat bright(40, 60, CV_8UC3, cv::Scalar(60, 60, 60));
  cv::rectangle(bright, cv::Rect(5, 10, 15, 15), cv::Scalar(200, 200, 200), -1);
  cv::rectangle(bright, cv::Rect(35, 10, 15, 15), cv::Scalar(200, 200, 200), -1);
  cv::Mat mask, diff;
  lumo::Demotion().findMotionArea(dark, bright, mask, diff);
  EXPECT_EQ(mask.at<uint8_t>(17, 12), 0);
  EXPECT_EQ(mask.at<uint8_t>(17, 42), 255);
}

TEST(Demotion, NarrowImagesHaveNoMotion) {
  // Below 4 columns the histogram step would divide by zero.
  std::vector<cv::Mat> bracket = {Textured(20, 3, 1), Textured(20, 3, 2), Textured(20, 3, 3)};
  std::vector<std::vector<cv::Point>> points;
  lumo::Demotion().findMotionPoints(bracket, points);
  ASSERT_FALSE(points.empty());
  EXPECT_EQ(points[0].size(), 60u);
}

TEST(Demotion, TwoPassLabelling) {
  lumo::Demotion d;
  // Smaller than 3 x 3: largest label 1, labels 0 and 1 only.
  cv::Mat tiny = (cv::Mat_<uint8_t>(2, 2) << 255, 0, 0, 255);
  cv::Mat labels;
  EXPECT_EQ(d.Two_PassNew(tiny, labels), 1);
  EXPECT_EQ(labels.at<int>(0, 0), 1);
  EXPECT_EQ(labels.at<int>(0, 1), 0);

  // A U whose arms meet only at the bottom: two labels in the first pass, joined to the
  // smaller one; the border pixel keeps label 1.
  cv::Mat u = (cv::Mat_<uint8_t>(6, 7) <<
      255, 0,   0,   0,   0,   0,   0,
      0,   255, 0,   0,   0,   255, 0,
      0,   255, 0,   0,   0,   255, 0,
      0,   255, 0,   0,   0,   255, 0,
      0,   255, 255, 255, 255, 255, 0,
      0,   0,   0,   0,   0,   0,   0);
  const int largest = d.Two_PassNew(u, labels);
  EXPECT_EQ(largest, 3);
  EXPECT_EQ(labels.at<int>(0, 0), 1);
  for (int y = 1; y <= 4; ++y) {
    EXPECT_EQ(labels.at<int>(y, 1), 2);
    EXPECT_EQ(labels.at<int>(y, 5), 2);
  }
  std::vector<std::vector<cv::Point>> points;
  d.labelToPoints(labels, points, largest);
  ASSERT_EQ(points.size(), 4u);
  EXPECT_EQ(points[1].size(), 1u);
  EXPECT_EQ(points[2].size(), 11u);
  EXPECT_TRUE(points[3].empty());
  EXPECT_EQ(points[2].front(), cv::Point(1, 1));  // row-major order
}

TEST(Demotion, MergeKeepsTheFirstMasksBorder) {
  cv::Mat a = cv::Mat::zeros(4, 4, CV_8UC1), b(4, 4, CV_8UC1, cv::Scalar(255)), m;
  lumo::Demotion().mergeMask(a, b, m);
  EXPECT_EQ(cv::countNonZero(m), 4);  // the 2 x 2 interior only
  EXPECT_EQ(m.at<uint8_t>(0, 0), 0);
  EXPECT_EQ(m.at<uint8_t>(1, 2), 255);
}
