// Texel formats and samplers of the CPU device, seen the way kernels see them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/metal/mtl_kernel.h"

namespace {

using metal::float4;

// The bit comparison tells -0.0 (0x8000) from 0.0, which comparing floats would not.
TEST(HalfTest, ConversionsRoundToNearestEvenAndKeepSpecialValues) {
  struct Case {
    float in;
    uint16_t bits;
  };
  // A half keeps 10 fraction bits, so one step at 1.0 is 2^-10 and adding 2^-11 makes an exact
  // tie. 65520 is also a tie, between 65504 and 65536; the even side is 65536, which no finite
  // half can hold, hence infinity.
  const Case cases[] = {
      {0.0f, 0x0000},
      {-0.0f, 0x8000},
      {1.0f, 0x3c00},
      {-2.0f, 0xc000},
      {65504.0f, 0x7bff},                 // largest half
      {65519.0f, 0x7bff},                 // rounds down
      {65520.0f, 0x7c00},                 // rounds to infinity
      {std::ldexp(1.0f, -24), 0x0001},    // smallest subnormal
      {std::ldexp(1.0f, -25), 0x0000},    // halfway to zero: even
      {std::ldexp(3.0f, -25), 0x0002},    // halfway between 1 and 2 ulps: even
      {1.0f + std::ldexp(1.0f, -11), 0x3c00},       // halfway: stays even
      {1.0f + std::ldexp(3.0f, -11), 0x3c02},       // halfway: up to even
      {std::numeric_limits<float>::infinity(), 0x7c00},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(metal::float_to_half_bits(c.in), c.bits) << c.in;
  }
  // Only NaN-ness is checked, after converting back, so the sign and payload bits of the half are
  // left open.
  EXPECT_TRUE(std::isnan(metal::half_bits_to_float(metal::float_to_half_bits(std::nanf("")))));
}

TEST(HalfTest, EveryFiniteHalfSurvivesTheRoundTrip) {
  // The counter is wider than 16 bits because a uint16_t would wrap to 0 before reaching 0x10000
  // and the loop would never end.
  for (uint32_t bits = 0; bits < 0x10000; ++bits) {
    // Both infinities (0x7c00 and 0xfc00) have a zero fraction, so they are not skipped and must
    // round-trip too.
    if ((bits & 0x7c00) == 0x7c00 && (bits & 0x3ff)) continue;  // NaN payloads
    const float value = metal::half_bits_to_float(static_cast<uint16_t>(bits));
    // ASSERT stops at the first mismatch instead of reporting up to 65536 of them.
    ASSERT_EQ(metal::float_to_half_bits(value), bits) << std::hex << bits;
  }
}

// 16 bytes hold the widest texel used here, RGBA32Float. `stored` receives all 16, so callers look
// only at the leading bytes their format occupies.
float4 RoundTrip(MTLPixelFormat format, float4 value, std::vector<uint8_t>* stored = nullptr) {
  std::vector<uint8_t> texel(16, 0);
  metal::store_texel_float(format, texel.data(), value);
  if (stored) *stored = texel;
  return metal::load_texel_float(format, texel.data());
}

void ExpectNear(const float4& a, const float4& b, float tolerance) {
  for (int i = 0; i < 4; ++i) {
    // The difference of two equal infinities is NaN, which lies within no tolerance, so equal
    // values have to pass before the subtraction. A tolerance of 0 thus demands exact equality.
    if (a[i] == b[i]) continue;  // infinities too
    EXPECT_NEAR(a[i], b[i], tolerance) << "channel " << i;
  }
}

// Channels the format lacks must read back as 0, and a missing alpha as 1, whatever was written to
// them.
TEST(TexelTest, FloatViewOfEachFormat) {
  struct Case {
    MTLPixelFormat format;
    float4 written;
    float4 read;
    float tolerance;
  };
  // Unorm values scale by the channel maximum and round: 0.5 * 255 = 127.5 gives 128, 0.75 * 255 =
  // 191.25 gives 191, 0.5 * 1023 = 511.5 gives 512. The sRGB case needs the wide tolerance because
  // colour is quantised after encoding, where half an 8-bit step near linear 0.5 is worth about
  // 0.003; its alpha stays linear.
  const Case cases[] = {
      {MTLPixelFormatR8Unorm, {0.5f, 0.7f, 0.1f, 0.2f}, {128 / 255.0f, 0, 0, 1}, 1e-6f},
      {MTLPixelFormatR8Unorm, {1.7f, 0, 0, 0}, {1, 0, 0, 1}, 0},  // saturates
      {MTLPixelFormatR8Snorm, {-1.0f, 0, 0, 0}, {-1, 0, 0, 1}, 0},
      {MTLPixelFormatA8Unorm, {0.3f, 0.3f, 0.3f, 1.0f}, {0, 0, 0, 1}, 0},
      {MTLPixelFormatRG8Unorm, {0.25f, 0.75f, 1, 0}, {64 / 255.0f, 191 / 255.0f, 0, 1}, 1e-6f},
      {MTLPixelFormatR16Unorm, {0.5f, 0, 0, 0}, {32768 / 65535.0f, 0, 0, 1}, 1e-7f},
      {MTLPixelFormatR16Float, {0.1f, 0, 0, 0}, {0.0999755859375f, 0, 0, 1}, 0},
      {MTLPixelFormatRG16Float, {-3.5f, 1e5f, 0, 0},
       {-3.5f, std::numeric_limits<float>::infinity(), 0, 1}, 0},
      {MTLPixelFormatRGBA16Float, {1, 2, 3, 4}, {1, 2, 3, 4}, 0},
      {MTLPixelFormatR32Float, {0.123456789f, 9, 9, 9}, {0.123456789f, 0, 0, 1}, 0},
      {MTLPixelFormatRG32Float, {1e-30f, -7, 9, 9}, {1e-30f, -7, 0, 1}, 0},
      {MTLPixelFormatRGBA32Float, {1, -2, 3.5f, -4}, {1, -2, 3.5f, -4}, 0},
      {MTLPixelFormatRGBA8Unorm_sRGB, {0.5f, 0, 1, 0.5f}, {0.5f, 0, 1, 128 / 255.0f}, 3e-3f},
      {MTLPixelFormatRGB10A2Unorm, {0.5f, 1, 0, 1}, {512 / 1023.0f, 1, 0, 1}, 1e-6f},
      {MTLPixelFormatRG11B10Float, {1.5f, 0.25f, 96, 0}, {1.5f, 0.25f, 96, 1}, 0},
      {MTLPixelFormatRGB9E5Float, {1, 0.5f, 0.25f, 0}, {1, 0.5f, 0.25f, 1}, 0},
      {MTLPixelFormatRGBA8Uint, {300, -4, 7.4f, 1}, {255, 0, 7, 1}, 0},  // round, saturate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format);
    ExpectNear(RoundTrip(c.format, c.written), c.read, c.tolerance);
  }
}

// Inspects the stored bits, since a round trip alone would also pass if store and load agreed on a
// wrong encoding.
TEST(TexelTest, HalfFormatsStoreRealHalfFloats) {
  std::vector<uint8_t> stored;
  RoundTrip(MTLPixelFormatRG16Float, {1.0f, -2.0f, 0, 0}, &stored);
  uint16_t bits[2];
  std::memcpy(bits, stored.data(), sizeof(bits));
  EXPECT_EQ(bits[0], 0x3c00);
  EXPECT_EQ(bits[1], 0xc000);
}

TEST(TexelTest, BgraKeepsMemoryOrderAndRgbaIsNotSwizzled) {
  std::vector<uint8_t> stored;
  RoundTrip(MTLPixelFormatBGRA8Unorm, {1.0f, 0.0f, 0.0f, 1.0f}, &stored);  // red
  // Red is the third byte of a BGRA texel, so opaque red is 0, 0, 255, 255 in memory.
  EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.begin() + 4),
            (std::vector<uint8_t>{0, 0, 255, 255}));
  const uint8_t bgra[4] = {10, 20, 30, 40};
  const float4 as_rgba = metal::load_texel_float(MTLPixelFormatRGBA8Unorm, bgra);
  EXPECT_FLOAT_EQ(as_rgba.x, 10 / 255.0f);  // a BGRA buffer seen as RGBA: blue first
}

TEST(TexelTest, IntegerViewSaturatesToTheChannelRange) {
  uint8_t texel[16] = {};
  // 70000 exceeds 65535 and -1 is below 0, so both clamp instead of wrapping. The two 5s have no
  // channel to go to and come back as 0 and 1.
  metal::store_texel_integer(MTLPixelFormatRG16Uint, texel, metal::long4(70000, -1, 5, 5));
  const metal::long4 back = metal::load_texel_integer(MTLPixelFormatRG16Uint, texel);
  EXPECT_EQ(back, metal::long4(65535, 0, 0, 1));
  // 4000000000 fits in 32 unsigned bits but not in a signed int, so a detour through int on either
  // path would show here.
  metal::store_texel_integer(MTLPixelFormatR32Uint, texel, metal::long4(4000000000LL, 0, 0, 0));
  EXPECT_EQ(metal::load_texel_integer(MTLPixelFormatR32Uint, texel).x, 4000000000LL);
}

// A 4 x 2 single-channel float texture with texel value = x + 10 y.
struct SmallTexture {
  float texels[8] = {0, 1, 2, 3, 10, 11, 12, 13};
  // The view points into `texels` without owning them: this object must outlive the texture and
  // stay where it is, and writes through the texture change the array.
  metal::texture2d<float> texture() {
    metal::texture_view view;
    view.format = MTLPixelFormatR32Float;
    view.base = reinterpret_cast<uint8_t*>(texels);
    view.bytes_per_row = 4 * sizeof(float);
    view.bytes_per_pixel = sizeof(float);
    view.width = 4;
    view.height = 2;
    return metal::texture2d<float>(view);
  }
};

// Texel i has its centre at i + 0.5, and normalized coordinates are first multiplied by the size:
// 0.625 * 4 = 2.5 is the centre of texel 2.
TEST(SamplerTest, FilteringAndAddressingFollowTexelCentres) {
  SmallTexture small;
  const metal::texture2d<float> t = small.texture();
  using metal::address;
  using metal::coord;
  using metal::filter;
  struct Case {
    metal::sampler s;
    metal::float2 at;
    float expected;
  };
  // At pixel (2, 1) the four neighbours 1, 2, 11 and 12 weigh the same, giving 6.5. Normalized x =
  // 0 lies half a texel left of the first centre, so repeat blends texels 3 and 0 to 1.5 while
  // clamp_to_edge blends 0 with itself. x = 1.125 is pixel 4.5: repeat wraps index 4 to 0,
  // mirrored_repeat reflects it to 3.
  const Case cases[] = {
      {metal::sampler(coord::pixel, filter::linear), {1.5f, 0.5f}, 1.0f},     // a centre
      {metal::sampler(coord::pixel, filter::linear), {2.0f, 0.5f}, 1.5f},     // between two
      {metal::sampler(coord::pixel, filter::linear), {2.0f, 1.0f}, 6.5f},     // between four
      {metal::sampler(coord::normalized, filter::linear), {0.625f, 0.25f}, 2.0f},
      {metal::sampler(coord::normalized, filter::nearest), {0.99f, 0.99f}, 13.0f},
      {metal::sampler(filter::linear, address::clamp_to_edge), {0.0f, 0.25f}, 0.0f},
      {metal::sampler(filter::linear, address::repeat), {0.0f, 0.25f}, 1.5f},  // 0 and 3
      {metal::sampler(filter::nearest, address::repeat), {1.125f, 0.25f}, 0.0f},
      {metal::sampler(filter::nearest, address::mirrored_repeat), {1.125f, 0.25f}, 3.0f},
      {metal::sampler(coord::pixel, address::clamp_to_zero), {-0.5f, 0.5f}, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(t.sample(c.s, c.at).x, c.expected) << c.at.x << ", " << c.at.y;
  }
  // clamp_to_zero on a format without alpha gives opaque zero.
  EXPECT_EQ(t.sample(metal::sampler(coord::pixel, address::clamp_to_zero), {9.0f, 0.5f}),
            float4(0, 0, 0, 1));
}

TEST(SamplerTest, ReadsOutsideGiveZeroAndWritesOutsideAreDropped) {
  SmallTexture small;
  const metal::texture2d<float> t = small.texture();
  EXPECT_EQ(t.read({4, 0}), float4());
  // Row 2 is just below the texture; with four floats a row, an unchecked write would land at
  // index 8, past the end of `texels`.
  t.write(float4(99.0f), {0, 2});
  t.write(float4(42.0f), {3, 1});
  // (3, 1) is index 1 * 4 + 3 = 7, the last texel, so the bounds check must still let it through.
  EXPECT_FLOAT_EQ(small.texels[7], 42.0f);
  // Texel 0 keeping its value shows that the write to row 2 did not wrap round to row 0.
  EXPECT_FLOAT_EQ(small.texels[0], 0.0f);
}

}  // namespace
