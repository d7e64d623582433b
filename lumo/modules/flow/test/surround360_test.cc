/*
 * Checks a dense optical-flow matcher both end to end and one step at a time. The end-to-end tests
 * build image pairs with a known shift, run calc, and compare the resulting two-channel float flow
 * with that shift, with a prior flow, or with plain bounds when no right answer exists. The other
 * tests call the seed search, the two cost functions, the error gradient and the pyramid builder
 * directly, on inputs small enough to work out the result by hand. The flow argument of calc is
 * both input and output: it is read as a prior only when a mask is given, so several tests fill it
 * before the call.
 */
#include "flow/surround360.h"

#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "textured_pair.h"

namespace lumo {
namespace flow {
namespace {

using testing::InteriorMedian;
using testing::MakeShiftedPair;
using testing::MakeTexture;

// Scales 0..255 to 0..1 in float. The seed search is called directly on images in this form, while
// calc is handed the textures as generated.
cv::Mat ToUnit(const cv::Mat& img) {
  cv::Mat out;
  img.convertTo(out, CV_32F, 1.0 / 255.0);
  return out;
}

// Scans every pixel, borders included, and counts offenders so that a bad field gives one failure
// instead of thousands. The ASSERT leaves only this helper, so the calling test carries on after a
// wrong type.
void ExpectFiniteAndBounded(const cv::Mat& flow, float bound) {
  ASSERT_EQ(flow.type(), CV_32FC2);
  int bad = 0;
  for (int y = 0; y < flow.rows; ++y)
    for (int x = 0; x < flow.cols; ++x) {
      const cv::Vec2f f = flow.at<cv::Vec2f>(y, x);
      // The finiteness test is needed next to the bound, because a NaN compares false with any
      // bound and would otherwise pass.
      if (!std::isfinite(f[0]) || !std::isfinite(f[1]) || std::fabs(f[0]) > bound ||
          std::fabs(f[1]) > bound)
        ++bad;
    }
  EXPECT_EQ(bad, 0);
}

TEST(Surround360, IdenticalImagesGiveNearlyZeroFlow) {
  const cv::Mat img = MakeTexture(cv::Size(120, 90), 1);
  const Surround360 pm(DIRECTION_ALL);
  cv::Mat flow;
  pm.calc(img, img, flow, cv::Mat());
  ASSERT_EQ(flow.type(), CV_32FC2);
  ASSERT_EQ(flow.size(), img.size());
  // The one-sided gradient step nudges vectors off the minimum; the nudges stay small.
  double max_abs = 0.0;
  // Viewing the flow as one channel lets a single maximum cover both components at every pixel,
  // borders included.
  cv::minMaxLoc(cv::abs(flow.reshape(1)), nullptr, &max_abs);
  EXPECT_LT(max_abs, 0.5);
  EXPECT_NEAR(InteriorMedian(flow, 0, 4), 0.0, 0.05);
  EXPECT_NEAR(InteriorMedian(flow, 1, 4), 0.0, 0.05);
}

// Accuracy is judged away from the borders, where content shifted out of view cannot disturb the
// match; the border pixels only have to stay finite and within 40.
TEST(Surround360, RecoversAKnownShift) {
  struct Case {
    cv::Point2f shift;
    cv::Size size;
    bool subpixel;
  };
  const Case cases[] = {
      {{4, 0}, {160, 120}, false},       {{-6, 2}, {160, 120}, false},
      {{2, -4}, {120, 100}, false},      {{12, 6}, {120, 90}, false},
      {{1.5f, 0}, {128, 88}, true},
      {{-0.5f, 0.5f}, {128, 88}, true}, {{2.25f, -1.25f}, {128, 88}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "shift " << c.shift << " size " << c.size);
    cv::Mat first, second;
    // The whole-pixel generator takes an integer point, so a shift such as 1.5 needs the other
    // one. For the remaining rows cvRound changes nothing, since their shifts are already whole.
    if (c.subpixel)
      testing::MakeSubpixelPair(c.size, c.shift, 5, &first, &second);
    else
      MakeShiftedPair(c.size, cv::Point(cvRound(c.shift.x), cvRound(c.shift.y)), 9, &first,
                      &second, 3.0);
    cv::Mat flow;
    Surround360(DIRECTION_ALL).calc(first, second, flow, cv::Mat());
    ASSERT_EQ(flow.size(), first.size());
    EXPECT_LT(testing::InteriorEndpointError(flow, c.shift, 16), 0.15);
    ExpectFiniteAndBounded(flow, 40.0f);
  }
}

// No true flow exists between two different seeds, so only the type, the size and a bound can be
// checked.
TEST(Surround360, UnrelatedImagesGiveBoundedFlow) {
  const cv::Mat a = MakeTexture(cv::Size(100, 80), 21, 1.0);
  const cv::Mat b = MakeTexture(cv::Size(100, 80), 22, 1.0);
  cv::Mat flow;
  Surround360(DIRECTION_ALL).calc(a, b, flow, cv::Mat());
  ASSERT_EQ(flow.size(), a.size());
  ExpectFiniteAndBounded(flow, 100.0f);
}

TEST(Surround360, OutputHasTheInputSizeForSmallAndOddInputs) {
  // A side of 2 is the smallest tried here; a 1 x 1 image is rejected, as the bad input test
  // shows.
  const cv::Size sizes[] = {{2, 2}, {3, 5}, {55, 55}, {56, 56}, {81, 41}};
  for (const cv::Size& size : sizes) {
    SCOPED_TRACE(::testing::Message() << size);
    const cv::Mat a = MakeTexture(size, 31, 1.0);
    const cv::Mat b = MakeTexture(size, 32, 1.0);
    cv::Mat flow;
    Surround360(DIRECTION_ALL).calc(a, b, flow, cv::Mat());
    EXPECT_EQ(flow.size(), size);
    ExpectFiniteAndBounded(flow, 100.0f);
  }
}

TEST(Surround360, WithoutAMaskTheIncomingFlowIsIgnored) {
  cv::Mat first, second;
  MakeShiftedPair(cv::Size(80, 60), cv::Point(3, 0), 41, &first, &second, 3.0);
  const Surround360 pm(DIRECTION_ALL);
  cv::Mat from_empty;
  pm.calc(first, second, from_empty, cv::Mat());
  // This field has the right size and type, so calc could use it if it looked. An exact difference
  // of zero shows that it does not.
  cv::Mat from_garbage(first.size(), CV_32FC2, cv::Scalar(-20.0f, 13.0f));
  pm.calc(first, second, from_garbage, cv::Mat());
  EXPECT_EQ(cv::norm(from_empty, from_garbage, cv::NORM_INF), 0.0);
}

TEST(Surround360, ZeroMaskFollowsThePriorFlow) {
  const cv::Mat img = MakeTexture(cv::Size(80, 60), 51, 3.0);
  const cv::Mat zero = cv::Mat::zeros(img.size(), CV_8U);
  cv::Mat flow(img.size(), CV_32FC2, cv::Scalar(2.0f, 0.0f));
  // The two images are identical, so the picture itself argues for zero flow; a result near 2 can
  // only come from the prior.
  Surround360(DIRECTION_ALL).calc(img, img, flow, zero);
  // The last step alone gives 0.9 x prior + 0.1 x the computed flow, which lies between the
  // true flow 0 and the prior.
  EXPECT_GE(InteriorMedian(flow, 0, 4), 1.75f);
  // With a prior of 2 the blend runs from 0.9 x 2 + 0.1 x 0 = 1.8 up to 2.0, and both bounds leave
  // 0.05 of slack.
  EXPECT_LE(InteriorMedian(flow, 0, 4), 2.05f);
  EXPECT_NEAR(InteriorMedian(flow, 1, 4), 0.0, 0.1);
}

TEST(Surround360, FullMaskComputesFreelyWithThePriorAsCandidate) {
  const Surround360 pm(DIRECTION_ALL);
  // A shift of 20 lies beyond what the coarsest search reaches; a correct prior is taken up.
  cv::Mat far_first, far_second;
  MakeShiftedPair(cv::Size(120, 90), cv::Point(20, 0), 9, &far_first, &far_second, 1.5);
  const cv::Mat full(far_first.size(), CV_8U, cv::Scalar(255));
  // Holds the true flow going in and the result coming out, so calc must recognise the prior as
  // the better match and keep it.
  cv::Mat good(far_first.size(), CV_32FC2, cv::Scalar(20.0f, 0.0f));
  pm.calc(far_first, far_second, good, full);
  EXPECT_LT(testing::InteriorEndpointError(good, cv::Point2f(20, 0), 16), 0.5);

  // A wrong prior is not forced on the result.
  cv::Mat first, second;
  MakeShiftedPair(cv::Size(120, 90), cv::Point(4, 0), 53, &first, &second, 3.0);
  cv::Mat wrong(first.size(), CV_32FC2, cv::Scalar(-9.0f, 7.0f));
  pm.calc(first, second, wrong, full);
  EXPECT_LT(testing::InteriorEndpointError(wrong, cv::Point2f(4, 0), 12), 0.15);
}

TEST(Surround360, SeedSearchFollowsTheDirectionHint) {
  struct Case {
    const char* name;
    int hint;
    cv::Point shift;
    cv::Vec2f expected;
  };
  // Where the shift lies outside what the hint covers, the expected flow is the zero it started
  // from, not the nearest reachable offset.
  const Case cases[] = {
      {"right", DIRECTION_RIGHT, {3, 0}, {3, 0}},
      {"down", DIRECTION_DOWN, {0, 3}, {0, 3}},
      {"left", DIRECTION_LEFT, {-3, 1}, {-3, 1}},
      {"up", DIRECTION_UP, {1, -4}, {1, -4}},
      {"all", DIRECTION_ALL, {-5, 4}, {-5, 4}},
      {"none", DIRECTION_NONE, {3, 0}, {0, 0}},
      {"out of range acts as none", 9, {3, 0}, {0, 0}},
      {"right cannot look left", DIRECTION_RIGHT, {-3, 0}, {0, 0}},
  };
  // Built with no direction on purpose: the search must obey the hint passed to the call, not the
  // one given to the constructor.
  const Surround360 pm(DIRECTION_NONE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat first, second;
    MakeShiftedPair(cv::Size(40, 40), c.shift, 61, &first, &second, 1.5);
    const cv::Mat I0 = ToUnit(first);
    const cv::Mat I1 = ToUnit(second);
    cv::Mat flow = cv::Mat::zeros(I0.size(), CV_32FC2);
    pm.adjustInitialFlow(I0, I1, flow, static_cast<DirectionHint>(c.hint));
    // Well inside the image every candidate patch is whole.
    EXPECT_EQ(flow.at<cv::Vec2f>(20, 20), c.expected);
    // Indices are row then column, so this is x = 22, y = 15. Exact equality works because the
    // seeds found here are whole pixels.
    EXPECT_EQ(flow.at<cv::Vec2f>(15, 22), c.expected);
  }
}

// The reach is lopsided: the table in the previous test finds -5 in x with the same hint, while +5
// must not be found even though it is the true match.
TEST(Surround360, SeedSearchOfAllStopsAtPlusFour) {
  cv::Mat first, second;
  MakeShiftedPair(cv::Size(40, 40), cv::Point(5, 0), 62, &first, &second, 1.5);
  cv::Mat flow = cv::Mat::zeros(first.size(), CV_32FC2);
  Surround360(DIRECTION_ALL).adjustInitialFlow(ToUnit(first), ToUnit(second), flow,
                                               DIRECTION_ALL);
  // The field starts at zero, so a 5 could only have been written by the search. Every pixel is
  // checked, not just the middle.
  int found = 0;
  for (int y = 0; y < flow.rows; ++y)
    for (int x = 0; x < flow.cols; ++x)
      if (flow.at<cv::Vec2f>(y, x)[0] == 5.0f) ++found;
  EXPECT_EQ(found, 0);
}

TEST(Surround360, SeedSearchMatchesBrightness) {
  // The second image is the first at 60 % brightness: the search still finds the shift.
  cv::Mat first, second;
  MakeShiftedPair(cv::Size(40, 40), cv::Point(2, 2), 63, &first, &second, 1.5);
  const cv::Mat I0 = ToUnit(first);
  // Scaling after the conversion to float avoids 8-bit rounding. Without compensation for
  // brightness, even the correct patch would differ by 40 % of its value.
  const cv::Mat I1 = ToUnit(second) * 0.6;
  cv::Mat flow = cv::Mat::zeros(I0.size(), CV_32FC2);
  Surround360(DIRECTION_ALL).adjustInitialFlow(I0, I1, flow, DIRECTION_ALL);
  EXPECT_EQ(flow.at<cv::Vec2f>(20, 20), cv::Vec2f(2, 2));
}

// The cost is the mean absolute difference over a 5 x 5 patch, multiplied by 1 + distance / 5,
// where distance runs between the two patch centres.
TEST(Surround360, PatchErrorAveragesAndPenalisesDistance) {
  const Surround360 pm(DIRECTION_NONE);
  const cv::Mat a(20, 20, CV_32F, cv::Scalar(0.5));
  const cv::Mat b(20, 20, CV_32F, cv::Scalar(0.7));
  cv::Mat c = a.clone();
  c.at<float>(0, 0) = 0.5f + 0.9f;  // differs from a in one pixel
  struct Case {
    const char* name;
    const cv::Mat* I1;
    int x0, y0, x1, y1;
    float expected;
  };
  // From (10, 10) to (13, 14) is a distance of 5, so 0.2 x (1 + 5 / 5) = 0.4. At the corner only
  // columns and rows 0..2 of I0 exist, and the mean divides by those 9, not by 25. In the last row
  // I1 coordinates -3..1 clamp to 0, 0, 0, 0, 1, so 4 x 4 = 16 of the 25 reads hit the one changed
  // pixel.
  const Case cases[] = {
      {"same patch", &a, 10, 10, 10, 10, 0.0f},
      {"constant step", &b, 10, 10, 10, 10, 0.2f},
      {"distance 5 doubles the cost", &b, 10, 10, 13, 14, 0.4f},
      {"corner: 9 pixels of I0 counted", &c, 0, 0, 0, 0, 0.9f / 9.0f},
      {"I1 position clamped into I1", &c, 2, 2, -1, -1,
       // All 25 taken from I1's clamped corner region: (-3..1) clamps to 0..1.
       (0.9f * 16.0f / 25.0f) * (1.0f + std::sqrt(18.0f) / 5.0f)},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    EXPECT_NEAR(pm.computePatchError(a, cs.x0, cs.y0, *cs.I1, cs.x1, cs.y1), cs.expected, 1e-5);
  }
}

// The weights are 0.001 for the distance to the blurred flow, 0.05 for horizontal and 0.5 for
// vertical motion. Both motion terms are divided by the image width, 40 here, even the vertical
// one.
TEST(Surround360, FlowErrorWeighsVerticalTenTimesHorizontal) {
  const Surround360 pm(DIRECTION_NONE);
  const cv::Mat flat(30, 40, CV_32F, cv::Scalar(0.5));
  const cv::Mat zero = cv::Mat::zeros(30, 40, CV_32F);
  // Equal flat images and zero planes cancel the image terms, leaving only the penalties on the
  // flow. For a candidate of (2, 0) that is 0.002 + 0.0025 = 0.0045, and for (0, 2) it is 0.002 +
  // 0.025 = 0.027.
  auto cost = [&](cv::Point2f blurred, cv::Point2f candidate) {
    return pm.computeFlowError(flat, flat, zero, zero, zero, zero, 10, 10, blurred, candidate);
  };
  EXPECT_FLOAT_EQ(cost({0, 0}, {0, 0}), 0.0f);
  EXPECT_FLOAT_EQ(cost({0, 0}, {2, 0}), 0.001f * 2.0f + 0.05f * 2.0f / 40.0f);
  EXPECT_FLOAT_EQ(cost({0, 0}, {0, 2}), 0.001f * 2.0f + 0.5f * 2.0f / 40.0f);
  // Only the blurred flow is non-zero, so its distance of 5 counts but the motion penalties, which
  // look at the candidate, stay at zero.
  EXPECT_FLOAT_EQ(cost({3, 4}, {0, 0}), 0.001f * 5.0f);

  // Intensity enters with weight 0.005 under the root; the sample point is clamped.
  cv::Mat ramp(30, 40, CV_32F);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ramp.at<float>(y, x) = 0.01f * x;
  const float far_right =
      pm.computeFlowError(flat, ramp, zero, zero, zero, zero, 10, 10, {0, 0}, {100, 0});
  // The sample at x = 10 + 100 clamps to the last column, 39, where the ramp holds 0.39.
  const float dI = 0.5f - 0.39f;
  EXPECT_NEAR(far_right, std::sqrt(0.005f * dI * dI) + 0.001f * 100 + 0.05f * 100 / 40.0f, 1e-5);
  // A NaN candidate samples inside the image and costs NaN, which never wins a comparison.
  EXPECT_TRUE(std::isnan(pm.computeFlowError(flat, ramp, zero, zero, zero, zero, 10, 10, {0, 0},
                                             {std::nanf(""), 0})));
}

// Each component is (cost at flow + 0.001 - cost at flow) / 0.001. The caller supplies the
// unshifted cost, so it must belong to the same pixel and flow vector.
TEST(Surround360, ErrorGradientIsAForwardDifference) {
  const Surround360 pm(DIRECTION_NONE);
  cv::Mat ramp(30, 40, CV_32F);
  // Using the ramp as both images with flow (1, 0.5) samples a value brighter by 0.01 x 1 + 0.02 x
  // 0.5 = 0.02, so the intensity error is already positive and grows to the right.
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ramp.at<float>(y, x) = 0.01f * x + 0.02f * y;
  const cv::Mat zero = cv::Mat::zeros(30, 40, CV_32F);
  const cv::Mat flow(30, 40, CV_32FC2, cv::Scalar(1.0f, 0.5f));
  const cv::Mat blurred(30, 40, CV_32FC2, cv::Scalar(1.0f, 0.5f));
  const float e = pm.computeFlowError(ramp, ramp, zero, zero, zero, zero, 10, 10, {1.0f, 0.5f},
                                      {1.0f, 0.5f});
  const cv::Point2f g = pm.errorGradient(ramp, ramp, zero, zero, zero, zero, 10, 10, flow,
                                         blurred, e);
  // Dividing by 0.001 magnifies rounding a thousandfold, so the expected values come from the same
  // cost function instead of a formula.
  const float ex = pm.computeFlowError(ramp, ramp, zero, zero, zero, zero, 10, 10, {1.0f, 0.5f},
                                       {1.001f, 0.5f});
  const float ey = pm.computeFlowError(ramp, ramp, zero, zero, zero, zero, 10, 10, {1.0f, 0.5f},
                                       {1.0f, 0.501f});
  EXPECT_FLOAT_EQ(g.x, (ex - e) / 0.001f);
  EXPECT_FLOAT_EQ(g.y, (ey - e) / 0.001f);
  EXPECT_GT(g.x, 0.0f);  // moving further right raises the intensity error
}

// The shorter side decides. The expected sizes fit a factor of 0.9 rounded at each level: 27 would
// become 24 and is not reduced, while 28 becomes 25 and is kept. An image that starts below 25
// still gets its one full-size level.
TEST(Surround360, PyramidStopsBeforeASideBelowTwentyFive) {
  const Surround360 pm(DIRECTION_NONE);
  struct Case {
    cv::Size size;
    size_t levels;
    cv::Size coarsest;
  };
  const Case cases[] = {
      {{27, 27}, 1, {27, 27}},  {{28, 28}, 2, {25, 25}}, {{10, 4}, 1, {10, 4}},
      {{100, 27}, 1, {100, 27}}, {{80, 60}, 9, {35, 26}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size);
    const std::vector<cv::Mat> pyr = pm.buildPyramid(cv::Mat::zeros(c.size, CV_32F));
    // Must stop the test on a mismatch, because back and front on an empty vector are undefined.
    ASSERT_EQ(pyr.size(), c.levels);
    EXPECT_EQ(pyr.back().size(), c.coarsest);
    EXPECT_EQ(pyr.front().size(), c.size);
  }
}

// All checks in calc have to come before its first write to flow, so that a caller who catches the
// exception still holds the old field.
TEST(Surround360, BadInputRaisesAndLeavesTheFlowUntouched) {
  const cv::Mat grey = MakeTexture(cv::Size(40, 30), 71);
  cv::Mat colour;
  cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
  const cv::Mat other_size = MakeTexture(cv::Size(41, 30), 72);
  const cv::Mat tiny = MakeTexture(cv::Size(1, 1), 73);
  const cv::Mat mask(grey.size(), CV_8U, cv::Scalar(255));
  const cv::Mat small_mask(10, 10, CV_8U, cv::Scalar(255));
  const cv::Mat prior(grey.size(), CV_32FC2, cv::Scalar(1.0f, 1.0f));
  const cv::Mat small_prior(10, 10, CV_32FC2, cv::Scalar(1.0f, 1.0f));
  const cv::Mat one_channel_prior(grey.size(), CV_32FC1, cv::Scalar(1.0f));
  struct Case {
    const char* name;
    const cv::Mat* I0;
    const cv::Mat* I1;
    const cv::Mat* flow;
    const cv::Mat* mask;
  };
  const cv::Mat none;
  // The mask rows pair valid images with one unsuitable mask or prior, so that argument alone must
  // cause the exception. In the rows without a mask the prior plays no part.
  const Case cases[] = {
      {"empty first", &none, &grey, &prior, &none},
      {"empty second", &grey, &none, &prior, &none},
      {"colour", &colour, &colour, &prior, &none},
      {"sizes differ", &grey, &other_size, &prior, &none},
      {"one pixel", &tiny, &tiny, &prior, &none},
      {"mask of another size", &grey, &grey, &prior, &small_mask},
      {"mask without prior flow", &grey, &grey, &none, &mask},
      {"prior flow of another size", &grey, &grey, &small_prior, &mask},
      {"prior flow of one channel", &grey, &grey, &one_channel_prior, &mask},
  };
  const Surround360 pm(DIRECTION_ALL);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat flow = c.flow->clone();
    // Comparing the pointer catches a reallocation even when the contents happen to match; for an
    // empty flow it checks that nothing was allocated.
    const uchar* data = flow.data;
    EXPECT_THROW(pm.calc(*c.I0, *c.I1, flow, *c.mask), cv::Exception);
    EXPECT_EQ(flow.data, data);
    if (!flow.empty()) {
      EXPECT_EQ(cv::norm(flow, *c.flow, cv::NORM_INF), 0.0);
    }
  }
}

// calc may keep no working state in the shared object. The two threads run opposite directions, so
// mixed-up intermediate data would change the results.
TEST(Surround360, ConcurrentCallsOnOneObjectAgreeWithASerialCall) {
  cv::Mat first, second;
  MakeShiftedPair(cv::Size(80, 60), cv::Point(3, 1), 81, &first, &second, 3.0);
  const Surround360 pm(DIRECTION_ALL);
  cv::Mat serial_forward, serial_backward;
  pm.calc(first, second, serial_forward, cv::Mat());
  pm.calc(second, first, serial_backward, cv::Mat());
  cv::Mat forward, backward;
  std::thread t1([&] { pm.calc(first, second, forward, cv::Mat()); });
  std::thread t2([&] { pm.calc(second, first, backward, cv::Mat()); });
  // Both joins must precede the comparisons, since the threads write forward and backward through
  // references, and destroying an unjoined thread ends the program.
  t1.join();
  t2.join();
  // Demanding a difference of exactly zero also requires calc to be repeatable from run to run.
  EXPECT_EQ(cv::norm(forward, serial_forward, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(backward, serial_backward, cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace flow
}  // namespace lumo
