/*
 * Checks the two rewrites of offset text: convertOffset moves the lenses to another crop window,
 * and rotateOffset gives the first lens a new orientation and turns the others with it. The
 * results are mostly read back through OffsetParser::Parse and compared lens by lens, with
 * tolerances for the decimals lost in the text. A text that cannot be parsed leaves the output
 * string as it was. Source and output may be the same string in both functions.
 */
#include "lens/offset_convert.h"

#include <gtest/gtest.h>

#include "lens/offset_parser.h"
#include "text_util.h"

namespace {

using VelmoraLens::CameraParamsVec;
using VelmoraLens::OffsetConvert;
using VelmoraLens::OffsetParser;

using lens_test::Repeat;

// Uses EXPECT_EQ because the ASSERT macros cannot be used in a function that returns a value.
// After a failed parse the caller therefore goes on with an empty container, so check its size
// before indexing.
CameraParamsVec Parsed(const std::string& text) {
  CameraParamsVec p;
  EXPECT_EQ(OffsetParser::Parse(text, p), 0) << text;
  return p;
}

TEST(OffsetWindows, EveryConversionTypeHasItsWindowsAndShifts) {
  struct Case {
    int type, sw, sh, dw, dh;
    std::vector<double> x, y;
  };
  const std::vector<double> up = {4, -4, 4, -4, 4, -4}, down = {-4, 4, -4, 4, -4, 4};
  const std::vector<double> six0(6, 0), eight0(8, 0), eightUp(8, -4);
  // Up to type 9 an odd type undoes the even one before it: the windows swap and the shifts change
  // sign. Types without an entry, such as -1 and 1000, get the same unchanged window as 17.
  const Case cases[] = {
      {0, 4000, 3000, 3840, 2880, up, six0},         {1, 3840, 2880, 4000, 3000, down, six0},
      {2, 4000, 3000, 3840, 2160, up, six0},         {3, 3840, 2160, 4000, 3000, down, six0},
      {4, 4000, 3000, 3840, 1920, up, six0},         {5, 3840, 1920, 4000, 3000, down, six0},
      {6, 4000, 3000, 3200, 2400, up, six0},         {7, 3200, 2400, 4000, 3000, down, six0},
      {8, 4000, 3000, 1920, 1440, up, six0},         {9, 1920, 1440, 4000, 3000, down, six0},
      {10, 5280, 3956, 5280, 2972, eight0, eight0},  {11, 5280, 3956, 5024, 3380, eight0, eight0},
      {12, 5280, 3956, 5280, 3940, eight0, eightUp}, {13, 5280, 3956, 5280, 2972, eight0, eightUp},
      {14, 5280, 3956, 5248, 2972, eight0, eight0},  {15, 5280, 3956, 5248, 2970, eight0, eight0},
      {16, 5280, 3956, 5248, 3950, eight0, eight0},  {17, 5280, 3956, 5280, 3956, eight0, eight0},
      {-1, 5280, 3956, 5280, 3956, eight0, eight0},  {1000, 5280, 3956, 5280, 3956, eight0, eight0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const OffsetConvert::MultiWinCropInfoParams p = OffsetConvert::GetCropParameters(c.type);
    EXPECT_EQ(p.srcWidth, c.sw);
    EXPECT_EQ(p.srcHeight, c.sh);
    EXPECT_EQ(p.dstWidth, c.dw);
    EXPECT_EQ(p.dstHeight, c.dh);
    EXPECT_EQ(p.offsetX, c.x);
    EXPECT_EQ(p.offsetY, c.y);
  }
}

TEST(OffsetWindows, NoChangeKeepsEveryValueInTheSecondWritersForm) {
  const std::string lens = "1400.000_2640.000_1978.000_60.000_0.250_-0.750_5280_3956_45_";
  std::string out;
  // The nine-token lenses come back with twelve tokens, the added three being a zero translation.
  OffsetConvert::convertOffset("3_" + Repeat(lens, 3) + "8", out,
                               OffsetConvert::GetCropParameters(17));
  EXPECT_EQ(out, "3_" + Repeat(lens + "0.000_0.000_0.000_", 3) + "8");
}

TEST(OffsetWindows, SixLensWindowChangeMovesEachLensByItsShift) {
  const std::string full =
      "6_" + Repeat("1400_2000_1500_60_0.25_-0.75_4000_3000_45_1_2_3_", 6) + "8";
  const std::string half = "6_" + Repeat("700_1000_750_60_0.25_-0.75_2000_1500_45_1_2_3_", 6) + "8";
  for (const std::string& text : {full, half}) {
    SCOPED_TRACE(text);
    std::string out;
    OffsetConvert::convertOffset(text, out, OffsetConvert::GetCropParameters(0));
    const CameraParamsVec before = Parsed(text);
    const CameraParamsVec after = Parsed(out);
    ASSERT_EQ(after.size(), 6);
    // For half, g is 4000 / 2000 = 2, so a centre of 1000 becomes 2000 before the crop. The
    // margins are (4000 - 3840) / 2 = 80 and (3000 - 2880) / 2 = 60, which puts lens 0 at 2000 -
    // 80 + 4 = 1924 and lens 1 at 1916, both with cy 1440.
    const double g = 4000.0 / before(0).width;  // the lens image scaled to the source window
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(after(i).width, 3840);
      EXPECT_EQ(after(i).height, 2880);
      EXPECT_NEAR(after(i).cx, g * before(i).cx - 80 + (i % 2 == 0 ? 4 : -4), 1e-9);
      EXPECT_NEAR(after(i).cy, g * before(i).cy - 60, 1e-9);
      // The tolerance is wider than for the centres because the focal length is rebuilt from a
      // radius written with three decimals.
      EXPECT_NEAR(after(i).fx, g * before(i).fx, 1e-3);
      EXPECT_EQ(after(i).translation, before(i).translation);
      EXPECT_TRUE(after(i).rotation.isApprox(before(i).rotation, 1e-5));
    }
    // Radii follow the focal length: 1400 from a full-size offset, twice 700 from a half one.
    EXPECT_EQ(out.substr(0, 11), "6_1400.000_");
  }
}

TEST(OffsetWindows, LensesBeyondTheShiftListsAreNotShifted) {
  const std::string eight =
      "8_" + Repeat("1400_2000_1500_60_0.25_-0.75_4000_3000_45_1_2_3_", 8) + "8";
  std::string out;
  OffsetConvert::convertOffset(eight, out, OffsetConvert::GetCropParameters(0));
  const CameraParamsVec after = Parsed(out);
  ASSERT_EQ(after.size(), 8);
  // Type 0 lists six shifts, so index 5 is the last lens to get one: 1916. Lenses 6 and 7 lose
  // only the crop margin and land on 1920.
  EXPECT_NEAR(after(5).cx, 2000 - 80 - 4, 1e-9);
  EXPECT_NEAR(after(6).cx, 2000 - 80, 1e-9);
  EXPECT_NEAR(after(7).cx, 2000 - 80, 1e-9);
  EXPECT_NEAR(after(7).cy, 1500 - 60, 1e-9);
}

TEST(OffsetWindows, ARefusedSourceLeavesTheOutputAlone) {
  for (const std::string& bad :
       {std::string(""), std::string("9_1_2"), "1_" + Repeat("1_", 9) + "259"}) {
    SCOPED_TRACE(bad);
    std::string out = "keep me";
    OffsetConvert::convertOffset(bad, out, OffsetConvert::GetCropParameters(0));
    EXPECT_EQ(out, "keep me");
    std::string same = bad;
    // With one string in both roles, a refusal must not have cleared the output first, since that
    // would destroy the source.
    OffsetConvert::convertOffset(same, same, OffsetConvert::GetCropParameters(0));
    EXPECT_EQ(same, bad);
  }
}

TEST(OffsetWindows, SourceAndOutputMayBeOneString) {
  const std::string text =
      "6_" + Repeat("1400_2000_1500_60_0.25_-0.75_4000_3000_45_1_2_3_", 6) + "8";
  std::string out;
  OffsetConvert::convertOffset(text, out, OffsetConvert::GetCropParameters(0));
  // The result has to be complete before the output is assigned; writing it piece by piece would
  // change the text still being read.
  std::string same = text;
  OffsetConvert::convertOffset(same, same, OffsetConvert::GetCropParameters(0));
  EXPECT_EQ(same, out);
}

// Pitch and roll differ between the lenses, so multiplying the rotations in the wrong order shows
// up in the comparisons.
const std::string kSixLenses =
    "6_1400_2000_1500_0_10_5_4000_3000_45_1_2_3_1400_2000_1500_60_-10_5_4000_3000_45_1_2_3_"
    "1400_2000_1500_120_0_-5_4000_3000_45_1_2_3_1400_2000_1500_180_20_0_4000_3000_45_1_2_3_"
    "1400_2000_1500_240_0_30_4000_3000_45_1_2_3_1400_2000_1500_300_-45_5_4000_3000_45_1_2_3_8";

TEST(OffsetRotation, IdentityTurnsTheFirstLensToTheIdentity) {
  std::string out;
  OffsetConvert::rotateOffset(kSixLenses, out, Eigen::Quaterniond::Identity());
  // Parsing adds 90 to the pitch, so the identity is written as -90. The roll may come out as
  // 0.000 or -0.000, and both are accepted.
  const std::string firstLens = out.substr(0, out.find("_4000_"));
  EXPECT_TRUE(firstLens == "6_1400.000_2000.000_1500.000_0.000_-90.000_0.000" ||
              firstLens == "6_1400.000_2000.000_1500.000_0.000_-90.000_-0.000")
      << firstLens;
  const CameraParamsVec before = Parsed(kSixLenses);
  const CameraParamsVec after = Parsed(out);
  EXPECT_TRUE(after(0).rotation.isApprox(Eigen::Matrix3d::Identity(), 1e-6));
  const Eigen::Matrix3d r0 = before(0).rotation;
  for (int i = 1; i < 6; ++i) {
    SCOPED_TRACE(i);
    // Each rotation is multiplied on the right by the transpose of the first lens's old rotation,
    // which is its inverse.
    EXPECT_TRUE(after(i).rotation.isApprox(before(i).rotation * r0.transpose(), 1e-4));
  }
}

TEST(OffsetRotation, TheFirstLensTakesTheGivenOrientationAndTheRestFollow) {
  // The axis is normalized because AngleAxisd expects a unit vector. A tilted axis involves all
  // three angles at once.
  const Eigen::Quaterniond q(Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()));
  std::string out;
  OffsetConvert::rotateOffset(kSixLenses, out, q);
  const CameraParamsVec before = Parsed(kSixLenses);
  const CameraParamsVec after = Parsed(out);
  EXPECT_TRUE(after(0).rotation.isApprox(q.toRotationMatrix(), 1e-4));
  for (int i = 1; i < 6; ++i) {
    SCOPED_TRACE(i);
    // With R0 the old first rotation and q the new one, lens i becomes Ri * R0^T * q. Multiplying
    // by q^T cancels q, so the rotation relative to the first lens must be the same before and
    // after.
    EXPECT_TRUE((after(i).rotation * after(0).rotation.transpose())
                    .isApprox(before(i).rotation * before(0).rotation.transpose(), 1e-4));
  }
}

TEST(OffsetRotation, ARefusedSourceLeavesTheOutputAlone) {
  std::string out = "keep me";
  OffsetConvert::rotateOffset("3_1_2", out, Eigen::Quaterniond::Identity());
  EXPECT_EQ(out, "keep me");
  std::string same = "0_1_2";
  OffsetConvert::rotateOffset(same, same, Eigen::Quaterniond::Identity());
  EXPECT_EQ(same, "0_1_2");
  same = kSixLenses;
  OffsetConvert::rotateOffset(same, same, Eigen::Quaterniond::Identity());
  OffsetConvert::rotateOffset(kSixLenses, out, Eigen::Quaterniond::Identity());
  EXPECT_EQ(same, out);
}

}  // namespace
