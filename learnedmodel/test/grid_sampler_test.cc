/*
 * Checks how GridSampler reads an image at normalised coordinates, in both the planar NCHW and the
 * packed NC4HW4 layout. SamplePlanar calls Execute directly, while SamplePacked converts the
 * input, samples it, checks the padding lanes and converts back, so both return plain NCHW vectors
 * that can be compared. Expected values come from hand-worked rows, from the source pixels, from
 * the other layout or from cv::remap. Random inputs use fixed seeds, so a failing run can be
 * repeated.
 */
#include "learnedmodel/grid_sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "learnedmodel/tensor_format.h"

namespace {

using orvo::GridSampler;
using orvo::InterpMode;
using orvo::PaddingMode;

// The generator is local and seeded by the caller, so equal arguments give equal data and calls do
// not affect each other.
std::vector<float> Random(size_t n, unsigned seed, float lo = 0, float hi = 1) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

// Samples an NCHW tensor through the NC4HW4 path and unpacks the result.
std::vector<float> SamplePacked(const GridSampler& s, const std::vector<float>& in, int n, int c,
                                int h, int w, const std::vector<float>& grid, int hg, int wg) {
  // Channels are stored in blocks of four, rounded up: c = 6 gives c4 = 2, which is 8 lanes with 2
  // spare.
  const int c4 = (c + 3) / 4;
  // The output starts at -1, so a value that Execute fails to write cannot pass for a sampled
  // zero.
  std::vector<float> packed(size_t(n) * c4 * h * w * 4), out(size_t(n) * c4 * hg * wg * 4, -1);
  // The packed shape has no fifth dimension: the four lanes are folded into the width, hence 4 *
  // w.
  EXPECT_EQ(orvo::ConvertTensorFormat(in.data(), packed.data(), orvo::NCHW, orvo::NC4HW4,
                                      {n, c, h, w}, {n, c4, h, 4 * w}), 0);
  EXPECT_EQ(s.Execute(packed.data(), grid.data(), {n, c4, h, 4 * w}, {n, hg, wg, 2},
                      {n, c4, hg, 4 * wg}, out.data(), orvo::NC4HW4), 0);
  // Spare lanes must be written as zero, not left at the -1 fill. With c = 6 this visits channels
  // 6 and 7, which are lanes 2 and 3 of block 1; when c is a multiple of four the loop is empty.
  for (int b = 0; b < n; ++b)
    for (int ch = c; ch < c4 * 4; ++ch)
      for (int p = 0; p < hg * wg; ++p)
        EXPECT_EQ(out[((size_t(b) * c4 + ch / 4) * hg * wg + p) * 4 + ch % 4], 0.0f) << "spare lane";
  std::vector<float> planar(size_t(n) * c * hg * wg);
  // Going back to c channels drops the spare lanes, so the result has the same size and order as
  // that of SamplePlanar.
  EXPECT_EQ(orvo::ConvertTensorFormat(out.data(), planar.data(), orvo::NC4HW4, orvo::NCHW,
                                      {n, c4, hg, 4 * wg}, {n, c, hg, wg}), 0);
  return planar;
}

std::vector<float> SamplePlanar(const GridSampler& s, const std::vector<float>& in, int n, int c,
                                int h, int w, const std::vector<float>& grid, int hg, int wg) {
  std::vector<float> out(size_t(n) * c * hg * wg, -1);
  EXPECT_EQ(s.Execute(in.data(), grid.data(), {n, c, h, w}, {n, hg, wg, 2}, {n, c, hg, wg},
                      out.data(), orvo::NCHW), 0);
  return out;
}

TEST(GridSampler, CoordinateAndPaddingRulesOnOneRow) {
  const std::vector<float> row5 = {2, 3, 5, 7, 11}, row4 = {2, 3, 5, 7}, row1 = {2};
  // Mode 0 is bilinear and 1 nearest; padding 0 reads zeros outside the image and 1 repeats the
  // edge. Example, not aligned with four columns: g = 0 gives p = ((0 + 1) * 4 - 1) / 2 = 1.5, so
  // bilinear returns (3 + 5) / 2 = 4 and nearest returns column floor(1.5 + 0.5) = 2, which is 5.
  struct Case {
    int mode, padding;
    bool align;
    const std::vector<float>* row;
    float g, want;
  } cases[] = {
      // Aligned, one column: every point is column 0.
      {0, 0, true, &row1, -1, 2}, {0, 0, true, &row1, 0.3f, 2}, {1, 0, true, &row1, 1, 2},
      // Aligned, five columns: p = 2 (g + 1).
      {0, 0, true, &row5, -1, 2}, {0, 0, true, &row5, 1, 11}, {0, 0, true, &row5, -0.5f, 3},
      {0, 1, true, &row5, 0.25f, 6}, {1, 0, true, &row5, 0.25f, 7}, {1, 1, true, &row5, -0.25f, 5},
      // Not aligned, four columns: -1 is -0.5 and +1 is 3.5.
      {0, 0, false, &row4, -1, 1}, {0, 1, false, &row4, -1, 2}, {1, 0, false, &row4, -1, 2},
      {1, 1, false, &row4, -1, 2}, {1, 0, false, &row4, 1, 0}, {1, 1, false, &row4, 1, 7},
      {0, 0, false, &row4, 1, 3.5f}, {0, 1, false, &row4, 1, 7}, {0, 0, false, &row4, -0.75f, 2},
      {0, 0, false, &row4, 0, 4}, {1, 0, false, &row4, 0, 5},
      // Far outside.
      {0, 0, false, &row4, -9, 0}, {0, 1, false, &row4, 9, 7}, {1, 1, false, &row4, -9, 2},
      // Unknown modes sample bilinearly; unknown paddings act as border.
      {2, 0, false, &row4, 0, 4}, {7, 1, false, &row4, 1, 7}, {0, 2, false, &row4, -1, 2},
      {1, 5, false, &row4, 1, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " padding " << c.padding << " align "
                                    << c.align << " W " << c.row->size() << " g " << c.g);
    // The casts let the table pass numbers such as 7 that are outside the tested enum values, to
    // pin the fallback behaviour.
    const GridSampler s(static_cast<InterpMode>(c.mode), static_cast<PaddingMode>(c.padding), c.align);
    const int w = static_cast<int>(c.row->size());
    // A y of 0 lands on row 0 of a one-row image under both conventions, so only x decides the
    // result.
    const std::vector<float> grid = {c.g, 0.0f};
    EXPECT_NEAR(SamplePlanar(s, *c.row, 1, 1, 1, w, grid, 1, 1)[0], c.want, 1e-6);
    EXPECT_NEAR(SamplePacked(s, *c.row, 1, 1, 1, w, grid, 1, 1)[0], c.want, 1e-6);
  }
}

TEST(GridSampler, BilinearOnAPixelCentreIsExact) {
  const std::vector<float> in = Random(4 * 6, 3, 2, 100);
  const GridSampler s(orvo::kInterpBilinear, orvo::kPaddingZeros, true);
  // Aligned, 6 columns and 4 rows: column 2 is g = -0.2, row 1 is g = -1/3.
  const std::vector<float> grid = {-0.2f, -1.0f / 3};
  // Neither coordinate is exact in float, so a tiny weight may fall on a neighbouring pixel; hence
  // the tolerance.
  EXPECT_NEAR(SamplePlanar(s, in, 1, 1, 4, 6, grid, 1, 1)[0], in[1 * 6 + 2], 1e-4);
  const std::vector<float> corner = {1, 1};
  // Here g = 1 maps exactly to column 5 and row 3. The neighbours beyond the edge get weight 0, so
  // zero padding must not disturb the value and exact equality is required.
  EXPECT_EQ(SamplePlanar(s, in, 1, 1, 4, 6, corner, 1, 1)[0], in[3 * 6 + 5]);
}

TEST(GridSampler, PackedLayoutMatchesPlanarForEveryModeWithBatches) {
  const int n = 2, c = 6, h = 9, w = 11, hg = 7, wg = 13;
  const std::vector<float> in = Random(size_t(n) * c * h * w, 11);
  // The range goes past -1 and 1 so that some points fall outside the image and the padding rule
  // is used too.
  const std::vector<float> grid = Random(size_t(n) * hg * wg * 2, 12, -1.3f, 1.3f);
  for (int mode : {0, 1})
    for (int padding : {0, 1})
      for (bool align : {false, true}) {
        SCOPED_TRACE(testing::Message() << mode << padding << align);
        const GridSampler s(static_cast<InterpMode>(mode), static_cast<PaddingMode>(padding), align);
        // Vectors are compared with exact float equality, so both layouts must produce the same
        // values, not merely close ones.
        EXPECT_EQ(SamplePacked(s, in, n, c, h, w, grid, hg, wg),
                  SamplePlanar(s, in, n, c, h, w, grid, hg, wg));
      }
}

TEST(GridSampler, EachBatchUsesItsOwnImageAndGrid) {
  const int c = 3, h = 5, w = 4, hg = 3, wg = 6;
  const std::vector<float> in = Random(size_t(2) * c * h * w, 21);
  const std::vector<float> grid = Random(size_t(2) * hg * wg * 2, 22, -1, 1);
  const GridSampler s(orvo::kInterpBilinear, orvo::kPaddingBorder, false);
  const std::vector<float> both = SamplePlanar(s, in, 2, c, h, w, grid, hg, wg);
  // Runs the second image alone with the second grid. Image 1 starts after 3 * 5 * 4 = 60 floats
  // and grid 1 after 3 * 6 * 2 = 36; using image 0 or grid 0 for it would change the result.
  const std::vector<float> second =
      SamplePlanar(s, std::vector<float>(in.begin() + c * h * w, in.end()), 1, c, h, w,
                   std::vector<float>(grid.begin() + hg * wg * 2, grid.end()), hg, wg);
  EXPECT_EQ(std::vector<float>(both.begin() + c * hg * wg, both.end()), second);
  EXPECT_EQ(SamplePacked(s, in, 2, c, h, w, grid, hg, wg), both);
}

TEST(GridSampler, ManyChannelsStillSampleEveryPlane) {
  // More channels than the machine has threads: the workers are capped, every plane is done.
  const int c = 600, h = 2, w = 3;
  const std::vector<float> in = Random(size_t(c) * h * w, 31);
  const std::vector<float> grid = {-1, -1, 1, 1};  // aligned: first and last pixel
  const GridSampler s(orvo::kInterpNearest, orvo::kPaddingZeros, true);
  const std::vector<float> out = SamplePlanar(s, in, 1, c, h, w, grid, 1, 2);
  for (int ch = 0; ch < c; ++ch) {
    // Each plane has two output points, so plane ch starts at ch * 2. Comparing with that plane's
    // own first and last pixel shows up a skipped or swapped plane.
    ASSERT_EQ(out[ch * 2], in[ch * h * w]) << ch;
    ASSERT_EQ(out[ch * 2 + 1], in[ch * h * w + h * w - 1]) << ch;
  }
  // An empty batch succeeds and writes nothing: the marker 5 must survive.
  std::vector<float> none(1, 5.0f);
  EXPECT_EQ(s.Execute(in.data(), grid.data(), {0, c, h, w}, {0, 1, 2, 2}, {0, c, 1, 2},
                      none.data(), orvo::NCHW), 0);
  EXPECT_EQ(none[0], 5.0f);
}

// cv::remap on maps made with the same coordinate formula. Points sit on 1/32 steps, where
// remap's fixed-point weights are exact, and away from the .5 ties that its rounding breaks
// differently from floor(x + 0.5).
TEST(GridSampler, AgreesWithRemapPerChannel) {
  const int c = 5, h = 23, w = 31, hg = 17, wg = 19;
  const std::vector<float> in = Random(size_t(c) * h * w, 41);
  std::mt19937 rng(42);
  // Positions are in 1/32 pixel and reach three pixels beyond the image on both sides, so padding
  // is compared as well.
  std::uniform_int_distribution<int> step(-3 * 32, (w + 3) * 32), vstep(-3 * 32, (h + 3) * 32);
  for (int mode : {0, 1})
    for (int padding : {0, 1})
      for (bool align : {false, true}) {
        SCOPED_TRACE(testing::Message() << mode << padding << align);
        // These two terms cover both conventions in p = ((g + 1) * (size - so) - po) / 2. The grid
        // lines below use its inverse: not aligned with w = 31, px = 15 gives g = 31 / 31 - 1 = 0,
        // which maps back to 15.
        const float so = align ? 1.0f : 0.0f, po = align ? 0.0f : 1.0f;
        std::vector<float> grid(size_t(hg) * wg * 2);
        cv::Mat mapx(hg, wg, CV_32F), mapy(hg, wg, CV_32F);
        for (int i = 0; i < hg * wg; ++i) {
          int sx = step(rng), sy = vstep(rng);
          if (mode == 1) {  // keep nearest away from ties
            // The mask also finds ties at negative positions: -16 & 31 is 16, which is -0.5 pixel.
            if ((sx & 31) == 16) ++sx;
            if ((sy & 31) == 16) ++sy;
          }
          const double px = sx / 32.0, py = sy / 32.0;
          grid[2 * i] = static_cast<float>((2 * px + po) / (w - so) - 1);
          grid[2 * i + 1] = static_cast<float>((2 * py + po) / (h - so) - 1);
          // The map is computed from the rounded float grid rather than from px, so remap sees the
          // same rounding error as the sampler.
          mapx.at<float>(i) = ((grid[2 * i] + 1) * (w - so) - po) * 0.5f;
          mapy.at<float>(i) = ((grid[2 * i + 1] + 1) * (h - so) - po) * 0.5f;
        }
        const GridSampler s(static_cast<InterpMode>(mode), static_cast<PaddingMode>(padding), align);
        const std::vector<float> ours = SamplePacked(s, in, 1, c, h, w, grid, hg, wg);
        double worst = 0;
        for (int ch = 0; ch < c; ++ch) {
          // This Mat wraps the plane inside the input vector without copying. The const_cast is
          // needed by the constructor; remap only reads from it.
          const cv::Mat plane(h, w, CV_32F, const_cast<float*>(in.data()) + ch * h * w);
          cv::Mat want;
          cv::remap(plane, want, mapx, mapy, mode == 1 ? cv::INTER_NEAREST : cv::INTER_LINEAR,
                    padding == 0 ? cv::BORDER_CONSTANT : cv::BORDER_REPLICATE, cv::Scalar(0));
          for (int i = 0; i < hg * wg; ++i)
            worst = std::max(worst, double(std::abs(want.at<float>(i) - ours[ch * hg * wg + i])));
        }
        EXPECT_LE(worst, 1e-5);
      }
}

}  // namespace
