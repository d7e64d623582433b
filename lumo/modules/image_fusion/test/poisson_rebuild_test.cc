// The screened Poisson rebuild: its refusals, the identities it must keep at even and odd
// sizes, the eigenvalue table and the cyclic shift.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "image_fusion/mlp.h"

namespace lumo {
namespace {

cv::Mat RandomImage(int rows, int cols, uint64_t seed) {
  cv::Mat m(rows, cols, CV_32FC1);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0.0, 255.0);
  cv::GaussianBlur(m, m, cv::Size(5, 5), 0);  // a photo-like image, not white noise
  return m;
}

// The five features of one image under weight 1 everywhere.
std::vector<cv::Mat> FeaturesOf(const cv::Mat& x) {
  const int rows = x.rows, cols = x.cols;
  cv::Mat dx = cv::Mat::zeros(rows, cols, CV_32FC1), dy = cv::Mat::zeros(rows, cols, CV_32FC1);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      if (c + 1 < cols) dx.at<float>(r, c) = x.at<float>(r, c + 1) - x.at<float>(r, c);
      if (r + 1 < rows) dy.at<float>(r, c) = x.at<float>(r + 1, c) - x.at<float>(r, c);
    }
  cv::Mat dx_shifted, dy_shifted;
  circshift(dx, 0, 1, dx_shifted);
  circshift(dy, 1, 0, dy_shifted);
  return {x.clone(), dx, dy, dx_shifted, dy_shifted};
}

TEST(MLPRebuild, RefusesBadFeatureListsAndWritesNothing) {
  const cv::Mat f(6, 8, CV_32FC1, cv::Scalar(1));
  struct Case {
    const char* what;
    std::vector<cv::Mat> features;
  };
  const Case cases[] = {
      {"four features", {f, f, f, f}},
      {"six features", {f, f, f, f, f, f}},
      {"an 8-bit feature", {f, f, cv::Mat(6, 8, CV_8UC1, cv::Scalar(1)), f, f}},
      {"a three-channel feature", {f, f, f, cv::Mat(6, 8, CV_32FC3, cv::Scalar::all(1)), f}},
      {"another row count", {f, f, f, f, cv::Mat(5, 8, CV_32FC1, cv::Scalar(1))}},
      {"another column count", {f, cv::Mat(6, 9, CV_32FC1, cv::Scalar(1)), f, f, f}},
      {"empty features", std::vector<cv::Mat>(5, cv::Mat(0, 0, CV_32FC1))},
  };
  for (const Case& c : cases) {
    MLP mlp;
    cv::Mat out(3, 3, CV_8UC1, cv::Scalar(42));
    const uchar* before = out.data;
    EXPECT_EQ(mlp.rebuild(c.features, out), -1) << c.what;
    EXPECT_EQ(out.data, before) << c.what;
    EXPECT_EQ(cv::countNonZero(out != 42), 0) << c.what;
    EXPECT_TRUE(mlp.fourier_mat_.empty() && mlp.div_.empty()) << c.what;
  }
}

TEST(MLPRebuild, OneImageUnderWeightOneComesBack) {
  // 250 × 83 is an odd size the HDR passes (cv::dct refuses it); 243 = 3^5 takes the odd
  // transform's other road; 1 × 9 and 7 × 1 have a side of one pixel.
  const cv::Size sizes[] = {{250, 83}, {1000, 500}, {250, 84}, {60, 243}, {9, 1}, {1, 7}};
  for (const cv::Size& s : sizes) {
    const cv::Mat x = RandomImage(s.height, s.width, 5);
    MLP mlp;
    cv::Mat out;
    ASSERT_EQ(mlp.rebuild(FeaturesOf(x), out), 0) << s;
    ASSERT_EQ(out.type(), CV_32FC1);
    ASSERT_EQ(out.size(), s);
    // The zero-frequency eigenvalue is λ + 4 − 4 in single precision, 0.14 % off λ: the mean
    // carries that error, the detail comes back to float rounding.
    const double mean_out = cv::mean(out)[0], mean_x = cv::mean(x)[0];
    EXPECT_NEAR(mean_out, mean_x, 2e-3 * mean_x) << s;
    cv::Mat detail_out = out - mean_out, detail_x = x - mean_x;
    EXPECT_LT(cv::norm(detail_out, detail_x, cv::NORM_INF), 0.02) << s;
  }
}

TEST(MLPRebuild, ConstantTargetWithoutGradientsComesBack) {
  const cv::Mat target(83, 250, CV_32FC1, cv::Scalar(0.37));
  const cv::Mat zero = cv::Mat::zeros(83, 250, CV_32FC1);
  MLP mlp;
  cv::Mat out;
  ASSERT_EQ(mlp.rebuild({target, zero, zero, zero, zero}, out), 0);
  EXPECT_LT(cv::norm(out, target, cv::NORM_INF), 1e-3);
}

TEST(MLPRebuild, EigenvalueTableIsKeptWhileTheSizeStays) {
  MLP mlp;
  cv::Mat out;
  ASSERT_EQ(mlp.rebuild(FeaturesOf(RandomImage(20, 30, 1)), out), 0);
  const uchar* table = mlp.fourier_mat_.data;
  ASSERT_EQ(mlp.rebuild(FeaturesOf(RandomImage(20, 30, 2)), out), 0);
  EXPECT_EQ(mlp.fourier_mat_.data, table);
  ASSERT_EQ(mlp.rebuild(FeaturesOf(RandomImage(21, 30, 3)), out), 0);
  EXPECT_EQ(mlp.fourier_mat_.size(), cv::Size(30, 21));
}

TEST(MLPRebuild, EigenvalueTableIsTheCosineBasisSpectrum) {
  MLP mlp;
  for (const cv::Size& s : {cv::Size(12, 7), cv::Size(5, 1), cv::Size(1, 1)}) {
    cv::Mat table;
    mlp.getFourierMat(s, table);
    ASSERT_EQ(table.size(), s);
    for (int u = 0; u < s.height; ++u)
      for (int v = 0; v < s.width; ++v) {
        // A side of one pixel has the one eigenvalue 0.
        const double along_u = s.height > 1 ? 2 - 2 * std::cos(CV_PI * u / s.height) : 0;
        const double along_v = s.width > 1 ? 2 - 2 * std::cos(CV_PI * v / s.width) : 0;
        const double expected = mlp.lambda_ + along_u + along_v;
        EXPECT_NEAR(table.at<float>(u, v), expected, 2e-5) << s << u << "," << v;
      }
  }
}

TEST(MLPRebuild, Fft2GivesTheSpectrumOrItsMagnitude) {
  MLP mlp;
  cv::Mat delta = cv::Mat::zeros(4, 6, CV_8UC1);
  delta.at<uchar>(0, 0) = 2;
  cv::Mat spectrum;
  mlp.fft2(delta, spectrum);
  ASSERT_EQ(spectrum.type(), CV_32FC2);
  cv::Mat expected(4, 6, CV_32FC2, cv::Scalar(2, 0));
  EXPECT_LT(cv::norm(spectrum, expected, cv::NORM_INF), 1e-6);
  cv::Mat magnitude;
  mlp.fft2(spectrum, magnitude);  // the spectrum of a constant: 2·24 at the origin only
  ASSERT_EQ(magnitude.type(), CV_32FC1);
  EXPECT_NEAR(magnitude.at<float>(0, 0), 48.0f, 1e-4);
  EXPECT_NEAR(cv::sum(magnitude)[0], 48.0, 1e-3);
}

TEST(Circshift, ShiftsCyclically) {
  cv::Mat src(5, 7, CV_32FC1);
  for (int i = 0; i < 35; ++i) src.at<float>(i / 7, i % 7) = static_cast<float>(i);
  const int shifts[][2] = {{0, 0}, {5, 7}, {-10, 14}, {0, -1}, {2, 3}, {-1, 0}, {-6, 15}, {4, -22}};
  for (const auto& s : shifts) {
    cv::Mat dst;
    circshift(src, s[0], s[1], dst);
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < 7; ++c) {
        const int sr = (((r - s[0]) % 5) + 5) % 5, sc = (((c - s[1]) % 7) + 7) % 7;
        ASSERT_EQ(dst.at<float>(r, c), src.at<float>(sr, sc)) << s[0] << "," << s[1];
      }
  }
  // dx = -1: column c takes column c + 1, the last column takes column 0.
  cv::Mat left;
  circshift(src, 0, -1, left);
  EXPECT_EQ(left.at<float>(2, 6), src.at<float>(2, 0));
  EXPECT_EQ(left.at<float>(2, 3), src.at<float>(2, 4));
  // Shifting into its own buffer still gives the shifted image.
  cv::Mat same = src.clone();
  circshift(same, 1, 2, same);
  cv::Mat reference;
  circshift(src, 1, 2, reference);
  EXPECT_EQ(cv::norm(same, reference, cv::NORM_INF), 0);
}

}  // namespace
}  // namespace lumo
