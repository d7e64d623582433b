/*
 * Checks ConvertTensorFormat between planar, interleaved and four-lane packed data. Random tensors
 * go through a conversion and back and must return exactly equal; single elements are also
 * compared at computed offsets, because two errors that cancel in a round trip would otherwise
 * pass. Other format pairs must be refused without touching the destination.
 */
#include "learnedmodel/tensor_format.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using orvo::ConvertTensorFormat;

std::vector<float> Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-4, 4);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

TEST(ConvertTensorFormat, PackedRoundTripsKeepEveryChannelAndZeroTheSpareLanes) {
  const int n = 2, h = 3, w = 5;
  for (int c = 1; c <= 9; ++c) {
    SCOPED_TRACE(c);
    // Rounds up to whole blocks: 5 channels take 2 blocks, which leaves 3 spare lanes.
    const int c4 = (c + 3) / 4;
    const std::vector<float> src = Random(size_t(n) * c * h * w, 100 + c);
    // Filled with -1 so that a spare lane the conversion skips fails the zero check below.
    std::vector<float> packed(size_t(n) * c4 * h * w * 4, -1.0f), back(src.size(), -1.0f);
    // The packed shape counts the lanes in its last dimension: 4 * 5 = 20 here.
    const std::vector<int32_t> planar{n, c, h, w}, blocks{n, c4, h, 4 * w};
    ASSERT_EQ(ConvertTensorFormat(src.data(), packed.data(), orvo::NCHW, orvo::NC4HW4, planar, blocks), 0);
    // For c = 5 this visits channels 5 to 7, lanes 1 to 3 of block 1; for c = 4 or 8 it visits
    // none.
    for (int b = 0; b < n; ++b)
      for (int ch = c; ch < c4 * 4; ++ch)
        for (int p = 0; p < h * w; ++p)
          ASSERT_EQ(packed[((size_t(b) * c4 + ch / 4) * h * w + p) * 4 + ch % 4], 0.0f);
    // Lane k of block b is channel 4b + k.
    EXPECT_EQ(packed[((1 * c4 + (c - 1) / 4) * h * w + 7) * 4 + (c - 1) % 4],
              src[(size_t(1) * c + c - 1) * h * w + 7]);
    ASSERT_EQ(ConvertTensorFormat(packed.data(), back.data(), orvo::NC4HW4, orvo::NCHW, blocks, planar), 0);
    EXPECT_EQ(back, src);
  }
}

TEST(ConvertTensorFormat, InterleavedRoundTrips) {
  const int n = 2, c = 3, h = 4, w = 2;
  const std::vector<float> src = Random(size_t(n) * c * h * w, 5);
  std::vector<float> nhwc(src.size()), back(src.size());
  ASSERT_EQ(ConvertTensorFormat(src.data(), nhwc.data(), orvo::NCHW, orvo::NHWC, {n, c, h, w}, {n, h, w, c}), 0);
  // Batch 1, channel 2, row 2, column 1: offset 41 interleaved and 45 planar.
  EXPECT_EQ(nhwc[((1 * h + 2) * w + 1) * c + 2], src[((1 * c + 2) * h + 2) * w + 1]);
  ASSERT_EQ(ConvertTensorFormat(nhwc.data(), back.data(), orvo::NHWC, orvo::NCHW, {n, h, w, c}, {n, c, h, w}), 0);
  EXPECT_EQ(back, src);
}

TEST(ConvertTensorFormat, OtherPairsAnswer203AndWriteNothing) {
  const std::pair<orvo::TensorFormat, orvo::TensorFormat> pairs[] = {
      {orvo::NHWC, orvo::NC4HW4}, {orvo::NC4HW4, orvo::NHWC}, {orvo::NCHW, orvo::NCHW},
      {orvo::NC4HW4, orvo::NC4HW4}, {static_cast<orvo::TensorFormat>(7), orvo::NCHW}};
  const std::vector<float> src(16, 1.0f);
  for (const auto& [from, to] : pairs) {
    std::vector<float> dst(16, 9.0f);
    // A pair of equal formats is refused too, not treated as a copy.
    EXPECT_EQ(ConvertTensorFormat(src.data(), dst.data(), from, to, {1, 1, 2, 8}, {1, 1, 2, 8}), 203)
        << from << " -> " << to;
    // The 9s show that no element was written before the refusal.
    EXPECT_EQ(dst, std::vector<float>(16, 9.0f));
  }
}

}  // namespace
