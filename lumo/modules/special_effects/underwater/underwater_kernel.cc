/*
 * Removes haze from one pixel and then maps its colour through a 3-D table, once as Metal source
 * text and once as a C++ body doing the same steps. The transmission map is sampled at the pixel's
 * relative position, the colour is stretched away from the atmospheric light and rounded to 0 ...
 * 255, and the table is interpolated in integers. The two table records differ only in how range,
 * step and node count are read: a macro put before the source does it for Metal, Grid for C++. A
 * change to one body has to be made in the other, or the two devices give different pixels.
 */
#include "underwater/underwater_kernel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace lumo {
namespace underwater {

namespace {

// How the source reads the record: L value range, d grid step, n nodes per axis.
constexpr const char* kRangeStepNodesGrid =
    "#define LUT_GRID(s) int L = s[0], d = s[1], n = s[2];\n";
// The player's record has no range: an 8-bit table covers at most 0 ... 255.
constexpr const char* kStepCubeNodesGrid =
    "#define LUT_GRID(s) int d = s[0], n = s[2]; "
    "int L = (d > 0 && n > 0) ? min(256, (n - 1) * d + 1) : 0;\n";

// Not complete by itself: LUT_GRID is undefined here until RemoveWaterThenLutSource puts one of
// the two macros in front.
constexpr const char* kSource = R"(
#include <metal_stdlib>
using namespace metal;

constexpr sampler linearSampler(coord::normalized, address::clamp_to_edge, filter::linear);
constant float min_transmission = 0.3;
constant float i_255f = 1.0 / 255.0;

kernel void RemoveWaterThenLut(texture2d<ushort, access::read> src [[texture(0)]],
                               texture2d<float, access::sample> trans_map [[texture(1)]],
                               texture2d<uint, access::read> lut_tex [[texture(2)]],
                               texture2d<float, access::write> dst [[texture(3)]],
                               constant float* atmos_light [[buffer(0)]],
                               constant int* strides [[buffer(1)]],
                               uint2 gid [[thread_position_in_grid]]) {
  uint W = src.get_width(), H = src.get_height();
  if (gid.x >= W || gid.y >= H) return;
  float3 A = float3(atmos_light[0], atmos_light[1], atmos_light[2]);
  float t = trans_map.sample(linearSampler, float2((gid.x + 0.5) / W, (gid.y + 0.5) / H)).x;
  float k = 1.0 / max(t, min_transmission);
  int3 s = clamp(int3(short3(rint((float3(src.read(gid).xyz) - A) * k + A))), 0, 255);
  LUT_GRID(strides)
  if (L > 1 && d > 0 && n > 0) {
    s = min(s, L - 1);
    int3 p = s / d, f = s % d;
    int3 p1 = min(p + 1, n - 1);
#define NODE(i, j, k) clamp(int4(lut_tex.read(uint2(k, (i) * n + (j)))), 0, L - 1).xyz
    int3 q0 = NODE(p.x, p.y, p.z), q3 = NODE(p1.x, p1.y, p1.z), q1, q2, vx, vy, vz;
    if (f.x > f.y && f.y > f.z) {
      q1 = NODE(p1.x, p.y, p.z); q2 = NODE(p1.x, p1.y, p.z); vx = q1 - q0; vy = q2 - q1; vz = q3 - q2;
    } else if (f.x > f.z && f.z >= f.y) {
      q1 = NODE(p1.x, p.y, p.z); q2 = NODE(p1.x, p.y, p1.z); vx = q1 - q0; vy = q3 - q2; vz = q2 - q1;
    } else if (f.z >= f.x && f.x > f.y) {
      q1 = NODE(p.x, p.y, p1.z); q2 = NODE(p1.x, p.y, p1.z); vx = q2 - q1; vy = q3 - q2; vz = q1 - q0;
    } else if (f.y >= f.x && f.x > f.z) {
      q1 = NODE(p.x, p1.y, p.z); q2 = NODE(p1.x, p1.y, p.z); vx = q2 - q1; vy = q1 - q0; vz = q3 - q2;
    } else if (f.y > f.z && f.z >= f.x) {
      q1 = NODE(p.x, p1.y, p.z); q2 = NODE(p.x, p1.y, p1.z); vx = q3 - q2; vy = q1 - q0; vz = q2 - q1;
    } else {
      q1 = NODE(p.x, p.y, p1.z); q2 = NODE(p.x, p1.y, p1.z); vx = q3 - q2; vy = q2 - q1; vz = q1 - q0;
    }
    s = clamp(q0 + (vx * f.x + vy * f.y + vz * f.z) / d, 0, L - 1);
  } else if (L == 1 && n > 0) {
    s = int3(lut_tex.read(uint2(0, 0)).xyz);
  }
  dst.write(float4(float3(clamp(s, 0, 255)) * i_255f, 1.0), gid);
}
)";

// Yields the range L, step d and node count n for either record. The second record has its range
// derived: step 16 with 16 nodes gives 15 * 16 + 1 = 241 levels, step 8 with 33 nodes gives 257,
// cut to 256. A step or count of zero gives L = 0, which turns the table off; s[1], the cubed
// step, is not needed.
void Grid(LutRecord record, const int32_t* s, int* L, int* d, int* n) {
  if (record == LutRecord::kRangeStepNodes) {
    *L = s[0], *d = s[1], *n = s[2];
    return;
  }
  *d = s[0], *n = s[2];
  *L = *d > 0 && *n > 0 ? std::min(256, (*n - 1) * *d + 1) : 0;
}

using metal::float2;
using metal::uint2;

// Same settings as linearSampler in the Metal source; both have to change together.
const metal::sampler kLinear(metal::coord::normalized, metal::address::clamp_to_edge,
                             metal::filter::linear);

struct Int3 {
  int v[3];
};

}  // namespace

// The joined strings are function statics, built once, so the returned pointer stays valid after
// the call and must not be freed.
const char* RemoveWaterThenLutSource(LutRecord record) {
  static const std::string range_step_nodes = std::string(kRangeStepNodesGrid) + kSource;
  static const std::string step_cube_nodes = std::string(kStepCubeNodesGrid) + kSource;
  return (record == LutRecord::kRangeStepNodes ? range_step_nodes : step_cube_nodes).c_str();
}

void RemoveWaterThenLut(const metal::kernel_arguments& args, const metal::thread_ids& ids,
                        LutRecord record) {
  const auto src = args.texture<uint16_t>(0);
  const auto trans_map = args.texture<float>(1);
  const auto lut_tex = args.texture<uint32_t>(2);
  const auto dst = args.texture<float>(3);
  const float* A = args.buffer<float>(0);
  const int32_t* strides = args.buffer<int32_t>(1);
  const uint2 gid = ids.gid();
  const uint32_t W = src.get_width(), H = src.get_height();
  if (gid.x >= W || gid.y >= H || A == nullptr || strides == nullptr) return;
  // Half a pixel is added to hit the pixel's centre: column 0 of a frame 4 wide samples at 0.125.
  // Normalized coordinates let a map smaller than the frame cover all of it.
  const float2 pos((static_cast<float>(gid.x) + 0.5f) / static_cast<float>(W),
                   (static_cast<float>(gid.y) + 0.5f) / static_cast<float>(H));
  const float t = trans_map.sample(kLinear, pos).x;
  // The floor of 0.3 limits the stretch to about 3.33 times and keeps the division away from zero.
  const float k = 1.0f / std::fmax(t, 0.3f);
  const auto texel = src.read(gid);
  int s[3];
  for (int c = 0; c < 3; ++c) {
    // Moves the value away from the light by k: with A = 200, t = 0.5 and a texel of 150, (150 -
    // 200) * 2 + 200 = 100.
    const float v = std::rint((static_cast<float>(texel[c]) - A[c]) * k + A[c]);
    s[c] = static_cast<int>(std::min(std::max(v, 0.0f), 255.0f));
  }
  int L, d, n;
  Grid(record, strides, &L, &d, &n);
  // A record of zeros passes neither this test nor the one for L == 1, so s goes out as the haze
  // removal left it.
  if (L > 1 && d > 0 && n > 0) {
    int p[3], p1[3], f[3];
    for (int c = 0; c < 3; ++c) {
      s[c] = std::min(s[c], L - 1);
      p[c] = s[c] / d;
      f[c] = s[c] % d;
      // Splits a level into cell and remainder: with d = 17 and n = 16, level 100 gives p = 5, f =
      // 15, p1 = 6. Level 255 gives p = 15, f = 0, and p1 is held at 15 so that no read passes the
      // last node.
      p1[c] = std::min(p[c] + 1, n - 1);
    }
    // The cube lies flat in a 2-D texture: the third index is the column, and the first two make
    // the row i * n + j.
    auto node = [&](int i, int j, int kk) {
      const auto q = lut_tex.read(uint2(static_cast<uint32_t>(kk), static_cast<uint32_t>(i * n + j)));
      Int3 r;
      for (int c = 0; c < 3; ++c) r.v[c] = std::min(std::max(static_cast<int>(q[c]), 0), L - 1);
      return r;
    };
    // q0 and q3 are opposite corners of the cell. The branches choose a path between them that
    // steps along one axis at a time, largest remainder first, so only four nodes are read. Ties
    // fall to a later branch; three equal remainders reach the last one.
    const Int3 q0 = node(p[0], p[1], p[2]), q3 = node(p1[0], p1[1], p1[2]);
    Int3 q1, q2;
    const int fx = f[0], fy = f[1], fz = f[2];
    // Which difference each fraction weighs: 0 = q1 − q0, 1 = q2 − q1, 2 = q3 − q2.
    int wx, wy, wz;
    if (fx > fy && fy > fz) {
      q1 = node(p1[0], p[1], p[2]), q2 = node(p1[0], p1[1], p[2]), wx = 0, wy = 1, wz = 2;
    } else if (fx > fz && fz >= fy) {
      q1 = node(p1[0], p[1], p[2]), q2 = node(p1[0], p[1], p1[2]), wx = 0, wy = 2, wz = 1;
    } else if (fz >= fx && fx > fy) {
      q1 = node(p[0], p[1], p1[2]), q2 = node(p1[0], p[1], p1[2]), wx = 1, wy = 2, wz = 0;
    } else if (fy >= fx && fx > fz) {
      q1 = node(p[0], p1[1], p[2]), q2 = node(p1[0], p1[1], p[2]), wx = 1, wy = 0, wz = 2;
    } else if (fy > fz && fz >= fx) {
      q1 = node(p[0], p1[1], p[2]), q2 = node(p[0], p1[1], p1[2]), wx = 2, wy = 0, wz = 1;
    } else {
      q1 = node(p[0], p[1], p1[2]), q2 = node(p[0], p1[1], p1[2]), wx = 2, wy = 1, wz = 0;
    }
    for (int c = 0; c < 3; ++c) {
      const int diff[3] = {q1.v[c] - q0.v[c], q2.v[c] - q1.v[c], q3.v[c] - q2.v[c]};
      // Integer arithmetic, with the division cutting toward zero. Between nodes 85 and 102 at d =
      // 17, a remainder of 15 on that axis alone adds 17 * 15 / 17 = 15, giving 100.
      const int sum = diff[wx] * fx + diff[wy] * fy + diff[wz] * fz;
      s[c] = std::min(std::max(q0.v[c] + sum / d, 0), L - 1);
    }
  } else if (L == 1 && n > 0) {
    const auto q = lut_tex.read(uint2(0, 0));  // every input clamps to level 0
    for (int c = 0; c < 3; ++c) s[c] = static_cast<int>(q[c]);
  }
  metal::float4 out;
  for (int c = 0; c < 3; ++c)
    out[c] = static_cast<float>(std::min(std::max(s[c], 0), 255)) * (1.0f / 255.0f);
  // The output is opaque; the source's fourth channel is not carried over.
  out[3] = 1.0f;
  dst.write(out, gid);
}

}  // namespace underwater
}  // namespace lumo
