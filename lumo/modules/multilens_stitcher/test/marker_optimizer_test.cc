// The marker optimiser: fix switches, the reference lens, the printed polynomial, guarded pairs
// and a fit from exact correspondences.
#include <gtest/gtest.h>

#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "lens/lens_type.h"
#include "marker_rig.h"
#include "multilens_stitcher/Stitcher2/MarkerStitcher/MarkerOptimizer.h"

namespace {

// Three parallel lists with one entry per lens, kept as plain vectors so that a whole block can be
// compared with == and a single changed bit shows.
struct Circles {
  std::vector<float> x, y, r;
};

Circles CirclesOf(const vlm::Offset& offset) {
  Circles c;
  offset.getCircle(c.x, c.y, c.r);
  return c;
}

class MarkerOptimizerTest : public testing::Test {
 protected:
  // The three seeds are fixed, so each test sees the same rig, truth and pairs. Six lenses with
  // neighbours at distance 1 and 2 make 12 lens pairs, so 30 per pair gives at most 360 entries in
  // each list.
  void SetUp() override {
    rig_ = auto_calib_rig::MakeTruthRig(31);
    truth_ = marker_rig::RingAngles(32, 1.0f);
    marker_rig::MakeMarkers(rig_, truth_, 30, 33, a_, b_);
  }

  // Runs the optimiser from `start` and returns what it printed.
  std::string Run(vlm::MarkerOptimizer& optimizer, const vlm::Offset& start) {
    // Offset and matches have to be in place before optimizer() runs. Stdout is captured around
    // that call alone, so the returned text holds nothing printed by the setters.
    optimizer.setOffset(start);
    optimizer.setMatchPoints(a_, b_);
    testing::internal::CaptureStdout();
    optimizer.optimizer();
    return testing::internal::GetCapturedStdout();
  }

  auto_calib_rig::Rig rig_;
  std::vector<cv::Vec3f> truth_;
  std::list<cv::Vec3f> a_, b_;
};

// The start is off by up to 1.5 degrees in each angle of lenses 1 to 5. The fit must bring the
// worst relative rotation below a fifth of its starting value, which a solver that merely returns
// its input cannot do.
TEST_F(MarkerOptimizerTest, PerturbedStartMovesTowardTheTruth) {
  const std::vector<cv::Vec3f> start = marker_rig::Perturb(truth_, 34, 1.5f);
  vlm::MarkerOptimizer optimizer;
  optimizer.setEstiDistort(false);
  Run(optimizer, marker_rig::MakeOffset(rig_, start));
  vlm::Offset result;
  optimizer.getOffset(result);
  const std::vector<cv::Vec3f> fitted = marker_rig::AnglesOf(result);
  const double before = marker_rig::RelativeError(start, truth_);
  const double after = marker_rig::RelativeError(fitted, truth_);
  EXPECT_LT(after, before / 5) << before << " -> " << after;
  // Lens 0 is the reference.
  EXPECT_EQ(fitted[0], start[0]);
}

TEST_F(MarkerOptimizerTest, FixSwitchesHoldTheirBlocks) {
  const std::vector<cv::Vec3f> start = marker_rig::Perturb(truth_, 35, 1.0f);
  const vlm::Offset offset = marker_rig::MakeOffset(rig_, start);
  const Circles before = CirclesOf(offset);
  struct Case {
    bool centre, radius, rotation;
  };
  // The cases hold everything, free the radius alone, free the centre and rotation together, and
  // free everything. A fresh optimiser per case keeps one case's switches out of the next.
  for (const Case& c : std::vector<Case>{{true, true, true}, {true, false, true},
                                         {false, true, false}, {false, false, false}}) {
    vlm::MarkerOptimizer optimizer;
    optimizer.setEstiDistort(false);
    optimizer.setFixedOption(c.centre, c.radius, c.rotation);
    Run(optimizer, offset);
    vlm::Offset out;
    optimizer.getOffset(out);
    const Circles after = CirclesOf(out);
    const std::vector<cv::Vec3f> angles = marker_rig::AnglesOf(out);
    EXPECT_EQ(angles[0], start[0]);
    // These comparisons work both ways: a held block must come back bit for bit, and a freed one
    // must have changed in at least one lens. Centre x and y count as one block, so a change in
    // either is enough.
    EXPECT_EQ(after.x == before.x && after.y == before.y, c.centre);
    EXPECT_EQ(after.r == before.r, c.radius);
    EXPECT_EQ(angles == start, c.rotation);
  }
}

TEST_F(MarkerOptimizerTest, PrintsTheFixedPolynomial) {
  vlm::MarkerOptimizer optimizer;
  optimizer.setEstiDistort(false);
  const std::string out = Run(optimizer, marker_rig::MakeOffset(rig_, truth_));
  const size_t at = out.find("coeffs:\n");
  ASSERT_NE(at, std::string::npos) << out;
  // The 8 skips the label itself: seven characters of "coeffs:" and the newline.
  std::istringstream lines(out.substr(at + 8));
  std::vector<double> c;
  getLensPolyCoeffs(c, rig_.lensType);
  // The coefficients are divided by the linear one, so the printed polynomial has constant term 0
  // and linear term 1 whatever the lens type's own scale.
  const double expected[5] = {0, 1, c[2] / c[1], c[3] / c[1], c[4] / c[1]};
  for (double e : expected) {
    double v = 0;
    ASSERT_TRUE(lines >> v);
    // The relative part leaves room for values printed with six significant digits; the absolute
    // part serves the zero constant term, where a relative tolerance would be zero.
    EXPECT_NEAR(v, e, 1e-9 + 1e-5 * std::abs(e));
  }
  // The brief report comes before it.
  EXPECT_NE(out.substr(0, at).find("Ceres Solver Report"), std::string::npos);
}

// The third component is the lens index, and entries pair up by position: (1, 1), (2, 9), (6, 0)
// and (-3, 2), while the fifth entry of b has no partner. No usable pair is left, so the offset
// must come back as it went in.
TEST_F(MarkerOptimizerTest, PairsThatNameNoTwoLensesAreSkipped) {
  const vlm::Offset offset = marker_rig::MakeOffset(rig_, truth_);
  // Same lens on both sides, an index past the lens count, a negative one, and a longer list B.
  const std::list<cv::Vec3f> a = {{400, 400, 1}, {400, 400, 2}, {400, 400, 6}, {400, 400, -3}};
  const std::list<cv::Vec3f> b = {{410, 400, 1}, {410, 400, 9}, {410, 400, 0}, {410, 400, 2},
                                  {1, 1, 1}};
  vlm::MarkerOptimizer optimizer;
  optimizer.setOffset(offset);
  optimizer.setMatchPoints(a, b);
  testing::internal::CaptureStdout();
  optimizer.optimizer();
  testing::internal::GetCapturedStdout();
  vlm::Offset out;
  optimizer.getOffset(out);
  EXPECT_EQ(marker_rig::AnglesOf(out), truth_);
  EXPECT_EQ(CirclesOf(out).x, CirclesOf(offset).x);
}

}  // namespace
