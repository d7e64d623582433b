/*
 * Holds the blend arithmetic twice: as Metal shading language text and as C++ bodies registered
 * under the same kernel names, so a change to one side has to be made in the other. The remap
 * kernel resamples one lens's luma and chroma onto the map grid. A blend kernel reads, for each
 * output pixel, a packed weight and two lens numbers, finds the matching place in each of those
 * fisheye images through the lens maps, and mixes the two samples. The rotated variants first turn
 * the pixel's direction and then do both lookups at the turned position. Registration has to
 * happen before a pipeline is requested by kernel name.
 */
#include "multilens_stitcher/metal/template_blender/blend_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vlm {
namespace stitcher_ostra {

// The kernels are put together from macros: a lookup step sets idx, a and map_coord, two sample
// steps give s0 and s1, and BLEND_WRITE mixes them, so these local names are shared between the
// macros. The slot numbers are a contract with RotateBlend below and with the encoder that binds
// the textures. The trailing ROTATE_ALPHA_BLEND lines create the kernels; a further lens count
// needs lines there and a matching registration.
const char* const stitch2_blend_kernel_srcs = R"(
#include <metal_stdlib>
#include <simd/simd.h>
using namespace metal;

inline float2 GetMapNormCoord10(float fx, float fy, float w_ratio, float h_ratio, float map_w,
                                float map_h) {
  float xx = fmod(fx * w_ratio, map_w) + map_w * signbit(fx);
  float yy = max(0.0f, min(map_h - 1.0f, fy * h_ratio));
  return float2((xx + 0.5f) / map_w, (yy + 0.5f) / map_h);
}

inline float2 TransCoordSphere2Map(float3 v) {
  float3 r = normalize(v);
  float theta = acos(clamp(r.z, -1.0f, 1.0f));
  float phi = fmod(atan2(r.y, r.x) + 2.0f * M_PI_F, 2.0f * M_PI_F);
  return float2((2.0f * M_PI_F - phi) / (2.0f * M_PI_F), theta / M_PI_F);
}

// Pixel coordinate of the big alpha texel nearest (u, t): x = t (rows − 1), clamped at the
// poles, y = u cols, wrapped across the seam. A normalised lookup would land on texel edges and
// wrap the south pole onto the north one.
inline float2 GetBigAlphaTexel(float2 ut, float rows, float cols) {
  float x = clamp(rint(ut.y * (rows - 1.0f)), 0.0f, rows - 1.0f);
  float y = rint(ut.x * cols);
  y = clamp(y - cols * floor(y / cols), 0.0f, cols - 1.0f);
  return float2(x + 0.5f, y + 0.5f);
}

kernel void remap_src_f2s(texture2d<float, access::sample> f2s_map [[texture(0)]],
                          texture2d<float, access::sample> src_y_tex [[texture(1)]],
                          texture2d<float, access::sample> src_uv_tex [[texture(2)]],
                          device unsigned char* dst_y_image [[buffer(0)]],
                          device uchar2* dst_uv_image [[buffer(1)]],
                          uint2 gid [[thread_position_in_grid]]) {
  constexpr sampler sn(coord::normalized, address::clamp_to_edge, filter::nearest);
  uint dst_w = f2s_map.get_width(), dst_h = f2s_map.get_height();
  if (gid.x >= dst_w || gid.y >= dst_h) return;
  float2 map_xy = f2s_map.sample(sn, float2((gid.x + 0.5f) / dst_w, (gid.y + 0.5f) / dst_h)).xy;
  float y_w = src_y_tex.get_width(), y_h = src_y_tex.get_height();
  float px = clamp(floor(map_xy.x * (y_w - 1)), 0.0f, y_w - 1);
  float py = clamp(floor(map_xy.y * (y_h - 1)), 0.0f, y_h - 1);
  float4 y = src_y_tex.sample(sn, float2((px + 0.5f) / y_w, (py + 0.5f) / y_h));
  dst_y_image[gid.y * dst_w + gid.x] = (unsigned char)(y.x * 255.0f);
  float uv_w = src_uv_tex.get_width(), uv_h = src_uv_tex.get_height();
  px = clamp(floor(map_xy.x * (uv_w - 1)), 0.0f, uv_w - 1);
  py = clamp(floor(map_xy.y * (uv_h - 1)), 0.0f, uv_h - 1);
  float4 uv = src_uv_tex.sample(sn, float2((px + 0.5f) / uv_w, (py + 0.5f) / uv_h));
  dst_uv_image[gid.y * dst_w + gid.x] = uchar2(uv.xy * 255.0f);
}

#define BLEND_SAMPLE(I, S)                                                              \
  float4 S = float4(0.0f);                                                              \
  if (I < NUM_LENS) {                                                                   \
    float2 m = f2s_maps[I].sample(sl_repeat, map_coord).xy;                             \
    S = src_texs[I].sample(sl_clamp, m);                                                \
  }

#define BLEND_SAMPLE_COLOR(I, S)                                                        \
  float4 S = float4(0.0f);                                                              \
  if (I < NUM_LENS) {                                                                   \
    float2 m = f2s_maps[I].sample(sl_repeat, map_coord).xy;                             \
    S = src_texs[I].sample(sl_clamp, m);                                                \
    float4 f = color_maps[I].sample(sl_repeat, map_coord);                              \
    S = max(float4(0.0f), f * (S + max_val) - max_val);                                 \
  }

#define BLEND_WRITE()                                                                   \
  float w = a / 65536.0f;                                                               \
  float4 out = s0 * w + s1 * (1.0f - w);                                                \
  dst_tex.write(min(out, float4(1.0f)), uint2(col, row));

#define BLEND_PIXEL_LOOKUP()                                                            \
  uint dst_w = dst_tex.get_width(), dst_h = dst_tex.get_height();                       \
  if (gid.x >= dst_h || gid.y >= dst_w) return;                                         \
  uint row = gid.x, col = gid.y;                                                        \
  constexpr sampler sn(coord::pixel, address::clamp_to_edge, filter::nearest);          \
  constexpr sampler sl_repeat(coord::normalized, address::repeat, filter::linear);      \
  constexpr sampler sl_clamp(coord::normalized, address::clamp_to_edge, filter::linear);\
  ushort4 big = big_alpha_map.sample(sn, float2(row + 0.5f, col + 0.5f));               \
  float a = big.x;                                                                      \
  uint idx = big.y;                                                                     \
  float map_w = f2s_maps[0].get_width(), map_h = f2s_maps[0].get_height();              \
  float w_ratio = map_w / dst_w, h_ratio = (map_h - 1.0f) / (dst_h - 1.0f);             \
  float2 map_coord = GetMapNormCoord10(col, row, w_ratio, h_ratio, map_w, map_h);

#define BLEND_ROTATED_LOOKUP()                                                          \
  uint dst_w = dst_tex.get_width(), dst_h = dst_tex.get_height();                       \
  if (gid.x >= dst_h || gid.y >= dst_w) return;                                         \
  uint row = gid.x, col = gid.y;                                                        \
  constexpr sampler sn(coord::pixel, address::clamp_to_edge, filter::nearest);          \
  constexpr sampler sl_repeat(coord::normalized, address::repeat, filter::linear);      \
  constexpr sampler sl_clamp(coord::normalized, address::clamp_to_edge, filter::linear);\
  float map_w = f2s_maps[0].get_width(), map_h = f2s_maps[0].get_height();              \
  float w_ratio = map_w / dst_w, h_ratio = (map_h - 1.0f) / (dst_h - 1.0f);             \
  float2 sphere_map_coord = GetMapNormCoord10(col, row, w_ratio, h_ratio, map_w, map_h);\
  float3 v = sphere_map.sample(sl_repeat, sphere_map_coord).xyz;                        \
  float3 vr = float3(dot(rotation[0], v), dot(rotation[1], v), dot(rotation[2], v));    \
  float2 ut = TransCoordSphere2Map(vr);                                                 \
  float big_rows = big_alpha_map.get_width(), big_cols = big_alpha_map.get_height();    \
  ushort4 big = big_alpha_map.sample(sn, GetBigAlphaTexel(ut, big_rows, big_cols));     \
  float a = big.x;                                                                      \
  uint idx = big.y;                                                                     \
  float2 map_coord = GetMapNormCoord10(ut.x, ut.y, map_w, map_h - 1.0f, map_w, map_h);

#define ROTATE_ALPHA_BLEND(NUM)                                                          \
kernel void rotate_blend_##NUM(                                                          \
    texture2d<ushort, access::sample> big_alpha_map [[texture(0)]],                      \
    array<texture2d<float, access::sample>, NUM> f2s_maps [[texture(1)]],                \
    array<texture2d<float, access::sample>, NUM> src_texs [[texture(1 + NUM)]],          \
    texture2d<float, access::write> dst_tex [[texture(1 + 2 * NUM)]],                    \
    uint2 gid [[thread_position_in_grid]]) {                                             \
  const uint NUM_LENS = NUM;                                                             \
  BLEND_PIXEL_LOOKUP()                                                                   \
  BLEND_SAMPLE(idx >> 8, s0)                                                             \
  BLEND_SAMPLE(idx & 0xFF, s1)                                                           \
  BLEND_WRITE()                                                                          \
}

#define ROTATE_ALPHA_BLEND_COLOR(NUM)                                                    \
kernel void rotate_blend_color_##NUM(                                                    \
    texture2d<ushort, access::sample> big_alpha_map [[texture(0)]],                      \
    array<texture2d<float, access::sample>, NUM> f2s_maps [[texture(1)]],                \
    array<texture2d<float, access::sample>, NUM> color_maps [[texture(1 + NUM)]],        \
    array<texture2d<float, access::sample>, NUM> src_texs [[texture(1 + 2 * NUM)]],      \
    texture2d<float, access::write> dst_tex [[texture(1 + 3 * NUM)]],                    \
    constant float& max_val [[buffer(1)]],                                               \
    uint2 gid [[thread_position_in_grid]]) {                                             \
  const uint NUM_LENS = NUM;                                                             \
  BLEND_PIXEL_LOOKUP()                                                                   \
  BLEND_SAMPLE_COLOR(idx >> 8, s0)                                                       \
  BLEND_SAMPLE_COLOR(idx & 0xFF, s1)                                                     \
  BLEND_WRITE()                                                                          \
}

#define ROTATE_ALPHA_BLEND_FLOW(NUM)                                                     \
kernel void rotate_blend_flow_##NUM(                                                     \
    texture2d<ushort, access::sample> big_alpha_map [[texture(0)]],                      \
    array<texture2d<float, access::sample>, NUM> f2s_maps [[texture(1)]],                \
    array<texture2d<float, access::sample>, NUM> src_texs [[texture(1 + NUM)]],          \
    texture2d<float, access::write> dst_tex [[texture(1 + 2 * NUM)]],                    \
    texture2d<float, access::sample> sphere_map [[texture(2 + 2 * NUM)]],                \
    constant packed_float3* rotation [[buffer(0)]],                                      \
    uint2 gid [[thread_position_in_grid]]) {                                             \
  const uint NUM_LENS = NUM;                                                             \
  BLEND_ROTATED_LOOKUP()                                                                 \
  BLEND_SAMPLE(idx >> 8, s0)                                                             \
  BLEND_SAMPLE(idx & 0xFF, s1)                                                           \
  BLEND_WRITE()                                                                          \
}

#define ROTATE_ALPHA_BLEND_FLOW_COLOR(NUM)                                               \
kernel void rotate_blend_flow_color_##NUM(                                               \
    texture2d<ushort, access::sample> big_alpha_map [[texture(0)]],                      \
    array<texture2d<float, access::sample>, NUM> f2s_maps [[texture(1)]],                \
    array<texture2d<float, access::sample>, NUM> color_maps [[texture(1 + NUM)]],        \
    array<texture2d<float, access::sample>, NUM> src_texs [[texture(1 + 2 * NUM)]],      \
    texture2d<float, access::write> dst_tex [[texture(1 + 3 * NUM)]],                    \
    texture2d<float, access::sample> sphere_map [[texture(2 + 3 * NUM)]],                \
    constant packed_float3* rotation [[buffer(0)]],                                      \
    constant float& max_val [[buffer(1)]],                                               \
    uint2 gid [[thread_position_in_grid]]) {                                             \
  const uint NUM_LENS = NUM;                                                             \
  BLEND_ROTATED_LOOKUP()                                                                 \
  BLEND_SAMPLE_COLOR(idx >> 8, s0)                                                       \
  BLEND_SAMPLE_COLOR(idx & 0xFF, s1)                                                     \
  BLEND_WRITE()                                                                          \
}

ROTATE_ALPHA_BLEND(6)
ROTATE_ALPHA_BLEND(8)
ROTATE_ALPHA_BLEND_COLOR(6)
ROTATE_ALPHA_BLEND_COLOR(8)
ROTATE_ALPHA_BLEND_FLOW(6)
ROTATE_ALPHA_BLEND_FLOW(8)
ROTATE_ALPHA_BLEND_FLOW_COLOR(6)
ROTATE_ALPHA_BLEND_FLOW_COLOR(8)
)";

namespace metal_blend {

using metal::float2;
using metal::float3;
using metal::float4;
using metal::uint2;
using metal::ushort4;

constexpr float kPi = 3.14159265358979323846f;

// With an 800 wide map and a ratio of 1, column 799 gives 799.5 / 800, and column −1 gives −1 +
// 800 = 799, the same texel. A fx of −0 or −800 gives 800, just past the right edge, which a
// repeating sampler brings back to the first column.
float2 GetMapNormCoord10(float fx, float fy, float w_ratio, float h_ratio, float map_w,
                         float map_h) {
  const float xx = std::fmod(fx * w_ratio, map_w) + map_w * (std::signbit(fx) ? 1.0f : 0.0f);
  // Clamping to the first and last row centres keeps a linear sampler from mixing in a row beyond
  // the pole.
  const float yy = std::max(0.0f, std::min(map_h - 1.0f, fy * h_ratio));
  return float2((xx + 0.5f) / map_w, (yy + 0.5f) / map_h);
}

// The direction (0, 1, 0) has φ = π/2 and θ = π/2 and so gives (0.75, 0.5). The direction (1, 0,
// 0) gives a horizontal value of 1, not 0; both lookups that use the result wrap it to the first
// column.
float2 TransCoordSphere2Map(const float3& v) {
  const float3 r = metal::normalize(v);
  // Rounding can leave a normalised z just past ±1, where acos has no value.
  const float theta = std::acos(std::min(1.0f, std::max(-1.0f, r.z)));
  // atan2 gives −π to π. Adding a full turn before the remainder makes the angle non-negative, for
  // example −π/2 becomes 3π/2, which ends as the horizontal value 0.25.
  const float phi = std::fmod(std::atan2(r.y, r.x) + 2.0f * kPi, 2.0f * kPi);
  return float2((2.0f * kPi - phi) / (2.0f * kPi), theta / kPi);
}

namespace {

// Clamps a float pixel index into [0, n − 1]; NaN goes to 0.
float ClampIndex(float v, float n) { return std::fmin(std::fmax(v, 0.0f), n - 1.0f); }

// Pixel coordinate of the big alpha texel nearest (u, t): x = t (rows − 1), clamped at the
// poles, y = u cols, wrapped across the seam. A normalised lookup would land on texel edges (a
// neighbour's lenses) and wrap the south pole onto the north one.
float2 GetBigAlphaTexel(const float2& ut, float rows, float cols) {
  // The map is stored transposed, so x counts output rows. With 400 rows, t = 0.5 gives 199.5,
  // which rint takes to the even 200, and the added 0.5 below aims at the centre of that texel.
  const float x = ClampIndex(std::rint(ut.y * (rows - 1.0f)), rows);
  const float y = std::rint(ut.x * cols);
  // Rounding can reach cols itself: with 800 columns, u = 1 gives 800, and subtracting 800 ·
  // floor(1) brings it to column 0. The clamp afterwards only catches rounding and NaN.
  return float2(x + 0.5f, ClampIndex(y - cols * std::floor(y / cols), cols) + 0.5f);
}

// For example 200.9 becomes 200 and 260 becomes 255. The limits come before the cast because
// converting an out-of-range float to an integer type is undefined in C++; fmax also turns NaN
// into 0.
uint8_t ToByte(float v) {
  // Truncation toward zero, as the shading language converts; outside [0, 255] saturates.
  const float c = std::fmin(std::fmax(v, 0.0f), 255.0f);
  return static_cast<uint8_t>(c);
}

// Runs once per map texel of one lens. The chroma result has the full map size, one pair per
// texel, and is not halved as in an NV12 frame, so luma and chroma factors can be worked out on
// the same grid.
void RemapSrcF2s(const metal::kernel_arguments& args, const metal::thread_ids& ids) {
  constexpr metal::sampler sn(metal::coord::normalized, metal::address::clamp_to_edge,
                              metal::filter::nearest);
  const metal::texture2d<float> f2s_map = args.texture<float>(0);
  const metal::texture2d<float> src_y_tex = args.texture<float>(1);
  const metal::texture2d<float> src_uv_tex = args.texture<float>(2);
  uint8_t* dst_y_image = args.buffer<uint8_t>(0);
  // The kernel text declares this buffer as pairs of bytes. Here it is addressed by single bytes,
  // hence the factor 2 in the indices below.
  uint8_t* dst_uv_image = args.buffer<uint8_t>(1);
  const uint2 gid = ids.gid();
  const uint32_t dst_w = f2s_map.get_width(), dst_h = f2s_map.get_height();
  // The dispatch size is chosen by the caller; a thread beyond the map has no texel to fill.
  if (gid.x >= dst_w || gid.y >= dst_h) return;
  // Sampling at the texel centre with the nearest filter returns the stored map entry itself, a
  // fisheye position scaled to the range 0 to 1.
  const float2 map_xy =
      f2s_map
          .sample(sn, float2((static_cast<float>(gid.x) + 0.5f) / static_cast<float>(dst_w),
                             (static_cast<float>(gid.y) + 0.5f) / static_cast<float>(dst_h)))
          .xy();
  // Rows are packed without padding. On an 800 wide map, texel (3, 2) is entry 1603, so its chroma
  // pair lies in bytes 3206 and 3207. The index starts at 0 for each lens, because the encoder
  // binds the buffers at that lens's offset.
  const size_t at = static_cast<size_t>(gid.y) * dst_w + gid.x;
  // Turns the normalised position into a whole pixel of the given plane. At 0.5, a 2000 wide luma
  // plane gives floor(999.5) = 999 and a 1000 wide chroma plane gives floor(499.5) = 499.
  // Positions outside 0 to 1 land on the border pixel. Each plane is computed from its own size,
  // so the chroma need not be exactly half the luma.
  auto nearest = [&](const metal::texture2d<float>& tex) {
    const float w = static_cast<float>(tex.get_width()), h = static_cast<float>(tex.get_height());
    const float px = ClampIndex(std::floor(map_xy.x * (w - 1.0f)), w);
    const float py = ClampIndex(std::floor(map_xy.y * (h - 1.0f)), h);
    return tex.sample(sn, float2((px + 0.5f) / w, (py + 0.5f) / h));
  };
  // A buffer bound shorter than the map keeps the writes inside it.
  if (dst_y_image != nullptr && at < args.buffer_length(0)) {
    dst_y_image[at] = ToByte(nearest(src_y_tex).x * 255.0f);
  }
  // The second byte of the pair is the one tested, so a pair is written whole or not at all.
  if (dst_uv_image != nullptr && 2 * at + 1 < args.buffer_length(1)) {
    const float4 uv = nearest(src_uv_tex);
    dst_uv_image[2 * at] = ToByte(uv.x * 255.0f);
    dst_uv_image[2 * at + 1] = ToByte(uv.y * 255.0f);
  }
}

// One blend kernel: NUM lenses, optional colour factors, optional global rotation.
template <int NUM, bool COLOR, bool FLOW>
void RotateBlend(const metal::kernel_arguments& args, const metal::thread_ids& ids) {
  // Texture slots follow from the lens count and must match the kernel text and configBlendCmdBuf.
  // For six lenses without colour, the maps are at 1 to 6, the sources at 7 to 12, the output at
  // 13 and the sphere map at 14. With colour, the factors take 7 to 12, which moves the sources to
  // 13 to 18, the output to 19 and the sphere map to 20.
  constexpr unsigned kF2s = 1;
  constexpr unsigned kColor = 1 + NUM;
  constexpr unsigned kSrc = COLOR ? 1 + 2 * NUM : 1 + NUM;
  constexpr unsigned kDst = kSrc + NUM;
  constexpr unsigned kSphere = kDst + 1;
  // The weight map must be read with the nearest filter: its second channel packs two lens
  // numbers, and an average of two such codes would name unrelated lenses.
  constexpr metal::sampler sn(metal::coord::pixel, metal::address::clamp_to_edge,
                              metal::filter::nearest);
  // Used for what lies on the map grid, whose left and right edges meet; repeating lets the linear
  // filter blend across that seam.
  constexpr metal::sampler sl_repeat(metal::coord::normalized, metal::address::repeat,
                                     metal::filter::linear);
  // Used for the fisheye images, whose opposite edges do not meet, so positions outside stay on
  // the border pixels.
  constexpr metal::sampler sl_clamp(metal::coord::normalized, metal::address::clamp_to_edge,
                                    metal::filter::linear);

  const metal::texture2d<float> dst_tex = args.texture<float>(kDst);
  const uint2 gid = ids.gid();
  const uint32_t dst_w = dst_tex.get_width(), dst_h = dst_tex.get_height();
  // The grid is transposed, so gid.x is tested against the height and gid.y against the width.
  // Swapping the two would drop part of any output that is not square.
  if (gid.x >= dst_h || gid.y >= dst_w) return;
  const uint32_t row = gid.x, col = gid.y;
  const float frow = static_cast<float>(row), fcol = static_cast<float>(col);

  const metal::texture2d<uint16_t> big_alpha_map = args.texture<uint16_t>(0);
  const metal::texture2d<float> f2s0 = args.texture<float>(kF2s);
  const float map_w = static_cast<float>(f2s0.get_width());
  const float map_h = static_cast<float>(f2s0.get_height());
  // Horizontally the map is periodic, so the plain size ratio is used. Vertically the first and
  // last rows are the poles and must meet exactly, hence the − 1 on both sides. For an 800 x 400
  // map and a 400 x 200 chroma plane the ratios are 2 and 399 / 199, which takes row 199 to row
  // 399. The output needs at least two rows, or the division is by zero.
  const float w_ratio = map_w / static_cast<float>(dst_w);
  const float h_ratio = (map_h - 1.0f) / (static_cast<float>(dst_h) - 1.0f);

  ushort4 big;
  float2 map_coord;
  if constexpr (FLOW) {
    // Nine floats in row order, without padding between the rows; the kernel text declares them as
    // packed_float3 for the same reason.
    const float* rotation = args.buffer<const float>(0);
    const metal::texture2d<float> sphere_map = args.texture<float>(kSphere);
    const float2 sphere_map_coord = GetMapNormCoord10(fcol, frow, w_ratio, h_ratio, map_w, map_h);
    // Gives the viewing direction of this output pixel. Linear filtering may shorten the vector a
    // little, which does no harm as TransCoordSphere2Map normalises it.
    const float3 v = sphere_map.sample(sl_repeat, sphere_map_coord).xyz();
    // Stays the unrotated direction when no complete matrix is bound. Keeping v apart from vr also
    // means that each row below multiplies the original components and not ones already replaced.
    float3 vr = v;
    if (rotation != nullptr && args.buffer_length(0) >= 9 * sizeof(float)) {
      for (int k = 0; k < 3; ++k) {
        vr[k] = rotation[3 * k] * v.x + rotation[3 * k + 1] * v.y + rotation[3 * k + 2] * v.z;
      }
    }
    const float2 ut = TransCoordSphere2Map(vr);
    const float big_rows = static_cast<float>(big_alpha_map.get_width());
    const float big_cols = static_cast<float>(big_alpha_map.get_height());
    // The turned position falls between weight texels in general, so it is rounded to the nearest
    // one. Width stands for rows here, because the map is transposed.
    big = big_alpha_map.sample(sn, GetBigAlphaTexel(ut, big_rows, big_cols));
    // The position is already normalised, so the ratios are the full map extents: on an 800 x 400
    // map, (0.75, 0.5) becomes column 600 and row 199.5.
    map_coord = GetMapNormCoord10(ut.x, ut.y, map_w, map_h - 1.0f, map_w, map_h);
  } else {
    // Without rotation the weight map has one texel per output pixel and is read directly, with
    // the row as x.
    big = big_alpha_map.sample(sn, float2(frow + 0.5f, fcol + 0.5f));
    map_coord = GetMapNormCoord10(fcol, frow, w_ratio, h_ratio, map_w, map_h);
  }

  float max_val = 0.0f;
  if constexpr (COLOR) {
    const float* p = args.buffer<const float>(1);
    // With a value of 0 the colour formula below shrinks to a plain product of factor and sample.
    max_val = p != nullptr && args.buffer_length(1) >= sizeof(float) ? *p : 0.0f;
  }
  // Fetches the pixel of lens i: the lens map gives the fisheye position, and the source is read
  // there. A number at or above the lens count, such as the 255 that marks an empty place, gives
  // zero and touches no texture slot.
  auto sample = [&](uint32_t i) {
    float4 s(0.0f);
    if (i >= static_cast<uint32_t>(NUM)) return s;
    const float2 m = args.texture<float>(kF2s + i).sample(sl_repeat, map_coord).xy();
    s = args.texture<float>(kSrc + i).sample(sl_clamp, m);
    if constexpr (COLOR) {
      // The factors lie on the map grid, so they are read at map_coord and not at the fisheye
      // position m.
      const float4 f = args.texture<float>(kColor + i).sample(sl_repeat, map_coord);
      // The factor acts on the sample raised by max_val. With max_val = 1, a sample of 0.5 and a
      // factor of 1.1 give 1.1 · 1.5 − 1 = 0.65, and a factor of 1 changes nothing. A sample of
      // 0.2 with factor 0.5 would give −0.4 and is held at 0.
      s = metal::max(float4(0.0f), f * (s + max_val) - max_val);
    }
    return s;
  };
  // The strongest lens is in the high byte and the runner-up in the low byte: 517 = 2 · 256 + 5
  // means lenses 2 and 5. A pixel seen by lens 3 alone holds 3 · 256 + 255 = 1023, so its second
  // sample is zero.
  const uint32_t idx = big.y;
  const float4 s0 = sample(idx >> 8);
  const float4 s1 = sample(idx & 0xFFu);
  // Only the first lens's weight is stored; the second lens gets the remainder. A stored 49152 is
  // 0.75, so samples of 0.8 and 0.4 mix to 0.6 + 0.1 = 0.7. The largest stored value, 65535, stays
  // just below 1.
  const float w = static_cast<float>(big.x) / 65536.0f;
  const float4 out = s0 * w + s1 * (1.0f - w);
  // The texture is addressed by column first, which undoes the transposed grid. The upper limit is
  // needed because colour factors above 1 can lift a sample past full scale.
  dst_tex.write(metal::min(out, float4(1.0f)), uint2(col, row));
}

// The prefix ends in an underscore, so adding the lens count gives the name used in the kernel
// text and the one the blender builds from circleNum. Both registrations run before the results
// are combined, so a failed first one does not skip the second.
template <bool COLOR, bool FLOW>
bool RegisterFamily(const char* prefix) {
  const std::string name(prefix);
  const bool six = metal::register_kernel(name + "6", RotateBlend<6, COLOR, FLOW>);
  const bool eight = metal::register_kernel(name + "8", RotateBlend<8, COLOR, FLOW>);
  return six && eight;
}

}  // namespace

bool RegisterBlendKernels() {
  // Registered once for the process; a second call finds them in place.
  static const bool registered = [] {
    bool ok = metal::register_kernel("remap_src_f2s", RemapSrcF2s);
    // The call stands to the left of && so that it runs even when an earlier registration has
    // failed.
    ok = RegisterFamily<false, false>("rotate_blend_") && ok;
    ok = RegisterFamily<true, false>("rotate_blend_color_") && ok;
    ok = RegisterFamily<false, true>("rotate_blend_flow_") && ok;
    ok = RegisterFamily<true, true>("rotate_blend_flow_color_") && ok;
    return ok;
  }();
  return registered;
}

}  // namespace metal_blend
}  // namespace stitcher_ostra
}  // namespace vlm
