/*
 * Checks the previewer's colour pass against results worked out independently: 8-bit frames
 * against the same library calls made one by one, raw previews against a scalar formula, and the
 * logo against a painter driven directly. The cards are random but seeded, so a failure repeats
 * with the same pixels. Frames are compared exactly, except for developed raw samples, which may
 * be about one level off. Tests that need files write them into a temporary folder of their own,
 * and no test depends on another having run.
 */
#include <algorithm>
#include <cmath>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ImageProc/imageProc.h"
#include "dng/dng.h"
#include "logo/logo.h"
#include "previewer/color_pass.h"
#include "stitch/test/raw_dng_fixture.h"
#include "vlm_test/test_support.h"

namespace {

namespace ip = lumo::imageProc;

// Fills a card with repeatable noise: the same size, type and seed give the same pixels. The upper
// bound of a uniform fill is exclusive, so 65536 gives samples up to 65535 and 256 gives samples
// up to 255.
cv::Mat TestCard(cv::Size size, int type, uint64_t seed) {
  cv::Mat card(size, type);
  cv::RNG rng(seed);
  rng.fill(card, cv::RNG::UNIFORM, 0, type == CV_16UC3 ? 65536 : 256);
  return card;
}

// Size and type are compared first because cv::norm throws when they differ. A largest absolute
// difference of 0 then means that no sample in any channel differs.
bool Same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// A 32 x 32 logo with alpha, written by the test.
std::string WriteLogo(const vlm_test::TempDir& dir) {
  // The field is opaque and the filled disc has alpha 128, so full cover and partial blending are
  // both exercised. PNG is lossless and keeps the alpha channel.
  cv::Mat logo(32, 32, CV_8UC4, cv::Scalar(20, 200, 90, 255));
  cv::circle(logo, {16, 16}, 8, cv::Scalar(250, 10, 10, 128), -1);
  const std::string path = dir / "logo.png";
  cv::imwrite(path, logo);
  return path;
}

// A quarter turn about the third axis. With an identity matrix, a rotation that never reached the
// logo would go unnoticed.
cv::Mat Rotation() {
  return (cv::Mat_<float>(3, 3) << 0, -1, 0, 1, 0, 0, 0, 0, 1);
}

// The reference: the library's functions in the order brightness and contrast, highlight and
// shadow, saturation, tint and temperature, sharpening; logo; BGR to RGB.
cv::Mat Reference(const cv::Mat& card, const StitchParam& p, const cv::Mat& rotation) {
  // Each step writes to a Mat of its own, so no step reads its own output. The checks are EXPECT
  // because the ASSERT macros need a function that returns void.
  cv::Mat a, b, c, d, e;
  EXPECT_EQ(ip::brightnessConstrast(card, a, p.color.brightness, p.color.contrast), 0);
  EXPECT_EQ(ip::highlightAndShadow(a, b, p.color.highlight, p.color.shadow), 0);
  EXPECT_EQ(ip::saturation(b, c, p.color.saturation), 0);
  EXPECT_EQ(ip::colortTintAndTemperature(c, d, p.color.tint, p.color.tempture), 0);
  EXPECT_EQ(ip::unsharpMask(d, e, p.color.sharpness), 0);
  if (!p.logo.isDefault && !p.logo.src.empty()) {
    vlm::Logo logo(vlm::Logo::LOGO_CPU_BGR);
    logo.setRotation(rotation);
    logo.setTransformType(vlm::Logo::TRANSFORM_EQUIRECT);
    // Blend mode 0 means one panorama; every other mode counts as stacked here, such as the 6 in
    // the stacked case.
    logo.setPanoType(p.blend.mode == 0 ? vlm::Logo::PANO_SINGLE : vlm::Logo::PANO_STACKED);
    logo.setBitType(vlm::Logo::BIT_8);
    logo.setLogoImage(cv::imread(p.logo.src, cv::IMREAD_UNCHANGED), p.logo.angle);
    logo.postLogo(e);
  }
  // The conversion has to come last: the painter was set up for BGR and would swap the logo's red
  // and blue on an RGB picture.
  cv::cvtColor(e, e, cv::COLOR_BGR2RGB);
  return e;
}

// The arguments follow the order in which Reference applies them, so a row of eight numbers reads
// as the chain of steps.
ColorParam Colors(int b, int c, int h, int s, int sat, int tint, int temp, int sharp) {
  ColorParam cp;
  cp.brightness = b;
  cp.contrast = c;
  cp.highlight = h;
  cp.shadow = s;
  cp.saturation = sat;
  cp.tint = tint;
  cp.tempture = temp;
  cp.sharpness = sharp;
  return cp;
}

TEST(ColorPassTest, MatchesTheLibraryChainByteForByte) {
  vlm_test::TempDir dir("color_pass");
  const std::string logo = WriteLogo(dir);
  struct Case {
    const char* name;
    ColorParam color;
    bool withLogo;
    int blendMode;
  };
  // The out-of-range values reach both the pass and the reference unchanged, so the test asks only
  // that both treat 300, -300 and 150 alike. The neutral row shows that zeros add nothing beyond
  // what the library itself does.
  const std::vector<Case> cases = {
      {"neutral", Colors(0, 0, 0, 0, 0, 0, 0, 0), false, 0},
      {"brightness +50", Colors(50, 0, 0, 0, 0, 0, 0, 0), false, 0},
      {"every value", Colors(20, -30, 40, -25, 30, 10, -40, 60), false, 0},
      {"every value and logo", Colors(-15, 35, -20, 45, -50, -10, 25, 80), true, 0},
      {"logo on a stacked panorama", Colors(0, 0, 0, 0, 0, 0, 0, 0), true, 6},
      {"out-of-range values", Colors(300, -300, 0, 0, 150, 0, 0, 0), false, 0},
  };
  const cv::Mat card = TestCard({256, 128}, CV_8UC3, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StitchParam p;
    p.blend.mode = c.blendMode;
    p.output.width = 256;
    p.color = c.color;
    p.logo.isDefault = !c.withLogo;
    // The path is set even in the cases without a logo, so the isDefault flag alone has to keep
    // the logo out.
    p.logo.src = logo;
    previewer::ColorPassOutput out;
    // The pass gets a clone, so the card stays intact for the reference and for the next case,
    // whatever the pass does to its input.
    ASSERT_TRUE(previewer::postColorProcess(card.clone(), p, Rotation(), 0, &out));
    const cv::Mat expected = Reference(card, p, Rotation());
    EXPECT_TRUE(Same(out.frame, expected));
    std::vector<cv::Vec4f> bins;
    cv::Mat histogram;
    // The expected histogram is taken from the finished picture, after the logo and the change to
    // RGB, so one made at an earlier stage would not match in general.
    ip::histogram(expected, bins, histogram);
    EXPECT_TRUE(Same(out.histogram, histogram));
  }
}

TEST(ColorPassTest, DeepPreviewsAreBroughtToEightBitsFirst) {
  // The samples sit on both sides of the rounding steps. 65535 / 255 is 257, so a sample maps to
  // itself divided by 257, rounded: 128 gives 0.498 and so 0, 129 gives 0.502 and so 1, 65406
  // gives 254.498 and so 254, 65407 gives 254.502 and so 255.
  const std::vector<std::pair<uint16_t, uint8_t>> samples = {
      {0, 0}, {128, 0}, {129, 1}, {257, 1}, {385, 1}, {386, 2}, {32896, 128}, {65406, 254}, {65407, 255},
      {65408, 255}, {65535, 255}};
  cv::Mat deep(1, static_cast<int>(samples.size()), CV_16UC1);
  for (size_t i = 0; i < samples.size(); ++i) deep.at<uint16_t>(0, static_cast<int>(i)) = samples[i].first;
  const cv::Mat eight = previewer::toEightBit(deep);
  ASSERT_EQ(eight.type(), CV_8UC1);
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(eight.at<uint8_t>(0, static_cast<int>(i)), samples[i].second) << samples[i].first;
  }

  // A deep card gives what its 8-bit twin gives, logo included.
  vlm_test::TempDir dir("color_pass_deep");
  StitchParam p;
  p.color = Colors(25, 10, 0, 0, 20, 0, 0, 30);
  p.logo.isDefault = false;
  p.logo.src = WriteLogo(dir);
  const cv::Mat card16 = TestCard({200, 100}, CV_16UC3, 11);
  // The 8-bit twin is computed here with lround and not with toEightBit, so an error in that
  // function cannot cancel itself out. Each row is walked as cols * 3 plain samples, since all
  // channels scale alike.
  cv::Mat card8(card16.size(), CV_8UC3);
  for (int y = 0; y < card16.rows; ++y) {
    for (int x = 0; x < card16.cols * 3; ++x) {
      card8.ptr<uint8_t>(y)[x] =
          static_cast<uint8_t>(std::lround(card16.ptr<uint16_t>(y)[x] / 257.0));
    }
  }
  previewer::ColorPassOutput deepOut, eightOut;
  ASSERT_TRUE(previewer::postColorProcess(card16.clone(), p, Rotation(), 0, &deepOut));
  ASSERT_TRUE(previewer::postColorProcess(card8.clone(), p, Rotation(), 0, &eightOut));
  EXPECT_EQ(deepOut.frame.type(), CV_8UC3);
  EXPECT_TRUE(Same(deepOut.frame, eightOut.frame));
}

// Pins down that the chain ends at the first failing step. With step 2 failing, the result must be
// the card after steps 0 and 1; the output of step 2 is dropped and steps 3 and 4 do not show.
// With step 0 failing, the card comes back unchanged.
TEST(ColorPassTest, FailedStepLeavesTheLastFilledImage) {
  const ColorParam color = Colors(30, 20, 10, -10, 40, 15, -15, 50);
  const cv::Mat card = TestCard({64, 32}, CV_8UC3, 3);
  for (size_t failing = 0; failing < 5; ++failing) {
    SCOPED_TRACE(failing);
    previewer::ColorSteps steps = previewer::colorSteps();
    // As the library fails: dst is a copy of src, the code non-zero.
    steps[failing] = [](cv::InputArray src, cv::InputOutputArray dst, const ColorParam&) {
      src.copyTo(dst);
      // Blackening dst makes it visible if the output of the failed step were used.
      dst.setTo(cv::Scalar::all(0));
      return -1;
    };
    cv::Mat expected = card.clone();
    for (size_t i = 0; i < failing; ++i) {
      cv::Mat next;
      ASSERT_EQ(previewer::colorSteps()[i](expected, next, color), 0);
      expected = next;
    }
    cv::Mat frame = card.clone();
    const cv::Mat result = previewer::applyColorAdjustments(frame, color, steps);
    EXPECT_TRUE(Same(result, expected));
  }
}

TEST(ColorPassTest, ShownRegionOfEachLayout) {
  struct Case {
    const char* name;
    int blendMode;
    int projection;
    int outputWidth;
    cv::Size frame;
    cv::Rect expected;
  };
  // Where 800 x 400 is expected from an 800 x 800 frame, the upper half is shown, 400 being half
  // the output width. Half of 1920 would be 960, more than the frame's 800 rows, so there the
  // whole frame is expected. A negative width must give an empty region at the origin and not a
  // negative size.
  const std::vector<Case> cases = {
      {"pano", 0, 0, 800, {800, 400}, {0, 0, 800, 400}},
      {"separate eyes", 5, 3, 800, {800, 800}, {0, 0, 800, 400}},
      {"stereo flat", 1, 3, 800, {800, 800}, {0, 0, 800, 800}},
      {"stereo sphere", 2, 0, 800, {800, 800}, {0, 0, 800, 400}},
      {"vr180", 6, 0, 800, {800, 400}, {0, 0, 800, 400}},
      {"vr180 four lenses", 7, 1, 800, {800, 400}, {0, 0, 800, 400}},
      {"output wider than the preview", 5, 0, 1920, {800, 800}, {0, 0, 800, 800}},
      {"negative output width", 1, 0, -20, {800, 800}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    StitchParam p;
    p.blend.mode = c.blendMode;
    p.output.width = c.outputWidth;
    EXPECT_EQ(previewer::shownRegion(c.frame, p, c.projection), c.expected) << c.name;
  }
}

TEST(ColorPassTest, LogoFollowsTheJob) {
  vlm_test::TempDir dir("color_pass_logo");
  const std::string logo = WriteLogo(dir);
  const cv::Mat card = TestCard({200, 100}, CV_8UC3, 5);
  struct Case {
    const char* name;
    bool absent;
    std::string src;
    bool painted;
  };
  // The row without a logo element still has a readable path, so only the flag can stop the
  // painting. An empty or unreadable path must leave the frame exactly as it was.
  const std::vector<Case> cases = {
      {"logo", false, logo, true},
      {"no logo element", true, logo, false},
      {"empty path", false, "", false},
      {"unreadable picture", false, dir / "missing.png", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StitchParam p;
    p.logo.isDefault = c.absent;
    p.logo.src = c.src;
    cv::Mat frame = card.clone();
    // The frame is painted in place, so a difference from the untouched card is the sign that a
    // logo was drawn.
    previewer::addLogo(frame, p, Rotation());
    EXPECT_EQ(!Same(frame, card), c.painted);
  }

  // A 16-bit three-channel frame takes the logo scaled to 10-bit samples.
  StitchParam p;
  p.logo.isDefault = false;
  p.logo.src = logo;
  cv::Mat deep = TestCard({200, 100}, CV_16UC3, 9);
  cv::Mat expected = deep.clone();
  // The painter's transform and panorama type are left at their defaults, so the match also
  // depends on these agreeing with what addLogo uses for a job with default blending.
  vlm::Logo painter(vlm::Logo::LOGO_CPU_BGR);
  painter.setRotation(Rotation());
  painter.setBitType(vlm::Logo::BIT_10);
  painter.setLogoImage(cv::imread(logo, cv::IMREAD_UNCHANGED), p.logo.angle);
  painter.postLogo(expected);
  previewer::addLogo(deep, p, Rotation());
  EXPECT_TRUE(Same(deep, expected));
}

// The shown value of one stored raw sample: levels, white balance gain, the sRGB curve.
double Developed(double sample, double black, double white, double gain) {
  // The clamp comes after the gain. A sample below the black level goes to 0, and one that the
  // gain lifts past the white level goes to 1. Red 736 with black 256, white 4095 and gain 2 gives
  // 480 / 3839 * 2, about 0.25.
  const double x = std::clamp((sample - black) / (white - black) * gain, 0.0, 1.0);
  // The two branches meet at about 0.0393, so the curve has no jump there. An input of 0.25 gives
  // about 0.537, which is 137 of 255.
  const double y = x < 0.00304 ? 12.9231 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
  return y * 255;
}

TEST(ColorPassTest, RawPreviewIsShownDevelopedForTheEye) {
  vlm_test::TempDir dir("color_pass_raw");
  const std::string bayerPath = dir / "bayer.dng";
  // This file only supplies a valid raw negative with its metadata. Its image is replaced further
  // down, while its white level and as-shot neutral are what the expected values rely on.
  stitch_test::WriteRawDng(bayerPath, TestCard({64, 32}, CV_16UC1, 1) / 16);
  lumo::Dng dng;
  ASSERT_EQ(lumo::Dng::Read(bayerPath, dng), 0);
  // Rows of the panorama the driver writes (planes red, green, blue): the fixture's as-shot
  // neutral is 0.5, 1, 0.25, its white level 4095; the black level is set to 256 here.
  constexpr double kBlack = 256, kWhite = 4095;
  // Each gain is the reciprocal of the neutral: 1 / 0.5, 1 / 1 and 1 / 0.25.
  const double gains[3] = {2, 1, 4};
  // In the quarter-range row the samples lie 480, 960 and 240 above black; gains 2, 1 and 4 bring
  // all three to 960, and 960 / 3839 is shown as 137. In the full-range row red and blue reach
  // 3840, just past 3839, and are clipped to the same white as green.
  struct Row {
    const char* what;
    cv::Vec<uint16_t, 3> sample;
    int grey;  // the shown grey when the row is neutral, -1 otherwise
  } rows[] = {
      {"the black level", {256, 256, 256}, 0},
      {"below the black level", {0, 10, 200}, 0},
      {"the as-shot neutral at a quarter of the range", {256 + 480, 256 + 960, 256 + 240}, 137},
      {"the as-shot neutral at full range", {256 + 1920, 4095, 256 + 960}, 255},
      {"the white level, clipped after the gains", {4095, 4095, 4095}, 255},
      {"a red", {3000, 1000, 300}, -1},
  };
  cv::Mat planes = TestCard({128, 64}, CV_16UC3, 2) / 16;  // the rest: samples below 4096
  for (size_t i = 0; i < std::size(rows); ++i) {
    planes.row(static_cast<int>(i)).setTo(cv::Scalar(rows[i].sample[0], rows[i].sample[1],
                                                     rows[i].sample[2]));
  }
  dng.SetImage(planes);
  for (int plane = 0; plane < 3; ++plane) dng.negative->SetBlackLevel(kBlack, plane);
  const std::string preview = dir / "preview.dng";
  ASSERT_EQ(lumo::Dng::Write(preview, dng), 0);
  lumo::Dng back;
  ASSERT_EQ(lumo::Dng::Read(preview, back), 0);
  // Confirms that the black level survived writing and reading, checked on the last plane; the
  // expected values below would otherwise rest on a level the file does not hold.
  ASSERT_EQ(back.negative->BlackLevel(0, 0, 2), kBlack);

  StitchParam p;
  // With this input type the picture is read from the file at output.dst. The frame passed in is a
  // mere 1 x 1, so the size check below shows where the pixels came from.
  p.input.type = 5;
  p.output.dst = preview;
  p.color = Colors(50, 50, 0, 0, 0, 0, 0, 0);  // not applied to raw previews
  previewer::ColorPassOutput out;
  ASSERT_TRUE(previewer::postColorProcess(cv::Mat(1, 1, CV_8UC3), p, Rotation(), 0, &out));
  ASSERT_EQ(out.frame.type(), CV_8UC3);
  ASSERT_EQ(out.frame.size(), planes.size());
  EXPECT_EQ(out.histogram.size(), cv::Size(256, 128));
  double worst = 0;
  for (int y = 0; y < planes.rows; ++y) {
    for (int x = 0; x < planes.cols; ++x) {
      for (int c = 0; c < 3; ++c) {
        const double want = Developed(planes.at<cv::Vec<uint16_t, 3>>(y, x)[c], kBlack, kWhite,
                                      gains[c]);
        const int got = out.frame.at<cv::Vec3b>(y, x)[c];
        // Only the largest error is kept, so a mistake in the curve gives one failure and not one
        // for each of the 24576 samples.
        worst = std::max(worst, std::abs(got - want));
      }
    }
  }
  // The curve's table truncates: a level below the formula, give or take its float error.
  EXPECT_LT(worst, 1.01) << "against the scalar development";
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].what);
    const cv::Vec3b shown = out.frame.at<cv::Vec3b>(static_cast<int>(i), 0);
    if (rows[i].grey >= 0) {
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(shown[c], rows[i].grey, 1) << "channel " << c;
    } else {
      // Red clips to 255, since 2744 / 3839 * 2 is above 1, while green comes to about 122 and
      // blue to about 60. This also fixes the channel order of the result as RGB.
      EXPECT_GT(shown[0], shown[1] + 40) << "red stays red";
      EXPECT_GT(shown[1], shown[2]);
    }
  }

  p.output.dst = dir / "missing.dng";
  // A fresh output is used, so an empty frame shows that the failed read wrote nothing, with no
  // picture left over from the call before.
  previewer::ColorPassOutput none;
  EXPECT_FALSE(previewer::postColorProcess(cv::Mat(1, 1, CV_8UC3), p, Rotation(), 0, &none));
  EXPECT_TRUE(none.frame.empty());
}

TEST(ColorPassTest, EmptyFrameChangesNothing) {
  StitchParam p;
  previewer::ColorPassOutput out;
  EXPECT_FALSE(previewer::postColorProcess(cv::Mat(), p, Rotation(), 0, &out));
}

}  // namespace
