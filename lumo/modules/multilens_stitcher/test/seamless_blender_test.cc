// The seamless blender's configuration, seam geometry, strip maps, flow weights, map bending,
// strip images and facade.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "flow/optical_flow.h"
#include "isp/white_balance.h"
#include "multilens_stitcher/Geometry/Transform.h"
#include "multilens_stitcher/SeamlessBlender/SeamlessBlender.h"
#include "multilens_stitcher/SeamlessBlender/SeamlessBlenderBGR.h"
#include "multilens_stitcher/SeamlessBlender/SeamlessBlenderNV12.h"
#include "multilens_stitcher/SeamlessBlender/SeamlessBlenderRaw.h"
#include "multilens_stitcher/SeamlessBlender/SeamlessBlenderYUV420P.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderBGR.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderNV12.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderRaw.h"
#include "multilens_stitcher/TopBtmFixer/TopBtmFixer.h"
#include "seamless_blender_fixture.h"
#include "template_blender_rig.h"

namespace lumo {
namespace of {
// Reads the disparity limits a flow object was given.
class OpticalFlowTestPeer {
 public:
  static cv::Vec2f forward(const OpticalFlow& f) { return f.maxDisparity01; }
  static cv::Vec2f backward(const OpticalFlow& f) { return f.maxDisparity10; }
  static Algo algo(const OpticalFlow& f) { return f.algo; }
  // A video flow keeps the frame pair it last saw.
  static bool sawFrames(const OpticalFlow& f) { return !f.background0.empty(); }
};
}  // namespace of
}  // namespace lumo

namespace {

using sb_test::startLog;
using sb_test::takeLog;

using lumo::of::OpticalFlowTestPeer;
using vlm::stitcher_ostra::SeamlessBlender;
using vlm::stitcher_ostra::SeamlessBlenderBase;
using vlm::stitcher_ostra::SeamlessBlenderBGR;
using vlm::stitcher_ostra::SeamlessBlenderImpl;
using vlm::stitcher_ostra::SeamlessBlenderNV12;
using vlm::stitcher_ostra::SeamlessBlenderRaw;
using vlm::stitcher_ostra::SeamlessBlenderYUV420P;

// The tests below count on this default layout parsing to six lenses, so that spacing is 60
// degrees and all the per-seam lists have six entries.
std::string sixLens() { return tb_test::ringOffset(tb_test::RingLayout()); }

// Keeps every default of the base.
class Bare : public SeamlessBlenderBase {
 public:
  // Both overrides do nothing, so members that init would derive from an offset text, such as
  // mLensNum and mAllLensNum, stay exactly as a test sets them.
  void setRotation(const cv::_InputArray&) override {}
  lumo::aError init(const std::string&) override { return lumo::aError(); }
};

TEST(SeamlessBlenderBase, FreshInstanceDefaults) {
  Bare b;
  EXPECT_EQ(b.mMapWidth, 800);
  EXPECT_EQ(b.mMapHeight, 400);
  EXPECT_FLOAT_EQ(b.mOpticalFlowBlendAngle, 20.0f);
  EXPECT_FLOAT_EQ(b.mBlendAngle, 0.5f);
  EXPECT_FLOAT_EQ(b.mLineStartAngle, -5.0f);
  EXPECT_FLOAT_EQ(b.mLineEndAngle, 185.0f);
  EXPECT_FLOAT_EQ(b.mLineMarginAngle, 5.0f);
  EXPECT_EQ(b.mPixelsPerDegree, 9);
  EXPECT_EQ(b.mOptflowType, vlm::DIS);
  EXPECT_EQ(b.mSpeed, vlm::SLOW);
  EXPECT_TRUE(b.mRefineTopFixerFlag);
  EXPECT_TRUE(b.mAllLensAvailable);
  EXPECT_TRUE(b.mFrameReset);
  // The flags are joined with "or", so one true flag fails the check, but the failure does not say
  // which one it was.
  EXPECT_FALSE(b.mTopFixerFlag || b.mColorAdjustment || b.mVR180Flag || b.mAuxFlag ||
               b.mUpdateCeilingFlag || b.mUpdateFloorFlag);
  EXPECT_EQ(b.mTemporalFilterLevel, 1);
  EXPECT_FLOAT_EQ(b.mAuxValue, 2.0f);
  EXPECT_EQ(b.mLensNum, 0);
  EXPECT_TRUE(b.mSeamLinePos.empty() && b.mAvailableIndexVect.empty());
  EXPECT_EQ(SeamlessBlenderBGR().mBlenderType, vlm::BGR_CPU);
  EXPECT_EQ(SeamlessBlenderNV12().mBlenderType, vlm::NV12_CPU);
  EXPECT_EQ(SeamlessBlenderYUV420P().mBlenderType, vlm::YUV420P_CPU);
}

// The base does not refuse a call through its return value: the blend and setFrame defaults return
// 0 like a success, and the log line is the only sign that nothing was done. RenderLine differs,
// as it returns code -3 with an empty message.
TEST(SeamlessBlenderBase, NotSupportedDefaultsLogAndReturnZero) {
  Bare b;
  cv::Mat m;
  std::vector<float> pos;
  startLog();
  b.resetTopFixer();
  b.setFisheye2SphereMap(m, true);
  b.initDynamicStitcher(0, 0, {}, "");
  b.setTopFixerImage({});
  b.updateTopFixer({});
  EXPECT_EQ(b.blendImage({}, {}), 0);
  EXPECT_EQ(b.blendFrame({}, {}), 0);
  EXPECT_EQ(b.setFrame({}, m), 0);
  b.getFisheye2SphereMap(m);
  b.getSphereAlpha(m);
  b.getSphereAlphaIndex(m);
  b.getSeamLinePos(pos);
  const lumo::aError e = b.RenderLine();
  const std::string log = takeLog();
  EXPECT_EQ(e.code, -3);
  EXPECT_TRUE(e.message.empty());
  for (const char* text :
       {"not supported resetTopFixer", "not supported function", "not supported DynamicStitcher",
        "not supported setTopFixerImage type", "not supported updateTopFixer type",
        "not supported blendImage type", "not supported blendFrame type",
        "not supported setFrame type", "not supported function:getFisheye2SphereMap",
        "not supported function:getSphereAlpha", "not supported function:getSphereAlphaIndex",
        "not supported function:getSeamLinePos", "not supported"}) {
    EXPECT_NE(log.find(text), std::string::npos) << text;
  }
}

TEST(SeamlessBlenderBase, StripSizeBySpeed) {
  struct Case {
    int speed;
    float blendAngle;
    int w, h;
  };
  // The full width is the blend angle plus a 5 degree margin on both sides, at 9 pixels per
  // degree: (20 + 10) * 9 = 270, and (30 + 10) * 9 = 360. The full height covers -5 to 185
  // degrees: 190 * 9 = 1710. Speed 0 takes a third of both, speed 1 a half, speed 2 the whole, and
  // an unknown speed such as 7 also gets the whole.
  for (const Case& c : {Case{0, 20, 90, 570}, Case{1, 20, 135, 855}, Case{2, 20, 270, 1710},
                        Case{7, 20, 270, 1710}, Case{2, 30, 360, 1710}}) {
    Bare b;
    b.setOpticalFlowBlendAngle(c.blendAngle);
    b.setSpeed(static_cast<vlm::SPEED>(c.speed));
    EXPECT_EQ(b.mScaledLineWidth, 0);  // before initLine there is no strip
    b.initLine();
    EXPECT_EQ(b.mLineHeight, 1710);
    EXPECT_EQ(b.mScaledLineWidth, c.w) << c.speed;
    EXPECT_EQ(b.mScaledLineHeight, c.h) << c.speed;
    // setSpeed after initLine rescales the current strip.
    b.setSpeed(vlm::FAST);
    // The scale is applied to the unscaled height, not to the current strip: 1710 / 3 = 570 for
    // every case. A rescale of the medium strip would give 855 / 3 = 285 instead.
    EXPECT_EQ(b.mScaledLineHeight, 570);
  }
}

TEST(SeamlessBlenderBase, AvailabilityFlagOnlyEverClears) {
  Bare b;
  b.setAvailableIndexVect({true, false, true, true});
  EXPECT_FALSE(b.mAllLensAvailable);
  b.setAvailableIndexVect({true, true, true, true});
  // A full list does not set the flag again once a partial list has cleared it, so a blender that
  // has had a lens switched off keeps the flag false.
  EXPECT_FALSE(b.mAllLensAvailable);
  Bare c;
  c.setAvailableIndexVect({});
  // An empty list names no missing lens and leaves the flag true.
  EXPECT_TRUE(c.mAllLensAvailable);
}

TEST(SeamlessBlenderBase, BitDepthScale) {
  struct Case {
    vlm::BLENDERTYPE blender;
    int bits;
    float scale;
    bool logged;
  };
  // The factor brings samples down to the 8-bit range: bit type 1 divides by 4 and bit type 2 by
  // 16. An unknown bit type such as 9 falls back to 1. The raw blender type also gets 1, whatever
  // its bit type, but logs a message.
  for (const Case& c : {Case{vlm::BGR_CPU, 0, 1.0f, false}, Case{vlm::BGR_CPU, 1, 0.25f, false},
                        Case{vlm::NV12_CPU, 2, 0.0625f, false},
                        Case{vlm::BGR_CPU, 9, 1.0f, false}, Case{vlm::RAW_CPU, 2, 1.0f, true}}) {
    Bare b;
    b.setBlenderType(c.blender);
    b.setBitType(static_cast<vlm::BITTYPE>(c.bits));
    startLog();
    EXPECT_FLOAT_EQ(b.getColor2UcharAlpha(), c.scale);
    const std::string log = takeLog();
    EXPECT_EQ(log.find("raw blender is not supported") != std::string::npos, c.logged);
  }
}

// ---- seam geometry ------------------------------------------------------------------------

struct SeamCase {
  const char* name;
  int lenses;
  // Empty stands for every lens available; the loop below expands it to a full list.
  std::vector<bool> available;
  int pano;
  // Degrees taken off the seam with the same index. The list counts only when it has one entry per
  // seam.
  std::vector<float> offsets;
  std::vector<float> seams;
};

// Six lenses put the seams 60 degrees apart, from 150 on. The left eye moves each by half a
// spacing, +30, and the right eye by -30; 330 + 30 is expected as 360, not 0. With lens 2 out, the
// seams at 270 and 330 merge into their middle, 300, and the others keep their plain places
// although the case asks for the left eye. Offsets are subtracted, 150 - 10 = 140, and a list of
// two entries for six seams changes nothing.
TEST(SeamGeometry, SeamTable) {
  const std::vector<SeamCase> cases = {
      {"six", 6, {}, 0, {}, {150, 210, 270, 330, 30, 90}},
      {"six left eye", 6, {}, 1, {}, {180, 240, 300, 360, 60, 120}},
      {"six right eye", 6, {}, 2, {}, {120, 180, 240, 300, 0, 60}},
      {"six stereo layout", 6, {}, 3, {}, {150, 210, 270, 330, 30, 90}},
      {"lens 2 out", 6, {true, true, false, true, true, true}, 1, {}, {150, 210, 300, 30, 90}},
      {"one lens", 6, {false, false, true, false, false, false}, 0, {}, {300}},
      {"offset 10", 6, {}, 0, {10, 0, 0, 0, 0, 0}, {140, 210, 270, 330, 30, 90}},
      {"offset wrap", 6, {}, 0, {35, 0, 0, 0, 0, 0}, {115, 210, 270, 330, 30, 90}},
      {"offset count ignored", 6, {}, 0, {10, 10}, {150, 210, 270, 330, 30, 90}},
  };
  for (const SeamCase& c : cases) {
    Bare b;
    // The lens counts are set by hand in place of parsing an offset. mAllLensNum is the whole ring
    // and fixes the spacing, while mLensNum counts the available lenses and fixes how many seams
    // come out.
    b.mAllLensNum = c.lenses;
    std::vector<bool> flags = c.available.empty() ? std::vector<bool>(c.lenses, true) : c.available;
    b.setAvailableIndexVect(flags);
    b.mLensNum = 0;
    for (bool f : flags) b.mLensNum += f ? 1 : 0;
    b.setPanoType(static_cast<vlm::PANOTYPE>(c.pano));
    b.setSeamLinePosOffset(c.offsets);
    b.initLinePose();
    ASSERT_EQ(b.mSeamLinePos.size(), c.seams.size()) << c.name;
    for (size_t i = 0; i < c.seams.size(); ++i) {
      EXPECT_NEAR(b.mSeamLinePos[i], c.seams[i], 1e-3) << c.name << " seam " << i;
    }
    // A second call gives the same seams: correction and eye shift are applied once.
    const std::vector<float> first = b.mSeamLinePos;
    // initLinePose has to be repeatable because init may run twice on one blender. Were the offset
    // subtracted again, the "offset 10" case would drift from 140 to 130.
    b.initLinePose();
    EXPECT_EQ(b.mSeamLinePos, first) << c.name;
  }
  // An offset of 10 moves a seam at 5 to 355 (seams of a 36-lens ring start at 5).
  Bare ring;
  ring.mAllLensNum = 36;
  ring.mLensNum = 36;
  ring.setAvailableIndexVect(std::vector<bool>(36, true));
  // One entry per lens, since a list of any other length would be ignored.
  std::vector<float> offsets(36, 0.0f);
  ring.initLinePose();
  // The seam list does not start at its smallest angle, so the index of the seam at 5 degrees is
  // searched for. If none is found the index equals the list size, which the assertion below
  // catches before it is used.
  const size_t at5 = static_cast<size_t>(
      std::find_if(ring.mSeamLinePos.begin(), ring.mSeamLinePos.end(),
                   [](float v) { return std::fabs(v - 5.0f) < 1e-3f; }) -
      ring.mSeamLinePos.begin());
  ASSERT_LT(at5, offsets.size());
  offsets[at5] = 10.0f;
  ring.setSeamLinePosOffset(offsets);
  ring.initLinePose();
  EXPECT_NEAR(ring.mSeamLinePos[at5], 355.0f, 1e-3);
}

TEST(SeamGeometry, OffsetParsingAndSecondInit) {
  SeamlessBlenderBGR b;
  b.setPanoType(vlm::LEFT_EYE);
  ASSERT_EQ(b.init(sixLens()).code, 0);
  EXPECT_EQ(b.mLensNum, 6);
  EXPECT_EQ(b.mAllLensNum, 6);
  EXPECT_EQ(b.mLensFovs.size(), 6u);
  EXPECT_EQ(b.mWidths.size(), 6u);
  EXPECT_EQ(b.mAvailableIndexVect, std::vector<bool>(6, true));
  const std::vector<float> first = b.mSeamLinePos;
  // The plain first seam at 150 plus the left eye's 30.
  EXPECT_NEAR(first[0], 180.0f, 1e-3);
  EXPECT_EQ(b.mOpticalFlows.size(), 6u);
  // The second init keeps the seams and replaces the flows, now of the new type and limits.
  b.setOptflowType(vlm::FDS);
  b.setSpeed(vlm::FAST);
  ASSERT_EQ(b.init(sixLens()).code, 0);
  EXPECT_EQ(b.mSeamLinePos, first);
  // Still six and not twelve: init has to drop the old flows first, because the helper that builds
  // them only appends.
  ASSERT_EQ(b.mOpticalFlows.size(), 6u);
  for (const auto& f : b.mOpticalFlows) {
    EXPECT_EQ(OpticalFlowTestPeer::algo(*f), lumo::of::ALGO_FDS);
    // The forward limit along x is the strip width, which is 90 at the fast speed. The limits
    // therefore show that the flows were rebuilt for the new speed and not just for the new type.
    EXPECT_NEAR(OpticalFlowTestPeer::forward(*f)[0], 90.0f, 1e-3);
    EXPECT_NEAR(OpticalFlowTestPeer::forward(*f)[1], 2.2221f, 1e-3);
    EXPECT_NEAR(OpticalFlowTestPeer::backward(*f)[0], 4.4442f, 1e-3);
    EXPECT_FLOAT_EQ(f->blurSigma, 0.8f);
  }
  // No translations in the text: logged, and the offset still parses.
  tb_test::RingLayout bare;
  bare.translations = false;
  SeamlessBlenderBGR c;
  startLog();
  c.setOffset(tb_test::ringOffset(bare));
  EXPECT_NE(takeLog().find("no camera position found. "),
            std::string::npos);
  EXPECT_EQ(c.mLensNum, 6);
}

TEST(SeamGeometry, FlowObjectsByType) {
  struct Case {
    int type;
    lumo::of::Algo algo;
  };
  // Type 4, the dynamic stitcher, still gets DIS flows, because the seams fall back on them when
  // no stitchers are set up. The unknown type 9 gets DIS as well.
  for (const Case& c : {Case{0, lumo::of::ALGO_SURROUND360}, Case{1, lumo::of::ALGO_DIS},
                        Case{4, lumo::of::ALGO_DIS}, Case{5, lumo::of::ALGO_FDS},
                        Case{9, lumo::of::ALGO_DIS}}) {
    Bare b;
    // The strip has to be sized before the flows are made, since the FDS limits are taken from it.
    b.initLine();
    b.mLensNum = 2;
    b.setOptflowType(static_cast<vlm::OPTFLOWTYPE>(c.type));
    std::vector<std::shared_ptr<lumo::of::OpticalFlow>> flows;
    b.initOpticalFlow(flows);
    ASSERT_EQ(flows.size(), 2u);
    EXPECT_EQ(OpticalFlowTestPeer::algo(*flows[0]), c.algo) << c.type;
    if (c.type == 5) {
      // At the default slow speed the strip is 270 wide, three times the fast one, and all the
      // limits grow by the same factor: 3 * 2.2221 = 6.6663 and 3 * 4.4442 = 13.3326.
      EXPECT_NEAR(OpticalFlowTestPeer::forward(*flows[0])[0], 270.0f, 1e-3);
      EXPECT_NEAR(OpticalFlowTestPeer::forward(*flows[0])[1], 6.6663f, 1e-3);
      EXPECT_NEAR(OpticalFlowTestPeer::backward(*flows[0])[0], 13.3326f, 1e-3);
    }
    // A caller that wants a fresh set must clear the vector itself, as a second call here turns
    // two flows into four.
    b.initOpticalFlow(flows);
    EXPECT_EQ(flows.size(), 4u);  // the base helper appends
  }
  Bare none;
  std::vector<std::shared_ptr<lumo::of::OpticalFlow>> flows;
  // With no lenses there are no seams, so the vector stays empty rather than getting a
  // placeholder.
  none.initOpticalFlow(flows);
  EXPECT_TRUE(flows.empty());
}

// ---- strip maps ---------------------------------------------------------------------------

// Exposes the map builders on a blender whose sphere map the test makes.
class Geometry : public SeamlessBlenderBGR {
 public:
  // Stands in for init: the strip is sized and the sphere map filled, with no lenses or frames.
  // Tests then set the seams, or swap the sphere map, as they need.
  Geometry() {
    initLine();
    mSphereMap.create(mMapHeight, mMapWidth, CV_32FC3);
    vlm::stitcher_ostra::Transform::getSphereMap(mSphereMap);
  }
};

// Averages the texels around a point with equal weights, which is exact only for whole or half
// positions, the ones used here. Column 134.5 averages columns 134 and 135. A whole position takes
// the same texel twice, so the last column, 269, does not read past the edge.
cv::Vec2f midSample(const cv::Mat& m, float col, float row) {
  const int c0 = static_cast<int>(std::floor(col)), r0 = static_cast<int>(std::floor(row));
  const int c1 = col > c0 ? c0 + 1 : c0, r1 = row > r0 ? r0 + 1 : r0;
  return (m.at<cv::Vec2f>(r0, c0) + m.at<cv::Vec2f>(r0, c1) + m.at<cv::Vec2f>(r1, c0) +
          m.at<cv::Vec2f>(r1, c1)) *
         0.25f;
}

// The inverse of the output grid. Rows run from pole to pole inclusive, so row H - 1 is exactly
// 180 degrees from the zenith. Columns wrap, so x = W would be column 0 again, and the azimuth
// falls as x grows.
cv::Vec3f direction(float x, float y, int W, int H) {
  const float theta = y * static_cast<float>(CV_PI) / static_cast<float>(H - 1);
  const float phi = 2.0f * static_cast<float>(CV_PI) * (1.0f - x / static_cast<float>(W));
  return cv::Vec3f(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                   std::cos(theta));
}

TEST(StripMaps, StripToOutputPoints) {
  Geometry g;
  cv::Mat band(g.mScaledLineHeight, g.mScaledLineWidth, CV_32FC2);
  g.getSphere2LineMap(band, 90.0f, 0);
  struct Case {
    float col, row, x, y;
  };
  // A seam at 90 degrees lies at column 90 / 360 * 800 = 200, and the equator at row 399 / 2 =
  // 199.5. The outer strip columns lie 32.152 to either side. Strip row 0 starts 5 degrees beyond
  // the zenith, so it comes out on the opposite meridian, at column 200 + 400 = 600, and at row 5
  // / 180 * 399 = 11.083.
  for (const Case& c : {Case{134.5f, 854.5f, 200.0f, 199.5f}, Case{0, 854.5f, 167.848f, 199.5f},
                        Case{269, 854.5f, 232.152f, 199.5f}, Case{134.5f, 0, 600.0f, 11.083f}}) {
    const cv::Vec2f p = midSample(band, c.col, c.row);
    EXPECT_NEAR(p[0], c.x, 0.02) << c.col << "," << c.row;
    EXPECT_NEAR(p[1], c.y, 0.02) << c.col << "," << c.row;
  }
  // A seam at 0: every output column lies in [0, W).
  g.getSphere2LineMap(band, 0.0f, 0);
  double lo, hi;
  std::vector<cv::Mat> xy;
  cv::split(band, xy);
  cv::minMaxLoc(xy[0], &lo, &hi);
  EXPECT_GE(lo, 0.0);
  EXPECT_LT(hi, 800.0);
  EXPECT_GT(hi, 780.0);  // left of the centre column wraps to the right edge
  // The last strip column lies 32.152 to the right of the seam, as at 90 degrees, so with the seam
  // at column 0 it stays near the left edge and does not wrap.
  EXPECT_LT(band.at<cv::Vec2f>(854, 269)[0], 40.0f);
}

TEST(StripMaps, OutputToStripInverse) {
  Geometry g;
  // A sphere map of two chosen directions: a strip point on the equator and one 5 degrees from
  // the zenith on the opposite meridian.
  g.mSphereMap.create(1, 2, CV_32FC3);
  // The output point that the forward test gets from strip column 0 and row 854.5, so the inverse
  // has to return that strip position.
  g.mSphereMap.at<cv::Vec3f>(0, 0) = direction(167.848f, 199.5f, 800, 400);
  g.mSphereMap.at<cv::Vec3f>(0, 1) = direction(600.0f, 5.0f / 180.0f * 399.0f, 800, 400);
  cv::Mat alpha(1, 2, CV_32FC1, cv::Scalar(0.5));
  // No strip position is negative, so -7 marks an element that was not written.
  cv::Mat out(1, 2, CV_32FC2, cv::Scalar::all(-7));
  g.getLine2SphereMap(out, alpha, 90.0f, 0);
  EXPECT_NEAR(out.at<cv::Vec2f>(0, 0)[0], 0.0f, 0.02);
  EXPECT_NEAR(out.at<cv::Vec2f>(0, 0)[1], 854.5f, 0.02);
  EXPECT_NEAR(out.at<cv::Vec2f>(0, 1)[0], 134.5f, 0.02);
  // The row follows the angle from the zenith without a sign. Five degrees gives (5 + 5) / 190 *
  // 1709 = 89.947, even on the opposite meridian, where the forward map reaches the same output
  // point from row 0.
  EXPECT_NEAR(out.at<cv::Vec2f>(0, 1)[1], 89.947f, 0.02);
  // Alpha 0 and 1 leave the elements alone.
  cv::Mat edge = (cv::Mat_<float>(1, 2) << 0.0f, 1.0f);
  cv::Mat kept(1, 2, CV_32FC2, cv::Scalar::all(-7));
  g.getLine2SphereMap(kept, edge, 90.0f, 0);
  EXPECT_EQ(kept.at<cv::Vec2f>(0, 0), cv::Vec2f(-7, -7));
  EXPECT_EQ(kept.at<cv::Vec2f>(0, 1), cv::Vec2f(-7, -7));
}

// ---- flow weights -------------------------------------------------------------------------

struct RingCase {
  int lenses;
  int unavailable;  // -1: none
};

TEST(FlowWeights, RampsSumToOneAndZonesOfALensAreDisjoint) {
  // The smallest ring has its seams 180 degrees apart and the fullest 45, both wider than the 20
  // degree zones. The last case has uneven spacing, because lens 2 is missing.
  for (const RingCase& c : {RingCase{2, -1}, RingCase{3, -1}, RingCase{6, -1}, RingCase{8, -1},
                            RingCase{6, 2}}) {
    Geometry g;
    g.mAllLensNum = c.lenses;
    std::vector<bool> flags(c.lenses, true);
    if (c.unavailable >= 0) flags[c.unavailable] = false;
    g.setAvailableIndexVect(flags);
    g.mLensNum = c.lenses - (c.unavailable >= 0 ? 1 : 0);
    g.initLinePose();
    g.getAlpha1(vlm::PANO, g.mOpticalFlowBlendAngle);
    const int N = g.mLensNum, H = g.mMapHeight;
    ASSERT_EQ(g.mLeftSphereAlpha.rows, N * H);
    for (int k = 0; k < N; ++k) {
      const cv::Mat left = g.mLeftSphereAlpha.rowRange(k * H, (k + 1) * H);
      const cv::Mat right = g.mRightSphereAlpha.rowRange(k * H, (k + 1) * H);
      // The rising left ramp of lens k lies on the same seam as the falling right ramp of the lens
      // before it, and lens 0 is paired with the last one.
      const int p = (k + N - 1) % N;
      const cv::Mat fall = g.mRightSphereAlpha.rowRange(p * H, (p + 1) * H);
      int zone = 0, overlap = 0, badSum = 0;
      for (int y = 0; y < H; ++y) {
        for (int x = 0; x < g.mMapWidth; ++x) {
          const float a = left.at<float>(y, x);
          // A pixel in both zones of one lens would be claimed by two seams, and so by two
          // different flows.
          if (a > 0 && right.at<float>(y, x) > 0) ++overlap;
          if (a > 0) {
            ++zone;
            if (std::fabs(a + fall.at<float>(y, x) - 1.0f) > 1e-5f) ++badSum;
          }
        }
      }
      // Without a minimum size, weights that are zero everywhere would pass the two checks below.
      EXPECT_GT(zone, 1000) << c.lenses << " lens " << k;
      EXPECT_EQ(overlap, 0) << c.lenses << " lens " << k;
      EXPECT_EQ(badSum, 0) << c.lenses << " lens " << k;
    }
  }
}

TEST(FlowWeights, MidpointThroughZeroAndOneLens) {
  Geometry g;
  g.mLensNum = 2;
  // The seams are set directly, so initLinePose is not called. The 20 degree zones reach from 340
  // to 360 and from 0 to 20, so they meet at 0, which is also the midpoint between the two seams.
  // Wrapping the angles wrongly there would cut or swap the zones.
  g.mSeamLinePos = {350.0f, 10.0f};
  g.getAlpha1(vlm::PANO, 20.0f);
  const int H = g.mMapHeight;
  // Reads a weight on the equator row of one lens's band. Yaw becomes a column by truncation, for
  // example 345 * 800 / 360 gives 766.
  auto at = [&](const cv::Mat& m, int band, float yaw) {
    return m.at<float>(band * H + H / 2, static_cast<int>(yaw * 800.0f / 360.0f));
  };
  // Strip 0 at 350 belongs to [180, 0) and strip 1 at 10 to [0, 180): both zones are whole.
  EXPECT_GT(at(g.mLeftSphereAlpha, 0, 345), 0.0f);
  EXPECT_GT(at(g.mLeftSphereAlpha, 0, 355), 0.0f);
  EXPECT_GT(at(g.mRightSphereAlpha, 0, 5), 0.0f);
  EXPECT_GT(at(g.mRightSphereAlpha, 0, 15), 0.0f);
  EXPECT_GT(at(g.mLeftSphereAlpha, 1, 5), 0.0f);
  EXPECT_LT(at(g.mLeftSphereAlpha, 1, 5), at(g.mLeftSphereAlpha, 1, 15));  // rising

  Geometry one;
  one.mLensNum = 1;
  one.mSeamLinePos = {300.0f};
  one.getAlpha1(vlm::PANO, 20.0f);
  // A lone lens has no neighbour to blend with, so neither side gets a ramp, although one seam
  // position is set.
  EXPECT_EQ(cv::countNonZero(one.mLeftSphereAlpha), 0);
  EXPECT_EQ(cv::countNonZero(one.mRightSphereAlpha), 0);
}

// ---- map bending --------------------------------------------------------------------------

TEST(MapBending, SampleAtTheDisplacedStripPosition) {
  Geometry g;
  const int w = 270, h = 1710;
  // A line map that returns the strip position it is sampled at.
  cv::Mat lineMap(h, w, CV_32FC2);
  for (int y = 0; y < h; ++y) {
    // With this identity map the value written to the output is the sampling position itself, so
    // clamping and flow weighting can be read off directly.
    for (int x = 0; x < w; ++x) lineMap.at<cv::Vec2f>(y, x) = cv::Vec2f(float(x), float(y));
  }
  struct Case {
    float alpha;
    cv::Vec2f coords, flow, expected;
  };
  const float nan = std::nanf("");
  const cv::Vec2f untouched(-1, -1);
  // The flow is weighted by 1 - alpha. With alpha 0.25 the position moves by 0.75 of the flow: 100
  // + 3 = 103 and 500 - 1.5 = 498.5. Results are clamped to the strip: 268 + 5 becomes 269, the
  // last column, and 1 - 5 becomes 0. A flow that is not a number lands at 0, 0, so it cannot
  // become a bad index. Alpha 0 or 1 is outside a seam zone and leaves the output as it was
  // filled.
  const std::vector<Case> cases = {
      {0.25f, {100, 500}, {4, -2}, {103, 498.5f}},
      {0.0f, {100, 500}, {4, -2}, untouched},
      {1.0f, {100, 500}, {4, -2}, untouched},
      {0.5f, {268, 1708}, {10, 10}, {269, 1709}},
      {0.5f, {1, 1}, {-10, -10}, {0, 0}},
      {0.5f, {100, 500}, {nan, nan}, {0, 0}},
  };
  for (const Case& c : cases) {
    cv::Mat flow(h, w, CV_32FC2, cv::Scalar(c.flow[0], c.flow[1]));
    cv::Mat alpha(1, 1, CV_32FC1, cv::Scalar(c.alpha));
    cv::Mat coords(1, 1, CV_32FC2, cv::Scalar(c.coords[0], c.coords[1]));
    cv::Mat out(1, 1, CV_32FC2, cv::Scalar::all(-1));
    g.getLineSphereMap(lineMap, flow, alpha, coords, out, 0, 2);
    EXPECT_NEAR(out.at<cv::Vec2f>(0, 0)[0], c.expected[0], 1e-3) << c.alpha;
    EXPECT_NEAR(out.at<cv::Vec2f>(0, 0)[1], c.expected[1], 1e-3) << c.alpha;
  }
}

// ---- strip images -------------------------------------------------------------------------

// Four lenses of flat colours and line maps that all look at the frame centre.
class Belts : public SeamlessBlenderBGR {
 public:
  // Sets up only what blendLine reads, with no init. The four strips of 270 by 6 are stacked in
  // maps of 24 rows, and the map value 0.5, 0.5 is a position relative to the frame size.
  Belts() {
    mLensNum = 4;
    mScaledLineWidth = 270;
    mScaledLineHeight = 6;
    for (int k = 0; k < 4; ++k) mLineRects.emplace_back(0, k * 6, 270, 6);
    mLeftFisheye2LineMap.create(24, 270, CV_32FC2);
    mLeftFisheye2LineMap.setTo(cv::Scalar(0.5, 0.5));
    mRightFisheye2LineMap = mLeftFisheye2LineMap.clone();
    for (int k = 0; k < 4; ++k) {
      // Grey levels 40, 80, 120 and 160, so a pixel of a strip tells which lens it came from.
      frames.emplace_back(16, 16, CV_8UC3, cv::Scalar::all(40 * (k + 1)));
    }
  }
  std::vector<cv::Mat> frames;
};

TEST(StripImages, BeltsPlaceSeamZeroInTheMiddle) {
  Belts b;
  cv::Mat left, right;
  ASSERT_EQ(b.blendLine(b.frames, left, right), 0);
  // The belt lays the strips side by side: 4 * 270 = 1080 columns, one strip high.
  ASSERT_EQ(left.size(), cv::Size(1080, 6));
  struct Case {
    int x, leftLens, rightLens;
  };
  // Seam k starts at column ((k + 2) % 4) * 270, half a turn on from its index, so seam 0 starts
  // at 540 and seam 2 at 0. On every seam the left image comes from lens k and the right from the
  // next lens, with lens 3 followed by lens 0.
  for (const Case& c : {Case{540, 0, 1}, Case{810, 1, 2}, Case{0, 2, 3}, Case{270, 3, 0}}) {
    EXPECT_EQ(left.at<cv::Vec3b>(3, c.x + 10)[0], 40 * (c.leftLens + 1)) << c.x;
    EXPECT_EQ(right.at<cv::Vec3b>(3, c.x + 10)[0], 40 * (c.rightLens + 1)) << c.x;
  }
  // One seam: the last pairs lens 3 with lens 0; a wrong kind of input is refused.
  cv::Mat l, r;
  ASSERT_EQ(b.blendLine(b.frames, 3, l, r), 0);
  EXPECT_EQ(l.at<cv::Vec3b>(0, 0)[0], 160);
  EXPECT_EQ(r.at<cv::Vec3b>(0, 0)[0], 40);
  // Deeper samples are brought to 8 bits by the bit type before they reach a strip.
  struct Depth {
    int bits, type;
    double value;
    int strip;
  };
  // The inputs are chosen to meet at one value: 800 / 4 and 3200 / 16 both give 200.
  for (const Depth& d : {Depth{0, CV_8UC3, 120, 120}, Depth{1, CV_16UC3, 800, 200},
                         Depth{2, CV_16UC3, 3200, 200}}) {
    Belts deep;
    deep.setBitType(static_cast<vlm::BITTYPE>(d.bits));
    std::vector<cv::Mat> frames(4, cv::Mat(16, 16, d.type, cv::Scalar::all(d.value)));
    cv::Mat dl, dr;
    ASSERT_EQ(deep.blendLine(frames, 1, dl, dr), 0);
    // Only the values are scaled down. The strip keeps the element type of the frames, so a 16-bit
    // input still gives a 16-bit strip.
    EXPECT_EQ(dl.type(), d.type) << d.bits;
    EXPECT_NEAR(cv::mean(dl)[0], d.strip, 0.5) << d.bits;
    EXPECT_NEAR(cv::mean(dr)[2], d.strip, 0.5) << d.bits;
  }
  std::vector<cv::Mat> outs;
  startLog();
  // Frames must come as a vector of images and each strip output as a single image. A lone frame
  // and a vector of outputs are each refused with -1.
  EXPECT_EQ(b.blendLine(b.frames[0], 0, l, r), -1);
  EXPECT_EQ(b.blendLine(b.frames, 0, outs, r), -1);
  EXPECT_NE(takeLog().find("invalid input. "), std::string::npos);
}

// ---- seam flows ---------------------------------------------------------------------------

// Stills start every FDS flow afresh; frames of a sequence keep its history.
TEST(SeamFlows, FdsResetSwitchOnlyForStills) {
  struct Case {
    vlm::OPTFLOWTYPE type;
    bool still;
    bool reset;
  };
  const std::vector<cv::Mat> frames =
      tb_test::flatFrames(6, 512, CV_8UC3, {50, 60, 70, 80, 90, 100});
  // The switch belongs to FDS alone: a still with DIS leaves it off, and so do frames of an FDS
  // sequence.
  for (const Case& c : {Case{vlm::FDS, false, false}, Case{vlm::FDS, true, true},
                        Case{vlm::DIS, true, false}}) {
    SeamlessBlenderBGR b;
    b.setOptflowType(c.type);
    b.setSpeed(vlm::FAST);
    ASSERT_EQ(b.init(sixLens()).code, 0);
    cv::Mat out(400, 800, CV_8UC3, cv::Scalar::all(0));
    if (c.still) {
      b.blendImage({cv::_InputArray(frames)}, {cv::_InputOutputArray(out)});
    } else {
      // Two frames, so that the switch is also checked once a flow has some history.
      b.blendFrame({cv::_InputArray(frames)}, {cv::_InputOutputArray(out)});
      b.blendFrame({cv::_InputArray(frames)}, {cv::_InputOutputArray(out)});
    }
    ASSERT_EQ(b.mOpticalFlows.size(), 6u);
    for (const auto& f : b.mOpticalFlows) {
      EXPECT_EQ(f->singleFrameMode, c.reset) << c.type << (c.still ? " still" : " frames");
    }
    // countNonZero takes one channel only, hence the reshape, which views the same pixels as a
    // single-channel image.
    EXPECT_GT(cv::countNonZero(out.reshape(1)), 0);
  }
}

// Type 4 runs one dynamic stitcher per seam once they are set up; without them the seams take
// their DIS flows (logged once).
TEST(SeamFlows, DynamicStitchersServeTypeFour) {
  const std::vector<cv::Mat> frames =
      tb_test::flatFrames(6, 512, CV_8UC3, {50, 60, 70, 80, 90, 100});
  const std::string fallback = "no dynamic stitcher set up";
  for (bool stitchers : {true, false}) {
    SeamlessBlenderBGR b;
    b.setOptflowType(vlm::DYNAMIC_STITCHER);
    b.setSpeed(vlm::FAST);
    startLog();
    // The stitchers are built from the seam maps that init makes, so init has to come first.
    // Called too early, this logs and leaves the list empty, and the blender can still be set up
    // normally afterwards.
    b.initDynamicStitcher(0, 20, {}, "seam");  // before init: no maps to hand over
    const std::string early = takeLog();
    EXPECT_NE(early.find("lumo: no seam maps, call init first"), std::string::npos);
    EXPECT_TRUE(b.mDynamicStitchers.empty());
    ASSERT_EQ(b.init(sixLens()).code, 0);
    if (stitchers) {
      b.initDynamicStitcher(0, 20, {1, 2}, "seam");
      ASSERT_EQ(b.mDynamicStitchers.size(), 6u);
      const auto first = b.mDynamicStitchers[0];
      b.initDynamicStitcher(0, 20, {1, 2}, "seam");  // a second call replaces them all
      ASSERT_EQ(b.mDynamicStitchers.size(), 6u);
      EXPECT_NE(b.mDynamicStitchers[0], first);
      EXPECT_NE(b.mDynamicStitchers[0], b.mDynamicStitchers[1]);
    }
    cv::Mat out(400, 800, CV_8UC3, cv::Scalar::all(0));
    startLog();
    // The second frame is there for the fallback message: it has to appear with the first frame
    // and not be repeated.
    b.blendFrame({cv::_InputArray(frames)}, {cv::_InputOutputArray(out)});
    b.blendFrame({cv::_InputArray(frames)}, {cv::_InputOutputArray(out)});
    const std::string log = takeLog();
    const size_t at = log.find(fallback);
    EXPECT_EQ(at != std::string::npos, !stitchers);
    if (at != std::string::npos) {
      EXPECT_EQ(log.find(fallback, at + 1), std::string::npos);
    }
    for (const auto& f : b.mOpticalFlows) {
      // Seeing frames is the proof of which path ran: the ordinary flows stay unused while the
      // stitchers serve the seams, and are fed when there are none.
      EXPECT_EQ(OpticalFlowTestPeer::sawFrames(*f), !stitchers) << stitchers;
    }
    EXPECT_GT(cv::countNonZero(out.reshape(1)), 0);  // the frame finishes and blends
  }
}

// ---- init of the CPU blender --------------------------------------------------------------

TEST(SeamlessInit, MapsSharedWithTheTemplateBlender) {
  SeamlessBlenderNV12 b;
  ASSERT_EQ(b.init(sixLens()).code, 0);
  ASSERT_TRUE(b.mTemplateBlender);
  EXPECT_NE(dynamic_cast<vlm::stitcher_ostra::TemplateBlenderNV12*>(b.mTemplateBlender.get()),
            nullptr);
  // Equal data pointers mean that both blenders work on one buffer, not on two equal copies, so a
  // write through either one is seen by the other.
  EXPECT_EQ(b.mFisheye2SphereMap.data, b.mTemplateBlender->fisheye2SphereMap.data);
  // Per-lens maps are stacked vertically: lens k has rows k * 400 to (k + 1) * 400 here, and strip
  // k has rows k * 1710 to (k + 1) * 1710 in the line maps.
  EXPECT_EQ(b.mFisheye2SphereMap.rows, 6 * 400);
  EXPECT_EQ(b.mLeftFisheye2LineMap.size(), cv::Size(270, 6 * 1710));
  EXPECT_EQ(b.mLine2SphereMap.size(), cv::Size(800, 6 * 400));
  // No frame has been blended yet, so the flow starts at zero and not with leftover memory.
  EXPECT_EQ(cv::countNonZero(b.mFlowL2R.reshape(1)), 0);
  // The line map of lens k on strip k is the composition of the two maps.
  const cv::Vec2f s = b.mSphere2LineMap.at<cv::Vec2f>(2 * 1710 + 855, 135);
  cv::Vec2f expected;
  vlm::stitcher_ostra::Transform::slerpMap2(b.mFisheye2SphereMap.rowRange(800, 1200), s,
                                             expected);
  const cv::Vec2f got = b.mLeftFisheye2LineMap.at<cv::Vec2f>(2 * 1710 + 855, 135);
  EXPECT_NEAR(got[0], expected[0], 1e-5);
  EXPECT_NEAR(got[1], expected[1], 1e-5);
  std::vector<float> seams;
  b.getSeamLinePos(seams);
  EXPECT_EQ(seams.size(), 6u);
}

TEST(SeamlessInit, TopFixerOnlyWithEveryLens) {
  SeamlessBlenderBGR b;
  b.setTopFixer(true);
  b.setAvailableIndexVect({true, true, false, true, true, true});
  startLog();
  b.init(sixLens());
  EXPECT_NE(takeLog().find(
                "lumo: Top Fixer only support ALL Aailable Mode"),
            std::string::npos);
  // init itself takes the request back, so later steps that test the flag skip the fixer instead
  // of reaching for one that was not built.
  EXPECT_FALSE(b.mTopFixerFlag);
  EXPECT_FALSE(b.mTopBtmFixer);
  // Switched on after init (as the facade may): the fixer steps log and touch nothing.
  b.mTopFixerFlag = true;
  // A clone is needed: a plain copy of the matrix shares its pixels and would change along with
  // the original, so the comparison would prove nothing.
  const cv::Mat before = b.mLeftSphereAlpha.clone();
  std::vector<cv::Mat> frames = tb_test::flatFrames(6, 512, CV_8UC3, {50, 60, 70, 80, 90, 100});
  startLog();
  b.setTopFixerImage({cv::_InputArray(frames)});
  b.updateTopFixer({cv::_InputArray(frames)});
  b.resetTopFixer();
  EXPECT_NE(takeLog().find("lumo: no top fixer"),
            std::string::npos);
  EXPECT_EQ(cv::norm(before, b.mLeftSphereAlpha, cv::NORM_INF), 0.0);
}

// ---- facade -------------------------------------------------------------------------------

struct FacadeCase {
  int blender;
  int pano;
  size_t instances;
  // The layout handed to each instance, in order. The blender's own stereo layout is split into
  // one eye per instance.
  std::vector<int> panos;
  bool vr180;
};

TEST(SeamlessFacade, InstancesPerLayout) {
  // Layouts 3 and 7 drive a left-eye and a right-eye instance, and 7 also sets the VR180 flag.
  // Layout 4 has the same pair in reverse order, and 8 drives two plain instances. The remaining
  // layouts need one instance: 2 passes its eye on, while 5 is run as a plain panorama.
  const std::vector<FacadeCase> cases = {
      {0, 0, 1, {0}, false}, {0, 3, 2, {1, 2}, false}, {4, 4, 2, {2, 1}, false},
      {9, 7, 2, {1, 2}, true}, {0, 8, 2, {0, 0}, false}, {4, 5, 1, {0}, false},
      {0, 2, 1, {2}, false},
  };
  for (const FacadeCase& c : cases) {
    SeamlessBlender f(static_cast<vlm::BLENDERTYPE>(c.blender), static_cast<vlm::PANOTYPE>(c.pano));
    ASSERT_EQ(f.mBlenders.size(), c.instances) << c.pano;
    EXPECT_EQ(f.mInstanceNum, static_cast<int>(c.instances));
    for (size_t i = 0; i < c.instances; ++i) {
      const SeamlessBlenderBase& b = *f.mBlenders[i];
      EXPECT_EQ(b.mPanoType, c.panos[i]) << c.pano;
      EXPECT_EQ(b.mInstanceIndex, static_cast<int>(i));
      EXPECT_EQ(b.mInstanceNum, static_cast<int>(c.instances));
      EXPECT_EQ(b.mBlenderType, c.blender);
      EXPECT_EQ(b.mVR180Flag, c.vr180);
    }
  }
  SeamlessBlender nv12(vlm::NV12_CPU, vlm::PANO);
  EXPECT_NE(dynamic_cast<SeamlessBlenderNV12*>(nv12.mBlenders[0].get()), nullptr);
  SeamlessBlender raw(vlm::RAW_CPU, vlm::PANO);
  EXPECT_NE(dynamic_cast<SeamlessBlenderRaw*>(raw.mBlenders[0].get()), nullptr);
  EXPECT_EQ(raw.mBlenders[0]->mBlenderType, vlm::RAW_CPU);
}

TEST(SeamlessFacade, RefusedTypesLogAndBuildNothing) {
  struct Case {
    int blender;
    const char* text;
  };
  // A refused type is reported in the log only; the constructor does not throw. An empty instance
  // list is thus a state that all the facade's calls must cope with, and init and blendImage
  // report success in it.
  for (const Case& c : {Case{15, "not support RAW OpenCL. "},
                        Case{19, "lumo: not support blender type"},
                        Case{5, "lumo: not support blender type"},
                        Case{22, "lumo: not support blender type"}}) {
    startLog();
    SeamlessBlender f(static_cast<vlm::BLENDERTYPE>(c.blender), vlm::STEREO_TOP_LEFT);
    EXPECT_NE(takeLog().find(c.text), std::string::npos) << c.blender;
    EXPECT_TRUE(f.mBlenders.empty());
    // Nothing to drive, nothing touched.
    f.setSpeed(vlm::FAST);
    f.setAvailableIndexVect({{true}});
    EXPECT_EQ(f.init(sixLens()).code, 0);
    EXPECT_EQ(f.blendImage(std::vector<cv::_InputArray>(), std::vector<cv::_InputOutputArray>()),
              0);
  }
}

// An instance that records its calls and fails or throws as told.
class Scripted : public SeamlessBlenderBase {
 public:
  // The call list belongs to the test and is shared by the instances, so it records the order
  // across them. It has to outlive them. A code of 0 means success and a throwCode of 0 means no
  // exception.
  Scripted(std::vector<std::string>* calls, int code, int throwCode)
      : calls_(calls), code_(code), throwCode_(throwCode) {}
  void setRotation(const cv::_InputArray&) override {}
  lumo::aError init(const std::string&) override {
    calls_->push_back("init" + std::to_string(mInstanceIndex));
    return lumo::aError(code_, code_ ? "broken" : "", "lumo");
  }
  int blendFrame(std::vector<cv::_InputArray>, std::vector<cv::_InputOutputArray>) override {
    calls_->push_back("frame" + std::to_string(mInstanceIndex));
    if (throwCode_) throw cv::Exception(throwCode_, "scripted", "blendFrame", "x", 1);
    return 0;
  }

 private:
  std::vector<std::string>* calls_;
  int code_, throwCode_;
};

TEST(SeamlessFacade, FirstInitErrorAndHeldFrameException) {
  std::vector<std::string> calls;
  SeamlessBlender f(vlm::BGR_CPU, vlm::STEREO_TOP_LEFT);
  f.mBlenders = {std::make_shared<Scripted>(&calls, -10, -215),
                 std::make_shared<Scripted>(&calls, 0, 0)};
  // The recorded names carry the instance index, and instances put in by hand have not been
  // numbered by the facade.
  f.mBlenders[1]->setInstanceIndex(1, 2);
  startLog();
  const lumo::aError e = f.init("x");
  EXPECT_NE(takeLog().find("lumo: "), std::string::npos);
  EXPECT_EQ(e.code, -10);
  EXPECT_EQ(e.message, "broken");
  // init stops at the first failure: instance 1 is not reached, and the error of instance 0 is
  // handed back unchanged.
  EXPECT_EQ(calls, std::vector<std::string>({"init0"}));
  calls.clear();
  try {
    // Frames are treated differently from init. The exception of instance 0 is kept until instance
    // 1 has had its turn, and only then thrown on, so one failing eye does not cost the other its
    // frame.
    f.blendFrame(std::vector<cv::_InputArray>(), std::vector<cv::_InputOutputArray>());
    ADD_FAILURE() << "the held exception was not rethrown";
  } catch (const cv::Exception& ex) {
    EXPECT_EQ(ex.code, -215);
  }
  EXPECT_EQ(calls, std::vector<std::string>({"frame0", "frame1"}));
}

TEST(SeamlessFacade, ShortAvailabilityListLeavesTheRest) {
  SeamlessBlender f(vlm::BGR_CPU, vlm::VR180);
  // One list for two instances: the first takes it and the second keeps its empty list. The
  // setters further down take a single value and reach both.
  f.setAvailableIndexVect({{true, false, true}});
  EXPECT_EQ(f.mBlenders[0]->mAvailableIndexVect, std::vector<bool>({true, false, true}));
  EXPECT_TRUE(f.mBlenders[1]->mAvailableIndexVect.empty());
  f.setTopFixer(true);
  f.setSpeed(vlm::MEDIUM);
  f.setOptflowType(vlm::FDS);
  for (const auto& b : f.mBlenders) {
    EXPECT_TRUE(b->mTopFixerFlag);
    EXPECT_EQ(b->mSpeed, vlm::MEDIUM);
    EXPECT_EQ(b->mOptflowType, vlm::FDS);
  }
}

// ---- raw frames ---------------------------------------------------------------------------

// Records the mean of every seam's left strip image; the flow stays zero.
class RawDouble : public SeamlessBlenderRaw {
 public:
  // A mean of pixel values cannot be negative, so -1 marks a seam whose flow was not asked for.
  // Eight slots leave room beyond the six seams of the ring.
  std::vector<double> leftMeans = std::vector<double>(8, -1.0);
  std::vector<int> channels = std::vector<int>(8, 0);

 protected:
  // Replaces the real flow with zeros, so the maps stay unbent and the test sees just the strip
  // images that the raw path prepared.
  void calcSeamFlow(int seam, cv::Mat& left, cv::Mat&, cv::Mat& l2r, cv::Mat& r2l,
                    int) override {
    leftMeans[static_cast<size_t>(seam)] = cv::mean(left)[0];
    channels[static_cast<size_t>(seam)] = left.channels();
    l2r.setTo(cv::Scalar::all(0));
    r2l.setTo(cv::Scalar::all(0));
  }
};

lumo::DngImageParams dngParams() {
  lumo::DngImageParams p;
  // The top of the 16-bit range, which leaves the 30000 used for bright lenses well below
  // saturation.
  p.whiteLevel = 65535.0f;
  return p;
}

TEST(RawSeamless, DevelopsOnlyTheLensesInUse) {
  RawDouble b;
  b.setDngParams(dngParams());
  // Must come before init, which works out the number of seams from it: five here, while the
  // frames are still counted against the six lenses of the offset.
  b.setAvailableIndexVect({true, true, false, true, true, true});
  ASSERT_EQ(b.init(sixLens()).code, 0);
  ASSERT_EQ(b.mLensNum, 5);
  EXPECT_NE(dynamic_cast<vlm::stitcher_ostra::TemplateBlenderRaw*>(b.mTemplateBlender.get()),
            nullptr);
  // The unused lens is black, every lens in use bright: no seam may see the black one.
  std::vector<cv::Mat> frames;
  for (int k = 0; k < 6; ++k) {
    frames.emplace_back(512, 512, CV_16UC1, cv::Scalar::all(k == 2 ? 0 : 30000));
  }
  cv::Mat out(400, 800, CV_16UC3, cv::Scalar::all(0));
  // Fewer frames than the offset's lenses: logged, nothing developed or blended.
  const std::vector<cv::Mat> five(frames.begin(), frames.begin() + 5);
  startLog();
  // The return value is 0 even though the frames were turned down, so the log and the untouched
  // output are what tell the two outcomes apart.
  EXPECT_EQ(b.blendImage({cv::_InputArray(five)}, {cv::_InputOutputArray(out)}), 0);
  EXPECT_NE(takeLog().find("5 lens frames for 6 lenses"), std::string::npos);
  EXPECT_LT(b.leftMeans[0], 0.0);
  EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0);
  startLog();
  EXPECT_EQ(b.blendImage({cv::_InputArray(frames)}, {cv::_InputOutputArray(out)}), 0);
  // Ends the capture; the text itself is not needed.
  takeLog();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(b.channels[i], 1) << i;
    // A strip cut from the black lens would have a mean near 0. This would happen if strips were
    // numbered by available lens but frames picked by that same number without skipping lens 2.
    EXPECT_GT(b.leftMeans[i], 10.0) << i;
  }
  EXPECT_LT(b.leftMeans[5], 0.0);  // no sixth seam
}

TEST(RawSeamless, MissingParametersAndFixerAreLogged) {
  RawDouble b;
  ASSERT_EQ(b.init(sixLens()).code, 0);
  std::vector<cv::Mat> frames(6, cv::Mat(512, 512, CV_16UC1, cv::Scalar::all(1000)));
  cv::Mat out(400, 800, CV_16UC3, cv::Scalar::all(0));
  startLog();
  // Without DNG parameters the raw frames cannot be developed, so the call logs and stops before
  // any seam flow and leaves the output black.
  EXPECT_EQ(b.blendImage({cv::_InputArray(frames)}, {cv::_InputOutputArray(out)}), 0);
  b.setTopFixerImage({cv::_InputArray(frames)});  // fixer off: nothing at all
  b.mTopFixerFlag = true;                            // on after init: no fixer to run
  b.setTopFixerImage({cv::_InputArray(frames)});
  const std::string log = takeLog();
  EXPECT_NE(log.find("lumo: no DNG parameters"), std::string::npos);
  EXPECT_NE(log.find("lumo: no top fixer"), std::string::npos);
  EXPECT_EQ(log.find("Preprocess raw"), std::string::npos);
  EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0);
  EXPECT_LT(b.leftMeans[0], 0.0);
}

TEST(RawSeamless, FixerInputByImageType) {
  RawDouble b;
  b.setDngParams(dngParams());
  b.setTopFixer(true);
  b.setRefineTopFixerFlag(false);
  ASSERT_EQ(b.init(sixLens()).code, 0);
  ASSERT_TRUE(b.mTopBtmFixer);
  struct Case {
    int type;
    const char* present;
    const char* absent;
  };
  // The image type picks the path. Three 8-bit channels count as developed and go straight to the
  // fixer, one 16-bit channel is developed first, and one 8-bit channel is neither, so it is
  // logged and the fixer does not run.
  for (const Case& c : {Case{CV_8UC1, "lumo: Unknown image type", "Seamless topFixer time:"},
                        Case{CV_8UC3, "Seamless topFixer time:", "Preprocess raw"},
                        Case{CV_16UC1, "Preprocess raw finished", "Unknown image type"}}) {
    std::vector<cv::Mat> frames(6, cv::Mat(512, 512, c.type, cv::Scalar::all(100)));
    startLog();
    b.setTopFixerImage({cv::_InputArray(frames)});
    const std::string log = takeLog();
    EXPECT_NE(log.find(c.present), std::string::npos) << c.type;
    EXPECT_EQ(log.find(c.absent), std::string::npos) << c.type;
  }
  EXPECT_FLOAT_EQ(b.mTopBtmFixer->btmMaskAngle, 5.0f);
}

// ---- top fixer passes ---------------------------------------------------------------------

// A constant seam flow, so that every frame bends the zones.
class BendingDouble : public SeamlessBlenderBGR {
 protected:
  void calcSeamFlow(int, cv::Mat&, cv::Mat&, cv::Mat& l2r, cv::Mat& r2l, int) override {
    // The two directions are opposite, as for a real shift between the lenses, and not zero, so
    // every blended frame really moves the maps inside the zones.
    l2r.setTo(cv::Scalar(3, 1));
    r2l.setTo(cv::Scalar(-3, -1));
  }
};

TEST(TopFixerPasses, LineMapsDoNotCompoundTheFrameBends) {
  const std::vector<cv::Mat> frames = tb_test::renderRing(tb_test::RingLayout());
  const std::vector<cv::_InputArray> in = {cv::_InputArray(frames)};
  // The assertions return from this lambda only, not from the test that calls it. The fixer has to
  // be requested before init, which builds it, and needs an image before it can be updated.
  auto make = [&](BendingDouble& b) {
    b.setTopFixer(true);
    b.setRefineTopFixerFlag(false);
    ASSERT_EQ(b.init(sixLens()).code, 0);
    ASSERT_TRUE(b.mTopBtmFixer);
    b.setTopFixerImage(in);
  };
  // Both blenders get the same fixer passes, but only the first one blends frames in between. Any
  // difference in their line maps thus comes from the bending.
  BendingDouble bent, still;
  make(bent);
  make(still);
  cv::Mat out(400, 800, CV_8UC3, cv::Scalar::all(0));
  for (int pass = 0; pass < 2; ++pass) {
    bent.blendFrame(in, {cv::_InputOutputArray(out)});
    // Runs after the frame on purpose, when the frame has already bent the map. Two rounds are
    // needed to show bends adding up from one pass to the next.
    bent.updateTopFixer(in);
    still.updateTopFixer(in);
  }
  // The fixer passes start from the unbent map, whatever the frames before them did.
  EXPECT_LT(cv::norm(bent.mLeftFisheye2LineMap, still.mLeftFisheye2LineMap, cv::NORM_INF), 1e-6);
  EXPECT_LT(cv::norm(bent.mRightFisheye2LineMap, still.mRightFisheye2LineMap, cv::NORM_INF),
            1e-6);
  // The weights are masked in the caps by the first pass.
  EXPECT_EQ(cv::countNonZero(bent.mLeftSphereAlpha.row(0)), 0);
}

}  // namespace
