// The shared steps of single-image HDR: sizes, formats, tables, curves, I2, I3, skin, weights.
#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

#include "HDR/single_image_hdr_base.h"
#include "single_image_hdr_test_util.h"

namespace lumo {
namespace {

using sihdr_test::MakeBgrFrame;
using sihdr_test::TestBase;

// workingSize() is called on the class itself, so neither an object nor init() is needed. The long
// side becomes 480 whichever way the frame is turned, and a smaller frame is enlarged: 100x50
// gives 480x240.
TEST(SingleImageHdrBaseTest, WorkingSizeHasLongSide480AndEvenSides) {
  struct Case {
    int w, h, ww, wh;
  };
  // Two rows pin down how the short side becomes even: 640x481 scales to 360.75 and must give 360,
  // while 1000x999 scales to 479.52 and must give 480. Cutting down to an even number would fail
  // the second, raising to one would fail the first.
  const Case cases[] = {{1920, 1080, 480, 270}, {1080, 1920, 270, 480}, {3840, 1920, 480, 240},
                        {640, 481, 480, 360},   {100, 50, 480, 240},    {1280, 721, 480, 270},
                        {1000, 999, 480, 480}};
  for (const Case& c : cases) {
    EXPECT_EQ(singleImageHdrBase::workingSize(c.w, c.h), cv::Size(c.ww, c.wh)) << c.w << "x" << c.h;
  }
}

TEST(SingleImageHdrBaseTest, PixelFormatGuard) {
  struct Case {
    ePixelFormat format;
    int code;
  };
  const Case cases[] = {{BGR24, 0}, {BGRA32, 0}, {YUV420, 0}, {RGB24, -10},
                        {RGBA32, -10}, {NV12, -10}, {GRAY, -10}};
  for (const Case& c : cases) {
    TestBase base;
    // BGRA32 is set first so that a refused format has a known earlier value to leave in place.
    ASSERT_EQ(base.setPixelFormat(BGRA32).code, 0);
    const aError err = base.setPixelFormat(c.format);
    EXPECT_EQ(err.code, c.code) << c.format;
    EXPECT_EQ(err.module, "lumo");
    if (c.code != 0) {
      EXPECT_EQ(err.message, "unsupport pixel format");
      EXPECT_EQ(base.pixelFormat(), BGRA32);  // the previous format stays
    } else {
      EXPECT_EQ(base.pixelFormat(), c.format);
    }
  }
}

TEST(SingleImageHdrBaseTest, InitSizesImagesAndFillsWeightTables) {
  TestBase base;
  ASSERT_EQ(base.init(480, 270).code, 0);
  ASSERT_EQ(base.images().size(), 3u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(base.images()[k].size(), cv::Size(480, 270));
    EXPECT_EQ(base.images()[k].type(), CV_8UC1);
    EXPECT_EQ(base.weights()[k].type(), CV_32FC1);
  }
  EXPECT_EQ(base.fused().size(), cv::Size(480, 270));
  const auto& t = base.weightTables();
  for (int g : {0, 64, 128, 200, 255}) {
    // Each table is a Gaussian around mid-grey on the 0..1 scale: 0.18 is 2 * 0.3^2 and the factor
    // 8 is 1 / (2 * 0.25^2). Level 0 has d = -0.5, which gives exp(-1.389) = 0.249 in the first
    // table and exp(-2) = 0.135 in the other two.
    const float d = g / 255.0f - 0.5f;
    EXPECT_FLOAT_EQ(t[0][g], std::exp(-d * d / 0.18f)) << g;
    EXPECT_FLOAT_EQ(t[1][g], std::exp(-8.0f * d * d)) << g;
    EXPECT_FLOAT_EQ(t[2][g], t[1][g]) << g;
  }
  EXPECT_GT(t[0][128], 0.99f);
  EXPECT_LT(t[1][0], t[0][0]);  // I2 and I3 tables are the narrower ones
}

TEST(SingleImageHdrBaseTest, V2ToneCurveAndSaturationMap) {
  TestBase base;
  // No init() comes first: the curve and the map do not depend on a frame size.
  base.initV2Maps();
  const auto& curve = base.v2Curve();
  EXPECT_EQ(curve[0], 20);
  EXPECT_EQ(curve[255], 255);
  // 20 + 2 * 10 = 40, where the square-root form checked for 128 would already give about 70. At
  // 255 that form reaches 275, so the curve is cut at 255.
  EXPECT_EQ(curve[10], 40);  // slope 2 at the low end
  EXPECT_EQ(curve[128], 201);  // 255 * sqrt(128 / 255) + 20
  for (int i = 1; i < 256; ++i) EXPECT_GE(curve[i], curve[i - 1]) << i;
  const cv::Mat& s = base.saturationMap();
  ASSERT_EQ(s.size(), cv::Size(256, 256));
  EXPECT_FLOAT_EQ(s.at<float>(17, 17), 1.0f);
  // Pure red has the channel mean 85, so its channels look up S(0, 85) = 0.331 and S(255, 85) = 0.
  // The V2 gain uses the smallest of the three, which is why such a colour gets no brightening.
  EXPECT_FLOAT_EQ(s.at<float>(0, 127), 0.0f);
  EXPECT_FLOAT_EQ(s.at<float>(255, 85), 0.0f);
  EXPECT_NEAR(s.at<float>(0, 85), 0.331f, 1e-3);
  EXPECT_FLOAT_EQ(s.at<float>(100, 50), s.at<float>(50, 100));
}

TEST(SingleImageHdrBaseTest, MakeI2Curves) {
  TestBase base;
  // Black frame: k is infinite and the frame stays black.
  cv::Mat black = cv::Mat::zeros(4, 64, CV_8UC1), I2;
  base.makeI2(black, I2);
  EXPECT_EQ(cv::countNonZero(I2), 0);
  // Mean 128: a ramp 0..255 plus 128 pixels of 128 and 128 of 129.
  cv::Mat mid(1, 512, CV_8UC1);
  // Level i sits in column i, so the result at column i is the curve's value for level i and the
  // checks below can read the whole curve from one row.
  for (int i = 0; i < 256; ++i) mid.at<uchar>(i) = static_cast<uchar>(i);
  for (int i = 0; i < 256; ++i) mid.at<uchar>(256 + i) = static_cast<uchar>(i < 128 ? 128 : 129);
  // The ramp sums to 32640 and the other 256 pixels to 128 * 128 + 128 * 129 = 32896; together
  // that is 65536 over 512 pixels, exactly 128.
  ASSERT_DOUBLE_EQ(cv::mean(mid)[0], 128.0);
  base.makeI2(mid, I2);
  EXPECT_EQ(I2.at<uchar>(255), 237);
  // The low end climbs by 4 per level, the largest step the loop below allows, so level 20 lands
  // on 80.
  for (int i = 1; i <= 20; ++i) EXPECT_EQ(I2.at<uchar>(i), 4 * i) << i;
  for (int i = 1; i < 256; ++i) {
    EXPECT_GE(I2.at<uchar>(i), I2.at<uchar>(i - 1));
    EXPECT_LE(I2.at<uchar>(i) - I2.at<uchar>(i - 1), 4);
  }
}

TEST(SingleImageHdrBaseTest, MakeI3BaseIsTheGuidedFilter) {
  TestBase base;
  ASSERT_EQ(base.init(160, 96).code, 0);
  cv::Mat grey;
  cv::cvtColor(MakeBgrFrame(160, 96, 3), grey, cv::COLOR_BGR2GRAY);
  cv::Mat I3;
  base.makeI3(grey, I3);
  cv::Mat I, expected;
  grey.convertTo(I, CV_32F, 1.0 / 255.0);
  // The image is its own guide, with radius 21 and a regularisation of 0.01 that belongs to the
  // 0..1 scale; on 0..255 values the same smoothing would need 0.01 * 255^2.
  cv::ximgproc::guidedFilter(I, I, expected, 21, 0.01);
  // guidedBase() is in grey levels, hence the division. It is read here because makeI3 runs again
  // below on another image.
  cv::Mat ours = base.guidedBase() / 255.0;
  // Our box filters reflect without repeating the edge texel (reflect-101), OpenCV's guided
  // filter repeats it; beyond two radii from the edge the borders no longer reach.
  const cv::Rect inner(42, 42, 160 - 84, 96 - 84);
  // 1e-4 is about 0.03 of a grey level; the looser bound for the whole image, borders included, is
  // about 1.3 levels.
  EXPECT_LE(sihdr_test::MaxAbsDiff(ours(inner), expected(inner)), 1e-4);
  EXPECT_LE(sihdr_test::MaxAbsDiff(ours, expected), 5e-3);

  // Black stays black, white stays white; detail is amplified around the base.
  cv::Mat extremes = grey.clone();
  extremes(cv::Rect(0, 0, 40, 40)).setTo(0);
  extremes(cv::Rect(100, 50, 40, 40)).setTo(255);
  base.makeI3(extremes, I3);
  EXPECT_EQ(cv::countNonZero(I3(cv::Rect(0, 0, 40, 40))), 0);
  EXPECT_EQ(cv::countNonZero(I3(cv::Rect(100, 50, 40, 40)) != 255), 0);
}

TEST(SingleImageHdrBaseTest, SkinConfidence) {
  TestBase base;
  // A unit vector in B, G, R order, so a multiple of it has the length given by scale.
  const float dir[3] = {0.47819653f, 0.5070204f, 0.71711814f};
  struct Case {
    float scale;   // length of the colour along the skin direction
    bool skinHue;  // false: a blue of the same length
    float expected;
  };
  // Along the skin direction the confidence is 0 at length 30, half at 50 and full at 200. The
  // blue row is as long as the first one, so only its hue can bring it to 0.
  const Case cases[] = {{200, true, 1.0f}, {30, true, 0.0f}, {50, true, 0.5f}, {200, false, 0.0f}};
  for (const Case& c : cases) {
    cv::Mat px(1, 1, CV_8UC4);
    if (c.skinHue) {
      px.at<cv::Vec4b>(0) = cv::Vec4b(static_cast<uchar>(std::lround(dir[0] * c.scale)),
                                      static_cast<uchar>(std::lround(dir[1] * c.scale)),
                                      static_cast<uchar>(std::lround(dir[2] * c.scale)), 255);
    } else {
      px.at<cv::Vec4b>(0) = cv::Vec4b(static_cast<uchar>(c.scale), 0, 0, 255);
    }
    cv::Mat skin;
    base.calSkinConfidence(px, skin);
    ASSERT_EQ(skin.type(), CV_32FC1);
    EXPECT_NEAR(skin.at<float>(0), c.expected, 0.05) << c.scale << " " << c.skinHue;
  }
}

TEST(SingleImageHdrBaseTest, WeightsSumToOne) {
  TestBase base;
  ASSERT_EQ(base.init(64, 48).code, 0);
  cv::RNG rng(7);
  std::vector<cv::Mat> images(3), weights(3);
  for (auto& m : images) {
    m.create(48, 64, CV_8UC1);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  }
  // One pixel is black in all three images, the low end of each table: 0.249 + 0.135 + 0.135 =
  // 0.519 before normalising.
  images[0].at<uchar>(0, 0) = images[1].at<uchar>(0, 0) = images[2].at<uchar>(0, 0) = 0;
  base.calWeights(images, weights);
  const auto& t = base.weightTables();
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      const float u1 = t[0][images[0].at<uchar>(y, x)], u2 = t[1][images[1].at<uchar>(y, x)],
                  u3 = t[2][images[2].at<uchar>(y, x)];
      const float sum = weights[0].at<float>(y, x) + weights[1].at<float>(y, x) +
                        weights[2].at<float>(y, x);
      if (u1 + u2 + u3 >= 0.005f) {
        ASSERT_NEAR(sum, 1.0f, 1e-5) << x << "," << y;
      } else {
        ASSERT_LT(sum, 1.0f);
      }
      // The floor of 0.005 on the divisor keeps a tiny sum from blowing up the weights.
      ASSERT_NEAR(weights[0].at<float>(y, x), u1 / std::max(u1 + u2 + u3, 0.005f), 1e-6);
    }
  }
}

TEST(SingleImageHdrBaseTest, ConvertInputByFormat) {
  const cv::Mat bgr = MakeBgrFrame(96, 64, 1);
  for (ePixelFormat format : {BGR24, BGRA32, YUV420}) {
    TestBase base;
    ASSERT_EQ(base.setPixelFormat(format).code, 0);
    ASSERT_EQ(base.init(48, 32).code, 0);
    const cv::Mat in = sihdr_test::ToFormat(bgr, format);
    // I1 is a second header on the base's own buffer. If convertInput allocated a new one, the
    // later steps would go on reading the old pixels through images()[0], which the pointer check
    // at the end of the loop rules out.
    cv::Mat I1 = base.mutableImages()[0], colour;
    base.convertInput(in, I1, colour);
    cv::Mat expectColour, grey, expectI1;
    if (format == BGRA32) expectColour = in;
    else if (format == YUV420) cv::cvtColor(in, expectColour, cv::COLOR_YUV2BGRA_I420);
    else cv::cvtColor(in, expectColour, cv::COLOR_BGR2BGRA);
    EXPECT_EQ(sihdr_test::MaxAbsDiff(colour, expectColour), 0) << format;
    // For YUV420 too, the grey comes from the converted colour and not from the Y plane.
    cv::cvtColor(expectColour, grey, cv::COLOR_BGRA2GRAY);
    cv::resize(grey, expectI1, cv::Size(48, 32), 0, 0, cv::INTER_AREA);
    EXPECT_EQ(sihdr_test::MaxAbsDiff(I1, expectI1), 0) << format;
    EXPECT_EQ(I1.data, base.images()[0].data);  // written in place
  }
}

TEST(SingleImageHdrBaseTest, CpuStepKeepsWhiteAndMixesDetail) {
  TestBase base;
  ASSERT_EQ(base.init(64, 48).code, 0);
  cv::Mat frame = MakeBgrFrame(64, 48, 2);
  // Frame and working size are both 64x48, so the white block reaches I1 without being blended
  // with its neighbours.
  frame(cv::Rect(40, 0, 24, 20)).setTo(cv::Scalar(255, 255, 255));
  cv::Mat colour;
  base.cpuStep(frame, colour);
  const cv::Mat& I1 = base.images()[0];
  const cv::Mat& I3 = base.images()[2];
  const cv::Mat& F = base.fused();
  int whites = 0;
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      if (I1.at<uchar>(y, x) != 255) continue;
      ++whites;
      // Where I1 is 255 the first term is a full 255 whatever the weights say, and only the detail
      // share can lower it: I3 = 200 gives 178.5 + 60 = 238.5.
      EXPECT_NEAR(F.at<float>(y, x), 0.7f * 255.0f + 0.3f * I3.at<uchar>(y, x), 1e-3);
    }
  }
  // Guards the loop above, which would pass without checking anything if no pixel were white.
  EXPECT_GT(whites, 100);
}

}  // namespace
}  // namespace lumo
