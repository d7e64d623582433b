// The four-channel routines: the 32-pixel block rules and the remainder rules, each against a
// scalar reference of its own, at P mod 32 = 0, 1 and 4; the remainder against the CPU back
// end's stages; the transmission's two forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "underwater_test_util.h"

namespace lumo {
namespace {

using uw_test::CapturedLog;
using uw_test::Contains;
using uw_test::CpuProbe;
using uw_test::SimdProbe;
using uw_test::UnderwaterBgra;

// Channel s is the stronger of blue and green and lifts the weaker one, t, with strength kst. Red
// is lifted from green by krg and from blue by krb.
struct RefWeights {
  int s, t;
  float kst, krg, krb;
};

// Recomputes the weights independently from channel means. The blue index bi is 0 for BGRA and 2
// for RGBA, and bi ^ 2 gives red.
RefWeights Derive(const cv::Mat& in, const underwater::CorrectionCoefficients& k, int bi) {
  double sums[3] = {0, 0, 0};
  int count = 0;
  // The means use every fourth pixel in both directions, so a 97x33 image gives 25 x 9 = 225
  // samples.
  for (int y = 0; y < in.rows; y += 4)
    for (int x = 0; x < in.cols; x += 4, ++count)
      for (int c = 0; c < 3; ++c) sums[c] += in.at<cv::Vec4b>(y, x)[c];
  const float mb = static_cast<float>(sums[bi] / count), mg = static_cast<float>(sums[1] / count),
              mr = static_cast<float>(sums[bi ^ 2] / count);
  // Gaps of up to 20 levels add nothing, a gap of 40 counts as 30, and from 60 on the gap counts
  // in full. Both branches meet at 60, so there is no jump.
  auto gain = [](float d) { return d > 60 ? d : std::max(0.0f, (d - 20) * 1.5f); };
  RefWeights w;
  const bool blue = mg < mb;
  w.s = blue ? bi : 1;
  w.t = blue ? 1 : bi;
  // Dividing by the headroom and the source mean makes a pixel at the means move by the
  // coefficient times the gap. With means of blue 150 and green 120, green rises by 30 times the
  // coefficient. Equal means take the second branch and give zero.
  w.kst = blue ? (mb - mg) * (k.green_from_blue / (255 - mg) / mb)
               : (mg - mb) * (k.blue_from_green / (255 - mb) / mg);
  w.krg = k.red_from_green / (255 - mr) / mg * gain(mg - mr);
  w.krb = k.red_from_blue / (255 - mr) / mb * gain(mb - mr);
  return w;
}

// Both rule sets, pixel by pixel: compensation, luma, then brightening with the gamma the
// probe arrived at (its exponent is checked separately against the grey mean).
cv::Mat Reference(const cv::Mat& in, const RefWeights& w, int bi, float e, cv::Mat* grey_out) {
  // Pixels are addressed as one packed run of four bytes each, so the input must be continuous.
  const int ri = bi ^ 2;
  // The block rule covers the largest multiple of 32: of 97x33 = 3201 pixels, 3200 follow it and
  // one follows the remainder rule.
  const int pixels = in.rows * in.cols, block_end = pixels / 32 * 32;
  cv::Mat out = in.clone(), grey(in.rows, in.cols, CV_8UC1);
  // The largest float below 0.5. Adding exactly 0.5 to 0.49999997 would round up to 1.0 in float
  // and truncate to the wrong integer.
  const float half = std::nextafter(0.5f, 0.0f);
  for (int p = 0; p < pixels; ++p) {
    const uint8_t* v = in.ptr<uint8_t>() + 4 * p;
    uint8_t* o = out.ptr<uint8_t>() + 4 * p;
    const float vr = v[ri], vt = v[w.t], vs = v[w.s];
    int r, t, g;
    if (p < block_end) {
      // Red is clamped before it is rounded by truncation, while the remainder rule rounds to
      // nearest even and then clamps.
      const float red = vr + (255 - vr) * (v[1] * w.krg + v[bi] * w.krb);
      r = static_cast<int>(std::trunc(std::min(std::max(red, 0.0f), 255.0f) + half));
      // The block rounds the increment and then adds it to the byte; the remainder rounds the
      // finished sum. An increment of exactly 2.5 on 120 gives 123 here but 122 there, because
      // 122.5 goes to the even neighbour.
      const float inc = static_cast<float>((255 - v[w.t]) * v[w.s]) * w.kst + half;
      t = std::min(255, v[w.t] + static_cast<int>(std::trunc(std::max(0.0f, inc))));
    } else {
      r = std::clamp(static_cast<int>(std::nearbyint(vr + (255 - vr) * (v[bi] * w.krb + v[1] * w.krg))), 0, 255);
      t = std::clamp(static_cast<int>(std::nearbyint((255 - vt) * w.kst * vs + vt)), 0, 255);
    }
    // Written before the luma is taken, because the luma must see the compensated colours. The
    // source channel and alpha keep their cloned bytes.
    o[w.t] = static_cast<uint8_t>(t);
    o[ri] = static_cast<uint8_t>(r);
    if (p < block_end) {
      // The weights add up to 32768, or 16384 in the remainder form, so white stays at 255 after
      // the shift. The added half makes the shift round.
      g = (3735 * o[bi] + 19235 * o[1] + 9798 * o[ri] + 16384) >> 15;
    } else {
      g = (1868 * o[bi] + 9617 * o[1] + 4899 * o[ri] + 8192) >> 14;
    }
    grey.ptr<uint8_t>()[p] = static_cast<uint8_t>(g);
  }
  if (grey_out) *grey_out = grey.clone();
  // A gamma of 1 or more means no brightening. The caller uses this to obtain the luma before it
  // knows the gamma.
  if (e >= 0) return out;
  for (int p = 0; p < pixels; ++p) {
    uint8_t* o = out.ptr<uint8_t>() + 4 * p;
    const int j = grey.ptr<uint8_t>()[p];
    // Computes how many levels to add for luma j. With e = -0.5, j = 64 gives about 63.75, so 64
    // is added; j = 10 hits the cap of 2 and gets 20. The cap also turns the infinite power at j =
    // 0 into a finite factor, so the product is 0 and not NaN.
    const float T = static_cast<float>(j) *
                    std::min(std::pow(static_cast<float>(j / 255.0), e) - 1.0f, 2.0f);
    const int add = p < block_end ? std::min(255, static_cast<int>(std::trunc(std::max(0.0f, T + half))))
                                  : std::clamp(static_cast<int>(std::nearbyint(T)), 0, 255);
    // The three colours get the same addition, so their differences survive unless one saturates
    // at 255.
    for (int c : {bi, 1, ri}) o[c] = static_cast<uint8_t>(std::min(255, o[c] + add));
  }
  return out;
}

// Compares the combined compensation and brightening with the reference for both channel orders.
// The sizes give 4096, 3201 and 6500 pixels, which leave 0, 1 and 4 after whole blocks.
TEST(UnderwaterSimdTest, BlocksAndRemainderFollowTheirOwnRules) {
  struct Case {
    int w, h, rest;
  } cases[] = {{64, 64, 0}, {97, 33, 1}, {100, 65, 4}};
  for (const Case& c : cases) {
    for (int bi : {0, 2}) {
      ASSERT_EQ(c.w * c.h % 32, c.rest);
      SimdProbe uw(c.w, c.h);
      cv::Mat in = UnderwaterBgra(c.w, c.h, 30 + c.w);
      if (bi == 2) cv::cvtColor(in, in, cv::COLOR_BGRA2RGBA);
      // Alpha varies with position, so a value copied from the wrong pixel would show up.
      in.forEach<cv::Vec4b>([](cv::Vec4b& v, const int* pos) { v[3] = static_cast<uchar>(pos[1] * 7 + pos[0]); });
      const RefWeights w = Derive(in, uw.coeffs(), bi);
      cv::Mat out;
      uw.ChannelCompensateBrighten(in, out, bi);
      ASSERT_FALSE(uw.compensation_skipped());
      cv::Mat grey;
      // The first pass is run just for its luma, since an exponent of 1 returns before
      // brightening.
      Reference(in, w, bi, 1.0f, &grey);
      const double m = cv::mean(grey)[0] / 255.0;
      // The gamma moves the mean m to 1.5 times its value, capped at 0.55. For m = 0.3 the target
      // is 0.45 and gamma is about 0.663.
      const double gamma = std::log(std::min(1.5 * m, 0.55)) / std::log(m);
      EXPECT_NEAR(uw.gamma(), gamma, 1e-6);
      const float e = static_cast<float>(gamma) - 1.0f;
      ASSERT_LT(e, 0.0f);
      // Uses the probe's own gamma, because a tiny difference in the recomputed one could tip a
      // rounding and break the exact comparison.
      const cv::Mat expect = Reference(in, w, bi, uw.gamma() - 1.0f, nullptr);
      ASSERT_EQ(out.type(), CV_8UC4);
      EXPECT_EQ(cv::norm(out, expect, cv::NORM_INF), 0) << c.w << "x" << c.h << " bi " << bi;
      std::vector<cv::Mat> a, b;
      cv::split(out, a);
      cv::split(in, b);
      EXPECT_EQ(cv::norm(a[3], b[3], cv::NORM_INF), 0) << "alpha carried";
    }
  }
}

TEST(UnderwaterSimdTest, BlockAndRemainderMayDifferByOneLevel) {
  // 33 identical pixels: 32 in the block, one in the remainder.
  SimdProbe uw(33, 1);
  cv::Mat in(1, 33, CV_8UC4, cv::Scalar(150, 120, 30, 255));
  cv::Mat out;
  uw.SetParams({0.9f, 0.5f});
  // The means are passed in directly and equal the pixel's colours, so no sampling takes part.
  uw.ChannelCompensateBgraSimd(in, out, 150, 120, 30, 0);
  const cv::Vec4b block = out.at<cv::Vec4b>(0, 0), rest = out.at<cv::Vec4b>(0, 32);
  for (int c = 0; c < 4; ++c) EXPECT_LE(std::abs(block[c] - rest[c]), 1) << c;
  // Identical inputs must give identical results whatever their position inside the block.
  for (int q = 1; q < 32; ++q) EXPECT_EQ(out.at<cv::Vec4b>(0, q), block);
}

// The remaining P mod 32 pixels follow the CPU back end's own stages exactly, at widths that
// are not a multiple of the block (the block pixels may round one level apart before the
// brightening). A smoothing of 1 holds the gamma, so both sides brighten with one table.
TEST(UnderwaterSimdTest, RemainderMatchesTheCpuStages) {
  struct Case {
    int w, h;
    float gamma;  // 1: no brightening
  } cases[] = {{1921, 1, 1.0f}, {1921, 3, 1.0f}, {17, 1, 1.0f}, {17, 5, 1.0f},
               {1921, 1, 0.6f}, {1921, 3, 0.6f}, {17, 1, 0.6f}, {17, 5, 0.6f}};
  // A single row of 17 has no full block and tests the remainder alone. 1921 leaves one pixel
  // after 60 blocks, and 17x5 = 85 leaves 21 after two.
  for (const Case& c : cases) {
    const cv::Mat in = UnderwaterBgra(c.w, c.h, 11 + c.w * c.h);
    cv::Mat bgr;
    cv::cvtColor(in, bgr, cv::COLOR_BGRA2BGR);
    CpuProbe cpu(c.w, c.h);
    cpu.SetSmoothing(1.0f);
    // Both probes start from the same state, so the gamma under test is the one in the table and
    // not one estimated from the picture.
    cpu.SetVideoModeState(c.gamma, cv::Vec3f());
    cv::Mat expect;
    cpu.ChannelCompensate(bgr, expect);
    ASSERT_FALSE(cpu.compensation_skipped());
    // The CPU back end brightens in a separate step, in place, while the four-channel routine does
    // both in one call.
    cpu.AutoBrighten(expect);

    SimdProbe simd(c.w, c.h);
    simd.SetSmoothing(1.0f);
    simd.SetVideoModeState(c.gamma, cv::Vec3f());
    cv::Mat out;
    simd.ChannelCompensateBrighten(in, out, 0);
    ASSERT_FALSE(simd.compensation_skipped());
    ASSERT_EQ(out.type(), CV_8UC4);
    EXPECT_EQ(simd.gamma(), cpu.gamma());

    const int pixels = c.w * c.h, block_end = pixels / 32 * 32;
    int block_worst = 0;
    for (int p = 0; p < pixels; ++p) {
      const uint8_t* o = out.ptr<uint8_t>() + 4 * p;
      const uint8_t* e = expect.ptr<uint8_t>() + 3 * p;
      for (int ch = 0; ch < 3; ++ch) {
        if (p >= block_end) {
          ASSERT_EQ(o[ch], e[ch]) << c.w << "x" << c.h << " gamma " << c.gamma << " pixel " << p
                                  << " channel " << ch;
        } else {
          block_worst = std::max(block_worst, std::abs(o[ch] - e[ch]));
        }
      }
      ASSERT_EQ(o[3], in.ptr<uint8_t>()[4 * p + 3]);
    }
    // Without brightening a block pixel is at most one level from the CPU's.
    if (c.gamma == 1.0f) {
      // The bound is limited to gamma 1 because a one-level luma difference can select another
      // brightening step and widen the gap.
      EXPECT_LE(block_worst, 1) << c.w << "x" << c.h;
    }
  }
}

TEST(UnderwaterSimdTest, WrongTypesAreLoggedAndLeaveTheOutput) {
  SimdProbe uw(64, 64);
  const cv::Mat bgr(64, 64, CV_8UC3, cv::Scalar(100, 100, 20));
  // The small matrix filled with 9 makes a reallocation or a write visible after the refused
  // calls.
  cv::Mat out(4, 4, CV_8UC1, cv::Scalar(9));
  std::string log = CapturedLog([&] { uw.ChannelCompensateBrighten(bgr, out, 0); });
  EXPECT_TRUE(Contains(log, "lumo: ChannelCompensateBrighten: CV_8UC4 != in_img.type()"));
  log = CapturedLog([&] { uw.ChannelCompensateBgraSimd(bgr, out, 1, 1, 1, 0); });
  EXPECT_TRUE(Contains(log, "lumo: ChannelCompensateBgraSimd: CV_8UC4 != src.type()"));
  EXPECT_EQ(out.size(), cv::Size(4, 4));
  EXPECT_EQ(out.at<uchar>(0, 0), 9);
  // A skipped frame is copied.
  const cv::Mat green_less(64, 64, CV_8UC4, cv::Scalar(100, 0, 20, 7));
  // The same output matrix must now be replaced by a 64x64 four-channel copy, with the alpha of 7
  // intact.
  uw.ChannelCompensateBrighten(green_less, out, 0);
  EXPECT_TRUE(uw.compensation_skipped());
  EXPECT_EQ(cv::norm(out, green_less, cv::NORM_INF), 0);
}

// Rebuilds the map with the two arithmetic forms and requires exact equality. The input sizes
// differ from the probe's frame size, so the map must take its dimensions from the image passed
// in.
TEST(UnderwaterSimdTest, TransmissionReciprocalsInBlocksDivisionInTheRest) {
  for (const cv::Size size : {cv::Size(64, 16), cv::Size(97, 33), cv::Size(100, 65)}) {
    SimdProbe uw(256, 128);
    const cv::Mat small = UnderwaterBgra(size.width, size.height, 3);
    const cv::Vec3f A(187.0f, 163.0f, 61.0f);
    const cv::Mat t = uw.TransmissionMap(small, A);
    cv::Mat raw(small.size(), CV_32F);
    const int pixels = size.area(), block_end = pixels / 32 * 32;
    const float inv[3] = {1.0f / A[0], 1.0f / A[1], 1.0f / A[2]};
    for (int p = 0; p < pixels; ++p) {
      const uint8_t* v = small.ptr<uint8_t>() + 4 * p;
      float lo = 1e30f;
      // Multiplying by a reciprocal can differ from dividing in the last bit, so swapping the
      // forms could already fail the comparison.
      for (int c = 0; c < 3; ++c) lo = std::min(lo, p < block_end ? v[c] * inv[c] : v[c] / A[c]);
      // A pixel equal to the airlight has ratio 1 and gives 0.55, while a black one gives 1.
      raw.ptr<float>()[p] = 1.0f - 0.45f * lo;
    }
    // The window side is odd and grows with the shorter edge: 33 gives 1, which changes nothing,
    // and 65 gives 3. Dilation then takes the maximum in that window.
    const int side = 2 * (std::min(size.width, size.height) / 54) + 1;
    cv::dilate(raw, raw, cv::Mat::ones(side, side, CV_8U));
    EXPECT_EQ(cv::norm(t, raw, cv::NORM_INF), 0) << size;
  }
}

TEST(UnderwaterSimdTest, HazeEstimateAtQuarterSize) {
  SimdProbe uw(256, 128);
  const cv::Mat frame = UnderwaterBgra(256, 128, 5);
  cv::Mat t;
  uw.HazeTransmissionMapCalc(frame, t);
  EXPECT_EQ(t.size(), cv::Size(64, 32));
  EXPECT_EQ(t.type(), CV_32F);
  // Also rejects NaN and infinity, which a division by a zero airlight component could produce.
  EXPECT_TRUE(cv::checkRange(t));
  EXPECT_NE(uw.airlight(), cv::Vec3f(0, 0, 0));
  // Its dark channel is the three-channel one of the colour planes.
  cv::Mat bgr;
  cv::cvtColor(frame, bgr, cv::COLOR_BGRA2BGR);
  // The qualified call bypasses the override and runs the base class's three-channel version for
  // comparison.
  EXPECT_EQ(cv::norm(uw.DarkChannel(frame), uw.UnderwaterCorrectionBase::DarkChannel(bgr), cv::NORM_INF), 0);
}

}  // namespace
}  // namespace lumo
