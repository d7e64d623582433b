// The cosine transform of any size, the MLP gradient-domain fusion and the MVC membrane.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "image_fusion/cosine_transform.h"
#include "image_fusion/image_fusion_mlp_cpu.h"
#include "image_fusion/image_fusion_mvc_cpu.h"

namespace lumo {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Checks the solver parts of the fusion against results worked out independently in the tests. The
// cosine transform is compared with a plain matrix product, the gradient-domain fusion runs
// ComputeLapcian and then SolveChannels or GetFuseImage on its right-hand sides, and the membrane
// is driven both directly and through whole images. Random inputs come from fixed seeds, so a
// failure repeats, and their upper bound is exclusive for integer types. The membrane tests share
// a fixture that must be initialised before any call.
cv::Mat RandomMat(int rows, int cols, int type, uint64_t seed, double lo = 0, double hi = 256) {
  cv::Mat m(rows, cols, type);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, lo, hi);
  return m;
}

// The orthonormal DCT-II written out, for comparison.
cv::Mat DirectDct(const cv::Mat& x) {
  // Row k holds frequency k and column i the sample, so multiplying from the left transforms
  // columns. The smaller factor of row 0 makes the rows orthonormal.
  auto basis = [](int n) {
    cv::Mat b(n, n, CV_64F);
    for (int k = 0; k < n; ++k)
      for (int i = 0; i < n; ++i)
        b.at<double>(k, i) = (k == 0 ? std::sqrt(1.0 / n) : std::sqrt(2.0 / n)) *
                             std::cos(CV_PI * (2 * i + 1) * k / (2.0 * n));
    return b;
  };
  cv::Mat xd;
  x.convertTo(xd, CV_64F);
  // The left factor transforms along the columns, the transposed right one along the rows. Working
  // in double leaves the error of the float transform as the one measured.
  cv::Mat out = basis(x.rows) * xd * basis(x.cols).t();
  out.convertTo(out, CV_32F);
  return out;
}

TEST(CosineTransform, AnySizeMatchesTheOrthonormalTransform) {
  // Sizes are width × height: both even, odd width, odd height, both odd, then a single column and
  // a single row.
  const cv::Size sizes[] = {{8, 6}, {7, 6}, {8, 5}, {9, 7}, {1, 5}, {5, 1}};
  for (const cv::Size& s : sizes) {
    const cv::Mat x = RandomMat(s.height, s.width, CV_32FC1, 31, -1, 1);
    cv::Mat d, back;
    CosineTransform2D(x, d, false);
    EXPECT_LT(cv::norm(d, DirectDct(x), cv::NORM_INF), 1e-4) << s;
    CosineTransform2D(d, back, true);
    EXPECT_LT(cv::norm(back, x, cv::NORM_INF), 1e-4) << s;
  }
}

// Float blend of channel k, with p above the seam and q below it. Indexing by x · channels + k
// lets it read any 8-bit channel count.
cv::Mat Mix(const cv::Mat& p, const cv::Mat& q, int k) {
  const int m = p.rows / 2;
  cv::Mat mix(p.rows, p.cols, CV_32F);
  for (int j = 0; j < p.rows; ++j) {
    // With 21 rows m is 10: rows up to 7 weigh 1, rows 8 to 11 weigh 0.8, 0.6, 0.4 and 0.2, and
    // rows from 12 on weigh 0.
    const float w = j < m - 2 ? 1.0f : (j > m + 1 ? 0.0f : 0.2f * (m + 2 - j));
    for (int x = 0; x < p.cols; ++x)
      mix.at<float>(j, x) = w * p.ptr<uchar>(j)[x * p.channels() + k] +
                            (1 - w) * q.ptr<uchar>(j)[x * q.channels() + k];
  }
  return mix;
}

TEST(MlpFusion, KeepsTheMeanOfTheBlendAtAnOddHeight) {
  ImageFusionMLPCpu mlp;
  const cv::Mat p = RandomMat(21, 50, CV_8UC3, 32, 40, 120);
  const cv::Mat q = RandomMat(21, 50, CV_8UC3, 33, 100, 200);
  std::vector<cv::Mat> rhs, out;
  mlp.ComputeLapcian(p, q, rhs);
  ASSERT_EQ(rhs.size(), 3u);
  mlp.SolveChannels(rhs, out);
  // The zero-frequency eigenvalue is λ = 1e-4 taken from 4.0001 − 4 in single precision, so
  // the mean holds to a few tenths of a percent.
  for (int k = 0; k < 3; ++k) {
    const double mix = cv::mean(Mix(p, q, k))[0];
    EXPECT_NEAR(cv::mean(out[k])[0], mix, 0.005 * mix) << k;
  }
  // The value step between the two sides is gone; only their gradients were kept.
  const double sides = cv::mean(q)[0] - cv::mean(p)[0];
  // Compares the top three rows with the bottom three. The inputs differ by about 70 levels on
  // average, so roughly 14 may remain.
  const double fused = cv::mean(out[0].rowRange(18, 21))[0] - cv::mean(out[0].rowRange(0, 3))[0];
  EXPECT_LT(std::fabs(fused), 0.2 * sides);
}

TEST(MlpFusion, IdenticalPanoramasFuseToThemselves) {
  ImageFusionMLPCpu mlp;
  for (int type : {CV_8UC3, CV_8UC1}) {
    const cv::Mat p = RandomMat(15, 40, type, 34, 50, 200);
    std::vector<cv::Mat> rhs;
    cv::Mat fused;
    mlp.ComputeLapcian(p, p, rhs);
    mlp.GetFuseImage(rhs, fused);
    ASSERT_EQ(fused.type(), type);
    // One grey level is allowed for rounding back to 8 bits.
    EXPECT_LE(cv::norm(fused, p, cv::NORM_INF), 1.0);
  }
}

TEST(MlpFusion, RatioMapsThroughTheInterface) {
  ImageFusionMLPCpu mlp;
  ASSERT_EQ(mlp.Init(100, 51).code, 0);  // odd height: the widened panorama is odd too
  const cv::Mat left = RandomMat(51, 100, CV_8UC3, 35, 60, 90);
  cv::Mat right;
  // The left values stay below 90, so adding 20 never saturates and the step is the same at every
  // pixel.
  cv::add(left, cv::Scalar::all(20), right);
  cv::Mat rl, rr;
  ImageFusionBase& base = mlp;
  ASSERT_EQ(base.GetRatioMap(left, right, rl, rr).code, 0);
  EXPECT_EQ(rl.size(), left.size());
  double lo, hi;
  cv::minMaxLoc(rl.reshape(1), &lo, &hi);
  EXPECT_GE(lo, 0.5);
  EXPECT_LE(hi, 2.0);
}

class MvcMembrane : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running on an uninitialised object.
  void SetUp() override { ASSERT_EQ(mvc.Init(40, 20).code, 0); }  // widened: 20 × 48
  ImageFusionMVCCpu mvc;
};

TEST_F(MvcMembrane, DegenerateWeightsGiveAUnitMembrane) {
  // Every column scores alike, so every weight is 0 and the membrane is 1e-8 / 1e-8.
  struct Case {
    uchar value, left, right;
  };
  for (const Case& c : {Case{100, 100, 102}, Case{101, 100, 102}, Case{0, 0, 2}}) {
    // The right image needs its own buffer because both are corrected in place.
    cv::Mat l(20, 48, CV_8UC3, cv::Scalar::all(c.value)), q = l.clone();
    mvc.GetFusionImageByMVC(l, q);
    EXPECT_EQ(mvc.membrane().at<cv::Vec3f>(7, 9), cv::Vec3f(1, 1, 1));
    // Equal inputs still end two levels apart, because the membrane is 1 and not 0: 100 and 101
    // both give 100 on the left and 102 on the right.
    EXPECT_EQ(l.at<cv::Vec3b>(3, 3)[0], c.left) << int(c.value);
    EXPECT_EQ(q.at<cv::Vec3b>(3, 3)[0], c.right) << int(c.value);
  }
}

TEST_F(MvcMembrane, OneWeightedColumnSpreadsEverywhere) {
  std::vector<cv::Point> points;
  for (int x = 0; x < 48; ++x) points.emplace_back(x, 10);
  std::vector<cv::Point3f> d(48, cv::Point3f(9, 9, 9));
  // Only this point has weight, so normalising must return its value at every pixel, and none of
  // the 9s may leak in.
  d[13] = cv::Point3f(4, -2, 6);
  std::vector<float> w(48, 0.0f);
  w[13] = 1.0f;
  cv::Mat membrane(20, 48, CV_32FC3);
  mvc.ControlPointToMembrane(points, d, w, membrane);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 48; ++x) {
      const cv::Vec3f v = membrane.at<cv::Vec3f>(y, x);
      ASSERT_NEAR(v[0], 4, 1e-4);
      ASSERT_NEAR(v[1], -2, 1e-4);
    }
}

TEST_F(MvcMembrane, OddSizesWriteEveryGain) {
  std::vector<cv::Point> points;
  for (int x = 0; x < 48; ++x) points.emplace_back(x, 10);
  std::vector<cv::Point3f> d(48);
  std::vector<float> w(48, 0.5f);
  for (int x = 0; x < 48; ++x) d[x] = cv::Point3f(x * 0.1f, 1, 2);
  // The NaN fill exposes any gain left unwritten, since checkRange rejects NaN.
  cv::Mat membrane(19, 47, CV_32FC3, cv::Scalar::all(std::nan("")));
  mvc.ControlPointToMembrane(points, d, w, membrane);
  EXPECT_TRUE(cv::checkRange(membrane));
  // The odd last row and column repeat their neighbours. The first channel varies with x, so this
  // equality is not given by constant data.
  EXPECT_EQ(membrane.at<cv::Vec3f>(18, 46), membrane.at<cv::Vec3f>(17, 45));
  EXPECT_EQ(membrane.at<cv::Vec3f>(4, 46), membrane.at<cv::Vec3f>(4, 45));
  // Below four rows the seam window does not fit: nothing is corrected.
  cv::Mat l(3, 48, CV_8UC3, cv::Scalar::all(80)), q(3, 48, CV_8UC3, cv::Scalar::all(120));
  mvc.GetFusionImageByMVC(l, q);
  EXPECT_EQ(l.at<cv::Vec3b>(1, 1)[0], 80);
  EXPECT_EQ(q.at<cv::Vec3b>(1, 1)[0], 120);
}

TEST_F(MvcMembrane, BadInputIsReportedOnStandardOutput) {
  struct Case {
    cv::Mat left;
    const char* text;
  };
  const Case cases[] = {{cv::Mat(), "input empty in MVC\n"},
                        {cv::Mat(20, 48, CV_8UC1, cv::Scalar(9)), "input must be three channels in MVC\n"}};
  for (const Case& c : cases) {
    cv::Mat l = c.left.clone(), q = c.left.clone();
    // Capture has to start before the call, and reading the text ends it. The comparison is exact,
    // including the newline.
    CaptureStdout();
    mvc.GetFusionImageByMVC(l, q);
    EXPECT_EQ(GetCapturedStdout(), c.text);
  }
}

TEST_F(MvcMembrane, LevelsAStepAcrossTheSeam) {
  // Odd panorama sizes go through the whole road too.
  ImageFusionMVCCpu odd;
  // A separate object is used because the fixture's one is set up for 40 × 20.
  ASSERT_EQ(odd.Init(62, 31).code, 0);
  const cv::Mat left = RandomMat(31, 62, CV_8UC3, 36, 60, 100);
  // Noise of its own on the right side, so that the columns score differently.
  cv::Mat right;
  cv::add(left, RandomMat(31, 62, CV_8UC3, 37, 25, 40), right);
  cv::Mat rl, rr;
  ASSERT_EQ(odd.GetRatioMap(left, right, rl, rr).code, 0);
  // The lower bound is inclusive and the upper exclusive. The quiet flag makes a bad value return
  // false instead of throwing.
  EXPECT_TRUE(cv::checkRange(rl, true, nullptr, 0.4, 2.1));
  EXPECT_TRUE(cv::checkRange(rr, true, nullptr, 0.4, 2.1));
  EXPECT_GT(cv::mean(rl)[0], 1.0);  // the darker left lens is lifted
  EXPECT_LT(cv::mean(rr)[0], 1.0);
}

}  // namespace
}  // namespace lumo
