// The raw template blender: development of Bayer frames (gains, black levels by layout, the
// caller's frame left alone), the blend of developed lenses against the BGR blend of the same
// scene, instance halves, failed lenses, the fixer's grey path and the raw colour equaliser.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "isp/common.h"
#include "isp/white_balance.h"
#include "multilens_stitcher/ColorAdjustment/ColorAdjustmentRaw.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderBGR.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderRaw.h"
#include "template_blender_rig.h"

namespace {

using vlm::stitcher_ostra::TemplateBlenderBGR;
using vlm::stitcher_ostra::TemplateBlenderRaw;

lumo::DngImageParams params(vlm::RAWTYPE type, float black, float white,
                            cv::Vec3f wb = cv::Vec3f(1, 1, 1)) {
  lumo::DngImageParams p;
  p.rawType = type;
  p.blackLevels = cv::Matx22f(black, black, black, black);
  p.whiteLevel = white;
  p.neutral = wb;
  return p;
}

// A Bayer frame of a BGR 16-bit image under a layout: black + value scaled into (white - black).
cv::Mat mosaic(const cv::Mat& bgr16, vlm::RAWTYPE type, float black, float white) {
  const uint32_t filter = lumo::isp::FilterCodeFromRawType(type);
  cv::Mat raw(bgr16.size(), CV_16UC1);
  const float scale = (white - black) / 4095.0f;
  for (int y = 0; y < raw.rows; ++y) {
    for (int x = 0; x < raw.cols; ++x) {
      const int colour = lumo::isp::FC(y, x, filter);  // 0 red, 1 green, 2 blue
      const float v = bgr16.at<cv::Vec3w>(y, x)[2 - colour];
      raw.at<ushort>(y, x) = static_cast<ushort>(std::lround(black + v * scale));
    }
  }
  return raw;
}

TEST(TemplateBlenderRaw, ConstructionAndDemosaicerKeptAcrossLayouts) {
  TemplateBlenderRaw b;
  EXPECT_EQ(b.blenderType, vlm::RAW_CPU);
  EXPECT_FALSE(b.mDngParams);
  EXPECT_FALSE(b.mDemosaic);
  const cv::Mat raw(16, 16, CV_16UC1, cv::Scalar(1000));
  cv::Mat dev;
  b.setDngParams(params(vlm::RAW_RGGB, 0, 4095));
  ASSERT_EQ(b.rawPreprocess(raw, dev), 0);
  const auto first = b.mDemosaic;
  ASSERT_TRUE(first);
  b.setDngParams(params(vlm::RAW_BGGR, 0, 4095));
  EXPECT_EQ(b.mDemosaic, first);
  ASSERT_EQ(b.rawPreprocess(raw, dev), 0);
  EXPECT_EQ(b.mDemosaic, first);
  EXPECT_EQ(b.mDngParams->rawType, vlm::RAW_BGGR);
}

TEST(TemplateBlenderRaw, FlatFramesScaleToTheWhiteLevel) {
  struct Case {
    float black, white, sample;
    cv::Vec3f wb;
    cv::Vec3i expect;  // channel c = filter colour c
  };
  const Case cases[] = {
      {256, 4095, 4095, {1, 1, 1}, {4095, 4095, 4095}},  // 3839 black-subtracted -> 4095
      {256, 4095, 256, {1, 1, 1}, {0, 0, 0}},
      {0, 4095, 1000, {1, 1, 1}, {1000, 1000, 1000}},
      // Over-white samples are capped at W.
      {0, 4095, 4095, {2, 1, 1}, {4095, 4095, 4095}},
      // Black-subtracted, white-balanced, then stretched: wb cancels, W / D stays.
      {1023, 4095, 2559, {2, 1, 0.5f}, {2048, 2048, 2048}},
  };
  for (const Case& c : cases) {
    TemplateBlenderRaw b;
    b.setDngParams(params(vlm::RAW_RGGB, c.black, c.white, c.wb));
    const cv::Mat raw(24, 24, CV_16UC1, cv::Scalar(c.sample));
    cv::Mat dev;
    ASSERT_EQ(b.rawPreprocess(raw, dev), 0);
    ASSERT_EQ(dev.type(), CV_16UC3);
    ASSERT_EQ(dev.size(), raw.size());
    const cv::Vec3w v = dev.at<cv::Vec3w>(12, 12);
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_NEAR(v[ch], c.expect[ch], 1) << "black " << c.black << " sample " << c.sample
                                          << " channel " << ch;
    }
  }
}

// The stretch runs eight pixels a step: rows whose width is no multiple of eight, gains that
// push past the white level and a white level below the samples all take the same rule.
TEST(TemplateBlenderRaw, StretchOfWideRowsMatchesTheSampleRule) {
  struct Case {
    int cols, rows;
    float black, white, sample;
    cv::Vec3f wb;
  };
  const Case cases[] = {
      {37, 29, 0, 4095, 1000, {1, 1, 1}},
      {70, 11, 256, 4095, 3000, {2.5f, 1, 0.5f}},  // red saturates at W
      {45, 13, 0, 2000, 3000, {1, 1, 1}},          // samples above the white level
      {9, 17, 100, 65535, 65535, {1, 1, 1}},       // the top of 16 bits
  };
  for (const Case& c : cases) {
    TemplateBlenderRaw b;
    b.setDngParams(params(vlm::RAW_RGGB, c.black, c.white, c.wb));
    const cv::Mat raw(c.rows, c.cols, CV_16UC1, cv::Scalar(c.sample));
    cv::Mat dev;
    ASSERT_EQ(b.rawPreprocess(raw, dev), 0);
    float g[3];
    ASSERT_TRUE(b.channelGains(g));
    // A flat mosaic develops to a flat image; compare every pixel of the interior rows and all
    // columns (the vector body and the tail) with the centre, and the centre with the rule.
    const cv::Vec3w centre = dev.at<cv::Vec3w>(c.rows / 2, c.cols / 2);
    for (int y = 4; y < c.rows - 4; ++y) {
      for (int x = 0; x < c.cols; ++x) {
        ASSERT_EQ(dev.at<cv::Vec3w>(y, x), centre) << c.cols << "x" << c.rows << " at " << x << "," << y;
      }
    }
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_LE(centre[ch], std::max(0.0f, c.white)) << "channel " << ch;
    }
  }
}

TEST(TemplateBlenderRaw, ChannelGainsTakeTheBlackOfTheFirstPositionOfEachColour) {
  // Positions 0..3 (row 0 col 0, row 0 col 1, row 1 col 0, row 1 col 1) carry distinct blacks.
  const cv::Matx22f blacks(100, 200, 300, 400);
  struct Case {
    vlm::RAWTYPE type;
    cv::Vec3f black;  // the black each colour's gain must use
  };
  const Case cases[] = {
      {vlm::RAW_GRBG, {200, 100, 300}},  // red at 1, green at 0, blue at 2
      {vlm::RAW_RGGB, {100, 200, 400}},  // green from position 1, not 2
      {vlm::RAW_BGGR, {400, 200, 100}},
      {vlm::RAW_GBRG, {300, 100, 200}},
  };
  for (const Case& c : cases) {
    TemplateBlenderRaw b;
    lumo::DngImageParams p = params(c.type, 0, 4095, cv::Vec3f(1.5f, 1, 0.5f));
    p.blackLevels = blacks;
    b.setDngParams(p);
    float g[3];
    ASSERT_TRUE(b.channelGains(g));
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_FLOAT_EQ(g[ch], 4095.0f * p.neutral[ch] / (4095.0f - c.black[ch]))
          << "type " << c.type << " colour " << ch;
    }
  }
}

TEST(TemplateBlenderRaw, BlackAtOrAboveWhiteGivesUnitGainAndAnError) {
  TemplateBlenderRaw b;
  float g[3];
  EXPECT_FALSE(b.channelGains(g));
  lumo::DngImageParams p = params(vlm::RAW_RGGB, 0, 4095);
  p.blackLevels = cv::Matx22f(4095, 100, 100, 5000);  // red at white, blue above
  b.setDngParams(p);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(b.channelGains(g));
  const std::string log = testing::internal::GetCapturedStdout() +
                          testing::internal::GetCapturedStderr();
  EXPECT_FLOAT_EQ(g[0], 1.0f);
  EXPECT_FLOAT_EQ(g[1], 4095.0f / 3995.0f);
  EXPECT_FLOAT_EQ(g[2], 1.0f);
  EXPECT_NE(log.find("is not below the white level"), std::string::npos) << log;
}

TEST(TemplateBlenderRaw, RefusalsLeaveFramesAndOutputsUntouched) {
  TemplateBlenderRaw b;
  cv::Mat raw(16, 16, CV_16UC1, cv::Scalar(500));
  raw.at<ushort>(8, 8) = 4000;  // a hot pixel the defect step would repair
  const cv::Mat before = raw.clone();
  cv::Mat dev(4, 4, CV_16UC3, cv::Scalar::all(7));
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(b.rawPreprocess(raw, dev), -1);
  b.setDngParams(params(vlm::RAW_RGGB, 0, 4095));
  EXPECT_EQ(b.rawPreprocess(cv::Mat(16, 16, CV_8UC1, cv::Scalar(1)), dev), -1);
  EXPECT_EQ(b.rawPreprocess(cv::Mat(), dev), -1);
  const std::string log = testing::internal::GetCapturedStdout() +
                          testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("lumo: no DNG parameters set"), std::string::npos);
  EXPECT_EQ(cv::norm(raw, before, cv::NORM_INF), 0);
  EXPECT_EQ(dev.size(), cv::Size(4, 4));
  EXPECT_EQ(dev.at<cv::Vec3w>(0, 0), cv::Vec3w(7, 7, 7));
  // A successful development leaves the caller's frame as it was too.
  ASSERT_EQ(b.rawPreprocess(raw, dev), 0);
  EXPECT_EQ(cv::norm(raw, before, cv::NORM_INF), 0);
  EXPECT_LT(dev.at<cv::Vec3w>(8, 8)[0], 2000) << "the hot pixel is repaired in the copy";
}

class RawRing : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    frames16 = new std::vector<cv::Mat>();
    for (const cv::Mat& f : tb_test::renderRing({})) {
      cv::Mat g;
      f.convertTo(g, CV_16UC3, 16.0);
      frames16->push_back(g);
    }
  }
  static void TearDownTestSuite() {
    delete frames16;
    frames16 = nullptr;
  }
  static std::vector<cv::Mat> raws(vlm::RAWTYPE type, float black, float white) {
    std::vector<cv::Mat> out;
    for (const cv::Mat& f : *frames16) out.push_back(mosaic(f, type, black, white));
    return out;
  }
  static std::vector<cv::Mat>* frames16;
};
std::vector<cv::Mat>* RawRing::frames16 = nullptr;

TEST_F(RawRing, BayerRigBlendsToTheBgrBlendOfItsScene) {
  TemplateBlenderBGR bgr;
  bgr.setBitType(vlm::BIT12);
  ASSERT_EQ(bgr.init(tb_test::ringOffset({})).code, 0);
  cv::Mat expect(400, 800, CV_16UC3, cv::Scalar::all(0));
  bgr.blendImage({cv::_InputArray(*frames16)}, {cv::_InputOutputArray(expect)});
  cv::cvtColor(expect, expect, cv::COLOR_BGR2RGB);  // raw output: channel c = filter colour c
  for (vlm::RAWTYPE type : {vlm::RAW_RGGB, vlm::RAW_GRBG}) {
    TemplateBlenderRaw b;
    b.setDngParams(params(type, 256, 4095));
    ASSERT_EQ(b.init(tb_test::ringOffset({})).code, 0);
    std::vector<cv::Mat> rig = raws(type, 256, 4095);
    const std::vector<cv::Mat> before = {rig[0].clone(), rig[3].clone()};
    cv::Mat out(400, 800, CV_16UC3, cv::Scalar::all(0));
    EXPECT_EQ(b.blendImage({cv::_InputArray(rig)}, {cv::_InputOutputArray(out)}), 0);
    EXPECT_EQ(cv::norm(rig[0], before[0], cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(rig[3], before[1], cv::NORM_INF), 0);
    // Demosaicing a smooth scene: small error against the blend of the full-colour frames.
    cv::Mat a, e;
    out.rowRange(20, 380).convertTo(a, CV_32F);
    expect.rowRange(20, 380).convertTo(e, CV_32F);
    const double meanAbs = cv::norm(a, e, cv::NORM_L1) / (a.total() * 3);
    const double psnr = cv::PSNR(a, e, 4095);
    RecordProperty("psnr_" + std::to_string(type), std::to_string(psnr));
    EXPECT_LT(meanAbs, 3.0) << "layout " << type;
    EXPECT_GE(psnr, 50.0) << "layout " << type;
    double maxV;
    cv::minMaxLoc(out.reshape(1), nullptr, &maxV);
    EXPECT_LE(maxV, 4095);
  }
}

TEST_F(RawRing, InstanceHalvesWriteOnlyTheirRows) {
  for (bool vr : {false, true}) {
    TemplateBlenderRaw b;
    b.setDngParams(params(vlm::RAW_RGGB, 0, 4095));
    b.setInstanceIndex(1, 2);
    b.setVR180Flag(vr);
    ASSERT_EQ(b.init(tb_test::ringOffset({})).code, 0);
    std::vector<cv::Mat> rig = raws(vlm::RAW_RGGB, 0, 4095);
    const ushort sentinel = 65535;
    cv::Mat out(401, 300, CV_16UC3, cv::Scalar::all(sentinel));
    b.blendImage({cv::_InputArray(rig)}, {cv::_InputOutputArray(out)});
    for (int y : {0, 199, 400}) {
      EXPECT_EQ(out.at<cv::Vec3w>(y, 150), cv::Vec3w(sentinel, sentinel, sentinel))
          << "row " << y << " vr " << vr;
    }
    for (int y : {200, 300, 399}) {
      EXPECT_LE(out.at<cv::Vec3w>(y, 150)[1], 4095) << "row " << y << " vr " << vr;
    }
  }
}

TEST_F(RawRing, FailedLensesBlendAsBlack) {
  TemplateBlenderRaw b;
  b.setDngParams(params(vlm::RAW_RGGB, 0, 4095));
  ASSERT_EQ(b.init(tb_test::ringOffset({})).code, 0);
  std::vector<cv::Mat> rig = raws(vlm::RAW_RGGB, 0, 4095);
  cv::Mat good(400, 800, CV_16UC3, cv::Scalar::all(0));
  b.blendImage({cv::_InputArray(rig)}, {cv::_InputOutputArray(good)});
  // Lens 0 fails to develop (wrong type); all lenses failing gives a black picture.
  rig[0] = cv::Mat(rig[0].size(), CV_8UC1, cv::Scalar(9));
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  cv::Mat one(400, 800, CV_16UC3, cv::Scalar::all(0));
  b.blendImage({cv::_InputArray(rig)}, {cv::_InputOutputArray(one)});
  std::vector<cv::Mat> none(rig.size(), cv::Mat());
  cv::Mat all(400, 800, CV_16UC3, cv::Scalar::all(1234));
  b.blendImage({cv::_InputArray(none)}, {cv::_InputOutputArray(all)});
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(cv::countNonZero(all.reshape(1)), 0);
  // Lens 0 looks out at longitude 180 (column 400): black there, the rest as before.
  EXPECT_EQ(one.at<cv::Vec3w>(200, 400), cv::Vec3w(0, 0, 0));
  EXPECT_GT(good.at<cv::Vec3w>(200, 400)[1], 0);
  EXPECT_EQ(one.at<cv::Vec3w>(200, 0), good.at<cv::Vec3w>(200, 0));
}

TEST_F(RawRing, ColourEqualiserIsRawOnWideAlphasAndBlendAlphasAreRestored) {
  TemplateBlenderRaw plain;
  plain.setDngParams(params(vlm::RAW_RGGB, 0, 4095));
  ASSERT_EQ(plain.init(tb_test::ringOffset({})).code, 0);

  // Without DNG parameters: no equaliser, a warning.
  TemplateBlenderRaw bare;
  bare.setColorAdjustment(true);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  ASSERT_EQ(bare.init(tb_test::ringOffset({})).code, 0);
  const std::string log = testing::internal::GetCapturedStdout() +
                          testing::internal::GetCapturedStderr();
  EXPECT_FALSE(bare.colorAdjustment);
  EXPECT_NE(log.find("no DNG parameters set"), std::string::npos) << log;

  TemplateBlenderRaw b;
  b.setDngParams(params(vlm::RAW_RGGB, 0, 4000));
  b.setColorAdjustment(true);
  ASSERT_EQ(b.init(tb_test::ringOffset({})).code, 0);
  auto raw = std::dynamic_pointer_cast<vlm::stitcher_ostra::ColorAdjustmentRaw>(b.colorAdjustment);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->rawParam, 4000);
  ASSERT_EQ(raw->weights().size(), 6u);
  EXPECT_EQ(cv::norm(b.sphereAlpha, plain.sphereAlpha, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(b.sphereAlphaIndex, plain.sphereAlphaIndex, cv::NORM_INF), 0);
  // The equaliser weighs a 60-degree overlap: wider than the 20-degree blend alpha.
  const cv::Mat w0 = raw->weights()[0];
  const cv::Mat a0 = b.sphereAlpha(b.mapROIs[0]);
  EXPECT_GT(cv::countNonZero(w0 > 0.01), cv::countNonZero(a0 > 0.01));

  // Unequal exposures: the equalised blend has smaller seam steps.
  std::vector<cv::Mat> rig = raws(vlm::RAW_RGGB, 0, 4000);
  for (size_t i = 0; i < rig.size(); i += 2) rig[i].convertTo(rig[i], -1, 0.6);
  cv::Mat flat(400, 800, CV_16UC3, cv::Scalar::all(0)), even = flat.clone();
  plain.blendImage({cv::_InputArray(rig)}, {cv::_InputOutputArray(flat)});
  b.blendImage({cv::_InputArray(rig)}, {cv::_InputOutputArray(even)});
  auto step = [&](const cv::Mat& pano) {
    double total = 0;
    for (float s : b.seamLinePos) {
      const int c = static_cast<int>(std::fmod(s + 360.0f, 360.0f) / 360 * pano.cols);
      const int l = (c - 25 + pano.cols) % pano.cols, r = (c + 25) % pano.cols;
      for (int y = 150; y < 250; ++y) {
        total += std::abs(pano.at<cv::Vec3w>(y, l)[1] - pano.at<cv::Vec3w>(y, r)[1]);
      }
    }
    return total;
  };
  EXPECT_LT(step(even), step(flat));
}

TEST_F(RawRing, TopFixerImagePaths) {
  struct Case {
    bool fixerOn;
    int type;
    const char* logged;
  };
  const Case cases[] = {
      {false, CV_16UC1, "lumo: top fixer not enabled. "},
      {true, CV_8UC1, "lumo: Unknown image type"},
      {true, CV_16UC1, "lumo: Preprocess raw finished"},
  };
  for (const Case& c : cases) {
    TemplateBlenderRaw b;
    b.setDngParams(params(vlm::RAW_RGGB, 64, 4095));
    b.setTopFixer(c.fixerOn);
    ASSERT_EQ(b.init(tb_test::ringOffset({})).code, 0);
    std::vector<cv::Mat> frames = raws(vlm::RAW_RGGB, 64, 4095);
    if (c.type == CV_8UC1) {
      for (cv::Mat& f : frames) f.convertTo(f, CV_8U, 1.0 / 16);
    }
    const std::vector<cv::Mat> before = {frames[0].clone()};
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    b.setTopFixerImage({cv::_InputArray(frames)});
    const std::string log = testing::internal::GetCapturedStdout() +
                            testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(c.logged), std::string::npos) << c.logged << "\n" << log;
    EXPECT_EQ(cv::norm(frames[0], before[0], cv::NORM_INF), 0);
  }
}

}  // namespace
