/*
 * Holds the two seam kernels twice, as Metal source and as C++ bodies that follow the same steps
 * for the CPU device. The first samples luma through a lens map to fill a seam's strips; the
 * second looks up each overlap texel in the strip, moves it along the flow and stores the lens
 * position found there. Registration ties the C++ bodies to the names in the source. A change to
 * slots, bounds or arithmetic has to be made in both versions, or the devices give different
 * results.
 */
#include "multilens_stitcher/metal/seamless_blender/stitch2_calcu_map_kernel.h"

#include <cmath>

#include "platform/metal/mtl_kernel.h"

namespace vlm {
namespace stitcher_ostra {

// The texture slots must match the SetTexture() indices of the encoders and the
// args.texture<float>() indices below. A return before write() leaves the texel as it was.
const char* const stitch2_calcu_map_kernel_srcs = R"(
#include <metal_stdlib>
#include <simd/simd.h>
using namespace metal;

kernel void remap_fisheye_to_line(texture2d<float, access::sample> left_y_tex [[texture(0)]],
                                  texture2d<float, access::sample> right_y_tex [[texture(1)]],
                                  texture2d<float, access::sample> left_fisheye2line_map [[texture(2)]],
                                  texture2d<float, access::sample> right_fisheye2line_map [[texture(3)]],
                                  texture2d<float, access::write> left_line_image [[texture(4)]],
                                  texture2d<float, access::write> right_line_image [[texture(5)]],
                                  uint2 gid [[thread_position_in_grid]]) {
  constexpr sampler sl(coord::normalized, address::clamp_to_edge, filter::linear);
  uint w = left_line_image.get_width();
  uint h = left_line_image.get_height();
  if (gid.x >= w || gid.y >= h) return;
  float2 p = float2((gid.x + 0.5) / w, (gid.y + 0.5) / h);
  float2 m = left_fisheye2line_map.sample(sl, p).xy;
  left_line_image.write(float4(left_y_tex.sample(sl, m).x), gid);
  m = right_fisheye2line_map.sample(sl, p).xy;
  right_line_image.write(float4(right_y_tex.sample(sl, m).x), gid);
}

kernel void get_fisheye2sphere_map(texture2d<float, access::sample> fisheye2line_map [[texture(0)]],
                                   texture2d<float, access::sample> flow [[texture(1)]],
                                   texture2d<float, access::sample> sphere_alpha [[texture(2)]],
                                   texture2d<float, access::sample> line2sphere_map [[texture(3)]],
                                   texture2d<float, access::write> fisheye2sphere_map [[texture(4)]],
                                   uint2 gid [[thread_position_in_grid]]) {
  constexpr sampler sl(coord::normalized, address::clamp_to_edge, filter::linear);
  constexpr sampler sn(coord::normalized, address::clamp_to_edge, filter::nearest);
  uint w = fisheye2sphere_map.get_width();
  uint h = fisheye2sphere_map.get_height();
  if (gid.x >= w || gid.y >= h) return;
  float2 p = float2((gid.x + 0.5) / w, (gid.y + 0.5) / h);
  float alpha = sphere_alpha.sample(sn, p).x;
  if (alpha <= 0.0 || alpha >= 1.0) return;
  float lw = fisheye2line_map.get_width();
  float lh = fisheye2line_map.get_height();
  float rw = 1.0 / lw;
  float rh = 1.0 / lh;
  float2 c = line2sphere_map.sample(sn, p).xy;
  float x = fmod(c.x, lw) + lw * float(signbit(c.x));
  float y = clamp(c.y, 0.0, lh - 1.0);
  float2 f = flow.sample(sl, float2((x + 0.5) * rw, (y + 0.5) * rh)).xy;
  float nx = clamp(x + f.x * (1.0 - alpha), 0.0, lw - 1.0);
  float ny = clamp(y + f.y * (1.0 - alpha), 0.0, lh - 1.0);
  float2 m = fisheye2line_map.sample(sl, float2((nx + 0.5) * rw, (ny + 0.5) * rh)).xy;
  fisheye2sphere_map.write(float4(m.x, m.y, 0.0, 0.0), gid);
}
)";

namespace {

using metal::float2;
using metal::float4;

// Both repeat the settings of sl and sn in the source: coordinates run from 0 to 1 across a
// texture, and anything outside gives the edge texel.
constexpr metal::sampler kLinear(metal::coord::normalized, metal::address::clamp_to_edge,
                                 metal::filter::linear);
constexpr metal::sampler kNearest(metal::coord::normalized, metal::address::clamp_to_edge,
                                  metal::filter::nearest);

// Needs lo <= hi. A NaN fails both comparisons and comes back unchanged.
float clampTo(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

bool sameSize(const metal::texture2d<float>& a, uint32_t w, uint32_t h) {
  return a.get_width() == w && a.get_height() == h;
}

// A sample at the centre of texel gid of a texture of the grid's size is that texel, for the
// nearest filter exactly and for the linear one up to float rounding of the weights (a GPU's
// sub-texel precision returns the texel itself); read it without the four-texel blend.
float4 atCentre(const metal::texture2d<float>& t, const metal::sampler& s, metal::float2 p,
                metal::uint2 gid, uint32_t w, uint32_t h) {
  // read() stays in range because the callers have already tested gid against w and h. A texture
  // of another size has no texel matching gid and is sampled at p.
  return sameSize(t, w, h) ? t.read(gid) : t.sample(s, p);
}

// The left strip sets the grid and the sampling positions for both outputs, so columns of a wider
// right strip beyond that width are not written. The maps hold normalised lens positions: in a
// luma plane 4 wide, 0.375 is the centre of texel 1 (0.375 * 4 - 0.5), while 0.5 falls between
// texels 1 and 2 and blends them.
void RemapFisheyeToLine(const metal::kernel_arguments& args, const metal::thread_ids& ids) {
  const metal::texture2d<float> left_y_tex = args.texture<float>(0);
  const metal::texture2d<float> right_y_tex = args.texture<float>(1);
  const metal::texture2d<float> left_map = args.texture<float>(2);
  const metal::texture2d<float> right_map = args.texture<float>(3);
  const metal::texture2d<float> left_line = args.texture<float>(4);
  const metal::texture2d<float> right_line = args.texture<float>(5);
  const metal::uint2 gid = ids.gid();
  const uint32_t w = left_line.get_width(), h = left_line.get_height();
  if (gid.x >= w || gid.y >= h) return;
  const float2 p((static_cast<float>(gid.x) + 0.5f) / static_cast<float>(w),
                 (static_cast<float>(gid.y) + 0.5f) / static_cast<float>(h));
  float2 m = atCentre(left_map, kLinear, p, gid, w, h).xy();
  left_line.write(float4(left_y_tex.sample(kLinear, m).x), gid);
  m = atCentre(right_map, kLinear, p, gid, w, h).xy();
  right_line.write(float4(right_y_tex.sample(kLinear, m).x), gid);
}

void GetFisheye2SphereMap(const metal::kernel_arguments& args, const metal::thread_ids& ids) {
  const metal::texture2d<float> line_map = args.texture<float>(0);
  const metal::texture2d<float> flow = args.texture<float>(1);
  const metal::texture2d<float> sphere_alpha = args.texture<float>(2);
  const metal::texture2d<float> line2sphere = args.texture<float>(3);
  const metal::texture2d<float> out = args.texture<float>(4);
  const metal::uint2 gid = ids.gid();
  const uint32_t w = out.get_width(), h = out.get_height();
  if (gid.x >= w || gid.y >= h) return;
  const float2 p((static_cast<float>(gid.x) + 0.5f) / static_cast<float>(w),
                 (static_cast<float>(gid.y) + 0.5f) / static_cast<float>(h));
  const float alpha = atCentre(sphere_alpha, kNearest, p, gid, w, h).x;
  // Alpha 0 is outside the lens's zone and alpha 1 is the lens alone; both keep the existing map
  // value. This is also what lets two seams write into one lens's map.
  if (alpha <= 0.0f || alpha >= 1.0f) return;
  const float lw = static_cast<float>(line_map.get_width());
  const float lh = static_cast<float>(line_map.get_height());
  const float rw = 1.0f / lw, rh = 1.0f / lh;
  const float2 c = atCentre(line2sphere, kNearest, p, gid, w, h).xy();
  // fmod keeps the sign, so a negative whole multiple (and -0) lands on lw, not 0.
  const float x = std::fmod(c.x, lw) + lw * (std::signbit(c.x) ? 1.0f : 0.0f);
  // Rows do not wrap as columns do: with lh = 10, -5 becomes 0 and 50 becomes 9.
  const float y = clampTo(c.y, 0.0f, lh - 1.0f);
  const float2 f = flow.sample(kLinear, float2((x + 0.5f) * rw, (y + 0.5f) * rh)).xy();
  // The shift shrinks as the lens gains weight, so near alpha 1 the bent map meets the unbent one
  // without a jump. With flow (4, 2) and alpha 0.25, position (10, 3) moves by three quarters of
  // the flow to (13, 4.5).
  const float nx = clampTo(x + f.x * (1.0f - alpha), 0.0f, lw - 1.0f);
  const float ny = clampTo(y + f.y * (1.0f - alpha), 0.0f, lh - 1.0f);
  // Adding 0.5 turns a texel index into its centre: nx = 13 with lw = 100 samples at 0.135.
  const float2 m = line_map.sample(kLinear, float2((nx + 0.5f) * rw, (ny + 0.5f) * rh)).xy();
  out.write(float4(m.x, m.y, 0.0f, 0.0f), gid);
}

}  // namespace

// The static initialiser runs once, even with several threads calling, and later calls return the
// stored result. The names must equal the kernel names in the source, which are also the ones the
// pipelines are requested by.
bool RegisterStitch2CalcuMapKernels() {
  // A name already taken keeps its first body; both names are ours alone.
  static const bool registered = [] {
    metal::register_kernel("remap_fisheye_to_line", RemapFisheyeToLine);
    metal::register_kernel("get_fisheye2sphere_map", GetFisheye2SphereMap);
    return static_cast<bool>(metal::find_kernel("remap_fisheye_to_line")) &&
           static_cast<bool>(metal::find_kernel("get_fisheye2sphere_map"));
  }();
  return registered;
}

}  // namespace stitcher_ostra
}  // namespace vlm
