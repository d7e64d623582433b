// Pixel formats: sizes and the conversion of one texel to and from the values kernels see.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/metal/mtl_kernel.h"
#include "platform/metal/mtl_types.h"

namespace {

// How channels are encoded. The last four values describe a whole packed 32-bit texel; the others
// describe one channel that repeats.
enum class Kind {
  kNone,
  kUnorm8,
  kSrgb8,
  kSnorm8,
  kUint8,
  kSint8,
  kUnorm16,
  kSnorm16,
  kUint16,
  kSint16,
  kHalf,
  kUint32,
  kSint32,
  kFloat32,
  kRgb10a2Unorm,
  kRgb10a2Uint,
  kRg11b10Float,
  kRgb9e5Float,
};

// The defaults stand for an unsupported format: no kind, no channels and zero bytes, which makes
// MTLPixelFormatBytesPerPixel return 0.
struct FormatInfo {
  Kind kind = Kind::kNone;
  int channels = 0;
  size_t bytes = 0;
  // Blue is stored first; Swizzle and Unswizzle exchange it with red.
  bool bgra = false;
  // The one stored channel is alpha, not red.
  bool alpha_only = false;
};

// The single table behind every size, load and store here. For unpacked kinds, bytes is channels
// times the channel size. A new format with an existing kind needs only a row; a new kind also
// needs its cases in the load and store functions.
FormatInfo Info(MTLPixelFormat format) {
  switch (format) {
    case MTLPixelFormatA8Unorm: return {Kind::kUnorm8, 1, 1, false, true};
    case MTLPixelFormatR8Unorm: return {Kind::kUnorm8, 1, 1};
    case MTLPixelFormatR8Unorm_sRGB: return {Kind::kSrgb8, 1, 1};
    case MTLPixelFormatR8Snorm: return {Kind::kSnorm8, 1, 1};
    case MTLPixelFormatR8Uint: return {Kind::kUint8, 1, 1};
    case MTLPixelFormatR8Sint: return {Kind::kSint8, 1, 1};
    case MTLPixelFormatR16Unorm: return {Kind::kUnorm16, 1, 2};
    case MTLPixelFormatR16Snorm: return {Kind::kSnorm16, 1, 2};
    case MTLPixelFormatR16Uint: return {Kind::kUint16, 1, 2};
    case MTLPixelFormatR16Sint: return {Kind::kSint16, 1, 2};
    case MTLPixelFormatR16Float: return {Kind::kHalf, 1, 2};
    case MTLPixelFormatRG8Unorm: return {Kind::kUnorm8, 2, 2};
    case MTLPixelFormatRG8Unorm_sRGB: return {Kind::kSrgb8, 2, 2};
    case MTLPixelFormatRG8Snorm: return {Kind::kSnorm8, 2, 2};
    case MTLPixelFormatRG8Uint: return {Kind::kUint8, 2, 2};
    case MTLPixelFormatRG8Sint: return {Kind::kSint8, 2, 2};
    case MTLPixelFormatR32Uint: return {Kind::kUint32, 1, 4};
    case MTLPixelFormatR32Sint: return {Kind::kSint32, 1, 4};
    case MTLPixelFormatR32Float: return {Kind::kFloat32, 1, 4};
    case MTLPixelFormatRG16Unorm: return {Kind::kUnorm16, 2, 4};
    case MTLPixelFormatRG16Snorm: return {Kind::kSnorm16, 2, 4};
    case MTLPixelFormatRG16Uint: return {Kind::kUint16, 2, 4};
    case MTLPixelFormatRG16Sint: return {Kind::kSint16, 2, 4};
    case MTLPixelFormatRG16Float: return {Kind::kHalf, 2, 4};
    case MTLPixelFormatRGBA8Unorm: return {Kind::kUnorm8, 4, 4};
    case MTLPixelFormatRGBA8Unorm_sRGB: return {Kind::kSrgb8, 4, 4};
    case MTLPixelFormatRGBA8Snorm: return {Kind::kSnorm8, 4, 4};
    case MTLPixelFormatRGBA8Uint: return {Kind::kUint8, 4, 4};
    case MTLPixelFormatRGBA8Sint: return {Kind::kSint8, 4, 4};
    case MTLPixelFormatBGRA8Unorm: return {Kind::kUnorm8, 4, 4, true};
    case MTLPixelFormatBGRA8Unorm_sRGB: return {Kind::kSrgb8, 4, 4, true};
    case MTLPixelFormatRGB10A2Unorm: return {Kind::kRgb10a2Unorm, 4, 4};
    case MTLPixelFormatRGB10A2Uint: return {Kind::kRgb10a2Uint, 4, 4};
    // Three channels share one 32-bit word here, so the size does not follow from the channel
    // count.
    case MTLPixelFormatRG11B10Float: return {Kind::kRg11b10Float, 3, 4};
    case MTLPixelFormatRGB9E5Float: return {Kind::kRgb9e5Float, 3, 4};
    case MTLPixelFormatRG32Uint: return {Kind::kUint32, 2, 8};
    case MTLPixelFormatRG32Sint: return {Kind::kSint32, 2, 8};
    case MTLPixelFormatRG32Float: return {Kind::kFloat32, 2, 8};
    case MTLPixelFormatRGBA16Unorm: return {Kind::kUnorm16, 4, 8};
    case MTLPixelFormatRGBA16Snorm: return {Kind::kSnorm16, 4, 8};
    case MTLPixelFormatRGBA16Uint: return {Kind::kUint16, 4, 8};
    case MTLPixelFormatRGBA16Sint: return {Kind::kSint16, 4, 8};
    case MTLPixelFormatRGBA16Float: return {Kind::kHalf, 4, 8};
    case MTLPixelFormatRGBA32Uint: return {Kind::kUint32, 4, 16};
    case MTLPixelFormatRGBA32Sint: return {Kind::kSint32, 4, 16};
    case MTLPixelFormatRGBA32Float: return {Kind::kFloat32, 4, 16};
    default: return {};
  }
}

// Each kind accepted here must have its own case in store_texel_integer. store_texel_float sends
// these kinds there, and the default case there sends the rest back, so a kind missing from that
// switch would make the two call each other without end.
bool IsIntegerKind(Kind kind) {
  switch (kind) {
    case Kind::kUint8:
    case Kind::kSint8:
    case Kind::kUint16:
    case Kind::kSint16:
    case Kind::kUint32:
    case Kind::kSint32:
    case Kind::kRgb10a2Uint:
      return true;
    default:
      return false;
  }
}

// memcpy is used because p need not be aligned for T, and reading bytes through a T pointer would
// break the aliasing rules. The index counts in units of T.
template <typename T>
T Read(const uint8_t* p, int i) {
  T v;
  std::memcpy(&v, p + i * sizeof(T), sizeof(T));
  return v;
}

template <typename T>
void Write(uint8_t* p, int i, T v) {
  std::memcpy(p + i * sizeof(T), &v, sizeof(T));
}

float Clamp(float v, float lo, float hi) {
  // The test is negated because every ordered comparison with NaN is false. Callers convert the
  // result to an integer, which is undefined for NaN.
  if (!(v >= lo)) return lo;  // NaN too
  return v > hi ? hi : v;
}

// Adding one half before floor rounds to nearest: 0.5 with a max of 255 gives 127.5 + 0.5 = 128.
uint32_t Unorm(float v, uint32_t max) {
  return static_cast<uint32_t>(std::floor(Clamp(v, 0.0f, 1.0f) * static_cast<float>(max) + 0.5f));
}

// Halves round away from zero, so -0.5 with a max of 127 gives -64. The range is symmetric, so
// -128 is never produced.
int32_t Snorm(float v, int32_t max) {
  return static_cast<int32_t>(std::lround(Clamp(v, -1.0f, 1.0f) * static_cast<float>(max)));
}

float SrgbToLinear(float c) {
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// Clamps first, as the curve is meant for 0 to 1. The linear part near zero meets the one in
// SrgbToLinear: 0.0031308 * 12.92 is about 0.04045.
float LinearToSrgb(float c) {
  c = Clamp(c, 0.0f, 1.0f);
  return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

// Unsigned small floats with the exponent of a half (5 bits, bias 15) and `m` mantissa bits.
float SmallFloatToFloat(uint32_t bits, int m) {
  // The shift widens the mantissa to a half's 10 bits, which also puts the exponent in its place
  // and leaves the sign clear. With m = 6, 1.0 is 15 << 6 = 0x3c0 and becomes 0x3c00, 1.0 as a
  // half.
  return metal::half_bits_to_float(static_cast<uint16_t>(bits << (10 - m)));
}

uint32_t FloatToSmallFloat(float v, int m) {
  const int shift = 10 - m;
  // NaN keeps the top exponent and needs a non-zero mantissa, since a zero one would read as
  // infinity.
  if (std::isnan(v)) return (31u << m) | 1u;
  // There is no sign bit, so zero and everything negative, minus infinity included, is stored as
  // 0.
  if (!(v > 0.0f)) return 0;
  const uint32_t h = metal::float_to_half_bits(v) & 0x7fffu;
  // Covers infinity and finite values that are already too large for a half.
  if ((h >> 10) == 31) return 31u << m;
  const uint32_t half_ulp = 1u << (shift - 1);
  // Rounds to nearest, with ties to even. With m = 6, 0x3c08 lies halfway and its kept part 0x3c0
  // is even, so it stays; 0x3c18 has the odd part 0x3c1 and goes up to 0x3c2. A carry out of the
  // mantissa correctly raises the exponent.
  const uint32_t rounded = (h + half_ulp - 1 + ((h >> shift) & 1u)) >> shift;
  return std::min<uint32_t>(rounded, 31u << m);
}

constexpr int kE5Bias = 15;
constexpr int kE5Mantissa = 9;

metal::float4 DecodeRgb9e5(uint32_t bits) {
  const int e = static_cast<int>(bits >> 27);
  // The mantissas have no implied leading one, so a channel is its 9-bit integer times 2^(e - 24).
  // With e = 16, a mantissa of 256 is 256 / 256 = 1.0.
  const float scale = std::ldexp(1.0f, e - kE5Bias - kE5Mantissa);
  return metal::float4(static_cast<float>(bits & 0x1ffu) * scale,
                       static_cast<float>((bits >> 9) & 0x1ffu) * scale,
                       static_cast<float>((bits >> 18) & 0x1ffu) * scale, 1.0f);
}

uint32_t EncodeRgb9e5(const metal::float4& v) {
  // This is 65408, the largest encodable value: mantissa 511 times 2^7 at exponent 31.
  const float max_value = 511.0f / 512.0f * 65536.0f;
  const float r = Clamp(v.x, 0.0f, max_value);
  const float g = Clamp(v.y, 0.0f, max_value);
  const float b = Clamp(v.z, 0.0f, max_value);
  const float largest = std::max(r, std::max(g, b));
  // Below 2^-24, the smallest step, all three channels are stored as zero. This also keeps log2
  // away from zero.
  if (largest < std::ldexp(1.0f, -kE5Bias - kE5Mantissa)) return 0;
  // Picks the exponent that puts the largest channel in the upper half of the 9-bit range. For 1.0
  // it is 0 + 1 + 15 = 16, the scale is 2^-8 and the mantissa 256. The lower bound of -16 keeps e
  // from going below 0.
  int e = std::max(-kE5Bias - 1, static_cast<int>(std::floor(std::log2(largest)))) + 1 + kE5Bias;
  float scale = std::ldexp(1.0f, e - kE5Bias - kE5Mantissa);
  // Rounding can reach 512, which needs a tenth bit. 0.9999 starts with e = 15 and rounds to 512,
  // so the scale doubles, e becomes 16 and the mantissa 256. The clamp to max_value keeps e within
  // 31.
  if (std::floor(largest / scale + 0.5f) >= 512.0f) {
    scale *= 2.0f;
    ++e;
  }
  auto m = [scale](float c) { return static_cast<uint32_t>(std::floor(c / scale + 0.5f)) & 0x1ffu; };
  return m(r) | (m(g) << 9) | (m(b) << 18) | (static_cast<uint32_t>(e) << 27);
}

// The channels as stored, before swizzling and filling.
metal::float4 LoadChannels(const FormatInfo& info, const uint8_t* p) {
  // Channels the format lacks keep these values, so a red-only texel loads as (r, 0, 0, 1).
  metal::float4 c(0.0f, 0.0f, 0.0f, 1.0f);
  switch (info.kind) {
    case Kind::kUnorm8:
      for (int i = 0; i < info.channels; ++i) c[i] = static_cast<float>(p[i]) / 255.0f;
      break;
    case Kind::kSrgb8:
      for (int i = 0; i < info.channels; ++i) {
        const float v = static_cast<float>(p[i]) / 255.0f;
        // Only colour follows the sRGB curve; a fourth channel is alpha and stays linear.
        c[i] = i < 3 ? SrgbToLinear(v) : v;
      }
      break;
    // -128 / 127 is slightly below -1, so the max makes both -128 and -127 load as exactly -1.
    case Kind::kSnorm8:
      for (int i = 0; i < info.channels; ++i)
        c[i] = std::max(static_cast<float>(static_cast<int8_t>(p[i])) / 127.0f, -1.0f);
      break;
    case Kind::kUint8:
      for (int i = 0; i < info.channels; ++i) c[i] = static_cast<float>(p[i]);
      break;
    case Kind::kSint8:
      for (int i = 0; i < info.channels; ++i) c[i] = static_cast<float>(static_cast<int8_t>(p[i]));
      break;
    case Kind::kUnorm16:
      for (int i = 0; i < info.channels; ++i)
        c[i] = static_cast<float>(Read<uint16_t>(p, i)) / 65535.0f;
      break;
    case Kind::kSnorm16:
      for (int i = 0; i < info.channels; ++i)
        c[i] = std::max(static_cast<float>(Read<int16_t>(p, i)) / 32767.0f, -1.0f);
      break;
    case Kind::kUint16:
      for (int i = 0; i < info.channels; ++i) c[i] = static_cast<float>(Read<uint16_t>(p, i));
      break;
    case Kind::kSint16:
      for (int i = 0; i < info.channels; ++i) c[i] = static_cast<float>(Read<int16_t>(p, i));
      break;
    case Kind::kHalf:
      for (int i = 0; i < info.channels; ++i) c[i] = metal::half_bits_to_float(Read<uint16_t>(p, i));
      break;
    // A float holds integers exactly only up to 2^24, so larger values lose low bits here;
    // load_texel_integer keeps them.
    case Kind::kUint32:
      for (int i = 0; i < info.channels; ++i) c[i] = static_cast<float>(Read<uint32_t>(p, i));
      break;
    case Kind::kSint32:
      for (int i = 0; i < info.channels; ++i) c[i] = static_cast<float>(Read<int32_t>(p, i));
      break;
    case Kind::kFloat32:
      for (int i = 0; i < info.channels; ++i) c[i] = Read<float>(p, i);
      break;
    case Kind::kRgb10a2Unorm:
    case Kind::kRgb10a2Uint: {
      // Red is in the lowest ten bits, then green and blue, with alpha in the top two. A unorm
      // alpha therefore has four levels: 0, 1/3, 2/3 and 1.
      const uint32_t bits = Read<uint32_t>(p, 0);
      const bool unorm = info.kind == Kind::kRgb10a2Unorm;
      for (int i = 0; i < 3; ++i) {
        const float v = static_cast<float>((bits >> (10 * i)) & 0x3ffu);
        c[i] = unorm ? v / 1023.0f : v;
      }
      const float a = static_cast<float>(bits >> 30);
      c[3] = unorm ? a / 3.0f : a;
      break;
    }
    case Kind::kRg11b10Float: {
      // Red and green take 11 bits each with 6 mantissa bits; blue has the top 10 with 5.
      const uint32_t bits = Read<uint32_t>(p, 0);
      c[0] = SmallFloatToFloat(bits & 0x7ffu, 6);
      c[1] = SmallFloatToFloat((bits >> 11) & 0x7ffu, 6);
      c[2] = SmallFloatToFloat(bits >> 22, 5);
      break;
    }
    case Kind::kRgb9e5Float:
      c = DecodeRgb9e5(Read<uint32_t>(p, 0));
      break;
    case Kind::kNone:
      break;
  }
  return c;
}

// Expects channels already in stored order, that is, after Unswizzle. Only info.channels of them
// are written for unpacked kinds; an unsupported format writes nothing.
void StoreChannels(const FormatInfo& info, uint8_t* p, const metal::float4& c) {
  switch (info.kind) {
    case Kind::kUnorm8:
      for (int i = 0; i < info.channels; ++i) p[i] = static_cast<uint8_t>(Unorm(c[i], 255));
      break;
    case Kind::kSrgb8:
      for (int i = 0; i < info.channels; ++i)
        p[i] = static_cast<uint8_t>(Unorm(i < 3 ? LinearToSrgb(c[i]) : c[i], 255));
      break;
    case Kind::kSnorm8:
      for (int i = 0; i < info.channels; ++i)
        p[i] = static_cast<uint8_t>(static_cast<int8_t>(Snorm(c[i], 127)));
      break;
    case Kind::kUnorm16:
      for (int i = 0; i < info.channels; ++i) Write<uint16_t>(p, i, static_cast<uint16_t>(Unorm(c[i], 65535)));
      break;
    case Kind::kSnorm16:
      for (int i = 0; i < info.channels; ++i) Write<int16_t>(p, i, static_cast<int16_t>(Snorm(c[i], 32767)));
      break;
    case Kind::kHalf:
      for (int i = 0; i < info.channels; ++i) Write<uint16_t>(p, i, metal::float_to_half_bits(c[i]));
      break;
    case Kind::kFloat32:
      for (int i = 0; i < info.channels; ++i) Write<float>(p, i, c[i]);
      break;
    case Kind::kRgb10a2Unorm: {
      uint32_t bits = 0;
      // Unorm clamps to its maximum, so no field can spill into the next one.
      for (int i = 0; i < 3; ++i) bits |= Unorm(c[i], 1023) << (10 * i);
      bits |= Unorm(c[3], 3) << 30;
      Write<uint32_t>(p, 0, bits);
      break;
    }
    case Kind::kRg11b10Float:
      Write<uint32_t>(p, 0,
                      FloatToSmallFloat(c[0], 6) | (FloatToSmallFloat(c[1], 6) << 11) |
                          (FloatToSmallFloat(c[2], 5) << 22));
      break;
    case Kind::kRgb9e5Float:
      Write<uint32_t>(p, 0, EncodeRgb9e5(c));
      break;
    default:  // integer formats are written by store_texel_integer
      break;
  }
}

// Compares in 64 bits, wide enough for the limits of every type used here. For uint8_t, -1 becomes
// 0 and 300 becomes 255.
template <typename T>
T Saturate(int64_t v) {
  const int64_t lo = static_cast<int64_t>(std::numeric_limits<T>::min());
  const int64_t hi = static_cast<int64_t>(std::numeric_limits<T>::max());
  return static_cast<T>(v < lo ? lo : (v > hi ? hi : v));
}

// An alpha-only texel is loaded with its value in x, so it moves to w and the colour becomes zero.
metal::float4 Swizzle(const FormatInfo& info, const metal::float4& c) {
  if (info.alpha_only) return metal::float4(0.0f, 0.0f, 0.0f, c.x);
  if (info.bgra) return metal::float4(c.z, c.y, c.x, c.w);
  return c;
}

// Undoes Swizzle before storing. Alpha moves to the first channel because that is the only one
// StoreChannels writes for such a format; the red and blue exchange is its own inverse.
metal::float4 Unswizzle(const FormatInfo& info, const metal::float4& c) {
  if (info.alpha_only) return metal::float4(c.w, 0.0f, 0.0f, 0.0f);
  if (info.bgra) return metal::float4(c.z, c.y, c.x, c.w);
  return c;
}

}  // namespace

size_t MTLPixelFormatBytesPerPixel(MTLPixelFormat format) { return Info(format).bytes; }

MTLTextureDescriptor MTLTextureDescriptor::texture2DDescriptor(MTLPixelFormat format,
                                                               NSUInteger width, NSUInteger height,
                                                               bool mipmapped) {
  MTLTextureDescriptor descriptor;
  descriptor.pixelFormat = format;
  descriptor.width = width;
  descriptor.height = height;
  NSUInteger levels = 1;
  if (mipmapped) {
    // Counts the halvings of the longer side down to 1: 256 by 64 takes eight, so nine levels with
    // the full-size one.
    for (NSUInteger size = std::max(width, height); size > 1; size >>= 1) ++levels;
  }
  descriptor.mipmapLevelCount = levels;
  return descriptor;
}

namespace metal {

// Converts with rounding to nearest, ties to even, working on the bits of the float. The sign
// moves from bit 31 to bit 15 and the magnitude is handled apart from it.
uint16_t float_to_half_bits(float value) {
  uint32_t x;
  std::memcpy(&x, &value, sizeof(x));
  const uint32_t sign = (x >> 16) & 0x8000u;
  const uint32_t abs = x & 0x7fffffffu;
  if (abs >= 0x7f800000u) {  // infinity or NaN (kept quiet)
    // Setting 0x200 keeps a NaN a NaN: if its payload were only in the 13 dropped bits, the
    // mantissa would become zero and read as infinity.
    return static_cast<uint16_t>(sign | 0x7c00u |
                                 (abs > 0x7f800000u ? 0x200u | ((abs >> 13) & 0x3ffu) : 0u));
  }
  // 65520 is halfway between 65504, the largest finite half, and 65536; the tie goes to the even
  // side, which is infinity.
  if (abs >= 0x477ff000u) return static_cast<uint16_t>(sign | 0x7c00u);  // 65520 and up
  if (abs < 0x38800000u) {  // below 2^-14: subnormal half or zero
    float magnitude;
    std::memcpy(&magnitude, &abs, sizeof(magnitude));
    // Multiplying by 2^24 counts steps of the smallest subnormal half. nearbyint rounds ties to
    // even in the default rounding mode. A count of 1024 is 0x400, the smallest normal half, so
    // rounding up across that border needs no special case.
    return static_cast<uint16_t>(sign | static_cast<uint32_t>(std::nearbyint(magnitude * 16777216.0f)));
  }
  // Moves the exponent from the float bias of 127 to the half bias of 15: for 1.0 it is 127 - 127
  // + 15 = 15, giving 0x3c00.
  const uint32_t exponent = (abs >> 23) - 127 + 15;
  const uint32_t mantissa = abs & 0x7fffffu;
  uint32_t h = (exponent << 10) | (mantissa >> 13);
  const uint32_t rest = mantissa & 0x1fffu;
  // rest holds the 13 dropped bits and 0x1000 is exactly half a step, which rounds up only when h
  // is odd. A carry into the exponent gives the right next value, and it cannot reach infinity
  // because 65520 and up returned earlier.
  if (rest > 0x1000u || (rest == 0x1000u && (h & 1u))) ++h;
  return static_cast<uint16_t>(sign | h);
}

float half_bits_to_float(uint16_t bits) {
  const uint32_t sign = static_cast<uint32_t>(bits & 0x8000u) << 16;
  const uint32_t exponent = (bits >> 10) & 0x1fu;
  const uint32_t mantissa = bits & 0x3ffu;
  if (exponent == 0) {
    // Zero and subnormals have no implied leading one: the value is the mantissa times 2^-24,
    // which a float holds exactly. Negating the magnitude keeps minus zero.
    const float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
    return sign ? -magnitude : magnitude;
  }
  uint32_t x;
  if (exponent == 31) {
    // A zero mantissa gives infinity; otherwise the NaN payload is carried over.
    x = sign | 0x7f800000u | (mantissa << 13);
  } else {
    x = sign | ((exponent - 15 + 127) << 23) | (mantissa << 13);
  }
  float value;
  std::memcpy(&value, &x, sizeof(value));
  return value;
}

// The packed three-channel formats count as having no alpha, though they fill 32 bits.
bool pixel_format_has_alpha(MTLPixelFormat format) {
  const FormatInfo info = Info(format);
  return info.alpha_only || info.channels == 4;
}

bool pixel_format_is_integer(MTLPixelFormat format) { return IsIntegerKind(Info(format).kind); }

float4 load_texel_float(MTLPixelFormat format, const uint8_t* texel) {
  const FormatInfo info = Info(format);
  return Swizzle(info, LoadChannels(info, texel));
}

void store_texel_float(MTLPixelFormat format, uint8_t* texel, float4 value) {
  const FormatInfo info = Info(format);
  // An integer format takes the value rounded, not scaled: 300.7 becomes 301, which
  // store_texel_integer then limits to 255 for an 8-bit unsigned channel.
  if (IsIntegerKind(info.kind)) {
    long4 v;
    for (int i = 0; i < 4; ++i) {
      const float f = value[i];
      // NaN has no integer counterpart and is stored as 0. The clamp brings infinities into a
      // range that llround can return.
      v[i] = std::isnan(f) ? 0 : static_cast<int64_t>(std::llround(Clamp(f, -4.0e9f, 4.0e9f)));
    }
    store_texel_integer(format, texel, v);
    return;
  }
  StoreChannels(info, texel, Unswizzle(info, value));
}

long4 load_texel_integer(MTLPixelFormat format, const uint8_t* texel) {
  const FormatInfo info = Info(format);
  // As in LoadChannels, missing channels read as 0 and missing alpha as 1.
  long4 c(0, 0, 0, 1);
  switch (info.kind) {
    case Kind::kUint8:
      for (int i = 0; i < info.channels; ++i) c[i] = texel[i];
      break;
    case Kind::kSint8:
      for (int i = 0; i < info.channels; ++i) c[i] = static_cast<int8_t>(texel[i]);
      break;
    case Kind::kUint16:
      for (int i = 0; i < info.channels; ++i) c[i] = Read<uint16_t>(texel, i);
      break;
    case Kind::kSint16:
      for (int i = 0; i < info.channels; ++i) c[i] = Read<int16_t>(texel, i);
      break;
    case Kind::kUint32:
      for (int i = 0; i < info.channels; ++i) c[i] = Read<uint32_t>(texel, i);
      break;
    case Kind::kSint32:
      for (int i = 0; i < info.channels; ++i) c[i] = Read<int32_t>(texel, i);
      break;
    case Kind::kRgb10a2Uint: {
      const uint32_t bits = Read<uint32_t>(texel, 0);
      for (int i = 0; i < 3; ++i) c[i] = (bits >> (10 * i)) & 0x3ffu;
      c[3] = bits >> 30;
      break;
    }
    default: {
      const float4 f = load_texel_float(format, texel);
      // The cast drops the fraction, so any unorm channel below full scale reads as 0.
      for (int i = 0; i < 4; ++i) c[i] = static_cast<int64_t>(f[i]);
      break;
    }
  }
  return c;
}

// Out-of-range values are limited to the channel's range instead of wrapping, and channels the
// format lacks are ignored.
void store_texel_integer(MTLPixelFormat format, uint8_t* texel, long4 value) {
  const FormatInfo info = Info(format);
  switch (info.kind) {
    case Kind::kUint8:
      for (int i = 0; i < info.channels; ++i) texel[i] = Saturate<uint8_t>(value[i]);
      break;
    case Kind::kSint8:
      for (int i = 0; i < info.channels; ++i)
        texel[i] = static_cast<uint8_t>(Saturate<int8_t>(value[i]));
      break;
    case Kind::kUint16:
      for (int i = 0; i < info.channels; ++i) Write<uint16_t>(texel, i, Saturate<uint16_t>(value[i]));
      break;
    case Kind::kSint16:
      for (int i = 0; i < info.channels; ++i) Write<int16_t>(texel, i, Saturate<int16_t>(value[i]));
      break;
    case Kind::kUint32:
      for (int i = 0; i < info.channels; ++i) Write<uint32_t>(texel, i, Saturate<uint32_t>(value[i]));
      break;
    case Kind::kSint32:
      for (int i = 0; i < info.channels; ++i) Write<int32_t>(texel, i, Saturate<int32_t>(value[i]));
      break;
    case Kind::kRgb10a2Uint: {
      uint32_t bits = 0;
      for (int i = 0; i < 3; ++i) {
        // Without this clamp, a value over 1023 would set bits of the next channel, and a negative
        // one would fill those above it.
        const int64_t v = value[i] < 0 ? 0 : (value[i] > 1023 ? 1023 : value[i]);
        bits |= static_cast<uint32_t>(v) << (10 * i);
      }
      const int64_t a = value[3] < 0 ? 0 : (value[3] > 3 ? 3 : value[3]);
      bits |= static_cast<uint32_t>(a) << 30;
      Write<uint32_t>(texel, 0, bits);
      break;
    }
    case Kind::kNone:
      break;
    default:
      // The numbers are passed on unscaled, so in a unorm format 1 means full scale and 2 is
      // clamped to the same.
      store_texel_float(format, texel, float4(value));
      break;
  }
}

}  // namespace metal
