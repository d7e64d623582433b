// The player's version-2 channel compensation: the fixed weights, the skip rule, the type check
// and the brightening carried between calls.
#include "underwater_v1/underwater_correction_simd_v2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "uw1_test_util.h"

namespace lumo {
namespace {

using uw1_test::CapturedLog;
using uw1_test::Cast;
using uw1_test::Contains;
using uw1_test::UnderwaterBgra;

// Fills in the two processing calls with stubs so that the compensation stage can be created and
// called by itself.
class SimdV2Probe : public UnderwaterCorrectionSimdV2 {
 public:
  aError ProcessImage(const cv::Mat&, cv::Mat&) override { return aError(); }
  aError ProcessVideoFrame(const cv::Mat&, cv::Mat&) override { return aError(); }
};

// Differences up to 20 count for nothing, then the gain climbs 1.5 per level until it meets the
// straight line at 60: 20 gives 0, 40 gives 30, 60 gives 60. There is no jump where the branches
// join.
float Gain(float d) { return d > 60.0f ? d : std::max(0.0f, (d - 20.0f) * 1.5f); }

// One block pixel of a uniform bright frame (no brightening), from the weights written out.
cv::Vec4b ExpectedBlockPixel(const cv::Vec4b& v) {
  const float mb = v[0], mg = v[1], mr = v[2];
  const bool blue_stronger = mg - mb < 0.0f;
  // s is the stronger of blue and green and t the one raised from it. Equal means count as green
  // stronger.
  const int s = blue_stronger ? 0 : 1, t = blue_stronger ? 1 : 0;
  const float k_st = blue_stronger ? (mb - mg) * (-0.3f / (255.0f - mg) / mb)
                                   : (mg - mb) * (0.6f / (255.0f - mb) / mg);
  // For (150, 200, 100) the gains are 100 from green and 45 from blue. The divisors cancel on a
  // uniform frame, so red becomes 100 + 1.3 * 100 - 0.4 * 45 = 212.
  const float k_rg = 1.3f / (255.0f - mr) / mg * Gain(mg - mr);
  const float k_rb = -0.4f / (255.0f - mr) / mb * Gain(mb - mr);
  const float r = mr + (255.0f - mr) * (mg * k_rg + mb * k_rb);
  const int red = static_cast<int>(std::min(std::max(r, 0.0f), 255.0f) + 0.49999997f);
  // The floor at zero is applied before truncation. For (150, 200, 100) the increment is 0.6 * 50
  // = 30 and blue becomes 180; for (210, 170, 90) it would be -0.3 * 40 = -12, so green stays at
  // 170.
  const float inc = std::max(0.0f, static_cast<float>((255 - v[t]) * v[s]) * k_st + 0.49999997f);
  cv::Vec4b out = v;
  out[t] = static_cast<uchar>(std::min(255, v[t] + static_cast<int>(inc)));
  out[2] = static_cast<uchar>(red);
  return out;
}

TEST(UnderwaterSimdV2, FixedWeightsOnUniformFrames) {
  // Green stronger: blue raised from green; blue stronger: the negative weight adds nothing.
  for (const cv::Vec4b& v : {cv::Vec4b(150, 200, 100, 77), cv::Vec4b(210, 170, 90, 255)}) {
    // A new probe per colour, because the brightening exponent would otherwise carry from one case
    // to the next.
    SimdV2Probe uw;
    const cv::Mat in(2, 64, CV_8UC4, cv::Scalar(v[0], v[1], v[2], v[3]));
    cv::Mat out;
    uw.ChannelCompensate(in, out);
    ASSERT_FALSE(uw.compensation_skipped());
    ASSERT_EQ(out.type(), CV_8UC4);
    const cv::Vec4b expect = ExpectedBlockPixel(v);
    for (int p = 0; p < 128; ++p)
      ASSERT_EQ(out.at<cv::Vec4b>(p / 64, p % 64), expect) << "pixel " << p << " of " << cv::Mat(v).t();
    // The exponent is recorded even though these bright pixels come out unbrightened.
    EXPECT_GT(uw.brighten_gamma(), 0.0f);
  }
}

TEST(UnderwaterSimdV2, CorrectsTheCastAndCarriesTheBrightening) {
  SimdV2Probe uw;
  const cv::Mat frame = UnderwaterBgra(97, 33, 11);  // 3201 pixels: a remainder of one
  cv::Mat out;
  uw.ChannelCompensate(frame, out);
  ASSERT_FALSE(uw.compensation_skipped());
  EXPECT_LT(std::abs(Cast(out)), std::abs(Cast(frame)));
  std::vector<cv::Mat> a, b;
  cv::split(out, a);
  cv::split(frame, b);
  EXPECT_EQ(cv::norm(a[3], b[3], cv::NORM_INF), 0) << "alpha carried";
  const float first = uw.brighten_gamma();
  ASSERT_GT(first, 0.0f);
  // A darker second frame moves the carried exponent by 2 % only.
  cv::Mat darker = frame * 0.6;
  cv::Mat again;
  uw.ChannelCompensate(darker, again);
  // The exponent has to move, yet stay within 5 % of its first value, which leaves room around the
  // 2 % step.
  EXPECT_NE(uw.brighten_gamma(), first);
  EXPECT_LT(std::abs(uw.brighten_gamma() - first), 0.05f * first);
  // A view is walked as its own pixels.
  const cv::Mat view = frame(cv::Rect(3, 2, 64, 20));
  cv::Mat from_view, from_copy;
  // Two fresh probes, so neither result depends on brightening carried from the frames above.
  SimdV2Probe a1, a2;
  a1.ChannelCompensate(view, from_view);
  a2.ChannelCompensate(view.clone(), from_copy);
  EXPECT_EQ(cv::norm(from_view, from_copy, cv::NORM_INF), 0);
}

TEST(UnderwaterSimdV2, SkipsDarkFramesAndRefusesOtherTypes) {
  SimdV2Probe uw;
  const cv::Mat no_blue(64, 64, CV_8UC4, cv::Scalar(0, 120, 40, 9));
  cv::Mat out;
  uw.ChannelCompensate(no_blue, out);
  EXPECT_TRUE(uw.compensation_skipped());
  // The comparison includes alpha, so the 9 must come through as well.
  EXPECT_EQ(cv::norm(out, no_blue, cv::NORM_INF), 0);

  const cv::Mat bgr(64, 64, CV_8UC3, cv::Scalar(100, 100, 20));
  // Its size, type and value all differ from a real result, so any write by the refused calls
  // would show.
  cv::Mat kept(4, 4, CV_8UC1, cv::Scalar(9));
  std::string log = CapturedLog([&] { uw.ChannelCompensate(bgr, kept); });
  EXPECT_TRUE(Contains(log, "lumo: ChannelCompensate: CV_8UC4 != in_img.type()")) << log;
  // The inner method checks the type for itself when called directly. The last three arguments
  // match the blue, green and red of the fill.
  log = CapturedLog([&] { uw.ChannelCompensateBgraSimd(bgr, kept, 100, 100, 20); });
  EXPECT_TRUE(Contains(log, "lumo: ChannelCompensateBgraSimd: CV_8UC4 != src.type()")) << log;
  EXPECT_EQ(kept.size(), cv::Size(4, 4));
  EXPECT_EQ(kept.at<uchar>(0, 0), 9);
  // The flag still holds the answer for no_blue, so after a refused call it says nothing about the
  // refused frame.
  EXPECT_TRUE(uw.compensation_skipped()) << "a refused frame leaves the flag";
}

}  // namespace
}  // namespace lumo
