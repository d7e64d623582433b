/*
 * Checks that lens rotations, and the offset text written from them, come out in the layout the
 * parser reads. R0 rebuilds a rotation directly from its three angles, and the refined rotation of
 * the extrinsics has to match it whatever frame change the lens type and version bring. The
 * single-lens toString appends to the text it is given, while the list form replaces it. Both
 * results are split at the underscores, so the tests look at tokens by position.
 */
#include "lens/calib_extrinsics.h"

#include <gtest/gtest.h>

#include <cmath>

#include "lens/offset_parser.h"
#include "lens/offset_text.h"

namespace {

// Angles are in degrees: a0 turns about y, a1 about z and a2 about x. The x turn acts on a column
// vector first and the y turn last, so the order of the factors matters.
cv::Matx33f R0(float a0, float a1, float a2) {
  const float y = a0 * static_cast<float>(M_PI / 180), z = a1 * static_cast<float>(M_PI / 180),
              x = a2 * static_cast<float>(M_PI / 180);
  const cv::Matx33f ry(std::cos(y), 0, std::sin(y), 0, 1, 0, -std::sin(y), 0, std::cos(y));
  const cv::Matx33f rz(std::cos(z), -std::sin(z), 0, std::sin(z), std::cos(z), 0, 0, 0, 1);
  const cv::Matx33f rx(1, 0, 0, 0, std::cos(x), -std::sin(x), 0, std::sin(x), std::cos(x));
  return ry * rz * rx;
}

std::vector<std::string> Tokens(const std::string& text) {
  return vlm::offset_text::Split(text);
}

TEST(ExtrincParams, RefinedRotationUndoesTheFrameChange) {
  struct Case {
    int type, version;
  } cases[] = {{1, 3}, {1, 6}, {1, 7}, {1, 8}, {13, 0}, {13, 3}, {13, 5}, {13, -1},
               {13, 9}, {13, 12}, {13, 6}, {4, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " version " << c.version);
    // Constructor and getRefinedRotation get the same type and version, so that the second takes
    // back the frame change of the first.
    const tagExtrincParams<float> e(30, 10, -5, c.type, c.version);
    EXPECT_EQ(e.translation[0], 0);
    EXPECT_EQ(e.translation[2], 0);
    cv::Matx33f r;
    e.getRefinedRotation(r.val, c.type, c.version);
    EXPECT_LT(cv::norm(r - R0(30, 10, -5)), 1e-5);

    tagFisheyeIntrincParams<float> lens(c.type, c.version);
    lens.radius = 1400.25f;
    lens.cx = 1440.5f;
    lens.cy = -3;
    std::string text = "keep_";
    toString(text, lens, e, cv::Size(2880, 2880));
    const std::vector<std::string> t = Tokens(text);
    ASSERT_EQ(t.size(), 11u);  // "keep", nine tokens, and the empty one after the last "_"
    EXPECT_EQ(t[0], "keep");
    EXPECT_EQ(t[1], "1400.250");
    EXPECT_EQ(t[2], "1440.500");
    EXPECT_EQ(t[3], "-3.000");
    // The angles change places on the way out: the constructor takes y, z, x as 30, 10, -5, and
    // the text holds z, y, x as 10, 30, -5.
    EXPECT_NEAR(std::stod(t[4]), 10, 1.5e-3);  // about z
    EXPECT_NEAR(std::stod(t[5]), 30, 1.5e-3);  // about y
    EXPECT_NEAR(std::stod(t[6]), -5, 1.5e-3);  // about x
    EXPECT_EQ(t[7], "2880");
    EXPECT_EQ(t[8], "2880");
    EXPECT_EQ(t[9], std::to_string(c.type));
    EXPECT_EQ(t[10], "");
  }
}

TEST(ExtrincParams, AxisAngleAccessAndTheStoredFrame) {
  tagExtrincParams<float> e(0, 0, 0, 1, 3);
  // No frame change for this lens: the stored rotation is M1^T.
  cv::Matx33f r;
  e.getRotation(r.val);
  EXPECT_LT(cv::norm(r - cv::Matx33f(0, 0, 1, 0, 1, 0, -1, 0, 0)), 1e-6);
  // The vector has to come back bit for bit; a detour through a matrix could round it.
  const float v[3] = {0.25f, -0.5f, 1e-3f};
  e.setAxisAngle(v);
  float back[3];
  e.getAxisAngle(back);
  EXPECT_EQ(back[0], v[0]);
  EXPECT_EQ(back[1], v[1]);
  EXPECT_EQ(back[2], v[2]);
  // A zero vector has no axis to normalise, yet it must give the exact identity.
  const float zero[3] = {0, 0, 0};
  e.setAxisAngle(zero);
  e.getRotation(r.val);
  EXPECT_EQ(r, cv::Matx33f::eye());
  EXPECT_THROW(e.getRotation(nullptr), cv::Exception);
  EXPECT_THROW(e.getRefinedRotation(nullptr, 1, 3), cv::Exception);
}

std::vector<tagFisheyeIntrincParams<float>> SixLenses(int type, int version) {
  std::vector<tagFisheyeIntrincParams<float>> lenses;
  // The values differ from lens to lens, so a record out of order shows: lens 2 has cx 1440 - 2 =
  // 1438.
  for (int i = 0; i < 6; ++i) {
    tagFisheyeIntrincParams<float> p(type, version);
    p.radius = 1400 + i;
    p.cx = 1440 - i;
    p.cy = 1440 + 0.5f * i;
    lenses.push_back(p);
  }
  return lenses;
}

std::vector<tagExtrincParams<float>> SixRotations(int type, int version) {
  std::vector<tagExtrincParams<float>> rotations;
  for (int i = 0; i < 6; ++i) rotations.emplace_back(60.0f * i - 150, 2.0f * i, -1.0f, type, version);
  return rotations;
}

TEST(LegacyOffsetText, SixLensesMakeANineTokenTextTheParserReads) {
  const auto lenses = SixLenses(3, 6);
  const auto rotations = SixRotations(3, 6);
  std::string text = "old";
  toString(text, lenses, rotations, cv::Size(2880, 2880));
  const std::vector<std::string> t = Tokens(text);
  // One count, six lenses of nine tokens and one version make 1 + 54 + 1 = 56. Nothing of the old
  // text remains, and no separator ends the new one.
  ASSERT_EQ(t.size(), 56u);
  EXPECT_EQ(t[0], "6");
  EXPECT_EQ(std::vector<std::string>(t.end() - 4, t.end()),
            std::vector<std::string>({"2880", "2880", "3", "6"}));
  for (const std::string& token : t) {
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(token.find_first_not_of("0123456789-."), std::string::npos) << token;
  }
  for (size_t lens = 0; lens < 6; ++lens) {
    for (size_t k = 0; k < 6; ++k) {
      // Lens 2, for example, starts at token 1 + 9 * 2 = 19. Its first six tokens need a decimal
      // point even for a whole value such as the radius 1402.
      const std::string& token = t[1 + 9 * lens + k];
      EXPECT_EQ(std::count(token.begin(), token.end(), '.'), 1) << token;
    }
  }
  VelmoraLens::CameraParamsVec records;
  ASSERT_EQ(VelmoraLens::OffsetParser::Parse(text, records), 0);
  EXPECT_EQ(records.size(), 6);
  EXPECT_EQ(records(5).width, 2880);
  EXPECT_EQ(records(5).lensType, 3);
  EXPECT_NEAR(records(2).cx, 1438, 1e-9);
}

TEST(LegacyOffsetText, TheCountIsWhatTheTextHoldsAndMissingExtrinsicsWriteNothing) {
  auto lenses = SixLenses(3, 6);
  auto rotations = SixRotations(3, 6);
  // Four lenses now meet six rotations: the surplus rotations are ignored and the count follows
  // the lenses.
  lenses.erase(lenses.begin() + 4, lenses.end());
  std::string text;
  toString(text, lenses, rotations, cv::Size(2880, 2880));
  std::vector<std::string> t = Tokens(text);
  EXPECT_EQ(t[0], "4");
  EXPECT_EQ(t.size(), 9 * 4 + 2u);
  VelmoraLens::CameraParamsVec records;
  EXPECT_EQ(VelmoraLens::OffsetParser::Parse(text, records), 0);
  EXPECT_EQ(records.size(), 4);

  rotations.erase(rotations.begin() + 3, rotations.end());  // fewer extrinsics than lenses
  text = "stale";
  toString(text, lenses, rotations, cv::Size(2880, 2880));
  EXPECT_EQ(text, "");
  toString(text, std::vector<tagFisheyeIntrincParams<float>>(), rotations, cv::Size(1, 1));
  EXPECT_EQ(text, "");
}

}  // namespace
