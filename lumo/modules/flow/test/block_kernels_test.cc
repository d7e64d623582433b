/*
 * Checks the lookup tables and the kernels for block SAD and block copy. The registry tests sweep
 * sizes, depths and architectures to pin down which keys have a kernel. The kernel tests take
 * their sizes from KernelSizes, fill PitchedBlock buffers with random bytes and compare each
 * result with a plain loop. SSE2 checks are compiled in where the platform has it, and also hold
 * those kernels to the portable results on the same data.
 */
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "flow/BlockFlow/block_sizes.h"
#include "flow/BlockFlow/copy_functions.h"
#include "flow/BlockFlow/sad_functions.h"

namespace lumo {
namespace block_flow {
namespace {

struct BlockSize {
  int w, h;
};

// The macro list is expanded through AS_SIZE into one {w, h} entry per size, so the tests follow
// that list when it changes. The fixed counts of 51, 52 and 46 below have to be adapted by hand.
const std::vector<BlockSize>& KernelSizes() {
  static const std::vector<BlockSize> sizes = {
#define AS_SIZE(w, h) {w, h},
      BLOCK_FLOW_KERNEL_SIZES(AS_SIZE)
#undef AS_SIZE
  };
  return sizes;
}

// Sizes of width 2 and 3 have no SSE2 kernel; they are the 5 that separate the 51 listed sizes
// from the 46 SSE2 ones.
bool HasSse2Cut(int width) { return width != 3 && width != 2; }

// A block of `rows` rows with its own pitch inside a buffer that holds exactly the addressed
// bytes, so that ASan reports any read or write outside the block.
class PitchedBlock {
 public:
  // The last row is stored without its gap: 3 rows of 4 bytes at pitch 6 take 2 x 6 + 4 = 16
  // bytes. At pitch -6 the first row starts at offset 12 and the rows follow at 6 and 0. The
  // absolute pitch must be at least rowBytes, or rows would overlap.
  PitchedBlock(int rowBytes, int rows, int pitch, std::mt19937* rng)
      : pitch_(pitch),
        bytes_(static_cast<size_t>((rows - 1) * std::abs(pitch) + rowBytes)) {
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& b : bytes_) b = static_cast<uint8_t>(byte(*rng));
    // With a negative pitch the first row is the last one in memory.
    first_ = pitch >= 0 ? 0 : static_cast<size_t>((rows - 1) * -pitch);
  }
  const uint8_t* first() const { return bytes_.data() + first_; }
  uint8_t* first() { return bytes_.data() + first_; }
  int pitch() const { return pitch_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  int pitch_;
  std::vector<uint8_t> bytes_;
  size_t first_ = 0;
};

unsigned int ReferenceSad(const PitchedBlock& a, const PitchedBlock& b, int w, int h,
                          int sampleBytes) {
  unsigned int sum = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* pa = a.first() + y * a.pitch() + x * sampleBytes;
      const uint8_t* pb = b.first() + y * b.pitch() + x * sampleBytes;
      // A 16-bit sample is put together from two bytes, low byte first, which matches a native
      // read on a little-endian machine and needs no alignment. Pitches count bytes at both
      // depths.
      const int va = sampleBytes == 1 ? pa[0] : pa[0] | (pa[1] << 8);
      const int vb = sampleBytes == 1 ? pb[0] : pb[0] | (pb[1] << 8);
      sum += static_cast<unsigned int>(std::abs(va - vb));
    }
  }
  return sum;
}

TEST(SadRegistry, HoldsTheTableOfMembers) {
  int c8 = 0, c16 = 0, sse2 = 0;
  // The sweep goes one step beyond the range 0 to 64 on both sides, so the totals catch surplus
  // entries as well as missing ones.
  for (int w = -1; w <= 65; ++w) {
    for (int h = -1; h <= 65; ++h) {
      if (get_sad_function(w, h, 8, ARCH_NONE)) ++c8;
      if (get_sad_function(w, h, 16, ARCH_NONE)) ++c16;
      if (get_sad_function(w, h, 8, ARCH_SSE2)) ++sse2;
      EXPECT_EQ(get_sad_function(w, h, 16, ARCH_SSE2), nullptr) << w << "x" << h;
      EXPECT_EQ(get_sad_function(w, h, 8, static_cast<arch_t>(1)), nullptr) << w << "x" << h;
    }
  }
  // 51 sizes plus the zero kernel at each depth; 46 SSE2 kernels.
  EXPECT_EQ(c8, 52);
  EXPECT_EQ(c16, 52);
#if defined(__SSE2__)
  EXPECT_EQ(sse2, 46);
#endif
  for (const BlockSize& s : KernelSizes()) {
    EXPECT_NE(get_sad_function(s.w, s.h, 8, ARCH_NONE), nullptr) << s.w << "x" << s.h;
    EXPECT_NE(get_sad_function(s.w, s.h, 16, ARCH_NONE), nullptr) << s.w << "x" << s.h;
#if defined(__SSE2__)
    EXPECT_EQ(get_sad_function(s.w, s.h, 8, ARCH_SSE2) != nullptr, HasSse2Cut(s.w))
        << s.w << "x" << s.h;
#endif
  }
}

TEST(SadRegistry, KeysAndNormalisedDepths) {
  const sad_function_t c16 = get_sad_function(16, 16, 16, ARCH_NONE);
  EXPECT_EQ(get_sad_function(16, 16, 8, ARCH_NONE), (&Sad_C<16, 16, uint8_t>));
  EXPECT_EQ(c16, (&Sad_C<16, 16, uint16_t>));
#if defined(__SSE2__)
  EXPECT_EQ(get_sad_function(16, 16, 8, ARCH_SSE2), (&::Sad_sse2<16, 16>));
#endif
  // Depths 10, 12 and 15 lead to the 16-bit kernel, while 9 and 17 have none; a depth is not
  // simply rounded up to the next table.
  for (int bits : {10, 12, 15}) EXPECT_EQ(get_sad_function(16, 16, bits, ARCH_NONE), c16) << bits;
  for (int bits : {0, 7, 9, 17, 32}) {
    EXPECT_EQ(get_sad_function(16, 16, bits, ARCH_NONE), nullptr) << bits;
  }
  EXPECT_EQ(get_sad_function(3, 3, 8, ARCH_SSE2), nullptr);
  EXPECT_EQ(get_sad_function(2, 1, 8, ARCH_SSE2), nullptr);
  EXPECT_NE(get_sad_function(3, 3, 8, ARCH_NONE), nullptr);
  for (const BlockSize& s : std::vector<BlockSize>{
           {64, 8}, {48, 32}, {32, 48}, {8, 64}, {4, 16}, {5, 5}, {-16, -16}, {1, 1}}) {
    EXPECT_EQ(get_sad_function(s.w, s.h, 8, ARCH_NONE), nullptr) << s.w << "x" << s.h;
  }
  // Lookups are stateless: the same key gives the same kernel after a failed lookup.
  EXPECT_EQ(get_sad_function(8, 8, 8, ARCH_NONE), get_sad_function(8, 8, 8, ARCH_NONE));
}

TEST(SadRegistry, ZeroKernelReadsNothing) {
  const sad_function_t zero8 = get_sad_function(0, 0, 8, ARCH_NONE);
  ASSERT_NE(zero8, nullptr);
  // Both depths share a single zero kernel. It may be called with null pointers because it returns
  // 0 without reading, and it has no SSE2 counterpart.
  EXPECT_EQ(get_sad_function(0, 0, 16, ARCH_NONE), zero8);
  EXPECT_EQ(zero8(nullptr, 0, nullptr, 0), 0u);
  EXPECT_EQ(get_sad_function(0, 0, 8, ARCH_SSE2), nullptr);
}

TEST(SadKernels, ExtremeTotals) {
  // The zero buffer is sized for the largest reader, 64 x 64 samples of two bytes, and serves the
  // smaller blocks too.
  std::vector<uint8_t> ones(16 * 16, 255), zeros(64 * 64 * 2, 0);
  EXPECT_EQ(get_sad_function(16, 16, 8, ARCH_NONE)(ones.data(), 16, zeros.data(), 16), 65280u);
  EXPECT_EQ(get_sad_function(16, 16, 8, ARCH_NONE)(ones.data(), 16, ones.data(), 16), 0u);
#if defined(__SSE2__)
  EXPECT_EQ(get_sad_function(16, 16, 8, ARCH_SSE2)(ones.data(), 16, zeros.data(), 16), 65280u);
#endif
  // The largest total a kernel can reach: 4096 samples x 65535 = 268431360, which fits 32 bits.
  // The 8-bit 64 x 64 total of 4096 x 255 below already exceeds 16 bits, so a narrow accumulator
  // would fail.
  std::vector<uint8_t> words(64 * 64 * 2, 0xff);
  EXPECT_EQ(get_sad_function(64, 64, 16, ARCH_NONE)(words.data(), 128, zeros.data(), 128),
            268431360u);
  std::vector<uint8_t> bytes64(64 * 64, 255);
  EXPECT_EQ(get_sad_function(64, 64, 8, ARCH_NONE)(bytes64.data(), 64, zeros.data(), 64),
            1044480u);
}

// Every kernel against the plain double sum on random blocks with unequal and negative pitches,
// and the SSE2 kernels against the portable ones on the same data.
TEST(SadKernels, EveryKernelMatchesThePlainSum) {
  std::mt19937 rng(18);
  // Extra bytes per row for the two blocks, with a negative value turning the walk upwards. For
  // 16-byte rows {-1, 5} gives pitches -17 and 21, so the absolute pitch does not fall below the
  // row length that PitchedBlock needs.
  const std::vector<std::pair<int, int>> pitchExtras = {{0, 0}, {3, 17}, {-1, 5}, {29, -2}};
  for (const BlockSize& s : KernelSizes()) {
    for (int sampleBytes : {1, 2}) {
      const sad_function_t c = get_sad_function(s.w, s.h, sampleBytes * 8, ARCH_NONE);
      const sad_function_t sse2 =
          sampleBytes == 1 ? get_sad_function(s.w, s.h, 8, ARCH_SSE2) : nullptr;
      for (const auto& [extraA, extraB] : pitchExtras) {
        const int rowBytes = s.w * sampleBytes;
        // A negative extra stands for a negative pitch (the block walks upwards).
        const int pitchA = extraA >= 0 ? rowBytes + extraA : -(rowBytes - extraA);
        const int pitchB = extraB >= 0 ? rowBytes + extraB : -(rowBytes - extraB);
        PitchedBlock a(rowBytes, s.h, pitchA, &rng), b(rowBytes, s.h, pitchB, &rng);
        const unsigned int expected = ReferenceSad(a, b, s.w, s.h, sampleBytes);
        EXPECT_EQ(c(a.first(), a.pitch(), b.first(), b.pitch()), expected)
            << s.w << "x" << s.h << " bytes " << sampleBytes << " pitches " << pitchA << ","
            << pitchB;
        // A sum of absolute differences is symmetric, so swapping the blocks must not change it;
        // this also gives each pitch to the other argument.
        EXPECT_EQ(c(b.first(), b.pitch(), a.first(), a.pitch()), expected) << "swapped";
        // Null for 16-bit samples and for widths without an SSE2 kernel, where there is nothing to
        // compare.
        if (sse2 != nullptr) {
          EXPECT_EQ(sse2(a.first(), a.pitch(), b.first(), b.pitch()), expected)
              << "SSE2 " << s.w << "x" << s.h << " pitches " << pitchA << "," << pitchB;
        }
      }
    }
  }
}

#if defined(__SSE2__)
// Large differences in every lane: the SSE2 partial sums must not saturate or lose lanes.
TEST(SadKernels, Sse2EqualsPortableOnExtremeData) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> coin(0, 1);
  for (const BlockSize& s : KernelSizes()) {
    if (!HasSse2Cut(s.w)) continue;
    std::vector<uint8_t> a(static_cast<size_t>(s.w * s.h)), b(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
      a[i] = coin(rng) ? 255 : 0;
      // Whichever way the coin falls, the two bytes are 0 and 255, so each sample adds 255 and the
      // total is known in advance. The mixed signs exercise both directions of the difference.
      b[i] = static_cast<uint8_t>(255 - a[i]);
    }
    const unsigned int c = get_sad_function(s.w, s.h, 8, ARCH_NONE)(a.data(), s.w, b.data(), s.w);
    EXPECT_EQ(c, 255u * s.w * s.h);
    EXPECT_EQ(get_sad_function(s.w, s.h, 8, ARCH_SSE2)(a.data(), s.w, b.data(), s.w), c)
        << s.w << "x" << s.h;
  }
}
#endif

TEST(CopyRegistry, HoldsTheTableOfMembers) {
  int count = 0;
  for (int w = -1; w <= 65; ++w) {
    for (int h = -1; h <= 65; ++h) {
      const copy_function_t f = GetCopyFunction(w, h, 1, ARCH_NONE);
      if (f) ++count;
      // The arch takes no part in the lookup.
      EXPECT_EQ(GetCopyFunction(w, h, 1, ARCH_SSE2), f);
      EXPECT_EQ(GetCopyFunction(w, h, 1, static_cast<arch_t>(1)), f);
      EXPECT_EQ(GetCopyFunction(w, h, 2, ARCH_NONE), nullptr);
    }
  }
  // One fewer than the SAD table holds per depth, because there is no 0 x 0 copy kernel.
  EXPECT_EQ(count, 51);
  EXPECT_EQ(GetCopyFunction(16, 16, 1, ARCH_NONE), (&Copy_C<16, 16, unsigned char>));
  for (const BlockSize& s : std::vector<BlockSize>{{16, 1}, {4, 1}, {2, 1}}) {
    EXPECT_NE(GetCopyFunction(s.w, s.h, 1, ARCH_NONE), nullptr) << s.w << "x" << s.h;
  }
  for (const BlockSize& s : std::vector<BlockSize>{
           {1, 1}, {0, 0}, {64, 8}, {48, 32}, {8, 64}, {5, 5}, {10, 10}}) {
    EXPECT_EQ(GetCopyFunction(s.w, s.h, 1, ARCH_NONE), nullptr) << s.w << "x" << s.h;
  }
}

TEST(CopyKernels, CopyExactlyTheBlock) {
  std::vector<uint8_t> src(3 * 173, 0), dst(3 * 300, 0xee);
  // The count of 9 changed bytes needs source bytes that differ from the 0xee filler. The nine
  // copied ones are 1, 8, 15, 188, 195, 202, 119, 126 and 133; another pattern or pitch could
  // break that.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + 1);
  GetCopyFunction(3, 3, 1, ARCH_NONE)(dst.data(), 300, src.data(), 173);
  int changed = 0;
  for (size_t i = 0; i < dst.size(); ++i) {
    const size_t row = i / 300, col = i % 300;
    if (col < 3) {
      EXPECT_EQ(dst[i], src[row * 173 + col]);
    } else {
      EXPECT_EQ(dst[i], 0xee) << i;
    }
    if (dst[i] != 0xee) ++changed;
  }
  EXPECT_EQ(changed, 9);
}

TEST(CopyKernels, EveryKernelCopiesRowByRow) {
  std::mt19937 rng(102);
  for (const BlockSize& s : KernelSizes()) {
    for (const auto& [extraDst, extraSrc] :
         std::vector<std::pair<int, int>>{{0, 0}, {5, 11}, {-3, 2}, {1, -9}}) {
      const int dstPitch = extraDst >= 0 ? s.w + extraDst : -(s.w - extraDst);
      const int srcPitch = extraSrc >= 0 ? s.w + extraSrc : -(s.w - extraSrc);
      PitchedBlock src(s.w, s.h, srcPitch, &rng), dst(s.w, s.h, dstPitch, &rng);
      // Expected: the destination buffer with the block's bytes replaced.
      std::vector<uint8_t> expected = dst.bytes();
      // Offset of the first row in the buffer, which is not zero for a negative pitch. For 16 x 16
      // with pitch -19 it is 15 x 19 = 285, and row 15 lands at 0.
      const ptrdiff_t dstFirst = dst.first() - dst.bytes().data();
      for (int y = 0; y < s.h; ++y) {
        for (int x = 0; x < s.w; ++x) {
          expected[static_cast<size_t>(dstFirst + y * dstPitch + x)] =
              src.first()[y * srcPitch + x];
        }
      }
      // Runs after the expected buffer was taken from the destination, since the kernel overwrites
      // it. The whole buffers are compared, so a write into the gaps between rows shows up as
      // well.
      GetCopyFunction(s.w, s.h, 1, ARCH_NONE)(dst.first(), dst.pitch(), src.first(), src.pitch());
      EXPECT_EQ(dst.bytes(), expected) << s.w << "x" << s.h << " pitches " << dstPitch << ","
                                       << srcPitch;
    }
  }
}

}  // namespace
}  // namespace block_flow
}  // namespace lumo
