// The MGP algorithm: its conversions, the band spreading, and the fast road end to end.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>
#include <opencv2/imgproc.hpp>

#include "image_fusion/image_fusion_mgp_cpu.h"

namespace lumo {
namespace {

TEST(MgpRgb2Yuv, StudioRangeValues) {
  struct Case {
    cv::Vec3b rgb, yuv;
  };
  const Case cases[] = {
      {{0, 0, 0}, {16, 128, 128}},
      {{255, 255, 255}, {236, 128, 128}},
      {{255, 0, 0}, {82, 91, 240}},
  };
  ImageFusionMGPCpu mgp;
  for (const Case& c : cases) {
    const cv::Mat src(1, 1, CV_8UC3, cv::Scalar(c.rgb[0], c.rgb[1], c.rgb[2]));
    cv::Mat dst;
    mgp.RGB2YUV(src, dst);
    EXPECT_EQ(dst.at<cv::Vec3b>(0, 0), c.yuv) << c.rgb;
  }
}

TEST(MgpExtendPixelValue, SpreadsTheSeamRowsOverTheAdjustRegion) {
  cv::Mat image(100, 3, CV_8UC1);
  for (int r = 0; r < 100; ++r) image.row(r).setTo(r);
  ImageFusionMGPCpu mgp;
  mgp.ExtendPixelValue(image, 0.2);  // rows 39 … 47 take row 48, rows 52 … 60 take row 51
  for (int r = 0; r < 100; ++r) {
    int expect = r;
    if (r >= 39 && r <= 47) expect = 48;
    if (r >= 52 && r <= 60) expect = 51;
    EXPECT_EQ(image.at<uchar>(r, 1), expect) << r;
  }
  // p near 1: the band start is below 2, so s = 0 and every row above the seam rows is spread.
  cv::Mat tall(100, 2, CV_8UC1);
  for (int r = 0; r < 100; ++r) tall.row(r).setTo(r);
  mgp.ExtendPixelValue(tall, 0.99);
  EXPECT_EQ(tall.at<uchar>(0, 0), 48);
  EXPECT_EQ(tall.at<uchar>(99, 0), 51);
}

// A smooth synthetic scene in the seam-centred layout. The terms that depend on the row or the
// column alone are computed once for it (the same values).
cv::Mat Scene(int h, int w) {
  cv::Mat m(h, w, CV_8UC3);
  cv::RNG rng(21);
  std::vector<double> u(w);
  for (int x = 0; x < w; ++x) u[x] = 2 * CV_PI * x / w;
  for (int y = 0; y < h; ++y) {
    double ripple[3];
    for (int c = 0; c < 3; ++c) ripple[c] = 10 * std::cos(0.11 * y + c);
    cv::Vec3b* row = m.ptr<cv::Vec3b>(y);
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        row[x][c] = cv::saturate_cast<uchar>(110 + 40 * std::sin(u[x] * (c + 1) + 0.05 * y) +
                                             ripple[c] + rng.uniform(0, 6));
  }
  return m;
}

cv::Mat Gained(const cv::Mat& scene) {
  cv::Mat out(scene.size(), scene.type());
  std::vector<double> gain(scene.cols);
  for (int x = 0; x < scene.cols; ++x)
    gain[x] = 1.1 + 0.02 * std::sin(2 * CV_PI * x / scene.cols);  // smooth 10 % gain
  for (int y = 0; y < scene.rows; ++y) {
    const cv::Vec3b* in = scene.ptr<cv::Vec3b>(y);
    cv::Vec3b* o = out.ptr<cv::Vec3b>(y);
    for (int x = 0; x < scene.cols; ++x)
      for (int c = 0; c < 3; ++c) o[x][c] = cv::saturate_cast<uchar>(in[x][c] * gain[x]);
  }
  return out;
}

class MgpFast : public ::testing::Test {
 protected:
  void Run(int w, int h) {
    ASSERT_EQ(mgp.Init(w, h).code, 0);
    left = Scene(h, w);
    right = Gained(left);
    left_in = left.clone();
    right_in = right.clone();
    ratio_left.create(h, w, CV_32FC3);
    ratio_right.create(h, w, CV_32FC3);
    const aError err = mgp.GetRatioMapFast(left_in, right_in, ratio_left, ratio_right,
                                           cv::Mat::zeros(4, w, CV_8UC1));
    ASSERT_EQ(err.code, 0) << err.message;
  }
  ImageFusionMGPCpu mgp;
  cv::Mat left, right, left_in, right_in, ratio_left, ratio_right;
};

TEST_F(MgpFast, SeamStepFallsByFourFifths) {
  const int w = 400, h = 200;
  Run(w, h);
  // Back in the seam-centred layout the seam lies between rows 99 and 100.
  cv::Mat fx, fy;
  mgp.GenScaledRotationMap(0, 1.5707964f, 0, cv::Size(w, h), fx, fy);
  cv::Mat gl, gr;
  mgp.myRemap(ratio_left, fx, fy, gl);
  mgp.myRemap(ratio_right, fx, fy, gr);
  double before = 0, after = 0;
  int count = 0;
  for (int y = h / 2 - 2; y < h / 2 + 2; ++y)
    for (int x = 10; x < w - 10; ++x)
      for (int c = 0; c < 3; ++c) {
        const float l = left.at<cv::Vec3b>(y, x)[c], r = right.at<cv::Vec3b>(y, x)[c];
        before += std::fabs(l - r);
        // A ratio r takes a value v to (v + 255)·r − 255.
        after += std::fabs((l + 255) * gl.at<cv::Vec3f>(y, x)[c] -
                           (r + 255) * gr.at<cv::Vec3f>(y, x)[c]);
        ++count;
      }
  EXPECT_LT(after, 0.2 * before) << "before " << before / count << " after " << after / count;
}

TEST_F(MgpFast, OutsideTheBandTheRatioIsExactlyOne) {
  const int w = 400, h = 200;
  Run(w, h);
  cv::Mat ix, iy;
  mgp.GenScaledRotationMap(0, -1.5707964f, 0, cv::Size(w, h), ix, iy);
  // top = rint(0.8·200·0.5) = 80, a = 70, n = rint(0.2·200) = 40: the left band is 70 … 110.
  int checked = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float v = iy.at<float>(y, x);
      if (v >= 70.0f && v <= 110.0f) continue;
      ASSERT_EQ(ratio_left.at<cv::Vec3f>(y, x), cv::Vec3f(1, 1, 1)) << y << "," << x;
      ++checked;
    }
  EXPECT_GT(checked, 0);
  // The caller's images were spread from the seam rows outward.
  EXPECT_EQ(cv::norm(left_in.row(79), left_in.row(97), cv::NORM_INF), 0);
}

TEST_F(MgpFast, Width1920Works) {
  Run(1920, 960);  // widened to 2036 columns, which the solver is laid out for
  double lo, hi;
  cv::minMaxLoc(ratio_left.reshape(1), &lo, &hi);
  EXPECT_GT(lo, 0.5);
  EXPECT_LT(hi, 2.0);
  EXPECT_GT(hi, 1.0);  // the darker side is lifted
}

TEST(MgpYuvBias, NeutralOutsideTheBandAndHalfSizeChroma) {
  const int w = 400, h = 200;
  ImageFusionMGPCpu mgp;
  ASSERT_EQ(mgp.Init(w, h).code, 0);
  cv::Mat left = Scene(h, w), right = Gained(left);
  cv::Mat yl, ul, vl, yr, ur, vr;
  ASSERT_EQ(mgp.GetYUVBiasMapFast(left, right, yl, ul, vl, yr, ur, vr,
                                  cv::Mat::zeros(4, w, CV_8UC1))
                .code,
            0);
  EXPECT_EQ(yl.type(), CV_16SC1);
  EXPECT_EQ(ul.size(), cv::Size(w / 2, h / 2));
  cv::Mat ix, iy;
  mgp.GenScaledRotationMap(0, -1.5707964f, 0, cv::Size(w, h), ix, iy);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float v = iy.at<float>(y, x);
      if (v < 70.0f || v > 110.0f) {
        ASSERT_EQ(yl.at<short>(y, x), 0);
      }
    }
  double lo, hi;
  cv::minMaxLoc(yl, &lo, &hi);
  EXPECT_GT(hi, 0.0);  // the left (darker) lens is brightened near the seam
}

TEST(MgpRatioMap, FullRoadGivesBoundedMaps) {
  const int w = 200, h = 100;
  ImageFusionMGPCpu mgp;
  ASSERT_EQ(mgp.Init(w, h).code, 0);
  const cv::Mat left = Scene(h, w), right = Gained(left);
  cv::Mat rl, rr;
  ASSERT_EQ(mgp.GetRatioMap(left, right, rl, rr).code, 0);
  ASSERT_EQ(rl.size(), cv::Size(w, h));
  ASSERT_EQ(rl.type(), CV_32FC3);
  double lo, hi;
  cv::minMaxLoc(rl.reshape(1), &lo, &hi);
  EXPECT_GE(lo, 0.5);
  EXPECT_LE(hi, 2.0);
}

}  // namespace
}  // namespace lumo

namespace lumo {
namespace {

TEST(MgpInverseRemap, WrapColumnAndEmptyDestination) {
  ImageFusionMGPCpu mgp;
  ASSERT_EQ(mgp.Init(8, 4).code, 0);
  cv::Mat src(4, 8, CV_32FC3);
  for (int x = 0; x < 8; ++x) src.col(x).setTo(cv::Scalar::all(x + 1));
  cv::Mat mx(4, 8, CV_32FC1, cv::Scalar(8.0f)), my(4, 8, CV_32FC1, cv::Scalar(1.0f));
  cv::Mat dst(4, 8, CV_32FC3, cv::Scalar::all(0));
  mgp.InverseRemap(src, mx, my, 0, 3, dst);
  // Column coordinate 8 reads the last source column; the wrapped first column has weight 0.
  EXPECT_EQ(dst.at<cv::Vec3f>(2, 3), cv::Vec3f(8, 8, 8));
  my.setTo(3.5f);  // beyond hi: neutral
  mgp.InverseRemap(src, mx, my, 0, 3, dst);
  EXPECT_EQ(dst.at<cv::Vec3f>(0, 0), cv::Vec3f(1, 1, 1));
  cv::Mat none;
  EXPECT_NO_THROW(mgp.InverseRemap(src, mx, my, 0, 3, none));
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace lumo
