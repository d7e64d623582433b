/*
 * Checks the pyramid engine one step at a time by filling its fields and calling the steps
 * directly, then twice through run. The steps share state: images_ points at the caller's bracket,
 * ComputeIDList writes the brightness order to id_list_, DownScale writes small_images_, and the
 * motion refinement rewrites weight_maps_ inside the components listed in motion_points_. As
 * images_ is a plain pointer, a bracket must stay alive for the calls that read it.
 */
#include "HDR/mlp_hdr.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(MlpHdr, CircShift) {
  lumo::MLP_HDR m;
  const cv::Mat row = (cv::Mat_<float>(1, 3) << 1, 2, 3);
  struct Case {
    int dy, dx;
    // Positive shifts move right and down, and elements pushed out re-enter at the other end.
    // Shifts wrap around the size: on one row of three, dy = 5 acts as 0 and dx = 4 as 1.
    float a, b, c;
  } cases[] = {{0, 1, 3, 1, 2}, {0, -1, 2, 3, 1}, {0, 3, 1, 2, 3}, {5, 4, 3, 1, 2}};
  for (const Case& c : cases) {
    cv::Mat out;
    m.CircShift(row, c.dy, c.dx, out);
    EXPECT_EQ(out.at<float>(0), c.a) << c.dy << "," << c.dx;
    EXPECT_EQ(out.at<float>(1), c.b);
    EXPECT_EQ(out.at<float>(2), c.c);
  }
  const cv::Mat col = (cv::Mat_<float>(3, 1) << 1, 2, 3);
  cv::Mat out;
  m.CircShift(col, 1, 0, out);
  EXPECT_EQ(out.at<float>(0), 3);
  EXPECT_EQ(out.at<float>(1), 1);
}

TEST(MlpHdr, GradientFeatures) {
  lumo::MLP_HDR m;
  const cv::Mat img = (cv::Mat_<float>(2, 3) << 1, 4, 9, 2, 2, 2);
  std::vector<cv::Mat> f;
  m.ImgGradFeature(img, f);
  ASSERT_EQ(f.size(), 5u);
  // The gradients are forward differences: 4 - 1 = 3 along the row and 2 - 9 = -7 down the column.
  // The last column and row have no successor and hold 0, not a wrapped difference such as 1 - 9.
  EXPECT_EQ(f[1].at<float>(0, 0), 3);
  EXPECT_EQ(f[1].at<float>(0, 2), 0);  // last column
  EXPECT_EQ(f[2].at<float>(0, 2), -7);
  EXPECT_EQ(f[2].at<float>(1, 0), 0);  // last row
  EXPECT_EQ(f[3].at<float>(0, 1), 3);  // f1 shifted right by one column
  EXPECT_EQ(f[4].at<float>(1, 2), -7);  // f2 shifted down by one row
}

TEST(MlpHdr, BrightnessOrderAndWorkingSize) {
  lumo::MLP_HDR m;
  std::vector<cv::Mat> imgs = {cv::Mat(20, 40, CV_8UC3, cv::Scalar(120, 0, 0)),
                               cv::Mat(20, 40, CV_8UC3, cv::Scalar(40, 250, 250)),
                               cv::Mat(20, 40, CV_8UC3, cv::Scalar(200, 0, 0))};
  m.images_ = &imgs;
  m.ComputeIDList();
  // The mean over all channels would put image 1 last, as (40 + 250 + 250) / 3 = 180 against 40
  // and about 67. Its blue mean of 40 puts it first.
  EXPECT_EQ(m.id_list_, (std::vector<int>{1, 0, 2}));  // by the blue mean alone
  // A second bracket orders only its own indices.
  std::vector<cv::Mat> two = {imgs[2], imgs[0]};
  m.images_ = &two;
  m.ComputeIDList();
  EXPECT_EQ(m.id_list_, (std::vector<int>{1, 0}));

  struct Case {
    // Both sides are divided by 4 and cut to whole pixels: 1001 / 4 = 250.25 gives 250 and 333 / 4
    // = 83.25 gives 83.
    int cols, rows, w, h;
  } cases[] = {{4000, 2000, 1000, 500}, {1001, 333, 250, 83}};
  for (const Case& c : cases) {
    std::vector<cv::Mat> one = {cv::Mat(c.rows, c.cols, CV_8UC3, cv::Scalar::all(9))};
    m.images_ = &one;
    m.DownScale();
    EXPECT_EQ(m.small_images_[0].cols, c.w);
    EXPECT_EQ(m.small_images_[0].rows, c.h);
  }
}

TEST(MlpHdr, MotionComponentsGoToOneExposure) {
  lumo::MLP_HDR m;
  // Exposure means inside the component: 10, 60 (the middle), 150.
  m.small_images_ = {cv::Mat(10, 10, CV_8UC3, cv::Scalar::all(10)),
                     cv::Mat(10, 10, CV_8UC3, cv::Scalar::all(60)),
                     cv::Mat(10, 10, CV_8UC3, cv::Scalar::all(150))};
  m.id_list_ = {0, 1, 2};
  struct Case {
    size_t points;
    int middleLevel, brightLevel;
    int chosen;  // -1: weights kept
  } cases[] = {
      {24, 60, 150, -1},  // too small
      {25, 60, 150, 1},   // 20 < middle < 100: the middle exposure
      {25, 99, 75, 1},    // still the middle, though exposure 2 is nearer 70
      {25, 100, 80, 2},   // exactly 100: the exposure nearest 70
      {25, 20, 60, 2},    // exactly 20: the exposure nearest 70
      {25, 200, 150, 0},  // 10 is 60 away from 70, 150 is 80 away
  };
  for (const Case& c : cases) {
    m.small_images_[1].setTo(cv::Scalar::all(c.middleLevel));
    m.small_images_[2].setTo(cv::Scalar::all(c.brightLevel));
    // The maps are rebuilt for each case because the refinement overwrites them in place. The
    // three weights add up to 1, and so do the 1, 0, 0 that a decided component receives.
    m.weight_maps_ = {cv::Mat(10, 10, CV_32FC1, cv::Scalar(0.3f)),
                      cv::Mat(10, 10, CV_32FC1, cv::Scalar(0.3f)),
                      cv::Mat(10, 10, CV_32FC1, cv::Scalar(0.4f))};
    m.motion_points_.assign(2, {});
    for (size_t k = 0; k < c.points; ++k) {
      // Points are (x, y) and fill the image row by row, so 25 of them cover rows 0 and 1 and half
      // of row 2. Pixel (0, 0) is thus inside the component and (9, 9) outside.
      m.motion_points_[1].emplace_back(static_cast<int>(k % 10), static_cast<int>(k / 10));
    }
    m.RefineWeightMapsByMotionPoints();
    for (int j = 0; j < 3; ++j) {
      // Either the whole component goes to the chosen exposure, 1 there and 0 in the others, or a
      // component below 25 points keeps its 0.3, 0.3 and 0.4.
      const float expected = c.chosen < 0 ? (j == 2 ? 0.4f : 0.3f) : (j == c.chosen ? 1.f : 0.f);
      EXPECT_EQ(m.weight_maps_[j].at<float>(0, 0), expected)
          << c.points << " points, middle " << c.middleLevel << ", exposure " << j;
    }
    EXPECT_EQ(m.weight_maps_[0].at<float>(9, 9), 0.3f);  // outside the component
  }
}

TEST(MlpHdr, FewerThanThreeImagesAreRefused) {
  lumo::MLP_HDR m;
  std::vector<cv::Mat> two = {cv::Mat(64, 64, CV_8UC3, cv::Scalar::all(50)),
                              cv::Mat(64, 64, CV_8UC3, cv::Scalar::all(150))};
  cv::Mat out;
  CaptureStderr();
  const lumo::aError r = m.run(two, out);
  const std::string log = GetCapturedStderr();
  EXPECT_EQ(r.code, -10);
  EXPECT_NE(log.find("lumo: "), std::string::npos);
  EXPECT_TRUE(out.empty());
}

TEST(MlpHdr, FusesAFlatBracketToAFlatImage) {
  lumo::MLP_HDR m;
  std::vector<cv::Mat> b = {cv::Mat(64, 96, CV_8UC3, cv::Scalar::all(60)),
                            cv::Mat(64, 96, CV_8UC3, cv::Scalar::all(120)),
                            cv::Mat(64, 96, CV_8UC3, cv::Scalar::all(200))};
  cv::Mat out;
  EXPECT_EQ(m.run(b, out).code, 0);
  ASSERT_EQ(out.type(), CV_8UC3);
  ASSERT_EQ(out.size(), cv::Size(96, 64));
  double mn, mx;
  // minMaxLoc takes single-channel data when no mask is given, so the three channels are laid out
  // as one. The spread then also covers differences between channels.
  cv::minMaxLoc(out.reshape(1), &mn, &mx);
  EXPECT_LE(mx - mn, 2.0);
  // Strict bounds on both sides show a real mixture: returning the darkest or the brightest
  // exposure unchanged would fail.
  EXPECT_GT(mn, 60.0);
  EXPECT_LT(mx, 200.0);
}
