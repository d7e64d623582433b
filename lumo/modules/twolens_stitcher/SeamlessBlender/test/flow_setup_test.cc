// The DIS flow and dynamic-stitcher settings per lens type, the resets and the belt row ranges.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <vector>

#include "flow/optical_flow.h"
#include "seamless_peer.h"
#include "twolens_stitcher/SeamlessBlender/SeamlessBlenderNV12.h"

namespace lumo {
namespace of {
// Static readers for the flow engine's settings. They return copies, so a test can compare the
// values but cannot alter the engine through them.
class OpticalFlowTestPeer {
 public:
  static Algo algo(const OpticalFlow& f) { return f.algo; }
  static cv::Vec2f forward(const OpticalFlow& f) { return f.maxDisparity01; }
  static cv::Vec2f backward(const OpticalFlow& f) { return f.maxDisparity10; }
  static int temporalLevel(const OpticalFlow& f) { return f.temporalFilterLevel; }
  static int stride(const OpticalFlow& f) { return f.patchStride; }
  static bool lowTexture(const OpticalFlow& f) { return f.useLowTextureConstraint; }
  static float lowTextureThreshold(const OpticalFlow& f) { return f.lowTextureThreshold; }
  static size_t validMasks(const OpticalFlow& f) { return f.validMasks.size(); }
};
}  // namespace of
}  // namespace lumo

namespace vlm {
// Static readers for what the set-up stored in the dynamic stitcher. Most return copies, but
// rowTan and excluded return references into the stitcher, which must outlive them.
struct DynamicSticherProbe {
  static int lensType(const DynamicSticher& s) { return s.m_lensType; }
  static cv::Rect occlusion(const DynamicSticher& s) { return s.m_occlusionRegion; }
  // Minimum first, then maximum, the order in which the tuning table writes its filling pair.
  static cv::Vec2f filling(const DynamicSticher& s) { return {s.m_flowFillMin, s.m_flowFillMax}; }
  static int minDisRegion(const DynamicSticher& s) { return s.m_minDisRegionSize; }
  static float angleConsis(const DynamicSticher& s) { return s.m_angleConsisThre; }
  static float maxDisNorm(const DynamicSticher& s) { return s.m_maxDisNorm; }
  static int blockWidth(const DynamicSticher& s) { return s.m_blockWidth; }
  static int blockRows(const DynamicSticher& s) { return s.m_blockRows; }
  static bool familySwitch(const DynamicSticher& s) { return s.m_blockInsideOnly; }
  static bool weakTex(const DynamicSticher& s) { return s.m_filterWeakTex; }
  static float weakTexThre(const DynamicSticher& s) { return s.m_weakTexThre; }
  static const std::vector<float>& rowTan(const DynamicSticher& s) { return s.m_rowTanAngleThres; }
  static const std::vector<cv::Vec2i>& excluded(const DynamicSticher& s) {
    return s.m_excludedRanges;
  }
  static bool standUp(const DynamicSticher& s) { return s.m_sorrarStandUp; }
  // Width first, then height. Both are -1 when multi-resolution matching is off.
  static cv::Vec2i hiRes(const DynamicSticher& s) {
    return {s.m_hiResBeltWidth, s.m_hiResBeltHeight};
  }
  static float pixelAngle(const DynamicSticher& s) { return s.m_pixelAngle; }
};
}  // namespace vlm

namespace {

using lumo::of::OpticalFlowTestPeer;
using sb2_test::offsetOf;
using vlm::DynamicSticherProbe;
using vlm::stitcher::SeamlessBlenderNV12;
using vlm::stitcher::SeamlessBlenderTestPeer;
using Peer = SeamlessBlenderTestPeer;
using Probe = DynamicSticherProbe;

// Runs init with three combinations of lens type, stitch mode and real-time flag, then reads the
// resulting settings back from the flow engine. The expected level and stride go from 1 and 3 to 2
// and 4 in the real-time row, and the low-texture constraint is expected for lens type 64.
TEST(DISFlowSetup, SettingsPerCamera) {
  struct Case {
    int lensType, mode;
    bool realTime;
    int level, stride;
    bool lowTex;
  } cases[] = {{14, 1, false, 1, 3, false}, {14, 0, true, 2, 4, false}, {64, 5, false, 1, 3, true}};
  for (const Case& k : cases) {
    SeamlessBlenderNV12 b;
    // The four settings go in before init, because the flow engine is inspected straight after it
    // with no further set-up call.
    b.setSpeed(vlm::FAST);
    b.setOptflowType(static_cast<vlm::OPTFLOWTYPE>(5));
    b.setStitchModeOfDIS(static_cast<lumo::StitchModeOfDIS>(k.mode));
    b.setRealTimeRunning(k.realTime);
    ASSERT_EQ(b.init(offsetOf(k.lensType)).code, 0);
    Peer p(b);
    ASSERT_NE(p.opticalFlow(), nullptr);
    const auto& f = *p.opticalFlow();
    // Degrees per belt row: the belt spans 400 degrees in 1080 rows, about 0.37. The limits given
    // in degrees become rows by division, so 0.7407 / d is about 2 and 1.4814 / d about 4.
    const float d = 400.0f / 1080;
    EXPECT_EQ(OpticalFlowTestPeer::algo(f), lumo::of::ALGO_FDS);
    EXPECT_EQ(OpticalFlowTestPeer::forward(f), cv::Vec2f(60.0f, 0.7407f / d));
    EXPECT_EQ(OpticalFlowTestPeer::backward(f), cv::Vec2f(1.4814f / d, 0.7407f / d));
    EXPECT_EQ(OpticalFlowTestPeer::temporalLevel(f), k.level);
    EXPECT_EQ(OpticalFlowTestPeer::stride(f), k.stride);
    EXPECT_EQ(OpticalFlowTestPeer::lowTexture(f), k.lowTex);
    // The threshold is compared just where the constraint is on; the other rows make no claim
    // about it.
    if (k.lowTex) {
      EXPECT_EQ(OpticalFlowTestPeer::lowTextureThreshold(f), 800.0f);
    }
    EXPECT_FLOAT_EQ(f.blurSigma, 0.8f);
  }
}

TEST(DISFlowSetup, ResetMakesAFreshFlowWithMasks) {
  SeamlessBlenderNV12 b;
  b.setSpeed(vlm::FAST);
  b.setOptflowType(static_cast<vlm::OPTFLOWTYPE>(5));
  ASSERT_EQ(b.init(offsetOf(14)).code, 0);
  Peer p(b);
  const auto first = p.opticalFlow();
  b.resetOpticalFlow();
  ASSERT_NE(p.opticalFlow(), first);
  ASSERT_EQ(p.validRegionMasks().size(), 2u);
  EXPECT_EQ(p.validRegionMasks()[0].size(), cv::Size(60, 1080));
  // Both entries share one pixel buffer, so writing into one mask would change the other too.
  EXPECT_EQ(p.validRegionMasks()[0].data, p.validRegionMasks()[1].data);
  // The masks must also reach the new flow object; keeping them in the blender alone would not
  // pass.
  EXPECT_EQ(OpticalFlowTestPeer::validMasks(*p.opticalFlow()), 2u);

  SeamlessBlenderNV12 other;  // another flow type: nothing happens
  other.setOptflowType(static_cast<vlm::OPTFLOWTYPE>(4));
  ASSERT_EQ(other.init(offsetOf(14)).code, 0);
  other.resetOpticalFlow();
  EXPECT_EQ(Peer(other).opticalFlow(), nullptr);
  EXPECT_TRUE(Peer(other).validRegionMasks().empty());
}

TEST(DynamicStitcherSetup, RefusedWithoutBeltMaps) {
  SeamlessBlenderNV12 b;
  EXPECT_EQ(b.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7).code, -5);
  Peer p(b);
  // The maps now exist, but the left one has x = 0 throughout, and the set-up still refuses with
  // the same code as for absent maps.
  p.leftFisheye2LineMap() = cv::Mat(10, 10, CV_32FC2, cv::Scalar(0.0f, 0.5f));
  p.rightFisheye2LineMap() = cv::Mat(10, 10, CV_32FC2, cv::Scalar(0.5f, 0.5f));
  const lumo::aError e = b.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7);
  EXPECT_EQ(e.code, -5);
  // The refusal is told by its code alone: the message stays empty while the module name is filled
  // in.
  EXPECT_TRUE(e.message.empty());
  EXPECT_EQ(e.module, "lumo");
  EXPECT_FALSE(p.dynamicStitcherReady());
}

// One row of the tuning table. The first four fields are inputs to the blender, the others are
// what the stitcher must hold after the set-up; blocks is the number of parts the belt width is
// divided into.
struct Tuning {
  int lensType;
  int mapWidth;
  bool kessa, drone;
  int blocks, minDis;
  float angle, normK;  // normK: maximum disparity norm in units of k (0: untouched)
  cv::Vec2f filling;
  bool occlusion, family, weakTex;
};

TEST(DynamicStitcherSetup, TuningPerLensType) {
  const cv::Vec2f plain(0.25f, 0.75f), third(0.3333333f, 0.6666667f);
  const Tuning cases[] = {
      {33, 800, false, false, 7, 3, 0.87f, 0, plain, true, true, false},
      {33, 800, true, false, 7, 3, 0.99f, 28, plain, true, true, false},
      {33, 120, false, false, 7, 3, 0.87f, 0, third, true, true, false},
      {42, 800, false, false, 3, 3, 0.99f, 28, plain, false, false, true},
      {17, 800, false, false, 3, 4, 0.997f, 0, plain, false, false, false},
      {77, 800, false, false, 7, 3, 0.99f, 25, plain, false, false, false},
      {71, 800, false, false, 7, 3, 0.99f, 28, plain, false, false, false},
      {64, 800, false, false, 7, 3, 0.87f, 30, plain, false, false, false},
      {39, 800, false, true, 7, 4, 0.87f, 0, plain, false, true, false},
  };
  // The three rows for lens type 33 change one input at a time: the kessa flag raises the angle
  // threshold from 0.87 to 0.99 and sets a norm, and a map 120 wide moves the filling limits to
  // thirds.
  for (const Tuning& k : cases) {
    SeamlessBlenderNV12 b;
    b.setSpeed(vlm::SLOW);
    b.setOptflowType(static_cast<vlm::OPTFLOWTYPE>(4));
    b.setMapSize(k.mapWidth, k.mapWidth / 2);
    b.setKessaMaskFlag(k.kessa);
    b.setDroneFlag(k.drone);
    ASSERT_EQ(b.init(offsetOf(k.lensType)).code, 0) << k.lensType;
    // Must follow a successful init: without belt maps this call returns -5.
    ASSERT_EQ(b.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7).code, 0);
    Peer p(b);
    EXPECT_TRUE(p.dynamicStitcherReady());
    const auto& s = p.dynamicStitcher();
    // At this speed the belt has 3240 rows, so d is about 0.1235 degrees per row and kk is about
    // 3. The norms and the weak-texture threshold are pixel counts for a 1080-row belt, scaled up
    // by kk.
    const float d = 400.0f / 3240, kk = 0.37037036f / d;
    const std::string at =
        "lens " + std::to_string(k.lensType) + " width " + std::to_string(k.mapWidth);
    EXPECT_EQ(Probe::lensType(s), k.lensType) << at;
    // Integer division drops the remainder: a belt 180 wide gives 25 with seven blocks and 60 with
    // three.
    EXPECT_EQ(Probe::blockWidth(s), p.flowRect().width / k.blocks) << at;
    EXPECT_EQ(Probe::blockRows(s), 60) << at;
    EXPECT_EQ(Probe::minDisRegion(s), k.minDis) << at;
    EXPECT_FLOAT_EQ(Probe::angleConsis(s), k.angle) << at;
    // A normK of 28 therefore expects about 84, while a row with 0 expects the norm to be left at
    // 0.
    EXPECT_FLOAT_EQ(Probe::maxDisNorm(s), k.normK * kk) << at;
    EXPECT_EQ(Probe::filling(s), k.filling) << at;
    EXPECT_EQ(Probe::familySwitch(s), k.family) << at;
    EXPECT_EQ(Probe::weakTex(s), k.weakTex) << at;
    EXPECT_FLOAT_EQ(Probe::pixelAngle(s), d) << at;
    EXPECT_EQ(Probe::hiRes(s), cv::Vec2i(-1, -1)) << at;
    // The drone row is the one that must end up without excluded row ranges.
    EXPECT_EQ(Probe::excluded(s).empty(), k.drone) << at;
    if (k.weakTex) {
      EXPECT_FLOAT_EQ(Probe::weakTexThre(s), 25 * kk);
      // The size is asserted first because the checks below index entry 57.
      ASSERT_GT(Probe::rowTan(s).size(), 57u);
      EXPECT_FLOAT_EQ(Probe::rowTan(s)[4], 0.6483608f);
      EXPECT_FLOAT_EQ(Probe::rowTan(s)[57], 0.6483608f);
    }
    if (k.occlusion) {
      // Worked out: 4.44 / d is about 35.96, adding 90.5 gives 126.46, truncated to 126. The
      // region is then 54 columns wide and ends at column 180.
      const int o = static_cast<int>(4.44f / d + 90.0f + 0.5f);
      EXPECT_EQ(Probe::occlusion(s), cv::Rect(o, 2098, 180 - o, 599)) << at;
    } else {
      EXPECT_EQ(Probe::occlusion(s), cv::Rect()) << at;
    }
  }
}

TEST(DynamicStitcherSetup, MultiResolutionAndStandUp) {
  SeamlessBlenderNV12 b;
  b.setSpeed(vlm::SLOW);
  b.setMultiResMatchFlag(true);
  b.setOptflowType(static_cast<vlm::OPTFLOWTYPE>(4));
  ASSERT_EQ(b.init(offsetOf(52)).code, 0);
  Peer p(b);
  // Set between the two set-up calls, because initDynamicStitcher is the step that hands the flag
  // on to the stitcher.
  p.standUpFlag() = true;
  ASSERT_EQ(b.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7).code, 0);
  // Belt 60 x 1080 at a third, flow strip (1080 * 10 / 400 = 27) wide.
  EXPECT_EQ(p.flowRect(), cv::Rect(16, 0, 27, 1080));
  // The high-resolution belt is three times the flow strip both ways: 27 * 3 = 81 and 1080 * 3 =
  // 3240.
  EXPECT_EQ(Probe::hiRes(p.dynamicStitcher()), cv::Vec2i(81, 3240));
  EXPECT_TRUE(Probe::standUp(p.dynamicStitcher()));
}

// Rows of the belt as the set-up counts them.
int row(float angle, float a0, int rows) {
  const float d = 400.0f / static_cast<float>(rows);
  // The cast truncates before the clamp. An angle 5 degrees past a0 on a belt of 1080 rows gives
  // 13.5, so row 13.
  const int r = static_cast<int>((angle - a0) / d);
  return std::min(std::max(r, 0), rows - 1);
}

// Expected ranges are written in degrees and turned into rows by the helper above, so one table
// serves belts that start at different angles.
TEST(BeltRowRanges, HandsColdShoeAndCameraBottom) {
  struct Case {
    int coldShoe;
    bool standUp, bullet;
    std::vector<cv::Vec2f> hand, shoe, bottom;  // in degrees
  } cases[] = {
      {0, false, false, {{-190, -170}, {170, 190}}, {}, {{-190, -170}, {170, 190}}},
      {1,
       false,
       false,
       {{-190, -122}, {122, 190}},
       {{-180, -122}, {122, 180}},
       {{-190, -122}, {122, 190}}},
      {2, false, false, {{-190, -170}, {122, 190}}, {{122, 180}}, {{-190, -170}, {122, 190}}},
      {3, false, false, {{-190, -122}, {170, 190}}, {{-180, -122}}, {{-190, -122}, {170, 190}}},
      {0, true, false, {{-280, -260}, {80, 100}}, {}, {{-280, -260}, {80, 100}}},
      {0, false, true, {{-190, -170}}, {}, {{-190, -170}, {170, 190}}},
  };
  for (const Case& k : cases) {
    SeamlessBlenderNV12 b;
    // No init is run: the range functions are fed through the peer with the flags, the belt angles
    // and the flow rectangle they depend on.
    Peer p(b);
    p.coldShoeFlag() = k.coldShoe;
    p.standUpFlag() = k.standUp;
    p.bulletTimeVideoFlag() = k.bullet;
    if (k.standUp) {
      // The belt keeps its span of 400 degrees but starts at -290, and the expected ranges lie 90
      // degrees lower than in the plain case.
      p.beltStartAngle() = -290;
      p.beltEndAngle() = 110;
    }
    if (k.bullet) {
      p.beltStartAngle() = -380;
      p.beltEndAngle() = 20;
    }
    // The height gives the number of rows, so it has to match the 3240 used for the expected
    // values.
    p.flowRect() = cv::Rect(0, 0, 180, 3240);
    const float a0 = p.beltStartAngle();
    const auto rows = [&](const std::vector<cv::Vec2f>& deg) {
      std::vector<cv::Vec2i> out;
      // In the bullet case 170 degrees lies 550 past the start of a belt 400 long, so that range
      // collapses to row 3239 at both ends.
      for (const cv::Vec2f& r : deg) out.emplace_back(row(r[0], a0, 3240), row(r[1], a0, 3240));
      return out;
    };
    // The hand and shoe lists start with five stale entries, so a function that appended instead
    // of replacing would fail. The bottom list starts empty.
    std::vector<cv::Vec2i> hand(5), shoe(5), bottom;
    b.calcDynamicStitcherHandConstrainstRanges(hand);
    b.calcCodeShoeRangesInBelt(shoe);
    b.calcCamBottomRangesInBelt(bottom);
    const std::string at = "shoe " + std::to_string(k.coldShoe) + (k.standUp ? " stand-up" : "") +
                           (k.bullet ? " bullet" : "");
    EXPECT_EQ(hand, rows(k.hand)) << at;
    EXPECT_EQ(shoe, rows(k.shoe)) << at;
    EXPECT_EQ(bottom, rows(k.bottom)) << at;
  }
  // Bullet time: the hand lies in rows 190/d ... 210/d.
  SeamlessBlenderNV12 b;
  Peer p(b);
  p.bulletTimeVideoFlag() = true;
  p.beltStartAngle() = -380;
  p.beltEndAngle() = 20;
  p.flowRect() = cv::Rect(0, 0, 180, 3240);
  std::vector<cv::Vec2i> hand;
  b.calcDynamicStitcherHandConstrainstRanges(hand);
  ASSERT_EQ(hand.size(), 1u);
  // There are 8.1 rows per degree, which gives about 1539 and 1701. One row of tolerance absorbs
  // the truncation.
  EXPECT_NEAR(hand[0][0], 190 * 8.1, 1);
  EXPECT_NEAR(hand[0][1], 210 * 8.1, 1);
  // Angles past the belt are clamped to its last row.
  p.beltStartAngle() = 100;
  p.beltEndAngle() = 500;
  b.calcDynamicStitcherHandConstrainstRanges(hand);
  // -190 and -170 degrees lie before a belt that starts at 100, so both row numbers come out
  // negative and are raised to 0.
  EXPECT_EQ(hand[0], cv::Vec2i(0, 0));
}

TEST(DynamicStitcherSetup, ResetKeepsTheConfiguration) {
  SeamlessBlenderNV12 b;
  b.setOptflowType(static_cast<vlm::OPTFLOWTYPE>(4));
  ASSERT_EQ(b.init(offsetOf(77)).code, 0);
  ASSERT_EQ(b.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7).code, 0);
  Peer p(b);
  // Lens type 77 is tuned with a non-zero norm, as the table above shows, so a reset that dropped
  // the tuning would be noticed.
  const float norm = Probe::maxDisNorm(p.dynamicStitcher());
  b.resetDynamicStitcher();
  EXPECT_EQ(Probe::maxDisNorm(p.dynamicStitcher()), norm);
  EXPECT_EQ(Probe::lensType(p.dynamicStitcher()), 77);
}

}  // namespace
