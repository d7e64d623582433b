/*
 * Checks the dense flow that ODSFlow computes from a first to a second 8-bit grey image, from
 * whole calls down to single steps. The first tests use only Create and Calc with textured pairs
 * of known shift, then come rejected inputs, repeated calls and valid masks. The later ones reach
 * into ODSFlowImpl: MakePyramid fills the scales and gradient levels, Loss rates one vector at one
 * pixel of a level, and HexSearch uses that cost to take over better vectors from neighbours. A
 * mask must be set before the Calc that is to use it.
 */
#include "flow/ods_flow.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "flow/ods_flow_impl.h"
#include "textured_pair.h"

namespace lumo {
namespace flow {
namespace {

using testing::InteriorMedian;
using testing::MakeShiftedPair;
using testing::MakeTexture;

// Every vector of flow points inside an image of flow's size.
void ExpectPointsInside(const cv::Mat& flow) {
  ASSERT_EQ(flow.type(), CV_32FC2);
  int outside = 0;
  for (int y = 0; y < flow.rows; ++y) {
    for (int x = 0; x < flow.cols; ++x) {
      const cv::Vec2f f = flow.at<cv::Vec2f>(y, x);
      const float tx = x + f[0];
      const float ty = y + f[1];
      // The condition is negated as a whole so that a NaN, which fails every comparison, counts as
      // outside. A target exactly on the last row or column is still inside.
      if (!(tx >= 0.0f && tx <= flow.cols - 1 && ty >= 0.0f && ty <= flow.rows - 1)) ++outside;
    }
  }
  EXPECT_EQ(outside, 0);
}

// Errors are told apart by code alone: the message is empty and the module is "lumo" on success
// too. The code equals the -10 that the tables below spell out.
void ExpectInvalidParam(const lumo::aError& err) {
  EXPECT_EQ(err.code, lumo::kErrInvalidParam);
  EXPECT_EQ(err.message, "");
  EXPECT_EQ(err.module, "lumo");
}

TEST(ODSFlow, IdenticalImagesGiveZeroFlow) {
  const cv::Mat img = MakeTexture(cv::Size(96, 64), 1);
  auto ods = ODSFlow::Create();
  ASSERT_NE(ods, nullptr);
  cv::Mat flow;
  const lumo::aError err = ods->Calc(img, img, flow);
  EXPECT_EQ(err.code, 0);
  EXPECT_EQ(err.message, "");
  EXPECT_EQ(err.module, "lumo");
  ASSERT_EQ(flow.type(), CV_32FC2);
  ASSERT_EQ(flow.size(), img.size());
  // Exactly zero is expected, not just nearly: for identical images the zero vector has no
  // gradient error, so no other vector can cost less.
  EXPECT_EQ(cv::countNonZero(flow.reshape(1)), 0);
}

TEST(ODSFlow, RecoversAKnownShift) {
  struct Case {
    cv::Point2f shift;
    bool subpixel;
    double max_error;  // mean endpoint error over the interior
  };
  // Whole shifts are held to 0.02, while the large shift and the fractional ones get wider limits
  // of 0.05 to 0.08.
  const Case cases[] = {
      {{3, 0}, false, 0.02},    {{-2, 1}, false, 0.02},       {{0, -3}, false, 0.02},
      {{5, 2}, false, 0.02},    {{12, -6}, false, 0.05},      {{1.5f, 0}, true, 0.05},
      {{-0.5f, 0.5f}, true, 0.08}, {{2.25f, -1.25f}, true, 0.08},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "shift " << c.shift);
    cv::Mat first, second;
    // Fractional shifts need their own generator, since rounding would change them: cvRound turns
    // 1.5 into 2 and -0.5 into 0. The whole shifts pass through cvRound unchanged.
    if (c.subpixel)
      testing::MakeSubpixelPair(cv::Size(128, 88), c.shift, 5, &first, &second);
    else
      MakeShiftedPair(cv::Size(160, 120), cv::Point(cvRound(c.shift.x), cvRound(c.shift.y)), 7,
                      &first, &second);
    cv::Mat flow;
    ASSERT_EQ(ODSFlow::Create()->Calc(first, second, flow).code, 0);
    ASSERT_EQ(flow.size(), first.size());
    // Only the interior is measured, because near the border a pixel's true target can lie outside
    // the second image, where the flow may not point.
    EXPECT_LT(testing::InteriorEndpointError(flow, c.shift, 12), c.max_error);
    ExpectPointsInside(flow);
  }
}

TEST(ODSFlow, OutputNeverPointsOutsideTheImage) {
  // Unrelated images and a large shift push vectors towards the borders.
  const cv::Mat a = MakeTexture(cv::Size(90, 70), 11, 1.0);
  const cv::Mat b = MakeTexture(cv::Size(90, 70), 12, 1.0);
  cv::Mat flow;
  ASSERT_EQ(ODSFlow::Create()->Calc(a, b, flow).code, 0);
  ExpectPointsInside(flow);

  cv::Mat first, second;
  MakeShiftedPair(cv::Size(64, 48), cv::Point(9, -7), 13, &first, &second);
  ASSERT_EQ(ODSFlow::Create()->Calc(first, second, flow).code, 0);
  ExpectPointsInside(flow);
}

TEST(ODSFlow, SmallestAcceptedSizeIsEightByEight) {
  struct Case {
    cv::Size size0, size1;
    int code;
  };
  // Each side of each image is taken just below 8 or further down, to show that both images are
  // checked. The last case shows that the two sizes may differ as long as both are large enough.
  const Case cases[] = {
      {{8, 8}, {8, 8}, 0},   {{7, 8}, {8, 8}, -10},  {{8, 7}, {8, 8}, -10},
      {{8, 8}, {7, 8}, -10}, {{8, 8}, {8, 1}, -10},  {{1, 1}, {1, 1}, -10},
      {{9, 8}, {20, 30}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size0 << " / " << c.size1);
    const cv::Mat a = MakeTexture(c.size0, 3, 1.0);
    const cv::Mat b = MakeTexture(c.size1, 4, 1.0);
    cv::Mat flow;
    const lumo::aError err = ODSFlow::Create()->Calc(a, b, flow);
    EXPECT_EQ(err.code, c.code);
    if (c.code == 0) {
      EXPECT_EQ(flow.size(), c.size0);
      ExpectPointsInside(flow);
    } else {
      ExpectInvalidParam(err);
      // A refused call must not even allocate the output.
      EXPECT_TRUE(flow.empty());
    }
  }
}

TEST(ODSFlow, RejectedInputsLeaveTheOutputUntouched) {
  const cv::Mat grey = MakeTexture(cv::Size(32, 24), 5);
  cv::Mat colour;
  cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
  cv::Mat wide;
  grey.convertTo(wide, CV_16U);
  const cv::Mat empty;
  // Holds valid grey pixels, so only the kind of container can be the reason for the refusal.
  const cv::UMat grey_umat = grey.getUMat(cv::ACCESS_READ);

  struct Case {
    const char* name;
    std::function<lumo::aError(ODSFlow&, cv::Mat&)> call;
  };
  const std::vector<Case> cases = {
      {"colour first", [&](ODSFlow& o, cv::Mat& f) { return o.Calc(colour, grey, f); }},
      {"colour second", [&](ODSFlow& o, cv::Mat& f) { return o.Calc(grey, colour, f); }},
      {"16-bit first", [&](ODSFlow& o, cv::Mat& f) { return o.Calc(wide, grey, f); }},
      {"16-bit second", [&](ODSFlow& o, cv::Mat& f) { return o.Calc(grey, wide, f); }},
      {"empty first", [&](ODSFlow& o, cv::Mat& f) { return o.Calc(empty, grey, f); }},
      {"empty second", [&](ODSFlow& o, cv::Mat& f) { return o.Calc(grey, empty, f); }},
      {"first not a Mat", [&](ODSFlow& o, cv::Mat& f) { return o.Calc(grey_umat, grey, f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A filled output of an unusual size makes any change visible: the data pointer shows
    // reallocation, the size shows reshaping and the last element shows overwriting. The 5 rows by
    // 6 columns appear as cv::Size(6, 5), width first.
    cv::Mat flow(5, 6, CV_32FC2, cv::Scalar(1.5f, -2.5f));
    const uchar* data = flow.data;
    auto ods = ODSFlow::Create();
    ExpectInvalidParam(c.call(*ods, flow));
    EXPECT_EQ(flow.data, data);
    EXPECT_EQ(flow.size(), cv::Size(6, 5));
    EXPECT_EQ(flow.at<cv::Vec2f>(4, 5), cv::Vec2f(1.5f, -2.5f));
  }

  // The output has to be a cv::Mat as well; the two input images are valid here.
  cv::UMat flow_umat;
  ExpectInvalidParam(ODSFlow::Create()->Calc(grey, grey, flow_umat));
  EXPECT_TRUE(flow_umat.empty());
}

TEST(ODSFlow, SecondImageOfAnotherSizeIsResampled) {
  cv::Mat first, second;
  MakeShiftedPair(cv::Size(96, 64), cv::Point(2, 0), 21, &first, &second);
  cv::Mat second_large;
  // The second image is enlarged exactly twice, so the shift of 2 pixels becomes 4 in its own
  // grid. A median near 4 would mean that the flow was left in the second image's pixels.
  cv::resize(second, second_large, cv::Size(192, 128), 0, 0, cv::INTER_CUBIC);
  cv::Mat flow;
  ASSERT_EQ(ODSFlow::Create()->Calc(first, second_large, flow).code, 0);
  ASSERT_EQ(flow.size(), first.size());
  ExpectPointsInside(flow);
  // The flow is in the first image's pixels, not the second's.
  EXPECT_NEAR(InteriorMedian(flow, 0, 10), 2.0, 0.5);
}

TEST(ODSFlow, EveryCallStartsAfresh) {
  cv::Mat first, second;
  MakeShiftedPair(cv::Size(64, 48), cv::Point(2, 1), 31, &first, &second);
  auto ods = ODSFlow::Create();
  // Each run gets a Mat of its own, so a later call cannot overwrite the reference.
  cv::Mat reference, again, after_reset, after_other;
  ASSERT_EQ(ods->Calc(first, second, reference).code, 0);
  ASSERT_EQ(ods->Calc(first, second, again).code, 0);
  EXPECT_EQ(ods->Reset().code, 0);
  ASSERT_EQ(ods->Calc(first, second, after_reset).code, 0);
  // A call on another pair, of another size, leaves nothing behind.
  cv::Mat other;
  ASSERT_EQ(ods->Calc(MakeTexture(cv::Size(40, 30), 32), MakeTexture(cv::Size(40, 30), 33),
                      other)
                .code,
            0);
  ASSERT_EQ(ods->Calc(first, second, after_other).code, 0);
  // The comparisons allow no tolerance: the same pair must give bit-identical flow whether the
  // call before it was the same pair, a Reset or a different size.
  EXPECT_EQ(cv::norm(reference, again, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(reference, after_reset, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(reference, after_other, cv::NORM_INF), 0.0);
}

TEST(ODSFlow, ZeroValidMaskGivesZeroFlow) {
  cv::Mat first, second;
  MakeShiftedPair(cv::Size(64, 48), cv::Point(3, 1), 41, &first, &second);
  auto ods = ODSFlow::Create();
  // One zero mask is enough, because a pixel counts as valid only where both masks are set. With
  // no valid pixel left, the dilation has nothing to grow from.
  const cv::Mat zero = cv::Mat::zeros(first.size(), CV_8U);
  const cv::Mat full(first.size(), CV_8U, cv::Scalar(255));
  EXPECT_EQ(ods->SetValidMask(zero, full).code, 0);
  cv::Mat flow;
  ASSERT_EQ(ods->Calc(first, second, flow).code, 0);
  EXPECT_EQ(cv::countNonZero(flow.reshape(1)), 0);
}

TEST(ODSFlow, ValidMaskHoldsMaskedRegionStill) {
  cv::Mat first, second;
  MakeShiftedPair(cv::Size(96, 64), cv::Point(3, 0), 43, &first, &second);
  // Only the left half is valid; the mask's own size need not match the images.
  cv::Mat mask = cv::Mat::zeros(32, 48, CV_8U);
  // The mask is half the image size, so its 24 valid columns stand for 48 image columns. Dilation
  // adds one column and the 7 x 7 erosion takes three, leaving 22, or about 44 in the image. The
  // left sample, columns 8 to 31, stays well inside that, and the right one starts at column 80.
  mask(cv::Rect(0, 0, 24, 32)).setTo(255);
  // The implementation class is used directly because the test reads the mask levels.
  auto ods = std::make_shared<ODSFlowImpl>();
  ASSERT_EQ(ods->SetValidMask(mask, mask).code, 0);
  cv::Mat flow;
  ASSERT_EQ(ods->Calc(first, second, flow).code, 0);
  // The mask gets one level for each of the 20 image scales, the first at full image size.
  ASSERT_EQ(ods->maskPyramid().size(), 20u);
  EXPECT_EQ(ods->maskPyramid()[0].size(), first.size());
  const cv::Mat left = flow(cv::Rect(8, 8, 24, 48));
  EXPECT_NEAR(InteriorMedian(left, 0, 0), 3.0, 0.5);
  // Far inside the invalid half no pixel matches; only the median carries flow in.
  const cv::Mat right = flow(cv::Rect(80, 0, 16, 64));
  EXPECT_NEAR(InteriorMedian(right, 0, 0), 0.0, 0.5);
}

TEST(ODSFlow, SetValidMaskChecksItsMasks) {
  const cv::Mat a(10, 12, CV_8U, cv::Scalar(255));
  const cv::Mat b(10, 13, CV_8U, cv::Scalar(255));
  const cv::Mat c(10, 12, CV_16U, cv::Scalar(255));
  // Given as both masks, so that size and type agree and only the channel count is wrong.
  const cv::Mat d(10, 12, CV_8UC3, cv::Scalar::all(255));
  const cv::Mat e;
  struct Case {
    const char* name;
    const cv::Mat* m0;
    const cv::Mat* m1;
    int code;
  };
  const Case cases[] = {
      {"same size and type", &a, &a, 0}, {"other size", &a, &b, -10},
      {"16-bit", &a, &c, -10},           {"3 channels", &d, &d, -10},
      {"empty", &e, &e, -10},            {"one empty", &a, &e, -10},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    // A new object for each case, since a mask accepted earlier would still be stored and hide a
    // refusal.
    ODSFlowImpl ods;
    const lumo::aError err = ods.SetValidMask(*cs.m0, *cs.m1);
    EXPECT_EQ(err.code, cs.code);
    EXPECT_EQ(err.message, "");
    EXPECT_EQ(err.module, "lumo");
    EXPECT_EQ(ods.validMask().empty(), cs.code != 0);
  }
}

// The order of the two steps matters. Eroding first would grow the lone hole to 7 x 7, and the 3 x
// 3 dilation would shrink it only to 5 x 5, so pixel (10, 10) would stay invalid.
TEST(ODSFlow, SetValidMaskCombinesDilatesThenErodes) {
  cv::Mat m0(20, 20, CV_8U, cv::Scalar(255));
  cv::Mat m1(20, 20, CV_8U, cv::Scalar(255));
  m0.at<uchar>(10, 10) = 0;  // a lone hole: closed by the 3 x 3 dilation
  m1(cv::Rect(0, 0, 20, 3)).setTo(0);  // a band: widened by the net 7 x 7 - 3 x 3 erosion
  ODSFlowImpl ods;
  ASSERT_EQ(ods.SetValidMask(m0, m1).code, 0);
  const cv::Mat& v = ods.validMask();
  EXPECT_EQ(v.at<uchar>(10, 10), 255);
  // Rows 0-2 invalid; dilation brings row 2 back, the 7 x 7 erosion then clears 3 rows below.
  EXPECT_EQ(v.at<uchar>(1, 10), 0);
  EXPECT_EQ(v.at<uchar>(4, 10), 0);
  EXPECT_EQ(v.at<uchar>(5, 10), 255);
  // The image border never erodes.
  EXPECT_EQ(v.at<uchar>(19, 0), 255);

  // A rejected pair keeps the mask already set.
  ASSERT_EQ(ods.SetValidMask(m0, cv::Mat(5, 5, CV_8U)).code, -10);
  EXPECT_EQ(cv::norm(ods.validMask(), v, cv::NORM_INF), 0.0);
}

TEST(ODSFlow, PyramidLevelsOfAnEightHundredByFourHundredImage) {
  const cv::Mat img = MakeTexture(cv::Size(800, 400), 51, 3.0);
  ODSFlowImpl ods;
  ods.MakePyramid(img, img);
  ASSERT_EQ(ods.scales().size(), 20u);
  EXPECT_EQ(ods.scales()[0], 1.0f);
  float s = 1.0f;
  for (int k = 1; k < 20; ++k) {
    // The scale is built by repeated float multiplication because the comparison is exact; a power
    // function could differ in the last bits.
    s *= 0.9f;
    EXPECT_EQ(ods.scales()[k], s) << k;
  }
  EXPECT_NEAR(ods.scales()[19], 0.135085, 1e-6);
  ASSERT_EQ(ods.gradX0().size(), 20u);
  EXPECT_EQ(ods.gradX0()[0].size(), cv::Size(800, 400));
  // 800 * 0.135085 = 108.07 and 400 * 0.135085 = 54.03, which give 108 x 54 at the coarsest level.
  EXPECT_EQ(ods.gradX0()[19].size(), cv::Size(108, 54));
  // No mask was set, so no mask levels are built.
  EXPECT_TRUE(ods.maskPyramid().empty());
  for (const cv::Mat& g : ods.gradX0()) EXPECT_EQ(g.type(), CV_8UC1);
}

// Signed gradients are kept in 8 bits with 128 as zero slope. The largest Scharr response is 16 *
// 255 = 4080, and 4080 / 64 = 63.75, so the stored values stay between 64 and 192 and need no
// clipping.
TEST(ODSFlow, GradientsAreStoredAroundOneHundredTwentyEight) {
  // A ramp rising 2 per column: Scharr x-derivative 32 * 2 = 64, so 64 / 64 + 128 = 129.
  cv::Mat ramp(16, 16, CV_8U);
  // The ramp runs from 10 to 10 + 2 * 15 = 40, so the cast does not wrap and the slope is the same
  // throughout.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ramp.at<uchar>(y, x) = static_cast<uchar>(10 + 2 * x);
  ODSFlowImpl ods;
  ods.MakePyramid(ramp, ramp);
  EXPECT_EQ(ods.gradX0()[0].at<uchar>(8, 8), 129);
  EXPECT_EQ(ods.gradX1()[0].at<uchar>(8, 8), 129);
  // Reflect-101 border: the mirrored neighbour cancels the slope at column 0.
  EXPECT_EQ(ods.gradX0()[0].at<uchar>(8, 0), 128);
}

// Level images for the cost tests: every gradient 128 except a ramp in the second x-gradient.
struct CostFixture {
  cv::Mat gx0, gy0, gx1, gy1;
  // The reference vector of each pixel; the cost grows with the squared distance between a
  // candidate and this vector.
  cv::Mat_<cv::Vec2f> P;
  CostFixture(int cols, int rows, uchar gx0_value)
      : gx0(rows, cols, CV_8U, cv::Scalar(gx0_value)),
        gy0(rows, cols, CV_8U, cv::Scalar(128)),
        gx1(rows, cols, CV_8U),
        gy1(rows, cols, CV_8U, cv::Scalar(128)),
        P(rows, cols, cv::Vec2f(0.0f, 0.0f)) {
    // With 10 columns the ramp runs from 100 to 190. Being linear, it makes the bilinear samples
    // easy to work out by hand: x = 2.5 gives 125.
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x) gx1.at<uchar>(y, x) = static_cast<uchar>(100 + 10 * x);
  }
  float Loss(int x, int y, cv::Vec2f f) const {
    return ODSFlowImpl::Loss(gx0, gy0, gx1, gy1, P, x, y, f);
  }
};

TEST(ODSFlow, LossSamplesBilinearlyAndPullsTowardsTheReference) {
  CostFixture fx(10, 6, 120);
  // This comes to 0.1, so half a pixel away from the reference costs 0.1 * 0.25 = 0.025. In the
  // first case the gradient error of 120 - 125 = -5 adds 25, for a total of 25.025. The tolerance
  // of 1e-3 is small enough to notice if the pull were missing.
  const float lambda = (10.0f / 10.0f) / 10.0f;
  struct Case {
    int x, y;
    cv::Vec2f f, p;
    float expected;
  };
  const Case cases[] = {
      // Target (2.5, 1): sample 125, e1 = -5.
      {2, 1, {0.5f, 0.0f}, {0.0f, 0.0f}, lambda * 0.25f + 25.0f},
      // Target (2, 1.5) between rows: same column value, e1 = 0.
      {2, 1, {0.0f, 0.5f}, {0.0f, 0.0f}, lambda * 0.25f},
      // Pull towards the reference (1, -1): distance (0.5 - 1)^2 + (0 + 1)^2.
      {2, 1, {0.5f, 0.0f}, {1.0f, -1.0f}, lambda * 1.25f + 25.0f},
      // Target (-0.5, 2) between -1 and 0: index 0, weights 1.5 and -0.5 extrapolate to 95.
      {0, 2, {-0.5f, 0.0f}, {0.0f, 0.0f}, lambda * 0.25f + 625.0f},
      // Target on the last column: its right neighbour is itself, 190.
      {9, 0, {0.0f, 0.0f}, {0.0f, 0.0f}, 4900.0f},
  };
  for (const Case& c : cases) {
    fx.P(c.y, c.x) = c.p;
    EXPECT_NEAR(fx.Loss(c.x, c.y, c.f), c.expected, 1e-3) << c.x << "," << c.y << " " << c.f;
    // The fixture is shared by the cases, and several use the same pixel, so the reference is put
    // back to zero.
    fx.P(c.y, c.x) = cv::Vec2f(0.0f, 0.0f);
  }
}

// The targets are (-40, -30) and (49, 35) on a level of 10 x 6. Only finiteness is required, since
// the value of the extrapolated cost so far out has no meaning to test.
TEST(ODSFlow, LossOfATargetFarOutsideStaysFinite) {
  CostFixture fx(10, 6, 120);
  EXPECT_TRUE(std::isfinite(fx.Loss(0, 0, cv::Vec2f(-40.0f, -30.0f))));
  EXPECT_TRUE(std::isfinite(fx.Loss(9, 5, cv::Vec2f(40.0f, 30.0f))));
}

TEST(ODSFlow, HexSearchTakesTheBestClampedNeighbour) {
  // All gradients 128: the cost is the pull towards P = 0 alone, so shorter vectors win.
  CostFixture fx(24, 24, 128);
  // At 24 columns the ramp would pass 255 and wrap in 8 bits. Setting it to 128 also removes the
  // gradient error, so candidates are ranked purely by length.
  fx.gx1.setTo(128);
  // The six neighbours lie at (2r, 0), (r, -2r), (-r, -2r), (-2r, 0), (-r, 2r) and (r, 2r), here
  // up to 4 pixels away. This is also the order that decides a tie: (-2r, 0) comes before (-r,
  // 2r), so (1, 0) beats the equally long (0, -1).
  const int r = 2;
  struct Case {
    const char* name;
    cv::Point pixel;
    std::vector<std::pair<cv::Point, cv::Vec2f>> neighbours;  // offsets from the pixel
    cv::Vec2f start;
    cv::Vec2f expected;
  };
  const std::vector<Case> cases = {
      {"better neighbour adopted", {10, 10}, {{{2 * r, 0}, {1.0f, 1.0f}}}, {3, 3}, {1, 1}},
      {"worse neighbour ignored", {10, 10}, {{{2 * r, 0}, {4.0f, 4.0f}}}, {3, 3}, {3, 3}},
      {"equal cost keeps the current vector", {10, 10}, {{{r, -2 * r}, {-3.0f, 3.0f}}},
       {3, 3}, {3, 3}},
      {"tie between neighbours: the earlier wins", {10, 10},
       {{{-r, 2 * r}, {0.0f, -1.0f}}, {{-2 * r, 0}, {1.0f, 0.0f}}}, {3, 3}, {1, 0}},
      {"best of all six", {10, 10},
       {{{2 * r, 0}, {2, 2}}, {{r, -2 * r}, {2, 1}}, {{-r, -2 * r}, {1, 1}},
        {{-2 * r, 0}, {0.5f, 0}}, {{-r, 2 * r}, {1, 0}}, {{r, 2 * r}, {0, 2}}},
       {3, 3}, {0.5f, 0}},
      // At the corner (0, 0) the neighbour's (-3, -3) is clamped to (0, 0).
      {"clamped at the corner", {0, 0}, {{{r, 2 * r}, {-3.0f, -3.0f}}}, {2, 2}, {0, 0}},
      // The point (-r, +2r) lies left of the level; in memory it is the end of row 4, which
      // holds a better vector that must not be read.
      {"outside points skipped", {1, 1}, {{{22, 3}, {0.0f, 0.0f}}}, {1, 1}, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Neighbours not named in a case hold (9, 9), whose squared length of 162 loses to the longest
    // start vector, (3, 3) with 18.
    cv::Mat_<cv::Vec2f> F(24, 24, cv::Vec2f(9.0f, 9.0f));
    F(c.pixel.y, c.pixel.x) = c.start;
    // Offsets are (x, y) but the matrix is indexed by row first. In the last case (1, 1) + (22, 3)
    // is column 23 of row 4, element 4 * 24 + 23 = 119. The outside point (-1, 5) would work out
    // to the same element, 5 * 24 - 1 = 119.
    for (const auto& n : c.neighbours) F(c.pixel.y + n.first.y, c.pixel.x + n.first.x) = n.second;
    // The search writes its choice into F at this pixel. What it stores is the clamped vector: in
    // the corner case (-3, -3) becomes (0, 0), which costs less than the start (2, 2).
    ODSFlowImpl::HexSearch(fx.gx0, fx.gy0, fx.gx1, fx.gy1, fx.P, c.pixel.x, c.pixel.y, r, F);
    EXPECT_EQ(F(c.pixel.y, c.pixel.x), c.expected);
  }
}

}  // namespace
}  // namespace flow
}  // namespace lumo
