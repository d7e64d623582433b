// The multi-band blends: the filter method's band schedule, the identities both methods keep,
// and the pyramid blend of MultiBlender2 under its parallel tasks.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "image_fusion/multi_blend.h"
#include "image_fusion/multi_blender2.h"

namespace lumo {
namespace {

// Checks the blends by rebuilding the expected result with plain OpenCV calls or by using inputs
// whose answer is known, such as constant stacks and weights of one. MultiBlend picks its method
// from method_, replaces the output and reports refusal as -1, while MultiBlender2 adds its result
// to the output it is given and throws on a mismatch. The tests of the filter method leave method_
// at its default. Weights are not normalised by the blends, so tests that expect a constant back
// normalise them first.
cv::Mat Random(int rows, int cols, int type, uint64_t seed, double lo = 0, double hi = 256) {
  cv::Mat m(rows, cols, type);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, lo, hi);
  return m;
}

// Weight maps that sum to one at every pixel.
std::vector<cv::Mat> NormalisedWeights(int count, cv::Size size, int channels, uint64_t seed) {
  std::vector<cv::Mat> w;
  cv::Mat sum = cv::Mat::zeros(size, CV_32FC1);
  for (int i = 0; i < count; ++i) {
    // The lower bound of 0.05 keeps the sum above zero, so the division below never meets a zero.
    w.push_back(Random(size.height, size.width, CV_32FC1, seed + i, 0.05, 1.0));
    sum += w.back();
  }
  for (cv::Mat& m : w) {
    m /= sum;
    // Repeats the weight for each channel, as the pyramid method needs. The vector's headers hold
    // the single-channel data while merge gives m a new buffer of the wider type.
    if (channels > 1) cv::merge(std::vector<cv::Mat>(static_cast<size_t>(channels), m), m);
  }
  return w;
}

// Σ_b (G_b − G_{b+1}) · W_b + G_B · W_B with G_b, W_b the box blurs of kernel 4^b + 1 (1 for
// b = 0), for a float image and B bands.
cv::Mat Telescoped(const cv::Mat& image, const cv::Mat& weight, int bands) {
  // Gives 1, 5, 17, 65, 257 and 1025 for b = 0 to 5.
  auto kernel = [](int b) { return b == 0 ? 1 : (1 << (2 * b)) + 1; };
  auto blurred = [&](const cv::Mat& m, int b) {
    cv::Mat out;
    cv::blur(m, out, cv::Size(kernel(b), kernel(b)));
    return out;
  };
  cv::Mat out = cv::Mat::zeros(image.size(), CV_32FC1);
  for (int b = 0; b < bands; ++b)
    out += (blurred(image, b) - blurred(image, b + 1)).mul(blurred(weight, b));
  // The last blur carries what the differences leave out. With a weight of one the sum collapses
  // to the image itself, and with no bands this line alone gives image · weight.
  out += blurred(image, bands).mul(blurred(weight, bands));
  return out;
}

TEST(MultiBlend, UnknownMethodIsRefusedAndOutputKept) {
  // These are the values just outside the two known methods, 1 and 2.
  for (int method : {0, 3}) {
    MultiBlend blend;
    blend.method_ = method;
    cv::Mat out(2, 2, CV_32FC1, cv::Scalar(9));
    EXPECT_EQ(blend.blend({cv::Mat(2, 2, CV_8UC1, cv::Scalar(1))},
                          {cv::Mat(2, 2, CV_32FC1, cv::Scalar(1))}, out),
              -1);
    // Counts pixels that no longer hold the 9 put there beforehand, so a refused call must leave
    // the output untouched.
    EXPECT_EQ(cv::countNonZero(out != 9), 0);
  }
}

TEST(MultiBlend, FilterBandScheduleFollowsTheShorterSide) {
  struct Case {
    cv::Size size;
    // The expected counts fit a band being taken while its larger kernel is below twice the
    // shorter side. For 9 × 9 the limit is 18, so 17 is in and 65 is out; for 3 × 3 it is 6, which
    // admits only 5; for 7 × 2 it is 4, which admits none.
    int bands;
  };
  // 1000 × 500 takes (1,5) (5,17) (17,65) (65,257); 1025 is not below 1000.
  const Case cases[] = {{{1000, 500}, 4}, {{9, 9}, 2}, {{3, 3}, 1}, {{7, 2}, 0}, {{5, 1}, 0}};
  for (const Case& c : cases) {
    const cv::Mat image = Random(c.size.height, c.size.width, CV_32FC1, 3);
    const cv::Mat weight = Random(c.size.height, c.size.width, CV_32FC1, 4, 0, 1);
    MultiBlend blend;
    cv::Mat out;
    ASSERT_EQ(blend.blend({image}, {weight}, out), 0);
    const double scale = 256.0 * 1e-5;
    EXPECT_LT(cv::norm(out, Telescoped(image, weight, c.bands), cv::NORM_INF), scale) << c.size;
    // Matching the right sum is not enough: one band fewer or one more must give a visibly
    // different result, or the test could not tell the schedules apart.
    if (c.bands > 0) {
      EXPECT_GT(cv::norm(out, Telescoped(image, weight, c.bands - 1), cv::NORM_INF), 1e-2);
    }
    EXPECT_GT(cv::norm(out, Telescoped(image, weight, c.bands + 1), cv::NORM_INF), 1e-2);
  }
}

TEST(MultiBlend, WeightOneGivesTheImageBackInEveryLayout) {
  // Two- and four-channel pixels carry one weight for all their channels. The pyramid
  // upsamples integer levels in their own type, which rounds: only float images come back
  // exactly there.
  const int types[] = {CV_8UC1,  CV_8UC3, CV_16UC1, CV_16UC3, CV_32FC1,
                       CV_32FC3, CV_8UC2, CV_8UC4,  CV_32FC4};
  for (int method : {1, 2}) {
    for (int type : types) {
      if (method == 2 && CV_MAT_DEPTH(type) != CV_32F) continue;
      const cv::Mat image = Random(50, 80, type, 11, 0, 250);
      const int cn = image.channels();
      // The filter method takes one weight channel for any image, the pyramid one per image
      // channel. Scalar::all is needed because a plain Scalar(1) would set only the first channel.
      const cv::Mat ones(50, 80, CV_MAKETYPE(CV_32F, method == 1 ? 1 : cn), cv::Scalar::all(1));
      MultiBlend blend;
      blend.method_ = method;
      // The output starts with another size and depth, so the blend has to replace it.
      cv::Mat out(3, 3, CV_64FC1, cv::Scalar(5)), expected;
      ASSERT_EQ(blend.blend({image}, {ones}, out), 0);
      image.convertTo(expected, CV_MAKETYPE(CV_32F, cn));
      ASSERT_EQ(out.type(), expected.type());
      EXPECT_LT(cv::norm(out, expected, cv::NORM_INF), 1e-3) << method << " " << type;
    }
  }
}

TEST(MultiBlend, ConstantStackUnderNormalisedWeightsGivesTheConstant) {
  for (int method : {1, 2}) {
    for (int cn : {1, 3}) {
      const cv::Size size(120, 70);
      const std::vector<cv::Mat> images(3,
                                        cv::Mat(size, CV_MAKETYPE(CV_8U, cn), cv::Scalar::all(77)));
      MultiBlend blend;
      blend.method_ = method;
      cv::Mat out;
      ASSERT_EQ(blend.blend(images, NormalisedWeights(3, size, method == 1 ? 1 : cn, 20), out), 0);
      // Blurring or resizing a constant leaves it constant, so every detail band is zero and the
      // coarsest level gives 77 times a weight sum of one.
      const cv::Mat expected(size, CV_MAKETYPE(CV_32F, cn), cv::Scalar::all(77));
      EXPECT_LT(cv::norm(out, expected, cv::NORM_INF), 1e-3) << method << " " << cn;
    }
  }
}

TEST(MultiBlend, FilterReadsViewsAsTheirOwnPixels) {
  const cv::Mat big = Random(100, 140, CV_8UC1, 8);
  // OpenCV filters read the parent's pixels beyond a view's edge unless the border is isolated.
  // The clones have no parent, so an exact match shows that no outside pixel entered.
  const cv::Mat view = big(cv::Rect(20, 30, 90, 60));
  const cv::Mat big_w = Random(100, 140, CV_32FC1, 9, 0, 1);
  const cv::Mat view_w = big_w(cv::Rect(20, 30, 90, 60));
  MultiBlend blend;
  cv::Mat from_view, from_copy;
  ASSERT_EQ(blend.blend({view}, {view_w}, from_view), 0);
  ASSERT_EQ(blend.blend({view.clone()}, {view_w.clone()}, from_copy), 0);
  EXPECT_EQ(cv::norm(from_view, from_copy, cv::NORM_INF), 0);
}

TEST(MultiBlend, FilterIgnoresOtherDepthsAndFormerOutput) {
  const cv::Size size(40, 30);
  const cv::Mat image = Random(30, 40, CV_8UC1, 1);
  const cv::Mat half(size, CV_32FC1, cv::Scalar(0.5));
  MultiBlend blend;
  cv::Mat alone;
  ASSERT_EQ(blend.blend({image}, {half}, alone), 0);
  cv::Mat out(7, 9, CV_8UC3, cv::Scalar::all(200));  // other content, size and type
  // The 16-bit signed and 64-bit float images are skipped, not refused: the call returns 0 and the
  // result equals the first image blended alone.
  ASSERT_EQ(
      blend.blend({image, Random(30, 40, CV_16SC1, 2, -100, 100), Random(30, 40, CV_64FC1, 3)},
                  {half, half, half}, out),
      0);
  EXPECT_EQ(cv::norm(out, alone, cv::NORM_INF), 0);
}

TEST(MultiBlend, PyramidOfTinyImagesAndFormerOutput) {
  MultiBlend blend;
  blend.method_ = 2;
  cv::Mat out(4, 4, CV_32FC1, cv::Scalar(100));
  ASSERT_EQ(blend.blend({cv::Mat(1, 1, CV_8UC1, cv::Scalar(40))},
                        {cv::Mat(1, 1, CV_32FC1, cv::Scalar(0.25))}, out),
            0);
  ASSERT_EQ(out.size(), cv::Size(1, 1));
  // 40 · 0.25 = 10; the former 100 is not added in.
  EXPECT_FLOAT_EQ(out.at<float>(0, 0), 10.0f);

  ASSERT_EQ(blend.blend({Random(1, 2, CV_8UC1, 4)}, {cv::Mat(1, 2, CV_32FC1, cv::Scalar(1))}, out),
            0);
  // cv::Size is width first, so one row of two columns is 2 × 1.
  EXPECT_EQ(out.size(), cv::Size(2, 1));

  // An empty stack counts as success and empties the output.
  ASSERT_EQ(blend.blend({}, {}, out), 0);
  EXPECT_TRUE(out.empty());
}

TEST(MultiBlend, MismatchedInputsAreRefused) {
  const cv::Mat image(8, 8, CV_8UC1, cv::Scalar(1));
  struct Case {
    int method;
    std::vector<cv::Mat> weights;
  };
  const Case cases[] = {{1, {cv::Mat(8, 8, CV_8UC1, cv::Scalar(1))}},   // not float
                        {1, {cv::Mat(8, 9, CV_32FC1, cv::Scalar(1))}},  // another size
                        {1, {}},                                        // no weight
                        {2, {cv::Mat(8, 8, CV_32FC3, cv::Scalar::all(1))}},
                        {2, {cv::Mat(4, 8, CV_32FC1, cv::Scalar(1))}}};
  for (const Case& c : cases) {
    MultiBlend blend;
    blend.method_ = c.method;
    cv::Mat out;
    // Here a mismatch comes back as a code, for the pyramid method too, although PyramidBlend
    // itself throws on one.
    EXPECT_EQ(blend.blend({image}, c.weights, out), -1) << c.method;
  }
}

TEST(MultiBlender2, LevelsOfAnOddSizedImage) {
  // 7 × 5 has the levels 7 × 5, 4 × 3, 2 × 2 and 1 × 1: the blend under a varying weight is
  // the collapse of exactly those levels.
  const cv::Mat image = Random(5, 7, CV_32FC1, 30);
  const cv::Mat weight = Random(5, 7, CV_32FC1, 31, 0, 1);
  // Each side is halved and rounded up: 7, 4, 2, 1 and 5, 3, 2, 1.
  const cv::Size sizes[] = {{7, 5}, {4, 3}, {2, 2}, {1, 1}};
  std::vector<cv::Mat> g{image}, w{weight};
  for (int k = 1; k < 4; ++k) {
    cv::Mat gi, wi;
    // Image and weight are both blurred before they shrink, and each level is built from the one
    // before, so the order matters for the comparison.
    cv::GaussianBlur(g.back(), gi, cv::Size(5, 5), 0);
    cv::GaussianBlur(w.back(), wi, cv::Size(5, 5), 0);
    cv::resize(gi, gi, sizes[k], 0, 0, cv::INTER_LINEAR);
    cv::resize(wi, wi, sizes[k], 0, 0, cv::INTER_LINEAR);
    g.push_back(gi);
    w.push_back(wi);
  }
  cv::Mat acc = g[3].mul(w[3]);
  // Collapses from coarse to fine: the sum so far is enlarged, then the detail lost between level
  // k and the enlarged level k + 1 is added under that level's weight.
  for (int k = 2; k >= 0; --k) {
    cv::Mat up_g, up_acc;
    cv::resize(g[k + 1], up_g, sizes[k], 0, 0, cv::INTER_LINEAR);
    cv::resize(acc, up_acc, sizes[k], 0, 0, cv::INTER_LINEAR);
    acc = up_acc + (g[k] - up_g).mul(w[k]);
  }
  MultiBlender2 blender;
  // Zeros are required, as PyramidBlend adds to what is already there.
  cv::Mat out = cv::Mat::zeros(5, 7, CV_32FC1);
  blender.PyramidBlend({image}, {weight}, out);
  EXPECT_LT(cv::norm(out, acc, cv::NORM_INF), 1e-4);

  // Under weight one the collapse gives the image back.
  out.setTo(0);
  blender.PyramidBlend({image}, {cv::Mat(5, 7, CV_32FC1, cv::Scalar(1))}, out);
  EXPECT_LT(cv::norm(out, image, cv::NORM_INF), 1e-4);
}

TEST(MultiBlender2, AddsToTheCallersOutput) {
  MultiBlender2 blender;
  cv::Mat out(1, 1, CV_32FC1, cv::Scalar(3));
  const uchar* buffer = out.data;
  blender.PyramidBlend({}, {}, out);
  EXPECT_EQ(out.at<float>(0, 0), 3.0f);
  blender.PyramidBlend({cv::Mat(1, 1, CV_8UC1, cv::Scalar(20))},
                       {cv::Mat(1, 1, CV_32FC1, cv::Scalar(0.5))}, out);
  // 3 + 20 · 0.5 = 13.
  EXPECT_FLOAT_EQ(out.at<float>(0, 0), 13.0f);
  // The sum must land in the caller's own buffer, not in a newly allocated one.
  EXPECT_EQ(out.data, buffer);

  const cv::Size size(64, 48);
  const std::vector<cv::Mat> images(3, cv::Mat(size, CV_8UC1, cv::Scalar(90)));
  cv::Mat grown(size, CV_32FC1, cv::Scalar(5));
  blender.PyramidBlend(images, NormalisedWeights(3, size, 1, 40), grown);
  // The weights sum to one, so the stack adds 90 to the 5 already present.
  EXPECT_LT(cv::norm(grown, cv::Mat(size, CV_32FC1, cv::Scalar(95)), cv::NORM_INF), 1e-3);
}

TEST(MultiBlender2, ParallelTasksGiveTheSerialSum) {
  const cv::Size size(96, 80);
  std::vector<cv::Mat> images;
  // A different seed for each image means a lost or doubled contribution changes the sum.
  for (int i = 0; i < 8; ++i) images.push_back(Random(size.height, size.width, CV_8UC3, 50 + i));
  const std::vector<cv::Mat> weights = NormalisedWeights(8, size, 3, 60);
  MultiBlender2 blender;
  // The clone gives the serial sum its own buffer; a plain copy would share the parallel one.
  cv::Mat parallel = cv::Mat::zeros(size, CV_32FC3), serial = parallel.clone();
  blender.PyramidBlend(images, weights, parallel);
  // One call per image accumulates in the output. The order of float additions can differ between
  // the two sums, hence a tolerance and not equality.
  for (int i = 0; i < 8; ++i) blender.PyramidBlend({images[i]}, {weights[i]}, serial);
  EXPECT_LT(cv::norm(parallel, serial, cv::NORM_INF), 1e-4);
}

TEST(MultiBlender2, MismatchReachesTheCaller) {
  MultiBlender2 blender;
  cv::Mat out = cv::Mat::zeros(8, 8, CV_32FC1);
  // A three-channel weight on a one-channel image must surface as a cv::Exception in the calling
  // thread.
  EXPECT_THROW(blender.PyramidBlend({cv::Mat(8, 8, CV_8UC1, cv::Scalar(1))},
                                    {cv::Mat(8, 8, CV_32FC3, cv::Scalar::all(1))}, out),
               cv::Exception);
}

}  // namespace
}  // namespace lumo
