// GLSL text that the two-lens fisheye programs share, written once: hand bilinear lookups of
// float maps, box sampling of the pictures, the fusion recovery, the plane re-projection, the
// seam curve and the per-format picture fetch. A program's stage is written once with the
// marker kFetchMarker where the fetch goes; AssembleVariant swaps in the RGB, NV12 or YUV
// fetch, so the three variants of a program differ only there.
#pragma once

#include <string>
#include <vector>

namespace zelrender {
namespace dual_fisheye {

enum class PixelFormat { RGB, NV12, YUV };

// GLSL 330 with the 420pack extension where the driver has it, then an empty line.
extern const char* const kPrelude;

// Single-precision constants: PI (3.1415927), TWO_PI, ALPHA_LAMBDA (5.2).
extern const char* const kConstants;

// vec4 tex2DBiLinear(sampler2D s, vec2 c, vec2 size): exact bilinear interpolation between
// the four nearest texel centres of a nearest-filtered map. The vertex form reads with level
// of detail 0, the fragment form with the ordinary read.
extern const char* const kTex2DBiLinearVS;
extern const char* const kTex2DBiLinearFS;

// vec3 recoverData3f(vec3 colour, vec3 scale, float a) = clamp((colour + a) * scale - a, 0, 1).
extern const char* const kRecoverData3f;

// vec2 map_plane_uv(vec2 uv, mat4 R): a panorama coordinate turned into a direction, rotated
// by R and turned back into a panorama coordinate, clamped to [0, 1]. Needs kConstants.
extern const char* const kMapPlaneUV;

// float alphaNormalized(float x): 0.5 (2x)^5.2 up to 0.5, 1 - 0.5 (2(1 - x))^5.2 above.
// The clamped form first clamps x to [0, 1]. Both need kConstants.
extern const char* const kAlphaNormalized;
extern const char* const kAlphaNormalizedClamped;

// Where a stage's text wants the picture fetch of its format.
extern const char* const kFetchMarker;

// The fetch of a format: declares the TexFormatParam block, the picture samplers of both
// lenses (samplerImage[_sub0[_sub1]] and samplerImageRight[_sub0[_sub1]]), boxSampling(...)
// and
//   vec4 texColor(vec2 c)       the picture of samplerImage and its planes at c,
//   vec4 texColorRight(vec2 c)  the same from samplerImageRight,
// RGB: box-sampled colour plus a negligible term that keeps C[0].x and o in the block;
// NV12/YUV: C * (Y, U - o, V - o, 1), the chroma planes sampled at half the size.
std::string FetchChunk(PixelFormat format);

// `text` with every kFetchMarker replaced by FetchChunk(format).
std::string AssembleVariant(const std::string& text, PixelFormat format);

// The picture sampler names of a format for one lens, in slot order: the left lens
// (samplerImage, _sub0, _sub1) or the right one (samplerImageRight, ...).
std::vector<const char*> PictureSamplers(PixelFormat format, bool rightLens);

// "" for RGB, "_NV12", "_YUV": the suffix of a variant's program name.
const char* VariantSuffix(PixelFormat format);

}  // namespace dual_fisheye
}  // namespace zelrender
