// The per-frame seam step of the CPU seamless blender with a flow double: which map pixels a
// frame rewrites, that frames never accumulate, the frame checks and the seam workers' errors;
// and the same step with one dynamic stitcher per seam.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <atomic>
#include <string>
#include <vector>

#include "multilens_stitcher/SeamlessBlender/SeamlessBlenderBGR.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderBGR.h"
#include "seamless_blender_fixture.h"
#include "template_blender_rig.h"

namespace {

// Log records of every level, from both streams.
void startLog() {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
}
std::string takeLog() {
  const std::string out = testing::internal::GetCapturedStdout();
  return out + testing::internal::GetCapturedStderr();
}

using vlm::stitcher_ostra::SeamlessBlenderBGR;

// Every seam gets the flow the test sets (right to left: its opposite); seam `throwAt` throws.
class FlowDouble : public SeamlessBlenderBGR {
 public:
  cv::Vec2f flow{0, 0};
  int throwAt = -1;
  std::atomic<int> calls{0};

 protected:
  void calcSeamFlow(int seam, cv::Mat& left, cv::Mat& right, cv::Mat& l2r, cv::Mat& r2l,
                    int) override {
    ++calls;
    ASSERT_EQ(left.size(), l2r.size());
    ASSERT_EQ(right.type(), CV_8UC3);
    if (seam == throwAt) throw cv::Exception(-215, "flow failed", "calcSeamFlow", "double", 1);
    l2r.setTo(cv::Scalar(flow[0], flow[1]));
    r2l.setTo(cv::Scalar(-flow[0], -flow[1]));
  }
};

class SeamFrames : public sb_test::RingFrames {
 protected:
  // What these cases check are maps, logs, calls and one blend against the template blender
  // on the same frames, none of it the frames' finish: a splat grid of 1600 (still about two
  // entries a frame pixel each way, no pixel of the image circle left empty) costs under half
  // the default's.
  static void SetUpTestSuite() {
    offset_ = new std::string(tb_test::ringOffset(tb_test::RingLayout()));
    frames_ = new std::vector<cv::Mat>(tb_test::renderRing(tb_test::RingLayout(), 1600));
  }
  std::vector<cv::_InputArray> in() const { return {cv::_InputArray(*frames_)}; }
};

cv::Mat blankPano() { return cv::Mat(400, 800, CV_8UC3, cv::Scalar::all(0)); }

// Pixels of the map where some flow weight lies strictly between 0 and 1.
cv::Mat zoneMask(const FlowDouble& b) {
  cv::Mat inLeft = (b.mLeftSphereAlpha > 0) & (b.mLeftSphereAlpha < 1);
  cv::Mat inRight = (b.mRightSphereAlpha > 0) & (b.mRightSphereAlpha < 1);
  return inLeft | inRight;
}

double maxDiff(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask) {
  cv::Mat d;
  cv::absdiff(a.reshape(1), b.reshape(1), d);
  cv::Mat m2;
  cv::Mat planes[] = {mask, mask};
  cv::merge(planes, 2, m2);
  double hi = 0;
  cv::minMaxLoc(d, nullptr, &hi, nullptr, nullptr, m2.reshape(1));
  return hi;
}

TEST_F(SeamFrames, ZeroFlowKeepsTheTemplateMapAndOutput) {
  FlowDouble b;
  ASSERT_EQ(b.init(*offset_).code, 0);
  const cv::Mat plain = b.mFisheye2SphereMap.clone();
  cv::Mat out = blankPano();
  ASSERT_EQ(b.blendImage(in(), {cv::_InputOutputArray(out)}), 0);
  EXPECT_EQ(b.calls.load(), 6);
  const cv::Mat zone = zoneMask(b);
  ASSERT_GT(cv::countNonZero(zone), 10000);
  EXPECT_LT(maxDiff(b.mFisheye2SphereMap, plain, zone), 1e-4);
  EXPECT_EQ(maxDiff(b.mFisheye2SphereMap, plain, ~zone), 0.0);

  vlm::stitcher_ostra::TemplateBlenderBGR t;
  t.setBlendAngle(b.mBlendAngle);
  t.setAvailableIndexVect(b.mAvailableIndexVect);
  t.init(*offset_);
  cv::Mat ref = blankPano();
  t.blendImage(in(), {cv::_InputOutputArray(ref)});
  ASSERT_EQ(out.size(), ref.size());
  EXPECT_GE(cv::PSNR(out, ref), 45.0);
}

TEST_F(SeamFrames, ConstantFlowBendsOnlyZonesAndNeverAccumulates) {
  FlowDouble b;
  b.flow = cv::Vec2f(3, 1);
  ASSERT_EQ(b.init(*offset_).code, 0);
  const cv::Mat plain = b.mFisheye2SphereMap.clone();
  cv::Mat out = blankPano();
  b.blendFrame(in(), {cv::_InputOutputArray(out)});
  const cv::Mat once = b.mFisheye2SphereMap.clone();
  const cv::Mat zone = zoneMask(b);
  EXPECT_GT(maxDiff(once, plain, zone), 1e-4);
  EXPECT_EQ(maxDiff(once, plain, ~zone), 0.0);
  for (int i = 0; i < 9; ++i) b.blendFrame(in(), {cv::_InputOutputArray(out)});
  EXPECT_EQ(cv::norm(b.mFisheye2SphereMap, once, cv::NORM_INF), 0.0);
  // setFrame hands out the bent map itself.
  cv::Mat handed;
  b.setFrame(in(), handed);
  EXPECT_EQ(handed.data, b.mFisheye2SphereMap.data);
}

TEST_F(SeamFrames, ExternalMapIsSharedAndShowsLaterBends) {
  FlowDouble b;
  b.flow = cv::Vec2f(3, 1);
  ASSERT_EQ(b.init(*offset_).code, 0);
  const cv::Mat plain = b.mFisheye2SphereMap.clone();
  // A whole map handed over: the blender, its template and the reader share its buffer.
  cv::Mat external = plain.clone();
  b.setFisheye2SphereMap(external, false);
  cv::Mat seen;
  b.getFisheye2SphereMap(seen);
  EXPECT_EQ(seen.data, external.data);
  EXPECT_EQ(b.mTemplateBlender->fisheye2SphereMap.data, external.data);
  cv::Mat out = blankPano();
  b.blendFrame(in(), {cv::_InputOutputArray(out)});
  const cv::Mat zone = zoneMask(b);
  EXPECT_GT(maxDiff(seen, plain, zone), 1e-4);  // the reader sees the frame's bends
  EXPECT_EQ(maxDiff(seen, plain, ~zone), 0.0);
  const cv::Mat bentOnce = seen.clone();

  // Per-lens bands: copied into the shared map, whose line maps follow them.
  cv::Mat bands = plain.clone();
  bands.rowRange(0, 400) += cv::Scalar(0.01f, 0.0f);
  const cv::Mat lineBefore = b.mLeftFisheye2LineMap.clone();
  b.setFisheye2SphereMap(bands, true);
  cv::Mat again;
  b.getFisheye2SphereMap(again);
  EXPECT_EQ(again.data, external.data);
  EXPECT_EQ(cv::norm(again, bands, cv::NORM_INF), 0.0);  // the bends are gone with the copy
  EXPECT_NEAR(cv::norm(b.mLeftFisheye2LineMap, lineBefore, cv::NORM_INF), 0.01, 1e-4);
  b.blendFrame(in(), {cv::_InputOutputArray(out)});
  EXPECT_GT(maxDiff(again, bands, zone), 1e-4);
  // Lenses 1..5 bend exactly as before; lens 0 bends from its moved band.
  EXPECT_EQ(cv::norm(again.rowRange(400, 2400), bentOnce.rowRange(400, 2400), cv::NORM_INF),
            0.0);
}

TEST_F(SeamFrames, SeamWorkerErrorReachesTheCallerAfterAllJoined) {
  FlowDouble b;
  b.throwAt = 2;
  ASSERT_EQ(b.init(*offset_).code, 0);
  cv::Mat out = blankPano();
  try {
    b.blendImage(in(), {cv::_InputOutputArray(out)});
    ADD_FAILURE() << "no exception";
  } catch (const cv::Exception& e) {
    EXPECT_EQ(e.code, -215);
  }
  EXPECT_EQ(b.calls.load(), 6);
  EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0);  // nothing blended
}

TEST_F(SeamFrames, TooFewFramesTouchNothing) {
  FlowDouble b;
  b.flow = cv::Vec2f(3, 1);
  ASSERT_EQ(b.init(*offset_).code, 0);
  const cv::Mat plain = b.mFisheye2SphereMap.clone();
  std::vector<cv::Mat> five(frames_->begin(), frames_->begin() + 5);
  cv::Mat out = blankPano(), map;
  startLog();
  EXPECT_EQ(b.blendImage({cv::_InputArray(five)}, {cv::_InputOutputArray(out)}), 0);
  EXPECT_EQ(b.blendFrame({cv::_InputArray(five)}, {cv::_InputOutputArray(out)}), 0);
  EXPECT_EQ(b.setFrame({cv::_InputArray(five)}, map), 0);
  EXPECT_EQ(b.blendImage({}, {cv::_InputOutputArray(out)}), 0);
  const std::string log = takeLog();
  EXPECT_NE(log.find("5 lens frames for 6 lenses"), std::string::npos);
  EXPECT_EQ(b.calls.load(), 0);
  EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0);
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(cv::norm(b.mFisheye2SphereMap, plain, cv::NORM_INF), 0.0);
}

TEST_F(SeamFrames, DynamicStitcherTypeWithoutStitchersWarnsOnce) {
  FlowDouble b;
  b.setOptflowType(vlm::DYNAMIC_STITCHER);
  ASSERT_EQ(b.init(*offset_).code, 0);
  cv::Mat out = blankPano();
  startLog();
  b.blendFrame(in(), {cv::_InputOutputArray(out)});
  b.blendFrame(in(), {cv::_InputOutputArray(out)});
  const std::string log = takeLog();
  const std::string text = "no dynamic stitcher set up";
  const size_t first = log.find(text);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find(text, first + 1), std::string::npos);
  EXPECT_EQ(b.calls.load(), 12);  // the seams still get their flow
  EXPECT_GT(cv::countNonZero(out.reshape(1)), 0);
}

// Type 4 with its stitchers: one per seam, each run by its own seam worker.
TEST_F(SeamFrames, DynamicStitchersRunOnTheirOwnSeams) {
  SeamlessBlenderBGR b;
  b.setOptflowType(vlm::DYNAMIC_STITCHER);
  ASSERT_EQ(b.init(*offset_).code, 0);
  b.initDynamicStitcher(0, 20, {}, "seam");
  ASSERT_EQ(b.mDynamicStitchers.size(), 6u);
  cv::Mat out = blankPano();
  startLog();
  b.blendFrame(in(), {cv::_InputOutputArray(out)});
  b.blendFrame(in(), {cv::_InputOutputArray(out)});
  EXPECT_EQ(takeLog().find("no dynamic stitcher set up"), std::string::npos);
  EXPECT_GT(cv::countNonZero(out.reshape(1)), 0);
}

}  // namespace
