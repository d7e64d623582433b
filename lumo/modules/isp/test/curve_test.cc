/*
 * Pins the raw-type codes, gamma tables, table mapping, fast grey picture and histogram helpers to
 * numbers worked out by hand. Tables built by the gamma function serve as the expected values for
 * the mapping and grey tests, so a failure in the gamma entries can show up there too. Refusals
 * are checked by return code and usually by log text as well; for that, stderr is captured around
 * the call, and a capture has to be read back before the next one starts, since gtest allows one
 * at a time.
 */
#include "isp/curve.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "isp/common.h"

namespace lumo {
namespace isp {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(RawType, FilterCodesAndColours) {
  struct Case {
    int type;
    uint32_t code;
    int tile[4];  // colours of (0,0), (0,1), (1,0), (1,1)
  };
  // Each code repeats one byte that holds two bits per tile cell, lowest bits first: 0x61 is 01 10
  // 00 01 in binary, which reads as 1, 0, 2, 1.
  const Case cases[] = {{0, 0x61616161u, {1, 0, 2, 1}},
                        {1, 0x94949494u, {0, 1, 1, 2}},
                        {2, 0x16161616u, {2, 1, 1, 0}},
                        {3, 0x49494949u, {1, 2, 0, 1}}};
  for (const Case& c : cases) {
    uint32_t code = 1;
    EXPECT_EQ(GetFilterFromRawType(vlm::RAWTYPE(c.type), &code).code, 0);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(FilterCodeFromRawType(vlm::RAWTYPE(c.type)), c.code);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(FC(k / 2, k % 2, code), c.tile[k]) << c.type << " " << k;
      EXPECT_EQ(FC(k / 2 + 6, k % 2 + 10, code), c.tile[k]);  // only parity matters
    }
  }
  for (int bad : {4, -1}) {
    // The start value 7 shows that a refused type overwrites the code with 0 instead of leaving it
    // alone.
    uint32_t code = 7;
    CaptureStderr();
    const aError err = GetFilterFromRawType(vlm::RAWTYPE(bad), &code);
    EXPECT_EQ(FilterCodeFromRawType(vlm::RAWTYPE(bad)), 0u);
    const std::string log = GetCapturedStderr();
    EXPECT_EQ(err.code, -10);
    EXPECT_EQ(err.message, "");
    EXPECT_EQ(err.module, "lumo");
    EXPECT_EQ(code, 0u);
    EXPECT_NE(log.find("lumo: unknown raw type."), std::string::npos);
  }
}

TEST(GammaCurve, SrgbEntries) {
  LUT<unsigned char> plain, contrast;
  MakeGammaCurveSRGB(4095, plain, false);
  MakeGammaCurveSRGB(4095, contrast, true);
  EXPECT_EQ(plain.size, 4096);
  EXPECT_EQ(plain.max_index, 4095);
  // Entries are truncated, not rounded: on the linear part of the sRGB curve entry 1 works out to
  // 0.80 and stays 0, entry 12 to 9.65 and gives 9. Entry 13 is the first on the power part.
  const std::pair<int, int> plain_cases[] = {{0, 0},    {1, 0},     {2, 1},     {12, 9},  {13, 10},
                                             {64, 33},  {1024, 136}, {2048, 187}, {4095, 254}};
  for (auto [i, v] : plain_cases) EXPECT_EQ(plain.data[i], v) << i;
  const std::pair<int, int> contrast_cases[] = {{0, 0}, {12, 4}, {1024, 139}, {2048, 200}, {4095, 255}};
  for (auto [i, v] : contrast_cases) EXPECT_EQ(contrast.data[i], v) << i;
  // Refilling replaces the table.
  MakeGammaCurveSRGB(255, plain, false);
  EXPECT_EQ(plain.size, 256);
}

TEST(GammaCurve, MaximumBelowOneGivesIdentity) {
  // A maximum of 0 or less leaves no range to scale, so the table falls back to 256 entries that
  // map each index to itself. The far lookup goes through operator[], which clamps; data[] must be
  // given an index inside the table.
  for (int max_value : {0, -1, -4000}) {
    LUT<unsigned char> lut;
    CaptureStderr();
    MakeGammaCurveSRGB(max_value, lut, true);
    GetCapturedStderr();
    ASSERT_EQ(lut.size, 256) << max_value;
    EXPECT_EQ(lut.max_index, 255);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(lut.data[i], i);
    EXPECT_EQ(lut[100000], 255);  // lookups clamp
  }
}

TEST(UseCurve, MapsEveryElementAndChecksItsArguments) {
  LUT<unsigned char> lut;
  MakeGammaCurveSRGB(1023, lut, false);
  cv::Mat in(5, 7, CV_16UC3);
  cv::randu(in, 0, 3000);  // values above the maximum index clamp to it
  cv::Mat out;
  ASSERT_EQ(UseCurve(in, out, CV_8UC3, lut).code, 0);
  ASSERT_EQ(out.type(), CV_8UC3);
  for (int y = 0; y < 5; ++y) {
    // A row has 7 pixels of 3 channels, 21 elements, and each is looked up by itself.
    for (int x = 0; x < 21; ++x) {
      EXPECT_EQ(out.ptr<uint8_t>(y)[x], lut.data[std::min<int>(in.ptr<uint16_t>(y)[x], 1023)]);
    }
  }
  // A region (not continuous) is mapped row by row.
  cv::Mat roi_out;
  // The region starts at pixel (1, 1) and its rows are not adjacent in memory, so treating it as
  // one run would read samples outside it. The full result, checked above, serves as the
  // reference.
  ASSERT_EQ(UseCurve(in(cv::Rect(1, 1, 3, 3)), roi_out, CV_8UC3, lut).code, 0);
  EXPECT_EQ(cv::norm(roi_out, out(cv::Rect(1, 1, 3, 3)), cv::NORM_INF), 0);

  struct Case {
    cv::Mat input;
    int type;
    const char* log;
  };
  // Each case breaks one condition and keeps the others valid, so the log names the check that
  // refused it.
  const Case cases[] = {
      {cv::Mat(4, 4, CV_16UC1, cv::Scalar(5)), CV_16UC1, "lumo: lut type not match with output."},
      {cv::Mat(4, 4, CV_8UC1, cv::Scalar(5)), CV_8UC1, "lumo: input depth should be 16U"},
      {cv::Mat(4, 4, CV_16UC3, cv::Scalar(5)), CV_8UC1, "UseCurve"},  // channel counts differ
  };
  for (const Case& c : cases) {
    cv::Mat o;
    CaptureStderr();
    const aError err = UseCurve(c.input, o, c.type, lut);
    const std::string log = GetCapturedStderr();
    EXPECT_EQ(err.code, -10) << c.log;
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
  }
  // A cv::Mat input with a cv::UMat output is refused: both have to be of the same kind.
  cv::UMat umat;
  CaptureStderr();
  EXPECT_EQ(UseCurve(in, umat, CV_8UC3, lut).code, -10);
  EXPECT_NE(GetCapturedStderr().find("lumo: invalid"), std::string::npos);
}

TEST(FastGoodGray, FlatFrameGivesOneGrey) {
  const cv::Mat raw(300, 400, CV_16UC1, cv::Scalar(1000));
  LUT<unsigned char> lut;
  MakeGammaCurveSRGB(4095, lut, true);
  // The weights add up to 65535, one short of 65536, so a flat 1000 becomes 65535000 >> 16 = 999
  // and not 1000.
  const uint8_t expected = lut.data[999];  // (1000*13933 + 2000*23435 + 1000*4732) >> 16
  for (bool full : {true, false}) {
    cv::Mat out = full ? cv::Mat(300, 400, CV_8UC1) : cv::Mat(150, 200, CV_8UC1);
    ASSERT_EQ(FastGoodGray(raw, out, vlm::RAW_RGGB, 4095, full).code, 0);
    double lo, hi;
    // Equal minimum and maximum cover the border pixels too, where the full-size form has no
    // complete neighbourhood.
    cv::minMaxLoc(out, &lo, &hi);
    EXPECT_EQ(lo, expected);
    EXPECT_EQ(hi, expected);
  }
  // The UMat path gives the same picture.
  cv::Mat host(150, 200, CV_8UC1);
  cv::Mat bayer(300, 400, CV_16UC1);
  cv::randu(bayer, 0, 4096);
  ASSERT_EQ(FastGoodGray(bayer, host, vlm::RAW_GRBG, 4095, false).code, 0);
  // clone() gives the UMat a buffer of its own rather than a view of the host matrix.
  cv::UMat uin = bayer.getUMat(cv::ACCESS_READ).clone(), uout(150, 200, CV_8UC1);
  ASSERT_EQ(FastGoodGray(uin, uout, vlm::RAW_GRBG, 4095, false).code, 0);
  EXPECT_EQ(cv::norm(uout.getMat(cv::ACCESS_READ), host, cv::NORM_INF), 0);
}

TEST(FastGoodGray, ColoursWeighByTheirTilePosition) {
  // One tile: R = 4000, G = 0, B = 0 under each raw type.
  for (int t = 0; t < 4; ++t) {
    const uint32_t code = FilterCodeFromRawType(vlm::RAWTYPE(t));
    cv::Mat raw(2, 2, CV_16UC1, cv::Scalar(0));
    for (int k = 0; k < 4; ++k) {
      if (FC(k / 2, k % 2, code) == 0) raw.at<uint16_t>(k / 2, k % 2) = 4000;
    }
    cv::Mat out(1, 1, CV_8UC1);
    ASSERT_EQ(FastGoodGray(raw, out, vlm::RAWTYPE(t), 4095, false).code, 0);
    LUT<unsigned char> lut;
    MakeGammaCurveSRGB(4095, lut, true);
    // Green and blue are 0, so their terms vanish and the index is 55732000 >> 16 = 850 wherever
    // the red sample sits in the tile. A wrong tile position would apply another weight.
    EXPECT_EQ(out.at<uint8_t>(0, 0), lut.data[(4000u * 13933u) >> 16]) << t;
  }
}

TEST(FastGoodGray, RefusedArguments) {
  struct Case {
    cv::Mat input;
    cv::Mat output;
    bool full;
    int raw_type;
    const char* log;
  };
  // The caller allocates the output: the raw frame's size for the full form, half of it each way
  // otherwise. The last case has valid sizes and types, so that the call gets as far as the
  // unknown raw type.
  const Case cases[] = {
      {cv::Mat(300, 400, CV_16UC1), cv::Mat(150, 201, CV_8UC1), false, 1, "lumo: Size not matching"},
      {cv::Mat(300, 400, CV_16UC1), cv::Mat(150, 200, CV_8UC1), true, 1, "lumo: Size not matching"},
      {cv::Mat(300, 400, CV_8UC1), cv::Mat(150, 200, CV_8UC1), false, 1,
       "lumo: input.type == CV_16UC1 && output.type == CV_8UC1"},
      {cv::Mat(300, 400, CV_16UC1), cv::Mat(150, 200, CV_16UC1), false, 1,
       "lumo: input.type == CV_16UC1 && output.type == CV_8UC1"},
      {cv::Mat(300, 400, CV_16UC1), cv::Mat(150, 200, CV_8UC1), false, 4,
       "GetFilterFromRawType(raw_type, &filter) failed: -10:invalid param "},
  };
  for (const Case& c : cases) {
    cv::Mat out = c.output;
    CaptureStderr();
    const aError err = FastGoodGray(c.input, out, vlm::RAWTYPE(c.raw_type), 4095, c.full);
    const std::string log = GetCapturedStderr();
    EXPECT_EQ(err.code, -10) << c.log;
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
  }
  cv::Mat in(4, 4, CV_16UC1);
  cv::UMat uout(2, 2, CV_8UC1);
  EXPECT_EQ(FastGoodGray(in, uout, vlm::RAW_RGGB, 4095, false).code, -10);  // mixed kinds
}

TEST(Histogram, BinsSamplingAndChannels) {
  struct Case {
    int type;
    int max_value;
    int bins;
  };
  // The 16-bit counts fit (maximum >> shift) + 1: 65535 >> 3 gives 8192 bins, 32770 >> 2 gives
  // 8193 and 32771 >> 3 gives 4097, so the shift steps up between the last two. 8-bit images get
  // 256 bins whatever the maximum.
  const Case cases[] = {{CV_16UC1, 65535, 8192}, {CV_16UC1, 16384, 8193}, {CV_16UC1, 8191, 8192},
                        {CV_16UC1, 8192, 4097},  {CV_16UC1, 32770, 8193}, {CV_16UC1, 32771, 4097},
                        {CV_8UC1, 4095, 256},    {CV_8UC2, 10, 256}};
  for (const Case& c : cases) {
    LUT<unsigned int> h;
    ASSERT_EQ(MakeHistogram(cv::Mat(8, 8, c.type, cv::Scalar::all(3)), uint16_t(c.max_value), h, 1).code, 0);
    EXPECT_EQ(h.size, c.bins) << c.max_value;
    EXPECT_EQ(h.max_index, c.bins - 1);
  }
  LUT<unsigned int> two;
  // Two-channel images are accepted with code 0, but nothing is counted.
  ASSERT_EQ(MakeHistogram(cv::Mat(8, 8, CV_8UC2, cv::Scalar::all(3)), 0, two, 1).code, 0);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(two.data[i], 0u);

  // Step 3 on a 7 x 7 image samples rows and columns 0, 3, 6: nine pixels.
  cv::Mat img(7, 7, CV_8UC1, cv::Scalar(1));
  // The sampled positions hold 200 and the rest 1, so an empty bin 1 proves that no other pixel
  // was read.
  for (int y = 0; y < 7; y += 3) {
    for (int x = 0; x < 7; x += 3) img.at<uint8_t>(y, x) = 200;
  }
  LUT<unsigned int> h;
  ASSERT_EQ(MakeHistogram(img, 0, h, 3).code, 0);
  EXPECT_EQ(h.data[200], 9u);
  EXPECT_EQ(h.data[1], 0u);
  // Three channels count all three, then divide by 3.
  cv::Mat rgb(2, 2, CV_8UC3, cv::Scalar(10, 10, 20));
  // The division drops remainders, so the bins add up to 3 although the image has 4 pixels.
  ASSERT_EQ(MakeHistogram(rgb, 0, h, 1).code, 0);
  EXPECT_EQ(h.data[10], 2u);  // 8 / 3
  EXPECT_EQ(h.data[20], 1u);  // 4 / 3
  // 16-bit samples above the maximum land in the last bin.
  cv::Mat deep(1, 2, CV_16UC1);
  deep.at<uint16_t>(0, 0) = 65535;
  deep.at<uint16_t>(0, 1) = 100;
  ASSERT_EQ(MakeHistogram(deep, 4095, h, 1).code, 0);
  EXPECT_EQ(h.data[4095], 1u);
  EXPECT_EQ(h.data[100], 1u);

  // The refusals differ in code: -3 for the sample type, -2 for a UMat and -10 for the step.
  CaptureStderr();
  EXPECT_EQ(MakeHistogram(cv::Mat(4, 4, CV_32FC1), 0, h, 1).code, -3);
  EXPECT_NE(GetCapturedStderr().find("lumo: unsupported type"), std::string::npos);
  CaptureStderr();
  EXPECT_EQ(MakeHistogram(cv::UMat(4, 4, CV_8UC1), 0, h, 1).code, -2);
  EXPECT_NE(GetCapturedStderr().find("lumo: not supported type"), std::string::npos);
  CaptureStderr();
  EXPECT_EQ(MakeHistogram(img, 0, h, 0).code, -10);  // step 0 would never end
  GetCapturedStderr();
}

TEST(UpperBound, WalksDownAndStopsAtBinZero) {
  LUT<unsigned int> h;
  // The bins hold 100 counts in all, so the reported share is simply the count gathered from the
  // top, divided by 100.
  h.Reset(10);
  h.data[9] = 5;
  h.data[5] = 10;
  h.data[1] = 85;
  float reached = -1;
  // target trunc(0.1 * 100 + 1) = 11: bins 9 and 5 give 15.
  EXPECT_EQ(UpperBound(h, 0.1f, &reached), 5);
  EXPECT_FLOAT_EQ(reached, 0.15f);
  // Bin 9 alone holds exactly 5, so meeting the target is enough to stop.
  EXPECT_EQ(UpperBound(h, 0.04f, &reached), 9);  // target 5
  // A target above the total stops at bin 0.
  EXPECT_EQ(UpperBound(h, 1.0f, &reached), 0);
  EXPECT_FLOAT_EQ(reached, 1.0f);
  // Nothing to add: one past the top.
  EXPECT_EQ(UpperBound(h, -1.0f, &reached), 10);
  EXPECT_EQ(reached, 0.f);
  // With no counts the target is still 1, so the walk runs down to bin 0, and the share must come
  // out as 0 and not as 0 / 0.
  LUT<unsigned int> zero;
  zero.Reset(256);
  EXPECT_EQ(UpperBound(zero, 0.5f, &reached), 0);
  EXPECT_EQ(reached, 0.f);
  // A table without entries gives 0, and the share pointer may be null.
  LUT<unsigned int> none;
  EXPECT_EQ(UpperBound(none, 0.5f, nullptr), 0);
}

}  // namespace
}  // namespace isp
}  // namespace lumo
