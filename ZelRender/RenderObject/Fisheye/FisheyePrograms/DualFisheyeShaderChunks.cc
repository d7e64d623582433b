/*
 * Holds GLSL fragments as string constants and joins them into complete stage texts. A program
 * builder concatenates the fragments it needs, placing kFetchMarker where the picture is read, and
 * AssembleVariant then replaces the marker with the fetch code of one pixel format.
 * PictureSamplers and VariantSuffix give the sampler names and name ending for that same format,
 * so the three must agree on each format. Nothing here keeps state.
 */
#include "RenderObject/Fisheye/FisheyePrograms/DualFisheyeShaderChunks.h"

#include "Programs/MediaShaderText.h"
#include "Programs/ProgramSetup.h"

namespace zelrender {
namespace dual_fisheye {

// Has to open each stage text, because GLSL accepts nothing but comments and white space before
// #version.
const char* const kPrelude = ZR_GLSL_PRELUDE;

// The long decimals spell out the nearest single-precision values, so PI here equals the float
// 3.1415927f used on the CPU side.
const char* const kConstants =
    "const float PI = 3.1415927410125732;\n"
    "const float TWO_PI = 6.2831854820251465;\n"
    "const float ALPHA_LAMBDA = 5.1999998092651367;\n";

const char* const kTex2DBiLinearFS = ZR_GLSL_TEX2D_BILINEAR;

// The map lookups of the vertex stage have no derivatives: level 0 explicitly.
const char* const kTex2DBiLinearVS =
    "vec4 tex2DBiLinear(sampler2D s, vec2 c, vec2 size) {\n"
    "  vec2 texel = 1.0 / size;\n"
    "  vec2 p = c * size;\n"
    "  vec2 f = fract(p);\n"
    "  vec2 i = p - f;\n"
    "  vec2 w;\n"
    "  if (f.x < 0.5) { i.x = i.x - 1.0; w.x = 0.5 + f.x; } else { w.x = f.x - 0.5; }\n"
    "  if (f.y < 0.5) { i.y = i.y - 1.0; w.y = 0.5 + f.y; } else { w.y = f.y - 0.5; }\n"
    "  vec2 base = (i + 0.5) * texel;\n"
    "  vec4 a = textureLod(s, base, 0.0);\n"
    "  vec4 b = textureLod(s, base + vec2(texel.x, 0.0), 0.0);\n"
    "  vec4 c0 = textureLod(s, base + vec2(0.0, texel.y), 0.0);\n"
    "  vec4 d = textureLod(s, base + texel, 0.0);\n"
    "  return mix(mix(a, b, w.x), mix(c0, d, w.x), w.y);\n"
    "}\n";

// The offset lets a scale lift black too: with a = 1 and scale 1.2, 0.0 becomes 0.2, 0.5 becomes
// 1.5 * 1.2 - 1 = 0.8, and 0.9 would reach 1.28 and is clamped to 1. A scale of 1 changes nothing.
const char* const kRecoverData3f =
    "vec3 recoverData3f(vec3 colour, vec3 scale, float a) {\n"
    "  return clamp((colour + vec3(a)) * scale - vec3(a), vec3(0.0), vec3(1.0));\n"
    "}\n";

// With an identity R, u is kept but v comes back mirrored: v = 0.25 gives phi = 0.75 pi, and acos
// returns that angle, so the result is 0.75. Angles of zero or less gain a full turn, which makes
// u = 0 come back as 1.
const char* const kMapPlaneUV =
    "vec2 map_plane_uv(vec2 uv, mat4 R) {\n"
    "  float phi = PI * (1.0 - uv.y);\n"
    "  float theta = TWO_PI * uv.x;\n"
    "  vec3 d = normalize((R * vec4(-sin(phi) * sin(theta), cos(phi),\n"
    "                              sin(phi) * cos(theta), 1.0)).xyz);\n"
    "  float phi2 = acos(d.y);\n"
    "  float theta2 = atan(-d.x, d.z);\n"
    "  if (theta2 <= 0.0) theta2 += TWO_PI;\n"
    "  return clamp(vec2(theta2 / TWO_PI, phi2 / PI), vec2(0.0), vec2(1.0));\n"
    "}\n";

// Shared body of both curves, including the closing brace, so each user opens the function itself.
// The halves meet at 0.5 and mirror each other: 0.25 gives about 0.0136 and 0.75 about 0.9864.
#define ZR_DF_ALPHA_CURVE                                        \
  "  if (x <= 0.5) return 0.5 * pow(2.0 * x, ALPHA_LAMBDA);\n"   \
  "  return 1.0 - 0.5 * pow(2.0 * (1.0 - x), ALPHA_LAMBDA);\n"   \
  "}\n"

// Callers must keep x within [0, 1], as pow is undefined for a negative base.
const char* const kAlphaNormalized =
    "float alphaNormalized(float x) {\n" ZR_DF_ALPHA_CURVE;

const char* const kAlphaNormalizedClamped =
    "float alphaNormalized(float x) {\n"
    "  x = clamp(x, 0.0, 1.0);\n" ZR_DF_ALPHA_CURVE;

#undef ZR_DF_ALPHA_CURVE

// Not valid GLSL, so a text containing it must pass through AssembleVariant before it is compiled.
const char* const kFetchMarker = "@PICTURE_FETCH@";

namespace {

// The tiny terms keep the colour matrix and bias live in the RGB variant's block layout.
const char* const kFetchRGB =
    "uniform sampler2D samplerImage;\n"
    "uniform sampler2D samplerImageRight;\n" ZR_FS_BOX_SAMPLING
    "vec4 rgbFetch(sampler2D s, vec2 c) {\n"
    "  return boxSampling(s, c, TexFormatParam[9].xy, TexFormatParam[8].zw) +\n"
    "         vec4(TexFormatParam[4].x * 1.0000000116860974e-07 +\n"
    "              TexFormatParam[8].x * 9.9999999392252903e-09, 0.0, 0.0, 0.0);\n"
    "}\n"
    "vec4 texColor(vec2 c) { return rgbFetch(samplerImage, c); }\n"
    "vec4 texColorRight(vec2 c) { return rgbFetch(samplerImageRight, c); }\n";

// Both planes are read at the same normalised coordinate; only the size handed to boxSampling
// differs, for instance 3840 x 1920 for luma and 1920 x 960 for chroma.
const char* const kFetchNV12 =
    "uniform sampler2D samplerImage;\n"
    "uniform sampler2D samplerImage_sub0;\n"
    "uniform sampler2D samplerImageRight;\n"
    "uniform sampler2D samplerImageRight_sub0;\n" ZR_FS_BOX_SAMPLING ZR_FS_COLOR_MATRIX
    "vec4 nv12Fetch(sampler2D luma, sampler2D chroma, vec2 c) {\n"
    "  vec2 size = TexFormatParam[9].xy;\n"
    "  vec2 box = TexFormatParam[8].zw;\n"
    "  float o = TexFormatParam[8].x;\n"
    "  float y = boxSampling(luma, c, size, box).x;\n"
    "  vec2 uv2 = boxSampling(chroma, c, size * 0.5, box).xy;\n"
    "  return colorMatrix() * vec4(y, uv2.x - o, uv2.y - o, 1.0);\n"
    "}\n"
    "vec4 texColor(vec2 c) { return nv12Fetch(samplerImage, samplerImage_sub0, c); }\n"
    "vec4 texColorRight(vec2 c) {\n"
    "  return nv12Fetch(samplerImageRight, samplerImageRight_sub0, c);\n"
    "}\n";

// Like the NV12 fetch, but each chroma component comes from the x channel of its own plane. The
// sampler names must match those PictureSamplers returns.
const char* const kFetchYUV =
    "uniform sampler2D samplerImage;\n"
    "uniform sampler2D samplerImage_sub0;\n"
    "uniform sampler2D samplerImage_sub1;\n"
    "uniform sampler2D samplerImageRight;\n"
    "uniform sampler2D samplerImageRight_sub0;\n"
    "uniform sampler2D samplerImageRight_sub1;\n" ZR_FS_BOX_SAMPLING ZR_FS_COLOR_MATRIX
    "vec4 yuvFetch(sampler2D luma, sampler2D cb, sampler2D cr, vec2 c) {\n"
    "  vec2 size = TexFormatParam[9].xy;\n"
    "  vec2 box = TexFormatParam[8].zw;\n"
    "  float o = TexFormatParam[8].x;\n"
    "  float y = boxSampling(luma, c, size, box).x;\n"
    "  float u = boxSampling(cb, c, size * 0.5, box).x;\n"
    "  float v = boxSampling(cr, c, size * 0.5, box).x;\n"
    "  return colorMatrix() * vec4(y, u - o, v - o, 1.0);\n"
    "}\n"
    "vec4 texColor(vec2 c) {\n"
    "  return yuvFetch(samplerImage, samplerImage_sub0, samplerImage_sub1, c);\n"
    "}\n"
    "vec4 texColorRight(vec2 c) {\n"
    "  return yuvFetch(samplerImageRight, samplerImageRight_sub0, samplerImageRight_sub1, c);\n"
    "}\n";

}  // namespace

std::string FetchChunk(PixelFormat format) {
  switch (format) {
    case PixelFormat::NV12:
      return kFetchNV12;
    case PixelFormat::YUV:
      return kFetchYUV;
    case PixelFormat::RGB:
      break;
  }
  // RGB, and a value outside the enum as well, ends up here.
  return kFetchRGB;
}

std::string AssembleVariant(const std::string& text, PixelFormat format) {
  const std::string marker = kFetchMarker;
  const std::string fetch = FetchChunk(format);
  std::string out;
  // Enough for one marker; further ones make the string grow.
  out.reserve(text.size() + fetch.size());
  size_t from = 0;
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, from)) {
    out.append(text, from, at - from);
    out += fetch;
    // The search resumes behind the marker in the source text, so inserted fetch code is never
    // scanned again.
    from = at + marker.size();
  }
  // Adds what follows the last marker, or the whole text when there was none.
  out.append(text, from, std::string::npos);
  return out;
}

// The order decides the texture slots later, so it must stay luma first, then chroma. The pointers
// refer to string literals and stay valid.
std::vector<const char*> PictureSamplers(PixelFormat format, bool rightLens) {
  switch (format) {
    case PixelFormat::NV12:
      if (rightLens) return {"samplerImageRight", "samplerImageRight_sub0"};
      return {"samplerImage", "samplerImage_sub0"};
    case PixelFormat::YUV:
      if (rightLens) {
        return {"samplerImageRight", "samplerImageRight_sub0", "samplerImageRight_sub1"};
      }
      return {"samplerImage", "samplerImage_sub0", "samplerImage_sub1"};
    case PixelFormat::RGB:
      break;
  }
  if (rightLens) return {"samplerImageRight"};
  return {"samplerImage"};
}

const char* VariantSuffix(PixelFormat format) {
  switch (format) {
    case PixelFormat::NV12:
      return "_NV12";
    case PixelFormat::YUV:
      return "_YUV";
    case PixelFormat::RGB:
      break;
  }
  return "";
}

}  // namespace dual_fisheye
}  // namespace zelrender
