/*
 * Runs a dense inverse search optical flow on synthetic image pairs whose true motion is known and
 * judges it by endpoint error, error records and stored state. A typical test warps a texture by a
 * motion function, passes both images through calc() and compares the flow that comes back with
 * the truth. Where the public interface does not show enough, the pointer is cast to the
 * implementation to read its pyramid levels, limits and initial flow. A flow object carries
 * scales, masks and initial flow from one call to the next, so tests make a fresh one per case
 * unless that carry-over is the subject. The flow argument is input as well as output, which is
 * why it is released or cloned between calls.
 */
#include "flow/dis_flow/dis_flow.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "flow/dis_flow/dis_flow_impl.h"
#include "flow/test/synthetic_flow.h"

namespace lumo {
namespace flow {
namespace {

using synthetic::FlowFn;
using synthetic::Pair;

cv::Mat Texture(cv::Size size, int seed) { return synthetic::MultiScaleTexture(size, seed); }

Pair MakePair(cv::Size size, const FlowFn& fn, int seed = 1) {
  return synthetic::WarpedPair(Texture(size, seed), fn);
}

double Epe(const cv::Mat& flow, const cv::Mat& truth, int margin = 16) {
  return synthetic::EndpointError(flow, truth, margin);
}

// In quiet mode checkRange returns false instead of throwing. The bounds make this stricter than a
// NaN or infinity test: a finite flow that has run off to a million pixels fails too.
bool AllFinite(const cv::Mat& m) { return cv::checkRange(m, true, nullptr, -1e6, 1e6); }

// The cast is unchecked, so it relies on create() handing out a DISOpticalFlowImpl. The reference
// does not keep the object alive; the shared pointer must outlast it.
DISOpticalFlowImpl& Impl(const std::shared_ptr<DISOpticalFlow>& p) {
  return *static_cast<DISOpticalFlowImpl*>(p.get());
}

// Takes rows first, as cv::Mat does, while cv::Size wants the width first; hence the swapped
// arguments.
cv::Mat Grey(int rows, int cols) { return Texture(cv::Size(cols, rows), 3) * 1.0; }
cv::Mat Grey8(int rows, int cols) {
  cv::Mat g;
  Grey(rows, cols).convertTo(g, CV_8U);
  return g;
}

// ---------------------------------------------------------------------------------------------

TEST(DISOpticalFlow, InputChecksRaiseAssertionsWithTheirConditionText) {
  // The 80-pixel-wide image is the source of the bad inputs: a 64-wide view into it keeps the
  // 80-pixel row step and so is not continuous.
  const cv::Mat good = Grey8(64, 64);
  cv::Mat big = Grey8(64, 80);
  struct Case {
    cv::Mat I0, I1;
    const char* text;
  };
  // Rows follow the order of the checks. An empty I0 also differs in size from I1, yet the I0 text
  // is expected, so that check must come before sameSize. The 63-wide view is cloned to make it
  // continuous, which leaves the size as its one fault.
  const Case cases[] = {
      {cv::Mat(), good, "!I0.empty() && I0.depth() == CV_8U && I0.channels() == 1"},
      {cv::Mat(64, 64, CV_8UC3, cv::Scalar::all(9)), good,
       "!I0.empty() && I0.depth() == CV_8U && I0.channels() == 1"},
      {good, cv::Mat(64, 64, CV_16U, cv::Scalar(1)),
       "!I1.empty() && I1.depth() == CV_8U && I1.channels() == 1"},
      {good, big(cv::Rect(0, 0, 63, 64)).clone(), "I0.sameSize(I1)"},
      {big(cv::Rect(0, 0, 64, 64)), good, "I0.isContinuous()"},
      {good, big(cv::Rect(8, 0, 64, 64)), "I1.isContinuous()"},
  };
  for (const Case& c : cases) {
    auto dis = DISOpticalFlow::create(1);
    cv::Mat flow;
    try {
      dis->calc(c.I0, c.I1, flow);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const cv::Exception& e) {
      // The error's code, condition text, function and file string are all compared, so rewording
      // a condition in calc() breaks this test even if it still rejects the same input.
      EXPECT_EQ(e.code, cv::Error::StsAssert) << c.text;
      EXPECT_EQ(e.err, c.text);
      EXPECT_EQ(e.func, "calc");
      EXPECT_EQ(e.file, "lumo/modules/flow/dis_flow/dis_flow");
    }
  }
}

TEST(DISOpticalFlow, ImagesWithoutRoomForAPatchRaiseBadSize) {
  struct Case {
    int rows, cols, finest;
  };
  // 7 x 100: shorter than the patch. 10 x 100 with finest level 3: the automatic choice wants
  // patches of 12, which no longer fit.
  for (const Case& c : {Case{7, 100, 2}, Case{100, 7, 2}, Case{10, 100, 3}}) {
    // A new object per case, because calc() can overwrite the finest scale that is set here.
    auto dis = DISOpticalFlow::create(1);
    dis->setFinestScale(c.finest);
    cv::Mat flow;
    const cv::Mat img = Grey8(c.rows, c.cols);
    try {
      dis->calc(img, img, flow);
      ADD_FAILURE() << c.rows << " x " << c.cols;
    } catch (const cv::Exception& e) {
      EXPECT_EQ(e.code, cv::Error::StsBadSize);
      EXPECT_EQ(e.err, "The input image must have either width or height >= 12");
      EXPECT_EQ(e.func, "calc");
    }
  }
}

TEST(DISOpticalFlow, ScaleSelection) {
  struct Case {
    int preset, rows, cols, limit;
    int coarsest, finest, patch;
  };
  // A limit of -1 means no cap. In the 16 x 4000 case level 1 has 8 rows, just enough for one
  // patch of 8, while level 2 would have 4; so the coarsest level is 1. With 8 rows only level 0
  // can hold a patch.
  const Case cases[] = {
      {1, 12, 12, -1, 0, 0, 8},    // too small for level 2: full resolution only
      {1, 480, 640, -1, 4, 2, 8},  // a = 4, b = 5
      {2, 480, 640, -1, 4, 1, 8},
      {1, 64, 64, -1, 1, 0, 8},    // coarsest 1 < 2: width 64 gives c = 1
      {1, 480, 640, 3, 3, 2, 8},   // capped
      {1, 480, 640, 1, 5, 3, 8},   // limit below finest: automatic choice, limit ignored
      {1, 400, 100, -1, 3, 2, 8},  // overlap strip
      // Far wider than high: the width-only choice would give levels without patch rows.
      {1, 16, 4000, -1, 1, 1, 8},
      {1, 8, 3000, -1, 0, 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
    auto dis = DISOpticalFlow::create(c.preset);
    dis->setCoarsestScaleLimit(c.limit);
    const cv::Mat img = Grey8(c.rows, c.cols);
    cv::Mat flow;
    // The same image is passed twice, so there is no motion to find and the checks are about the
    // chosen levels and the shape of the output.
    dis->calc(img, img, flow);
    EXPECT_EQ(Impl(dis).coarsest_scale, c.coarsest);
    EXPECT_EQ(dis->getFinestScale(), c.finest);
    EXPECT_EQ(dis->getPatchSize(), c.patch);
    ASSERT_EQ(flow.size(), img.size());
    EXPECT_EQ(flow.type(), CV_32FC2);
    EXPECT_TRUE(AllFinite(flow));
  }
}

// The 64 x 64 call moves the finest level from the preset's 2 to 0, and that value is stored. A
// fresh object would use 2 for 640 x 480, but this one stays at 0; the coarsest level is worked
// out anew and becomes 4.
TEST(DISOpticalFlow, AutomaticChoiceStaysForLaterCalls) {
  auto dis = DISOpticalFlow::create(1);
  cv::Mat flow;
  dis->calc(Grey8(64, 64), Grey8(64, 64), flow);
  EXPECT_EQ(dis->getFinestScale(), 0);
  const cv::Mat big = Grey8(480, 640);
  flow.release();
  dis->calc(big, big, flow);
  EXPECT_EQ(Impl(dis).coarsest_scale, 4);
  EXPECT_EQ(dis->getFinestScale(), 0);
}

TEST(DISOpticalFlow, PresetsAndSetters) {
  struct Case {
    int preset, finest, stride, iters, refine;
  };
  // Preset 7 stands for an unknown number and must give the same settings as preset 1.
  for (const Case& c : {Case{0, 2, 4, 12, 0}, Case{1, 2, 4, 16, 5}, Case{2, 1, 3, 25, 5},
                        Case{7, 2, 4, 16, 5}}) {
    auto dis = DISOpticalFlow::create(c.preset);
    EXPECT_EQ(dis->getPatchSize(), 8);
    EXPECT_EQ(dis->getFinestScale(), c.finest);
    EXPECT_EQ(dis->getPatchStride(), c.stride);
    EXPECT_EQ(dis->getGradientDescentIterations(), c.iters);
    EXPECT_EQ(dis->getVariationalRefinementIterations(), c.refine);
  }
  auto dis = DISOpticalFlow::create(1);
  dis->setPatchSize(20);
  // The border grows with the patch but does not shrink again: after 20, a patch size of 6 leaves
  // it at 20.
  EXPECT_EQ(Impl(dis).border_size, 20);
  dis->setPatchSize(6);
  EXPECT_EQ(Impl(dis).border_size, 20);
}

// ---------------------------------------------------------------------------------------------
// Accuracy against ground truth, and beside OpenCV's own dense inverse search as a peer.

struct AccuracyCase {
  const char* name;
  FlowFn fn;
};

// Each function gives the displacement in pixels at (x, y). The constants are tied to the 320 x
// 240 images of the test below: the warp runs through one full period across each side, and the
// zoom is centred on (160, 120), reaching 4.8 and 3.6 pixels at the corners.
const AccuracyCase kMotions[] = {
    {"subpixel", [](float, float) { return cv::Vec2f(0.4f, -0.3f); }},
    {"shift", [](float, float) { return cv::Vec2f(3.3f, -1.7f); }},
    {"large shift", [](float, float) { return cv::Vec2f(-9.f, 6.f); }},
    {"smooth warp",
     [](float x, float y) {
       return cv::Vec2f(3.f * std::sin(x * 2 * (float)CV_PI / 320.f) + 1.f,
                        2.f * std::cos(y * 2 * (float)CV_PI / 240.f));
     }},
    {"zoom",
     [](float x, float y) { return cv::Vec2f(0.03f * (x - 160.f), 0.03f * (y - 120.f)); }},
};

TEST(DISOpticalFlow, EndpointErrorOnSyntheticMotion) {
  const cv::Size size(320, 240);
  for (int preset : {1, 2}) {
    for (const AccuracyCase& m : kMotions) {
      SCOPED_TRACE(std::string(m.name) + " preset " + std::to_string(preset));
      const Pair p = MakePair(size, m.fn);
      auto dis = DISOpticalFlow::create(preset);
      cv::Mat flow;
      dis->calc(p.I0, p.I1, flow);
      const double ours = Epe(flow, p.truth);

      // The peer's preset must match ours in effort, or the relative bound below would compare
      // unlike settings.
      auto peer = cv::DISOpticalFlow::create(preset == 1 ? cv::DISOpticalFlow::PRESET_FAST
                                                         : cv::DISOpticalFlow::PRESET_MEDIUM);
      cv::Mat peer_flow;
      peer->calc(p.I0, p.I1, peer_flow);
      const double theirs = Epe(peer_flow, p.truth);
      // Two bounds work together: the fixed one catches motions where both methods fail, the
      // relative one catches falling behind the peer. A peer error of 0.10 allows 0.10 * 1.25 +
      // 0.02 = 0.145; the 0.02 keeps tiny peer errors from making the bound too tight.
      EXPECT_LT(ours, 0.35);
      EXPECT_LT(ours, theirs * 1.25 + 0.02) << "ours " << ours << " peer " << theirs;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Validity masks.

TEST(DISOpticalFlow, MaskValuesGateThePatchSearch) {
  const Pair p = MakePair({320, 240}, [](float, float) { return cv::Vec2f(2.5f, 1.5f); });
  // Stands in as the truth for blocked cases. The real motion is about 2.9 pixels long, so a flow
  // stuck at zero cannot pass the 0.3 bound, nor a moving one the 1e-6 bound.
  const cv::Mat truth_zero = cv::Mat::zeros(p.truth.size(), CV_32FC2);
  struct Case {
    int m0, m1;
    bool follows;  // true: finds the motion; false: stays at the zero start
  };
  // 255 keeps the derivatives; 1 passes the gate but zeroes them; 0 fails the gate.
  for (const Case& c : {Case{255, 255, true}, Case{1, 1, false}, Case{0, 255, false},
                        Case{255, 0, false}}) {
    SCOPED_TRACE(std::to_string(c.m0) + "/" + std::to_string(c.m1));
    auto dis = DISOpticalFlow::create(0);  // no refinement: only the patch search moves
    std::vector<cv::Mat> masks{cv::Mat(p.I0.size(), CV_8U, cv::Scalar(c.m0)),
                               cv::Mat(p.I1.size(), CV_8U, cv::Scalar(c.m1))};
    cv::Mat flow;
    dis->calc(p.I0, p.I1, flow, masks);
    if (c.follows)
      EXPECT_LT(Epe(flow, p.truth), 0.3);
    else
      EXPECT_LT(Epe(flow, truth_zero, 0), 1e-6);
  }
}

TEST(DISOpticalFlow, MasksOfAnotherSizeAreResizedAndOtherArgumentsIgnored) {
  const Pair p = MakePair({320, 240}, [](float, float) { return cv::Vec2f(2.5f, 1.5f); });
  // Builds a new object per call, since masks given once would otherwise go on acting in the next
  // run.
  auto run = [&](cv::InputArray masks) {
    auto dis = DISOpticalFlow::create(0);
    cv::Mat flow;
    dis->calc(p.I0, p.I1, flow, masks);
    return flow;
  };
  const cv::Mat plain = run(cv::noArray());
  // Half-size zero masks still block everything; one mask, three masks or a plain image are
  // not masks at all.
  std::vector<cv::Mat> small{cv::Mat::zeros(120, 160, CV_8U), cv::Mat::zeros(120, 160, CV_8U)};
  EXPECT_LT(cv::norm(run(small), cv::NORM_INF), 1e-6);
  std::vector<cv::Mat> one{cv::Mat::zeros(p.I0.size(), CV_8U)};
  std::vector<cv::Mat> three(3, cv::Mat::zeros(p.I0.size(), CV_8U));
  // These masks are all zero, so using them in any way would hold the flow at zero. Exact equality
  // with the unmasked run therefore shows that they were ignored.
  EXPECT_EQ(cv::norm(run(one), plain, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(run(three), plain, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(run(cv::Mat::zeros(p.I0.size(), CV_8U)), plain, cv::NORM_INF), 0);
}

TEST(DISOpticalFlow, PixelMasksIgnoreInvalidPixelsInsideAPatch) {
  // A fifth of the first image's pixels are replaced by noise and marked invalid; the patches'
  // top-left pixels (multiples of the stride) stay valid, so the gates stay open.
  Pair p = MakePair({320, 240}, [](float, float) { return cv::Vec2f(2.5f, 1.5f); });
  cv::Mat mask0(p.I0.size(), CV_8U, cv::Scalar(255));
  // The fixed seed makes the noise repeatable. A replacement value is drawn only for pixels that
  // are hit, so changing the loop order or the condition changes the whole pattern.
  cv::RNG rng(5);
  for (int y = 0; y < p.I0.rows; ++y)
    for (int x = 0; x < p.I0.cols; ++x)
      if (rng.uniform(0, 5) == 0 && (x % 4 != 0 || y % 4 != 0)) {
        // The noise goes into the image and the zero into the mask at the same pixel, so the mask
        // marks exactly the spoiled pixels. With 1 in 16 pixels exempt, about 19 percent are
        // replaced.
        p.I0.at<uchar>(y, x) = (uchar)rng.uniform(0, 256);
        mask0.at<uchar>(y, x) = 0;
      }
  std::vector<cv::Mat> masks{mask0, cv::Mat(p.I1.size(), CV_8U, cv::Scalar(255))};
  auto run = [&](bool pixel) {
    auto dis = DISOpticalFlow::create(0);
    // Both calls are needed: a coarsest limit below the finest level is ignored, so a limit of 0
    // takes effect only once the preset's finest level 2 is lowered to 0.
    dis->setFinestScale(0);
    dis->setCoarsestScaleLimit(0);  // full resolution, where the mask is exact
    dis->setUsePixelMasks(pixel);
    cv::Mat flow;
    dis->calc(p.I0, p.I1, flow, masks);
    return Epe(flow, p.truth);
  };
  const double gated = run(false), pixel = run(true);
  // Both runs get the same images and masks. The gated run still lets the noisy pixels into its
  // patches, so reading the mask per pixel must cut the error by at least a fifth.
  EXPECT_LT(pixel, gated * 0.8) << "pixel " << pixel << " gated " << gated;

  // All-valid pixel masks give the unmasked result (up to the summation order of the vector
  // path).
  auto dis_a = DISOpticalFlow::create(0);
  auto dis_b = DISOpticalFlow::create(0);
  dis_b->setUsePixelMasks(true);
  const Pair q = MakePair({320, 240}, [](float, float) { return cv::Vec2f(2.5f, 1.5f); });
  std::vector<cv::Mat> full{cv::Mat(q.I0.size(), CV_8U, cv::Scalar(255)),
                            cv::Mat(q.I0.size(), CV_8U, cv::Scalar(255))};
  cv::Mat fa, fb;
  dis_a->calc(q.I0, q.I1, fa);
  dis_b->calc(q.I0, q.I1, fb, full);
  // The largest single difference may reach 0.05 pixels, but the mean errors must agree to 0.001,
  // so the two paths may differ in rounding and not in quality.
  EXPECT_LT(cv::norm(fa, fb, cv::NORM_INF), 0.05);
  EXPECT_NEAR(Epe(fa, q.truth), Epe(fb, q.truth), 1e-3);
}

TEST(DISOpticalFlow, KeptMaskPyramidIgnoresNewMasksOfTheSameSize) {
  const Pair p = MakePair({320, 240}, [](float, float) { return cv::Vec2f(2.5f, 1.5f); });
  std::vector<cv::Mat> open{cv::Mat(p.I0.size(), CV_8U, cv::Scalar(255)),
                            cv::Mat(p.I0.size(), CV_8U, cv::Scalar(255))};
  std::vector<cv::Mat> closed{cv::Mat::zeros(p.I0.size(), CV_8U),
                              cv::Mat::zeros(p.I0.size(), CV_8U)};
  for (bool keep : {true, false}) {
    auto dis = DISOpticalFlow::create(0);
    dis->setKeepMaskPyramid(keep);
    cv::Mat flow;
    dis->calc(p.I0, p.I1, flow, open);
    // Without this the flow just found would serve as the initial flow of the next call. Closed
    // masks stop the patch search from moving it, so the result would not be zero even with the
    // new masks in force.
    flow.release();
    dis->calc(p.I0, p.I1, flow, closed);
    if (keep)
      EXPECT_LT(Epe(flow, p.truth), 0.3);  // still the open masks
    else
      EXPECT_LT(cv::norm(flow, cv::NORM_INF), 1e-6);
    // Masks given once keep steering calls that bring none.
    flow.release();
    dis->calc(p.I0, p.I1, flow);
    if (keep)
      EXPECT_LT(Epe(flow, p.truth), 0.3);
    else
      EXPECT_LT(cv::norm(flow, cv::NORM_INF), 1e-6);
  }
}

// ---------------------------------------------------------------------------------------------
// Initial flow and the motion hint.

TEST(DISOpticalFlow, InitialFlowIsUsedOnlyWithTheRightSizeAndType) {
  const Pair p = MakePair({320, 240}, [](float, float) { return cv::Vec2f(2.5f, 1.5f); });
  auto dis = DISOpticalFlow::create(1);
  cv::Mat flow(p.I0.size(), CV_32F, cv::Scalar(7));  // one channel: replaced
  dis->calc(p.I0, p.I1, flow);
  EXPECT_EQ(flow.type(), CV_32FC2);
  // Right size but one channel: the matrix must be replaced and its sevens must not be taken as a
  // start.
  EXPECT_TRUE(Impl(dis).initial_Ux.empty());
  dis->calc(p.I0, p.I1, flow);  // now it is the initial flow
  ASSERT_FALSE(Impl(dis).initial_Ux.empty());
  // Starts at 2, the finest level of preset 1, because the search does not go below it.
  for (int L = 2; L <= Impl(dis).coarsest_scale; ++L) EXPECT_TRUE(Impl(dis).initialFlowPresent(L));
  EXPECT_LT(Epe(flow, p.truth), 0.3);
}

TEST(DISOpticalFlow, StaticPixelsArePulledToTheInitialFlow) {
  // The images do not move while the initial flow says (2, 1), so the result shows which of the
  // two won.
  const Pair p = MakePair({320, 240}, [](float, float) { return cv::Vec2f(0.f, 0.f); });
  const cv::Mat init(p.I0.size(), CV_32FC2, cv::Scalar(2.f, 1.f));
  const cv::Mat still = cv::Mat::zeros(p.I0.size(), CV_8U);
  const cv::Mat moving(p.I0.size(), CV_8U, cv::Scalar(255));

  // All static: every level ends at 0.98 initial + 0.02 computed.
  auto dis = DISOpticalFlow::create(1);
  cv::Mat flow = init.clone();
  dis->calc(p.I0, p.I1, flow, cv::noArray(), still);
  // If the computed flow is zero, one blend gives (1.96, 0.98), an error of about 0.045, which is
  // inside the bound.
  EXPECT_LT(Epe(flow, init), 0.1);

  // A later call without initial flow still blends towards the stored one.
  cv::Mat fresh;
  // The empty matrix brings no initial flow, so the pull can come only from the one kept by the
  // previous call.
  dis->calc(p.I0, p.I1, fresh, cv::noArray(), still);
  EXPECT_LT(Epe(fresh, init), 0.1);
  // A call on another size drops it.
  const Pair small = MakePair({160, 120}, [](float, float) { return cv::Vec2f(0.f, 0.f); });
  cv::Mat small_flow;
  dis->calc(small.I0, small.I1, small_flow, cv::noArray(), cv::Mat::zeros(small.I0.size(), CV_8U));
  EXPECT_LT(Epe(small_flow, small.truth, 8), 0.1);

  // All moving equals no motion mask, bit for bit.
  auto a = DISOpticalFlow::create(1);
  auto b = DISOpticalFlow::create(1);
  cv::Mat fa = init.clone(), fb = init.clone();
  a->calc(p.I0, p.I1, fa, cv::noArray(), moving);
  b->calc(p.I0, p.I1, fb);
  EXPECT_EQ(cv::norm(fa, fb, cv::NORM_INF), 0);
  // The start is wrong by about 2.2 pixels, so this also shows that the search recovers from a bad
  // initial flow when nothing is marked static.
  EXPECT_LT(Epe(fa, p.truth), 0.3);

  // A motion mask of another size is not used.
  auto c = DISOpticalFlow::create(1);
  cv::Mat fc = init.clone();
  // Unlike validity masks, a half-size motion mask is not resized. If it were used, its zeros
  // would mark the image static and pull the flow to the initial one.
  c->calc(p.I0, p.I1, fc, cv::noArray(), cv::Mat::zeros(120, 160, CV_8U));
  EXPECT_EQ(cv::norm(fc, fb, cv::NORM_INF), 0);
}

TEST(DISOpticalFlow, MotionPyramidKeepsASingleMovingPixelForFourLevels) {
  DISOpticalFlowImpl dis;
  // Set by hand because calc() is not run; it decides how many levels are built, here 0 to 6.
  dis.coarsest_scale = 6;
  cv::Mat motion = cv::Mat::zeros(480, 640, CV_8U);
  motion.at<uchar>(0, 0) = 255;
  std::vector<cv::Mat> pyr;
  dis.initMotionPyramid(motion, pyr);
  ASSERT_EQ(pyr.size(), 7u);
  // Level 0 refers to the caller's pixels, so writing to it would change the caller's mask.
  EXPECT_EQ(pyr[0].data, motion.data);  // shared, not copied
  // Each level averages 2 x 2 pixels, three of them zero here: 255 / 4 = 63.75 rounds to 64, then
  // 16, 4 and 1, and 0.25 rounds to 0. From level 5 on the moving pixel is lost.
  const int expected[] = {255, 64, 16, 4, 1, 0, 0};
  for (int k = 0; k <= 6; ++k) {
    EXPECT_EQ(pyr[k].size(), cv::Size(640 >> k, 480 >> k));
    EXPECT_EQ(pyr[k].at<uchar>(0, 0), expected[k]) << "level " << k;
  }
  // An empty mask must clear the pyramid left from the call before, or old motion would go on
  // acting.
  dis.initMotionPyramid(cv::Mat(), pyr);
  EXPECT_TRUE(pyr.empty());
}

// ---------------------------------------------------------------------------------------------
// Limits and per-level details.

TEST(DISOpticalFlow, MaxFlowLimitsShrinkByFourPerLevel) {
  const Pair p = MakePair({640, 480}, [](float, float) { return cv::Vec2f(6.f, 0.f); });
  auto dis = DISOpticalFlow::create(1);
  dis->setMaxFlow(8, 2);
  cv::Mat flow;
  dis->calc(p.I0, p.I1, flow);
  const auto& lim = Impl(dis).max_flow_per_level;
  // One entry for each of the levels 0 to 4. The limits fall by four per level although the image
  // only halves, so coarse levels are held tighter than scaling alone would ask.
  ASSERT_EQ(lim.size(), 5u);
  EXPECT_FLOAT_EQ(lim[0].first, 8);
  EXPECT_FLOAT_EQ(lim[0].second, 2);
  EXPECT_FLOAT_EQ(lim[1].first, 2);
  EXPECT_FLOAT_EQ(lim[1].second, 0.5);
  EXPECT_FLOAT_EQ(lim[2].first, 0.5);
  EXPECT_FLOAT_EQ(lim[2].second, 0.125);
  // At level 2 no patch may hold more than 0.5 px (2 px at full size); only refinement moves it.
  auto plain = DISOpticalFlow::create(0);
  plain->setMaxFlow(8, 2);
  cv::Mat limited;
  plain->calc(p.I0, p.I1, limited);
  // The true motion is 6 pixels, so the limit really bites. Preset 0 has no refinement, which
  // leaves the patch limit as the last word; 1e-4 allows for rounding in the upsampling.
  EXPECT_LE(cv::norm(limited, cv::NORM_INF), 2.0 + 1e-4);
}

TEST(DISOpticalFlow, SparseMedianRunsAtCoarseLevelsAndRejectedAperturesPropagate) {
  const Pair p = MakePair({320, 240}, [](float, float) { return cv::Vec2f(3.3f, -1.7f); });
  auto dis = DISOpticalFlow::create(1);
  dis->setSparseFlowMedianSize(3);
  cv::Mat flow;
  dis->calc(p.I0, p.I1, flow);
  EXPECT_LT(Epe(flow, p.truth), 0.35);
  dis->setSparseFlowMedianSize(7);  // float median accepts 3 and 5 only
  flow.release();
  EXPECT_THROW(dis->calc(p.I0, p.I1, flow), cv::Exception);
}

TEST(DISOpticalFlow, StrideAbovePatchSizeIsClamped) {
  const Pair p = MakePair({301, 203}, [](float, float) { return cv::Vec2f(2.f, 1.f); });
  auto dis = DISOpticalFlow::create(1);
  dis->setPatchStride(13);
  cv::Mat flow;
  dis->calc(p.I0, p.I1, flow);
  // The clamped value is written back, so the getter shows 8 after the call. A stride larger than
  // the patch would leave pixels between patches uncovered.
  EXPECT_EQ(dis->getPatchStride(), 8);
  EXPECT_TRUE(AllFinite(flow));
  EXPECT_LT(Epe(flow, p.truth), 0.5);
}

TEST(DISOpticalFlow, NoSpatialPropagationAndOtherPatchSizes) {
  const Pair p = MakePair({320, 240}, [](float, float) { return cv::Vec2f(3.3f, -1.7f); });
  struct Case {
    bool spatial, meanNorm;
    int patch, stride;
  };
  // The first two cases switch off one option each at the preset's patch and stride; the last two
  // keep both options and change the geometry instead.
  for (const Case& c : {Case{false, true, 8, 4}, Case{true, false, 8, 4}, Case{true, true, 12, 4},
                        Case{true, true, 6, 3}}) {
    SCOPED_TRACE(c.patch);
    auto dis = DISOpticalFlow::create(1);
    dis->setUseSpatialPropagation(c.spatial);
    dis->setUseMeanNormalization(c.meanNorm);
    dis->setPatchSize(c.patch);
    dis->setPatchStride(c.stride);
    cv::Mat flow;
    dis->calc(p.I0, p.I1, flow);
    EXPECT_LT(Epe(flow, p.truth), 0.4);
  }
}

TEST(DISOpticalFlow, DeepPyramidsAndCollectGarbageGetFreshRefiners) {
  // Patch size 1 on 4096 x 4096 puts the coarsest level at 10, past the ten refiners made by
  // the constructor; finest level 6 keeps the work small.
  auto dis = DISOpticalFlow::create(0);
  dis->setPatchSize(1);
  dis->setFinestScale(6);
  // A flat image has no gradient anywhere, so the finite check at the end also covers divisions by
  // a vanishing gradient sum.
  const cv::Mat img(4096, 4096, CV_8U, cv::Scalar(90));
  cv::Mat flow;
  dis->calc(img, img, flow);
  EXPECT_EQ(Impl(dis).coarsest_scale, 10);
  // Levels 0 to 10 need eleven refiners, one more than the constructor makes, so calc() has to add
  // to the list.
  EXPECT_GE(Impl(dis).variational_refinement_processors.size(), 11u);
  EXPECT_TRUE(AllFinite(flow));

  const Pair p = MakePair({320, 240}, [](float, float) { return cv::Vec2f(3.3f, -1.7f); });
  auto again = DISOpticalFlow::create(1);
  cv::Mat f1, f2;
  again->calc(p.I0, p.I1, f1);
  again->collectGarbage();
  EXPECT_TRUE(Impl(again).variational_refinement_processors.empty());
  // The list is empty at this point, so the call must rebuild the refiners before it uses them.
  again->calc(p.I0, p.I1, f2);
  EXPECT_LT(Epe(f2, p.truth), 0.35);
}

TEST(DISOpticalFlow, DensificationKeepsTheUpsampledFlowWhereNoPatchCovers) {
  DISOpticalFlowImpl dis;
  // A level lower than the patch: no patch row overlaps any image row.
  dis.w = 16;
  dis.h = 6;
  dis.ws = 3;
  dis.hs = 1;
  cv::Mat Ux(6, 16, CV_32F, cv::Scalar(1.5f)), Uy(6, 16, CV_32F, cv::Scalar(-0.5f));
  // The sparse flow is zero and the dense one is not, so a pixel touched by a patch would show up
  // as a changed value.
  cv::Mat Sx(1, 4, CV_32F, cv::Scalar(0)), Sy(1, 4, CV_32F, cv::Scalar(0));
  const cv::Mat I = Grey8(6, 16);
  DISOpticalFlowImpl::Densification_ParBody body(dis, 1, 6, Ux, Uy, Sx, Sy, I, I);
  // Called directly with a single stripe, so the whole level is handled on this thread without the
  // parallel loop.
  body(0, 1);
  EXPECT_EQ(cv::countNonZero(Ux != 1.5f), 0);
  EXPECT_EQ(cv::countNonZero(Uy != -0.5f), 0);
}

TEST(DISOpticalFlow, NonFiniteInitialFlowStaysInsideTheImages) {
  const Pair p = MakePair({320, 240}, [](float, float) { return cv::Vec2f(2.f, 1.f); });
  // Size and type are right, so this is accepted as an initial flow. NaN makes every ordered
  // comparison false and can slip through a plain clamp, while 1e30 does not fit an int; both must
  // be dealt with before they become pixel positions.
  cv::Mat init(p.I0.size(), CV_32FC2, cv::Scalar(std::nanf(""), 1e30f));
  auto dis = DISOpticalFlow::create(1);
  dis->calc(p.I0, p.I1, init);  // must not read outside the images (ASan)
  // The values of the result are not judged, only that the call returns with the right type.
  EXPECT_EQ(init.type(), CV_32FC2);
}

}  // namespace
}  // namespace flow
}  // namespace lumo
