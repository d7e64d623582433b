/*
 * Checks vlm::OffsetConvert::convertOffset, which carries offset text through a crop of the source
 * image and a scaling to the destination size. Centres, radii or focal lengths and image sizes
 * change; angles, translations and distortion stay. Whole texts are compared, so the number of
 * decimals counts too. A refused conversion hands back the source text instead of reporting an
 * error.
 */
#include "lens/offset_crop.h"

#include <gtest/gtest.h>

#include "text_util.h"

namespace {

using vlm::OffsetConvert::convertOffset;

using lens_test::Repeat;

// The sizes are source, crop window and destination. Starting from "untouched" makes sure that a
// refusal really copies the source into the output.
std::string Convert(const std::string& src, int sw, int sh, int cw, int ch, int dw, int dh,
                    float shiftX = 0, float shiftY = 0) {
  std::string dst = "untouched";
  convertOffset(src, dst, sw, sh, cw, ch, dw, dh, shiftX, shiftY);
  return dst;
}

const std::string kThreeLenses =
    "3_" + Repeat("1400_2000_1500_60_0.25_-0.75_4000_3000_45_", 3) + "7";
const std::string kTwoLens =
    "2_1440.500_1440.000_1440.000_0.000_0.000_0.000_1441.000_4320.000_1440.000_180.000_0.500_"
    "0.000_5760_2880_259";

TEST(OffsetCrop, SameSizesRewriteTheTextInTheWritersFormats) {
  EXPECT_EQ(Convert(kThreeLenses, 4000, 3000, 4000, 3000, 4000, 3000),
            "3_" + Repeat("1400.000_2000.000_1500.000_60.000_0.250_-0.750_4000_3000_45_", 3) +
                "7");
}

TEST(OffsetCrop, CentralCropMovesCentresThenScalesCentresAndRadii) {
  // 375 source rows are cut off the top; then everything scales by 1920 / 4000 = 0.48.
  EXPECT_EQ(Convert(kThreeLenses, 4000, 3000, 4000, 2250, 1920, 1080),
            "3_" + Repeat("672.000_960.000_540.000_60.000_0.250_-0.750_1920_1080_45_", 3) + "7");
  // A shifted window: its left edge at -10, its top at 375 - 25.
  EXPECT_EQ(Convert(kThreeLenses, 4000, 3000, 4000, 2250, 1920, 1080, 10, 25),
            "3_" + Repeat("672.000_964.800_552.000_60.000_0.250_-0.750_1920_1080_45_", 3) + "7");
}

TEST(OffsetCrop, LensImagesOfAnotherSizeScaleToTheSourceFirst) {
  // Lenses recorded at 2000 x 1500 reach a 4000 x 3000 source at twice their size.
  const std::string half = "3_" + Repeat("700_1000_750_60_0.25_-0.75_2000_1500_45_", 3) + "7";
  EXPECT_EQ(Convert(half, 4000, 3000, 4000, 2250, 1920, 1080),
            Convert(kThreeLenses, 4000, 3000, 4000, 2250, 1920, 1080));
}

TEST(OffsetCrop, TwoLensImageIsSplitIntoHalvesAndJoinedAgain) {
  // The sizes passed in are those of one lens's half, while the text records the joined image. The
  // second centre goes from 4320 to 4320 - 2880 = 1440, scales to 720 and is moved back by the new
  // half width: 720 + 1440 = 2160.
  EXPECT_EQ(Convert(kTwoLens, 2880, 2880, 2880, 2880, 1440, 1440),
            "2_720.250_720.000_720.000_0.000_0.000_0.000_720.500_2160.000_720.000_180.000_0.500_"
            "0.000_2880_1440_259");
  // One lens above the other.
  const std::string stacked =
      "2_1440.500_1440.000_1440.000_0.000_0.000_0.000_1441.000_1440.000_4320.000_180.000_0.500_"
      "0.000_2880_5760_259";
  EXPECT_EQ(Convert(stacked, 2880, 2880, 2880, 2880, 1440, 1440),
            "2_720.250_720.000_720.000_0.000_0.000_0.000_720.500_720.000_2160.000_180.000_0.500_"
            "0.000_1440_2880_259");
  // The whole image's size is not a half's: the halves fail the aspect check.
  EXPECT_EQ(Convert(kTwoLens, 5760, 2880, 5760, 2880, 2880, 1440), kTwoLens);
}

TEST(OffsetCrop, Version3ScalesFocalLengthsAndKeepsXi) {
  const std::string v3 =
      "1_1.200000_900.000_901.000_1500.000_1500.000_90.000_0.000_0.000_0.100000_0.000000_"
      "0.000000_0.01000000_-0.00200000_0.00000000_0.00000000_0.00000000_3000_3000_13_199168";
  // Both focal lengths and the centre are halved, 901 becoming 450.5, while the leading 1.2 and
  // the five coefficients keep their digits.
  EXPECT_EQ(Convert(v3, 3000, 3000, 3000, 3000, 1500, 1500),
            "1_1.200000_450.000_450.500_750.000_750.000_90.000_0.000_0.000_0.100000_0.000000_"
            "0.000000_0.01000000_-0.00200000_0.00000000_0.00000000_0.00000000_1500_1500_13_"
            "199168");
}

TEST(OffsetCrop, Version2ScalesRadiiAndKeepsTheRest) {
  const std::string lens =
      "_0.000_0.000_0.000_0.001000_-0.002000_0.003000_1.00000000_0.01000000_-0.00200000_"
      "0.00030000_";
  const std::string v2 = "1_1440.000_1500.000_1500.000" + lens + "3000_3000_3_131328";
  EXPECT_EQ(Convert(v2, 3000, 3000, 3000, 3000, 1500, 1500),
            "1_720.000_750.000_750.000" + lens + "1500_1500_3_131328");
}

TEST(OffsetCrop, RefusalsReturnTheSourceUnchanged) {
  struct Case {
    const char* name;
    std::string src;
    int sw, sh, cw, ch, dw, dh;
  };
  // In the first case 4000 x 2250 is 16:9 and 1920 x 1000 is not, so x and y would need different
  // scales. In the last, an image of 1 x 1 has no half of at least one pixel.
  const Case cases[] = {
      {"aspect change", kThreeLenses, 4000, 3000, 4000, 2250, 1920, 1000},
      {"invalid text", "9_" + Repeat("1_", 81) + "7", 4000, 3000, 4000, 3000, 4000, 3000},
      {"lens of another aspect", kThreeLenses, 4000, 2000, 4000, 2000, 4000, 2000},
      {"zero crop", kThreeLenses, 4000, 3000, 0, 0, 1920, 1080},
      {"zero destination", kThreeLenses, 4000, 3000, 4000, 2250, 0, 0},
      {"negative source", kThreeLenses, -4000, -3000, 4000, 2250, 1920, 1080},
      {"half of nothing", "2_1_1_1_0_0_0_1_1_1_0_0_0_1_1_259", 1, 1, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Convert(c.src, c.sw, c.sh, c.cw, c.ch, c.dw, c.dh), c.src);
  }
}

TEST(OffsetCrop, SourceAndDestinationMayBeOneString) {
  std::string text = kThreeLenses;
  convertOffset(text, text, 4000, 3000, 4000, 2250, 1920, 1080, 0, 0);
  EXPECT_EQ(text, Convert(kThreeLenses, 4000, 3000, 4000, 2250, 1920, 1080));
  std::string refused = kThreeLenses;
  // A refusal copies the source to the output, which must also hold when both are one string.
  convertOffset(refused, refused, 4000, 3000, 4000, 2250, 1920, 1000, 0, 0);
  EXPECT_EQ(refused, kThreeLenses);
}

}  // namespace
