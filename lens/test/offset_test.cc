/*
 * Checks how a lens record turns an underscore-separated text into per-lens lists and back again.
 * The tests follow that loop: the validator answers 0 or -1 for a text, setOffset fills the lists
 * from an accepted one, getters and setters read or replace them, and getOffset writes them out,
 * optionally through a mask that keeps some lenses. One sample text per form feeds the tests, and
 * each test builds its own records, so their order does not matter. The peer class reaches the
 * lists and the stored text that are compared directly, and puts in the scale list.
 */
#include "lens/offset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "lens/offset_text.h"
#include "text_util.h"

namespace vlm {

// Reads the lists that no operation hands out.
class OffsetTestPeer {
 public:
  // The readers here return references into the record, so what they show follows later calls on
  // it and must not outlive it.
  static const std::vector<std::vector<float>>& distortion(const Offset& o) {
    return o.distortion;
  }
  static const std::vector<std::vector<double>>& lensCurve(const Offset& o) {
    return o.lensCurve;
  }
  static const std::string& text(const Offset& o) { return o.offsetText; }
  // Puts the list in without comparing its length to the lens count; the scale test relies on that
  // to give a two-lens record a single factor.
  static void setScale(Offset& o, std::vector<float> scale) { o.scale = std::move(scale); }
};

}  // namespace vlm

namespace {

using vlm::Offset;
using vlm::OffsetTestPeer;

using lens_test::Repeat;

// Texts in the writers' own number formats, one per form.
const std::string kOneLens = "1_1480.250_1520.125_1500.750_90.000_-12.500_3.250_3000_3000_259";
// The count, six values per lens in the order radius, x, y, yaw, pitch, roll, then one width,
// height and version word shared by both lenses: 1 + 2 * 6 + 3 = 16 tokens. The word 259 is 1 *
// 256 + 3, which reads as lens version 1 and lens type 3.
const std::string kTwoLens =
    "2_1440.500_1440.000_1440.000_0.000_0.000_0.000_1441.000_4320.000_1440.000_180.000_0.500_"
    "0.000_5760_2880_259";
// Nine tokens per lens: the six values, then the lens's own width, height and type. The trailing
// underscore lets blocks be joined by plain concatenation, with the lens count in front and the
// lens version behind.
const std::string kNineLens0 = "1420.500_1510.000_1490.000_0.000_0.000_180.000_3000_3000_13_";
const std::string kNineLens1 = "1421.250_1505.500_1488.000_120.000_1.500_180.000_3000_3000_13_";
const std::string kNineLens2 = "1419.000_1512.000_1495.250_240.000_-2.000_179.500_3000_3000_13_";
const std::string kNineToken = "3_" + kNineLens0 + kNineLens1 + kNineLens2 + "7";
// Holds the first nine tokens of a lens; kTwelveToken adds three translation values, different for
// each lens, so that lenses read in the wrong order would show.
const std::string kTwelveLens = "1420.500_1510.000_1490.000_60.000_0.250_-0.750_4000_3000_45_";
const std::string kTwelveToken =
    "3_" + kTwelveLens + "0.010_-0.020_0.030_" + kTwelveLens + "1.000_2.000_-3.000_" +
    kTwelveLens + "0.000_0.000_0.000_" + "8";
// Sixteen tokens per lens: radius, centre, angles, three translations, four distortion values,
// width, height and type. The last word carries the form too: 131328 = 2 * 65536 + 1 * 256, so
// form version 2 and lens version 1.
const std::string kVersion2 =
    "2_1440.500_1440.000_1440.000_0.000_0.000_0.000_0.001000_-0.002000_0.003000_1.00000000_"
    "0.01000000_-0.00200000_0.00030000_5760_2880_3_"
    "1441.000_4320.000_1440.000_180.000_0.500_0.000_0.000000_0.000000_0.000000_1.00000000_"
    "0.02000000_0.00000000_-0.00000100_5760_2880_3_131328";
// Nineteen tokens per lens and no radius among them: xi, fx, fy, then centre, angles,
// translations, five distortion values, size and type. 199168 = 3 * 65536 + 10 * 256 gives form
// version 3 and lens version 10.
const std::string kVersion3 =
    "1_1.200000_900.000_900.000_1500.000_1500.000_90.000_0.000_0.000_0.000000_0.000000_0.000000_"
    "0.01000000_-0.00200000_0.00000000_0.00000000_0.00000000_3000_3000_13_199168";

// Keeps the count and the six values of kOneLens and leaves width, height and version word to the
// caller. A tail with two underscores therefore holds the text at the ten tokens a one-lens text
// needs.
std::string OneLensWith(const std::string& tail) {
  return "1_1480.250_1520.125_1500.750_90.000_-12.500_3.250_" + tail;
}

// Lens count, token count and last word must agree on a form. With one lens, version 2 has 1 + 16
// + 1 = 18 tokens and version 3 has 21. The largest text has 8 * 19 + 2 = 154 tokens and ends in
// 262143, one below 4 * 65536.
TEST(OffsetValidator, AcceptsEveryFormAndItsEdgeSpellings) {
  const std::string cases[] = {
      kOneLens,
      kTwoLens,
      kNineToken,
      kTwelveToken,
      kVersion2,
      kVersion3,
      "02" + kTwoLens.substr(1),                 // lens count 02 reads as 2
      OneLensWith("3000_3000_"),                 // empty version word: type 0, lens version 0
      OneLensWith("3000_3000_1e-5"),             // a float spelling in the version word
      "1_1e-5_1_1_1_1_1_1_1_259",                // a float token 1e-5
      "1_1_-_e_1e_1_1_1_1_259",                  // lone minus, lone e, trailing e read as 0/1
      "1_1__1_0_0_0_3000_3000_259",              // an empty token where the counts still agree
      "1_" + Repeat("1_", 16) + "131072",       // lens version 0 in version 2 and 3
      "1_" + Repeat("1_", 19) + "196608",
      "3_" + Repeat("1_", 27) + "7",            // 29 tokens: nine-token
      "3_" + Repeat("1_", 36) + "7",            // 38 tokens: twelve-token
      "8_" + Repeat("1_", 8 * 19) + "262143",   // the largest text
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(Offset::isValidOffset(text), 0) << text;
  }
}

// Wrong characters, lens counts, version words and token counts, each refused with -1. The nine-
// and twelve-token forms start at three lenses: one lens would make 11 or 14 tokens and two lenses
// 20 or 26, and those counts are refused here. The nine-lens text has the right length for its
// count, 9 * 9 + 2, so it is the count itself that fails.
TEST(OffsetValidator, RefusesBrokenTexts) {
  const std::string cases[] = {
      "",
      "1",
      "2.0_" + kTwoLens.substr(2),       // a point in the lens count
      "0_" + kTwoLens.substr(2),
      "9_" + Repeat("1_", 9 * 9) + "7",  // nine lenses
      "-1_" + kTwoLens.substr(2),
      OneLensWith("3000_3000_1.2.3"),    // two points in a token
      "1_1E-5_1_1_1_1_1_1_1_259",        // upper-case E
      "1_1 _1_1_1_1_1_1_1_259",          // a blank
      "1_+1_1_1_1_1_1_1_1_259",          // a plus sign
      "1_1_1_1_1_1_1_1_1_x259",
      OneLensWith("3000_3000_65536"),    // version words between the ranges
      OneLensWith("3000_3000_131071"),
      "1_" + Repeat("1_", 16) + "262144",
      OneLensWith("3000_3000_-1"),
      OneLensWith("3000_3000_4294967295"),
      "1_" + Repeat("1_", 7) + "259",    // one lens with 9, 11 and 14 tokens
      "1_" + Repeat("1_", 9) + "259",
      "1_" + Repeat("1_", 12) + "259",
      "2_" + Repeat("1_", 13) + "259",   // two lenses with 15, 17, 20 and 26 tokens
      "2_" + Repeat("1_", 15) + "259",
      "2_" + Repeat("1_", 18) + "259",
      "2_" + Repeat("1_", 24) + "259",
      "3_" + Repeat("1_", 28) + "7",    // three lenses with 30 tokens
      "1_1__1_1_0_0_0_3000_3000_259",    // an extra separator
      "1_" + Repeat("1_", 17) + "131072",  // version 2 count off by one
      "1_" + Repeat("1_", 16) + "196608",  // version 3 needs 19 per lens
      "1_nan_1_1_1_1_1_1_1_259",
      "1_inf_1_1_1_1_1_1_1_259",
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(Offset::isValidOffset(text), -1) << text;
  }
}

// These texts have permitted characters and matching token counts, so only the values can refuse
// them. 4294967297 is 2^32 + 1, which is why a 32-bit wrap would turn it into a believable count
// of 1. Sizes are judged after the integer read, so 0.5 counts as 0.
TEST(OffsetValidator, RefusesNumbersOutOfRangeAndSizesThatCannotDivide) {
  const std::string cases[] = {
      "4294967297_" + kOneLens.substr(2),  // atoi would wrap this lens count to 1
      OneLensWith("99999999999_3000_259"),  // width beyond int
      OneLensWith("3000_3000_99999999999"),
      "1_1e39_1_1_1_1_1_1_1_259",            // beyond float
      "1_1_1" + std::string(400, '0') + "_1_1_1_1_1_1_259",
      OneLensWith("0_3000_259"),             // width 0
      OneLensWith("3000_-2_259"),            // negative height
      OneLensWith("3000_0.5_259"),           // reads as 0
      "1_0.000_1_1_1_1_1_3000_3000_259",     // radius 0
      "1_-5_1_1_1_1_1_3000_3000_259",
      "3_" + Repeat("1_", 6) + "0_1_1_" + Repeat("1_", 18) + "7",  // a nine-token lens of width 0
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(Offset::isValidOffset(text), -1) << text;
  }
}

// Validation through an object must leave its lists alone. An empty record still writes: lens
// count 0 and version 0 give "0_0".
TEST(OffsetValidator, CallableOnAnyRecordWithoutChangingIt) {
  Offset offset;
  EXPECT_EQ(offset.isValidOffset(kTwoLens), 0);
  int n = -1;
  offset.getCircleNum(n);
  EXPECT_EQ(n, 0);
  std::string text;
  ASSERT_TRUE(offset.getOffset(text));
  EXPECT_EQ(text, "0_0");
}

// Text order and argument order differ: the text has radius, x, y and yaw, pitch, roll, while
// getCircle takes x, y, radius and getEuler takes roll, pitch, yaw. The single size and type at
// the end of the text are expected once per lens.
TEST(OffsetRead, TwoLensWorkedExample) {
  Offset offset;
  offset.setOffset(kTwoLens);
  int n = 0;
  offset.getCircleNum(n);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(offset.getOffsetVersion(), 0);
  vlm::Lens::LENSVER version = -1;
  offset.getVersion(version);
  EXPECT_EQ(version, 1);
  std::vector<vlm::Lens::LENSTYPE> types;
  offset.getLensType(types);
  EXPECT_EQ(types, (std::vector<vlm::Lens::LENSTYPE>{3, 3}));
  std::vector<int> w, h;
  offset.getSize(w, h);
  EXPECT_EQ(w, (std::vector<int>{5760, 5760}));
  EXPECT_EQ(h, (std::vector<int>{2880, 2880}));
  std::vector<float> x, y, r;
  ASSERT_TRUE(offset.getCircle(x, y, r));
  EXPECT_EQ(x, (std::vector<float>{1440, 4320}));
  EXPECT_EQ(y, (std::vector<float>{1440, 1440}));
  EXPECT_EQ(r, (std::vector<float>{1440.5f, 1441}));
  std::vector<float> roll, pitch, yaw;
  offset.getEuler(roll, pitch, yaw);
  EXPECT_EQ(yaw, (std::vector<float>{0, 180}));
  EXPECT_EQ(pitch, (std::vector<float>{0, 0.5f}));
  EXPECT_EQ(roll, (std::vector<float>{0, 0}));
  // Starts with one element so the check proves that getTs clears the caller's list when the form
  // has no translations.
  std::vector<cv::Vec3f> ts = {cv::Vec3f(1, 1, 1)};
  offset.getTs(ts);
  EXPECT_TRUE(ts.empty());
  std::vector<float> fx, fy, xi;
  EXPECT_FALSE(offset.getCircle(x, y, fx, fy, xi));  // no intrinsics outside version 3
}

// With xi = 1.2 the distance is sin 105 / (cos 105 + 1.2) = 0.9659 / 0.9412 = 1.0263, which is
// sqrt(s), so s = 1.0533. The distortion factor is 1 + 0.01 * 1.0533 - 0.002 * 1.1094 = 1.0083,
// and 900 * 1.0083 * 1.0263 comes to about 931.34.
TEST(OffsetRead, Version3WorkedExampleDerivesTheRadius) {
  Offset offset;
  offset.setOffset(kVersion3);
  EXPECT_EQ(offset.getOffsetVersion(), 3);
  vlm::Lens::LENSVER version = -1;
  offset.getVersion(version);
  EXPECT_EQ(version, 10);
  std::vector<float> x, y, fx, fy, xi;
  ASSERT_TRUE(offset.getCircle(x, y, fx, fy, xi));
  EXPECT_EQ(x, std::vector<float>{1500});
  EXPECT_EQ(fx, std::vector<float>{900});
  EXPECT_EQ(xi, std::vector<float>{1.2f});
  std::vector<float> r;
  ASSERT_TRUE(offset.getCircle(x, y, r));
  // 900 * (1 + k1 s + k2 s^2) * sqrt(s) with s the unified-model distance at 105 degrees.
  EXPECT_NEAR(r[0], 931.3415, 1e-3);
  std::vector<float> roll, pitch, yaw;
  offset.getEuler(roll, pitch, yaw);
  EXPECT_EQ(yaw, std::vector<float>{90});
  EXPECT_EQ(OffsetTestPeer::distortion(offset),
            (std::vector<std::vector<float>>{{0.01f, -0.002f, 0, 0, 0}}));
  EXPECT_TRUE(OffsetTestPeer::lensCurve(offset).empty());
}

TEST(OffsetRead, Version3LensWithoutFieldOfViewGetsRadiusZero) {
  std::string text = kVersion3;
  // Searching for the type together with the version word makes sure that the type token is
  // replaced and not another 13. The 10 is the length of the searched text.
  text.replace(text.find("_13_199168"), 10, "_5_199168");  // an empty table slot
  Offset offset;
  offset.setOffset(text);
  std::vector<float> x, y, r;
  ASSERT_TRUE(offset.getCircle(x, y, r));
  EXPECT_EQ(r, std::vector<float>{0});
}

// Distortion keeps the four values as read, while the curve has five entries and starts with 0.
TEST(OffsetRead, Version2KeepsDistortionAndBuildsTheLensCurve) {
  Offset offset;
  offset.setOffset(kVersion2);
  ASSERT_EQ(offset.getOffsetVersion(), 2);
  vlm::Lens::LENSVER version = -1;
  offset.getVersion(version);
  EXPECT_EQ(version, 1);
  const auto& d = OffsetTestPeer::distortion(offset);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0], (std::vector<float>{1, 0.01f, -0.002f, 0.0003f}));
  // Degrees to radians. A coefficient of the n-th power takes n factors of k, so 0.01 becomes
  // about 0.0001745. The expected values widen the float first, because 0.01f and the double 0.01
  // differ by more than EXPECT_DOUBLE_EQ allows.
  const double k = M_PI / 180;
  const auto& curve = OffsetTestPeer::lensCurve(offset);
  ASSERT_EQ(curve.size(), 2u);
  ASSERT_EQ(curve[0].size(), 5u);
  EXPECT_EQ(curve[0][0], 0);
  EXPECT_EQ(curve[0][1], 1);
  // d1 k, d2 k^2, d3 k^3 of the 32-bit values read
  EXPECT_DOUBLE_EQ(curve[0][2], double{0.01f} * k);
  EXPECT_DOUBLE_EQ(curve[0][3], double{-0.002f} * k * k);
  EXPECT_DOUBLE_EQ(curve[0][4], double{0.0003f} * k * k * k);
  std::vector<cv::Vec3f> ts;
  offset.getTs(ts);
  ASSERT_EQ(ts.size(), 2u);
  EXPECT_EQ(ts[0], cv::Vec3f(0.001f, -0.002f, 0.003f));
}

// One- and two-lens texts pack version and type into the last word, and an empty word gives 0 for
// both. From three lenses up the last word is the version alone and each lens has its own type.
// The nine-token form reduces 269 to 269 - 256 = 13; the twelve-token form keeps 301, whose low 8
// bits alone would be 45.
TEST(OffsetRead, LegacyFormsTakeTypeAndVersionFromTheirPlaces) {
  struct Case {
    std::string text;
    int lenses;
    vlm::Lens::LENSVER version;
    vlm::Lens::LENSTYPE type;
    size_t translations;
  };
  const Case cases[] = {
      {kOneLens, 1, 1, 3, 0},
      {OneLensWith("3000_3000_"), 1, 0, 0, 0},
      {kNineToken, 3, 7, 13, 0},
      {"3_" + Repeat("1_1_1_0_0_0_9_9_269_", 3) + "7", 3, 7, 13, 0},  // nine-token: low 8 bits
      {kTwelveToken, 3, 8, 45, 3},
      {"3_" + Repeat("1_1_1_0_0_0_9_9_301_0_0_0_", 3) + "8", 3, 8, 301, 3},  // twelve: whole
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Offset offset;
    offset.setOffset(c.text);
    int n = 0;
    offset.getCircleNum(n);
    EXPECT_EQ(n, c.lenses);
    vlm::Lens::LENSVER version = -1;
    offset.getVersion(version);
    EXPECT_EQ(version, c.version);
    std::vector<vlm::Lens::LENSTYPE> types;
    offset.getLensType(types);
    EXPECT_EQ(types, std::vector<vlm::Lens::LENSTYPE>(c.lenses, c.type));
    std::vector<cv::Vec3f> ts;
    offset.getTs(ts);
    EXPECT_EQ(ts.size(), c.translations);
    EXPECT_TRUE(OffsetTestPeer::distortion(offset).empty());
  }
}

// The trailing underscore adds an empty 39th token, and the other text names nine lenses. Either
// one must be refused before any list is touched, or the write afterwards would differ.
TEST(OffsetRead, AnInvalidTextChangesNothing) {
  Offset offset;
  offset.setOffset(kTwelveToken);
  offset.setOffset(kTwelveToken + "_");
  offset.setOffset("9_1_2");
  std::string text;
  ASSERT_TRUE(offset.getOffset(text));
  EXPECT_EQ(text, kTwelveToken);
  EXPECT_EQ(OffsetTestPeer::text(offset), kTwelveToken);
}

// Lists that the new form does not carry must be emptied. Translations left over from the
// twelve-token text would match the lens count of three and make the record write twelve tokens
// per lens again.
TEST(OffsetRead, ANewTextReplacesAllLensData) {
  Offset offset;
  offset.setOffset(kTwelveToken);
  offset.setOffset(kNineToken);  // same lens count, no translations
  std::vector<cv::Vec3f> ts;
  offset.getTs(ts);
  EXPECT_TRUE(ts.empty());
  std::string text;
  ASSERT_TRUE(offset.getOffset(text));
  EXPECT_EQ(text, kNineToken);

  offset.setOffset(kVersion3);
  // Reading the same text twice shows that distortion is replaced and not appended to: still one
  // list of five values.
  offset.setOffset(kVersion3);
  ASSERT_EQ(OffsetTestPeer::distortion(offset).size(), 1u);
  EXPECT_EQ(OffsetTestPeer::distortion(offset)[0].size(), 5u);
  offset.setOffset(kOneLens);
  std::vector<float> x, y, fx, fy, xi;
  EXPECT_FALSE(offset.getCircle(x, y, fx, fy, xi));
  EXPECT_TRUE(OffsetTestPeer::distortion(offset).empty());
}

// The samples already use the writers' number formats, so reading and writing must give back the
// same bytes, with no allowance for rounding.
TEST(OffsetWrite, EveryFormRoundTripsByteForByte) {
  for (const std::string& text :
       {kOneLens, kTwoLens, kNineToken, kTwelveToken, kVersion2, kVersion3}) {
    SCOPED_TRACE(text);
    Offset offset;
    offset.setOffset(text);
    std::string written = "untouched";
    ASSERT_TRUE(offset.getOffset(written));
    EXPECT_EQ(written, text);
    EXPECT_EQ(OffsetTestPeer::text(offset), text);
  }
}

// Reading is more lenient than writing. Floats come back with three decimals, so 1e-5 becomes
// 0.000, a lone minus or e becomes 0.000, and an empty version word becomes 0. The type 269 comes
// back as 13 because the high bits were dropped on reading.
TEST(OffsetWrite, OtherSpellingsComeBackInTheWritersFormats) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"2_1440.5_1440_1440_0_0_0_1441_4320_1440_180_0.5_0_5760_2880_259", kTwoLens},
      {OneLensWith("3000_3000_"), OneLensWith("3000_3000_0")},
      {"1_1e-5_1_1_1_1_1_1_1_259", "1_0.000_1.000_1.000_1.000_1.000_1.000_1_1_259"},
      {"1_1_-_e_1e_1_1_1_1_259", "1_1.000_0.000_0.000_1.000_1.000_1.000_1_1_259"},
      {"3_" + Repeat("1_1_1_0_0_0_9_9_269_", 3) + "7",
       "3_" + Repeat("1.000_1.000_1.000_0.000_0.000_0.000_9_9_13_", 3) + "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Offset offset;
    offset.setOffset(c.in);
    std::string written;
    ASSERT_TRUE(offset.getOffset(written));
    EXPECT_EQ(written, c.out);
  }
}

// The two-lens form has room for one size and one type only. Values set for the second lens must
// still make lists of length two, but they do not reach the text.
TEST(OffsetWrite, TwoLensFormWritesLensZerosSizeAndTypeForBoth) {
  Offset offset;
  offset.setOffset(kTwoLens);
  offset.setSize({5760, 100}, {2880, 100});
  offset.setLensType({3, 45});
  std::string written;
  ASSERT_TRUE(offset.getOffset(written));
  EXPECT_EQ(written, kTwoLens);
}

// No text is read first, so the setters alone must supply all that the writer needs. Version 1 and
// type 3 are packed as 1 * 256 + 3 = 259.
TEST(OffsetWrite, RecordBuiltFieldByFieldWritesTheTwoLensWorkedExample) {
  Offset offset;
  offset.setCircleNum(2);
  offset.setVersion(1);
  offset.setLensType({3, 3});
  offset.setSize({5760, 5760}, {2880, 2880});
  offset.setCircle({1440, 4320}, {1440, 1440}, {1440.5f, 1441});
  offset.setEuler({0, 0}, {0, 0.5f}, {0, 180});
  std::string written;
  ASSERT_TRUE(offset.getOffset(written));
  EXPECT_EQ(written, kTwoLens);
}

// Six lenses without translations give 9 * 6 + 2 = 56 tokens, the extra two being the lens count
// and the version. The default angles for lens version 7 are expected as yaw steps of 60 degrees
// with pitch and roll 0.
TEST(OffsetWrite, CalibrationRecordWithDefaultAnglesWritesNineTokens) {
  Offset offset;
  offset.setCircleNum(6);
  offset.setVersion(7);
  std::vector<float> roll, pitch, yaw;
  vlm::Lens::getEuler(roll, pitch, yaw, 7);
  offset.setEuler(roll, pitch, yaw);
  offset.setCircle(std::vector<float>(6, 1500), std::vector<float>(6, 1500),
                   std::vector<float>(6, 1400));
  offset.setSize(std::vector<int>(6, 3000), std::vector<int>(6, 3000));
  offset.setLensType(std::vector<vlm::Lens::LENSTYPE>(6, 45));
  std::string written;
  ASSERT_TRUE(offset.getOffset(written));
  std::string expected = "6_";
  for (int yawDegrees : {0, 60, 120, 180, 240, 300}) {
    expected += "1400.000_1500.000_1500.000_" + std::to_string(yawDegrees) +
                ".000_0.000_0.000_3000_3000_45_";
  }
  expected += "7";
  EXPECT_EQ(written, expected);
  EXPECT_EQ(Offset::isValidOffset(written), 0);
  // With one translation per lens the same record writes twelve tokens per lens.
  offset.setTs(std::vector<cv::Vec3f>(6, cv::Vec3f(0, 0, 0)));
  ASSERT_TRUE(offset.getOffset(written));
  EXPECT_EQ(vlm::offset_text::CountTokens(written), 12u * 6 + 2);
}

// The setters accept lists of any length used here, and the mismatch with the lens count surfaces
// only in getOffset. A refused write leaves both the caller's string and the stored text as they
// were.
TEST(OffsetWrite, ListsOfTheWrongLengthRefuseTheWrite) {
  struct Case {
    const char* name;
    std::string text;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*spoil)(Offset&);
    bool maskedWriterToo;  // the masked writer reads no translations or intrinsics
  };
  const Case cases[] = {
      {"circles", kNineToken, [](Offset& o) { o.setCircle({1, 2}, {1, 2}, {1, 2}); }, true},
      {"sizes", kOneLens, [](Offset& o) { o.setSize({}, {}); }, true},
      {"angles", kTwoLens, [](Offset& o) { o.setEuler({0}, {0}, {0}); }, true},
      {"types", kTwelveToken, [](Offset& o) { o.setLensType({1, 2, 3, 4}); }, true},
      {"v2 translations", kVersion2, [](Offset& o) { o.setTs({}); }, false},
      {"v3 intrinsics", kVersion3,
       [](Offset& o) { o.setCircle({1500}, {1500}, {900}, {900}, {}); }, false},
      {"count", kNineToken, [](Offset& o) { o.setCircleNum(4); }, true},
      {"negative count", kNineToken, [](Offset& o) { o.setCircleNum(-1); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Offset offset;
    offset.setOffset(c.text);
    c.spoil(offset);
    std::string written = "untouched";
    EXPECT_FALSE(offset.getOffset(written));
    if (c.maskedWriterToo) {
      // An empty mask keeps every lens, so this refusal comes from the list lengths and not from
      // the selection.
      EXPECT_FALSE(offset.getOffset(written, {}));
    }
    EXPECT_EQ(written, "untouched");
    EXPECT_EQ(OffsetTestPeer::text(offset), c.text);
  }
}

// The plain writer does not validate its result: it returns true for a text that isValidOffset
// then refuses. Radius comes first in the text, hence inf before nan although x is the first
// argument.
TEST(OffsetWrite, NonFiniteValuesAreWrittenAsTheFormatterDoesAndFailValidation) {
  Offset offset;
  offset.setOffset(kOneLens);
  offset.setCircle({NAN}, {1}, {INFINITY});
  std::string written;
  ASSERT_TRUE(offset.getOffset(written));
  EXPECT_EQ(written, "1_inf_nan_1.000_90.000_-12.500_3.250_3000_3000_259");
  EXPECT_EQ(Offset::isValidOffset(written), -1);
}

// Random records in every form: what the writer writes, the reader takes back, and the writer
// then writes again byte for byte.
TEST(OffsetWrite, RandomRecordsOfEveryFormAreFixedPoints) {
  // The fixed seed makes the engine produce the same sequence in every run, so a failure can be
  // repeated.
  std::mt19937 rng(20240611);
  auto uniform = [&](double lo, double hi) {
    return static_cast<float>(std::uniform_real_distribution<double>(lo, hi)(rng));
  };
  // The two ranges try floats finer and coarser than the three printed decimals. Near 6000
  // neighbouring floats lie about 0.0005 apart, while near 3e7 they lie 2 apart.
  auto wide = [&]() {  // mostly plain values, now and then a large one
    return std::uniform_int_distribution<int>(0, 9)(rng) == 0 ? uniform(-3e7, 3e7)
                                                              : uniform(-6000, 6000);
  };
  const std::string templates[] = {kOneLens,  kTwoLens,  kNineToken,
                                   kTwelveToken, kVersion2, kVersion3};
  for (int round = 0; round < 300; ++round) {
    for (const std::string& base : templates) {
      Offset offset;
      offset.setOffset(base);
      int n = 0;
      offset.getCircleNum(n);
      std::vector<float> x(n), y(n), r(n), fx(n), fy(n), xi(n), roll(n), pitch(n), yaw(n);
      std::vector<cv::Vec3f> ts;
      offset.getTs(ts);
      for (int i = 0; i < n; ++i) {
        x[i] = wide();
        y[i] = wide();
        // 0.001 is the smallest radius that three decimals can show. Anything that printed as
        // 0.000 would be refused by the validator.
        r[i] = uniform(0.001, 5000);
        fx[i] = uniform(1, 5000);
        fy[i] = uniform(1, 5000);
        xi[i] = uniform(0, 3);
        roll[i] = uniform(-360, 360);
        pitch[i] = uniform(-360, 360);
        yaw[i] = uniform(-360, 360);
      }
      // Fills only the translations the form already has. The nine-token record keeps its empty
      // list and so stays in its form, since one translation per lens would switch it to twelve
      // tokens.
      for (cv::Vec3f& t : ts) t = cv::Vec3f(uniform(-10, 10), uniform(-10, 10), wide());
      offset.setEuler(roll, pitch, yaw);
      offset.setTs(ts);
      // Version 3 is set through focal lengths and xi, as its text has no radius; the other forms
      // take the radius directly.
      if (offset.getOffsetVersion() == 3) {
        offset.setCircle(x, y, fx, fy, xi);
      } else {
        offset.setCircle(x, y, r);
      }
      std::string first, second;
      ASSERT_TRUE(offset.getOffset(first));
      ASSERT_EQ(Offset::isValidOffset(first), 0) << first;
      Offset reread;
      reread.setOffset(first);
      ASSERT_TRUE(reread.getOffset(second));
      // Compares text with text and not with the random inputs, because the first write may round
      // them. A second write must not move them again.
      ASSERT_EQ(second, first);
    }
  }
}

// Every lens block has its own numbers, so a wrong pick or a changed order shows in the text.
// Three lenses kept give 3 * 12 + 2 = 38 tokens.
TEST(OffsetMaskedWrite, KeepsTheSelectedLensesInOrder) {
  const std::string lens[6] = {
      "1400.000_1500.000_1500.000_0.000_0.000_0.000_3000_3000_45_0.100_0.200_0.300_",
      "1401.000_1501.000_1499.000_60.000_0.000_0.000_3000_3000_45_1.100_1.200_1.300_",
      "1402.000_1502.000_1498.000_120.000_0.000_0.000_3000_3000_45_2.100_2.200_2.300_",
      "1403.000_1503.000_1497.000_180.000_0.000_0.000_3000_3000_45_3.100_3.200_3.300_",
      "1404.000_1504.000_1496.000_240.000_0.000_0.000_3000_3000_45_4.100_4.200_4.300_",
      "1405.000_1505.000_1495.000_300.000_0.000_0.000_3000_3000_45_5.100_5.200_5.300_",
  };
  const std::string full = "6_" + lens[0] + lens[1] + lens[2] + lens[3] + lens[4] + lens[5] + "8";
  Offset offset;
  offset.setOffset(full);
  std::string written;
  ASSERT_TRUE(offset.getOffset(written, {true, false, true, false, true, false}));
  EXPECT_EQ(written, "3_" + lens[0] + lens[2] + lens[4] + "8");
  EXPECT_EQ(vlm::offset_text::CountTokens(written), 38u);
  EXPECT_EQ(Offset::isValidOffset(written), 0);
  EXPECT_EQ(OffsetTestPeer::text(offset), written);  // the stored text is the one written
  int n = 0;
  offset.getCircleNum(n);
  EXPECT_EQ(n, 6);  // while the lists keep every lens

  // The mask of five false entries matters most: its length does not fit six lenses, so it is
  // ignored and does not count as keeping none. The full text also proves that the earlier masked
  // write dropped nothing from the lists.
  for (const std::vector<bool>& mask :
       {std::vector<bool>{}, std::vector<bool>(5, false), std::vector<bool>(7, true)}) {
    ASSERT_TRUE(offset.getOffset(written, mask));
    EXPECT_EQ(written, full);  // a mask of the wrong length keeps every lens
  }
}

// A record with no translations keeps nine tokens per lens and a pair keeps its shared tail, even
// though both go through the masked writer.
TEST(OffsetMaskedWrite, AlwaysWritesALegacyForm) {
  Offset nine;
  nine.setOffset(kNineToken);
  std::string written;
  ASSERT_TRUE(nine.getOffset(written, {true, true, true}));
  EXPECT_EQ(written, kNineToken);

  Offset pair;
  pair.setOffset(kTwoLens);
  ASSERT_TRUE(pair.getOffset(written, {true, true}));
  EXPECT_EQ(written, kTwoLens);

  // A version 3 record writes its principal points as centres and its derived radii.
  Offset v3;
  // Starting at 2 with length rfind - 1 ends just after the last underscore, which cuts out the
  // one lens block with its separator. It is used three times because the twelve-token form needs
  // at least three lenses.
  v3.setOffset("3_" + kVersion3.substr(2, kVersion3.rfind('_') - 1) +
               kVersion3.substr(2, kVersion3.rfind('_') - 1) +
               kVersion3.substr(2, kVersion3.rfind('_') - 1) + "199168");
  ASSERT_EQ(v3.getOffsetVersion(), 3);
  ASSERT_TRUE(v3.getOffset(written, {}));
  // The version word shrinks from 199168 to the bare lens version 10, and focal lengths, xi and
  // distortion are left out.
  EXPECT_EQ(written, "3_" + Repeat("931.341_1500.000_1500.000_90.000_0.000_0.000_3000_3000_13_"
                                   "0.000_0.000_0.000_",
                                   3) +
                         "10");
}

// The masked writer checks its text before handing it over. Two lenses kept of kNineToken would
// make 2 * 9 + 2 = 20 tokens and one kept of kTwelveToken would make 14, both counts that the
// validator refuses. A refusal leaves the caller's string and the stored text alone.
TEST(OffsetMaskedWrite, RefusesATextItsOwnReaderWouldReject) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<bool> mask;
  };
  const Case cases[] = {
      {"one-lens record", kOneLens, {true}},
      {"two lenses kept of three", kNineToken, {true, false, true}},
      {"one lens kept of three", kTwelveToken, {false, true, false}},
      {"no lens kept", kNineToken, {false, false, false}},
      {"one of a pair", kTwoLens, {true, false}},
      {"none of a pair", kTwoLens, {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Offset offset;
    offset.setOffset(c.text);
    std::string written = "untouched";
    // The refusal is expected to be logged on stderr. Captures cannot be nested, so each round
    // must end its own with GetCapturedStderr before the next begins.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(offset.getOffset(written, c.mask));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("no valid offset string"), std::string::npos) << log;
    EXPECT_EQ(written, "untouched");
    EXPECT_EQ(OffsetTestPeer::text(offset), c.text);
  }
}

// Each lens has its own factor: x goes from 1440 to 2880 with 2 and from 4320 to 2160 with 0.5.
// The list getter and the single-lens getter must agree on this, and also on ignoring a list of
// the wrong length.
TEST(OffsetCircle, ScaleMultipliesCentresRadiiAndFocalLengths) {
  Offset v2;
  v2.setOffset(kVersion2);
  OffsetTestPeer::setScale(v2, {2, 0.5f});
  std::vector<float> x, y, r;
  ASSERT_TRUE(v2.getCircle(x, y, r));
  EXPECT_EQ(x, (std::vector<float>{2880, 2160}));
  EXPECT_EQ(r, (std::vector<float>{2881, 720.5f}));
  float cx = 0, cy = 0, radius = 0;
  ASSERT_TRUE(v2.getCircle(cx, cy, radius, 1));
  EXPECT_EQ(cx, 2160);
  EXPECT_EQ(cy, 720);
  EXPECT_EQ(radius, 720.5f);
  // With a scale list of another length the stored values come out as they are.
  OffsetTestPeer::setScale(v2, {2});
  ASSERT_TRUE(v2.getCircle(x, y, r));
  EXPECT_EQ(x, (std::vector<float>{1440, 4320}));
  ASSERT_TRUE(v2.getCircle(cx, cy, radius, 1));
  EXPECT_EQ(cx, 4320);

  Offset v3;
  v3.setOffset(kVersion3);
  OffsetTestPeer::setScale(v3, {2});
  std::vector<float> fx, fy, xi;
  ASSERT_TRUE(v3.getCircle(x, y, fx, fy, xi));
  EXPECT_EQ(x, std::vector<float>{3000});
  EXPECT_EQ(fx, std::vector<float>{1800});
  EXPECT_EQ(fy, std::vector<float>{1800});
  EXPECT_EQ(xi, std::vector<float>{1.2f});  // xi is not a length
}

// With three lenses the last index is 2, so 3 is the first one past the end. The -1 start values
// show that a refused read leaves its outputs unwritten.
TEST(OffsetCircle, ReadsNothingPastTheLists) {
  Offset offset;
  offset.setOffset(kNineToken);
  float x = -1, y = -1, r = -1;
  EXPECT_FALSE(offset.getCircle(x, y, r, 3));
  EXPECT_FALSE(offset.getCircle(x, y, r, -1));
  int w = -1, h = -1;
  EXPECT_FALSE(offset.getSize(w, h, 3));
  vlm::Lens::LENSTYPE type = -1;
  EXPECT_FALSE(offset.getLensType(type, 5));
  EXPECT_EQ(x, -1);
  EXPECT_EQ(w, -1);
  EXPECT_EQ(type, -1);
  ASSERT_TRUE(offset.getSize(w, h, 2));
  EXPECT_EQ(w, 3000);
  ASSERT_TRUE(offset.getLensType(type, 2));
  EXPECT_EQ(type, 13);

  offset.setCircle({1}, {1}, {1});  // shorter than the lens count
  // The 7 shows that the list getter checks the lengths before it touches the caller's lists.
  std::vector<float> xs = {7}, ys, rs;
  EXPECT_FALSE(offset.getCircle(xs, ys, rs));
  EXPECT_EQ(xs, std::vector<float>{7});
}

TEST(OffsetAccessors, SizesAndWidthAndHeightAreTheSame) {
  Offset offset;
  offset.setOffset(kTwelveToken);
  std::vector<int> w1, h1, w2, h2;
  ASSERT_TRUE(offset.getSize(w1, h1));
  ASSERT_TRUE(offset.getWidthAndHeight(w2, h2));
  EXPECT_EQ(w1, w2);
  EXPECT_EQ(h1, h2);
  EXPECT_EQ(w1, std::vector<int>(3, 4000));
  Offset copy = offset;  // records copy by value
  // Clearing the sizes of the original after the copy shows that the two records share no lists.
  offset.setSize({}, {});
  copy.getSize(w2, h2);
  EXPECT_EQ(w2, std::vector<int>(3, 4000));
}

}  // namespace
