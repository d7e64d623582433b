#include "flow/fds_flow/fds_flow.h"
#include "flow/test/synthetic_flow.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace lumo {
namespace flow {
namespace {

cv::Mat Texture(cv::Size size, int seed) {
  return synthetic::MultiScaleTexture(size, seed, {2.0, 4.0});
}

// I0(x, y) = I1(x + u, y): a belt pair with a uniform horizontal disparity u.
struct Pair {
  cv::Mat I0, I1;
};
Pair Shifted(cv::Size size, float u, int seed = 1) {
  const cv::Mat tex = Texture(size, seed);
  cv::Mat M = (cv::Mat_<double>(2, 3) << 1, 0, u, 0, 1, 0);
  cv::Mat warped;
  cv::warpAffine(tex, warped, M, size, cv::INTER_CUBIC | cv::WARP_INVERSE_MAP,
                 cv::BORDER_REFLECT);
  Pair p;
  warped.convertTo(p.I0, CV_8U);
  tex.convertTo(p.I1, CV_8U);
  return p;
}

// Mean x flow in the interior.
float MeanU(const cv::Mat& flow, int margin = 12) {
  const cv::Rect r(margin, margin, flow.cols - 2 * margin, flow.rows - 2 * margin);
  cv::Mat c[2];
  cv::split(flow(r), c);
  return (float)cv::mean(c[0])[0];
}

// One level at input resolution, no refinement: what the patch search accepts is the result.
std::shared_ptr<FDSFlow> SingleLevel() {
  auto f = FDSFlow::create(1);
  f->finest_scale = 0;
  f->coarsest_scale_limit = 0;
  f->variational_refinement_iter = 0;
  return f;
}

// ---------------------------------------------------------------------------------------------

TEST(FDSFlow, PresetsAndDefaults) {
  struct Case {
    int preset, finest, stride, iter, refine;
  };
  for (const Case& c : {Case{0, 2, 4, 12, 0}, Case{1, 2, 4, 16, 5}, Case{2, 1, 3, 25, 5},
                        Case{3, 2, 4, 16, 5}, Case{-1, 2, 4, 16, 5}}) {
    auto f = FDSFlow::create(c.preset);
    EXPECT_EQ(f->patch_size, 8);
    EXPECT_EQ(f->finest_scale, c.finest) << c.preset;
    EXPECT_EQ(f->patch_stride, c.stride) << c.preset;
    EXPECT_EQ(f->grad_descent_iter, c.iter) << c.preset;
    EXPECT_EQ(f->variational_refinement_iter, c.refine) << c.preset;
  }
  FDSFlow f;
  EXPECT_EQ(f.variational_refinement_processors.size(), 10u);
  EXPECT_EQ(f.temporal_window, 10);
  EXPECT_EQ(f.weight_mode, 1);
  EXPECT_FLOAT_EQ(f.low_texture_threshold, 800.f);
  EXPECT_FALSE(f.temporal_filter);
}

TEST(FDSFlow, InputErrorsNameTheBeltFlowSource) {
  auto f = FDSFlow::create(1);
  cv::Mat flow;
  const cv::Mat img(64, 64, CV_8U, cv::Scalar(7));
  try {
    f->calc(cv::Mat(), img, flow);
    ADD_FAILURE();
  } catch (const cv::Exception& e) {
    EXPECT_EQ(e.code, cv::Error::StsAssert);
    EXPECT_EQ(e.file, "lumo/modules/flow/fds_flow/fds_flow");
    EXPECT_EQ(e.err, "!I0.empty() && I0.depth() == CV_8U && I0.channels() == 1");
  }
  EXPECT_EQ(f->frame_count, 0);
}

TEST(FDSFlow, FlowLimitsAreAnOpenIntervalInEitherOrder) {
  const Pair p = Shifted({96, 160}, 3.f);
  struct Case {
    std::pair<float, float> a, b;
    bool low_texture;  // every patch low-texture: only |v| < |B| counts
    bool accepted;
  };
  const Case cases[] = {
      {{-5, -1}, {7, 1}, false, true},
      {{7, 1}, {-5, -1}, false, true},
      {{-5, -1}, {1.f, 1}, false, false},
      {{3.5f, -1}, {7, 1}, false, false},
      {{3.5f, -1}, {7, 1}, true, true},   // looser test: |3| < 7
      {{-5, -1}, {1.f, 1}, true, false},  // |3| >= 1
  };
  for (const Case& c : cases) {
    auto f = SingleLevel();
    f->use_flow_limits = true;
    f->flow_limit_a = c.a;
    f->flow_limit_b = c.b;
    if (c.low_texture) {
      f->use_weighted_ssd = true;
      f->use_low_texture_constraint = true;
      f->low_texture_threshold = 1e30f;
    }
    cv::Mat flow;
    f->calc(p.I0, p.I1, flow);
    const float u = MeanU(flow);
    if (c.accepted)
      EXPECT_NEAR(u, 3.f, 0.5f) << c.a.first << " " << c.b.first << " " << c.low_texture;
    else  // a descent stopped early may end inside the limits and spread to its neighbours
      EXPECT_NEAR(u, 0.f, 1.f) << c.a.first << " " << c.b.first << " " << c.low_texture;
  }
}

TEST(FDSFlow, DescentPeriodRunsDescentOnlyOnMultiplesOfThePeriod) {
  const Pair p = Shifted({96, 160}, 3.f);
  struct Case {
    int frame_count;
    bool descent;
  };
  for (const Case& c : {Case{0, true}, Case{1, false}, Case{9, false}, Case{10, true}}) {
    auto f = SingleLevel();
    f->grad_descent_period = 10;
    f->frame_count = c.frame_count;
    cv::Mat flow;  // no input flow: without descent the patches keep the zero candidate
    f->calc(p.I0, p.I1, flow);
    EXPECT_NEAR(MeanU(flow), c.descent ? 3.f : 0.f, 0.5f) << c.frame_count;
    EXPECT_EQ(f->frame_count, c.frame_count + 1);
  }
}

TEST(FDSFlow, GatingRunsDescentWhereTheDistanceGrewBeyondTheTolerance) {
  const Pair p = Shifted({96, 160}, 3.f);
  for (float tolerance : {1.0f, 1e12f}) {
    auto f = SingleLevel();
    f->use_ssd_gating = true;
    cv::Mat flow;
    f->calc(p.I0, p.I1, flow);  // frame 0: descent everywhere, distances recorded
    EXPECT_NEAR(MeanU(flow), 3.f, 0.5f);
    ASSERT_EQ(f->previous_patch_ssd.size(), 1u);
    ASSERT_EQ(f->patch_ssd[0].size(), cv::Size(f->ws, f->hs));
    f->ssd_tolerance[0] = tolerance;
    f->frame_count = 3;
    cv::Mat fresh;  // the zero start is far worse than last call's match
    f->calc(p.I0, p.I1, fresh);
    EXPECT_NEAR(MeanU(fresh), tolerance < 2 ? 3.f : 0.f, 0.5f) << tolerance;
  }
}

// ---------------------------------------------------------------------------------------------
// Row classification on hand-made per-patch sums.

struct FDSFlowRows : ::testing::Test {
  FDSFlow f;
  void SetUp() override {
    f.patch_size = 8;
    f.patch_stride = 4;
    f.finest_scale = 0;
    f.coarsest_scale = 1;
    f.I0s = {cv::Mat(200, 48, CV_8U, cv::Scalar(0)), cv::Mat(100, 24, CV_8U, cv::Scalar(0))};
    f.hs = 4;
    f.ws = 3;
  }
};

TEST_F(FDSFlowRows, LackOfTextureCountsOnlySumsAboveOne) {
  f.I0w_buf = (cv::Mat_<float>(4, 3) << 1, 1, 0,     // nothing above 1: m = 0
               3000, 1000, 0.5f,                      // m = 2000, not below 2000
               1500, 0, 0,                             // m = 1500
               5000, 5000, 5000);
  f.updateRowsLackOfTexture(2000.f);
  EXPECT_EQ(f.low_texture_rows, (std::vector<bool>{true, false, true, false}));

  FDSFlow none;  // without weighted distances there is no texture sum: rows stay as they were
  none.low_texture_rows = {true};
  none.updateRowsLackOfTexture(2000.f);
  EXPECT_EQ(none.low_texture_rows, std::vector<bool>{true});
}

TEST_F(FDSFlowRows, MonoTextureIsTheMeanRatioOfHorizontalToVerticalEnergy) {
  f.I0xx_buf = (cv::Mat_<float>(4, 3) << 10, 10, 10, 50, 50, 9, 1, 1, 1, 5, 0, 0);
  f.I0yy_buf = (cv::Mat_<float>(4, 3) << 1, 1, 1, 10, 10, 1, 1, 1, 1, 0, 0, 0);
  f.updateRowsOfMonoTexture(4.f);
  EXPECT_EQ(f.mono_texture_rows, (std::vector<bool>{true, true, false, false}));
}

TEST_F(FDSFlowRows, TemporalFilterRowsStopAtTheirOwnLength) {
  // 200 rows: 49 patch rows; a stale source of a taller frame is longer.
  f.small_disparity_rows.assign(80, false);
  f.small_disparity_rows[2] = f.small_disparity_rows[70] = true;
  f.low_texture_rows = {false, false, false, true};
  f.mono_texture_rows = {true};
  f.updateTMFilterWorkRows();
  ASSERT_EQ(f.temporal_filter_rows.size(), 49u);
  std::vector<bool> want(49, false);
  want[0] = want[2] = want[3] = true;
  EXPECT_EQ(f.temporal_filter_rows, want);
}

TEST_F(FDSFlowRows, WeightedRowsCarrySegmentsToCoarserLevels) {
  f.small_disparity_rows.assign(49, false);
  f.small_disparity_rows[3] = f.small_disparity_rows[4] = f.small_disparity_rows[5] = true;
  f.updateWeightSSDWorkRows();
  ASSERT_EQ(f.weighted_ssd_rows.size(), 2u);
  EXPECT_EQ(f.weighted_ssd_rows[0], f.small_disparity_rows);
  std::vector<bool> coarse(24, false);  // (100 - 8) / 4 + 1
  coarse[1] = coarse[2] = true;
  EXPECT_EQ(f.weighted_ssd_rows[1], coarse);

  // Low-texture rows are ORed in, and a longer stale source is cut to the level's rows.
  f.small_disparity_rows.assign(90, false);
  f.low_texture_rows = {true};
  f.updateWeightSSDWorkRows();
  ASSERT_EQ(f.weighted_ssd_rows[0].size(), 49u);
  EXPECT_TRUE(f.weighted_ssd_rows[0][0]);

  // Both sources empty: earlier flags stay.
  f.small_disparity_rows.clear();
  f.low_texture_rows.clear();
  f.updateWeightSSDWorkRows();
  EXPECT_TRUE(f.weighted_ssd_rows[0][0]);
  EXPECT_EQ(f.weighted_ssd_rows[1].size(), 24u);
}

TEST_F(FDSFlowRows, SmallDisparityRowsUseValidBlocksOnly) {
  // Mask: the first patch row's patches are all invalid (fewer than 10 % valid pixels).
  cv::Mat mask(20, 16, CV_8U, cv::Scalar(255));
  mask.rowRange(0, 4).setTo(0);
  mask(cv::Rect(0, 4, 16, 4)).setTo(0);
  mask.at<uchar>(4, 0) = 255;  // 5 of 64 pixels in patch (0, 0): below 10 %
  f.record_block_disparity = true;
  f.block_disparity = {42.f};
  const float sx[] = {9, 9, 9,  //
                      1, -1, 2,  //
                      50, 60, 70};
  std::vector<bool> rows;
  f.keep_mask_pyramid = false;
  f.updateRowsOfSmallDisparity(sx, mask, 3, 3, 10.f, rows);
  EXPECT_EQ(rows, (std::vector<bool>{true, true, false}));
  ASSERT_EQ(f.block_disparity.size(), 3u);
  EXPECT_FLOAT_EQ(f.block_disparity[0], 42.f);  // no valid block: kept
  EXPECT_NEAR(f.block_disparity[1], 4.f / 3, 1e-5);
  EXPECT_FLOAT_EQ(f.block_disparity[2], 60.f);

  cv::Mat out;
  f.GenerateBlockMask(cv::Mat(), out, 3, 2, 0.1f);
  EXPECT_EQ(cv::countNonZero(out == 255), 6);
}

// ---------------------------------------------------------------------------------------------

TEST(FDSFlowHint, DensificationMaskHoldsCentresAndChildrenOfCoarserLevels) {
  FDSFlow f;
  f.patch_size = 8;
  f.patch_stride = 4;
  f.finest_scale = 0;
  f.coarsest_scale = 2;
  f.I0s = {cv::Mat(40, 40, CV_8U), cv::Mat(20, 20, CV_8U), cv::Mat(10, 10, CV_8U)};
  f.initDensiMask();
  ASSERT_EQ(f.densification_points.size(), 3u);
  for (int y = 16; y <= 19; ++y)
    for (int x = 16; x <= 19; ++x) EXPECT_EQ(f.densification_mask.at<uchar>(y, x), 255);
  EXPECT_EQ(f.densification_mask.at<uchar>(4, 4), 255);    // own centre
  EXPECT_EQ(f.densification_mask.at<uchar>(5, 5), 0);
  EXPECT_EQ(f.densification_points[2], (std::vector<cv::Point>{{4, 4}}));
  // Sorted by x, then y, without duplicates.
  const auto& p1 = f.densification_points[1];
  for (size_t k = 1; k < p1.size(); ++k)
    EXPECT_TRUE(p1[k - 1].x < p1[k].x || (p1[k - 1].x == p1[k].x && p1[k - 1].y < p1[k].y));

  // Same size: kept. Another finest size: rebuilt to match.
  f.densification_mask.at<uchar>(0, 0) = 7;
  f.initDensiMask();
  EXPECT_EQ(f.densification_mask.at<uchar>(0, 0), 7);
  f.I0s = {cv::Mat(24, 24, CV_8U), cv::Mat(12, 12, CV_8U), cv::Mat(6, 6, CV_8U)};
  f.initDensiMask();
  EXPECT_EQ(f.densification_mask.size(), cv::Size(24, 24));
  EXPECT_TRUE(f.densification_points[2].empty());  // 6 rows: no patch fits
}

TEST(FDSFlowHint, CoarsePointsGetHalfTheMeanOfTheirChildren) {
  FDSFlow f;
  f.patch_size = 8;
  f.patch_stride = 4;
  f.finest_scale = 0;
  f.coarsest_scale = 1;
  cv::Mat img(40, 40, CV_8U);
  cv::randu(img, 0, 255);
  f.I0s = {img, cv::Mat(20, 20, CV_8U)};
  f.I1s = f.I0s;
  f.w = f.h = 40;
  f.ws = f.hs = 9;
  f.Sx = cv::Mat(10, 10, CV_32F, cv::Scalar(3.f));
  f.Sy = cv::Mat(10, 10, CV_32F, cv::Scalar(-1.f));
  f.initDensiMask();
  // No call with an input flow sized the hint pyramids: the hint sizes them itself.
  ASSERT_TRUE(f.initial_Ux.empty());
  f.calcHintFlow();
  ASSERT_EQ(f.initial_Ux[1].size(), cv::Size(20, 20));
  const cv::Point c = f.densification_points[1].front();
  EXPECT_FLOAT_EQ(f.initial_Ux[1].at<float>(c.y, c.x), 1.5f);
  EXPECT_FLOAT_EQ(f.initial_Uy[1].at<float>(c.y, c.x), -0.5f);
  EXPECT_FLOAT_EQ(f.initial_Ux[0].at<float>(16, 16), 3.f);  // masked pixel
  EXPECT_FLOAT_EQ(f.initial_Ux[0].at<float>(5, 5), 0.f);    // outside the mask
  EXPECT_FLOAT_EQ(f.initial_Ux[1].at<float>(0, 0), 0.f);
}

// ---------------------------------------------------------------------------------------------

TEST(FDSFlowTemporal, EqualLimitsGiveAFilterWithoutBins) {
  const Pair p = Shifted({64, 128}, 2.f);
  auto f = SingleLevel();
  f->use_temporal_filter = true;
  cv::Mat flow;
  f->calc(p.I0, p.I1, flow);
  ASSERT_TRUE(f->temporal_filter);
  EXPECT_NEAR(MeanU(flow), 2.f, 0.5f);
}

TEST(FDSFlowTemporal, FiltersAnOutlierFrameOnPatchesAndOnTheDenseFlow) {
  const Pair steady = Shifted({64, 160}, 2.f, 5);
  const Pair jump = Shifted({64, 160}, 4.f, 5);
  for (bool on_patches : {true, false}) {
    auto f = SingleLevel();
    f->use_temporal_filter = true;
    f->temporal_filter_on_patches = on_patches;
    f->use_previous_flow = true;  // every patch row goes through the filter
    f->use_flow_limits = true;
    f->flow_limit_a = {-10.f, -5.f};
    f->flow_limit_b = {10.f, 5.f};
    cv::Mat flow;
    for (int k = 0; k < 5; ++k) {
      cv::Mat fresh;
      f->calc(steady.I0, steady.I1, fresh);
      flow = fresh;
    }
    EXPECT_NEAR(MeanU(flow), 2.f, 0.5f);
    cv::Mat out;
    f->calc(jump.I0, jump.I1, out);
    EXPECT_NEAR(MeanU(out), 2.f, 0.6f) << on_patches;

    // Another grid: a new filter with a fresh history.
    const TemporalMedianFilter* before = f->temporal_filter.get();
    const Pair other = Shifted({48, 96}, 4.f, 6);
    cv::Mat o;
    f->calc(other.I0, other.I1, o);
    EXPECT_NE(f->temporal_filter.get(), before);
    EXPECT_NEAR(MeanU(o, 10), 4.f, 0.6f) << on_patches;
  }
}

TEST(FDSFlow, SmallDisparityRowsAppearFromTheFourthCall) {
  const Pair p = Shifted({64, 96}, 1.f);
  auto f = FDSFlow::create(1);
  f->use_weighted_ssd = true;
  f->record_block_disparity = true;
  for (int k = 0; k < 4; ++k) {
    EXPECT_TRUE(f->small_disparity_rows.empty()) << k;
    cv::Mat flow;
    f->calc(p.I0, p.I1, flow);
  }
  ASSERT_EQ((int)f->small_disparity_rows.size(), f->hs);
  // 64 columns: threshold 5 finest-level pixels, far above the 0.25 of this pair.
  for (bool b : f->small_disparity_rows) EXPECT_TRUE(b);
  EXPECT_EQ(f->block_disparity.size(), f->small_disparity_rows.size());
}

// A belt sequence as the facade drives it, with every option on and the frame size changing.
TEST(FDSFlowSequence, ThirtyFramesWithSizeChanges) {
  const cv::Size sizes[] = {{60, 540}, {60, 540}, {72, 400}, {48, 256}, {60, 540}};
  for (bool hint : {true, false}) {
    auto f = FDSFlow::create(1);
    f->use_flow_limits = true;
    f->flow_limit_a = {-20.f, -8.f};
    f->flow_limit_b = {30.f, 8.f};
    f->use_weighted_ssd = true;
    f->use_ssd_gating = true;
    f->use_temporal_filter = true;
    f->use_previous_flow = true;
    f->use_hint_flow = hint;
    f->use_low_texture_constraint = true;
    f->record_block_disparity = true;
    f->grad_descent_period = 10;
    f->use_pixel_masks = true;
    cv::Mat flow;
    for (int k = 0; k < 30; ++k) {
      const cv::Size sz = sizes[(k / 6) % 5];
      f->weight_mode = k % 3;
      f->temporal_filter_on_patches = (k / 10) % 2 == 0;
      const Pair p = Shifted(sz, 3.f + 0.1f * (k % 4), k);
      cv::Mat m0(sz, CV_8U, cv::Scalar(255)), m1(sz, CV_8U, cv::Scalar(255));
      m0.colRange(0, 4).setTo(0);
      m1.colRange(sz.width - 4, sz.width).setTo(128);
      cv::Mat motion(sz, CV_8U, cv::Scalar(0));
      motion.rowRange(0, sz.height / 2).setTo(255);
      std::vector<cv::Mat> masks{m0, m1};
      const bool had_input = flow.size() == sz;
      f->calc(p.I0, p.I1, flow, masks, motion);  // flow of the last frame, if of this size
      ASSERT_EQ(flow.size(), sz);
      ASSERT_EQ(flow.type(), CV_32FC2);
      cv::Mat c[2];
      cv::split(flow, c);
      cv::Mat finite = c[0] == c[0];
      EXPECT_GT(cv::countNonZero(finite), sz.area() / 2) << k;
      EXPECT_EQ((int)f->weighted_ssd_rows[f->finest_scale].size(),
                (f->I0s[f->finest_scale].rows - f->patch_size) / f->patch_stride + 1);
      if (!f->small_disparity_rows.empty()) {
        EXPECT_EQ((int)f->small_disparity_rows.size(), f->hs);
        EXPECT_EQ(f->block_disparity.size(), f->small_disparity_rows.size());
      }
      if (had_input) {
        EXPECT_EQ(f->previous_flow.size(), sz) << k;
      }
      if (hint) {
        EXPECT_EQ(f->densification_mask.size(), f->I0s[f->finest_scale].size());
      }
    }
    EXPECT_EQ(f->frame_count, 30);
  }
}

// Weighted distances after a change of belt size: the row flags of the old grid must not steer
// the new one. Every frame after a change is as good as on an object that began at that size.
TEST(FDSFlowSequence, WeightedDistancesAfterSizeChangesMatchAFreshObject) {
  const cv::Size sizes[] = {{60, 540}, {72, 400}, {60, 540}};
  const float u = 2.f;
  auto make = [] {
    auto f = FDSFlow::create(1);
    f->use_weighted_ssd = true;
    return f;
  };
  auto epe = [u](const cv::Mat& flow) {
    const cv::Mat truth(flow.size(), CV_32FC2, cv::Scalar(u, 0.f));
    return synthetic::EndpointError(flow, truth, 8);
  };
  auto seq = make();
  cv::Mat seq_flow;  // kept from frame to frame, as the facade does
  int frame = 0;
  for (int s = 0; s < 3; ++s) {
    auto fresh = make();
    cv::Mat fresh_flow;
    for (int k = 0; k < 6; ++k, ++frame) {
      const Pair p = Shifted(sizes[s], u, frame);
      seq->calc(p.I0, p.I1, seq_flow);
      fresh->calc(p.I0, p.I1, fresh_flow);
      const double e_seq = epe(seq_flow), e_fresh = epe(fresh_flow);
      EXPECT_LT(e_fresh, 0.2) << "frame " << frame;
      EXPECT_LE(e_seq, 1.1 * e_fresh + 1e-6) << "frame " << frame << " size " << sizes[s];
    }
    ASSERT_FALSE(seq->small_disparity_rows.empty());
    EXPECT_EQ((int)seq->small_disparity_rows.size(), seq->hs);
    EXPECT_EQ(seq->small_disparity_rows, fresh->small_disparity_rows);
  }
  EXPECT_EQ(seq->frame_count, 18);
}

// ---------------------------------------------------------------------------------------------

// With none of its options on, the belt flow is the dense inverse search.
TEST(FDSFlow, WithoutOptionsMatchesTheDenseInverseSearch) {
  const Pair p = Shifted({60, 540}, 3.f, 9);
  for (int preset : {0, 1, 2}) {
    auto fds = FDSFlow::create(preset);
    auto dis = DISOpticalFlow::create(preset);
    cv::Mat a, b;
    for (int k = 0; k < 2; ++k) {  // the second call starts from the first one's flow
      fds->calc(p.I0, p.I1, a);
      dis->calc(p.I0, p.I1, b);
      EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0) << preset << " " << k;
    }
  }
}

// ---------------------------------------------------------------------------------------------

// Mode 2 sums no weight image: the patch texture reads as 0, so every row lacks texture and a
// weighted distance scales every difference by q = 0.
TEST(FDSFlow, WeightMode2ReadsThePatchTextureAsZero) {
  const Pair p = Shifted({64, 128}, 2.f);
  auto f = SingleLevel();
  f->use_weighted_ssd = true;
  f->weight_mode = 2;
  f->record_patch_ssd = true;
  cv::Mat flow;
  f->calc(p.I0, p.I1, flow);
  EXPECT_EQ(cv::countNonZero(f->I0w_buf), 0);
  for (bool b : f->low_texture_rows) EXPECT_TRUE(b);
  for (bool b : f->weighted_ssd_rows[0]) EXPECT_TRUE(b);
  const cv::Mat ssd = f->patch_ssd[0];
  EXPECT_EQ(cv::countNonZero(ssd), 0);
}

// Distance records follow the pyramid when a frame of another size brings more levels.
TEST(FDSFlow, PatchDistancesAreSizedWithThePyramid) {
  auto f = FDSFlow::create(1);
  f->use_ssd_gating = true;
  for (cv::Size sz : {cv::Size(40, 64), cv::Size(320, 256), cv::Size(40, 64)}) {
    const Pair p = Shifted(sz, 1.f);
    cv::Mat flow;
    f->calc(p.I0, p.I1, flow);
    ASSERT_EQ((int)f->patch_ssd.size(), f->coarsest_scale + 1) << sz;
    ASSERT_EQ(f->ssd_tolerance.size(), f->patch_ssd.size());
    for (int l = f->finest_scale; l <= f->coarsest_scale; ++l) {
      const int rows = ((f->I0s[l].rows - 8) / 4) + 1, cols = ((f->I0s[l].cols - 8) / 4) + 1;
      EXPECT_EQ(f->patch_ssd[l].size(), cv::Size(cols, rows)) << sz << " level " << l;
      EXPECT_EQ(f->previous_patch_ssd[l].size(), f->patch_ssd[l].size());
    }
  }
}

}  // namespace
}  // namespace flow
}  // namespace lumo
