/*
 * Checks the second lens table and both directions of OffsetParser: Parse turns offset text into
 * camera records and ParamsToOffset writes records back. The lens count in front, the number of
 * tokens and the version word at the end decide how a text is read. For fisheye lenses the radius
 * in the text becomes a focal length by way of the table's field of view, and the writer reverses
 * this. A refused input leaves the container or output string as it was. The expected table is
 * built from the first one plus the listed differences.
 */
#include "lens/offset_parser.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <map>

#include "lens/offset_text.h"
#include "lens_table_expectations.h"
#include "text_util.h"

namespace {

using VelmoraLens::CameraParams;
using VelmoraLens::CameraParamsVec;
using VelmoraLens::OffsetParser;

using lens_test::Repeat;

// fov is the full angle in degrees; k holds the five curve coefficients, constant term first.
struct RowV2 {
  double fov;
  std::vector<double> k;
};

// The second table as its differences from the first describe it.
std::map<int, RowV2> ExpectedSecondTable() {
  const std::vector<double> none = {0, 1, 0, 0, 0};
  std::map<int, RowV2> rows;
  // The steps must stay in this order, because later assignments replace earlier ones: defaults
  // for all 256 low-byte values, then the first table's rows, then the types that differ.
  for (int t = 0; t <= 255; ++t) rows[t] = {190, none};
  for (const lens_test::LensTableRow& row : lens_test::FirstLensTable()) {
    for (int t : row.types) rows[t] = {row.fov, std::vector<double>(row.c, row.c + 5)};
  }
  // These types answer the default here, whatever the loop above copied for them.
  for (int t : {5, 7, 20, 36, 46, 47, 48, 49, 57, 60, 65, 66, 67, 69, 72, 73, 76, 84}) {
    rows[t] = {190, none};
  }
  // Type 37 keeps the first table's k2: the second table's own -5.00010007 is a slip that
  // gives a negative focal length.
  rows[37] = {133.774, {0, 0.025880234, -0.000100010007, 5.29093e-06, -4.71066e-08}};
  rows[42] = {190, {0, 0.02441343667, -7.7904498967e-05, 2.184488572e-06, -1.5325733e-08}};
  for (int t : {53, 54, 55, 77, 78, 79, 83}) rows[t] = {190, none};
  rows[56] = {190, none};
  rows[61] = {190, {0, 1, -0.00136733, 3.04998e-05, -2.61682e-07}};
  rows[63] = {82, {0.001616, 0.08131, 0.0001412, 5.571e-06, 6.811e-08}};
  rows[102] = {158, {0, 0.04901, 0.0001308, -1.795e-06, 8.665e-09}};
  return rows;
}

TEST(LensTableV2, EveryTypeGivesItsFieldOfViewAndDefaultCurve) {
  for (const auto& [type, row] : ExpectedSecondTable()) {
    SCOPED_TRACE(type);
    EXPECT_EQ(getLensFovV2(type), row.fov);
    // Filling with 9 shows whether all five values are written, zeros included.
    double k[5] = {9, 9, 9, 9, 9};
    setDefaultLensDistortion(k, type);
    EXPECT_EQ(std::vector<double>(k, k + 5), row.k);
    EXPECT_EQ(getLensFovV2(type + 0x300), row.fov);  // the low 8 bits count
  }
}

TEST(LensTableV2, DiffersFromTheFirstTableWhereItShould) {
  EXPECT_EQ(getLensFovV2(5), 190.0);
  EXPECT_EQ(getLensFov(5), 0.0);
  EXPECT_EQ(getLensFovV2(56), 190.0);
  EXPECT_EQ(getLensFov(56), 210.0);
  EXPECT_EQ(getLensFovV2(0), 190.0);
  EXPECT_EQ(getLensFov(0), 0.0);
  // 42 and 51 share a row in the first table; here 42 has a curve of its own.
  std::vector<double> c;
  double k[5];
  getLensPolyCoeffs(c, 51);
  setDefaultLensDistortion(k, 51);
  EXPECT_EQ(std::vector<double>(k, k + 5), c);
  getLensPolyCoeffs(c, 42);
  setDefaultLensDistortion(k, 42);
  EXPECT_NE(std::vector<double>(k, k + 5), c);
}

// Where a model 0 lens meets the image at angle theta (radians) from its axis.
double ImageRadius(const CameraParams& p, double theta) {
  // The radius is fx * theta times a cubic in theta. With d = (1, 0, 0, 0) that is the plain
  // equidistant lens, r = fx * theta. At half the field of view it must give back the radius in
  // the text, which checks the focal length and curve together.
  const Eigen::VectorXd& d = p.distortion;
  return p.fx * theta * (d[0] + d[1] * theta + d[2] * theta * theta + d[3] * theta * theta * theta);
}

// Halves the full angle and converts it to radians: type 3 has 170 degrees, so the result is 85
// degrees or about 1.4835.
double HalfFov(int lensType) { return getLensFovV2(lensType) / 2 * M_PI / 180; }

// The rightmost factor acts first on a vector: roll about x, then yaw about z, then pitch + 90
// about y. The parser tests compare against this product, so the order is part of what they fix.
Eigen::Matrix3d LensRotation(double yaw, double pitch, double roll) {
  const double k = M_PI / 180;
  return (Eigen::AngleAxisd((pitch + 90) * k, Eigen::Vector3d::UnitY()) *
          Eigen::AngleAxisd(yaw * k, Eigen::Vector3d::UnitZ()) *
          Eigen::AngleAxisd(roll * k, Eigen::Vector3d::UnitX()))
      .toRotationMatrix();
}

// Six values per lens, then one image size shared by both. The last token, 259, is 1 * 256 + 3:
// lens version 1 and lens type 3.
const std::string kTwoLensShort = "2_1440.5_1440_1440_0_0_0_1441_4320_1440_180_0.5_0_5760_2880_259";

TEST(OffsetParserParse, TwoLensExampleMakesTwoFisheyeLensesOfHalfTheImage) {
  // A trailing underscore must not count as another token.
  for (const std::string& text : {kTwoLensShort, kTwoLensShort + "_"}) {
    SCOPED_TRACE(text);
    CameraParamsVec p;
    ASSERT_EQ(OffsetParser::Parse(text, p), 0);
    ASSERT_EQ(p.size(), 2);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(p(i).modelType, 0);
      EXPECT_EQ(p(i).lensType, 3);
      EXPECT_EQ(p(i).lensVersion, 1);
      EXPECT_EQ(p(i).width, 2880);
      EXPECT_EQ(p(i).height, 2880);
      EXPECT_EQ(p(i).cx, 1440);
      // The shared width of 5760 is split between the lenses, so the second centre, 4320 in the
      // joined image, is 4320 - 2880 = 1440 in its own half.
      EXPECT_EQ(p(i).cy, 1440);
      EXPECT_EQ(p(i).translation, Eigen::Vector3d::Zero());
      EXPECT_EQ(p(i).flip, 0);
      EXPECT_EQ(p(i).fx, p(i).fy);
      ASSERT_EQ(p(i).distortion.size(), 4);
      EXPECT_EQ(p(i).distortion[0], 1);
    }
    // The image circle lies at half the table's field of view.
    EXPECT_NEAR(ImageRadius(p(0), HalfFov(3)), 1440.5, 1e-9);
    EXPECT_NEAR(ImageRadius(p(1), HalfFov(3)), 1441, 1e-9);
    EXPECT_TRUE(p(0).rotation.isApprox(LensRotation(0, 0, 0), 1e-12));
    EXPECT_TRUE(p(1).rotation.isApprox(LensRotation(180, 0.5, 0), 1e-12));
  }
}

TEST(OffsetParserParse, StatusCodes) {
  struct Case {
    std::string text;
    int status;
  };
  // The version word holds the offset version from bit 16 up, the lens version in the next 8 bits
  // and the lens type in the low 8. Version 2 needs 16 tokens per lens and version 3 needs 19,
  // plus the count and the word itself. A lens count of zero gives 1, a wrong token count for one
  // or two lenses in the oldest form gives 3, and the other refusals give -1.
  const Case cases[] = {
      {"", -1},
      {"0_1_2", 1},
      {"_", 1},
      {"1", 3},                                  // one lens, one token
      {"1_" + Repeat("1_", 9) + "259", 3},       // one lens, 11 tokens
      {"2_" + Repeat("1_", 13) + "259", 3},      // two lenses, 15 tokens
      {"3_" + Repeat("1_", 28) + "7", -1},       // three lenses, 30 tokens
      {"1_2_65536", -1},                         // offset version 1
      {"1_" + Repeat("1_", 16) + "262144", -1},  // offset version 4
      {"1_" + Repeat("1_", 8) + "-259", -1},     // negative version word
      {"-1_" + Repeat("1_", 8) + "259", -1},
      {"9_" + Repeat("1_", 9 * 19) + "196608", -1},  // nine lenses
      {"2147483648_" + Repeat("1_", 8) + "259", -1},
      {"1_" + Repeat("1_", 8) + "4294967555", -1},  // atoi would wrap this to 259
      {"1_" + Repeat("1_", 16) + "131072", 0},
      {"1_" + Repeat("1_", 19) + "196608", 0},
      {"8_" + Repeat("1_", 8 * 19) + "197376", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CameraParamsVec p;
    EXPECT_EQ(OffsetParser::Parse(c.text, p), c.status);
  }
}

TEST(OffsetParserParse, RefusesNumbersOutOfRangeAndSizesThatCannotDivide) {
  // A radius of 0 would give a focal length of 0. Sizes are checked after truncation and halving,
  // so a width of 0.9 and a pair sharing a width of 1 are both refused, as is 3e9, which exceeds
  // the largest int.
  const std::string cases[] = {
      "1_inf_1500_1500_0_0_0_3000_3000_259",
      "1_nan_1500_1500_0_0_0_3000_3000_259",
      "1_1e999_1500_1500_0_0_0_3000_3000_259",
      "1_1400_1500_1500_0_0_1e400_3000_3000_259",
      "1_0_1500_1500_0_0_0_3000_3000_259",  // radius 0
      "1_-1400_1500_1500_0_0_0_3000_3000_259",
      "1_1400_1500_1500_0_0_0_0_3000_259",  // width 0
      "1_1400_1500_1500_0_0_0_3000_-1_259",
      "1_1400_1500_1500_0_0_0_99999999999_3000_259",
      "2_" + Repeat("1400_1500_1500_0_0_0_", 2) + "1_3000_259",    // halves to width 0
      "3_" + Repeat("1400_1500_1500_0_0_0_3e9_3000_3_", 3) + "7",  // nine-token width beyond int
      "3_" + Repeat("1400_1500_1500_0_0_0_0.9_3000_3_", 3) + "7",  // truncates to 0
      "2_" + Repeat("1_1_1_0_0_0_0_0_" + Repeat("0_", 8) + "1_3000_13_", 2) +
          "199168",  // version 3 pair of width 1: halves to 0
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    CameraParamsVec p;
    EXPECT_EQ(OffsetParser::Parse(text, p), -1);
  }
}

TEST(OffsetParserParse, AFailureLeavesTheContainerAsItWas) {
  // The container has the same size as several of the refused texts, so records overwritten before
  // the whole text was checked would show. The untouched middle record still has the default
  // modelType of -1.
  CameraParamsVec p(3);
  p(0).translation = Eigen::Vector3d(1, 2, 3);
  p(2).lensVersion = 42;
  const std::string cases[] = {
      "",
      "0_1_2",
      "1_" + Repeat("1_", 9) + "259",  // the wrong count for one lens
      "3_" + Repeat("1_", 28) + "7",   // the wrong count for this container's size
      "5_" + Repeat("1_", 5 * 19 + 1) + "196608",
      "3_" + Repeat("1_", 24) + "0_1_1_7",       // the last lens has width 0
      "20_" + Repeat("1_", 20 * 19) + "196608",  // too many lenses: nothing is sized by them
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_NE(OffsetParser::Parse(text, p), 0);
    ASSERT_EQ(p.size(), 3);
    EXPECT_EQ(p(0).translation, Eigen::Vector3d(1, 2, 3));
    EXPECT_EQ(p(2).lensVersion, 42);
    EXPECT_EQ(p(1).modelType, -1);
  }
}

TEST(OffsetParserParse, LegacyFormsOfThreeLensesOrMore) {
  CameraParamsVec p;
  // With 3 * 12 + 2 = 38 tokens each lens carries a translation; with 3 * 9 + 2 = 29 it does not.
  // The token count alone tells the two forms apart.
  const std::string twelve =
      "3_" + Repeat("1400_1500_1490_60_0.25_-0.75_4000_3000_301_1_2_3_", 3) + "8";
  ASSERT_EQ(OffsetParser::Parse(twelve, p), 0);
  ASSERT_EQ(p.size(), 3);
  EXPECT_EQ(p(2).lensVersion, 8);  // not shifted
  EXPECT_EQ(p(2).lensType, 301);   // the whole token
  EXPECT_EQ(p(2).width, 4000);
  EXPECT_EQ(p(2).cx, 1500);  // as read: each lens has its own image
  EXPECT_EQ(p(2).translation, Eigen::Vector3d(1, 2, 3));
  // lensType keeps the whole 301, but the table lookup uses its low byte, 301 - 256 = 45.
  EXPECT_NEAR(ImageRadius(p(2), HalfFov(301 & 0xFF)), 1400, 1e-9);
  EXPECT_TRUE(p(2).rotation.isApprox(LensRotation(60, 0.25, -0.75), 1e-12));

  const std::string nine = "3_" + Repeat("1400_1500_1490_0_0_0_3000.9_3000_13_", 2) +
                           "1400_1500_1490_0_0_0_1e3_2000.9_13_7";
  CameraParamsVec q;
  ASSERT_EQ(OffsetParser::Parse(nine, q), 0);
  EXPECT_EQ(q(0).width, 3000);  // a float, truncated
  EXPECT_EQ(q(2).width, 1000);
  EXPECT_EQ(q(2).height, 2000);  // an integer
  EXPECT_EQ(q(2).lensVersion, 7);
  EXPECT_EQ(q(2).translation, Eigen::Vector3d::Zero());
}

TEST(OffsetParserParse, Version2UsesItsOwnCurve) {
  const std::string text =
      "2_1440.5_1440_1440_0_0_0_0.1_0.2_0.3_5_0.01_-0.002_0.0003_5760_2880_3_"
      "1441_4320_1440_180_0.5_0_0_0_0_5_0.02_0_-0.000001_5760_2880_3_132355";
  CameraParamsVec p;
  ASSERT_EQ(OffsetParser::Parse(text, p), 0);
  EXPECT_EQ(p(0).modelType, 0);
  EXPECT_EQ(p(0).lensVersion, 5);  // (132355 / 256) & 0xFF
  EXPECT_EQ(p(0).flip, 1);         // first lens of a lens version 5 pair
  EXPECT_EQ(p(1).flip, 0);
  EXPECT_EQ(p(0).width, 2880);  // the shared image is halved
  EXPECT_EQ(p(1).width, 2880);
  EXPECT_EQ(p(1).height, 2880);
  EXPECT_EQ(p(1).cx, 1440);
  EXPECT_EQ(p(0).translation, Eigen::Vector3d(0.1, 0.2, 0.3));
  // d0 (5 here) is not read: the curve starts at 1.
  EXPECT_EQ(p(0).distortion, Eigen::Vector4d(1, 0.01, -0.002, 0.0003));
  // The focal length is solved with the lens's own curve, not the table's, yet the angle at which
  // the radius applies is still half the table's field of view.
  EXPECT_NEAR(ImageRadius(p(0), HalfFov(3)), 1440.5, 1e-9);
  EXPECT_NEAR(ImageRadius(p(1), HalfFov(3)), 1441, 1e-9);
}

TEST(OffsetParserParse, Version3KeepsTheUnifiedModel) {
  const std::string lens0 =
      "1.2_900_901_1500_1500_90_0_0_0.1_0.2_0.3_0.01_-0.002_0.003_0.004_0.005_6000_3000_13_";
  // The 19 tokens are xi, two focal lengths, two centre values, three angles, three translations,
  // five coefficients, width, height and type. 199168 is 3 * 65536 + 10 * 256, hence lens version
  // 10.
  const std::string lens1 = "1.1_800_801_4500_1500_-90_0_0_0_0_0_0_0_0_0_0_6000_3000_13_";
  CameraParamsVec p;
  ASSERT_EQ(OffsetParser::Parse("2_" + lens0 + lens1 + "199168", p), 0);
  EXPECT_EQ(p(0).modelType, 3);
  EXPECT_EQ(p(0).lensVersion, 10);
  EXPECT_EQ(p(0).xi, 1.2);
  EXPECT_EQ(p(0).fx, 900);
  EXPECT_EQ(p(0).fy, 901);
  // Splitting the shared image changes the width and the second centre (4500 - 3000 = 1500), but
  // not the focal lengths, which are taken as written.
  EXPECT_EQ(p(0).width, 3000);
  EXPECT_EQ(p(1).cx, 1500);
  ASSERT_EQ(p(0).distortion.size(), 5);
  EXPECT_EQ(p(0).distortion[4], 0.005);
  EXPECT_EQ(p(0).translation, Eigen::Vector3d(0.1, 0.2, 0.3));
}

TEST(OffsetParserParse, ARecordOfTheSameCountIsOverwrittenFieldByField) {
  CameraParamsVec p(2);
  p(0).translation = Eigen::Vector3d(1, 2, 3);
  p(1).xi = 0.7;
  // With a matching count the records are reused, so fields that the text does not carry keep
  // their old values. Pass an empty container when leftovers would matter.
  ASSERT_EQ(OffsetParser::Parse(kTwoLensShort, p), 0);
  EXPECT_EQ(p(0).translation, Eigen::Vector3d(1, 2, 3));  // the pair form carries none
  EXPECT_EQ(p(1).xi, 0.7);

  ASSERT_EQ(OffsetParser::Parse("1_1400_1500_1500_0_0_0_3000_3000_259", p), 0);
  ASSERT_EQ(p.size(), 1);  // another count: fresh records
  EXPECT_EQ(p(0).translation, Eigen::Vector3d::Zero());
}

TEST(OffsetParserParse, DefaultLensesAndTheMendedType37) {
  CameraParamsVec p;
  ASSERT_EQ(OffsetParser::Parse("1_1400_1500_1500_0_0_0_3000_3000_200", p), 0);
  // Type 200 has no row of its own and gets 190 degrees, so the radius of 1400 lies at 95 degrees.
  EXPECT_NEAR(p(0).fx, 1400 / (95 * M_PI / 180), 1e-9);
  EXPECT_EQ(p(0).distortion, Eigen::Vector4d(1, 0, 0, 0));

  ASSERT_EQ(OffsetParser::Parse("1_1400_1500_1500_0_0_0_3000_3000_37", p), 0);
  EXPECT_GT(p(0).fx, 0);
  EXPECT_NEAR(ImageRadius(p(0), HalfFov(37)), 1400, 1e-9);
}

// Texts in the second writer's own formats.
const std::string kOneLens = "1_1480.250_1520.125_1500.750_30.000_-12.500_3.250_3000_3000_259";
// The image size appears once, after both lenses, since a pair in this form shares one image.
const std::string kTwoLens =
    "2_1440.500_1440.000_1440.000_10.000_20.000_30.000_1441.000_4320.000_1440.000_170.000_0.500_"
    "-20.000_5760_2880_259";
const std::string kTwelveToken =
    "3_1420.500_1510.000_1490.000_60.000_0.250_-0.750_4000_3000_45_0.010_-0.020_0.030_"
    "1420.500_1510.000_1490.000_120.000_0.250_-0.750_4000_3000_45_1.000_2.000_-3.000_"
    "1420.500_1510.000_1490.000_-60.000_0.250_-0.750_4000_3000_45_0.000_0.000_0.000_8";
// 131328 is 2 * 65536 + 256. Translations have six decimals and coefficients eight, so a byte
// comparison also checks the format of each field.
const std::string kVersion2 =
    "2_1440.500_1440.000_1440.000_10.000_20.000_30.000_0.001000_-0.002000_0.003000_1.00000000_"
    "0.01000000_-0.00200000_0.00030000_5760_2880_3_1441.000_4320.000_1440.000_170.000_0.500_"
    "-20.000_0.000000_0.000000_0.000000_1.00000000_0.02000000_0.00000000_-0.00000100_5760_2880_"
    "3_131328";
const std::string kVersion3 =
    "1_1.200000_900.000_900.000_1500.000_1500.000_30.000_10.000_5.000_0.000000_0.000000_0.000000_"
    "0.01000000_-0.00200000_0.00000000_0.00000000_0.00000000_3000_3000_13_199168";
// Both lenses record the full width of 6000, and the second centre is given in the joined image.
// The writer therefore has to undo the parser's split: 3000 doubles to 6000 and 1500 goes back to
// 4500.
const std::string kVersion3Pair =
    "2_1.200000_900.000_901.000_1500.000_1500.000_30.000_10.000_5.000_0.100000_0.200000_0.300000_"
    "0.01000000_-0.00200000_0.00300000_0.00400000_0.00500000_6000_3000_13_"
    "1.100000_800.000_801.000_4500.000_1500.000_-150.000_-10.000_5.000_0.000000_0.000000_"
    "0.000000_0.00000000_0.00000000_0.00000000_0.00000000_0.00000000_6000_3000_13_199168";

// Parses and writes with no change in between. Both status checks print the text, because the
// caller sees only the resulting string.
std::string WriteBack(const std::string& text) {
  CameraParamsVec p;
  EXPECT_EQ(OffsetParser::Parse(text, p), 0) << text;
  std::string out;
  EXPECT_EQ(OffsetParser::ParamsToOffset(p, out), 0) << text;
  return out;
}

TEST(OffsetParserWrite, EveryWrittenFormRoundTripsByteForByte) {
  for (const std::string& text :
       {kOneLens, kTwoLens, kTwelveToken, kVersion2, kVersion3, kVersion3Pair}) {
    EXPECT_EQ(WriteBack(text), text);
  }
}

TEST(OffsetParserWrite, ZeroAnglesComeBackAsTheAnglesOfTheSameMatrix) {
  // Angles are rebuilt from the rotation, so a zero may come back as -0.000; after one write
  // the text is a fixed point.
  const std::string texts[] = {
      "2_1440.500_1440.000_1440.000_0.000_0.000_0.000_1441.000_4320.000_1440.000_180.000_0.500_"
      "0.000_5760_2880_259",
      "1_1.200000_900.000_900.000_1500.000_1500.000_90.000_0.000_0.000_0.000000_0.000000_0.000000_"
      "0.01000000_-0.00200000_0.00000000_0.00000000_0.00000000_3000_3000_13_199168",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::string once = WriteBack(text);
    EXPECT_EQ(WriteBack(once), once);
    std::string unsigned_zeros = once;
    // Erasing one character at the match drops the minus sign and leaves "0.000_", which no longer
    // matches, so the search from the start comes to an end.
    for (size_t at; (at = unsigned_zeros.find("-0.000_")) != std::string::npos;) {
      unsigned_zeros.erase(at, 1);
    }
    EXPECT_EQ(unsigned_zeros, text);
  }
}

TEST(OffsetParserWrite, NineTokensComeBackAsTwelveWithZeroTranslations) {
  const std::string lens = "1420.500_1510.000_1490.000_60.000_0.250_-0.750_4000_3000_45_";
  // The writer emits twelve tokens per lens for this form, so the text grows from 29 tokens to 38
  // but describes the same lenses.
  EXPECT_EQ(WriteBack("3_" + Repeat(lens, 3) + "8"),
            "3_" + Repeat(lens + "0.000_0.000_0.000_", 3) + "8");
}

TEST(OffsetParserWrite, AnOwnCurveMakesTheWholeTextVersion2) {
  CameraParamsVec p;
  ASSERT_EQ(OffsetParser::Parse(kTwelveToken, p), 0);
  // Changing one coefficient of one lens is enough to move all three lenses to the longer form,
  // since the text has a single version word. A step of 1e-6 counts as a change; the 1e-7 further
  // down does not.
  p(1).distortion[1] += 1e-6;
  std::string out;
  ASSERT_EQ(OffsetParser::ParamsToOffset(p, out), 0);
  EXPECT_EQ(vlm::offset_text::CountTokens(out), 16u * 3 + 2);
  EXPECT_EQ(vlm::offset_text::LastToken(out), "133120");  // 0x20000 | 8 << 8
  CameraParamsVec q;
  ASSERT_EQ(OffsetParser::Parse(out, q), 0);
  for (int i = 0; i < 3; ++i) {
    // The tolerances follow the text: the radius has three decimals and the coefficients eight.
    EXPECT_NEAR(q(i).fx, p(i).fx, 1e-3);
    EXPECT_NEAR(q(i).distortion[1], p(i).distortion[1], 1e-8);
  }
  // A change below the threshold keeps the legacy form.
  ASSERT_EQ(OffsetParser::Parse(kTwelveToken, p), 0);
  p(1).distortion[1] += 1e-7;
  ASSERT_EQ(OffsetParser::ParamsToOffset(p, out), 0);
  EXPECT_EQ(out, kTwelveToken);
}

TEST(OffsetParserWrite, AnglesOutsideThePitchRangeComeBackAsTheirTwin) {
  // The turns are -10 about y (pitch + 90), 100 about z and 50 about x. Adding 180 to the first,
  // taking 180 minus the second and subtracting 180 from the third gives the same matrix: 170, 80
  // and -130. The pitch is then 170 - 90 = 80, back inside the range.
  EXPECT_EQ(WriteBack("1_1000_1500_1500_100_-100_50_3000_3000_259"),
            "1_1000.000_1500.000_1500.000_80.000_80.000_-130.000_3000_3000_259");
}

TEST(OffsetParserWrite, RefusesRecordsItCannotWrite) {
  struct Case {
    const char* name;
    std::string text;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*spoil)(CameraParamsVec&);
  };
  // Each text parses first, and then one thing is damaged. The fisheye model needs four
  // coefficients and the unified model five. Two cases damage a later lens, so a bad record must
  // be noticed before anything reaches the output.
  const Case cases[] = {
      {"empty container", kOneLens, [](CameraParamsVec& p) { p.resize(0); }},
      {"no model", kOneLens, [](CameraParamsVec& p) { p(0).modelType = -1; }},
      {"pinhole model", kOneLens, [](CameraParamsVec& p) { p(0).modelType = 2; }},
      {"short fisheye curve", kTwelveToken, [](CameraParamsVec& p) { p(2).distortion.resize(3); }},
      {"short unified curve", kVersion3Pair, [](CameraParamsVec& p) { p(1).distortion.resize(4); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraParamsVec p;
    ASSERT_EQ(OffsetParser::Parse(c.text, p), 0);
    c.spoil(p);
    std::string out = "untouched";
    EXPECT_EQ(OffsetParser::ParamsToOffset(p, out), -1);
    EXPECT_EQ(out, "untouched");
  }
}

}  // namespace
