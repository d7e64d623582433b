// Compute kernels of the CPU Metal device.
//
// A Metal library compiled from source binds every kernel function the source declares
// ("kernel void name(...)", also through function-like macros) to the C++ kernel registered
// under that name; a declared kernel without one fails the compile. A kernel runs once per
// thread of the dispatched grid, spread over TBB workers, and sees its bound resources through
// kernel_arguments, in the shapes of the Metal shading language:
//
//   // kernel void invert(texture2d<float, access::read> src [[texture(0)]],
//   //                    texture2d<float, access::write> dst [[texture(1)]],
//   //                    uint2 gid [[thread_position_in_grid]])
//   static const bool kInvert = metal::register_kernel(
//       "invert", [](const metal::kernel_arguments& args, const metal::thread_ids& ids) {
//         metal::texture2d<float> src = args.texture<float>(0);
//         metal::texture2d<float> dst = args.texture<float>(1);
//         const metal::uint2 gid = ids.gid();
//         if (gid.x >= dst.get_width() || gid.y >= dst.get_height()) return;
//         const metal::float4 v = src.read(gid);
//         dst.write(metal::float4(1.0f - v.x, 1.0f - v.y, 1.0f - v.z, v.w), gid);
//       });
//
// Register before the source is compiled, from the translation unit that compiles it (a
// registration in a file nothing else references would be left out of the link).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>

#include "platform/metal/mtl_types.h"

namespace metal {

// ---- scalar and vector types ----

// IEEE 754 binary16, stored as its 16 bits.
uint16_t float_to_half_bits(float value);  // round to nearest even
float half_bits_to_float(uint16_t bits);

class half {
 public:
  half() = default;
  half(float value) : bits_(float_to_half_bits(value)) {}
  operator float() const { return half_bits_to_float(bits_); }
  static half from_bits(uint16_t bits) {
    half h;
    h.bits_ = bits;
    return h;
  }
  uint16_t bits() const { return bits_; }

 private:
  uint16_t bits_ = 0;
};

template <typename T, int N>
struct vec;

template <typename T>
struct vec<T, 2> {
  T x{}, y{};
  constexpr vec() = default;
  constexpr vec(T a, T b) : x(a), y(b) {}
  constexpr explicit vec(T s) : x(s), y(s) {}
  template <typename U>
  constexpr explicit vec(const vec<U, 2>& o) : x(static_cast<T>(o.x)), y(static_cast<T>(o.y)) {}
  T& operator[](int i) { return i == 0 ? x : y; }
  const T& operator[](int i) const { return i == 0 ? x : y; }
};

template <typename T>
struct vec<T, 3> {
  T x{}, y{}, z{};
  constexpr vec() = default;
  constexpr vec(T a, T b, T c) : x(a), y(b), z(c) {}
  constexpr explicit vec(T s) : x(s), y(s), z(s) {}
  constexpr vec(const vec<T, 2>& xy, T c) : x(xy.x), y(xy.y), z(c) {}
  template <typename U>
  constexpr explicit vec(const vec<U, 3>& o)
      : x(static_cast<T>(o.x)), y(static_cast<T>(o.y)), z(static_cast<T>(o.z)) {}
  T& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  const T& operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
  vec<T, 2> xy() const { return {x, y}; }
};

template <typename T>
struct vec<T, 4> {
  T x{}, y{}, z{}, w{};
  constexpr vec() = default;
  constexpr vec(T a, T b, T c, T d) : x(a), y(b), z(c), w(d) {}
  constexpr explicit vec(T s) : x(s), y(s), z(s), w(s) {}
  constexpr vec(const vec<T, 2>& xy, T c, T d) : x(xy.x), y(xy.y), z(c), w(d) {}
  constexpr vec(const vec<T, 3>& xyz, T d) : x(xyz.x), y(xyz.y), z(xyz.z), w(d) {}
  template <typename U>
  constexpr explicit vec(const vec<U, 4>& o)
      : x(static_cast<T>(o.x)), y(static_cast<T>(o.y)), z(static_cast<T>(o.z)),
        w(static_cast<T>(o.w)) {}
  T& operator[](int i) { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
  const T& operator[](int i) const { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
  vec<T, 2> xy() const { return {x, y}; }
  vec<T, 3> xyz() const { return {x, y, z}; }
};

#define METAL_VEC_OPERATOR(op)                                                          \
  template <typename T, int N>                                                          \
  vec<T, N>& operator op##=(vec<T, N>& a, const vec<T, N>& b) {                         \
    for (int i = 0; i < N; ++i) a[i] = static_cast<T>(a[i] op b[i]);                    \
    return a;                                                                           \
  }                                                                                     \
  template <typename T, int N>                                                          \
  vec<T, N>& operator op##=(vec<T, N>& a, T s) {                                        \
    for (int i = 0; i < N; ++i) a[i] = static_cast<T>(a[i] op s);                       \
    return a;                                                                           \
  }                                                                                     \
  template <typename T, int N>                                                          \
  vec<T, N> operator op(vec<T, N> a, const vec<T, N>& b) { return a op##= b; }          \
  template <typename T, int N>                                                          \
  vec<T, N> operator op(vec<T, N> a, T s) { return a op##= s; }                         \
  template <typename T, int N>                                                          \
  vec<T, N> operator op(T s, const vec<T, N>& b) {                                      \
    vec<T, N> r;                                                                        \
    for (int i = 0; i < N; ++i) r[i] = static_cast<T>(s op b[i]);                       \
    return r;                                                                           \
  }
METAL_VEC_OPERATOR(+)
METAL_VEC_OPERATOR(-)
METAL_VEC_OPERATOR(*)
METAL_VEC_OPERATOR(/)
#undef METAL_VEC_OPERATOR

template <typename T, int N>
vec<T, N> operator-(vec<T, N> a) {
  for (int i = 0; i < N; ++i) a[i] = static_cast<T>(-a[i]);
  return a;
}
template <typename T, int N>
bool operator==(const vec<T, N>& a, const vec<T, N>& b) {
  for (int i = 0; i < N; ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}
template <typename T, int N>
bool operator!=(const vec<T, N>& a, const vec<T, N>& b) {
  return !(a == b);
}

template <typename T, int N>
T dot(const vec<T, N>& a, const vec<T, N>& b) {
  T s{};
  for (int i = 0; i < N; ++i) s += a[i] * b[i];
  return s;
}
template <int N>
float length(const vec<float, N>& a) {
  return std::sqrt(dot(a, a));
}
template <int N>
vec<float, N> normalize(const vec<float, N>& a) {
  return a * (1.0f / length(a));
}
template <typename T, int N>
vec<T, N> min(vec<T, N> a, const vec<T, N>& b) {
  for (int i = 0; i < N; ++i) a[i] = b[i] < a[i] ? b[i] : a[i];
  return a;
}
template <typename T, int N>
vec<T, N> max(vec<T, N> a, const vec<T, N>& b) {
  for (int i = 0; i < N; ++i) a[i] = a[i] < b[i] ? b[i] : a[i];
  return a;
}
template <typename T, int N>
vec<T, N> clamp(const vec<T, N>& a, const vec<T, N>& lo, const vec<T, N>& hi) {
  return min(max(a, lo), hi);
}
template <int N>
vec<float, N> mix(const vec<float, N>& a, const vec<float, N>& b, float t) {
  return a + (b - a) * t;
}

using uchar = uint8_t;
using ushort = uint16_t;
using float2 = vec<float, 2>;
using float3 = vec<float, 3>;
using float4 = vec<float, 4>;
using int2 = vec<int32_t, 2>;
using int3 = vec<int32_t, 3>;
using int4 = vec<int32_t, 4>;
using uint2 = vec<uint32_t, 2>;
using uint3 = vec<uint32_t, 3>;
using uint4 = vec<uint32_t, 4>;
using ushort2 = vec<uint16_t, 2>;
using ushort4 = vec<uint16_t, 4>;
using uchar2 = vec<uint8_t, 2>;
using uchar4 = vec<uint8_t, 4>;

// Atomic adds on device memory (relaxed order); return the previous value.
inline uint32_t atomic_fetch_add(uint32_t* object, uint32_t operand) {
  return __atomic_fetch_add(object, operand, __ATOMIC_RELAXED);
}
inline int32_t atomic_fetch_add(int32_t* object, int32_t operand) {
  return __atomic_fetch_add(object, operand, __ATOMIC_RELAXED);
}

// ---- samplers ----

enum class coord { normalized, pixel };
enum class address { clamp_to_edge, clamp_to_zero, repeat, mirrored_repeat };
enum class filter { nearest, linear };

// Built like a constexpr sampler of the shading language, options in any order:
//   constexpr metal::sampler s(metal::coord::normalized, metal::address::repeat,
//                              metal::filter::linear);
struct sampler {
  coord coordinates = coord::normalized;
  address addressing = address::clamp_to_edge;
  filter filtering = filter::nearest;

  constexpr sampler() = default;
  template <typename... Options>
  constexpr explicit sampler(Options... options) {
    (set(options), ...);
  }

 private:
  constexpr void set(coord c) { coordinates = c; }
  constexpr void set(address a) { addressing = a; }
  constexpr void set(filter f) { filtering = f; }
};

// ---- textures ----

// The device's view of one bound 2-D texture: its texels in host memory.
struct texture_view {
  MTLPixelFormat format = MTLPixelFormatInvalid;
  uint8_t* base = nullptr;
  size_t bytes_per_row = 0;
  size_t bytes_per_pixel = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Texel conversion by pixel format. Normalised formats give values in [0, 1] ([-1, 1] for
// snorm), sRGB formats linear values, half and float formats their values, integer formats
// their integers; channels a format lacks read as 0 (alpha as 1). BGRA formats swizzle to RGBA.
float4 load_texel_float(MTLPixelFormat format, const uint8_t* texel);
void store_texel_float(MTLPixelFormat format, uint8_t* texel, float4 value);
// Integer formats as their integers (stores saturate to the channel's range); other formats
// convert through the float form.
using long4 = vec<int64_t, 4>;
long4 load_texel_integer(MTLPixelFormat format, const uint8_t* texel);
void store_texel_integer(MTLPixelFormat format, uint8_t* texel, long4 value);
bool pixel_format_has_alpha(MTLPixelFormat format);
bool pixel_format_is_integer(MTLPixelFormat format);

template <typename T>
constexpr bool is_float_component =
    std::is_floating_point<T>::value || std::is_same<T, half>::value;

// A 2-D texture as a kernel sees it. T is the component type of the shading language's
// texture2d<T>: float or half for normalised and floating formats, an integer type for integer
// formats. Reads outside the texture give zero; writes outside it are dropped.
template <typename T>
class texture2d {
 public:
  using value_type = vec<T, 4>;

  texture2d() = default;
  explicit texture2d(const texture_view& view) : view_(view) {}

  uint32_t get_width() const { return view_.width; }
  uint32_t get_height() const { return view_.height; }
  bool is_null() const { return view_.base == nullptr; }

  value_type read(uint2 coord) const {
    if (coord.x >= view_.width || coord.y >= view_.height) return value_type();
    return load(texel(coord.x, coord.y));
  }
  void write(const value_type& value, uint2 coord) const {
    if (coord.x >= view_.width || coord.y >= view_.height) return;
    store(texel(coord.x, coord.y), value);
  }

  // Filtered read. Normalised coordinates span the texture over [0, 1]; texel centres lie at
  // (i + 0.5) / size. Linear filtering blends the four nearest texels (float types only).
  value_type sample(const sampler& s, float2 position) const {
    if (is_null() || view_.width == 0 || view_.height == 0) return value_type();
    float px = position.x;
    float py = position.y;
    if (s.coordinates == coord::normalized) {
      px *= static_cast<float>(view_.width);
      py *= static_cast<float>(view_.height);
    }
    if (s.filtering == filter::nearest || !is_float_component<T>) {
      return fetch(s.addressing, static_cast<int64_t>(std::floor(px)),
                   static_cast<int64_t>(std::floor(py)));
    }
    const float fx = px - 0.5f;
    const float fy = py - 0.5f;
    const float x0f = std::floor(fx);
    const float y0f = std::floor(fy);
    const float ax = fx - x0f;
    const float ay = fy - y0f;
    const int64_t x0 = static_cast<int64_t>(x0f);
    const int64_t y0 = static_cast<int64_t>(y0f);
    const float4 t00 = as_float(fetch(s.addressing, x0, y0));
    const float4 t10 = as_float(fetch(s.addressing, x0 + 1, y0));
    const float4 t01 = as_float(fetch(s.addressing, x0, y0 + 1));
    const float4 t11 = as_float(fetch(s.addressing, x0 + 1, y0 + 1));
    const float4 top = t00 * (1.0f - ax) + t10 * ax;
    const float4 bottom = t01 * (1.0f - ax) + t11 * ax;
    return value_type(top * (1.0f - ay) + bottom * ay);
  }

 private:
  uint8_t* texel(uint32_t x, uint32_t y) const {
    return view_.base + y * view_.bytes_per_row + x * view_.bytes_per_pixel;
  }
  value_type load(const uint8_t* p) const {
    if constexpr (is_float_component<T>) {
      return value_type(load_texel_float(view_.format, p));
    } else {
      return value_type(load_texel_integer(view_.format, p));
    }
  }
  void store(uint8_t* p, const value_type& v) const {
    if constexpr (is_float_component<T>) {
      store_texel_float(view_.format, p, float4(v));
    } else {
      store_texel_integer(view_.format, p, long4(v));
    }
  }
  static float4 as_float(const value_type& v) { return float4(v); }
  static int64_t wrap(int64_t i, int64_t n) {
    const int64_t m = i % n;
    return m < 0 ? m + n : m;
  }
  static int64_t mirror(int64_t i, int64_t n) {
    const int64_t period = 2 * n;
    int64_t m = wrap(i, period);
    return m < n ? m : period - 1 - m;
  }
  value_type fetch(address mode, int64_t x, int64_t y) const {
    const int64_t w = view_.width;
    const int64_t h = view_.height;
    switch (mode) {
      case address::clamp_to_edge:
        x = x < 0 ? 0 : (x >= w ? w - 1 : x);
        y = y < 0 ? 0 : (y >= h ? h - 1 : y);
        break;
      case address::repeat:
        x = wrap(x, w);
        y = wrap(y, h);
        break;
      case address::mirrored_repeat:
        x = mirror(x, w);
        y = mirror(y, h);
        break;
      case address::clamp_to_zero:
        if (x < 0 || y < 0 || x >= w || y >= h) {
          const T alpha = static_cast<T>(pixel_format_has_alpha(view_.format) ? 0 : 1);
          return value_type(T(0), T(0), T(0), alpha);
        }
        break;
    }
    return load(texel(static_cast<uint32_t>(x), static_cast<uint32_t>(y)));
  }

  texture_view view_;
};

// ---- arguments and thread positions ----

// A bound buffer (or bytes set with setBytes) from its binding offset to its end.
struct buffer_view {
  uint8_t* data = nullptr;
  size_t length = 0;
};

constexpr unsigned kMaxBufferArguments = 31;
constexpr unsigned kMaxTextureArguments = 128;

// What the encoder had bound when the dispatch was encoded.
class kernel_arguments {
 public:
  template <typename T>
  texture2d<T> texture(unsigned index) const {
    return texture2d<T>(index < kMaxTextureArguments ? textures_[index] : texture_view());
  }
  // Null when nothing is bound at the index.
  template <typename T>
  T* buffer(unsigned index) const {
    return index < kMaxBufferArguments ? reinterpret_cast<T*>(buffers_[index].data) : nullptr;
  }
  size_t buffer_length(unsigned index) const {
    return index < kMaxBufferArguments ? buffers_[index].length : 0;
  }

  void set_texture(unsigned index, const texture_view& view) {
    if (index < kMaxTextureArguments) textures_[index] = view;
  }
  void set_buffer(unsigned index, const buffer_view& view) {
    if (index < kMaxBufferArguments) buffers_[index] = view;
  }

 private:
  texture_view textures_[kMaxTextureArguments];
  buffer_view buffers_[kMaxBufferArguments];
};

// The position attributes of the shading language, for one thread.
struct thread_ids {
  uint3 thread_position_in_grid;
  uint3 thread_position_in_threadgroup;
  uint3 threadgroup_position_in_grid;
  uint3 threads_per_threadgroup;
  uint3 threadgroups_per_grid;
  uint3 threads_per_grid;
  uint32_t thread_index_in_threadgroup = 0;

  uint2 gid() const { return thread_position_in_grid.xy(); }
};

using kernel_function = std::function<void(const kernel_arguments&, const thread_ids&)>;

// Registers the C++ body of the kernel function `name`. The first registration of a name
// stands; a later one returns false and changes nothing. Safe from any thread.
bool register_kernel(const std::string& name, kernel_function function);
// The registered body, or an empty function.
kernel_function find_kernel(const std::string& name);

}  // namespace metal
