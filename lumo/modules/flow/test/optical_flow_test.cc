/*
 * Drives the flow facade through construction, init, the one- and two-output calc, calcMotion and
 * calcWithMotion, and checks both its results and the private state it leaves. A friend-style peer
 * hands out the facade's members by reference, so tests can inspect them and also plant values
 * between calls. Most flow tests use one recipe: blurred noise, a copy shifted right by a few
 * pixels, and the median of the resulting field compared with that shift. Sentinel fields and
 * captured stderr cover the paths that must compute nothing. Order matters throughout: setters are
 * only stored until init, and the two-output calls overwrite their input images, so tests make
 * fresh images or work out expected ones beforehand.
 */
#include "flow/optical_flow.h"
#include "flow/test/synthetic_flow.h"

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "flow/BlockFlow/block_flow.h"
#include "flow/DynamicStitcher/flow_dynamic_stitcher.h"
#include "flow/dis_flow/dis_flow.h"
#include "flow/fds_flow/fds_flow.h"
#include "flow/ods_flow.h"
#include "flow/surround360.h"

namespace lumo {
namespace of {

// Reads the facade's private state for the tests.
class OpticalFlowTestPeer {
 public:
  // Holds a reference and no copy, so the facade has to outlive the peer, and state read through
  // the peer is that of the moment of the call, even after init has replaced objects.
  explicit OpticalFlowTestPeer(OpticalFlow& f) : f_(f) {}
  OpticalFlow& f_;
  Algo algo() const { return f_.algo; }
  // Image accessors return references rather than values. A test that wants the state from before
  // a call has to clone it, because the next call may write into the same member.
  cv::Mat& background0() { return f_.background0; }
  cv::Mat& background1() { return f_.background1; }
  cv::Mat& motionMask() { return f_.motionMask; }
  std::vector<cv::Mat>& validMasks() { return f_.validMasks; }
  auto& disFlow01() { return f_.disFlow01; }
  auto& disFlow10() { return f_.disFlow10; }
  auto& patchMatchFlow01() { return f_.patchMatchFlow01; }
  auto& patchMatchFlow10() { return f_.patchMatchFlow10; }
  auto& odsFlow01() { return f_.odsFlow01; }
  auto& odsFlow10() { return f_.odsFlow10; }
  auto& blockFlow01() { return f_.blockFlow01; }
  auto& blockFlow10() { return f_.blockFlow10; }
  auto& fdsFlow01() { return f_.fdsFlow01; }
  auto& fdsFlow10() { return f_.fdsFlow10; }
  auto& dynamicStitcher() { return f_.dynamicStitcher; }
  auto& dynamicStitcherParams() { return f_.dynamicStitcherParams; }
  int motionThreshold() const { return f_.motionThreshold; }
  float motionDensity() const { return f_.motionDensity; }
  float backgroundRate() const { return f_.backgroundRate; }
  bool maxDisparitySet() const { return f_.maxDisparitySet; }
  cv::Vec2f maxDisparity01() const { return f_.maxDisparity01; }
  cv::Vec2f maxDisparity10() const { return f_.maxDisparity10; }
  TemporalFilterLevel temporalFilterLevel() const { return f_.temporalFilterLevel; }
  int patchStride() const { return f_.patchStride; }
  bool useLowTextureConstraint() const { return f_.useLowTextureConstraint; }
  float lowTextureThreshold() const { return f_.lowTextureThreshold; }
  bool dynamicRegionsSet() const { return f_.dynamicRegionsSet; }
  cv::Mat& staticValidMask() { return f_.staticValidMask; }
  cv::Mat& dynamicValidMask() { return f_.dynamicValidMask; }
  // Also used for writing: the motion tests put a mask here directly, so clearing can be tested
  // without a belt flow or any valid regions.
  cv::Mat& outsideRegionsMask() { return f_.outsideRegionsMask; }
};

namespace {

using Peer = OpticalFlowTestPeer;

cv::Mat Texture(int rows, int cols, int seed = 7) {
  return lumo::flow::synthetic::BlurredNoise(rows, cols, seed);
}

using lumo::flow::synthetic::ShiftRight;

// A colour view whose channels all follow the grey one, so a shift of the grey shifts all.
cv::Mat Colour(const cv::Mat& grey) {
  cv::Mat half;
  // Halving and adding 60 makes this channel differ from the grey one: 100 becomes 110 and 0
  // becomes 60. Converting back to grey therefore gives a slightly different image (100 comes out
  // near 106), so a test can't pass by mistaking the original grey for the converted one.
  grey.convertTo(half, CV_8U, 0.5, 60);
  std::vector<cv::Mat> ch = {grey, half, grey};
  cv::Mat bgr;
  cv::merge(ch, bgr);
  return bgr;
}

cv::Mat Blurred(const cv::Mat& grey, double sigma) {
  cv::Mat out;
  // A sigmaY of 0 makes OpenCV use sigma in both directions. Kernel size, sigma and border mode
  // have to match the facade's blur, because the results are compared without tolerance, borders
  // included.
  cv::GaussianBlur(grey, out, cv::Size(5, 5), sigma, 0, cv::BORDER_REFLECT_101);
  return out;
}

bool Equal(const cv::Mat& a, const cv::Mat& b) {
  // Size and type are compared first because cv::norm throws when they differ. Two empty images of
  // one type count as equal without reaching norm.
  if (a.size() != b.size() || a.type() != b.type()) return false;
  return a.empty() || cv::norm(a, b, cv::NORM_INF) == 0;
}

// Median of one flow component over the image's interior (a margin of a quarter per side).
float InteriorMedian(const cv::Mat& flow, int channel) {
  // Leaving out the margin keeps border effects of the shift from skewing the result. For a 64x96
  // field the loops cover rows 16 to 47 and columns 24 to 71, which is 1536 values, and the median
  // is the one at sorted index 768. The field must be CV_32FC2 and large enough for the interior
  // to hold a pixel, since there is no check for an empty list.
  std::vector<float> v;
  for (int y = flow.rows / 4; y < flow.rows * 3 / 4; ++y)
    for (int x = flow.cols / 4; x < flow.cols * 3 / 4; ++x) v.push_back(flow.at<cv::Vec2f>(y, x)[channel]);
  // Only the middle element has to land in its sorted place, so a full sort isn't needed. With an
  // even count this picks the upper of the two middle values.
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// A flow field that no algorithm writes, to tell "untouched" from "written".
cv::Mat Sentinel(int rows, int cols) { return cv::Mat(rows, cols, CV_32FC2, cv::Scalar(-77.f, 33.f)); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

TEST(OpticalFlowFacade, ConstructorBuildsTheObjectsOfTheAlgoTable) {
  // The algorithm is a plain int so that the table can also hold numbers such as -1. Each flag
  // says whether that pointer must be set after construction, which pins the absent objects as
  // firmly as the present ones.
  struct Case {
    int algo;
    bool forwardOnly;
    bool dis01, dis10, pm01, pm10, ods01, ods10, fds01, fds10, dyn;
  };
  // Forward-only drops the 10 object of a pair, while the dynamic stitcher is a single object and
  // is built either way. Numbers 3, 5, 7 and -1 fall back to the DIS objects, although the
  // two-output calc computes no flow for 3 and 5.
  const Case cases[] = {
      {0, false, true, true, false, false, false, false, false, false, false},
      {0, true, true, false, false, false, false, false, false, false, false},
      {1, false, false, false, true, true, false, false, false, false, false},
      {1, true, false, false, true, false, false, false, false, false, false},
      {2, false, false, false, false, false, true, true, false, false, false},
      {2, true, false, false, false, false, true, false, false, false, false},
      {3, false, true, true, false, false, false, false, false, false, false},
      {4, false, false, false, false, false, false, false, true, true, false},
      {4, true, false, false, false, false, false, false, true, false, false},
      {5, false, true, true, false, false, false, false, false, false, false},
      {6, false, false, false, false, false, false, false, false, false, true},
      {6, true, false, false, false, false, false, false, false, false, true},
      {7, false, true, true, false, false, false, false, false, false, false},
      {-1, true, true, false, false, false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("algo " + std::to_string(c.algo) + (c.forwardOnly ? " forward only" : ""));
    auto of = OpticalFlow::create(static_cast<Algo>(c.algo), c.forwardOnly);
    Peer p(*of);
    EXPECT_EQ(p.algo(), c.algo);
    EXPECT_EQ(p.disFlow01() != nullptr, c.dis01);
    EXPECT_EQ(p.disFlow10() != nullptr, c.dis10);
    EXPECT_EQ(p.patchMatchFlow01() != nullptr, c.pm01);
    EXPECT_EQ(p.patchMatchFlow10() != nullptr, c.pm10);
    EXPECT_EQ(p.odsFlow01() != nullptr, c.ods01);
    EXPECT_EQ(p.odsFlow10() != nullptr, c.ods10);
    EXPECT_EQ(p.fdsFlow01() != nullptr, c.fds01);
    EXPECT_EQ(p.fdsFlow10() != nullptr, c.fds10);
    EXPECT_EQ(p.dynamicStitcher() != nullptr, c.dyn);
    // These three stay null for every row of the table, block flow and stitcher numbers included.
    // Init creates them, because they are made from the frame's width and height.
    EXPECT_EQ(p.blockFlow01(), nullptr);
    EXPECT_EQ(p.blockFlow10(), nullptr);
    EXPECT_EQ(p.dynamicStitcherParams(), nullptr);
    if (c.pm01) {
      EXPECT_EQ(p.patchMatchFlow01()->directionHint, flow::DIRECTION_ALL);
    }
    if (c.dis01) {
      EXPECT_EQ(p.disFlow01()->getGradientDescentIterations(), 16);  // preset 1
    }
  }
}

// Setters write to the facade's own fields and don't forward anything. The second half proves it
// by setting a stride of 5 and finding the existing belt flow still at its preset value of 4.
TEST(OpticalFlowFacade, DefaultsAndSettersOnlyStore) {
  OpticalFlow of(ALGO_FDS, false);
  Peer p(of);
  EXPECT_EQ(p.motionThreshold(), 10);
  EXPECT_FLOAT_EQ(p.motionDensity(), 0.2f);
  EXPECT_FLOAT_EQ(p.backgroundRate(), 0.3f);
  EXPECT_FLOAT_EQ(of.blurSigma, 1.8f);
  EXPECT_FALSE(p.maxDisparitySet());
  EXPECT_EQ(p.maxDisparity01(), cv::Vec2f(FLT_MAX, FLT_MAX));
  EXPECT_EQ(p.maxDisparity10(), cv::Vec2f(FLT_MAX, FLT_MAX));
  EXPECT_FALSE(of.singleFrameMode);
  EXPECT_EQ(p.temporalFilterLevel(), TEMPORAL_FILTER_3_FRAMES);
  EXPECT_EQ(p.patchStride(), 3);
  EXPECT_FALSE(p.useLowTextureConstraint());
  EXPECT_FLOAT_EQ(p.lowTextureThreshold(), 800.f);
  EXPECT_FALSE(p.dynamicRegionsSet());
  EXPECT_FALSE(of.clearMotionOutsideRegions);

  auto before = p.fdsFlow01();
  of.setMaxDisparity({5, 1}, {6, 2});
  of.setTemporalMedianFilterLevelInDIS(TEMPORAL_FILTER_10_FRAMES);
  of.setPatchStrideInDIS(5);
  of.setUseLowTextureConstraintInDIS(true, 123.f);
  EXPECT_TRUE(p.maxDisparitySet());
  EXPECT_EQ(p.maxDisparity01(), cv::Vec2f(5, 1));
  EXPECT_EQ(p.maxDisparity10(), cv::Vec2f(6, 2));
  EXPECT_EQ(p.temporalFilterLevel(), TEMPORAL_FILTER_10_FRAMES);
  EXPECT_EQ(p.patchStride(), 5);
  EXPECT_TRUE(p.useLowTextureConstraint());
  EXPECT_FLOAT_EQ(p.lowTextureThreshold(), 123.f);
  // Nothing reaches the flow objects before init.
  EXPECT_EQ(p.fdsFlow01(), before);
  EXPECT_FALSE(p.fdsFlow01()->use_flow_limits);
  EXPECT_EQ(p.fdsFlow01()->patch_stride, 4);  // preset 1
}

// ---------------------------------------------------------------------------------------------
// init

TEST(OpticalFlowFacade, InitConfiguresBothBeltFlowsByTemporalLevel) {
  // A window of 10 is both the untouched default and the value for level 2, so the window alone
  // can't tell level 2 from level 0. The temporal, previous and hint flags do that.
  struct Case {
    int level;
    bool temporal;
    int window;
    bool previous, hint;
  };
  // A new belt flow's own window is 10; levels other than 1 and 2 leave it.
  const Case cases[] = {
      {0, false, 10, false, false}, {1, true, 3, true, true},  {2, true, 10, true, true},
      {3, false, 10, false, false}, {-1, false, 10, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level));
    OpticalFlow of(ALGO_FDS, true);  // forward only: init still makes both
    Peer p(of);
    auto old01 = p.fdsFlow01();
    // Marks the constructor's belt flow, so that a count of 0 after init shows a new object and
    // not a reused one.
    old01->frame_count = 9;
    of.setTemporalMedianFilterLevelInDIS(static_cast<TemporalFilterLevel>(c.level));
    of.setPatchStrideInDIS(2);
    of.init(ALGO_FDS, 64, 48);
    ASSERT_TRUE(p.fdsFlow01());
    ASSERT_TRUE(p.fdsFlow10());
    EXPECT_NE(p.fdsFlow01(), old01);  // replaced: the old frame history is gone
    // Both directions must be configured alike. The constructor built with preset 1, whereas init
    // starts from preset 0 and then overrides some fields, such as the stride of 2 taken from the
    // setter.
    for (const auto& f : {p.fdsFlow01(), p.fdsFlow10()}) {
      EXPECT_EQ(f->frame_count, 0);
      EXPECT_EQ(f->coarsest_scale_limit, 2);
      EXPECT_EQ(f->finest_scale, 1);
      EXPECT_EQ(f->patch_size, 8);
      EXPECT_EQ(f->patch_stride, 2);
      EXPECT_EQ(f->grad_descent_iter, 12);          // preset 0
      EXPECT_EQ(f->variational_refinement_iter, 0);  // preset 0
      EXPECT_EQ(f->grad_descent_period, 10);
      EXPECT_TRUE(f->use_pixel_masks);
      EXPECT_TRUE(f->use_weighted_ssd);
      EXPECT_EQ(f->use_temporal_filter, c.temporal);
      EXPECT_EQ(f->temporal_window, c.window);
      EXPECT_TRUE(f->temporal_filter_on_patches);
      EXPECT_EQ(f->use_previous_flow, c.previous);
      EXPECT_EQ(f->use_hint_flow, c.hint);
      EXPECT_FALSE(f->use_low_texture_constraint);
      EXPECT_FLOAT_EQ(f->low_texture_threshold, 800.f);
      EXPECT_FALSE(f->use_flow_limits);
    }
  }
}

// The two directions get the same limits with opposite signs, since a shift seen from one image is
// the reverse when seen from the other.
TEST(OpticalFlowFacade, InitMirrorsTheDisparityLimitsAndTakesLaterSettersOnlyAtTheNextInit) {
  OpticalFlow of(ALGO_FDS, false);
  Peer p(of);
  of.setMaxDisparity({40, 4}, {30, 3});
  of.setUseLowTextureConstraintInDIS(true, 55.f);
  of.init(ALGO_FDS, 64, 48);
  auto f01 = p.fdsFlow01(), f10 = p.fdsFlow10();
  EXPECT_TRUE(f01->use_flow_limits);
  EXPECT_TRUE(f10->use_flow_limits);
  // For 01 the first argument is negated and the second kept: (40, 4) becomes (-40, -4) and (30,
  // 3) stays. For 10 the signs swap, giving (40, 4) and (-30, -3). Changing the sign on one side
  // only would break the mirror.
  EXPECT_EQ(f01->flow_limit_a, std::make_pair(-40.f, -4.f));
  EXPECT_EQ(f01->flow_limit_b, std::make_pair(30.f, 3.f));
  EXPECT_EQ(f10->flow_limit_a, std::make_pair(40.f, 4.f));
  EXPECT_EQ(f10->flow_limit_b, std::make_pair(-30.f, -3.f));
  EXPECT_TRUE(f01->use_low_texture_constraint);
  EXPECT_FLOAT_EQ(f10->low_texture_threshold, 55.f);

  // The new stride waits in the facade while the running belt flow keeps 3, the facade's default.
  // The next init hands it to both directions, at the cost of new belt flows without frame
  // history.
  of.setPatchStrideInDIS(6);
  EXPECT_EQ(p.fdsFlow01()->patch_stride, 3);
  of.init(ALGO_FDS, 64, 48);
  EXPECT_EQ(p.fdsFlow01()->patch_stride, 6);
  EXPECT_EQ(p.fdsFlow10()->patch_stride, 6);
}

TEST(OpticalFlowFacade, InitOfBlockFlowBuildsEstimatorsOnlyForUsableFrames) {
  struct Case {
    int width, height;
    bool built;
    const char* message;
  };
  // Two separate refusals are covered. A width or height that isn't positive gives the first
  // message, while 1x1 and 64x1 pass that check and are turned down as too small for an estimator.
  const Case cases[] = {
      {64, 48, true, ""},
      {0, 48, false, "ERROR: input width and height is needed for block flow\n"},
      {64, -1, false, "ERROR: input width and height is needed for block flow\n"},
      {1, 1, false, "ERROR: block flow cannot take a frame of 1x1"},
      {64, 1, false, "ERROR: block flow cannot take a frame of 64x1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    OpticalFlow of(ALGO_BLOCK_FLOW, false);
    Peer p(of);
    testing::internal::CaptureStderr();
    of.init(ALGO_BLOCK_FLOW, c.width, c.height);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.blockFlow01() != nullptr, c.built);
    EXPECT_EQ(p.blockFlow10() != nullptr, c.built);
    if (c.built) {
      EXPECT_TRUE(err.empty()) << err;
      EXPECT_EQ(p.blockFlow01()->width(), c.width);
      EXPECT_EQ(p.blockFlow01()->blockSizeX(), 16);
      EXPECT_EQ(p.blockFlow01()->overlapX(), 8);
      EXPECT_EQ(p.blockFlow01()->pel(), 2);
      EXPECT_FALSE(p.blockFlow01()->chroma());
      EXPECT_EQ(p.blockFlow01()->recalculate(), nullptr);
    } else {
      // Searching backwards from position 0 can match only at index 0, so this is a starts-with
      // test. The last two messages in the table are beginnings, and more text may follow them.
      EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
    }
  }
}

TEST(OpticalFlowFacade, BlockFlowCalcReportsMissingEstimatorsAndComputesNothing) {
  OpticalFlow of(ALGO_BLOCK_FLOW, false);
  testing::internal::CaptureStderr();
  // The refused size leaves both estimators null, which is the state that the calc below has to
  // cope with.
  of.init(ALGO_BLOCK_FLOW, 1, 1);
  (void)testing::internal::GetCapturedStderr();
  cv::Mat I0 = Texture(32, 32), I1 = ShiftRight(I0, 2);
  // The two outputs catch different mistakes: the sentinel shows any write into a field that
  // exists, and the empty one shows any allocation.
  cv::Mat f01 = Sentinel(32, 32), f10;
  testing::internal::CaptureStderr();
  of.calc(I0, I1, f01, f10);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("lumo: block flow has no estimators"), std::string::npos) << err;
  EXPECT_TRUE(Equal(f01, Sentinel(32, 32)));
  EXPECT_TRUE(f10.empty());
}

TEST(OpticalFlowFacade, InitOfDynamicStitcherMakesItsRecordOnce) {
  OpticalFlow of(ALGO_DYNAMIC_STITCHER, false);
  Peer p(of);
  // A width of 0 makes no record and isn't remembered as an attempt, so the next init with a
  // usable size still creates one.
  of.init(ALGO_DYNAMIC_STITCHER, 0, 100);
  EXPECT_EQ(p.dynamicStitcherParams(), nullptr);

  of.init(ALGO_DYNAMIC_STITCHER, 60, 1080);
  auto rec = p.dynamicStitcherParams();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->blockRows, 60);
  EXPECT_EQ(rec->blocksPerRow, 7);
  EXPECT_EQ(rec->beltWidth, 60);
  EXPECT_EQ(rec->beltHeight, 1080);
  EXPECT_EQ(rec->hiResBeltWidth, -1);
  EXPECT_EQ(rec->hiResBeltHeight, -1);
  EXPECT_FLOAT_EQ(rec->pixelAngle, -1.f);
  EXPECT_EQ(rec->minDisRegionSize, -1);
  EXPECT_FLOAT_EQ(rec->angleConsisThre, -1.f);
  EXPECT_FLOAT_EQ(rec->maxDisNorm, -1.f);
  EXPECT_TRUE(rec->rowTanAngleThres.empty());
  EXPECT_TRUE(rec->rowDisNormThres.empty());
  EXPECT_TRUE(rec->excludedRanges.empty());
  EXPECT_FALSE(rec->filterWeakTex);
  EXPECT_TRUE(rec->name.empty());
  EXPECT_FALSE(rec->blockInsideOnly);
  EXPECT_TRUE(rec->beltMasks.empty());
  EXPECT_TRUE(rec->beltMaps.empty());
  EXPECT_EQ(rec->occlusionRegion, cv::Rect());

  // The second usable size is ignored: the record is the same object and still says 60x1080. Code
  // that changes the belt size can't rely on another init to update it.
  of.init(ALGO_DYNAMIC_STITCHER, 30, 500);
  EXPECT_EQ(p.dynamicStitcherParams(), rec);
  EXPECT_EQ(rec->beltWidth, 60);
  EXPECT_EQ(rec->beltHeight, 1080);
}

// For these numbers init is a no-op: the objects made by the constructor stay in place and nothing
// belonging to another algorithm appears.
TEST(OpticalFlowFacade, InitOfOtherAlgorithmsChangesNothing) {
  for (int algo : {0, 1, 2, 3, 7}) {
    SCOPED_TRACE(algo);
    OpticalFlow of(static_cast<Algo>(algo), false);
    Peer p(of);
    auto d = p.disFlow01();
    of.init(static_cast<Algo>(algo), 64, 48);
    EXPECT_EQ(p.disFlow01(), d);
    EXPECT_FALSE(p.fdsFlow01());
    EXPECT_FALSE(p.blockFlow01());
    EXPECT_FALSE(p.dynamicStitcherParams());
  }
}

// ---------------------------------------------------------------------------------------------
// One-output calc

TEST(OpticalFlowFacade, OneOutputCalcLogsUnsupportedAlgorithmsAndLeavesTheFlow) {
  const cv::Mat I0 = Texture(40, 48), I1 = ShiftRight(I0, 2);
  // Numbers 2 and 6 are on the list although their objects exist. Only 0, 1 and 4 have a
  // one-output path, while 2 computes flows through the two-output calc alone.
  for (int algo : {2, 3, 5, 6, 7}) {
    SCOPED_TRACE(algo);
    OpticalFlow of(static_cast<Algo>(algo), true);
    of.init(static_cast<Algo>(algo), 48, 40);
    cv::Mat flow = Sentinel(40, 48);
    testing::internal::CaptureStderr();
    of.calc(I0, I1, flow);
    const std::string err = testing::internal::GetCapturedStderr();
    // The severity letter and the tag are matched as literal text, so rewording the log line or
    // changing its tag breaks this test. Whatever the logger prints before them is left open.
    EXPECT_NE(err.find(" E opticalflow:0116:  lumo: Unsupported Algorithm\n"), std::string::npos)
        << err;
    EXPECT_TRUE(Equal(flow, Sentinel(40, 48)));
  }
}

TEST(OpticalFlowFacade, OneOutputCalcRunsTheForwardFlowWithoutTouchingTheImages) {
  const cv::Mat I0 = Texture(64, 96), I1 = ShiftRight(I0, 3);
  for (int algo : {0, 1, 4}) {
    SCOPED_TRACE(algo);
    OpticalFlow of(static_cast<Algo>(algo), true);
    of.init(static_cast<Algo>(algo), 96, 64);
    // A const cv::Mat still shares writable pixels, so const in the signature wouldn't prove that
    // the images stay as they were. The clones are compared with the originals after the call for
    // that reason.
    const cv::Mat a = I0.clone(), b = I1.clone();
    cv::Mat flow;
    of.calc(a, b, flow);
    EXPECT_TRUE(Equal(a, I0));
    EXPECT_TRUE(Equal(b, I1));
    ASSERT_EQ(flow.type(), CV_32FC2);
    ASSERT_EQ(flow.size(), I0.size());
    // Content shifted right by 3 gives a forward x flow of +3: the vector leads from a pixel in
    // the first image to its place in the second. The tolerance accepts medians from 2 to 4.
    EXPECT_NEAR(InteriorMedian(flow, 0), 3.f, 1.0f);
    EXPECT_NEAR(InteriorMedian(flow, 1), 0.f, 1.0f);
  }
}

// ---------------------------------------------------------------------------------------------
// Two-output calc: image side effects

TEST(OpticalFlowFacade, TwoOutputCalcConvertsAndBlursInPlace) {
  struct Case {
    int algo;
    bool colour0, colour1;
    bool blurred;
  };
  const Case cases[] = {
      {3, true, true, true},     // grey, blurred, no flow
      {5, true, true, true},
      {9, true, true, true},
      {3, false, true, true},    // only I0 is tested: the colour I1 stays colour
      {6, true, true, false},    // the dynamic stitcher: grey, never blurred
  };
  const cv::Mat g0 = Texture(40, 60, 1), g1 = Texture(40, 60, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.algo);
    OpticalFlow of(static_cast<Algo>(c.algo), false);
    // Differs from the default of 1.8, so the expected images match only if the facade reads this
    // public field when calc runs.
    of.blurSigma = 0.8f;
    testing::internal::CaptureStderr();
    of.init(static_cast<Algo>(c.algo), 60, 40);
    cv::Mat I0 = c.colour0 ? Colour(g0) : g0.clone();
    cv::Mat I1 = c.colour1 ? Colour(g1) : g1.clone();
    cv::Mat e0, e1;
    if (c.colour0) {
      cv::cvtColor(I0, e0, cv::COLOR_BGR2GRAY);
      cv::cvtColor(I1, e1, cv::COLOR_BGR2GRAY);
    } else {
      e0 = I0.clone();
      e1 = I1.clone();
    }
    if (c.blurred) {
      e0 = Blurred(e0, 0.8);
      e1 = Blurred(e1, 0.8);
    }
    cv::Mat f01 = Sentinel(40, 60), f10;
    of.calc(I0, I1, f01, f10);
    (void)testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Equal(I0, e0));
    EXPECT_TRUE(Equal(I1, e1));
    EXPECT_TRUE(Equal(f01, Sentinel(40, 60)));
    EXPECT_TRUE(f10.empty());
  }
}

// The facade keeps no note that an image was already prepared. A caller who passes the same images
// again gets them blurred twice, so each frame needs fresh ones.
TEST(OpticalFlowFacade, EachTwoOutputCallBlursTheImagesAgain) {
  OpticalFlow of(static_cast<Algo>(3), false);
  const cv::Mat g = Texture(30, 30);
  cv::Mat I0 = g.clone(), I1 = g.clone(), f01, f10;
  of.calc(I0, I1, f01, f10);
  of.calc(I0, I1, f01, f10);
  EXPECT_TRUE(Equal(I0, Blurred(Blurred(g, 1.8), 1.8)));
  EXPECT_TRUE(Equal(I1, I0));
}

// ---------------------------------------------------------------------------------------------
// Every algorithm on the same pair

TEST(OpticalFlowFacade, EveryAlgorithmNumberRunsOnTheSamePair) {
  const int rows = 96, cols = 128, shift = 3;
  const cv::Mat g0 = Texture(rows, cols, 11);
  const cv::Mat g1 = ShiftRight(g0, shift);
  for (int algo = 0; algo <= 7; ++algo) {
    SCOPED_TRACE(algo);
    // The other four numbers must leave both fields empty on every frame. For 6 this is because
    // the record made by init holds no masks.
    const bool computes = algo == 0 || algo == 1 || algo == 2 || algo == 4;
    auto of = OpticalFlow::create(static_cast<Algo>(algo), false);
    of->blurSigma = 0.8f;
    testing::internal::CaptureStderr();
    of->init(static_cast<Algo>(algo), cols, rows);
    cv::Mat f01, f10;  // kept from frame to frame, as callers do
    // The three frames take three paths: plain calc, the first calcWithMotion, which stores the
    // backgrounds, and a second one, which uses them. The scene stands still, so the expected
    // shift is the same on each.
    for (int frame = 0; frame < 3; ++frame) {
      // Made anew for each frame because the call turns them grey in place, and blurs them for
      // most numbers.
      cv::Mat I0 = Colour(g0), I1 = Colour(g1);
      if (frame == 0) {
        of->calc(I0, I1, f01, f10);
      } else {
        of->calcWithMotion(I0, I1, f01, f10);
      }
      EXPECT_EQ(I0.type(), CV_8UC1);
      if (!computes) {
        EXPECT_TRUE(f01.empty());
        EXPECT_TRUE(f10.empty());
        continue;
      }
      ASSERT_EQ(f01.type(), CV_32FC2);
      ASSERT_EQ(f10.type(), CV_32FC2);
      ASSERT_EQ(f01.size(), g0.size());
      ASSERT_EQ(f10.size(), g0.size());
      // With its default arguments checkRange rejects NaN and infinite values. A median could hide
      // a few of those.
      EXPECT_TRUE(cv::checkRange(f01));
      EXPECT_TRUE(cv::checkRange(f10));
      // The backward flow has the opposite sign, so a shift of 3 gives a median near +3 in f01 and
      // near -3 in f10.
      EXPECT_NEAR(InteriorMedian(f01, 0), shift, 1.0f) << "frame " << frame;
      EXPECT_NEAR(InteriorMedian(f10, 0), -shift, 1.0f) << "frame " << frame;
      EXPECT_NEAR(InteriorMedian(f01, 1), 0.f, 1.0f);
      EXPECT_NEAR(InteriorMedian(f10, 1), 0.f, 1.0f);
    }
    (void)testing::internal::GetCapturedStderr();
  }
}

TEST(OpticalFlowFacade, ForwardOnlyFacadeSkipsTheMissingDirection) {
  const cv::Mat g0 = Texture(64, 80, 3), g1 = ShiftRight(g0, 2);
  for (int algo : {0, 1, 2, 4}) {
    SCOPED_TRACE(algo);
    OpticalFlow of(static_cast<Algo>(algo), true);  // no init: Algo 4 keeps one belt flow
    cv::Mat f01, f10;
    for (int frame = 0; frame < 2; ++frame) {
      cv::Mat I0 = g0.clone(), I1 = g1.clone();
      if (frame == 0) {
        of.calc(I0, I1, f01, f10);
      } else {
        of.calcWithMotion(I0, I1, f01, f10);
      }
      EXPECT_EQ(f01.type(), CV_32FC2);
      EXPECT_EQ(f01.size(), g0.size());
      // A missing direction is skipped without an error and its output isn't even allocated, so
      // callers have to test the field before reading it.
      EXPECT_TRUE(f10.empty());
    }
  }
}

TEST(OpticalFlowFacade, SingleFrameModeResetsTheBeltFlows) {
  OpticalFlow of(ALGO_FDS, false);
  Peer p(of);
  of.init(ALGO_FDS, 64, 48);
  const cv::Mat g0 = Texture(48, 64), g1 = ShiftRight(g0, 2);
  cv::Mat I0 = g0.clone(), I1 = g1.clone(), f01, f10;
  of.calc(I0, I1, f01, f10);
  // One calc advances the count by three passes. That makes the check further down meaningful:
  // without a reset the second call would end at 6 and not at 3.
  EXPECT_EQ(p.fdsFlow01()->frame_count, 3);
  EXPECT_TRUE(p.fdsFlow01()->use_temporal_filter);

  of.singleFrameMode = true;
  for (cv::Mat* f : {&f01, &f10}) f->release();  // empty fields: nothing to zero
  I0 = g0.clone();
  I1 = g1.clone();
  of.calc(I0, I1, f01, f10);
  EXPECT_TRUE(of.singleFrameMode);  // the facade never clears it
  // Both directions are reset to settings that lean on no earlier frame. Compared with what init
  // set, the descent period drops from 10 to 1 and the refinement steps rise from 0 to 5.
  for (const auto& f : {p.fdsFlow01(), p.fdsFlow10()}) {
    EXPECT_EQ(f->frame_count, 3);  // reset to 0, then three passes
    EXPECT_FALSE(f->use_temporal_filter);
    EXPECT_EQ(f->temporal_window, 0);
    EXPECT_TRUE(f->temporal_filter_on_patches);
    EXPECT_FALSE(f->use_previous_flow);
    EXPECT_FALSE(f->use_hint_flow);
    EXPECT_EQ(f->grad_descent_period, 1);
    EXPECT_EQ(f->variational_refinement_iter, 5);
  }
  EXPECT_EQ(f01.size(), g0.size());
  EXPECT_EQ(f10.size(), g0.size());
}

// The image sizes differ, 32x32 against 40x40. The facade neither checks this itself nor swallows
// the exception from below, so callers have to be ready for cv::Exception.
TEST(OpticalFlowFacade, FlowObjectErrorsReachTheCaller) {
  OpticalFlow of(ALGO_DIS, false);
  cv::Mat I0 = Texture(32, 32), I1 = Texture(40, 40), f01, f10;
  EXPECT_THROW(of.calc(I0, I1, f01, f10), cv::Exception);
}

// ---------------------------------------------------------------------------------------------
// Motion mask

namespace {

// Starts with images equal to their backgrounds, a flat 100, so a pixel differs only where a test
// changes it. The clones matter: plain assignment would share pixels, and an edit to an image
// would change its background too.
struct MotionFixture {
  OpticalFlow of{ALGO_DIS, true};
  cv::Mat bg0, bg1, I0, I1, mask;
  MotionFixture(int rows, int cols) {
    bg0 = cv::Mat(rows, cols, CV_8UC1, cv::Scalar(100));
    bg1 = bg0.clone();
    I0 = bg0.clone();
    I1 = bg1.clone();
  }
  void run() { of.calcMotion(I0, I1, bg0, bg1, mask); }
};

}  // namespace

// The mask has three values: 255 where the pixel's window holds enough changed pixels, 1 where the
// pixel itself changed but its window is sparse, and 0 elsewhere. Both limits are inclusive: a
// difference of 10 counts and 9 doesn't, and 48 changed pixels suffice where 47 don't.
TEST(OpticalFlowMotion, ThresholdAndDensityTable) {
  struct Case {
    const char* name;
    int changed;       // changed pixels, starting at row 11, column 15, in rows of 12
    int diff;          // how much they differ
    bool inSecond;     // the change is in the second image
    uint8_t atCentre;  // expected value at (20, 20), whose window is rows 11..30, cols 15..26
    uint8_t atFirst;   // expected value at (11, 15), a changed pixel with a sparse window
  };
  // The window of (20, 20) holds 20 x 12 = 240 pixels: 240 x 0.2 truncates to 48.
  const Case cases[] = {
      {"48 changed make the window dense", 48, 10, false, 255, 1},
      {"47 changed stay sparse", 47, 10, false, 0, 1},
      {"a difference of 9 is no change", 48, 9, false, 0, 0},
      {"the second image counts as well", 48, 30, true, 255, 1},
      {"darker counts as much as brighter", 48, -10, false, 255, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MotionFixture m(60, 60);
    cv::Mat& img = c.inSecond ? m.I1 : m.I0;
    // Fills rows of 12 from (11, 15). The 48th pixel, k = 47, lands on (14, 26), still inside the
    // centre's window, and leaving it out is what makes the 47 case sparse. The window around (11,
    // 15) covers only columns up to 21, so it sees 4 x 7 = 28 changes and that pixel stays at 1.
    for (int k = 0; k < c.changed; ++k) img.at<uint8_t>(11 + k / 12, 15 + k % 12) = 100 + c.diff;
    m.run();
    ASSERT_EQ(m.mask.type(), CV_8UC1);
    ASSERT_EQ(m.mask.size(), m.I0.size());
    EXPECT_EQ(m.mask.at<uint8_t>(20, 20), c.atCentre);
    EXPECT_EQ(m.mask.at<uint8_t>(11, 15), c.atFirst);
    EXPECT_EQ(m.mask.at<uint8_t>(55, 55), 0);
  }
}

TEST(OpticalFlowMotion, RowZeroAndColumnZeroLieInNoWindow) {
  // The changed lines differ from the background by 100, far above the threshold, so only their
  // position keeps the windows from counting them.
  MotionFixture m(40, 40);
  m.I0.row(0).setTo(200);
  m.I0.col(0).setTo(200);
  m.run();
  // Each changed pixel keeps its own 1, but none of them makes any window dense.
  EXPECT_EQ(cv::countNonZero(m.mask == 255), 0);
  EXPECT_EQ(m.mask.at<uint8_t>(0, 10), 1);
  EXPECT_EQ(m.mask.at<uint8_t>(10, 0), 1);
  EXPECT_EQ(m.mask.at<uint8_t>(1, 1), 0);
}

// Nothing differs from the background here, yet the whole mask is 255. With row 0 and column 0
// outside every window, the windows of such an image hold no pixels, so the number needed is 0 and
// a count of 0 reaches it.
TEST(OpticalFlowMotion, SingleRowOrColumnImagesAreAllMotion) {
  for (cv::Size size : {cv::Size(30, 1), cv::Size(1, 30), cv::Size(1, 1)}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    MotionFixture m(size.height, size.width);
    m.run();
    EXPECT_EQ(cv::countNonZero(m.mask == 255), size.area());
  }
}

TEST(OpticalFlowMotion, ClearingOutsideRegions) {
  // Everything changed: the whole mask is 255 before clearing.
  MotionFixture m(40, 40);
  m.I0.setTo(200);
  m.of.clearMotionOutsideRegions = true;
  m.run();  // no outside mask yet: the whole mask is cleared
  EXPECT_EQ(cv::countNonZero(m.mask), 0);

  Peer p(m.of);
  // Nonzero marks what lies outside the regions and gets cleared. The 8x8 hole is the one region,
  // so exactly 64 mask pixels survive the second run.
  p.outsideRegionsMask() = cv::Mat(40, 40, CV_8UC1, cv::Scalar(255));
  p.outsideRegionsMask()(cv::Rect(10, 10, 8, 8)).setTo(0);
  m.run();
  EXPECT_EQ(cv::countNonZero(m.mask), 64);
  EXPECT_EQ(m.mask.at<uint8_t>(12, 12), 255);
}

TEST(OpticalFlowMotion, MaskOfAnotherSizeIsMadeAnew) {
  MotionFixture m(40, 50);
  // Every pixel of the second image now differs by 100. The full count of 2000 shows that the old
  // 5x5 mask and its value of 7 left no trace.
  m.I1.setTo(0);
  m.mask = cv::Mat(5, 5, CV_8UC1, cv::Scalar(7));
  m.run();
  ASSERT_EQ(m.mask.size(), cv::Size(50, 40));
  EXPECT_EQ(cv::countNonZero(m.mask == 255), 40 * 50);
}

// ---------------------------------------------------------------------------------------------
// calcWithMotion

TEST(OpticalFlowWithMotion, FirstCallIsThePlainCallAndKeepsTheBackgrounds) {
  const cv::Mat g0 = Texture(64, 80, 5), g1 = ShiftRight(g0, 2);
  OpticalFlow a(ALGO_DIS, false), b(ALGO_DIS, false);
  Peer pa(a);
  cv::Mat A0 = Colour(g0), A1 = Colour(g1), B0 = A0.clone(), B1 = A1.clone();
  cv::Mat fa01, fa10, fb01, fb10;
  a.calcWithMotion(A0, A1, fa01, fa10);
  b.calc(B0, B1, fb01, fb10);
  EXPECT_TRUE(Equal(A0, B0));
  EXPECT_TRUE(Equal(fa01, fb01));
  EXPECT_TRUE(Equal(fa10, fb10));
  // A0 was turned grey and blurred in place by the call, so this pins what is stored: the prepared
  // image and not the colour input.
  EXPECT_TRUE(Equal(pa.background0(), A0));
  EXPECT_TRUE(Equal(pa.background1(), A1));
  // Sharing pixels with the caller's image would let the caller's next frame overwrite the
  // background.
  EXPECT_NE(pa.background0().data, A0.data);  // a copy, not a view
  EXPECT_TRUE(pa.motionMask().empty());
}

TEST(OpticalFlowWithMotion, LaterCallsBlendTheBackgroundsAndBuildTheMask) {
  const cv::Mat g0 = Texture(64, 80, 5), g1 = ShiftRight(g0, 2);
  for (int algo : {0, 1, 4}) {
    SCOPED_TRACE(algo);
    OpticalFlow of(static_cast<Algo>(algo), false);
    Peer p(of);
    of.init(static_cast<Algo>(algo), 80, 64);
    cv::Mat I0 = g0.clone(), I1 = g1.clone(), f01, f10;
    of.calcWithMotion(I0, I1, f01, f10);
    // Cloned because the peer returns the live members, which the next call changes by blending.
    const cv::Mat bg0 = p.background0().clone(), bg1 = p.background1().clone();

    // The second pair: a bright square moves into view in the first image.
    cv::Mat n0 = g0.clone(), n1 = g1.clone();
    n0(cv::Rect(30, 20, 20, 20)).setTo(255);
    // The expected images are computed before the call, since it blurs n0 and n1 in place.
    cv::Mat e0 = Blurred(n0, 1.8), e1 = Blurred(n1, 1.8);
    cv::Mat expect0, expect1;
    // The new frame weighs 0.3 and the old background 0.7, so a background of 100 under a pixel of
    // 200 becomes 130. The comparison is exact, so the weights are written in float arithmetic to
    // round as the facade's do.
    cv::addWeighted(bg0, 1 - 0.3f, e0, 0.3f, 0, expect0);
    cv::addWeighted(bg1, 1 - 0.3f, e1, 0.3f, 0, expect1);
    of.calcWithMotion(n0, n1, f01, f10);
    EXPECT_TRUE(Equal(n0, e0));
    EXPECT_TRUE(Equal(p.background0(), expect0));
    EXPECT_TRUE(Equal(p.background1(), expect1));
    ASSERT_EQ(p.motionMask().size(), g0.size());
    // The arguments are row and column, whereas cv::Rect takes x first. The square covers rows 20
    // to 39 and columns 30 to 49, so (30, 40) lies at its middle and (5, 5) far from it.
    EXPECT_EQ(p.motionMask().at<uint8_t>(30, 40), 255);
    EXPECT_EQ(p.motionMask().at<uint8_t>(5, 5), 0);
    EXPECT_EQ(f01.size(), g0.size());
    EXPECT_EQ(f10.size(), g0.size());
  }
}

TEST(OpticalFlowWithMotion, ASizeChangeStartsTheBackgroundsAfresh) {
  for (int algo : {0, 4}) {
    SCOPED_TRACE(algo);
    OpticalFlow of(static_cast<Algo>(algo), false);
    Peer p(of);
    of.init(static_cast<Algo>(algo), 80, 64);
    cv::Mat f01, f10;  // kept across frames, as callers do
    // Each size comes twice, so that both the call that stores backgrounds and the one that uses
    // them run at each size. The third call meets 80x64 backgrounds and flow fields with a 96x72
    // frame: blending those would throw, so everything must restart. Init isn't repeated for the
    // new size.
    for (cv::Size size : {cv::Size(80, 64), cv::Size(80, 64), cv::Size(96, 72), cv::Size(96, 72)}) {
      const cv::Mat g0 = Texture(size.height, size.width, 9);
      cv::Mat I0 = g0.clone(), I1 = ShiftRight(g0, 2);
      ASSERT_NO_THROW(of.calcWithMotion(I0, I1, f01, f10));
      EXPECT_EQ(p.background0().size(), size);
      EXPECT_EQ(p.background1().size(), size);
      EXPECT_EQ(f01.size(), size);
    }
  }
}

TEST(OpticalFlowWithMotion, DynamicStitcherKeepsNoBackground) {
  OpticalFlow of(ALGO_DYNAMIC_STITCHER, false);
  Peer p(of);
  of.init(ALGO_DYNAMIC_STITCHER, 60, 200);
  const cv::Mat g0 = Texture(200, 60, 1), g1 = ShiftRight(g0, 2);
  cv::Mat I0 = Colour(g0), I1 = Colour(g1), f01, f10;
  cv::Mat e0, e1;
  cv::cvtColor(I0, e0, cv::COLOR_BGR2GRAY);
  cv::cvtColor(I1, e1, cv::COLOR_BGR2GRAY);
  // Two calls are needed, as a stored background would first be used on the second. The images are
  // reused on purpose: grey input passes through unchanged, and any blur would show in the
  // comparison below.
  for (int k = 0; k < 2; ++k) ASSERT_NO_THROW(of.calcWithMotion(I0, I1, f01, f10));
  EXPECT_TRUE(Equal(I0, e0));  // grey, not blurred
  EXPECT_TRUE(Equal(I1, e1));
  EXPECT_TRUE(p.background0().empty());
  EXPECT_TRUE(p.motionMask().empty());
  // The facade's record holds no masks: the stitcher stays unconfigured and writes nothing.
  EXPECT_TRUE(f01.empty());
  EXPECT_TRUE(f10.empty());
}

// ---------------------------------------------------------------------------------------------
// Valid regions and row blocks

TEST(OpticalFlowRegions, DynamicRegionsNarrowTheStaticMask) {
  OpticalFlow of(ALGO_FDS, false);
  Peer p(of);
  of.init(ALGO_FDS, 40, 30);
  cv::Mat stat = cv::Mat::zeros(30, 40, CV_8UC1);
  stat(cv::Rect(0, 0, 20, 30)).setTo(255);  // left half valid
  std::vector<cv::Mat> masks = {stat, stat.clone()};
  of.setValidRegionMasks(masks);
  EXPECT_EQ(p.validMasks()[0].data, stat.data);  // shared with the caller
  // With fixed masks the belt flow may keep its mask pyramid. Dynamic regions turn this off for
  // both directions, because the mask can then change between calls.
  EXPECT_TRUE(p.fdsFlow01()->keep_mask_pyramid);

  // The first rectangle covers columns 10 to 29 and the static mask ends at column 19, so 10 x 10
  // of its pixels remain. The second lies fully inside and keeps 25.
  std::vector<cv::Rect> rects = {cv::Rect(10, 5, 20, 10), cv::Rect(0, 25, 5, 5)};
  of.setDynamicValidRegions(rects);
  EXPECT_TRUE(p.dynamicRegionsSet());
  for (const auto& f : {p.fdsFlow01(), p.fdsFlow10()}) {
    EXPECT_FALSE(f->keep_mask_pyramid);
    EXPECT_TRUE(f->record_block_disparity);
  }
  cv::Mat expect = cv::Mat::zeros(30, 40, CV_8UC1);
  expect(cv::Rect(10, 5, 10, 10)).setTo(255);  // the part of the first inside the static mask
  expect(cv::Rect(0, 25, 5, 5)).setTo(255);
  EXPECT_TRUE(Equal(p.dynamicValidMask(), expect));
  ASSERT_EQ(p.validMasks().size(), 2u);
  // Both directions share one dynamic mask, so an in-place edit of either entry changes the other.
  EXPECT_EQ(p.validMasks()[0].data, p.dynamicValidMask().data);
  EXPECT_EQ(p.validMasks()[1].data, p.dynamicValidMask().data);
  EXPECT_TRUE(p.outsideRegionsMask().empty());  // not asked for yet

  // The static mask is a private copy: the caller's later edits do not reach it.
  stat.setTo(255);
  // The outside mask is built only while this flag is set, and only by setDynamicValidRegions.
  // Turning the flag on alone leaves the mask as it was until the regions are set again.
  of.clearMotionOutsideRegions = true;
  of.setDynamicValidRegions(rects);
  EXPECT_TRUE(Equal(p.dynamicValidMask(), expect));
  cv::Mat outside(30, 40, CV_8UC1, cv::Scalar(255));
  outside(rects[0]).setTo(0);  // the whole rectangle, the static mask ignored
  outside(rects[1]).setTo(0);
  EXPECT_TRUE(Equal(p.outsideRegionsMask(), outside));

  // An empty list leaves nothing valid.
  std::vector<cv::Rect> none;
  of.setDynamicValidRegions(none);
  EXPECT_EQ(cv::countNonZero(p.dynamicValidMask()), 0);
  EXPECT_EQ(cv::countNonZero(p.outsideRegionsMask()), 30 * 40);

  // New masks after dynamic regions started refresh the static copy.
  std::vector<cv::Mat> all = {cv::Mat(30, 40, CV_8UC1, cv::Scalar(255)), cv::Mat()};
  // The static mask comes from the first entry, and an empty second entry is accepted. With
  // everything valid the first rectangle now keeps all 20 x 10 = 200 pixels.
  of.setValidRegionMasks(all);
  EXPECT_NE(p.staticValidMask().data, all[0].data);
  of.setDynamicValidRegions(rects);
  EXPECT_EQ(cv::countNonZero(p.dynamicValidMask()), 200 + 25);
}

TEST(OpticalFlowRegions, RectanglesOutsideTheImageAreClippedAndMissingMasksRefused) {
  OpticalFlow of(ALGO_FDS, false);
  Peer p(of);
  std::vector<cv::Rect> rects = {cv::Rect(-5, -5, 10, 10), cv::Rect(35, 25, 50, 50)};
  testing::internal::CaptureStderr();
  // Regions can only narrow an existing mask, so setValidRegionMasks has to come first. The
  // refused call doesn't switch the facade to dynamic mode.
  of.setDynamicValidRegions(rects);  // no valid mask stored: nothing happens
  EXPECT_NE(testing::internal::GetCapturedStderr().find("need a valid mask"), std::string::npos);
  EXPECT_FALSE(p.dynamicRegionsSet());

  std::vector<cv::Mat> masks = {cv::Mat(30, 40, CV_8UC1, cv::Scalar(255))};
  of.setValidRegionMasks(masks);
  of.setDynamicValidRegions(rects);
  // Clipping to the 40x30 image leaves columns and rows 0 to 4 of the first rectangle, and columns
  // 35 to 39 with rows 25 to 29 of the second, 25 pixels each.
  EXPECT_EQ(cv::countNonZero(p.dynamicValidMask()), 25 + 25);
}

TEST(OpticalFlowRegions, VerticalBlockRangesTable) {
  struct Case {
    int height, stride;
    size_t count;
    cv::Vec2i first, last;
  };
  // Scale 1 and patch 8 from init: c = 2, n = (height / 2 - 8) / stride.
  const Case cases[] = {
      {400, 3, 65, {0, 16}, {384, 400}},
      {400, 8, 25, {0, 16}, {384, 400}},
      {401, 3, 65, {0, 16}, {384, 400}},
      {12, 3, 1, {0, 16}, {0, 16}},  // one band that ends beyond the image
      {16, 3, 1, {0, 16}, {0, 16}},
      {10, 3, 0, {}, {}},            // height / 2 below patch - stride + 1
      {0, 3, 0, {}, {}},
      {400, 0, 0, {}, {}},           // no stride: no bands
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.height) + " stride " + std::to_string(c.stride));
    OpticalFlow of(ALGO_FDS, false);
    of.setPatchStrideInDIS(c.stride);
    of.init(ALGO_FDS, 40, c.height);
    // Starts with a stale entry to show that the list is replaced, not appended to, even when the
    // result has no bands.
    std::vector<cv::Vec2i> ranges = {cv::Vec2i(-1, -1)};
    of.getVerticalBlockRanges(ranges, c.height);
    ASSERT_EQ(ranges.size(), c.count);
    if (c.count == 0) continue;
    EXPECT_EQ(ranges.front(), c.first);
    EXPECT_EQ(ranges.back(), c.last);
    if (c.count > 1) {
      // Successive bands start 2 x stride rows apart, so they overlap for strides below 8 and just
      // touch at 8.
      EXPECT_EQ(ranges[1], cv::Vec2i(2 * c.stride, 16 + 2 * c.stride));
    }
  }
}

// For other algorithms the output keeps what the caller put in, and isn't cleared as it is for the
// belt flow. Callers can't take a non-empty list as proof of a result.
TEST(OpticalFlowRegions, GettersActOnlyForTheBeltFlow) {
  for (int algo : {0, 1, 2, 5, 6}) {
    SCOPED_TRACE(algo);
    OpticalFlow of(static_cast<Algo>(algo), false);
    std::vector<cv::Vec2i> ranges = {cv::Vec2i(1, 2)};
    std::vector<cv::Vec2f> disparity = {cv::Vec2f(3, 4)};
    of.getVerticalBlockRanges(ranges, 400);
    of.getVerticalBlockDisparity(disparity);
    EXPECT_EQ(ranges, std::vector<cv::Vec2i>{cv::Vec2i(1, 2)});
    EXPECT_EQ(disparity, std::vector<cv::Vec2f>{cv::Vec2f(3, 4)});
  }
}

TEST(OpticalFlowRegions, BlockDisparityIsScaledToFullResolution) {
  OpticalFlow of(ALGO_FDS, false);
  Peer p(of);
  of.init(ALGO_FDS, 40, 40);
  std::vector<cv::Vec2f> disparity = {cv::Vec2f(9, 9)};
  of.getVerticalBlockDisparity(disparity);
  EXPECT_TRUE(disparity.empty());  // nothing recorded yet
  // Only the 01 belt flow is given values, so the getter must read that direction. Its finest
  // scale is 1, half resolution, so each value is doubled: 2.25 becomes 4.5. The y part is 0.
  p.fdsFlow01()->block_disparity = {1.5f, 0.f, 2.25f};
  of.getVerticalBlockDisparity(disparity);
  EXPECT_EQ(disparity, (std::vector<cv::Vec2f>{{3.f, 0.f}, {0.f, 0.f}, {4.5f, 0.f}}));
}

TEST(OpticalFlowRegions, BlockDisparityIsMeasuredOnceTheBeltFlowHasHistory) {
  const int rows = 96, cols = 64, shift = 4;
  OpticalFlow of(ALGO_FDS, false);
  of.blurSigma = 0.8f;
  of.init(ALGO_FDS, cols, rows);
  std::vector<cv::Mat> masks = {cv::Mat(rows, cols, CV_8UC1, cv::Scalar(255))};
  of.setValidRegionMasks(masks);
  // One rectangle over the whole frame masks nothing out. It is set for its side effect, as
  // dynamic regions switch on the recording of block disparity.
  std::vector<cv::Rect> rects = {cv::Rect(0, 0, cols, rows)};
  of.setDynamicValidRegions(rects);
  const cv::Mat g0 = Texture(rows, cols, 21), g1 = ShiftRight(g0, shift);
  cv::Mat f01, f10;
  for (int frame = 0; frame < 3; ++frame) {
    cv::Mat I0 = g0.clone(), I1 = g1.clone();
    of.calcWithMotion(I0, I1, f01, f10);
  }
  std::vector<cv::Vec2f> disparity;
  of.getVerticalBlockDisparity(disparity);
  std::vector<cv::Vec2i> ranges;
  of.getVerticalBlockRanges(ranges, rows);
  // The two getters belong together: entry i of the disparities is for band i of the ranges. With
  // 96 rows and the default stride of 3, n = 40 / 3 = 13, so both lists have 14 entries.
  ASSERT_EQ(disparity.size(), ranges.size());
  std::vector<float> xs;
  for (const cv::Vec2f& d : disparity) {
    xs.push_back(d[0]);
    EXPECT_EQ(d[1], 0.f);
  }
  std::nth_element(xs.begin(), xs.begin() + xs.size() / 2, xs.end());
  EXPECT_NEAR(xs[xs.size() / 2], shift, 1.0f);
}

TEST(OpticalFlowRegions, MergeOfSmallDisparityRows) {
  struct Case {
    std::vector<bool> a, b, wantA, wantB;
    bool weighted;
  };
  // Merging gives both directions the union: row 0 from one and row 2 from the other end up set in
  // both. Lists of different length stay as they are, and so do all lists when weighting is off.
  const Case cases[] = {
      {{true, false, false}, {false, false, true}, {true, false, true}, {true, false, true}, true},
      {{true, false}, {false, false, true}, {true, false}, {false, false, true}, true},
      {{true, false}, {false, true}, {true, false}, {false, true}, false},
      {{}, {}, {}, {}, true},
  };
  for (const Case& c : cases) {
    OpticalFlow of(ALGO_FDS, false);
    Peer p(of);
    of.init(ALGO_FDS, 40, 40);
    // Set on the 01 belt flow only, while the other keeps the value from init, so turning it off
    // on this one is enough to prevent the merge.
    p.fdsFlow01()->use_weighted_ssd = c.weighted;
    p.fdsFlow01()->small_disparity_rows = c.a;
    p.fdsFlow10()->small_disparity_rows = c.b;
    of.mergeSmallDisparityRowsForFDS();
    EXPECT_EQ(p.fdsFlow01()->small_disparity_rows, c.wantA);
    EXPECT_EQ(p.fdsFlow10()->small_disparity_rows, c.wantB);
  }
  // Without init a forward-only facade has no second belt flow, so the merge has to check for null
  // before it reads the rows. The test passes if the call returns.
  OpticalFlow single(ALGO_FDS, true);  // one belt flow before init: nothing to merge
  single.mergeSmallDisparityRowsForFDS();
}

}  // namespace of
}  // namespace lumo
